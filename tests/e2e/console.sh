#!/usr/bin/env bash
# Started by inetd or a socket unit, the answering side has the caller's
# connection as standard input and output: whatever it says before its log
# is open (a missing keyword, a keyword typo) must go to standard error, and
# when standard error is the connection too (inetd) not there either.
#   bash console.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-console-XXXXXX)
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
A=$tmp/alpha
"$src/scripts/mknode" "$A" alpha beta '""' g
echo 'nodenam=alpha' >> "$A/conf/config"  # a typo
cat > "$A/conf/in.MDM" <<'MDM'
device=stdio
inspeed=9600
dialprefix=\c
ring=""
answer=""
modemtimeout=3
MDM
run() {  # run BYTES-FILE SOCKRUN-OPTIONS... -- ENV...: the exit status
  local bytes=$1; shift
  local opts=() prog="-r 0 -x 1"
  while [ "$1" != -- ]; do opts+=("$1"); [ "$1" = --pty ] && prog="-w Ubeta -z 9600 -x 1"; shift; done
  shift
  (cd "$tmp" && env -i PATH="$PATH" VELKSYSRC=$A/conf/config "$@" \
      python3 "$src/tests/e2e/lib/sockrun.py" "${opts[@]}" "$bytes" -- "$build/uucico" $prog)
}
typo='Unknown keyword "nodenam" in system configuration file ignored'

# A socket unit (standard error to the journal) and a configuration that
# lacks a required keyword: the program ends before its log is open; the
# caller gets nothing, the journal every line.
grep -v '^postmaster=' "$A/conf/config" > "$A/conf/broken"
broken=VELKSYSRC=$A/conf/broken
rc=$(run "$tmp/unit.bytes" --stderr "$tmp/unit.err" -- $broken)
check "socket unit, bad configuration: failure exit (got $rc)" test "$rc" = 69
check "socket unit, bad configuration: nothing reaches the caller" test ! -s "$tmp/unit.bytes"
haslog "the typo is told on standard error" "$tmp/unit.err" "$typo"
haslog "the missing keyword is told on standard error" "$tmp/unit.err" \
    'System configuration parameter "postmaster" must be set.'
check "the failure exit is told on standard error" \
    grep -qxE 'Program aborting at line [0-9]+ in file call.main\.cpp' "$tmp/unit.err"

# inetd: standard error is the connection as well; still nothing reaches it.
rc=$(run "$tmp/inetd.bytes" --stderr-is-socket -- $broken)
check "inetd, bad configuration: failure exit (got $rc)" test "$rc" = 69
check "inetd, bad configuration: nothing reaches the caller" test ! -s "$tmp/inetd.bytes"

# getty: the line is a terminal on descriptors 0, 1 and 2 and the caller
# is already connected (-w): neither the banner nor a message reaches it.
rc=$(run "$tmp/getty.bytes" --pty -- $broken)
check "getty, bad configuration: failure exit (got $rc)" test "$rc" = 69
check "getty, bad configuration: nothing reaches the caller" test ! -s "$tmp/getty.bytes"

# A working answering side: the first bytes the caller sees are
# the banner (line end, blank line, system name), then the login prompt.
for kind in unit inetd; do
  opt=(--stderr "$tmp/$kind-tz.err"); [ $kind = inetd ] && opt=(--stderr-is-socket)
  rc=$(run "$tmp/$kind-tz.bytes" "${opt[@]}" --until "login: " -- TZ=UTC)
  check "$kind: the caller first gets the banner" \
      test "$(head -c 3 "$tmp/$kind-tz.bytes" | od -An -c | tr -d ' ')" = '\r\n\n'
  check "$kind: then the login prompt" grep -q 'login: ' "$tmp/$kind-tz.bytes"
  nolog "$kind: no keyword message reaches the caller" "$tmp/$kind-tz.bytes" "keyword"
done
haslog "socket unit: the typo is on standard error" "$tmp/unit-tz.err" "$typo"
finish
