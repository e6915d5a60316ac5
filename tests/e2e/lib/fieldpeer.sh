# One uucico node, alpha, and the scripted field peer (build/fieldpeer)
# playing its neighbour beta; sourced by the tests/e2e/field*.sh scripts.
# The peer starts uucico itself with a socket as standard input and output
# (device=stdio in alpha's modem files), so no port or device is shared.
#
#   fp_setup BUILD SRC TMP       node alpha in TMP/alpha; the peer's files
#                                in TMP/peer (received files in TMP/peer/in)
#   fp_answer [PEER-OPTIONS...]  alpha calls beta (uucico -r 1 -s beta)
#   fp_call [PEER-OPTIONS...]    beta calls alpha (uucico -r 0)
#   fp_queue UUQUEUE-ARGS...     queue work at alpha
#
# After a call: FP_RC is the peer's exit status (0 complete, 2 complete
# with deviations from the field conventions, 1 failed), FP_PROG the
# program's exit status as the peer saw it, FP_T the transcript file and
# FP_LOG alpha's log.  FP_DEBUG sets alpha's debug level (default 4).

fp_setup() {
  FP_BUILD=$1 FP_SRC=$2 FP_TMP=$3
  A=$FP_TMP/alpha P=$FP_TMP/peer
  mkdir -p "$P/in" "$P/out"
  "$FP_SRC/scripts/mknode" "$A" alpha beta '""' g
  cat > "$A/conf/out.MDM" <<'MDM'
# The line is standard input and output, given by the peer
device=stdio
dialprefix=\c
options=direct
modemtimeout=3
scripttimeout=10
MDM
  cat > "$A/conf/in.MDM" <<'MDM'
# The line is standard input and output, given by the peer
device=stdio
inspeed=9600
dialprefix=\c
ring=""
answer=""
modemtimeout=3
MDM
  FP_T=$FP_TMP/transcript FP_LOG=$A/spool/uucico.log
}

fp_run() {  # role peer-options... : one call
  local role=$1; shift
  local prog=(-r 1 -s beta)
  local login=Ualpha:secret-alpha
  if [ "$role" = --call ]; then prog=(-r 0); login=Ubeta:secret-beta; fi
  : > "$FP_LOG"
  FP_RC=0
  VELKSYSRC=$A/conf/config TZ=UTC timeout 120 "$FP_BUILD/fieldpeer" "$role" --name beta \
      --login "$login" --recvdir "$P/in" --transcript "$FP_T" --timeout 3 "$@" \
      -- "$FP_BUILD/uucico" "${prog[@]}" -x "${FP_DEBUG:-4}" 2> "$FP_TMP/peer.err" || FP_RC=$?
  FP_PROG=$(sed -n 's/^program exit status \([0-9]*\),.*/\1/p' "$FP_T")
}

fp_answer() { fp_run --answer "$@"; }
fp_call() { fp_run --call "$@"; }

fp_queue() {
  VELKSYSRC=$A/conf/config "$FP_BUILD/uuqueue" "$@"
}

# Shows the transcript and alpha's log when a check failed.
fp_show() {
  echo "--- transcript"; cat "$FP_T"
  echo "--- alpha's log"; tail -n 60 "$FP_LOG"
}
