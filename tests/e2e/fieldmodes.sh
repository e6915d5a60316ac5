#!/usr/bin/env bash
# File modes with the scripted field peer: S commands carry the source's
# mode in octal, a delivered file takes the announced mode as a umask of
# 022 would limit it, "RY MODE" answers a request, and R commands carry no
# spool word; commands without a mode and R commands with one are still
# taken.  Both directions, both roles.
#   bash fieldmodes.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fieldmodes-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1
umask 022

# --- The peer calls: its files with their modes, and two requests -------
# announced mode : mode of the delivered file
modes="0640:640 0755:755 0666:644 0777:755 0600:600 0444:444"
printf 'mode test\n' > "$P/out/m.txt"
printf 'ask for me\n' > "$A/pub/req.txt"
chmod 0640 "$A/pub/req.txt"
args=()
for m in $modes; do args+=(--send "$P/out/m.txt,~/m${m%%:*}.txt,-,${m%%:*}"); done
args+=(--send "$P/out/m.txt,~/nomode.txt,-,none")          # no mode word at all
args+=(--send "$P/out/m.txt,~/notify.txt,-,0640,fielduser") # a NOTIFY word after it
args+=(--request "$A/pub/req.txt,$P/in/req.txt")
args+=(--request "$A/pub/req.txt,$P/in/req2.txt,-,D.0")    # a spool word, as older peers send
fp_call "${args[@]}"
check "peer calls: complete" test "$FP_RC $FP_PROG" = "0 0"
for m in $modes; do
  f=$A/pub/m${m%%:*}.txt
  check "announced ${m%%:*} arrives" cmp -s "$P/out/m.txt" "$f"
  check "announced ${m%%:*} gives ${m#*:}" test "$(stat -c %a "$f" 2>/dev/null)" = "${m#*:}"
done
check "S without a mode taken" cmp -s "$P/out/m.txt" "$A/pub/nomode.txt"
check "S with NOTIFY taken" test "$(stat -c %a "$A/pub/notify.txt" 2>/dev/null)" = 640
countlog "RY with the served file's mode" "$FP_T" "<<< RY 0640" 2
check "requested file" cmp -s "$A/pub/req.txt" "$P/in/req.txt"
check "request with a spool word" cmp -s "$A/pub/req.txt" "$P/in/req2.txt"
[ "$fails" = 0 ] || fp_show

# --- alpha calls: its S lines carry the mode, its R lines no spool word,
# and the mode in the peer's RY is used for the delivered file ---------
printf 'from alpha\n' > "$A/home/a750.txt"
chmod 0750 "$A/home/a750.txt"
printf 'secret\n' > "$P/out/s600.txt"
chmod 0600 "$P/out/s600.txt"
printf '#!/bin/sh\n' > "$P/out/s775.sh"
chmod 0775 "$P/out/s775.sh"
fp_queue "$A/home/a750.txt" 'beta!~/a750.txt' > /dev/null
fp_queue "beta!$P/out/s600.txt" "$A/pub/s600.txt" > /dev/null
fp_queue "beta!$P/out/s775.sh" "$A/pub/s775.sh" > /dev/null
fp_answer
check "alpha calls: complete, nothing deviated" test "$FP_RC $FP_PROG" = "0 0"
haslog "alpha's S carries 0750" "$FP_T" "received ~/a750.txt: 11 bytes, mode 0750, as $P/in/a750.txt"
check "alpha's R: five words" grep -qxE "<<< R $P/out/s600.txt $A/pub/s600.txt [^ ]+ -[^ ]*" "$FP_T"
check "RY 0600 gives 600" test "$(stat -c %a "$A/pub/s600.txt" 2>/dev/null)" = 600
check "RY 0775 gives 755" test "$(stat -c %a "$A/pub/s775.sh" 2>/dev/null)" = 755
check "requested files intact" cmp -s "$P/out/s775.sh" "$A/pub/s775.sh"
[ "$fails" = 0 ] || fp_show
finish
