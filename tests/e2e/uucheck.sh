#!/usr/bin/env bash
# uucheck and uusetup --check through the installed tree: the tree uusetup
# writes is clean (status 0); each breaking of a copy of it is reported as
# "file:line: problem (hint)" at the place worked out by hand, with status
# 1; uusetup --check says the same as uucheck; without VELKSYSRC and
# without an argument the built-in path is read.
set -uo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
. "$src/tests/e2e/lib/check.sh"
tmp=$(mktemp -d /tmp/velk-e2e-uucheck-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$tmp/inst cmake --install "$build" > "$tmp/install.out" 2>&1
root=$tmp/inst$prefix
check "uucheck installed" test -x "$root/sbin/uucheck"
check "uucheck.8 installed" test -s "$root/share/man/man8/uucheck.8"
hasline "--help" "$("$root/sbin/uucheck" --help)" "usage: uucheck \[CONFIGFILE\] .*"
hasline "--version" "$("$root/sbin/uucheck" --version)" "uucheck \(Velkpost\) [0-9.]+"

printf 'in-secret\nout-secret\n' | "$root/sbin/uusetup" --files-only -c "$tmp/clean/conf" -s "$tmp/clean/spool" \
  -p "$tmp/clean/pub" -n beta alpha > /dev/null
rc=0; out=$(VELKSYSRC=$tmp/clean/conf/config "$root/sbin/uucheck" 2>&1) || rc=$?
check "the tree uusetup writes is clean: status $rc" test "$rc" = 0
hasline "and says so" "$out" ".*/clean/conf/config: no problems found"

line() { grep -n -- "$2" "$1" | head -1 | cut -d: -f1; }  # file text: its first line number
# An account of this machine other than root, for the login of a -w set-up.
acct=$(getent passwd nobody > /dev/null && echo nobody || echo daemon)

# description | how a fresh copy in $C is broken | the line expected ($C
# the copy's conf directory; evaluated after the breaking).
while IFS='|' read -r what break want; do
  rm -rf "$tmp/t" && cp -a "$tmp/clean" "$tmp/t"
  sed -i "s|$tmp/clean|$tmp/t|g" "$tmp/t/conf/config" "$tmp/t/conf/permissn" "$tmp/t/conf/passwd"
  C=$tmp/t/conf
  eval "$break"
  want=$(eval "cat <<WANT
$want
WANT
")
  rc=0; out=$("$root/sbin/uucheck" "$C/config" 2> /dev/null) || rc=$?
  check "$what: status 1 ($rc)" test "$rc" = 1
  # A line ending in "..." is matched up to there (a hint that names
  # what this build has).
  case $want in
    *...) check "$what: \"$want\" in: $out" awk -v w="${want%...}" 'index($0, w) == 1 { f = 1 } END { exit !f }' <<<"$out" ;;
    *) check "$what: \"$want\" in: $out" grep -qxF -- "$want" <<<"$out" ;;
  esac
