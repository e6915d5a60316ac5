#!/usr/bin/env bash
# Which protocol a call chooses where t and e may or may not run, against
# the scripted field peer on a socket given as standard input and output
# (device=stdio): reliable only when the modem file says so.
#   bash streamfield.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-streamfield-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1
field() { sed -i "s/^beta Any out 9600 \"\" [a-z]* /beta Any out 9600 \"\" $1 /" "$A/conf/systems"; }
reliable() {  # on|off: the "reliable" option in both of alpha's modem files
  sed -i '/^options=/d' "$A/conf/out.MDM" "$A/conf/in.MDM"
  if [ "$1" = on ]; then echo "options=reliable" | tee -a "$A/conf/out.MDM" >> "$A/conf/in.MDM"; fi
  echo "options=direct" >> "$A/conf/out.MDM"
}
refusal="(1) Startup: protocol t offered, but this line is not reliable; not used"

# --- A peer that offers only g and f is called with g, line reliable ----
field tg
reliable on
fp_answer --offer gf
check "gf peer: complete" test "$FP_RC $FP_PROG" = "0 0"
haslog "gf peer: alpha chooses g" "$FP_T" "<< Ug"
haslog "gf peer: g used" "$FP_LOG" "(0) alpha connected to host beta at 9600 bps using g protocol"
nolog "gf peer: nothing refused" "$FP_LOG" "not reliable"
[ "$fails" = 0 ] || fp_show

# --- t offered on a line that is not marked reliable: refused, g used ---
reliable off
fp_answer --offer gfte
check "t offered, plain line: complete" test "$FP_RC $FP_PROG" = "0 0"
haslog "t offered, plain line: refusal logged" "$FP_LOG" "$refusal"
haslog "t offered, plain line: alpha chooses g" "$FP_T" "<< Ug"
haslog "t offered, plain line: g used" "$FP_LOG" "(0) alpha connected to host beta at 9600 bps using g protocol"
[ "$fails" = 0 ] || fp_show

# --- Only t in the systems field on that line: no protocol at all -------
field t
fp_answer --offer gfte
haslog "only t: refusal logged" "$FP_LOG" "$refusal"
haslog "only t: no common protocol" "$FP_LOG" "(1) Startup: No common protocol"
haslog "only t: UN sent" "$FP_T" "<< UN"
check "only t: a failed call (exit 7)" test "$FP_PROG" = 7

# --- Answering: stdio offers t and e only when marked reliable ----------
field g
fp_call
haslog "plain stdio: offer g and f" "$FP_T" "<< Pgf"
reliable on
fp_call
haslog "reliable stdio: offer t and e too" "$FP_T" "<< Pgfte"
check "reliable stdio: the peer's g call completes" test "$FP_RC $FP_PROG" = "0 0"
haslog "reliable stdio: g used" "$FP_LOG" "(0) alpha called by beta at 9600 bps using g protocol"
[ "$fails" = 0 ] || fp_show
finish
