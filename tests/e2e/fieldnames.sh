#!/usr/bin/env bash
# Names in directory paths are used as sent, never cut to 8.3: two files
# whose names differ after eight characters arrive as two files, a long
# name can be requested, and a request's own local destination keeps its
# name.
#   bash fieldnames.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fieldnames-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1

mkdir -p "$A/pub/in"
printf 'January\n' > "$P/out/jan"
printf 'February\n' > "$P/out/feb"
printf 'long name\n' > "$A/pub/long-name-file.txt"
printf 'fetched\n' > "$P/out/fetched"
fp_queue "beta!$P/out/fetched" "$A/home/a-long-destination-name.text" > /dev/null
fp_call --send "$P/out/jan,~/in/report-2026-01.txt" --send "$P/out/feb,~/in/report-2026-02.txt" \
  --request "$A/pub/long-name-file.txt,$P/in/long"
check "call complete" test "$FP_RC $FP_PROG" = "0 0"
check "January arrived under its name" cmp -s "$P/out/jan" "$A/pub/in/report-2026-01.txt"
check "February arrived under its name" cmp -s "$P/out/feb" "$A/pub/in/report-2026-02.txt"
check "nothing else in the directory" test "$(ls "$A/pub/in" | wc -l)" = 2
check "the long name was served" cmp -s "$A/pub/long-name-file.txt" "$P/in/long"
check "our request kept its destination" cmp -s "$P/out/fetched" "$A/home/a-long-destination-name.text"
nolog "nothing truncated" "$FP_LOG" "Truncated"
[ "$fails" = 0 ] || fp_show
finish
