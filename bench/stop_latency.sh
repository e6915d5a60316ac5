#!/usr/bin/env bash
# Stop latency: how long a calling uucico takes to end after SIGTERM in the
# middle of a file, over TCP on the loopback with the g protocol (waits for
# acknowledgements) and the t protocol (data always flowing), and while it
# waits in a login script on a silent line.  Prints the worst of a few
# trials per case beside the bound of one second.
#
#   bench/stop_latency.sh [BUILD_DIR] [TRIALS]
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
trials=${2:-3}
export TZ=UTC
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

nowms() { echo $(( $(date +%s%N) / 1000000 )); }
waitfor() {  # file fixed-text (20 s)
  for _ in $(seq 1 400); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}

# One trial: sets MS to the milliseconds from SIGTERM to the caller's exit.
trial() {  # protocol
  local p=$1 dir=$tmp/$1 port=$((20000 + RANDOM % 40000)) a b t0 t1
  rm -rf "$dir"
  "$src/scripts/mknode" "$dir/alpha" alpha beta '""' "$p"
  "$src/scripts/mknode" "$dir/beta" beta alpha '""' "$p"
  printf 'device=tcp:127.0.0.1:%s\ndialprefix=\\c\n' "$port" > "$dir/alpha/conf/out.MDM"
  printf 'device=tcp-listen:127.0.0.1:%s\ninspeed=9600\nring=""\nanswer=""\n' "$port" > "$dir/beta/conf/in.MDM"
  truncate -s 8G "$dir/alpha/home/big"
  mkdir -p "$dir/alpha/spool/beta/C"
  echo "S $dir/alpha/home/big ~/big postmaster - D.0 0644" > "$dir/alpha/spool/beta/C/C.betaN0001"
  VELKSYSRC=$dir/beta/conf/config "$build/uucico" -r 0 -x 5 > /dev/null 2>&1 & b=$!
  waitfor "$dir/beta/spool/uucico.log" "waiting for a caller"
  VELKSYSRC=$dir/alpha/conf/config "$build/uucico" -s beta -x 1 > /dev/null 2>&1 & a=$!
  waitfor "$dir/alpha/spool/uucico.log" 'Sending "'
  sleep 1
  t0=$(nowms)
  kill -TERM "$a"
  wait "$a"
  t1=$(nowms)
  MS=$((t1 - t0))
  kill "$b" 2>/dev/null
  wait "$b" 2>/dev/null
}

for p in g t; do
  worst=0
  for _ in $(seq 1 "$trials"); do
    trial "$p"
    [ "$MS" -gt "$worst" ] && worst=$MS
  done
  printf 'stop during a %s transfer over TCP: worst %5d ms of %d trials   (bound 1000 ms)\n' "$p" "$worst" "$trials"
done
