#!/usr/bin/env bash
# Whole calls with the scripted field peer where the start and the end of
# the call differ from our own nodes: the peer throws away the first INITA
# it receives and resends its own after 3 s (the link must open on that
# resend), the peer drops the line right after HY/HY (the call must end at
# once, quietly), and a caller's -x word in its first message (bounded by
# our own level).
#   bash fieldwire.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fieldwire-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1
mkdir -p "$A/pub/in"
printf 'one line\n' > "$P/out/line.txt"

# The seconds between the peer's end and the program's, from the transcript.
aftertime() { sed -n 's/^program exit status [0-9]*, \([0-9]*\)\.[0-9] s after our end$/\1/p' "$FP_T"; }

# --- INITA answered with INITA, the first one thrown away -----------------
fp_call --drop-first-inita --send "$P/out/line.txt,~/in/one.txt"
check "peer calls, INITA dropped: complete" test "$FP_RC $FP_PROG" = "0 0"
check "peer calls, INITA dropped: file" cmp -s "$P/out/line.txt" "$A/pub/in/one.txt"
check "opened on the peer's first resend" grep -q '^g: link open: window 3, packets of 64 bytes, INITA sent 2 times' "$FP_T"
nolog "no start-up errors" "$FP_LOG" "gopenpk:"
[ "$fails" = 0 ] || fp_show

fp_queue "$P/out/line.txt" 'beta!~/two.txt' > /dev/null
fp_answer --drop-first-inita
check "peer answers, INITA dropped: complete" test "$FP_RC $FP_PROG" = "0 0"
check "peer answers, INITA dropped: file" cmp -s "$P/out/line.txt" "$P/in/two.txt"
check "opened on the peer's first resend (answering)" grep -q '^g: link open: .* INITA sent 2 times' "$FP_T"
haslog "alpha chose one letter" "$FP_T" "<< Ug"
[ "$fails" = 0 ] || fp_show

# --- The line dropped right after HY/HY ----------------------------------
for role in call answer; do
  if [ $role = call ]; then
    fp_call --drop-after-hy --send "$P/out/line.txt,~/in/three.txt"
  else
    fp_answer --drop-after-hy
  fi
  check "$role, drop after HY: complete" test "$FP_RC $FP_PROG" = "0 0"
  haslog "$role, drop after HY: peer dropped" "$FP_T" "line dropped after HY"
  # No CLOSE resends (4 x packettimeout) and no 5 s wait for OOOOOO.
  check "$role, drop after HY: ended at once" test "$(aftertime)" -lt 3
  check "$role, drop after HY: one level-4 line" \
    grep -qE "^$LOGP"'\(4\) (gclosepk|gmachine|sendhangup): the line is gone' "$FP_LOG"
  nolog "$role, drop after HY: no error" "$FP_LOG" "Remote host failed"
  check "$role, drop after HY: no level-1 line about it" \
    test -z "$(grep -E "^$LOGP"'\((0|1)\) .*(line is gone|gclosepk|sendhangup)' "$FP_LOG")"
  [ "$fails" = 0 ] || fp_show
done

# --- The caller's -x word ----------------------------------------------------
# alpha runs at level 4 and allows no more: a caller asking for 9 keeps 4,
# one asking for 65535 (which wrapped to -1 and emptied the log) too.
for word in -x9 -x65535; do
  fp_call --hello "-Q0 $word" --send "$P/out/line.txt,~/in/four.txt"
  check "$word: complete" test "$FP_RC $FP_PROG" = "0 0"
  haslog "$word: called by line written" "$FP_LOG" "(0) alpha called by beta at 9600 bps using g protocol"
  check "$word: nothing above our level" test -z "$(grep -E "^$LOGP"'\(([5-9]|[1-9][0-9])\) ' "$FP_LOG")"
  haslog "$word: request logged" "$FP_LOG" "(1) startup: remote asked for debug level ${word#-x}, kept at 4"
  [ "$fails" = 0 ] || fp_show
done
finish
