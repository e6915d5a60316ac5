#!/usr/bin/env bash
# Restart of a cut transfer, over t through tools/tcprelay (25 ms each
# way, 12.5 MB/s): a whole SIZE_MB file (default 64) sent in one call; the
# same size of other data cut off by the relay after CUT_MB (default 48)
# of alpha's bytes, then sent again in the next call, which goes on from
# the cut.  A data phase is a call's time minus a 1-byte call's time
# through the same relay.  Prints the next call's data phase as a share of
# the whole one beside its bound (at most 30 %), and whether the file
# arrived intact.
#   bench/restart.sh [BUILD_DIR] [SIZE_MB] [CUT_MB]
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
size=${2:-64} cut=${3:-48}
tmp=$(mktemp -d)
. "$src/scripts/lib/tcpnodes.sh"
trap 'tcp_cleanup; [ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
export TZ=UTC TCP_TIMEOUT=600 TCP_DEBUG=2
tcp_setup "$build" "$src" "$tmp" t > /dev/null
A=$tmp/alpha B=$tmp/beta
mkdir -p "$B/pub/in"
nowms() { echo $(( $(date +%s%N) / 1000000 )); }
relay() { tcp_relay --rate 12500000 --latency 25 "$@" > /dev/null || exit 1; }
timed() {  # one call through a new relay (its options): its ms in MS
  local t0
  relay "$@"
  t0=$(nowms)
  tcp_call
  MS=$(( $(nowms) - t0 ))
}
ok() { [ "$ALPHA_RC" = 0 ] && [ "$BETA_RC" = 0 ] || { echo "call failed: $ALPHA_RC $BETA_RC" >&2; exit 1; }; }

printf x > "$A/home/one"
tcp_queue alpha "$A/home/one" 'beta!~/in/one' > /dev/null
timed; ok; empty=$MS
head -c $((size * 1048576)) /dev/urandom > "$A/home/whole"
tcp_queue alpha "$A/home/whole" 'beta!~/in/whole' > /dev/null
timed; ok; whole=$MS
cmp -s "$A/home/whole" "$B/pub/in/whole" || { echo "the whole file arrived damaged" >&2; exit 1; }

head -c $((size * 1048576)) /dev/urandom > "$A/home/cut"
tcp_queue alpha "$A/home/cut" 'beta!~/in/cut' > /dev/null
timed --cut $((cut * 1048576))
grep -q ' cut$' <<<"$TCP_RELAYED" || { echo "the relay did not cut the call" >&2; exit 1; }
timed; ok; next=$MS
from=$(sed -n 's/.*ssfile: ~\/in\/cut goes on from byte \([0-9]*\).*/\1/p' "$A/spool/uucico.log" | tail -n 1)
intact=no
cmp -s "$A/home/cut" "$B/pub/in/cut" && intact=yes
awk -v e="$empty" -v w="$whole" -v n="$next" -v size="$size" -v cut="$cut" -v from="${from:-0}" -v intact="$intact" 'BEGIN {
  printf "restart over t through the relay (25 ms each way, 12.5 MB/s): %d MB cut after %d MB\n", size, cut
  printf "calls: 1 byte %d ms, whole file %d ms, after the cut %d ms (went on from byte %d)\n", e, w, n, from
  printf "data phase after the cut: %.1f %% of a whole one (bound <= 30 %%); file intact: %s\n", 100 * (n - e) / (w - e), intact
}'
