#!/usr/bin/env bash
# A neighbour whose commands are all refused cannot keep a call, and the
# log, growing: maxrefused (100 by default) refusals in a row end the call
# with one log line; a command that is taken starts the count again; 0
# sets no bound.  The commands differ from each other, so the log cannot
# fold them into one repeated line.
#   bash fieldrefusedrun.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fieldrefusedrun-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1
export FP_DEBUG=1
ended="rfile: 100 commands of beta refused in a row, conversation ended"
endedonce() {  # name: the end is logged exactly once (a level-0 line)
  check "$1" test "$(grep -cxE "$LOGP\(0\) $ended" "$FP_LOG")" = 1
}
printf 'taken\n' > "$P/out/ok.txt"

# 300 and 1,000 refusals: the call ends at the 100th either way, and the
# log is the same length.
lines=()
for n in 300 1000; do
  fp_call --flood "$n"
  haslog "$n: 100 refused, then the call ended" "$FP_T" "flood: 100 of $n commands refused, then the call ended"
  endedonce "$n: the end is logged once"
  check "$n: the program exits after its abort" test -n "$FP_PROG"
  lines+=("$(wc -l < "$FP_LOG")")
  check "$n: log of at most 400 lines ($(wc -l < "$FP_LOG"))" test "$(wc -l < "$FP_LOG")" -le 400
  check "$n: log under 40 KB" test "$(wc -c < "$FP_LOG")" -lt 40000
done
# (The first call alone says that it has no host status file yet.)
check "the log does not grow with the flood (${lines[*]} lines)" \
  test "$((lines[1] - lines[0]))" -ge -1 -a "$((lines[1] - lines[0]))" -le 1
[ "$fails" = 0 ] || fp_show

# A file taken in between starts the count again: 99 + 100 refusals.
fp_call --flood 99 --send "$P/out/ok.txt,~/in/ok.txt" --flood 300
haslog "the first run of 99 is refused in full" "$FP_T" "flood: 99 of 99 commands refused"
haslog "the file in between is taken" "$FP_T" "sent $P/out/ok.txt: 6 bytes, CY"
haslog "the second run ends at 100" "$FP_T" "flood: 100 of 300 commands refused, then the call ended"
check "the file arrived" cmp -s "$P/out/ok.txt" "$A/pub/in/ok.txt"
endedonce "the end is logged once"
[ "$fails" = 0 ] || fp_show

# maxrefused=0: no bound; the neighbour hangs up by itself.
printf 'maxrefused=0\n' >> "$A/conf/config"
fp_call --flood 150
haslog "no bound: all 150 refused" "$FP_T" "flood: 150 of 150 commands refused"
check "no bound: the call ends in order" test "$FP_RC $FP_PROG" = "0 0"
nolog "no bound: no end for refusals" "$FP_LOG" "refused in a row"
[ "$fails" = 0 ] || fp_show
finish
