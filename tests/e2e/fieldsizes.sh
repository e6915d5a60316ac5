#!/usr/bin/env bash
# The conventions announced in the start-up messages, with the scripted
# field peer: a peer that announces nothing sees plain "ROK" and S commands
# without sizes; one that announces -N gets "ROKN07" and sizes, in
# hexadecimal or, when it asks (010), in decimal; files over maxfilesize
# are refused before their data, files over the caller's -U limit are
# never offered, and a request carries the largest size we accept.
#   bash fieldsizes.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fieldsizes-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1
mkdir -p "$A/pub/in"
printf 'hello\n' > "$A/home/six.txt"                          # 6 bytes
head -c 300 /dev/zero | tr '\0' 'x' > "$A/home/three.txt"     # 300 bytes = 0x12c

# --- A peer that announces nothing ------------------------------------
fp_queue "$A/home/six.txt" 'beta!~/six.txt' > /dev/null
fp_answer
check "old peer, we call: complete, no deviation" test "$FP_RC $FP_PROG" = "0 0"
check "old peer, we call: the S command has no size" test \
  "$(grep -c '^<<< S .* 0644$' "$FP_T")" = 1
check "old peer, we call: the file" cmp -s "$A/home/six.txt" "$P/in/six.txt"
printf 'in\n' > "$P/out/in.txt"
fp_call --send "$P/out/in.txt,~/in/in.txt"
check "old peer calls: complete, plain ROK" test "$FP_RC $FP_PROG" = "0 0"
haslog "old peer calls: ROK" "$FP_T" "<< ROK"
check "old peer calls: not ROKN" test "$(grep -c '<< ROKN' "$FP_T")" = 0
[ "$fails" = 0 ] || fp_show

# --- -N07: sizes in hexadecimal ---------------------------------------
rm -f "$P/in/"*
fp_queue "$A/home/six.txt" 'beta!~/six.txt' > /dev/null
fp_queue "$A/home/three.txt" 'beta!~/three.txt' > /dev/null
fp_answer --features 07
check "-N07: complete, no deviation" test "$FP_RC $FP_PROG" = "0 0"
haslog "-N07: the program announced -R -N07" "$FP_T" "features: program 07, in force 07"
check "-N07: sizes in hexadecimal" test \
  "$(grep '^<<< S ' "$FP_T" | awk '{print $(NF-2), $(NF-1), $NF}' | sort | tr '\n' '/')" = \
  '0644 "" 0x12c/0644 "" 0x6/'
check "-N07: the files" cmp -s "$A/home/three.txt" "$P/in/three.txt"
haslog "-N07: alpha's log" "$FP_LOG" "(2) features: beta announced 07, in force 07"
[ "$fails" = 0 ] || fp_show

# --- -N011: sizes in decimal ------------------------------------------
rm -f "$P/in/"*
fp_queue "$A/home/three.txt" 'beta!~/three.txt' > /dev/null
fp_answer --features 011
check "-N011: complete, no deviation" test "$FP_RC $FP_PROG" = "0 0"
check "-N011: the size in decimal" test "$(grep '^<<< S ' "$FP_T" | awk '{print $NF}')" = 300
check "-N011: the file" cmp -s "$A/home/three.txt" "$P/in/three.txt"
[ "$fails" = 0 ] || fp_show

# --- The peer calls with -N07: ROKN07; its sizes checked before data ---
printf 'maxfilesize=1K\n' >> "$A/conf/config"
head -c 2000 /dev/zero > "$P/out/big.bin"
printf 'small\n' > "$P/out/small.txt"
fp_call --features 07 --send "$P/out/big.bin,~/in/big.bin" --send "$P/out/small.txt,~/in/small.txt"
check "peer calls: complete" test "$FP_RC $FP_PROG" = "0 0"
haslog "peer calls: ROKN07" "$FP_T" "<< ROKN07"
haslog "peer calls: alpha read -N07" "$FP_LOG" "(2) features: beta announced 07, in force 07"
haslog "peer calls: SN7 before any data" "$FP_T" "refused $P/out/big.bin: SN7"
check "peer calls: nothing of it stored" test ! -e "$A/pub/in/big.bin"
check "peer calls: the next file" cmp -s "$P/out/small.txt" "$A/pub/in/small.txt"
[ "$fails" = 0 ] || fp_show

