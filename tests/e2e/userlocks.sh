#!/usr/bin/env bash
# Locks that a user without rights can hold.  uustat and uuqueue installed
# set-user-id to the spool owner (daemon) run as another user (nobody),
# who may stop them or leave their output unread:
#   - uustat -k checks the caller's rights before it takes any lock, holds
#     the neighbour's lock only around the removal and writes nothing while
#     it holds it: blocked on a full standard error (a refusal) or standard
#     output (a cancellation), it keeps nobody else from the queue;
#   - a uuqueue stopped (SIGSTOP) while it holds SEQF makes the next
#     queueing wait at most `lockwait` seconds and fail with a clear
#     message, queueing nothing; once continued, both go on as usual.
# Needs root (accounts, set-user-id install, strace); skipped otherwise.
set -uo pipefail
build=$1 src=$2
if [ "$(id -u)" != 0 ] || ! command -v setpriv > /dev/null || ! command -v strace > /dev/null; then
  echo "skipped: needs root, setpriv and strace"; exit 0
fi
. "$src/tests/e2e/lib/check.sh"
tmp=$(mktemp -d)
conf=$build/privtest/config
tracer="" stopped=""
cleanup() {
  # A stopped uuqueue would outlive its tracer: let it go on first.
  [ -n "$stopped" ] && kill -CONT "$stopped" 2> /dev/null
  stopchildren "$tracer"
  wait 2> /dev/null
  rm -rf "$tmp" "$conf"
}
trap cleanup EXIT
chmod 755 "$tmp"
owner=daemon caller=nobody
"$src/scripts/mknode" "$tmp/n" osprey kestrel 5550002 g
spool=$tmp/n/spool
chown -R "$owner:$owner" "$spool"
chmod 700 "$spool"
{ cat "$tmp/n/conf/config"; echo "lockwait=2"; } > "$conf"
chmod 644 "$conf"
mkdir "$tmp/bin"
cp "$build/privtest/uuqueue_privtest" "$tmp/bin/uuqueue"
cp "$build/privtest/uustat_privtest" "$tmp/bin/uustat"
chown "$owner:$owner" "$tmp/bin/uuqueue" "$tmp/bin/uustat"
chmod 6755 "$tmp/bin/uuqueue" "$tmp/bin/uustat"
chmod 755 "$tmp/bin"
mkdir -m 755 "$tmp/home"
chown "$caller" "$tmp/home"
printf 'mine\n' > "$tmp/home/mine.txt"
chown "$caller" "$tmp/home/mine.txt"

as_caller=(env VELKSYSRC=/nonexistent TZ=UTC setpriv --reuid="$caller" --regid=nogroup --clear-groups --)
caller_runs() {  # [timeout N] PROGRAM ARGS...
  local limit=()
  [ "$1" = timeout ] && { limit=(timeout "$2"); shift 2; }
  (cd "$tmp/home" && "${limit[@]}" "${as_caller[@]}" "$tmp/bin/$1" "${@:2}")
}
as_root() { VELKSYSRC=$conf "$build/$1" "${@:2}"; }
lockfile=$spool/kestrel/lock

theirs=$(as_root uuqueue -u alice "$tmp/home/mine.txt" 'kestrel!~/a')
mine=$(caller_runs uuqueue mine.txt 'kestrel!~/b')
probe1=$(as_root uuqueue -u alice "$tmp/home/mine.txt" 'kestrel!~/c')
probe2=$(as_root uuqueue -u alice "$tmp/home/mine.txt" 'kestrel!~/d')
check "four jobs queued" test -n "$theirs" -a -n "$mine" -a -n "$probe1" -a -n "$probe2"

# blocked NAME FD JOB WANT-STATUS PROBE: uustat -k JOB by the caller with FD
# on a full pipe; while it is blocked, the neighbour is not locked and root
# cancels PROBE.  Leaves what the caller's uustat wrote in $tmp/said.
blocked() {
  local name=$1 fd=$2 job=$3 want=$4 probe=$5 state pid word status
  coproc FP { cd "$tmp/home" && exec python3 "$src/tests/e2e/lib/fullpipe.py" "$tmp/said" "$fd" \
    "${as_caller[@]}" "$tmp/bin/uustat" -k "$job"; }
  read -r state pid <&"${FP[0]}"
  check "$name: uustat waits on its full output ($state)" test "$state" = blocked
  check "$name: the neighbour is not locked meanwhile" test ! -e "$lockfile"
  check "$name: another cancellation goes on meanwhile" \
    test "$(as_root uustat -k "$probe")" = "$probe cancelled"
  echo go >&"${FP[1]}"
  read -r word status <&"${FP[0]}"
  wait "$FP_PID" 2> /dev/null
  check "$name: exit $status, want $want" test "$status" = "$want"
}

