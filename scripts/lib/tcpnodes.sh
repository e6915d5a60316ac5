# Two UUCP nodes on one machine joined by TCP on the loopback, optionally
# through tools/tcprelay; sourced by end-to-end tests and benchmarks.
#
#   tcp_setup BUILD SRC TMP FIELD   nodes alpha (calls, systems protocol
#                                   field FIELD) and beta (listens)
#   tcp_relay [RELAY-OPTIONS...]    alpha's next call goes through a new tcprelay
#                                   (the one before is stopped)
#   tcp_direct                      alpha calls beta directly again
#   tcp_call [ALPHA-ARGS...]        one call; sets ALPHA_RC and BETA_RC
#   tcp_queue NODE UUQUEUE-ARGS...  queue work at a node
#   tcp_reset_logs                  empty both logs
#   tcp_cleanup                     stop the relay
#
# Settings read by tcp_call: TCP_DEBUG (debug level of both sides, default
# 4; at least 2, since the caller waits for beta's "waiting" line) and
# TCP_TIMEOUT (seconds each uucico may run, default 120), TCP_BETA_ARGS (more
# words for beta's uucico).  After a call
# through a relay, TCP_RELAYED holds the relay's last report line.

. "$(dirname "${BASH_SOURCE[0]}")/children.sh"
. "$(dirname "${BASH_SOURCE[0]}")/ports.sh"

tcp_freeport() {
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return; fi
  done
  echo $((20000 + RANDOM % 40000))
}

tcp_setup() {
  TCP_BUILD=$1 TCP_SRC=$2 TCP_TMP=$3
  local field=$4
  TCP_RELAY_PID="" TCP_RELAYED=""
  "$TCP_SRC/scripts/mknode" "$TCP_TMP/alpha" alpha beta '""' "$field"
  "$TCP_SRC/scripts/mknode" "$TCP_TMP/beta" beta alpha '""' "$field"
  TCP_PORT=$(tcp_freeport)
  printf '# Answering over TCP\ndevice=tcp-listen:127.0.0.1:%s\ninspeed=9600\ndialprefix=\\c\nring=""\nanswer=""\n' \
      "$TCP_PORT" > "$TCP_TMP/beta/conf/in.MDM"
  tcp_outmodem "$TCP_PORT"
}

tcp_outmodem() {  # port alpha calls
  printf '# Calling over TCP\ndevice=tcp:127.0.0.1:%s\ndialprefix=\\c\nscripttimeout=10\n' "$1" \
      > "$TCP_TMP/alpha/conf/out.MDM"
}

tcp_relay() {
  tcp_cleanup
  local out=$TCP_TMP/relay.out
  "$TCP_BUILD/tcprelay" --listen 0 --connections 1 --to "127.0.0.1:$TCP_PORT" "$@" > "$out" 2> "$TCP_TMP/relay.err" &
  TCP_RELAY_PID=$!
  for _ in $(seq 1 100); do
    grep -q '^listening ' "$out" 2>/dev/null && break
    sleep 0.05
  done
  local port
  port=$(sed -n 's/^listening //p' "$out")
  [ -n "$port" ] || { echo "tcprelay did not start"; return 1; }
  tcp_outmodem "$port"
}

tcp_direct() {
  tcp_cleanup
  tcp_outmodem "$TCP_PORT"
}

tcp_waiting() {  # log: how many times beta has started listening (0 without a log)
  local n
  n=$(grep -c 'waiting for a caller' "$1" 2>/dev/null)
  echo "${n:-0}"
}

tcp_listening() { portlistens "$1"; }  # port: some socket listens on it

tcp_call() {
  export TZ=${TZ:-UTC}
  local debug=${TCP_DEBUG:-4} limit=${TCP_TIMEOUT:-120} blog=$TCP_TMP/beta/spool/uucico.log
  local before
  before=$(tcp_waiting "$blog")
  VELKSYSRC=$TCP_TMP/beta/conf/config timeout "$limit" "$TCP_BUILD/uucico" -r 0 -x "$debug" \
      ${TCP_BETA_ARGS:-} > "$TCP_TMP/beta.out" 2>&1 &
  TCP_BETA_PID=$!
  # beta listens on its socket (and then logs a line, which the log may
  # hold back at this debug level).
  for _ in $(seq 1 500); do
    tcp_listening "$TCP_PORT" && break
    [ "$(tcp_waiting "$blog")" -gt "$before" ] && break
    sleep 0.02
  done
  VELKSYSRC=$TCP_TMP/alpha/conf/config timeout "$limit" "$TCP_BUILD/uucico" -r 1 -s beta \
      -x "$debug" "$@" > "$TCP_TMP/alpha.out" 2>&1 && ALPHA_RC=0 || ALPHA_RC=$?
  wait "$TCP_BETA_PID" && BETA_RC=0 || BETA_RC=$?
  if [ -n "$TCP_RELAY_PID" ]; then
    for _ in $(seq 1 100); do
      grep -q '^relayed ' "$TCP_TMP/relay.out" && break
      sleep 0.02
    done
    TCP_RELAYED=$(grep '^relayed ' "$TCP_TMP/relay.out" | tail -n 1)
  fi
}

tcp_queue() {  # node uuqueue-args...
  local node=$1; shift
  VELKSYSRC=$TCP_TMP/$node/conf/config "$TCP_BUILD/uuqueue" "$@"
}

tcp_reset_logs() {
  : > "$TCP_TMP/alpha/spool/uucico.log"
  : > "$TCP_TMP/beta/spool/uucico.log"
}

tcp_cleanup() {
  if [ -n "${TCP_RELAY_PID:-}" ]; then
    stopchildren "$TCP_RELAY_PID"
    wait "$TCP_RELAY_PID" 2>/dev/null
  fi
  TCP_RELAY_PID=""
}
