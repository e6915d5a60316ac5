# Two UUCP nodes on one machine, joined by two emulated modems; sourced by
# scripts/demo and the end-to-end tests.
#
#   twonode_setup BUILD SRC TMP PROTO   nodes alpha (calls) and beta (answers)
#   twonode_call [ALPHA-ARGS...]        one call, alpha -> beta; sets
#                                       ALPHA_RC and BETA_RC
#   twonode_cleanup                     stop the modems (and the line)
#   twonode_setup_direct BUILD SRC TMP PROTO [LINESIM-OPTIONS...]
#                                       the same nodes on a direct line
#                                       through tools/linesim; twonode_call
#                                       then starts beta with -w Ualpha
#   twonode_uustat NODE                 the node's host statistics
#   twonode_reset_logs                  empty both logs before a call
#
# Settings read by twonode_call: TN_DEBUG (debug level of both sides,
# default 4), TN_TIMEOUT (seconds each uucico may run, default 120),
# TN_BETA_ARGS (more arguments for beta), TN_PRESET (the user beta takes
# as logged in on a direct line, default Ualpha).
#
# alpha's modem answers 5550001, beta's 5550002.  Each node's tree is made
# by scripts/mknode; the modem files are written here once the emulators
# have printed their pseudo-terminal paths.

. "$(dirname "${BASH_SOURCE[0]}")/children.sh"

