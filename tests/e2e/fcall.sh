#!/usr/bin/env bash
# Whole calls over the f protocol on a direct line through tools/linesim as
# a seven-bit line (bit 7 stripped): files of every byte value both ways,
# an empty file, and the protocol named in both logs.
#   bash fcall.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fcall-XXXXXX)
. "$src/scripts/lib/twonode.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'twonode_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TN_TIMEOUT=60
twonode_setup_direct "$build" "$src" "$tmp" f --strip8 --rate 38400 > /dev/null || exit 1
A=$tmp/alpha B=$tmp/beta
alog=$A/spool/uucico.log blog=$B/spool/uucico.log
sed -i 's/^packettimeout=.*/packettimeout=4/' "$A/conf/config" "$B/conf/config"

# Every byte value, in a file of several blocks and one that is not a
# whole number of blocks; an empty file; a file the other way.
for i in $(seq 0 255); do printf "\\$(printf %03o "$i")"; done > "$A/home/all.bin"
head -c 5000 /dev/urandom > "$A/home/rand.bin"
: > "$A/home/empty.txt"
head -c 3001 /dev/urandom > "$B/home/back.bin"
twonode_queue alpha "$A/home/all.bin" "$A/home/rand.bin" "$A/home/empty.txt" 'beta!~/f/' > /dev/null
twonode_queue beta "$B/home/back.bin" 'alpha!~/back.bin' > /dev/null
mkdir -p "$B/pub/f"
twonode_call
haslog "alpha chose f" "$alog" "(0) alpha connected to host beta at 9600 bps using f protocol"
haslog "beta runs f" "$blog" "(0) beta called by alpha at 9600 bps using f protocol"
check "every byte value" cmp -s "$A/home/all.bin" "$B/pub/f/all.bin"
check "random data" cmp -s "$A/home/rand.bin" "$B/pub/f/rand.bin"
check "empty file" test -f "$B/pub/f/empty.txt" -a ! -s "$B/pub/f/empty.txt"
check "file the other way" cmp -s "$B/home/back.bin" "$A/pub/back.bin"
check "both exit 0" test "$ALPHA_RC $BETA_RC" = "0 0"
nolog "no file sent twice" "$alog" "Checksum mismatch"

finish
