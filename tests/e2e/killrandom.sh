#!/usr/bin/env bash
# Calls over TCP killed (SIGKILL) at random moments: in each round both
# nodes queue files for each other, a call starts, and either side is
# killed after a random delay, from the call's start (a quarter of the
# rounds) or from the moment the first file starts arriving.  After each round: nothing that is not theirs
# where users read, and no more work lines than data files.  At the end,
# clean calls finish the queues, and then: every file at its name with its
# exact content, no line that lost its data ("Cannot open file"), no failed
# work, no temporary left in either spool, ".partial" empty but for the
# records of files received whole whose sender may not have read "CY"
# (kept for an "SN8" answer until the sweep removes them).
#   bash killrandom.sh BUILD_DIR SOURCE_DIR
# KILLROUNDS sets the number of rounds (default 20), KILLSEED repeats a run
# (its seed is printed).
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-killrandom-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
apid="" bpid=""
stopall() {
  stopchildren -KILL $apid $bpid
  tcp_cleanup
  rm -rf "$tmp"
}
trap stopall EXIT
export TZ=UTC
rounds=${KILLROUNDS:-20}
seed=${KILLSEED:-$(( $(date +%s) % 100000 ))}
echo "seed $seed, $rounds rounds (KILLSEED=$seed KILLROUNDS=$rounds repeats this run)"
RANDOM=$seed
tcp_setup "$build" "$src" "$tmp" g > /dev/null || exit 1
A=$tmp/alpha B=$tmp/beta
mkdir -p "$A/pub/in" "$B/pub/in" "$A/out" "$B/out"
alog=$A/spool/uucico.log blog=$B/spool/uucico.log

