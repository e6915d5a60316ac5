#!/usr/bin/env bash
# Start-up of the real program: configuration, environment, command line,
# exit statuses and the log prefixes of uucico.log.
#   bash startup.sh BUILD_DIR SOURCE_DIR
set -u
build=$1
prog=$(cd "$build" && pwd)/uucico
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/lib/check.sh"

mkdir -p "$work/conf" "$work/spool"
: > "$work/conf/systems"
cat > "$work/sys.rc" <<CONF
# system configuration for the start-up test
confdir=$work/conf
spooldir=$work/spool
pubdir=$work/pub
tempdir=$work/tmp
nodename=here
domain=here.example
mailserv=hub
rmail=rmail
rnews=rnews
archivedir=$work/archive
maildir=$work/mail
newsdir=$work/news
postmaster=root
home=$work
mailbox=me
name=Test User
CONF

run() {  # run EXPECTED_STATUS ARGS...: standard error in $out, status in $rc
  local expect=$1; shift
  # Standard output may be a caller's connection: nothing goes there.
  out=$(cd "$work" && "$@" </dev/null 2>&1 >"$work/stdout")
  rc=$?
  check "status $expect of: $*" test "$rc" = "$expect"
  check "nothing on standard output: $*" test ! -s "$work/stdout"
}

export TZ=UTC
unset VELKUSRRC VELKDEBUG

run 4 env VELKSYSRC="$work/sys.rc" "$prog" -?
check "usage text" test "$out" = "$(printf '\nUsage:\tuucico [-s sys] [-r 1|0] [-x debug] [-u time] [-n] [-f] [-q] [-w user] [-z bps]')"

# Without VELKSYSRC the built-in configuration file is read (here it does
# not exist).
run 69 env -u VELKSYSRC "$prog"
builtin=$(sed -n 's/^VELK_CONFIG_FILE:STRING=//p' "$(dirname "$prog")/CMakeCache.txt")
[ -e "$builtin" ] || check "VELKSYSRC missing: the built-in $builtin is read" grep -qxF "Cannot open system configuration file \"$builtin\"" <<<"$out"

check "failure exit line" grep -q '^Program aborting at line [0-9]* in file call\\main.cpp$' <<<"$out"

# The usage text needs no configuration at all.
run 4 env -u VELKSYSRC "$prog" -?
check "usage without configuration" \
  test "$out" = "$(printf '\nUsage:\tuucico [-s sys] [-r 1|0] [-x debug] [-u time] [-n] [-f] [-q] [-w user] [-z bps]')"
run 4 env -u VELKSYSRC "$prog" -s
check "missing option value without configuration: usage" grep -qx 'Usage:.*' <<<"$out"


run 4 env VELKSYSRC="$work/sys.rc" "$prog" -x 3 stray
check "extra parameter" test "$out" = "Extra parameter(s) at end."
check "no log before the options are good" test ! -e "$work/spool/uucico.log"

grep -v '^spooldir=' "$work/sys.rc" > "$work/nospool.rc"
echo 'spooldir=/elsewhere' > "$work/user.rc"
run 69 env VELKSYSRC="$work/nospool.rc" VELKUSRRC="$work/user.rc" "$prog"
check "user file may not set spooldir" grep -qx 'User specified system parameter "spooldir" ignored.' <<<"$out"
check "required keyword" grep -qx 'System configuration parameter "spooldir" must be set.' <<<"$out"

# Debug level 2 from the command line: every log line is "PREFIX (n) text",
# n <= 2, the prefix of date, time with seconds and process.
rm -f "$work/spool/uucico.log"
(cd "$work" && env VELKSYSRC="$work/sys.rc" "$prog" -x 2 </dev/null >/dev/null 2>&1)
log=$work/spool/uucico.log
check "log written in the spool directory" test -s "$log"
haslog "level-2 line" "$log" "(2) Using system file '$work/conf/systems'"
check "every line has a level prefix" test -z "$(grep -Ev "^$LOGP\([0-2]\) " "$log")"

