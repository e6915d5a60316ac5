#!/usr/bin/env bash
# One conversation per neighbour, with real processes over TCP on the
# loopback.
#   1. Two scheduled callers (-s any) started together, with work for one
#      neighbour: one conversation; the other finds the neighbour locked,
#      says so at level 1 and ends with status 5; the file arrives once.
#   2. A caller and an answerer: while alpha calls beta, beta calls alpha;
#      alpha's answering side is already talking to beta and refuses with
#      RLCK, beta says the neighbour is busy and ends with status 5, and
#      alpha's own call goes on undisturbed.
set -uo pipefail
build=$1 src=$2
. "$src/tests/e2e/lib/check.sh"
tmp=$(mktemp -d)
pids=""
cleanup() { stopchildren $pids; rm -rf "$tmp"; }
trap cleanup EXIT
[ -n "${KEEP:-}" ] && trap "echo $tmp" EXIT
export TZ=UTC
pbeta=$((40000 + RANDOM % 10000)) palpha=$((50000 + RANDOM % 10000))
"$src/scripts/mknode" "$tmp/alpha" alpha beta '""' g
"$src/scripts/mknode" "$tmp/beta" beta alpha '""' g
tcpfiles() {  # node listen-port call-port
  printf 'device=tcp:127.0.0.1:%s\ndialprefix=\\c\nscripttimeout=10\n' "$3" > "$tmp/$1/conf/out.MDM"
  printf 'device=tcp-listen:127.0.0.1:%s\ndialprefix=\\c\ninspeed=9600\nring=""\nanswer=""\n' "$2" \
    > "$tmp/$1/conf/in.MDM"
}
tcpfiles alpha "$palpha" "$pbeta"
tcpfiles beta "$pbeta" "$palpha"
uucico() {  # node args...: in the foreground, bounded
  local node=$1; shift
  VELKSYSRC=$tmp/$node/conf/config timeout 60 "$build/uucico" "$@"
}
# In the background: $! is the program itself (cleanup stops it).
bg() {  # node args...
  local node=$1; shift
  VELKSYSRC=$tmp/$node/conf/config "$build/uucico" "$@" &
}
waitlog() {  # file fixed-text: wait until the file has the text (10 s)
  for _ in $(seq 1 200); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}
listening() {  # node
  waitlog "$tmp/$1/spool/uucico.log" "openline: waiting for a caller"
}
# The winner holds the lock through a login script that pauses 4 seconds
# (two \d) and a transfer, so that the other caller, however late the
# machine's load starts it, meets the lock.
cp "$tmp/alpha/conf/systems" "$tmp/systems.plain"
echo 'beta Any out 9600 "" g ogin: \d\dUalpha ssword: secret-alpha' > "$tmp/alpha/conf/systems"
head -c 500000 /dev/urandom > "$tmp/alpha/home/big.bin"
VELKSYSRC=$tmp/alpha/conf/config "$build/uuqueue" "$tmp/alpha/home/big.bin" 'beta!~/big.bin' > /dev/null

# 1. Two callers at once.
bg beta -r 0 -x 5 > "$tmp/beta.out" 2>&1; b=$!; pids="$pids $b"
listening beta || echo "FAIL: beta does not listen"
bg alpha -s any -x 5 > "$tmp/a1.out" 2>&1; a1=$!; pids="$pids $a1"
bg alpha -s any -x 5 > "$tmp/a2.out" 2>&1; a2=$!; pids="$pids $a2"
rc1=0 rc2=0
wait "$a1" || rc1=$?
wait "$a2" || rc2=$?
wait "$b" || true
check "one caller talked (0) and one was skipped (5): $rc1 $rc2" \
  test "$(printf '%s\n' "$rc1" "$rc2" | sort | tr '\n' ' ')" = "0 5 "
alog=$tmp/alpha/spool/uucico.log
countlog "one conversation" "$alog" "(0) alpha connected to host beta at 9600 bps using g protocol" 1
winner=$([ "$rc1" = 0 ] && echo "$a1" || echo "$a2")
countlog "one locked line naming the caller that talks" "$alog" \
  "(1) getsystem: system \"beta\" is locked by process $winner: a conversation with it is under way" 1
check "the file arrived intact" cmp "$tmp/alpha/home/big.bin" "$tmp/beta/pub/big.bin"
check "no lock left behind" test ! -e "$tmp/alpha/spool/beta/lock"

cp "$tmp/systems.plain" "$tmp/alpha/conf/systems"

# 2. A caller and an answerer: beta is calling alpha (its login script
#    waits on a silent direct line, so beta holds alpha's lock) when alpha
#    calls beta; beta's answering side refuses with RLCK.
"$build/linesim" > "$tmp/linesim.out" 2> "$tmp/linesim.err" & pids="$pids $!"
for _ in $(seq 1 100); do [ "$(grep -c '^[AB] ' "$tmp/linesim.out" 2>/dev/null)" = 2 ] && break; sleep 0.05; done
silent=$(sed -n 's/^A //p' "$tmp/linesim.out")
printf 'device=%s\ndialprefix=\\c\noptions=direct\nscripttimeout=60\n' "$silent" > "$tmp/beta/conf/out.MDM"
cp "$alog" "$tmp/scenario1.log"
: > "$alog"
blog=$tmp/beta/spool/uucico.log
: > "$blog"
bg beta -s alpha -x 5 > "$tmp/b1.out" 2>&1; bcall=$!; pids="$pids $bcall"
waitlog "$blog" 'expecting 6 of' || echo "FAIL: beta's call did not reach its login script"
bg beta -r 0 -x 5 > "$tmp/beta.out" 2>&1; b=$!; pids="$pids $b"
listening beta || echo "FAIL: beta does not listen"
rca=0 rcb=0 rcbcall=0
uucico alpha -s beta -x 5 > "$tmp/a1.out" 2>&1 || rca=$?
wait "$b" || rcb=$?
kill -TERM "$bcall"  # still in its login script: the break ends it
wait "$bcall" || rcbcall=$?
check "alpha's call refused: a failed call, status 7 ($rca)" test "$rca" = 7
check "beta's answering side had no conversation: status 5 ($rcb)" test "$rcb" = 5
check "beta's own call stopped by SIGTERM: status 100 ($rcbcall)" test "$rcbcall" = 100
haslog "beta refused its caller" "$blog" \
  "(1) startup: system \"alpha\" is locked by process $bcall: a conversation with it is under way"
haslog "alpha saw RLCK" "$alog" "(1) Unexpected second message: LCK"
haslog "alpha says why" "$alog" "(1) Startup: beta is busy: already talking to us (or to no anonymous callers now)"
nolog "alpha sent nothing" "$alog" "Sending"
check "no locks left behind" test ! -e "$tmp/alpha/spool/beta/lock" -a ! -e "$tmp/beta/spool/alpha/lock"
[ "$fails" = 0 ] || { grep -v '^(5)' "$tmp/scenario1.log" | tail -n 60; tail -n 30 "$tmp"/*/spool/uucico.log; }
finish
