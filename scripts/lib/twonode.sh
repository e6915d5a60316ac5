# Two UUCP nodes on one machine, joined by two emulated modems; sourced by
# scripts/demo and the end-to-end tests.
#
#   twonode_setup BUILD SRC TMP PROTO   nodes alpha (calls) and beta (answers)
#   twonode_call [ALPHA-ARGS...]        one call, alpha -> beta; sets
#                                       ALPHA_RC and BETA_RC
#   twonode_cleanup                     stop the modems
#
# alpha's modem answers 5550001, beta's 5550002.  Each node's tree is made
# by scripts/mknode; the modem files are written here once the emulators
# have printed their pseudo-terminal paths.

twonode_start_modem() {  # number speed -> prints the pty path
  local number=$1 speed=$2 out=$TN_TMP/modem-$1.out
  "$TN_BUILD/modemsim" --number "$number" --dir "$TN_TMP/phone" --speed "$speed" \
      --ring-interval 200 > "$out" 2> "$TN_TMP/modem-$number.err" &
  TN_PIDS="$TN_PIDS $!"
  for _ in $(seq 1 100); do
    [ -s "$out" ] && break
    sleep 0.05
  done
  head -n 1 "$out"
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
  TN_PIDS=""
  mkdir -p "$TN_TMP/phone"
  "$TN_SRC/scripts/mknode" "$TN_TMP/alpha" alpha beta 5550002 "$proto"
  "$TN_SRC/scripts/mknode" "$TN_TMP/beta" beta alpha 5550001 "$proto"
  TN_PTY_ALPHA=$(twonode_start_modem 5550001 9600)
  TN_PTY_BETA=$(twonode_start_modem 5550002 9600)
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
  VELKSYSRC=$TN_TMP/beta/conf/config timeout 120 "$TN_BUILD/uucico" -r 0 -x 4 \
      > "$TN_TMP/beta.out" 2>&1 &
  local beta=$!
  sleep 0.5
  VELKSYSRC=$TN_TMP/alpha/conf/config timeout 120 "$TN_BUILD/uucico" -r 1 -s beta -x 4 "$@" \
      > "$TN_TMP/alpha.out" 2>&1 && ALPHA_RC=0 || ALPHA_RC=$?
  wait "$beta" && BETA_RC=0 || BETA_RC=$?
}

twonode_cleanup() {
  local p
  for p in $TN_PIDS; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
