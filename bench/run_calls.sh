#!/usr/bin/env bash
# Whole-call benchmark: two uucico processes on a direct line through
# tools/linesim, g protocol.  Prints, for each case, the goodput (file
# bytes per second of call time) beside the bound of the line, the time
# per file, and the processor seconds per megabyte of both processes.
#
#   bench/run_calls.sh [BUILD_DIR]
#
# Cases: many 1 KB files and one large file, first on an unlimited line
# (a pseudo-terminal pair with a relay), then at 38400 bit/s with 20 ms of
# latency, whose bound is 38400/10 * 64/70 bytes per second (64 data bytes
# in each 70-byte packet on a 10-bit-per-byte line).  The limited runs are
# scaled down (BENCH_SLOW_FILES, BENCH_SLOW_BIG) so that they take minutes,
# not the better part of an hour.
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
. "$src/scripts/lib/twonode.sh"
export TZ=UTC TN_TIMEOUT=3600

FAST_FILES=${BENCH_FAST_FILES:-1000} FAST_BIG=${BENCH_FAST_BIG:-10485760}
SLOW_FILES=${BENCH_SLOW_FILES:-100} SLOW_BIG=${BENCH_SLOW_BIG:-262144}

# One call with the work queued: sets SECS (wall seconds of the call) and
# CPU (user + system seconds of both uucico processes).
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
  # Time from the start of the transfers: the login and handshake wait
  # (half a second for beta's start) is left out.
  SECS=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a - 0.5 }')
  ta=$(tail -n 1 "$TN_TMP/alpha.cpu") tb=$(tail -n 1 "$TN_TMP/beta.cpu")
  CPU=$(echo "$ta $tb" | awk '{ printf "%.3f", $1 + $2 + $3 + $4 }')
}

runcase() {  # label line-options files size
  local label=$1 opts=$2 files=$3 size=$4 tmp
  tmp=$(mktemp -d /tmp/velk-bench-XXXXXX)
  # shellcheck disable=SC2086
  twonode_setup_direct "$build" "$src" "$tmp" g $opts > /dev/null || exit 1
  mkdir -p "$tmp/alpha/home/out" "$tmp/beta/pub/in"
  if [ "$files" = 1 ]; then
    head -c "$size" /dev/urandom > "$tmp/alpha/home/out/big.bin"
  else
    head -c $((files * size)) /dev/urandom | split -b "$size" -a 4 - "$tmp/alpha/home/out/f"
  fi
  twonode_queue alpha "$tmp/alpha/home/out"/* 'beta!~/in/' > /dev/null
  timedcall
  local total=$((files * size)) arrived
  arrived=$(cat "$tmp/beta/pub/in"/* 2>/dev/null | wc -c)
  local ok=ok
  (cd "$tmp/alpha/home/out" && for f in *; do cmp -s "$f" "$tmp/beta/pub/in/$f" || exit 1; done) || ok=DAMAGED
  awk -v l="$label" -v n="$files" -v s="$size" -v t="$SECS" -v c="$CPU" -v tot="$total" -v ok="$ok" \
      -v bound="$BOUND" 'BEGIN {
    g = tot / t
    printf "%-34s %6d x %-8d %8.2f s  goodput %10.0f B/s", l, n, s, t, g
    if (bound > 0) printf " (%.1f%% of %.0f)", 100 * g / bound, bound
    printf "  %.2f ms/file  %.3f cpu-s/MB  %s\n", 1000 * t / n, c / (tot / 1048576), ok }'
  twonode_cleanup
  rm -rf "$tmp"
}

echo "g protocol, whole calls, alpha -> beta on a direct line"
BOUND=0
runcase "unlimited pty pair: small files" "" "$FAST_FILES" 1024
runcase "unlimited pty pair: one file" "" 1 "$FAST_BIG"
BOUND=$(awk 'BEGIN { printf "%.1f", 38400 / 10 * 64 / 70 }')
runcase "38400 bit/s, 20 ms: small files" "--rate 38400 --latency 20" "$SLOW_FILES" 1024
runcase "38400 bit/s, 20 ms: one file" "--rate 38400 --latency 20" 1 "$SLOW_BIG"
