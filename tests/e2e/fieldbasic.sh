#!/usr/bin/env bash
# Whole calls with the scripted field peer (build/fieldpeer, its own g
# protocol code) where both sides' ways already agree: the peer calls and
# sends files, its commands filled after their NUL with NULs or cut short;
# the peer answers a caller that has no work.  The start-up messages, the
# link's window and packet size, the hang-up requests and the closing
# exchange are checked on the peer's side of the line.
#   bash fieldbasic.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fieldbasic-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1
mkdir -p "$A/pub/in"

# --- The peer calls and sends two files, commands padded with NULs ------
head -c 5000 /dev/urandom > "$P/out/five.bin"      # 79 packets of 64 bytes
printf 'one line\n' > "$P/out/line.txt"
fp_call --send "$P/out/five.bin,~/in/five.bin,-d" --send "$P/out/line.txt,$A/pub/in/line.txt,-C"
check "peer: complete, nothing deviated" test "$FP_RC" = 0
check "alpha exit status 0" test "$FP_PROG" = 0
check "multi-packet file" cmp -s "$P/out/five.bin" "$A/pub/in/five.bin"
check "absolute destination" cmp -s "$P/out/line.txt" "$A/pub/in/line.txt"
haslog "alpha's Shere" "$FP_T" "<< Shere=alpha"
haslog "alpha offers g and f" "$FP_T" "<< Pgf"
haslog "alpha accepts" "$FP_T" "<< ROK"
# Window: we offered 3, alpha 7: the smaller holds.  Packets of 64 bytes.
check "window and packet size" grep -q '^g: link open: window 3, packets of 64 bytes, INITA sent 1 times' "$FP_T"
haslog "both files stored" "$FP_T" "sent $P/out/line.txt: 9 bytes, CY"
check "hang-up requests" test "$(grep -E '^(>>>|<<<) H' "$FP_T" | tr '\n' '/')" = ">>> H/<<< HY/>>> HY/"
haslog "CLOSE answered" "$FP_T" "g: CLOSE answered"
haslog "OOOOOO answered" "$FP_T" "hang-up answered"
haslog "alpha's side" "$FP_LOG" "(0) alpha called by beta at 9600 bps using g protocol"
check "alpha's statistics" grep -qE "^$LOGP"'\(0\) 0 files sent, 2 files received, [0-9]+ bytes sent, [0-9]+ bytes received$' "$FP_LOG"
[ "$fails" = 0 ] || fp_show

# --- The same with commands in short packets, window 7 ------------------
rm -f "$A/pub/in/five.bin"
fp_call --fill short --window 7 --send "$P/out/five.bin,~/in/five.bin,-d"
check "short-packet commands: complete" test "$FP_RC $FP_PROG" = "0 0"
check "short-packet commands: file" cmp -s "$P/out/five.bin" "$A/pub/in/five.bin"
check "window 7" grep -q '^g: link open: window 7, packets of 64 bytes' "$FP_T"

# --- The peer answers; alpha has no work and asks to hang up at once ----
fp_answer
check "answering peer: complete" test "$FP_RC $FP_PROG" = "0 0"
haslog "login by alpha" "$FP_T" "login: Ualpha"
# Its name, then the conventions it offers (-R, -N07; a peer that does not
# know them ignores the words).
haslog "alpha names itself" "$FP_T" "<< Salpha -R -N07"
haslog "alpha chooses g" "$FP_T" "<< Ug"
check "alpha's H first" test "$(grep -E '^(>>>|<<<) ' "$FP_T" | tr '\n' '/')" = "<<< H/>>> HY/<<< HY/"
haslog "alpha connected" "$FP_LOG" "(0) alpha connected to host beta at 9600 bps using g protocol"
haslog "answering peer: OOOOOO answered" "$FP_T" "hang-up answered"
[ "$fails" = 0 ] || fp_show
finish
