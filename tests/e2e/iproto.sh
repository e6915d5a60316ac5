#!/usr/bin/env bash
# Whole calls with the i protocol on a direct line through tools/linesim:
# it is chosen when both systems lines list it, many files go both ways,
# several side by side on channels (one at a time with a peer that takes
# one channel, window 1), a cut call leaves each file delivered or queued,
# and on a damaged line (drops, inserts and flips at the rates the g
# tests use) every file arrives intact.  A neighbour whose systems line
# does not list i still gets g.
#   bash iproto.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-iproto-XXXXXX)
. "$src/scripts/lib/twonode.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'twonode_cleanup; [ -n "${IPROTO_KEEP:-}" ] || rm -rf "$tmp"' EXIT
export TZ=UTC TN_TIMEOUT=120 TN_DEBUG=2
twonode_setup_direct "$build" "$src" "$tmp" ig > /dev/null || exit 1
A=$tmp/alpha B=$tmp/beta
alog=$A/spool/uucico.log blog=$B/spool/uucico.log
# A time-out long enough for a machine busy with other work.
sed -i 's/^packettimeout=.*/packettimeout=4/' "$A/conf/config" "$B/conf/config"
workfiles() { find "$A/spool/beta/C" "$B/spool/alpha/C" -type f 2>/dev/null; }

# Queues n files of assorted sizes (0 bytes to MAX) from node to the
# peer's public directory DIR.
queuefiles() {  # node peer n dir [max]
  local node=$1 peer=$2 n=$3 dir=$4 max=${5:-5000} i size
  mkdir -p "$tmp/$node/home/$dir"
  for i in $(seq 1 "$n"); do
    size=$(( (i * 1237) % max ))
    [ "$i" = 1 ] && size=0
    [ "$i" = 2 ] && size=1024
    [ "$i" = 3 ] && size=$((max * 4))
    head -c "$size" /dev/urandom > "$tmp/$node/home/$dir/f$i"
  done
  mkdir -p "$tmp/$peer/pub/$dir"
  twonode_queue "$node" "$tmp/$node/home/$dir"/f* "$peer!~/$dir/" > /dev/null
}

allintact() {  # node peer dir n
  local i
  for i in $(seq 1 "$4"); do
    cmp -s "$tmp/$1/home/$3/f$i" "$tmp/$2/pub/$3/f$i" || { echo "    $3/f$i differs or is missing"; return 1; }
  done
}

# --- A clean line: 40 files each way ------------------------------------
queuefiles alpha beta 40 ab1
queuefiles beta alpha 40 ba1
twonode_reset_logs
twonode_call
check "alpha chose i" grep -qF "alpha connected to host beta at 9600 bps using i protocol" "$alog"
check "beta took i" grep -qF "beta called by alpha at 9600 bps using i protocol" "$blog"
check "40 files to beta" allintact alpha beta ab1 40
check "40 files to alpha" allintact beta alpha ba1 40
check "both exit 0" test "$ALPHA_RC $BETA_RC" = "0 0"
check "work used up" test -z "$(workfiles)"

# --- A damaged line: one byte in a thousand dropped, one inserted, three
# in ten thousand with a bit flipped, both ways.  Small packets (each
# side asks for 32 bytes) keep the share of damaged packets below the one
# in ten that is forgiven, and a packet's six tries far from all damaged.
twonode_restart_line --seed 11 --drop 0.001 --insert 0.001 --flip 0.0003 || exit 1
printf 'ipacketsize=32\n' | tee -a "$A/conf/config" >> "$B/conf/config"
queuefiles alpha beta 25 ab2 1500
queuefiles beta alpha 25 ba2 1500
twonode_reset_logs
twonode_call
cp "$alog" "$tmp/damaged-alpha.log"; cp "$blog" "$tmp/damaged-beta.log"
check "damaged line: i in use" grep -qF "using i protocol" "$alog"
check "damaged line: 25 files to beta" allintact alpha beta ab2 25
check "damaged line: 25 files to alpha" allintact beta alpha ba2 25
check "damaged line: both exit 0" test "$ALPHA_RC $BETA_RC" = "0 0"
check "damaged line: work used up" test -z "$(workfiles)"
check "damage was seen and repaired" grep -qE "i protocol: [0-9]+ packets sent, [0-9]+ received, [1-9][0-9]* resent" "$alog" "$blog"

