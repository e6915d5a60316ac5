#!/usr/bin/env bash
# Whole calls with the scripted field peer about what a remote may touch
# at alpha: modes announced in S commands and RY replies, directories made
# without "d" (and not with "f"), symbolic links and odd spellings that
# must not lead out of the grants, destinations refused before the data,
# temporary names planted in the way, and the spool limits.
#   bash fieldgrants.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fieldgrants-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1
mode() { stat -c %a "$1" 2>/dev/null; }
temps() {  # our temporary names under the directories: TMP, 8 letters or figures, .$$$
  find "$@" -regextype posix-extended -regex '.*/TMP[A-Za-z0-9]{8}\.\$\$\$'
}

# alpha grants beta its public directory, but not pub/private.
sed -i "s|WRITE=$A/pub|WRITE=$A/pub NOREAD=$A/pub/private NOWRITE=$A/pub/private|" "$A/conf/permissn"
out=$tmp/outside
mkdir -p "$A/pub/in" "$A/pub/private" "$A/pub/longdire" "$out"
printf 'private\n' > "$A/pub/private/secret"
printf 'outside\n' > "$out/secret"
ln -s "$out" "$A/pub/link"                  # a directory outside the grants
ln -s "$out/secret" "$A/pub/flink"          # a file outside the grants
printf 'keep me\n' > "$A/pub/in/ro.txt"; chmod 0444 "$A/pub/in/ro.txt"
printf 'served\n' > "$A/pub/served.txt"; chmod 0640 "$A/pub/served.txt"
for i in $(seq 1 50); do : > "$A/pub/in/TMP$i.\$\$\$"; : > "$A/spool/TMP$i.\$\$\$"; done
for f in m750 m666 nomode deep nodir spool evil1 evil2 evil3 evil4 ro long; do
  printf '%s data\n' "$f" > "$P/out/$f"
done

# --- The peer calls: files with modes, refusals, requests ---------------
old_umask=$(umask); umask 0                 # alpha's modes must not depend on it
fp_call \
  --send "$P/out/m750,~/in/m750,-,0750" \
  --send "$P/out/m666,~/in/m666,-,0666" \
  --send "$P/out/nomode,~/in/nomode,-,none" \
  --send "$P/out/deep,~/new/sub/deep.txt,-" \
  --send "$P/out/nodir,~/nodir/x,-f" \
  --send "$P/out/spool,D.betaA0001,-,0666" \
  --send "$P/out/evil1,~/link/evil,-" \
  --send "$P/out/evil2,~/flink,-" \
  --send "$P/out/evil3,~//private/x,-" \
  --send "$P/out/evil4,~/./private/x,-" \
  --send "$P/out/ro,~/in/ro.txt,-" \
  --send "$P/out/long,~/longdirectoryname,-" \
  --request "~/served.txt,$P/in/served.txt" \
  --request "~/link/secret,$P/in/secret1" \
  --request "~/flink,$P/in/secret2" \
  --request "~/./private/secret,$P/in/secret3" \
  --request "~//private/secret,$P/in/secret4"
umask "$old_umask"
check "call complete, no deviation from the conventions" test "$FP_RC $FP_PROG" = "0 0"
check "announced 0750 kept" test "$(mode "$A/pub/in/m750")" = 750
check "announced 0666 limited to 0644" test "$(mode "$A/pub/in/m666")" = 644
check "no mode word: 0644" test "$(mode "$A/pub/in/nomode")" = 644
check "directories made without d" cmp -s "$P/out/deep" "$A/pub/new/sub/deep.txt"
check "made directories 0755" test "$(mode "$A/pub/new") $(mode "$A/pub/new/sub")" = "755 755"
haslog "f: no directory made" "$FP_T" "refused $P/out/nodir: SN4"
check "f: nothing made" test ! -e "$A/pub/nodir"
spoolfile=$(find "$A/spool/beta/D" -type f 2>/dev/null | head -n 1)
check "spool file arrived" cmp -s "$P/out/spool" "${spoolfile:-/nonexistent}"
check "spool file 0600, its directories 0700" \
  test "$(mode "$spoolfile") $(mode "$A/spool/beta/D") $(mode "$A/spool/beta")" = "600 700 700"
