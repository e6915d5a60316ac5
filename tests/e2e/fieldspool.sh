#!/usr/bin/env bash
# A neighbour's spool files never replace one of ours: the peer offers a
# data file under the very name of the data file we queued for it; it is
# refused (SN4) before any data, with a log line, and our file goes out
# intact on the same call.  A spool file of a free name is taken.
#   bash fieldspool.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fieldspool-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1

printf 'our queued data\n' > "$A/home/f.txt"
job=$(fp_queue "$A/home/f.txt" 'beta!~/f.txt')
ours=D.alphaA${job: -4}
data=$(find "$A/spool/beta/D" -type f)
check "one data file queued" test "$(printf '%s\n' "$data" | wc -l)" = 1
head -c 4000 /dev/urandom > "$P/out/evil"
printf 'fresh\n' > "$P/out/fresh"
fp_call --send "$P/out/evil,$ours" --send "$P/out/fresh,D.betaZ0042"
check "call complete" test "$FP_RC $FP_PROG" = "0 0"
check "our data file's name refused before the data" grep -qxF "<<< SN4" "$FP_T"
haslog "the refusal logged" "$FP_LOG" "(0) rrfile: spool file $ours (beta/D/${data##*/D/}) exists already, refused"
check "our data file unchanged until sent" cmp -s "$A/home/f.txt" "$P/in/f.txt"
check "a free spool name is taken" test "$(find "$A/spool/beta/D" -type f | xargs cat 2>/dev/null)" = fresh
[ "$fails" = 0 ] || fp_show
finish
