#!/usr/bin/env bash
# A job's life through the real programs: uuqueue prints the job id, the
# call refuses the file for good and the job lands among the failed work
# under that id, uustat shows it and queues it again once the grant is
# there, and the next call delivers it; a job cancelled before the call is
# never sent and its data is gone.
#   bash jobs.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-jobs-XXXXXX)
. "$src/scripts/lib/twonode.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'twonode_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TN_TIMEOUT=60
twonode_setup "$build" "$src" "$tmp" g > /dev/null || exit 1
A=$tmp/alpha B=$tmp/beta
alog=$A/spool/uucico.log
ustat() { VELKSYSRC=$A/conf/config "$build/uustat" "$@"; }

printf 'for home\n' > "$A/home/home.txt"
printf 'never sent\n' > "$A/home/cancel.txt"
chmod 0640 "$A/home/home.txt"
refused=$(twonode_queue alpha "$A/home/home.txt" "beta!$B/home/home.txt")
cancelled=$(twonode_queue alpha -g n "$A/home/cancel.txt" 'beta!~/cancel.txt')
check "job ids" [ "$refused $cancelled" = "C.betaA0001 C.betan0002" ]
hasline "both queued" "$(ustat)" "C\\.betan0002 +n +S +11 +[0-9]+s +$(id -un) +$A/home/cancel\\.txt +~/cancel\\.txt"
check "cancelled before the call" [ "$(ustat -k "$cancelled")" = "$cancelled cancelled" ]
check "its data file is gone" [ "$(find "$A/spool/beta/D" -type f | wc -l)" = 1 ]

# beta grants no writing in its home: SN2, for good.
twonode_call
check "call made" [ "$ALPHA_RC" = 0 ]
check "nothing arrived" [ ! -e "$B/home/home.txt" ]
nolog "the cancelled job was not sent" "$alog" "cancel.txt"
out=$(ustat)
hasline "the failed job under the id uuqueue printed" "$out" \
  "C\\.betaA0001 +[0-9/]{5}-[0-9:]{5} +SN2 +S +$(id -un) +$A/home/home\\.txt +$B/home/home\\.txt"
check "no queued job left" [ -z "$(grep '^Queued' <<<"$out")" ]
check "the data file stays for a later try" [ "$(find "$A/spool/beta/D" -type f | wc -l)" = 1 ]

# The grant is given; the job goes again and arrives with its mode.
sed -i "s|WRITE=$B/pub|WRITE=$B/pub:$B/home|" "$B/conf/permissn"
again=$(ustat -r C.betaA0001)
check "queued again under its own id" [ "$again" = C.betaA0001 ]
check "not failed any more" [ -z "$(grep '^Failed' <<<"$(ustat)")" ]
check "the log tells who cancelled" grep -qE "uustat: queued job C\.betan0002 for beta cancelled by [a-z]+ \(1 data file removed\)$" "$alog"
check "and who queued again" grep -qE "uustat: failed job C\.betaA0001 for beta queued again by [a-z]+$" "$alog"
twonode_reset_logs
twonode_call
check "delivered on the next call" cmp -s "$A/home/home.txt" "$B/home/home.txt"
check "with the announced mode" [ "$(stat -c %a "$B/home/home.txt" 2>/dev/null)" = 640 ]
check "the work and the data are used up" \
  [ -z "$(find "$A/spool/beta/C" "$A/spool/beta/D" -type f)" ]
finish