# --- 200 small files one way: several jobs side by side ----------------
twonode_restart_line || exit 1
sed -i '/^ipacketsize=32$/d' "$A/conf/config" "$B/conf/config"
queuefiles alpha beta 200 ab5 2048
twonode_reset_logs
twonode_call
# Offers in flight at once: an S went before the answers to those before
# it came.
inflight() {  # log: the most offers without an answer at one time
  # A repeated line is logged once, then "last message repeated N times".
  logbody "$1" | awk '{d = 0} /^\(2\) >>> S /{d = 1} /^\(2\) <<< S[YN]/{d = -1}
    /last message repeated/{d = last * $5} {n += d; if (n > m) m = n; if (!/last message repeated/) last = d}
    END{print m + 0}'
}
check "200 files to beta" allintact alpha beta ab5 200
check "200 files: both exit 0" test "$ALPHA_RC $BETA_RC" = "0 0"
check "200 files: work used up" test -z "$(workfiles)"
check "200 files: 7 offers in flight at once" test "$(inflight "$alog")" = 7

# --- beta takes 1 channel and a window of 1: still both ways ------------
printf 'ichannels=1\niwindow=1\n' >> "$B/conf/config"
queuefiles alpha beta 8 ab6 3000
queuefiles beta alpha 8 ba6 3000
twonode_reset_logs
twonode_call
check "1 channel: alpha heard it" grep -qF "i: peer takes packets of 1024 bytes, window 1, 1 channels" "$alog"
check "1 channel: one offer at a time" test "$(inflight "$alog")" = 1
check "1 channel: 8 files to beta" allintact alpha beta ab6 8
check "1 channel: 8 files to alpha" allintact beta alpha ba6 8
check "1 channel: both exit 0" test "$ALPHA_RC $BETA_RC" = "0 0"
check "1 channel: work used up" test -z "$(workfiles)"
sed -i '/^ichannels=1$/d; /^iwindow=1$/d' "$B/conf/config"

# --- alpha killed in the middle of a call with many jobs in flight: each
# file is delivered or still queued, and the next call brings the rest.
deliveredorqueued() {  # node peer dir n
  local i
  for i in $(seq 1 "$4"); do
    cmp -s "$tmp/$1/home/$3/f$i" "$tmp/$2/pub/$3/f$i" && continue
    cat "$tmp/$1"/spool/"$2"/C/* 2>/dev/null | grep -qF -- "/home/$3/f$i " && continue
    echo "    $3/f$i neither delivered nor queued"
    return 1
  done
}
if command -v strace > /dev/null; then
  queuefiles alpha beta 60 ab7 6000
  queuefiles beta alpha 30 ba7 6000
  twonode_reset_logs
  # Each job runs on a thread of its own: alpha is killed as it starts
  # its 40th (strace counts each thread's calls on their own; only the
  # multiplexer starts jobs).
  TN_STRACE_ALPHA="strace -f -qq -o /dev/null -e trace=clone,clone3 -e inject=clone,clone3:signal=KILL:when=40"
  twonode_call
  unset TN_STRACE_ALPHA
  check "cut: alpha was killed" test "$ALPHA_RC" = 137
  check "cut: every file to beta delivered or queued" deliveredorqueued alpha beta ab7 60
  check "cut: in the middle (some files to beta delivered, some not)" \
    test "$(ls "$B/pub/ab7" | wc -l)" -gt 0 -a "$(ls "$B/pub/ab7" | wc -l)" -lt 60
  check "cut: every file to alpha delivered or queued" deliveredorqueued beta alpha ba7 30
  twonode_restart_line || exit 1
  twonode_reset_logs
  twonode_call
  check "after the cut: 60 files to beta" allintact alpha beta ab7 60
  check "after the cut: 30 files to alpha" allintact beta alpha ba7 30
  check "after the cut: both exit 0" test "$ALPHA_RC $BETA_RC" = "0 0"
  check "after the cut: work used up" test -z "$(workfiles)"
  check "after the cut: no line without its data" test -z "$(grep -h "Cannot open file" "$alog" "$blog")"
else
  echo "SKIP: the cut in the middle of a call needs strace (scripts/test installs it)"
fi

# --- beta's systems line does not list i: g, as before ------------------
twonode_restart_line || exit 1
sed -i 's/ ig / g /' "$B/conf/systems"
queuefiles alpha beta 3 ab3
twonode_reset_logs
twonode_call
check "without beta's consent: g" grep -qF "alpha connected to host beta at 9600 bps using g protocol" "$alog"
check "without beta's consent: files arrive" allintact alpha beta ab3 3
check "without beta's consent: both exit 0" test "$ALPHA_RC $BETA_RC" = "0 0"

# --- alpha's line lists a letter no protocol has: skipped, logged --------
twonode_restart_line || exit 1
sed -i 's/ ig$/ xg/' "$A/conf/systems"
queuefiles alpha beta 2 ab4
twonode_reset_logs
twonode_call
check "unknown letter logged" grep -qF "Startup: protocol x of the systems file is not one this program has; skipped" "$alog"
check "unknown letter: g used" grep -qF "using g protocol" "$alog"
check "unknown letter: files arrive" allintact alpha beta ab4 2
check "unknown letter: both exit 0" test "$ALPHA_RC $BETA_RC" = "0 0"

finish
