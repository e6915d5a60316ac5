#!/usr/bin/env bash
# The free-space reserve (keepfree, keepfreepercent) on a small file
# system: alpha's public directory is a 1 MiB tmpfs with 512 KiB to stay
# free.  A file announced larger than the room above the reserve is
# refused before its data (SN4); a file that would cross the reserve while
# it arrives is read to its end, answered CN and removed, and the call
# goes on; the same holds for files alpha asked for: below the reserve the
# request is not sent, and a requested file that does not fit is dropped;
# both stay queued.  Needs root (mount); skipped otherwise.
#   bash fieldreserve.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "not root: a tmpfs cannot be mounted: skipped"; exit 0
fi
tmp=$(mktemp -d /tmp/velk-e2e-fieldreserve-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
mounted=""
cleanup() { [ -n "$mounted" ] && umount "$mounted"; rm -rf "$tmp"; }
trap cleanup EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1
if ! mount -t tmpfs -o size=1M,mode=0755 velk-reserve "$A/pub" 2> "$tmp/mount.err"; then
  echo "cannot mount a tmpfs ($(cat "$tmp/mount.err")): skipped"; exit 0
fi
mounted=$A/pub
mkdir "$A/pub/in"
printf 'keepfree=512K\nkeepfreepercent=0\n' >> "$A/conf/config"
free() { df -B1 --output=avail "$A/pub" | tail -n 1 | tr -d ' '; }
workfiles() { find "$A/spool/beta/C" -type f 2>/dev/null | wc -l; }
head -c 700000 /dev/urandom > "$P/out/big.bin"
head -c 300000 /dev/urandom > "$P/out/fits.bin"
printf 'small\n' > "$P/out/small.txt"

# --- Files beta sends ------------------------------------------------------
# big.bin announced with its size: SN4 before any data; announced small
# but 700,000 bytes: CN once it would cross, and the next file still goes.
fp_call --send "$P/out/big.bin,~/in/announced.bin,-,0644,700000" \
        --send "$P/out/big.bin,~/in/big.bin,-,0644" \
        --send "$P/out/small.txt,~/in/small.txt" \
        --send "$P/out/fits.bin,~/in/fits.bin"
check "sending: call complete" test "$FP_RC $FP_PROG" = "0 0"
haslog "announced too large: SN4" "$FP_T" "refused $P/out/big.bin: SN4"
check "announced too large: alpha says why" grep -qE \
  "^$LOGP\(0\) openreceive: 700000 bytes announced, [0-9]+ bytes free, 524288 must remain$" "$FP_LOG"
haslog "crossing while it arrives: CN" "$FP_T" "sent $P/out/big.bin: 700000 bytes, CN"
check "crossing: alpha logs it" grep -qE \
  "^$LOGP\(0\) rdata: $A/pub/in/big\.bin would take the file system below its free-space reserve \([0-9]+ bytes free, 524288 must remain\), not kept$" "$FP_LOG"
haslog "the next file is taken" "$FP_T" "sent $P/out/small.txt: 6 bytes, CY"
haslog "a file that fits is taken" "$FP_T" "sent $P/out/fits.bin: 300000 bytes, CY"
check "crossing: nothing kept" test ! -e "$A/pub/in/big.bin" -a ! -e "$A/pub/in/announced.bin"
check "crossing: no copy left" test -z "$(find "$A/pub" "$A/spool" -name 'TMP*')"
check "small.txt arrived" cmp -s "$P/out/small.txt" "$A/pub/in/small.txt"
check "fits.bin arrived" cmp -s "$P/out/fits.bin" "$A/pub/in/fits.bin"
check "the reserve held ($(free) bytes free)" test "$(free)" -ge 200000
[ "$fails" = 0 ] || fp_show
rm -f "$A/pub/in/fits.bin"

# --- Files alpha asks for ----------------------------------------------------
# Below the reserve: the request is not sent, and stays queued.
head -c 600000 /dev/zero > "$A/pub/filler"
job=$(fp_queue "beta!$P/out/small.txt" "$A/pub/in/asked.txt")
fp_answer
check "below: call complete" test "$FP_RC $FP_PROG" = "0 0"
check "below: the request is not sent" test "$(grep -c '^<<< R ' "$FP_T")" = 0
check "below: alpha says why" grep -qE \
  "^$LOGP\(0\) srfile: the file system of $A/pub/in/asked\.txt is below its free-space reserve: job $job stays queued$" "$FP_LOG"
check "below: the job stays queued" test "$(workfiles)" = 1
check "below: nothing failed" test ! -s "$A/spool/beta/failed"
rm -f "$A/pub/filler"
# Room again, but not for big.bin: dropped, kept queued; the other goes.
job2=$(fp_queue "beta!$P/out/big.bin" "$A/pub/in/bigasked.bin")
fp_answer
check "room: call complete" test "$FP_RC $FP_PROG" = "0 0"
check "room: the small request arrived" cmp -s "$P/out/small.txt" "$A/pub/in/asked.txt"
check "room: big.bin served in full" grep -q "^served $P/out/big.bin: 700000 bytes, CN$" "$FP_T"
check "room: big.bin not kept" test ! -e "$A/pub/in/bigasked.bin"
check "room: alpha says the job stays queued" grep -qE \
  "^$LOGP\(0\) reof: $A/pub/in/bigasked\.bin did not fit above the free-space reserve: job $job2 stays queued$" "$FP_LOG"
check "room: one job left, the big one" test "$(workfiles)" = 1
check "room: nothing failed" test ! -s "$A/spool/beta/failed"
check "room: no copy left" test -z "$(find "$A/pub" "$A/spool" -name 'TMP*')"
[ "$fails" = 0 ] || fp_show
finish
