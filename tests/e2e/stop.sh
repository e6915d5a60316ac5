#!/usr/bin/env bash
# The status file of the call in progress while a file goes, and stopping a
# run with SIGTERM in the middle of a fast transfer (t protocol
# over TCP on the loopback, where data never stops flowing long enough for
# a wait to be interrupted): the sender stops with status 100 and the break
# line while the file is still on its way, and leaves no lock behind; the
# receiver sees the line go and keeps no partial file under the final name.
set -uo pipefail
build=$1 src=$2
. "$src/tests/e2e/lib/check.sh"
tmp=$(mktemp -d)
pids=""
cleanup() { for p in $pids; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT
export TZ=UTC
port=$((40000 + RANDOM % 20000))
"$src/scripts/mknode" "$tmp/alpha" alpha beta '""' t
"$src/scripts/mknode" "$tmp/beta" beta alpha 0 t
printf 'device=tcp:127.0.0.1:%s\ndialprefix=\\c\nscripttimeout=10\n' "$port" > "$tmp/alpha/conf/out.MDM"
printf 'device=tcp-listen:127.0.0.1:%s\ndialprefix=\\c\ninspeed=9600\nring=""\nanswer=""\n' "$port" \
  > "$tmp/beta/conf/in.MDM"
waitlog() {  # file fixed-text: wait until the file has the text (20 s)
  for _ in $(seq 1 400); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}
# Large enough that the transfer runs for a while even on a fast machine.
size=$((4 * 1024 * 1024 * 1024))
truncate -s "$size" "$tmp/alpha/home/big.bin"
# Queued by hand without a spool copy ("D.0": the sender reads the file
# itself), so that the sparse file costs no disk space.
mkdir -p "$tmp/alpha/spool/beta/C"
echo "S $tmp/alpha/home/big.bin ~/big.bin postmaster - D.0 0644" > "$tmp/alpha/spool/beta/C/C.betaN0001"
VELKSYSRC=$tmp/beta/conf/config "$build/uucico" -r 0 -x 5 > "$tmp/beta.out" 2>&1 & b=$!; pids="$pids $b"
waitlog "$tmp/beta/spool/uucico.log" "openline: waiting for a caller" || echo "FAIL: beta does not listen"
VELKSYSRC=$tmp/alpha/conf/config "$build/uucico" -s beta -x 5 > "$tmp/alpha.out" 2>&1 & a=$!; pids="$pids $a"
alog=$tmp/alpha/spool/uucico.log
waitlog "$alog" 'Sending "' || echo "FAIL: the transfer did not start"
prog=$tmp/alpha/spool/beta/progress
waitlog "$prog" "file=$tmp/alpha/home/big.bin" || echo "FAIL: no progress file for the file"
sleep 0.2
cp "$prog" "$tmp/progress.seen"
kill -TERM "$a"
rca=0 rcb=0
wait "$a" || rca=$?
wait "$b" || rcb=$?
check "the sender stopped by the break: status 100 ($rca)" test "$rca" = 100
haslog "the break line" "$alog" "(0) c_break: program aborted by user Ctrl-Break"
check "stopped while the file was on its way" test ! -e "$tmp/beta/pub/big.bin"
check "no lock left behind" test ! -e "$tmp/alpha/spool/beta/lock"
seen=$(cat "$tmp/progress.seen")
for line in system=beta "pid=$a" protocol=t role=master direction=send \
            "file=$tmp/alpha/home/big.bin" "total=$size"; do
  hasline "progress: $line" "$seen" "$line"
done
hasline "progress: keys in order" "$(cut -d= -f1 <<<"$seen" | tr '\n' ' ')" \
  "system pid protocol role direction file bytes total rate started updated "
hasline "progress: bytes under way" "$seen" "bytes=[1-9][0-9]*"
check "no progress file left behind" test ! -e "$prog"
check "the receiver ended its run ($rcb)" test "$rcb" = 5 -o "$rcb" = 0
check "the job is still queued" test -n "$(ls "$tmp/alpha/spool/beta/C/")"
[ "$fails" = 0 ] || tail -n 30 "$tmp"/*/spool/uucico.log
finish
