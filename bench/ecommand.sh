#!/usr/bin/env bash
# Mail over t with and without the E command: N messages of 4 KB (default
# 200), each queued by its own uux run, sent to beta in one call over TCP
# on the loopback.  The same messages go once as E commands (one transfer
# each) and once as a data file and an execution file (two transfers
# each, as to a peer without bit 04: the jobs are queued with uux -b,
# which writes a "B" line that keeps them from going as E commands and
# changes nothing else on the way).  Calls alternate, ROUNDS of each
# (default 3); the median of each is printed, in messages per second, side
# by side with the ratio and its goal (E at least 1.8 times as many).
# beta runs with -q: the jobs are not executed during the measure.
#   bench/ecommand.sh [BUILD_DIR] [N] [ROUNDS]
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
n=${2:-200} rounds=${3:-3}
tmp=$(mktemp -d)
. "$src/scripts/lib/tcpnodes.sh"
trap 'tcp_cleanup; [ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
export TZ=UTC TCP_TIMEOUT=3600 TCP_DEBUG=2 TCP_BETA_ARGS=-q
tcp_setup "$build" "$src" "$tmp" t > /dev/null
nowms() { echo $(( $(date +%s%N) / 1000000 )); }
head -c 3000 /dev/urandom | base64 -w 76 > "$tmp/msg"
check=$(wc -c < "$tmp/msg")

queue() {  # extra uux options
  for _ in $(seq 1 "$n"); do
    VELKSYSRC=$tmp/alpha/conf/config "$build/uux" -r "$@" - 'beta!rmail' bob < "$tmp/msg" || exit 1
  done
}
# One call with the queued messages: its time in ms.  Every job must
# have left the queue.
send() {
  local t0 t1
  t0=$(nowms)
  tcp_call
  t1=$(nowms)
  [ "$ALPHA_RC" = 0 ] && [ "$BETA_RC" = 0 ] || { echo "call failed: $ALPHA_RC $BETA_RC" >&2; exit 1; }
  [ -z "$(find "$tmp/alpha/spool/beta/C" -type f 2>/dev/null)" ] || { echo "jobs left queued" >&2; exit 1; }
  echo $((t1 - t0))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

etimes="" xtimes=""
for _ in $(seq 1 "$rounds"); do
  queue
  etimes="$etimes $(send)"
  queue -b
  xtimes="$xtimes $(send)"
done
ecount=$(grep -c 'go as one E command' "$tmp/alpha/spool/uucico.log" 2>/dev/null || true)
e=$(echo $etimes | tr ' ' '\n' | median) x=$(echo $xtimes | tr ' ' '\n' | median)
awk -v n="$n" -v e="$e" -v x="$x" -v et="$etimes" -v xt="$xtimes" -v size="$check" 'BEGIN {
  printf "mail over t, loopback, %d messages of %d bytes per call (call times in ms: E%s; data and X.%s)\n", n, size, et, xt
  printf "E commands: %.1f messages/s; data file and X. file: %.1f messages/s; ratio %.2f (goal >= 1.8)\n",
    n * 1000 / e, n * 1000 / x, x / e
}'
[ "${ecount:-0}" = $((n * rounds)) ] || echo "note: ${ecount:-0} jobs went as E commands, not $((n * rounds))"
