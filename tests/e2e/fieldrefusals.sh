#!/usr/bin/env bash
# Refusals from the scripted field peer: SN4, SN6 and SN9 are temporary
# (the job stays queued and goes on the next call); SN2, SN7, SN8 and RN2
# are permanent (the job leaves the queue for the failed-work file with
# the reply, and the data file stays).
#   bash fieldrefusals.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fieldrefusals-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1
failed=$A/spool/beta/failed
workfiles() { find "$A/spool/beta/C" -type f 2>/dev/null | wc -l; }
datafiles() { find "$A/spool/beta/D" -type f 2>/dev/null | wc -l; }

# One job per reply: "reply name"; k* are kept, p* fail for good.
cases="SN4:k4 SN6:k6 SN9:k9 SN2:p2 SN7:p7 SN8:p8"
declare -A job
args=()
for c in $cases; do
  name=${c#*:}
  printf 'file %s\n' "$name" > "$A/home/$name.txt"
  job[$name]=$(fp_queue "$A/home/$name.txt" "beta!~/$name.txt")
  args+=(--refuse "~/$name.txt,${c%%:*}")
done
printf 'not for you\n' > "$P/out/r2.txt"
job[r2]=$(fp_queue "beta!$P/out/r2.txt" "$A/pub/r2.txt")
args+=(--refuse "$P/out/r2.txt,RN2")
check "seven jobs queued" test "$(workfiles)" = 7

# --- First call: every job refused ------------------------------------
fp_answer "${args[@]}"
check "first call complete" test "$FP_RC $FP_PROG" = "0 0"
check "every job offered once" test "$(grep -c '^<<< [SR] ' "$FP_T")" = 7
for c in $cases; do
  name=${c#*:} reply=${c%%:*}
  haslog "$reply answered" "$FP_T" ">>> $reply"
  if [ "${name:0:1}" = k ]; then
    nolog "$reply: not in the failed-work file" "$failed" "${job[$name]}"
  else
    check "$reply: job in the failed-work file with the reply" awk -F'\t' -v j="${job[$name]}" -v r="$reply" \
      -v n="~/$name.txt" 'BEGIN { s = 1 } $2 == j && $3 == r && $4 ~ ("^S [^ ]+ " n " ") { s = 0 } END { exit s }' "$failed"
  fi
done
check "RN2: request in the failed-work file" awk -F'\t' -v j="${job[r2]}" \
  'BEGIN { s = 1 } $2 == j && $3 == "RN2" && $4 ~ /^R / { s = 0 } END { exit s }' "$failed"
check "four failed jobs, one line each" test "$(wc -l < "$failed")" = 4
check "failed lines: time, job, reply, work line" awk -F'\t' \
  'NF != 4 || $1 !~ /^[0-9]+$/ || $2 !~ /^C\.beta/ { exit 1 }' "$failed"
check "three temporary jobs still queued" test "$(workfiles)" = 3
check "every data file kept" test "$(datafiles)" = 6
check "nothing written for the refused request" test ! -e "$A/pub/r2.txt"
[ "$fails" = 0 ] || fp_show

# --- Second call, the peer calling: the kept jobs go now -----------------
fp_call
check "second call complete" test "$FP_RC $FP_PROG" = "0 0"
for name in k4 k6 k9; do
  check "$name sent on the next call" cmp -s "$A/home/$name.txt" "$P/in/$name.txt"
done
for name in p2 p7 p8; do
  check "$name not offered again" test ! -e "$P/in/$name.txt"
done
check "queue empty" test "$(workfiles)" = 0
check "failed-work file unchanged" test "$(wc -l < "$failed")" = 4
check "the failed jobs' data files stay" test "$(datafiles)" = 3
[ "$fails" = 0 ] || fp_show
finish