# Debug level 1 (the default): the same prefix, levels 0 and 1 only.
rm -f "$log"
(cd "$work" && env VELKSYSRC="$work/sys.rc" "$prog" </dev/null >/dev/null 2>&1)
check "log written at level 1" test -s "$log"
check "every line has the prefix" test -z "$(grep -Ev "^$LOGP\([01]\) " "$log")"
check "no level-2 line at level 1" test -z "$(grep 'Using system file' "$log")"

# VELKDEBUG sets the level; -x overrides it.
rm -f "$log"
(cd "$work" && env VELKDEBUG=2 VELKSYSRC="$work/sys.rc" "$prog" </dev/null >/dev/null 2>&1)
check "VELKDEBUG level" grep -qE "^$LOGP\(2\) Using system file" "$log"
rm -f "$log"
(cd "$work" && env VELKDEBUG=2 VELKSYSRC="$work/sys.rc" "$prog" -x 1 </dev/null >/dev/null 2>&1)
check "-x overrides VELKDEBUG" test -z "$(grep -Ev "^$LOGP\([01]\) " "$log")"

# options=shortlog: the short prefix of sites that read it, the time at
# level 1 and the level above it.
cp "$work/sys.rc" "$work/short.rc"
echo 'options=shortlog' >> "$work/short.rc"
rm -f "$log"
(cd "$work" && env VELKSYSRC="$work/short.rc" "$prog" </dev/null >/dev/null 2>&1)
check "shortlog: the time prefix" test -z "$(grep -Ev '^[0-9]{2}/[0-9]{2}-[0-9]{2}:[0-9]{2} [^ (]' "$log")"
check "shortlog: some line" test -s "$log"
rm -f "$log"
(cd "$work" && env VELKSYSRC="$work/short.rc" "$prog" -x 2 </dev/null >/dev/null 2>&1)
check "shortlog: the level prefix" test -z "$(grep -v '^([0-2]) ' "$log")"
check "shortlog: level-2 line" grep -qx "(2) Using system file '$work/conf/systems'" "$log"

# With neighbours' permissions the runs get as far as their systems.
printf 'MACHINE=OTHER READ=%s WRITE=%s\n' "$work/pub" "$work/pub" > "$work/conf/permissn"

# TZ unset: the system's local time zone applies; the run goes on.
rm -f "$work/spool/uucico.log"
run 5 env -u TZ VELKSYSRC="$work/sys.rc" "$prog" -s all
check "TZ missing is no failure" test -z "$(grep -h 'TZ must be set' "$work/spool/uucico.log" - <<<"$out")"
check "TZ missing: the run closes as usual" \
  grep -q ' No work for requested system or wrong time to call\.$' "$work/spool/uucico.log"

# A system the systems file does not name: the usual line and one that says so.
rm -f "$work/spool/uucico.log"
run 5 env VELKSYSRC="$work/sys.rc" "$prog" -x 2 -s nosuch
haslog "unknown system: usual line" "$work/spool/uucico.log" \
  '(0) No work for requested system or wrong time to call.'
haslog "unknown system: precise line" "$work/spool/uucico.log" \
  "(0) dcpmain: system \"nosuch\" is unknown: the systems file $work/conf/systems has no line for it"

# A name that differs only in letter case: the systems file's spelling.
echo 'Kremvax Never out 9600 1 g' > "$work/conf/systems"
rm -f "$work/spool/uucico.log"
run 5 env VELKSYSRC="$work/sys.rc" "$prog" -x 2 -s kremvax
haslog "letter case: precise line" "$work/spool/uucico.log" \
  '(0) dcpmain: system "kremvax" is unknown: the systems file names "Kremvax" (names are matched exactly)'
rm -f "$work/spool/uucico.log"
run 5 env VELKSYSRC="$work/sys.rc" "$prog" -x 2 -s Kremvax
check "a known system outside its time: no unknown line" \
  test -z "$(grep 'is unknown' "$work/spool/uucico.log")"
: > "$work/conf/systems"

finish
