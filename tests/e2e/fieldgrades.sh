#!/usr/bin/env bash
# Grades with the scripted field peer: work goes highest grade first
# (0-9, then A-Z, then a-z), oldest first within a grade, and a caller's
# "-pGRADE" or "-vgrade=GRADE" limits what we send it to that grade or
# higher; the rest stays queued for a later call.
#   bash fieldgrades.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fieldgrades-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1
queue() {  # grade name
  printf 'grade %s\n' "$1" > "$A/home/$2.txt"
  fp_queue -g "$1" "$A/home/$2.txt" "beta!~/$2.txt" > /dev/null
}
received() { sed -n 's|^received ~/\([^:]*\)\.txt: .*|\1|p' "$FP_T" | tr '\n' ' '; }
workfiles() { find "$A/spool/beta/C" -type f 2>/dev/null | wc -l; }

# Queued in this order; sent as 5 C1 C2 (the limit C keeps n1 back).
queue n n1
queue C C1
queue 5 five
queue C C2
fp_call --hello -pC
check "-pC: complete" test "$FP_RC $FP_PROG" = "0 0"
check "-pC: grade order, oldest first" test "$(received)" = "five C1 C2 "
check "-pC: grade n kept" test "$(workfiles)" = 1
[ "$fails" = 0 ] || fp_show

queue z z1
queue B B1
fp_call --hello -vgrade=B
check "-vgrade=B: complete" test "$FP_RC $FP_PROG" = "0 0"
check "-vgrade=B: only B" test "$(received)" = "B1 "
check "-vgrade=B: n and z kept" test "$(workfiles)" = 2
[ "$fails" = 0 ] || fp_show

# alpha calls: no limit, lower case grades in their order.
fp_answer
check "no limit: complete" test "$FP_RC $FP_PROG" = "0 0"
check "no limit: n before z" test "$(received)" = "n1 z1 "
check "queue empty" test "$(workfiles)" = 0
[ "$fails" = 0 ] || fp_show
finish