twonode_start_modem() {  # number speed -> TN_PTY: the pty path
  # Run in this shell, not in a command substitution, so that the
  # emulator's pid reaches TN_PIDS and twonode_cleanup stops it.
  local number=$1 speed=$2 out=$TN_TMP/modem-$1.out
  "$TN_BUILD/modemsim" --number "$number" --dir "$TN_TMP/phone" --speed "$speed" \
      --ring-interval 200 > "$out" 2> "$TN_TMP/modem-$number.err" &
  TN_PIDS="$TN_PIDS $!"
  # Up to 30 s on a loaded machine, while the emulator runs.
  local pid=$! i
  for i in $(seq 1 600); do
    [ -s "$out" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  TN_PTY=$(head -n 1 "$out")
  [ -n "$TN_PTY" ] || cat "$TN_TMP/modem-$number.err"
}

twonode_modemfiles() {  # node-dir device
  cat > "$1/conf/out.MDM" <<MDM
# Dialing modem
device=$2
dialprefix=ATDT
initialize="" ATZ OK ATE0 OK
connect=CONNECT
dialtimeout=20
modemtimeout=3
scripttimeout=10
hangup=""
MDM
  cat > "$1/conf/in.MDM" <<MDM
# Answering modem
device=$2
inspeed=9600
dialprefix=ATDT
initialize="" ATZ OK ATE0 OK
ring=RING
answer="" ATA CONNECT
answertimeout=20
modemtimeout=3
MDM
}

twonode_setup() {
  TN_BUILD=$1 TN_SRC=$2 TN_TMP=$3
  local proto=${4:-g}
  TN_PIDS="" TN_DIRECT=""
  mkdir -p "$TN_TMP/phone"
  "$TN_SRC/scripts/mknode" "$TN_TMP/alpha" alpha beta 5550002 "$proto"
  "$TN_SRC/scripts/mknode" "$TN_TMP/beta" beta alpha 5550001 "$proto"
  twonode_start_modem 5550001 9600; TN_PTY_ALPHA=$TN_PTY
  twonode_start_modem 5550002 9600; TN_PTY_BETA=$TN_PTY
  [ -n "$TN_PTY_ALPHA" ] && [ -n "$TN_PTY_BETA" ] || { echo "modem emulators did not start"; return 1; }
  twonode_modemfiles "$TN_TMP/alpha" "$TN_PTY_ALPHA"
  twonode_modemfiles "$TN_TMP/beta" "$TN_PTY_BETA"
}

twonode_queue() {  # node uuqueue-args...
  local node=$1; shift
  VELKSYSRC=$TN_TMP/$node/conf/config "$TN_BUILD/uuqueue" "$@"
}

twonode_call() {
  export TZ=${TZ:-UTC}
  local debug=${TN_DEBUG:-4} limit=${TN_TIMEOUT:-120} alpha
  if [ -n "${TN_DIRECT:-}" ]; then
    # A direct line: the caller is on the line first, then beta starts as
    # if a getty had handed it the connection (opening a line empties it).
    # TN_STRACE_ALPHA: a command alpha runs under (strace killing it at a
    # chosen system call).
    # shellcheck disable=SC2086
    VELKSYSRC=$TN_TMP/alpha/conf/config timeout "$limit" ${TN_STRACE_ALPHA:-} "$TN_BUILD/uucico" \
        -r 1 -s beta -x "$debug" "$@" > "$TN_TMP/alpha.out" 2>&1 &
    alpha=$!
    sleep 0.5
    # shellcheck disable=SC2086
    VELKSYSRC=$TN_TMP/beta/conf/config timeout "$limit" "$TN_BUILD/uucico" \
        -w "${TN_PRESET:-Ualpha}" -z 9600 -x "$debug" ${TN_BETA_ARGS:-} \
        > "$TN_TMP/beta.out" 2>&1 && BETA_RC=0 || BETA_RC=$?
    wait "$alpha" && ALPHA_RC=0 || ALPHA_RC=$?
    return 0
  fi
  # shellcheck disable=SC2086
  VELKSYSRC=$TN_TMP/beta/conf/config timeout "$limit" "$TN_BUILD/uucico" -r 0 -x "$debug" \
      ${TN_BETA_ARGS:-} > "$TN_TMP/beta.out" 2>&1 &
  TN_BETA_PID=$!
  sleep 0.5
  VELKSYSRC=$TN_TMP/alpha/conf/config timeout "$limit" "$TN_BUILD/uucico" -r 1 -s beta \
      -x "$debug" "$@" > "$TN_TMP/alpha.out" 2>&1 && ALPHA_RC=0 || ALPHA_RC=$?
  wait "$TN_BETA_PID" && BETA_RC=0 || BETA_RC=$?
}

twonode_reset_logs() {
  : > "$TN_TMP/alpha/spool/uucico.log"
  : > "$TN_TMP/beta/spool/uucico.log"
}

twonode_uustat() {  # node
  VELKSYSRC=$TN_TMP/$1/conf/config "$TN_BUILD/uustat"
}

twonode_directfiles() {  # node-dir device
  cat > "$1/conf/out.MDM" <<MDM
# Direct line, calling side
device=$2
dialprefix=\\c
options=direct
modemtimeout=3
scripttimeout=5
MDM
  cat > "$1/conf/in.MDM" <<MDM
# Direct line, answering side
device=$2
inspeed=9600
dialprefix=\\c
options=direct
modemtimeout=3
MDM
}

# The two nodes on one direct line through tools/linesim; alpha's systems
# line has no login script (beta is started with -w Ualpha).
twonode_setup_direct() {
  TN_BUILD=$1 TN_SRC=$2 TN_TMP=$3
  local proto=${4:-g}
  shift 4
  TN_PIDS="" TN_DIRECT=1
  "$TN_SRC/scripts/mknode" "$TN_TMP/alpha" alpha beta - "$proto"
  "$TN_SRC/scripts/mknode" "$TN_TMP/beta" beta alpha - "$proto"
  echo "beta Any out 9600 - $proto" > "$TN_TMP/alpha/conf/systems"
  twonode_start_line "$@" || return 1
  twonode_directfiles "$TN_TMP/alpha" "$TN_LINE_A"
  twonode_directfiles "$TN_TMP/beta" "$TN_LINE_B"
}

twonode_start_line() {  # linesim-options...: sets TN_LINE_A, TN_LINE_B, TN_LINE_PID
  local out=$TN_TMP/linesim.out
  "$TN_BUILD/linesim" "$@" > "$out" 2> "$TN_TMP/linesim.err" &
  TN_LINE_PID=$!
  TN_PIDS="$TN_PIDS $TN_LINE_PID"
  # Up to 30 s on a loaded machine, while the emulator runs.
  local i
  for i in $(seq 1 600); do
    [ "$(grep -c '^[AB] ' "$out" 2>/dev/null)" = 2 ] && break
    kill -0 "$TN_LINE_PID" 2>/dev/null || break
    sleep 0.05
  done
  TN_LINE_A=$(sed -n 's/^A //p' "$out")
  TN_LINE_B=$(sed -n 's/^B //p' "$out")
  [ -n "$TN_LINE_A" ] && [ -n "$TN_LINE_B" ] && return 0
  # Said on standard error: callers often send standard output away.
  { echo "line emulator did not start"; cat "$TN_TMP/linesim.err"; } >&2
  return 1
}

twonode_cleanup() {
  local p
  stopchildren $TN_PIDS
  wait 2>/dev/null || true
}

# A new line emulator with other options, for the next call on a direct
# line (the old one is stopped; the modem files name the new devices).
twonode_restart_line() {  # linesim-options...
  stopchildren "$TN_LINE_PID"; wait "$TN_LINE_PID" 2>/dev/null
  twonode_start_line "$@" || return 1
  twonode_directfiles "$TN_TMP/alpha" "$TN_LINE_A"
  twonode_directfiles "$TN_TMP/beta" "$TN_LINE_B"
}