temps() {  # received copies under the directories
  find "$@" -regextype posix-extended -regex '.*/TMP[A-Za-z0-9]{8}\.\$\$\$' 2>/dev/null
}
spooltemps() {  # temporaries that carry a pid, in both spools
  find "$A/spool" "$B/spool" -regextype posix-extended \
    -regex '.*/(hostatus|work|\.work|lock|failed)\.[0-9]+\.[A-Za-z0-9]{6}' 2>/dev/null
}
# Work lines of a node's queue for its neighbour, and its data files.
worklines() { cat "$1"/spool/"$2"/C/* 2>/dev/null | grep -c '^S .* D\.'; }
datafiles() { find "$1/spool/$2" -path "*/D*" -type f 2>/dev/null | wc -l; }

# Queues COUNT files of random sizes from NODE (alpha or beta) to the other.
sent=()
queuefiles() {  # node count round
  local node=$1 count=$2 round=$3 other i f
  other=beta; [ "$node" = beta ] && other=alpha
  for i in $(seq 1 "$count"); do
    f=$tmp/$node/out/r$round-$i.bin
    head -c $(( (RANDOM % 200) * 1024 + RANDOM % 1024 )) /dev/urandom > "$f"
    tcp_queue "$node" "$f" "$other!~/in/" > /dev/null
    sent+=("$f $tmp/$other/pub/in/r$round-$i.bin")
  done
}

# One call through a relay of 1.5 MB/s; the VICTIM (alpha or beta) is
# killed DELAY milliseconds after the caller starts (during the login), or
# with AFTERDATA that long after the first file starts arriving.
killedcall() {  # victim delay afterdata
  local victim=$1 delay=$2 afterdata=$3 waited=0
  tcp_relay --rate 1500000 > /dev/null
  VELKSYSRC=$B/conf/config "$build/uucico" -r 0 -x 2 > /dev/null 2>&1 &
  bpid=$!
  for _ in $(seq 1 500); do tcp_listening "$TCP_PORT" && break; sleep 0.02; done
  VELKSYSRC=$A/conf/config "$build/uucico" -r 1 -s beta -x 2 > /dev/null 2>&1 &
  apid=$!
  if [ "$afterdata" = 1 ]; then
    for _ in $(seq 1 1000); do
      [ -n "$(find "$A/spool/.partial" "$B/spool/.partial" -name 'TMP*' 2>/dev/null)" ] && break
      kill -0 "$apid" 2> /dev/null || break
      sleep 0.01
    done
  fi
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  if [ "$victim" = alpha ]; then stopchildren -KILL "$apid"; else stopchildren -KILL "$bpid"; fi
  # The survivor sees the line drop; one that never had a caller is stopped.
  while kill -0 "$apid" 2> /dev/null || kill -0 "$bpid" 2> /dev/null; do
    waited=$((waited + 1))
    [ "$waited" -eq 100 ] && stopchildren -TERM "$apid" "$bpid"
    [ "$waited" -ge 300 ] && stopchildren -KILL "$apid" "$bpid"
    sleep 0.05
  done
  wait "$apid" "$bpid" 2> /dev/null
  apid="" bpid=""
}

for round in $(seq 1 "$rounds"); do
  queuefiles alpha $((2 + RANDOM % 4)) "$round"
  queuefiles beta $((2 + RANDOM % 4)) "$round"
  victim=alpha; [ $((RANDOM % 2)) = 1 ] && victim=beta
  afterdata=1 when="after the first file started"
  if [ $((RANDOM % 4)) = 0 ]; then afterdata=0 when="after the call started"; fi
  delay=$((RANDOM % 600))
  echo "round $round: $victim killed $delay ms $when"
  killedcall "$victim" "$delay" "$afterdata"
  echo "  left: $(find "$A/spool/.partial" "$B/spool/.partial" -mindepth 1 2>/dev/null | wc -l) partial," \
    "$(cat "$A"/spool/beta/C/* "$B"/spool/alpha/C/* 2>/dev/null | wc -l) lines queued"
  check "round $round: nothing where users read" test -z "$(temps "$A/pub" "$B/pub")"
  check "round $round: alpha's lines have their data" \
    test "$(worklines "$A" beta)" -le "$(datafiles "$A" beta)"
  check "round $round: beta's lines have their data" \
    test "$(worklines "$B" alpha)" -le "$(datafiles "$B" alpha)"
done

# Clean calls until both queues are empty.
tcp_direct
for call in 1 2 3 4; do
  tcp_call
  [ -z "$(find "$A/spool/beta/C" "$B/spool/alpha/C" -type f 2>/dev/null)" ] && break
done
check "clean calls end well" test "$ALPHA_RC $BETA_RC" = "0 0"
check "both queues empty" test -z "$(find "$A/spool/beta/C" "$B/spool/alpha/C" -type f 2>/dev/null)"
bad=0
for pair in "${sent[@]}"; do
  cmp -s $pair || { echo "not delivered intact: $pair"; bad=$((bad + 1)); }
done
check "all ${#sent[@]} files at their names, intact" test "$bad" = 0
nolog "alpha: no line lost its data" "$alog" "Cannot open file"
nolog "beta: no line lost its data" "$blog" "Cannot open file"
check "no failed work" test ! -s "$A/spool/beta/failed" -a ! -s "$B/spool/alpha/failed"
check "no copy where users read" test -z "$(temps "$A/pub" "$B/pub")"
check "no spool temporary left" test -z "$(spooltemps)"
echo "records of files received whole: $(find "$A/spool/.partial" "$B/spool/.partial" -name 'W.*' 2>/dev/null | wc -l);" \
  "SN8 answers: $(grep -hc 'was received whole in an earlier call, answered' "$alog" "$blog" | paste -sd+ | bc)"
check "no partial copy or record left" \
  test -z "$(find "$A/spool/.partial" "$B/spool/.partial" -mindepth 1 ! -name 'W.*' 2>/dev/null)"
echo "removed at start: $(grep -hc 'sweep[a-z]*: removed' "$alog" "$blog" | paste -sd+ | bc) leftovers of killed runs"
finish
