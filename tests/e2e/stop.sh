#!/usr/bin/env bash
# The status file of the call in progress while a file goes, and stopping a
# run in the middle of a fast transfer over TCP on the loopback: SIGTERM
# under t (data never stops flowing long enough for a wait to be
# interrupted), SIGINT under g (a window of packets and their
# acknowledgements always under way) and SIGTERM under i (the file is sent
# by a job's thread, which waits in the line's poll for acknowledgements
# while the multiplexer waits for it; also with the receiver stalled, when
# that wait would last until the packet time-out).  The sender stops with status 100
# and the break line while the file is still on its way, and leaves no lock
# behind; the receiver sees the line go and keeps no partial file under the
# final name; the job stays queued.  Both sides record the call as failed
# (the sender at the safe point where it acts on the signal).
set -uo pipefail
build=$1 src=$2
. "$src/tests/e2e/lib/check.sh"
tmp=$(mktemp -d)
pids=""
cleanup() { stopchildren $pids; rm -rf "$tmp"; }
trap cleanup EXIT
export TZ=UTC
waitlog() {  # file fixed-text: wait until the file has the text (20 s)
  for _ in $(seq 1 400); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}
# Large enough that the transfer runs for a while even on a fast machine.
size=$((4 * 1024 * 1024 * 1024))

stopcall() {  # SIGNAL PROTOCOL [stalled]
  local sig=$1 p=$2 dir=$tmp/$1-$2${3:+-$3} port=$((40000 + RANDOM % 20000))
  local a b rca=0 rcb=0 alog prog seen line t0 ms
  "$src/scripts/mknode" "$dir/alpha" alpha beta '""' "$p"
  "$src/scripts/mknode" "$dir/beta" beta alpha 0 "$p"
  printf 'device=tcp:127.0.0.1:%s\ndialprefix=\\c\nscripttimeout=10\n' "$port" > "$dir/alpha/conf/out.MDM"
  printf 'device=tcp-listen:127.0.0.1:%s\ndialprefix=\\c\ninspeed=9600\nring=""\nanswer=""\n' "$port" \
    > "$dir/beta/conf/in.MDM"
  truncate -s "$size" "$dir/alpha/home/big.bin"
  # Queued by hand without a spool copy ("D.0": the sender reads the file
  # itself), so that the sparse file costs no disk space.
  mkdir -p "$dir/alpha/spool/beta/C"
  echo "S $dir/alpha/home/big.bin ~/big.bin postmaster - D.0 0644" > "$dir/alpha/spool/beta/C/C.betaN0001"
  VELKSYSRC=$dir/beta/conf/config "$build/uucico" -r 0 -x 5 > "$dir/beta.out" 2>&1 & b=$!; pids="$pids $b"
  waitlog "$dir/beta/spool/uucico.log" "openline: waiting for a caller" || echo "FAIL: $sig $p: beta does not listen"
  VELKSYSRC=$dir/alpha/conf/config "$build/uucico" -s beta -x 5 > "$dir/alpha.out" 2>&1 & a=$!; pids="$pids $a"
  alog=$dir/alpha/spool/uucico.log
  waitlog "$alog" 'Sending "' || echo "FAIL: $sig $p: the transfer did not start"
  prog=$dir/alpha/spool/beta/progress
  waitlog "$prog" "file=$dir/alpha/home/big.bin" || echo "FAIL: $sig $p: no progress file for the file"
  sleep 0.2
  cp "$prog" "$dir/progress.seen"
  # Stalled: the receiver stops reading, so the sender waits for
  # acknowledgements that do not come (until its packet time-out, 5 s).
  [ -n "${3:-}" ] && { kill -STOP "$b"; sleep 1; }
  t0=$(date +%s%N)
  kill "-$sig" "$a"
  # A run that does not act on the signal would hold the test until its
  # time-out: after 10 s it is killed and counted as a failure.
  for _ in $(seq 1 200); do kill -0 "$a" 2>/dev/null || break; sleep 0.05; done
  ms=$(( ($(date +%s%N) - t0) / 1000000 ))
  kill -0 "$a" 2>/dev/null && { echo "FAIL: $sig $p: the sender ignored the signal"; kill -KILL "$a"; }
  [ -n "${3:-}" ] && kill -CONT "$b"
  check "$sig $p${3:+ $3}: the sender ended within 3 s of the signal ($ms ms)" test "$ms" -lt 3000
  wait "$a" || rca=$?
  wait "$b" || rcb=$?
  check "$sig $p: the sender stopped by the break: status 100 ($rca)" test "$rca" = 100
  haslog "$sig $p: the break line" "$alog" "(0) c_break: program aborted by user Ctrl-Break"
  check "$sig $p: stopped while the file was on its way" test ! -e "$dir/beta/pub/big.bin"
  check "$sig $p: no lock left behind" test ! -e "$dir/alpha/spool/beta/lock"
  seen=$(cat "$dir/progress.seen")
  for line in system=beta "pid=$a" "protocol=$p" role=master direction=send \
              "file=$dir/alpha/home/big.bin" "total=$size"; do
    hasline "$sig $p: progress: $line" "$seen" "$line"
  done
  hasline "$sig $p: progress: keys in order" "$(cut -d= -f1 <<<"$seen" | tr '\n' ' ')" \
    "system pid protocol role direction file job bytes total rate started updated "
  hasline "$sig $p: progress: the job" "$seen" "job=C\.beta[A-Za-z0-9]+"
  hasline "$sig $p: progress: bytes under way" "$seen" "bytes=[1-9][0-9]*"
  check "$sig $p: no progress file left behind" test ! -e "$prog"
  check "$sig $p: the receiver's call was cut: status 7 ($rcb)" test "$rcb" = 7
  # Both sides count the call as failed, each with its reason; neither
  # calls it done.
  check "$sig $p: the sender's record" grep -qP "^beta\t[0-9]+\t0\t1\t[0-9]+\tstopped by signal SIG$sig\$" \
    "$dir/alpha/spool/hostcalls"
  check "$sig $p: the receiver's record" grep -qP "^alpha\t[0-9]+\t0\t1\t[0-9]+\tthe connection was lost during the conversation\$" \
    "$dir/beta/spool/hostcalls"
  check "$sig $p: the sender's host status: talking, not done" \
    grep -qF '"name":"beta","status":6,' <<<"$(VELKSYSRC=$dir/alpha/conf/config "$build/uustat" -j)"
  haslog "$sig $p: the signal in plain words" "$alog" "(0) uucico: stopped by signal SIG$sig"
  check "$sig $p: the job is still queued" test -n "$(ls "$dir/alpha/spool/beta/C/")"
}

stopcall TERM t
stopcall INT g
stopcall TERM i
stopcall TERM i stalled
[ "$fails" = 0 ] || tail -n 30 "$tmp"/*/*/spool/uucico.log
finish
