#!/usr/bin/env bash
# A break (SIGTERM) on the receiving side in the middle of a file: both
# sides agreed on restart, so the partly received copy is kept (in the
# spool, out of the users' sight) and the log says so; the sender keeps its
# work for the next call, which goes on from where the copy ends and
# delivers the file with the mode it was queued with.
#   bash breakrecv.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-breakrecv-XXXXXX)
. "$src/scripts/lib/twonode.sh"
. "$src/tests/e2e/lib/check.sh"
bpid="" apid=""
stopall() {
  stopchildren $bpid $apid
  twonode_cleanup
  rm -rf "$tmp"
}
trap stopall EXIT
export TZ=UTC
# A direct line at 9600 bit/s, so that a file takes seconds to arrive.
twonode_setup_direct "$build" "$src" "$tmp" g --rate 9600 > /dev/null || exit 1
A=$tmp/alpha B=$tmp/beta
temps() {  # our temporary names under the directory
  find "$1" -regextype posix-extended -regex '.*/TMP[A-Za-z0-9]{8}\.\$\$\$'
}

head -c 12000 /dev/urandom > "$A/home/big.bin"      # over ten seconds at 9600 bit/s
chmod 0750 "$A/home/big.bin"                         # the S line carries it
twonode_queue alpha -d "$A/home/big.bin" 'beta!~/in/big.bin' > /dev/null
VELKSYSRC=$A/conf/config timeout 120 "$build/uucico" -r 1 -s beta -x 4 > "$tmp/alpha.out" 2>&1 &
apid=$!
sleep 0.5
VELKSYSRC=$B/conf/config "$build/uucico" -w Ualpha -z 9600 -x 4 > "$tmp/beta.out" 2>&1 &
bpid=$!
# Wait until some data has reached the temporary copy (in the spool, out
# of the users' sight).
copy=""
for _ in $(seq 1 600); do
  copy=$(temps "$B/spool/.partial" | head -n 1)
  [ -n "$copy" ] && [ -s "$copy" ] && break
  sleep 0.1
done
check "a partial copy was being written" test -n "$copy" -a -s "${copy:-/nonexistent}"
echo "caught after $SECONDS s: $(stat -c %s "$copy") bytes"
kill -TERM "$bpid"
wait "$bpid" && brc=0 || brc=$?
bpid=""
check "break exit status 100" test "$brc" = 100
check "partial copy kept" test -s "$copy"
check "with its kept record" test -e "$B/spool/.partial/K.$(basename "$copy")"
check "no partial copy where users read" test -z "$(temps "$B/pub")"
check "no file under the final name" test ! -e "$B/pub/in/big.bin"
haslog "break logged" "$B/spool/uucico.log" "(0) c_break: program aborted by user Ctrl-Break"
check "keeping logged" grep -qF "(0) process: Keeping partly received file $copy (" "$B/spool/uucico.log"
wait "$apid" 2> /dev/null
apid=""
check "alpha keeps its work" test -n "$(find "$A/spool/beta/C" -type f)"

# The next call, on a fresh line (the old one still holds the bytes that
# the cut-off call left behind), delivers the file.
# (The old emulator is waited for: its closing counts go to the same output
# file, and written after the new one has started they could land over the
# new line's names.)
twonode_restart_line > /dev/null || exit 1
twonode_reset_logs
TN_TIMEOUT=150 twonode_call
check "next call: both exit 0" test "$ALPHA_RC $BETA_RC" = "0 0"
check "next call: file delivered" cmp -s "$A/home/big.bin" "$B/pub/in/big.bin"
check "next call: with the mode it was queued with" test "$(stat -c %a "$B/pub/in/big.bin")" = 750
check "next call: from where the copy ended" grep -q "(0) ssfile: ~/in/big.bin goes on from byte [1-9]" \
  "$A/spool/uucico.log"
check "next call: nothing left in .partial" test -z "$(ls -A "$B/spool/.partial")"
[ "$fails" = 0 ] || { echo "--- alpha"; tail -n 25 "$A/spool/uucico.log"; echo "--- beta"; tail -n 25 "$B/spool/uucico.log"; }
finish
