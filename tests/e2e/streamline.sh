#!/usr/bin/env bash
# A direct line through tools/linesim is not reliable unless its modem
# files say so: a systems field "tg" then uses g; with "options=direct
# reliable" on both sides the same call uses t over the line.
#   bash streamline.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-streamline-XXXXXX)
. "$src/scripts/lib/twonode.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'twonode_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TN_TIMEOUT=60
twonode_setup_direct "$build" "$src" "$tmp" tg > /dev/null || exit 1
A=$tmp/alpha B=$tmp/beta
alog=$A/spool/uucico.log blog=$B/spool/uucico.log

# --- Not marked: the answering side offers g and f only; g is used ------
head -c 3000 /dev/urandom > "$A/home/one.bin"
twonode_queue alpha "$A/home/one.bin" 'beta!~/one.bin' > /dev/null
twonode_reset_logs
twonode_call
check "plain line: both exit 0" test "$ALPHA_RC $BETA_RC" = "0 0"
haslog "plain line: offer" "$alog" "(2) 3rd msg = Pgf"
haslog "plain line: g used" "$blog" "(0) beta called by alpha at 9600 bps using g protocol"
check "plain line: file" cmp -s "$A/home/one.bin" "$B/pub/one.bin"

# --- Marked reliable on both sides: t over the same kind of line --------
twonode_restart_line || exit 1
sed -i 's/^options=direct$/options=direct reliable/' "$A/conf/out.MDM" "$A/conf/in.MDM" \
    "$B/conf/out.MDM" "$B/conf/in.MDM"
head -c 300000 /dev/urandom > "$A/home/two.bin"
head -c 1025 /dev/urandom > "$B/home/back.bin"
twonode_queue alpha "$A/home/two.bin" 'beta!~/two.bin' > /dev/null
twonode_queue beta "$B/home/back.bin" 'alpha!~/back.bin' > /dev/null
twonode_reset_logs
twonode_call
check "reliable line: both exit 0" test "$ALPHA_RC $BETA_RC" = "0 0"
haslog "reliable line: offer" "$alog" "(2) 3rd msg = Pgfte"
haslog "reliable line: t used" "$blog" "(0) beta called by alpha at 9600 bps using t protocol"
check "reliable line: file to beta" cmp -s "$A/home/two.bin" "$B/pub/two.bin"
check "reliable line: file to alpha" cmp -s "$B/home/back.bin" "$A/pub/back.bin"
[ "$fails" = 0 ] || tail -n 30 "$alog" "$blog"
finish
