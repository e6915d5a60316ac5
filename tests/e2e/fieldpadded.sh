#!/usr/bin/env bash
# Commands from the scripted field peer that fill the rest of their last
# packet with other bytes after the NUL that ends them: every command and
# reply (S, R, H, SY, CY, HN, HY...) is taken up to its NUL, in both roles.
#   bash fieldpadded.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fieldpadded-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1

head -c 1000 /dev/urandom > "$P/out/p.bin"
printf 'for the peer\n' > "$A/pub/ask.txt"
printf 'queued at alpha\n' > "$A/home/q1.txt"
printf 'queued again\n' > "$A/home/q2.txt"
fp_queue "$A/home/q1.txt" 'beta!~/q1.txt' > /dev/null

# The peer calls: its S and R, alpha's turn after HN, then HY.
fp_call --fill junk --send "$P/out/p.bin,~/p.bin,-" --request "$A/pub/ask.txt,$P/in/ask.txt"
check "calling: complete" test "$FP_RC $FP_PROG" = "0 0"
check "calling: file to alpha" cmp -s "$P/out/p.bin" "$A/pub/p.bin"
check "calling: request" cmp -s "$A/pub/ask.txt" "$P/in/ask.txt"
check "calling: alpha's file after HN" cmp -s "$A/home/q1.txt" "$P/in/q1.txt"
check "calling: hang-up" test "$(grep -E '^(>>>|<<<) H' "$FP_T" | tr '\n' '/')" = \
  ">>> H/<<< HN/<<< H/>>> HY/<<< HY/"
[ "$fails" = 0 ] || fp_show

# The peer answers: its replies padded; then its own file after HN.
fp_queue "$A/home/q2.txt" 'beta!~/q2.txt' > /dev/null
rm -f "$A/pub/p.bin"
fp_answer --fill junk --send "$P/out/p.bin,~/p.bin,-"
check "answering: complete" test "$FP_RC $FP_PROG" = "0 0"
check "answering: alpha's file" cmp -s "$A/home/q2.txt" "$P/in/q2.txt"
check "answering: the peer's file after HN" cmp -s "$P/out/p.bin" "$A/pub/p.bin"
[ "$fails" = 0 ] || fp_show
finish
