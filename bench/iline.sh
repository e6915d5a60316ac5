#!/usr/bin/env bash
# The i protocol on a serial line: two uucico processes on a direct line
# through tools/linesim at 9600 bit/s with 50 ms latency each way.  The
# data phase (a call with one large file minus a call with a 1-byte file)
# gives the file bytes per second, printed beside the goal of 97 % of
# S/10 = 960 bytes per second (g's best is 64 of every 70 bytes: 91 %),
# and the processor seconds per MB of each process (the sender, alpha, and
# the receiver, beta) beside the goal of 0.02.
#
#   bench/iline.sh [BUILD_DIR]        (BENCH_ILINE_BIG bytes, default 96000)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
. "$src/scripts/lib/twonode.sh"
export TZ=UTC TN_TIMEOUT=3600
BIG=${BENCH_ILINE_BIG:-96000}

# One call with the work queued: SECS (wall seconds, less the half second
# before beta starts), CPUA and CPUB (user + system seconds of each side).
timedcall() {
  local t0 t1 ta tb
  t0=$(date +%s.%N)
  ( TIMEFORMAT='%U %S'; time VELKSYSRC=$TN_TMP/alpha/conf/config "$TN_BUILD/uucico" -r 1 -s beta -x 1 \
      > "$TN_TMP/alpha.out" 2>&1 ) 2> "$TN_TMP/alpha.cpu" &
  local apid=$!
  sleep 0.5
  ( TIMEFORMAT='%U %S'; time VELKSYSRC=$TN_TMP/beta/conf/config "$TN_BUILD/uucico" -w Ualpha -z 9600 -x 1 \
      > "$TN_TMP/beta.out" 2>&1 ) 2> "$TN_TMP/beta.cpu"
  wait "$apid"
  t1=$(date +%s.%N)
  SECS=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a - 0.5 }')
  ta=$(tail -n 1 "$TN_TMP/alpha.cpu") tb=$(tail -n 1 "$TN_TMP/beta.cpu")
  CPUA=$(echo "$ta" | awk '{ printf "%.3f", $1 + $2 }')
  CPUB=$(echo "$tb" | awk '{ printf "%.3f", $1 + $2 }')
}

tmp=$(mktemp -d /tmp/velk-bench-iline-XXXXXX)
trap 'twonode_cleanup; rm -rf "$tmp"' EXIT
twonode_setup_direct "$build" "$src" "$tmp" i --rate 9600 --latency 50 > /dev/null || exit 1
mkdir -p "$tmp/alpha/home/out" "$tmp/beta/pub/in"
head -c 1 /dev/urandom > "$tmp/alpha/home/out/one"
twonode_queue alpha "$tmp/alpha/home/out/one" 'beta!~/in/' > /dev/null
timedcall
one=$SECS onea=$CPUA oneb=$CPUB
twonode_restart_line --rate 9600 --latency 50 || exit 1
head -c "$BIG" /dev/urandom > "$tmp/alpha/home/out/big"
twonode_queue alpha "$tmp/alpha/home/out/big" 'beta!~/in/' > /dev/null
timedcall
ok=ok
cmp -s "$tmp/alpha/home/out/big" "$tmp/beta/pub/in/big" || ok=DAMAGED
grep -q "using i protocol" "$tmp/alpha/spool/uucico.log" || ok="NOT-i"
awk -v big="$BIG" -v t="$SECS" -v one="$one" -v a="$CPUA" -v a1="$onea" -v b="$CPUB" -v b1="$oneb" \
    -v ok="$ok" 'BEGIN {
  data = t - one; rate = big / data
  printf "i, 9600 bit/s, 50 ms each way, %d bytes: call %.2f s, 1-byte call %.2f s, data phase %.2f s\n", big, t, one, data
  printf "  %.1f bytes/s = %.1f %% of S/10 = 960 (goal >= 97 %%; g at best 91.4 %%)  %s\n", rate, 100 * rate / 960, ok
  mb = big / 1048576
  printf "  cpu per MB: sender %.4f s, receiver %.4f s (goal <= 0.020 each side; whole calls %.3f s, %.3f s)\n", \
    (a - a1) / mb, (b - b1) / mb, a, b }'
