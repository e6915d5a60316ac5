#!/usr/bin/env bash
# Directories with the scripted field peer: a file for a directory that
# does not exist yet is stored, the directories made, without the "d"
# option; "f" asks for a refusal instead; directories outside the grants
# are never made.
#   bash fielddirs.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fielddirs-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1

printf 'deep\n' > "$P/out/d.txt"
fp_call --send "$P/out/d.txt,~/new/deeper/plain.txt,-" \
        --send "$P/out/d.txt,~/copy/c.txt,-C" \
        --send "$P/out/d.txt,~/fail/f.txt,-f" \
        --send "$P/out/d.txt,$A/home/made/x.txt,-d"
check "complete" test "$FP_RC $FP_PROG" = "0 0"
check "options -: directories made" cmp -s "$P/out/d.txt" "$A/pub/new/deeper/plain.txt"
check "options -C: directory made" cmp -s "$P/out/d.txt" "$A/pub/copy/c.txt"
check "-f: refused" grep -qx "refused $P/out/d.txt: SN[0-9]" "$FP_T"
check "-f: no directory" test ! -e "$A/pub/fail"
check "outside the grants: SN2" grep -qx "refused $P/out/d.txt: SN2" "$FP_T"
check "outside the grants: no directory" test ! -e "$A/home/made"
haslog "call complete" "$FP_T" "call complete"
check "two files stored" test "$(grep -c "^sent $P/out/d.txt: 5 bytes, CY\$" "$FP_T")" = 2
[ "$fails" = 0 ] || fp_show
finish
