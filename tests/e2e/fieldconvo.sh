#!/usr/bin/env bash
# The transfer conversation with the scripted field peer (build/fieldpeer):
# its commands padded after their NUL with other bytes, its temporary and
# permanent refusals of our files (kept for the next call, or put in the
# failed-work file), and its grade limit when it calls and we send.
#   bash fieldconvo.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fieldconvo-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1
mkdir -p "$A/pub/in"
queued() { find "$A/spool/beta/C" -type f -exec cat {} + 2>/dev/null; }

# --- Commands padded after their NUL with other bytes than NUL ---------
head -c 3000 /dev/urandom > "$P/out/three.bin"
printf 'short\n' > "$P/out/short.txt"
fp_call --fill junk --send "$P/out/three.bin,~/in/three.bin" --send "$P/out/short.txt,~/in/short.txt"
check "padded commands: complete" test "$FP_RC $FP_PROG" = "0 0"
check "padded commands: first file" cmp -s "$P/out/three.bin" "$A/pub/in/three.bin"
check "padded commands: second file" cmp -s "$P/out/short.txt" "$A/pub/in/short.txt"
check "padded commands: the hang-up" test "$(grep -E '^(>>>|<<<) H' "$FP_T" | tr '\n' '/')" = ">>> H/<<< HY/>>> HY/"
[ "$fails" = 0 ] || fp_show

# --- Over-long commands --------------------------------------------------
# The peer's S command of 300 characters (a long notify word) is read whole,
# refused with SN2, and its next file follows.
long=$(printf 'n%.0s' $(seq 1 250))
printf 'after\n' > "$P/out/after.txt"
fp_call --send "$P/out/short.txt,~/in/long.txt,-d,0644,$long" --send "$P/out/after.txt,~/in/after.txt"
check "long command: complete" test "$FP_RC $FP_PROG" = "0 0"
haslog "long command: refused with SN2" "$FP_T" "refused $P/out/short.txt: SN2"
check "long command: the next file" cmp -s "$P/out/after.txt" "$A/pub/in/after.txt"
check "long command: nothing stored for it" test ! -e "$A/pub/in/long.txt"
haslog "long command: logged" "$FP_LOG" "(0) rfile: command longer than 255 characters refused"
# A work line of alpha's that no command can carry: skipped into the
# failed-work file, the next line of the same work file sent in the call.
printf 'fits\n' > "$A/home/fits.txt"
mkdir -p "$A/spool/beta/C"
longline="S $A/home/fits.txt ~/$long alpha - D.0 0644"
printf '%s\nS %s ~/fits.txt alpha - D.0 0644\n' "$longline" "$A/home/fits.txt" > "$A/spool/beta/C/C.betaA9999"
fp_answer
check "long work line: complete" test "$FP_RC $FP_PROG" = "0 0"
check "long work line: the next line sent" cmp -s "$A/home/fits.txt" "$P/in/fits.txt"
check "long work line: only one S on the wire" test "$(grep -c '^<<< S ' "$FP_T")" = 1
check "long work line: failed, whole" test \
  "$(cut -f2,3,4 "$A/spool/beta/failed")" = "C.betaA9999	line longer than a command may be	$longline"
check "long work line: the work file is gone" test ! -e "$A/spool/beta/C/C.betaA9999"
rm -f "$A/spool/beta/failed" "$P/in/"*
[ "$fails" = 0 ] || fp_show

# --- Refusals: SN4 kept for the next call, SN2 and SN7 failed ----------
for f in later never huge fine; do printf '%s\n' "$f" > "$A/home/$f.txt"; done
fp_queue "$A/home/later.txt" 'beta!~/later.txt' > /dev/null
fp_queue "$A/home/never.txt" 'beta!~/never.txt' > /dev/null
fp_queue "$A/home/huge.txt" 'beta!~/huge.txt' > /dev/null
fp_queue "$A/home/fine.txt" 'beta!~/fine.txt' > /dev/null
fp_answer --refuse '*later*,SN4' --refuse '*never*,SN2' --refuse '*huge*,SN7'
check "refusals: complete" test "$FP_RC $FP_PROG" = "0 0"
check "refusals: the accepted file" cmp -s "$A/home/fine.txt" "$P/in/fine.txt"
check "refusals: only SN4's line stays queued" test "$(queued | awk '{print $3}')" = "~/later.txt"
check "refusals: the failed jobs" test \
  "$(awk -F'\t' '{split($4, w, " "); print $3, w[3]}' "$A/spool/beta/failed" | tr '\n' '/')" = \
  "SN2 ~/never.txt/SN7 ~/huge.txt/"
check "refusals: the data files stay" test "$(find "$A/spool/beta/D" -type f | wc -l)" = 3
hasline "refusals: SN4 logged" "$(logbody "$FP_LOG")" \
  '\(0\) ssfile: ~/later\.txt is refused for now: job C\.beta[0-9A-Za-z][0-9]{4} stays queued for a later call'
hasline "refusals: SN2 logged" "$(logbody "$FP_LOG")" \
  "\(0\) Job C\.beta[0-9A-Za-z][0-9]{4} not sent \(SN2\): kept in $A/spool/beta/failed"
[ "$fails" = 0 ] || fp_show
fp_answer
check "next call: complete" test "$FP_RC $FP_PROG" = "0 0"
check "next call: the file kept" cmp -s "$A/home/later.txt" "$P/in/later.txt"
check "next call: nothing else sent" test ! -e "$P/in/never.txt" -a ! -e "$P/in/huge.txt"
check "next call: the queue is empty" test -z "$(queued)"
check "next call: two data files left for the failed jobs" test "$(find "$A/spool/beta/D" -type f | wc -l)" = 2
[ "$fails" = 0 ] || fp_show

# --- The caller's grade limit -------------------------------------------
rm -f "$P/in/"*
for g in n B 0; do printf 'grade %s\n' "$g" > "$A/home/g$g.txt"; done
fp_queue -g n "$A/home/gn.txt" 'beta!~/gn.txt' > /dev/null
fp_queue -g B "$A/home/gB.txt" 'beta!~/gB.txt' > /dev/null
fp_queue -g 0 "$A/home/g0.txt" 'beta!~/g0.txt' > /dev/null
fp_call --hello "-Q0 -pB -vgrade=B"
check "grade limit: complete" test "$FP_RC $FP_PROG" = "0 0"
check "grade limit: highest grade first" test \
  "$(grep -E '^<<< S ' "$FP_T" | awk '{print $4}' | tr '\n' ' ')" = "~/g0.txt ~/gB.txt "
check "grade limit: lower grade not sent" test ! -e "$P/in/gn.txt"
check "grade limit: lower grade still queued" test "$(queued | awk '{print $3}')" = "~/gn.txt"
haslog "grade limit: logged" "$FP_LOG" "(2) startup: caller wants grade B or higher"
fp_call
check "no limit: the rest goes" cmp -s "$A/home/gn.txt" "$P/in/gn.txt"
check "no limit: the queue is empty" test -z "$(queued)"
[ "$fails" = 0 ] || fp_show
finish
