#!/usr/bin/env bash
# uucico -w USER trusts that the caller on the line has already been checked
# (getty and login, an SSH forced command).  On the node the README's TCP
# set-up writes (inmodem=tcpin, a port that is listened on) and on a modem
# line it is refused before the line is opened: exit status 6 and one log
# line naming the modem file and its device; nobody can connect and be
# taken as USER.  Standard input and output (stdio, getty) and a direct
# line are taken as before.
set -uo pipefail
build=$1 src=$2
. "$src/tests/e2e/lib/check.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export TZ=UTC
port=$((40000 + RANDOM % 20000))
owner=()
[ "$(id -u)" = 0 ] && owner=(-o nobody)

# inmodem | expected exit status
while IFS='|' read -r inmodem want; do
  root=$tmp/$inmodem
  # The README's TCP set-up on beta (-l PORT), with the answering modem file
  # of the row.
  printf 'a-in\nb-in\n' | "$build/uusetup" -c "$root/conf" -s "$root/spool" -p "$root/pub" \
    -l "$port" -i "$inmodem" -n alpha "${owner[@]}" beta > /dev/null
  device=$(sed -n 's/^device=//p' "$root/conf/$inmodem.MDM")
  VELKSYSRC=$root/conf/config timeout 60 "$build/uucico" -w Ualpha < /dev/null > "$root/out" 2>&1
  rc=$?
  check "$inmodem: exit $rc, want $want" test "$rc" = "$want"
  log=$root/spool/uucico.log
  if [ "$want" = 6 ]; then
    check "$inmodem: refusal logged" grep -qF -- \
      "callpassive: -w Ualpha refused: the modem file $root/conf/$inmodem.MDM names device=$device, a line on which nobody has checked the caller; -w takes only device=stdio or a direct line (options=direct)" "$log"
    check "$inmodem: closing line" grep -qF -- \
      "dcpmain: no caller was served: -w may not be used on the line $device" "$log"
    nolog "$inmodem: the line was not opened" "$log" "openline"
    nolog "$inmodem: nobody logged in" "$log" "loginbypass"
  else
    nolog "$inmodem: not refused" "$log" "callpassive: -w"
  fi
done <<'ROWS'
tcpin|6
modem|6
stdio|5
getty|5
direct|5
ROWS
# The lines that are taken get as far as their own ends: stdio finds no
# UUCP caller on /dev/null, the direct line's device is not on this machine.
check "stdio: the user was taken" grep -qF "loginbypass: login user Ualpha" "$tmp/stdio/spool/uucico.log"
check "direct: the device was tried" grep -qF "openline: cannot open /dev/ttyS1" "$tmp/direct/spool/uucico.log"

# Nothing listens on the port of the refused TCP node afterwards.
if (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null; then
  echo "FAIL: something listens on port $port"; fails=$((fails + 1))
fi
finish
