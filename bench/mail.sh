#!/usr/bin/env bash
# Mail throughput: N messages of 4 KB (default 1,000), each queued by its
# own uux run as Postfix's pipe starts it, sent in one call over TCP on the
# loopback with the t protocol, and executed by uuxqt into a submission
# that only records (bench/mailrecord.c as the jobs' rmail).  Prints per message
# the queueing, transfer and execution times beside their baselines,
# measured in the same run.
#   bench/mail.sh [BUILD_DIR] [N]
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
n=${2:-1000}
tmp=$(mktemp -d)
. "$src/scripts/lib/tcpnodes.sh"
trap 'tcp_cleanup; [ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
export TZ=UTC TCP_TIMEOUT=3600 TCP_DEBUG=2
[ -n "${KEEP:-}" ] && echo "$tmp"
tcp_setup "$build" "$src" "$tmp" t > /dev/null
nowms() { echo $(( $(date +%s%N) / 1000000 )); }
mkdir -p "$tmp/bin"
ln -s "$build/bench/mailrecord" "$tmp/bin/rmail"
echo "rmail=$tmp/bin/rmail" >> "$tmp/beta/conf/config"
head -c 4096 /dev/urandom | base64 -w 76 | head -c 4000 > "$tmp/msg"
printf '\n' >> "$tmp/msg"

"$build/bench/bench_mail" queue "$n" "$tmp/alpha/conf/config" "$build/uux" "$tmp/msg" || exit 1

t0=$(nowms)
tcp_call
t1=$(nowms)
[ "$ALPHA_RC" = 0 ] && [ "$BETA_RC" = 0 ] || { echo "call failed: $ALPHA_RC $BETA_RC"; exit 1; }
# uucico starts uuxqt when the call has ended: the execution time runs
# from there to uuxqt's closing log line.
for _ in $(seq 1 6000); do
  grep -q 'uuxqt: .* job(s) run' "$tmp/beta/spool/uucico.log" && break
  sleep 0.1
done
t2=$(nowms)
ran=$(wc -l < "$tmp/beta/conf/record" 2>/dev/null || echo 0)
[ "$ran" = "$n" ] || { echo "only $ran of $n messages executed"; exit 1; }
base=$("$build/bench/bench_mail" execbase "$n" "$tmp")
# uuxqt's own time for the jobs, from its closing log line.
xqt=$(sed -n 's/.*uuxqt: .* job(s) run.*, in \([0-9.]*\) s$/\1/p' "$tmp/beta/spool/uucico.log" | tail -n 1)
awk -v n="$n" -v call=$((t1 - t0)) -v xqt="$xqt" -v wall=$((t2 - t1)) -v base="$base" 'BEGIN {
  xqt *= 1000
  printf "transfer: %.2f ms per message (one call, %d messages of 4 KB and their execution files)\n", call / n, n
  printf "execution: uuxqt %.2f ms per message; baseline (fork and exec of /bin/true and three removals) %.2f ms; ratio %.2f (goal <= 1.5)\n", xqt / n, base, (xqt / n) / base
  printf "           (from the end of the call to uuxqt'"'"'s last line, as seen by polling the log: %.2f ms per message)\n", wall / n
}'
