#!/usr/bin/env bash
# The protocol choice with the scripted field peer: a caller whose systems
# line lists several protocols answers the offer with "U" and one letter.
# (The INITA start-up with the peer is in fieldwire.sh.)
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
finish
