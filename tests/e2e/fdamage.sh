#!/usr/bin/env bash
# The f protocol end to end on a seven-bit line with XON/XOFF through
# tools/linesim: files of 1, 64 and 65 bytes over every byte value, and
# seeded bit flips that corrupt a file, which the receiver answers with
# "R" and the sender sends again until it arrives intact.
#   bash fdamage.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fdamage-XXXXXX)
. "$src/scripts/lib/twonode.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'twonode_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TN_TIMEOUT=60
twonode_setup_direct "$build" "$src" "$tmp" f --strip8 > /dev/null || exit 1
A=$tmp/alpha B=$tmp/beta
alog=$A/spool/uucico.log blog=$B/spool/uucico.log
sed -i 's/^packettimeout=.*/packettimeout=2/' "$A/conf/config" "$B/conf/config"

# Block edges: 1, 64 and 65 bytes, taken from a run of every byte value
# that starts high so that each file holds bytes with bit 7 set.
for i in $(seq 128 255) $(seq 0 255); do printf "\\$(printf %03o "$i")"; done > "$tmp/values"
mkdir -p "$B/pub/f"
for n in 1 64 65; do
  tail -c +$((128 - n / 2)) "$tmp/values" | head -c "$n" > "$A/home/v$n.bin"
done
check "test files are the sizes named" test "$(stat -c %s "$A"/home/v1.bin "$A"/home/v64.bin "$A"/home/v65.bin | tr '\n' ' ')" = "1 64 65 "
twonode_queue alpha "$A/home/v1.bin" "$A/home/v64.bin" "$A/home/v65.bin" 'beta!~/f/' > /dev/null
twonode_call
for n in 1 64 65; do check "$n bytes of every kind" cmp -s "$A/home/v$n.bin" "$B/pub/f/v$n.bin"; done
haslog "f chosen" "$blog" "(0) beta called by alpha at 9600 bps using f protocol"
check "both exit 0" test "$ALPHA_RC $BETA_RC" = "0 0"

# Seeded bit flips in both directions: the damaged file is found by
# the checksum line (or the stream check), answered "R", and sent again.
# The files are fixed (every byte value, rotated), so that with the seed the
# faults fall on the same bytes in every run.
for k in 1 2 3 4; do
  for _ in 1 2 3 4 5 6 7 8; do cat "$tmp/values"; done | tail -c +$((k * 37)) | head -c 3000 > "$B/home/r$k.bin"
done
twonode_queue beta "$B/home/r1.bin" "$B/home/r2.bin" "$B/home/r3.bin" "$B/home/r4.bin" 'alpha!~/r/' > /dev/null
twonode_queue alpha "$tmp/values" 'beta!~/f/values' > /dev/null
mkdir -p "$A/pub/r"
twonode_restart_line --strip8 --seed "${FDAMAGE_SEED:-3}" --flip 0.0003 || exit 1
twonode_reset_logs
twonode_call
for k in 1 2 3 4; do check "file $k intact after the damage" cmp -s "$B/home/r$k.bin" "$A/pub/r/r$k.bin"; done
check "values intact" cmp -s "$tmp/values" "$B/pub/f/values"
check "damage was found" grep -qE "^$LOGP"'\(0\) (fgetpkt: Checksum mismatch, told [0-9a-f]{4}, calc [0-9a-f]{4}|Data corrupted, skipping to EOF)$' "$alog" "$blog"
check "the sender was told to resend" grep -qxE "$LOGP"'\(2\) <-- R' "$alog" "$blog"
haslog "the sender says so" "$blog" "(0) Remote system asks that the file be resent"
check "both exit 0 after the damage" test "$ALPHA_RC $BETA_RC" = "0 0"
finish
