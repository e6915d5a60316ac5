#!/usr/bin/env bash
# The protocol choice with the scripted field peer: a caller whose systems
# line lists several protocols answers the offer with "U" and one letter;
# after the peer's INITA resend (fieldwire.sh has the start-up itself) the
# window in force is still the smaller of the two.
#   bash fieldstartup.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fieldstartup-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1
# The systems line lists g and f; whatever the peer offers, one letter.
sed -i 's/^beta Any out 9600 "" g /beta Any out 9600 "" gf /' "$A/conf/systems"
for offer in gf g; do
  fp_answer --offer "$offer"
  check "P$offer: complete, nothing deviated" test "$FP_RC $FP_PROG" = "0 0"
  haslog "P$offer: one letter" "$FP_T" "<< Ug"
  [ "$fails" = 0 ] || fp_show
done
# The window is still the smaller one after a resent INITA: the peer
# offers 2 (1 when it calls) and holds its acknowledgements back 200 ms,
# so that one packet more than the window in a row would show as a
# deviation.
head -c 2000 /dev/urandom > "$A/home/w.bin"
for role in answer:2 call:1; do
  fp_queue "$A/home/w.bin" "beta!~/w-${role%:*}.bin" > /dev/null
  "fp_${role%:*}" --drop-first-inita --window "${role#*:}" --ack-delay 200
  check "$role: complete, window kept" test "$FP_RC $FP_PROG" = "0 0"
  check "$role: window ${role#*:} after the resend" \
    grep -q "^g: link open: window ${role#*:}, packets of 64 bytes, INITA sent 2 times" "$FP_T"
  check "$role: file" cmp -s "$A/home/w.bin" "$P/in/w-${role%:*}.bin"
  [ "$fails" = 0 ] || fp_show
done
finish