# A refusal: the caller may not cancel another user's job.
blocked "refusal" 2 "$theirs" 1 "$probe1"
check "refusal: the message" grep -qxF "uustat: you may not cancel job $theirs" "$tmp/said"
check "refusal: the job is still queued" grep -qE "^$theirs +" <(as_root uustat)
# A cancellation: the caller's own job; the log line is written before the
# output, once the lock is released.
blocked "own job" 1 "$mine" 0 "$probe2"
check "own job: the output" grep -qxF "$mine cancelled" "$tmp/said"
check "own job: logged" grep -qF "uustat: queued job $mine for kestrel cancelled by $caller" "$spool/uucico.log"
check "no lock left" test ! -e "$lockfile"

# SEQF held by a stopped uuqueue: strace stops it (SIGSTOP) as it is about
# to write the new number, that is while it holds the lock.
before=$(find "$spool" -type f \( -path '*/C/*' -o -path '*/D/*' \) | sort)
(cd "$tmp/home" && exec strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=STOP:when=1 \
  "${as_caller[@]}" "$tmp/bin/uuqueue" mine.txt 'kestrel!~/e' > "$tmp/stopped.out" 2>&1) &
tracer=$!
for _ in $(seq 1 600); do
  stopped=$(ps --ppid "$tracer" -o pid= | tr -d ' ')
  [ -n "$stopped" ] && ! flock -n -E 99 "$spool/SEQF" true && break
  sleep 0.1
done
check "the stopped uuqueue holds SEQF" test "$(flock -n -E 99 "$spool/SEQF" true; echo $?)" = 99
t0=$(date +%s%N)
caller_runs timeout 60 uuqueue mine.txt 'kestrel!~/f' > "$tmp/waited.out" 2> "$tmp/waited.err" < /dev/null
rc=$?
ms=$((($(date +%s%N) - t0) / 1000000))
check "queueing while SEQF is held: exit $rc" test "$rc" = 1
check "it waited the bound (${ms} ms)" test "$ms" -ge 1900 -a "$ms" -lt 30000
check "the message: $(cat "$tmp/waited.err")" grep -qxF \
  "cannot lock SEQF: another process has held it for 2 s (a stopped uuqueue or uustat?); try again later; nothing was queued" \
  "$tmp/waited.err"
check "nothing was queued" test "$(find "$spool" -type f \( -path '*/C/*' -o -path '*/D/*' \) | sort)" = "$before"
kill -CONT "$stopped"
wait "$tracer"
check "the stopped uuqueue finished: exit $?" test "$?" = 0
stopped="" tracer=""
hasline "and queued its job" "$(cat "$tmp/stopped.out")" "C\.kestrelA[0-9]{4}"
check "queueing works again" test -n "$(caller_runs uuqueue mine.txt 'kestrel!~/g')"

# A lock left by root's uustat -k, killed right after it linked the lock
# (strace kills it at its first removal, that of its temporary name): the
# lock and everything else root made in the spool belong to the spool
# owner, whose uucico takes the lock over at its next call.
job=$(as_root uuqueue -u alice "$tmp/home/mine.txt" 'kestrel!~/h')
(VELKSYSRC=$conf exec strace -f -qq -o /dev/null -e trace=unlink,unlinkat \
  -e inject=unlink,unlinkat:signal=KILL:when=1 "$build/uustat" -k "$job" > /dev/null 2>&1) 2> /dev/null
check "root's uustat left its lock" test -e "$lockfile"
check "nothing in the spool is root's: $(find "$spool" ! -user "$owner" | tr '\n' ' ')" \
  test -z "$(find "$spool" ! -user "$owner")"
check "the lock is the spool owner's, 0600" test "$(stat -c %U:%a "$lockfile")" = "$owner:600"
cp "$build/uucico" "$tmp/bin/uucico"
chmod 755 "$tmp/bin/uucico"
echo "device=tcp:127.0.0.1:1" > "$tmp/n/conf/out.MDM"
call() {  # uucico -s kestrel as the spool owner; its log lines in $tmp/call.log
  local before
  before=$(wc -l < "$spool/uucico.log")
  (cd "$tmp/home" && env VELKSYSRC="$tmp/n/conf/config" TZ=UTC setpriv --reuid="$owner" --regid="$owner" \
    --clear-groups -- timeout 60 "$tmp/bin/uucico" -s kestrel > /dev/null 2>&1)
  tail -n +$((before + 1)) "$spool/uucico.log" > "$tmp/call.log"
}
call
check "uucico took the lock over" grep -qE "locksystem: stale lock $lockfile of process [0-9]+ \(gone\) taken over" \
  "$tmp/call.log"
check "and tried the call" grep -qF "Could not connect to remote system." "$tmp/call.log"
check "no lock left after the call" test ! -e "$lockfile"
# A lock uucico cannot open (as an older uustat run by root left it): the
# log names the path, the system's error and the neighbour skipped.
echo 1 > "$lockfile"
chmod 600 "$lockfile"
call
check "the lock that cannot be opened is logged" \
  grep -qF "locksystem: cannot open $lockfile: Permission denied" "$tmp/call.log"
check "the neighbour named as skipped" \
  grep -qF "getsystem: system \"kestrel\" skipped: its lock $lockfile cannot be taken (see the line above)" \
  "$tmp/call.log"
finish