done <<'EOF'
unknown keyword|echo colour=blue >> $C/config|$C/config:$(line $C/config colour): unknown keyword "colour" (the keywords are in velkpost-config(5))
not keyword=value|echo 'spooldir /x' >> $C/config|$C/config:$(line $C/config 'spooldir /x'): "spooldir /x" is not keyword=value (see velkpost-config(5))
unknown option|echo 'options=syslog sparkle' >> $C/config|$C/config:$(line $C/config sparkle): unknown option "sparkle" (the options are in velkpost-config(5))
required keyword missing|sed -i /^nodename=/d $C/config|$C/config: required keyword "nodename" missing (see velkpost-config(5))
no modem file|echo 'gamma Any nomodem 9600 - g' >> $C/systems|$C/systems:$(line $C/systems gamma): system gamma: no modem file $C/nomodem.MDM (write it, or name a modem file that exists)
protocol letter|echo 'delta Any tcp 9600 - gz' >> $C/systems|$C/systems:$(line $C/systems delta): system delta: protocol "z" is not one this program has (it has ...
short systems line|echo 'eps Any tcp 9600' >> $C/systems|$C/systems:$(line $C/systems eps): system line with 4 fields (name, time, modem, speed, phone, protocol, then the login script)
unknown modem keyword|echo speedo=3 >> $C/tcp.MDM|$C/tcp.MDM:$(line $C/tcp.MDM speedo): unknown keyword "speedo" (the keywords are in velkpost-modem(5))
login passwd lacks|sed -i s/LOGNAME=Ubeta/LOGNAME=Ubeta:Uzeta/ $C/permissn|$C/permissn:$(line $C/permissn Uzeta): LOGNAME Uzeta has no entry in $C/passwd (add its line to passwd, or remove it here)
unknown permissn keyword|echo 'MACHINE=zz FROBNICATE=yes' >> $C/permissn|$C/permissn:$(line $C/permissn FROBNICATE): unknown keyword "FROBNICATE" (the keywords are in velkpost-permissn(5))
passwd readable|chmod 644 $C/passwd|$C/passwd: mode 0644: others may read or change it, and it holds the password hashes (chmod 600 $C/passwd)
systems readable|chmod 640 $C/systems|$C/systems: mode 0640: others may read or change it, and it holds the passwords this system logs in with (chmod 600 $C/systems)
-w on a listening line|sed -i "s/^Ubeta:/$acct:/" $C/passwd && sed -i s/LOGNAME=Ubeta/LOGNAME=$acct/ $C/permissn|$C/config:$(line $C/config ^inmodem=): a -w set-up (the login $acct is also an account of this machine) answers through inmodem tcpin, device "tcp-listen:540", a line that is not standard input or a direct line (uucico -w refuses it: set inmodem to a modem file with device=stdio)
inmodem missing|sed -i s/^inmodem=.*/inmodem=ghost/ $C/config|$C/config:$(line $C/config ^inmodem=): inmodem: no modem file $C/ghost.MDM (write it, or name a modem file that exists)
EOF

# The -w set-up on standard input is fine.
rm -rf "$tmp/t" && cp -a "$tmp/clean" "$tmp/t" && C=$tmp/t/conf
sed -i "s|$tmp/clean|$tmp/t|g" "$C/config" "$C/permissn" "$C/passwd"
sed -i "s/^Ubeta:/$acct:/" "$C/passwd"; sed -i "s/LOGNAME=Ubeta/LOGNAME=$acct/" "$C/permissn"
sed -i 's/^inmodem=.*/inmodem=stdio/' "$C/config"
rc=0; out=$("$root/sbin/uucheck" "$C/config" 2>&1) || rc=$?
check "-w set-up on stdio: clean ($rc): $out" test "$rc" = 0

# Several problems at once: every one reported; uusetup --check the same.
echo colour=blue >> "$C/config"; chmod 644 "$C/passwd"; echo 'gamma Any nomodem 9600 - g' >> "$C/systems"
a=$("$root/sbin/uucheck" "$C/config" 2> /dev/null)
b=$(VELKSYSRC=$C/config "$root/sbin/uusetup" --check 2> /dev/null); rc=$?
check "three problems: $a" test "$(wc -l <<<"$a")" = 3
check "uusetup --check: status 1 ($rc)" test "$rc" = 1
check "uusetup --check says the same" test "$a" = "$b"
# No VELKSYSRC, no argument: the built-in path.
out=$(env -u VELKSYSRC "$root/sbin/uucheck" 2>&1)
hasline "built-in path" "$out" "$prefix/etc/velkpost/config: (cannot be read: .*|no problems found|[0-9]+ problem\(s\) found)"
rc=0; "$root/sbin/uucheck" "$tmp/none" > /dev/null 2>&1 || rc=$?
check "an unreadable file: status 1 ($rc)" test "$rc" = 1
finish
