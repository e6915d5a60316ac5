#!/usr/bin/env bash
# tools/linesim from the command line: it prints its two devices, carries
# bytes between them (here as a seven-bit line), and reports the counts
# each way when it is stopped.
#   bash linesim.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d)
. "$2/scripts/lib/children.sh"
sim=
cleanup() {
  stopchildren "$sim"
  rm -rf "$tmp"
}
trap cleanup EXIT

"$build/linesim" --strip8 > "$tmp/out" &
sim=$!
for _ in $(seq 50); do [ "$(wc -l < "$tmp/out")" -ge 2 ] && break; sleep 0.1; done
a=$(awk '$1 == "A" {print $2}' "$tmp/out")
b=$(awk '$1 == "B" {print $2}' "$tmp/out")
[ -c "$a" ] && [ -c "$b" ] || { echo "FAIL: no devices printed"; cat "$tmp/out"; exit 1; }

stty -F "$b" raw -echo
exec 4<"$b"
printf '\xc8\xe9!' > "$a"          # bit 7 set on two of the three bytes
got=$(timeout 5 head -c 3 <&4 | od -An -tx1 | tr -d ' \n')
exec 4<&-
kill -TERM "$sim"
wait "$sim" || true
sim=

fails=0
[ "$got" = "486921" ] || { echo "FAIL: B read $got, wanted 486921"; fails=1; }
grep -qx 'A->B: 3 in, 3 out, 0 flipped, 0 dropped, 0 inserted, 0 lost' "$tmp/out" ||
  { echo "FAIL: report"; cat "$tmp/out"; fails=1; }
grep -qx 'B->A: 0 in, 0 out, 0 flipped, 0 dropped, 0 inserted, 0 lost' "$tmp/out" || fails=1
[ "$fails" = 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit "$fails"