haslog "link to a directory outside: SN2" "$FP_T" "refused $P/out/evil1: SN2"
haslog "link to a file outside: SN2" "$FP_T" "refused $P/out/evil2: SN2"
haslog "~//private: SN2" "$FP_T" "refused $P/out/evil3: SN2"
haslog "~/./private: SN2" "$FP_T" "refused $P/out/evil4: SN2"
check "nothing written outside" test "$(ls "$out")" = secret
check "outside file unchanged" test "$(cat "$out/secret")" = outside
check "nothing written in private" test "$(ls "$A/pub/private")" = secret
haslog "read-only file: SN4 before the data" "$FP_T" "refused $P/out/ro: SN4"
check "read-only file kept" test "$(cat "$A/pub/in/ro.txt") $(mode "$A/pub/in/ro.txt")" = "keep me 444"
check "a long name arrives as sent, not cut onto the directory longdire" cmp -s "$P/out/long" "$A/pub/longdirectoryname"
check "nothing in longdire" test -z "$(ls "$A/pub/longdire")"
haslog "served with its mode" "$FP_T" "fetched ~/served.txt: 7 bytes, mode 0640, as $P/in/served.txt"
haslog "RY with the mode on the wire" "$FP_T" "<<< RY 0640"
haslog "request through a link: RN2" "$FP_T" "request ~/link/secret refused: RN2"
haslog "request of a link: RN2" "$FP_T" "request ~/flink refused: RN2"
haslog "request ~/./private: RN2" "$FP_T" "request ~/./private/secret refused: RN2"
haslog "request ~//private: RN2" "$FP_T" "request ~//private/secret refused: RN2"
check "nothing outside was served" test ! -e "$P/in/secret1" -a ! -e "$P/in/secret2"
haslog "alpha says why" "$FP_LOG" \
  "(0) rrfile: destination $A/pub/link/evil ($A/pub/link/evil) refused: a symbolic link is on the way"
haslog "alpha's deny entry" "$FP_LOG" \
  "(0) ValidateFile: Found path \"$A/pub/private\", access denied to \"$A/pub//private/x\""
check "no temporary file left" test -z "$(temps "$A/pub" "$A/spool")"
check "planted names untouched" test "$(find "$A/pub/in" "$A/spool" -regextype posix-extended \
  -regex '.*/TMP[0-9]+\.\$\$\$' -size 0 | wc -l)" = 100
[ "$fails" = 0 ] || fp_show

# --- alpha calls: its R answered "RY 0755", its S carries the mode ------
printf '#!/bin/sh\n' > "$P/out/tool.sh"; chmod 0755 "$P/out/tool.sh"
printf 'wide open\n' > "$P/out/open.txt"; chmod 0666 "$P/out/open.txt"
printf 'for beta\n' > "$A/home/forbeta.txt"; chmod 0640 "$A/home/forbeta.txt"
fp_queue "beta!$P/out/tool.sh" "$A/pub/got/tool.sh" > /dev/null
fp_queue "beta!$P/out/open.txt" "$A/pub/got/open.txt" > /dev/null
fp_queue "$A/home/forbeta.txt" 'beta!~/forbeta.txt' > /dev/null
umask 0
fp_answer
umask "$old_umask"
check "answering peer: complete" test "$FP_RC $FP_PROG" = "0 0"
check "requested file arrived" cmp -s "$P/out/tool.sh" "$A/pub/got/tool.sh"
check "RY 0755 gives 0755" test "$(mode "$A/pub/got/tool.sh")" = 755
check "RY 0666 gives 0644" test "$(mode "$A/pub/got/open.txt")" = 644
haslog "alpha's S carries the mode" "$FP_T" "received ~/forbeta.txt: 9 bytes, mode 0640, as $P/in/forbeta.txt"
[ "$fails" = 0 ] || fp_show

# --- Spool limits --------------------------------------------------------
head -c 5000 /dev/urandom > "$P/out/big.bin"
printf 'maxfilesize=1K\n' >> "$A/conf/config"
fp_call --send "$P/out/big.bin,~/in/big.bin,-"
haslog "too large while it arrives: CN" "$FP_T" "sent $P/out/big.bin: 5000 bytes, CN"
check "too large: not kept" test ! -e "$A/pub/in/big.bin"
haslog "too large: alpha says why" "$FP_LOG" \
  "(0) rdata: $A/pub/in/big.bin is larger than the 1024 bytes allowed, not kept"
check "too large: no temporary file left" test -z "$(temps "$A/pub")"
sed -i '/^maxfilesize=/d' "$A/conf/config"
printf 'keepfree=1000000G\n' >> "$A/conf/config"
fp_call --send "$P/out/big.bin,~/in/big.bin,-"
haslog "below the free-space reserve: SN4" "$FP_T" "refused $P/out/big.bin: SN4"
check "reserve: call complete" test "$FP_RC $FP_PROG" = "0 0"
check "reserve: alpha says why" grep -qE \
  "^$LOGP\(0\) openreceive: [0-9]+ bytes free, 1073741824000000 must remain$" "$FP_LOG"
[ "$fails" = 0 ] || fp_show
finish
