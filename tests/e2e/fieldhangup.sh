#!/usr/bin/env bash
# The scripted field peer drops the line right after the HY/HY exchange,
# without CLOSE or OOOOOO: uucico ends at once (not after resending CLOSE
# for 4 protocol time-outs and waiting for OOOOOO), counts the call as
# done and logs no error, in both roles.
#   bash fieldhangup.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fieldhangup-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1
# With packettimeout=5 the old way took over 25 s; "at once" is far below 5.
# Debug level 5 shows every packet alpha sends.
export FP_DEBUG=5
printf 'before the drop\n' > "$A/home/h.txt"

for role in call answer; do
  fp_queue "$A/home/h.txt" "beta!~/h-$role.txt" > /dev/null
  "fp_$role" --drop-after-hy
  check "$role: peer complete" test "$FP_RC" = 0
  check "$role: alpha exit status 0" test "$FP_PROG" = 0
  haslog "$role: line dropped after HY" "$FP_T" "line dropped after HY"
  secs=$(sed -n 's/^program exit status [0-9]*, \([0-9.]*\) s after our end$/\1/p' "$FP_T")
  check "$role: alpha ends at once (${secs:-?} s)" awk -v s="${secs:-99}" 'BEGIN { exit !(s < 5) }'
  check "$role: file delivered" cmp -s "$A/home/h.txt" "$P/in/h-$role.txt"
  check "$role: statistics logged" grep -qE "^$LOGP"'\(0\) 1 files sent, 0 files received' "$FP_LOG"
  nolog "$role: no lost connection" "$FP_LOG" "Connection lost"
  nolog "$role: no abort" "$FP_LOG" "Aborting"
  # A CLOSE may go while the line still looks up (an acknowledgement that
  # arrives before the drop ends one wait early), never once it is gone.
  check "$role: the drop is seen" grep -q 'the line is gone' "$FP_LOG"
  check "$role: no CLOSE after the drop is seen" awk '/the line is gone/ { gone = 1 }
    gone && /send packet type 1,/ { bad = 1 } END { exit bad }' "$FP_LOG"
  [ "$fails" = 0 ] || fp_show
done
finish