# --- A request carries our limit; the peer answers RN6 ------------------
fp_queue "beta!$P/out/big.bin" "$A/pub/in/got.bin" > /dev/null
fp_answer --features 07
check "request: complete" test "$FP_RC $FP_PROG" = "0 0"
check "request: R with MAXSIZE 0x400" test "$(grep -c "^<<< R $P/out/big.bin .* 0x400\$" "$FP_T")" = 1
haslog "request: RN6" "$FP_T" ">>> RN6"
check "request: failed for good" test "$(cut -f3 "$A/spool/beta/failed")" = RN6
check "request: nothing stored" test ! -e "$A/pub/in/got.bin"
haslog "request: our -U (1K = 2 blocks)" "$FP_T" "<< Salpha -R -U0x2 -N07"
rm -f "$A/spool/beta/failed"
sed -i '/^maxfilesize=/d' "$A/conf/config"
[ "$fails" = 0 ] || fp_show

# --- The peer's -U limit: a larger file is never offered ---------------
rm -f "$P/in/"*
head -c 600 /dev/zero > "$A/home/six00.bin"
fp_queue "$A/home/six00.bin" 'beta!~/six00.bin' > /dev/null
fp_queue "$A/home/six.txt" 'beta!~/six.txt' > /dev/null
fp_call --hello "-U0x1" --features 07
check "-U: complete" test "$FP_RC $FP_PROG" = "0 0"
check "-U: only the small file offered" test "$(grep -c '^<<< S ' "$FP_T")" = 1
check "-U: the small file" cmp -s "$A/home/six.txt" "$P/in/six.txt"
check "-U: the large one failed" test \
  "$(cut -f3 "$A/spool/beta/failed")" = "larger than the remote system takes"
haslog "-U: logged" "$FP_LOG" "(0) ssfile: ~/six00.bin has 600 bytes, more than the 512 beta takes: not offered"
[ "$fails" = 0 ] || fp_show

# --- Mail: an E command to a peer with bit 04, two files to one without;
# a peer that agreed on restart answers "SY 0x0" ------------------------
rm -f "$P/in/"* "$A/spool/beta/failed"
printf 'Subject: hi\n\nbody\n' > "$A/home/msg"
uuxa() { VELKSYSRC=$A/conf/config "$build/uux" -r - 'beta!rmail' bob < "$A/home/msg"; }
uuxa
fp_answer --features 07
check "E: complete, no deviation" test "$FP_RC $FP_PROG" = "0 0"
check "E: one E command, no S" test "$(grep -c '^<<< E D\.alpha[A-Z0-9]* D\.alpha[A-Z0-9]* .* 0x[0-9a-f]* rmail bob$' "$FP_T") $(grep -c '^<<< S ' "$FP_T")" = "1 0"
check "E: answered EY 0x0" test "$(grep -c '^>>> EY 0x0$' "$FP_T")" = 1
check "E: the message arrived" cmp -s "$A/home/msg" "$(ls -d "$P"/in/D.alpha* | head -n 1)"
check "E: queue empty" test -z "$(find "$A/spool/beta/C" -type f)"
rm -f "$P/in/"*
uuxa
fp_answer --features 03
check "no bit 04: complete, no deviation" test "$FP_RC $FP_PROG" = "0 0"
check "no bit 04: data file and X. file" test "$(grep -c '^<<< S D\.alpha[A-Z0-9]* [DX]\.alpha' "$FP_T") $(grep -c '^<<< E ' "$FP_T")" = "2 0"
check "no bit 04: SY 0x0 for each" test "$(grep -c '^>>> SY 0x0$' "$FP_T")" = 2
check "no bit 04: the X. file names its input" grep -q '^C rmail bob$' $(ls -d "$P"/in/X.alpha* | head -n 1)
[ "$fails" = 0 ] || fp_show
exit "$fails"
