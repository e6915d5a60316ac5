#!/usr/bin/env bash
# A run killed (SIGKILL) at chosen moments of a call over TCP, each row a
# system call of one side that strace turns into the kill (or, for the
# receiver in the middle of a file, a kill once its copy has grown).
# Checked right after each kill: the state the kill left (where the
# partial copy is, what is still queued) shows it came at the moment
# meant.  Checked after the next, clean call: every file at its name with
# its exact content, nothing where users read that is not theirs, no line
# without its data ("Cannot open file"), no failed work, no temporary left
# in either spool, and the removal of the dead run's leftovers logged.
#   bash killpoints.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
if ! command -v strace > /dev/null; then
  echo "SKIP: strace is not installed (scripts/test installs it)"
  exit 0
fi
tmp=$(mktemp -d /tmp/velk-e2e-killpoints-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
bpid=""
stopall() {
  stopchildren -KILL $bpid
  tcp_cleanup
  rm -rf "$tmp"
}
trap stopall EXIT
export TZ=UTC
tcp_setup "$build" "$src" "$tmp" g > /dev/null || exit 1
A=$tmp/alpha B=$tmp/beta
mkdir -p "$A/pub/req" "$B/pub/in" "$B/pub/out"
alog=$A/spool/uucico.log blog=$B/spool/uucico.log

temps() {  # received copies under the directories
  find "$@" -regextype posix-extended -regex '.*/TMP[A-Za-z0-9]{8}\.\$\$\$' 2>/dev/null
}
spooltemps() {  # temporaries that carry a pid, in both spools
  find "$A/spool" "$B/spool" -regextype posix-extended \
    -regex '.*/(hostatus|work|\.work|lock|failed)\.[0-9]+\.[A-Za-z0-9]{6}' 2>/dev/null
}
queue() { tcp_queue alpha "$@" > /dev/null; }

# One call with one side under strace, killed at the WHEN-th call of
# SYSCALL: kcall SIDE SYSCALL WHEN.  KRC: the killed side's exit status.
kcall() {
  local side=$1 sc=$2 when=$3 rc
  local st=(strace -f -qq -o /dev/null -e trace="$sc" -e inject="$sc:signal=KILL:when=$when")
  local wa=() wb=()
  if [ "$side" = alpha ]; then wa=("${st[@]}"); else wb=("${st[@]}"); fi
  VELKSYSRC=$B/conf/config timeout 60 "${wb[@]}" "$build/uucico" -r 0 -x 4 > "$tmp/beta.out" 2>&1 &
  bpid=$!
  for _ in $(seq 1 500); do
    tcp_listening "$TCP_PORT" && break
    sleep 0.02
  done
  VELKSYSRC=$A/conf/config timeout 60 "${wa[@]}" "$build/uucico" -r 1 -s beta -x 4 \
    > "$tmp/alpha.out" 2>&1 && rc=0 || rc=$?
  [ "$side" = alpha ] && KRC=$rc
  # An alpha killed before it called leaves beta waiting for a caller.
  for _ in $(seq 1 100); do
    kill -0 "$bpid" 2> /dev/null || break
    sleep 0.05
  done
  stopchildren "$bpid"
  wait "$bpid" && rc=0 || rc=$?
  bpid=""
  [ "$side" = beta ] && KRC=$rc
  return 0
}

# The clean call after a row, and what must hold then.
clean() {  # row
  local row=$1
  echo "clean call after \"$row\" at $SECONDS s"
  tcp_direct
  tcp_call
  check "$row: clean call" test "$ALPHA_RC $BETA_RC" = "0 0"
  check "$row: nothing left queued" test -z "$(find "$A/spool/beta/C" "$B/spool/alpha/C" -type f 2>/dev/null)"
  nolog "$row: every line had its data" "$alog" "Cannot open file"
  check "$row: no failed work" test ! -s "$A/spool/beta/failed" -a ! -s "$B/spool/alpha/failed"
  check "$row: no copy where users read" test -z "$(temps "$A/pub" "$B/pub")"
  # A record of a file received whole ("W.") may stay: its sender may not
  # have read "CY" (an "SN8" answer for it until the sweep removes it).
  check "$row: no partial copy or record left" \
    test -z "$(ls -A "$A/spool/.partial" "$B/spool/.partial" 2>/dev/null | grep -v ':$' | grep -v '^W\.' | grep .)"
  check "$row: no spool temporary left" test -z "$(spooltemps)"
}

# --- receiver in the middle of a file (a slow line; killed once its copy
# has 100 KB) -----------------------------------------------------------------
head -c 600000 /dev/urandom > "$A/home/big.bin"
queue "$A/home/big.bin" 'beta!~/in/big.bin'
tcp_relay --rate 150000 > /dev/null
VELKSYSRC=$B/conf/config "$build/uucico" -r 0 -x 4 > "$tmp/beta.out" 2>&1 &
bpid=$!
for _ in $(seq 1 500); do tcp_listening "$TCP_PORT" && break; sleep 0.02; done
VELKSYSRC=$A/conf/config timeout 60 "$build/uucico" -r 1 -s beta -x 4 > "$tmp/alpha.out" 2>&1 &
apid=$!
copy=""
for _ in $(seq 1 1000); do
  copy=$(temps "$B/spool/.partial" | head -n 1)
  [ -n "$copy" ] && [ "$(stat -c %s "$copy" 2>/dev/null || echo 0)" -ge 100000 ] && break
  sleep 0.02
done
stopchildren -KILL "$bpid"
wait "$bpid" 2> /dev/null
bpid=""
wait "$apid" 2> /dev/null
check "mid-file: the copy was growing in the spool" test -n "$copy"
check "mid-file: cut short" test "$(stat -c %s "${copy:-/nonexistent}" 2>/dev/null || echo 0)" -lt 600000
check "mid-file: its record beside it" test -n "$(find "$B/spool/.partial" -name "R.*.${copy##*/}")"
check "mid-file: nothing in the destination" test -z "$(ls -A "$B/pub/in")"
clean mid-file
check "mid-file: delivered" cmp -s "$A/home/big.bin" "$B/pub/in/big.bin"
copyre=$(printf '%s' "${copy##*/}" | sed 's/[.$]/\\&/g')
hasline "mid-file: the dead run's copy removed" "$(logbody "$blog")" \
  "\(1\) sweeppartial: removed partial copy $copyre of process [0-9]+ \(gone\)"

# --- the rows with strace -----------------------------------------------------
# row | side | system call | its count | what to queue | the state the kill leaves
printf 'one\n' > "$A/home/one.txt"
printf 'two\n' > "$A/home/two.txt"
printf 'asked for\n' > "$B/pub/out/asked.txt"
row() {
  local name=$1 side=$2 sc=$3 when=$4
  echo "row \"$name\" at $SECONDS s"
  tcp_reset_logs
  kcall "$side" "$sc" "$when"
  check "$name: the $side side was killed" test "$KRC" = 137
}

# The receiver with its whole copy, before the rename: its first fsync.
queue "$A/home/one.txt" 'beta!~/in/one.txt'
row "before the rename" beta fsync 1
check "before the rename: the copy is whole, in the spool" \
  test "$(cat $(temps "$B/spool/.partial") 2>/dev/null)" = one
check "before the rename: not yet at its name" test ! -e "$B/pub/in/one.txt"
clean "before the rename"
check "before the rename: delivered" cmp -s "$A/home/one.txt" "$B/pub/in/one.txt"

# Our request: killed at our first fsync (the fetched copy).
queue 'beta!~/out/asked.txt' "$A/pub/req/"
row request alpha fsync 1
check "request: the copy is in the spool" test -n "$(temps "$A/spool/.partial")"
check "request: nothing in the destination" test -z "$(ls -A "$A/pub/req")"
check "request: the request stays queued" test -n "$(find "$A/spool/beta/C" -type f)"
clean request
check "request: fetched" cmp -s "$B/pub/out/asked.txt" "$A/pub/req/asked.txt"

# The sender between the remote's CY and retiring the line: a job of two
# files, killed at its first fsync (the rewritten work file).
rm -f "$B/pub/in/one.txt" "$B/pub/in/two.txt"
queue "$A/home/one.txt" "$A/home/two.txt" 'beta!~/in/'
row sender alpha fsync 1
check "sender: the first file arrived" cmp -s "$A/home/one.txt" "$B/pub/in/one.txt"
check "sender: both lines still queued" \
  test "$(cat "$A"/spool/beta/C/* 2>/dev/null | wc -l)" = 2
check "sender: both data files still there" test "$(find "$A/spool/beta" -path '*/D*' -type f | wc -l)" = 2
check "sender: the rewrite left behind" test -n "$(find "$A/spool/beta/C" -name '.work.*')"
clean sender
check "sender: both delivered" cmp -s "$A/home/two.txt" "$B/pub/in/two.txt"
hasline "sender: the rewrite removed" "$(logbody "$alog")" \
  "\(1\) sweepspool: removed .*beta/C/\.work\.[0-9]+\.[A-Za-z0-9]{6} of process [0-9]+ \(gone\)"

# The rewrite itself: killed at the rename that puts it in place (the
# first rename is the progress file's).
rm -f "$B/pub/in/one.txt" "$B/pub/in/two.txt"
queue "$A/home/one.txt" "$A/home/two.txt" 'beta!~/in/'
row rewrite alpha rename 2
check "rewrite: both lines still queued" test "$(cat "$A"/spool/beta/C/* 2>/dev/null | wc -l)" = 2
clean rewrite
check "rewrite: both delivered" cmp -s "$A/home/two.txt" "$B/pub/in/two.txt"

# A job's last line retired, its data not yet removed: killed at the fsync
# of the work directory after the work file went.
rm -f "$B/pub/in/one.txt"
queue "$A/home/one.txt" 'beta!~/in/'
row retired alpha fsync 1
check "retired: the line is gone" test -z "$(find "$A/spool/beta/C" -type f)"
check "retired: delivered once" cmp -s "$A/home/one.txt" "$B/pub/in/one.txt"
clean retired

# The lock: killed as it links its prepared file into place.
queue "$A/home/one.txt" 'beta!~/in/lock.txt'
row lock alpha link 1
check "lock: the prepared file left" test -n "$(find "$A/spool/beta" -name 'lock.*')"
clean lock
check "lock: delivered" cmp -s "$A/home/one.txt" "$B/pub/in/lock.txt"
hasline "lock: its prepared file removed" "$(logbody "$alog")" \
  "\(1\) sweepspool: removed .*beta/lock\.[0-9]+\.[A-Za-z0-9]{6} of process [0-9]+ \(gone\)"

queue "$A/home/one.txt" 'beta!~/in/block.txt'
row "beta's lock" beta link 1
check "beta's lock: the prepared file left" test -n "$(find "$B/spool/alpha" -name 'lock.*')"
clean "beta's lock"
check "beta's lock: delivered" cmp -s "$A/home/one.txt" "$B/pub/in/block.txt"

# The host status file: a run with nothing to do, killed at its only fsync.
tcp_reset_logs
VELKSYSRC=$A/conf/config timeout 60 strace -f -qq -o /dev/null -e trace=fsync \
  -e inject=fsync:signal=KILL:when=1 "$build/uucico" -r 1 -s beta -x 4 > "$tmp/alpha.out" 2>&1
check "status: killed" test $? = 137
check "status: its new file left" test -n "$(find "$A/spool" -maxdepth 1 -name 'hostatus.*')"
queue "$A/home/one.txt" 'beta!~/in/status.txt'
clean status
hasline "status: the new file removed" "$(logbody "$alog")" \
  "\(1\) sweepspool: removed hostatus\.[0-9]+\.[A-Za-z0-9]{6} of process [0-9]+ \(gone\)"

# uuqueue killed as it links the job into place: nothing was queued (no
# job id was printed), and its work file goes at the next start.
VELKSYSRC=$A/conf/config strace -f -qq -o /dev/null -e trace=link -e inject=link:signal=KILL:when=1 \
  "$build/uuqueue" "$A/home/one.txt" 'beta!~/in/never.txt' > "$tmp/uuqueue.out" 2>&1
check "uuqueue: killed" test $? = 137
check "uuqueue: no job id" test ! -s "$tmp/uuqueue.out" -o -z "$(grep C\\. "$tmp/uuqueue.out")"
check "uuqueue: its work file left" test -n "$(find "$A/spool" -maxdepth 1 -name 'work.*')"
queue "$A/home/two.txt" 'beta!~/in/after.txt'
clean uuqueue
check "uuqueue: the next job goes" cmp -s "$A/home/two.txt" "$B/pub/in/after.txt"
check "uuqueue: the killed one never does" test ! -e "$B/pub/in/never.txt"

[ "$fails" = 0 ] || { tail -n 30 "$alog" "$blog"; }
finish
