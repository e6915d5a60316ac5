#!/usr/bin/env bash
# Whole calls between two real uucico processes joined by two emulated
# modems: files both ways in one call, requests, refusals, the handshake's
# refusals, the statistics and the host status file.
#   bash calls.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-calls-XXXXXX)
. "$src/scripts/lib/twonode.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'twonode_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TN_TIMEOUT=60
twonode_setup "$build" "$src" "$tmp" g > /dev/null || exit 1
A=$tmp/alpha B=$tmp/beta

# --- One call with work both ways ---------------------------------------
head -c 100000 /dev/urandom > "$A/home/big.bin"      # many packets
: > "$A/home/empty.txt"
printf 'into a directory\n' > "$A/home/todir.txt"
printf 'not allowed there\n' > "$A/home/outside.txt"
printf 'no such directory\n' > "$A/home/nodir.txt"   # made without -d
printf 'public notes\n' > "$B/pub/notes.txt"
printf 'private\n' > "$B/home/secret.txt"
head -c 3000 /dev/urandom > "$B/home/foralpha.bin"
mkdir -p "$B/pub/dir" "$B/pub/askdir"
twonode_queue alpha -d "$A/home/big.bin" "$A/home/empty.txt" 'beta!~/in/' > /dev/null
twonode_queue alpha "$A/home/todir.txt" 'beta!~/dir' > /dev/null
twonode_queue alpha "$A/home/outside.txt" "beta!$B/home/outside.txt" > /dev/null
twonode_queue alpha "$A/home/nodir.txt" 'beta!~/missing/nodir.txt' > /dev/null
twonode_queue alpha "beta!$B/pub/notes.txt" "$A/pub/notes.txt" > /dev/null
twonode_queue alpha "beta!$B/home/secret.txt" "$A/pub/secret.txt" > /dev/null
twonode_queue alpha "beta!$B/pub/askdir" "$A/pub/askdir.txt" > /dev/null
twonode_queue beta "$B/home/foralpha.bin" 'alpha!~/foralpha.bin' > /dev/null
twonode_call

check "alpha exit status 0" test "$ALPHA_RC" = 0
check "beta exit status 0" test "$BETA_RC" = 0
check "multi-block file" cmp -s "$A/home/big.bin" "$B/pub/in/big.bin"
check "empty file arrives empty" test -f "$B/pub/in/empty.txt" -a ! -s "$B/pub/in/empty.txt"
check "directory destination gets the name" cmp -s "$A/home/todir.txt" "$B/pub/dir/todir.txt"
check "R request" cmp -s "$B/pub/notes.txt" "$A/pub/notes.txt"
check "file from beta after the role swap" cmp -s "$B/home/foralpha.bin" "$A/pub/foralpha.bin"
check "refused file not written" test ! -e "$B/home/outside.txt"
check "refused request not written" test ! -e "$A/pub/secret.txt"
check "missing directory made without -d" cmp -s "$A/home/nodir.txt" "$B/pub/missing/nodir.txt"
alog=$A/spool/uucico.log blog=$B/spool/uucico.log
# The hang-up requests: alpha asks, beta has work and answers "HN", the
# roles swap, then beta asks and both agree.
check "role swap on HN, then HY both ways" test "$(logbody "$alog" | grep -E '^\(2\) (>>>|<<<) H' | tr '\n' '/')" = \
  "(2) >>> H/(2) <<< HN/(2) <<< H/(2) >>> HY/(2) <<< HY/"
check "beta's side of it" test "$(logbody "$blog" | grep -E '^\(2\) (>>>|<<<) H' | tr '\n' '/')" = \
  "(2) <<< H/(2) >>> HN/(2) >>> H/(2) <<< HY/(2) >>> HY/"
haslog "SN2: outside the grants" "$alog" \
  "(0) ssfile: Remote host rejected file $B/home/outside.txt, reason 2"
haslog "RN2: outside the grants" "$alog" \
  "(0) srfile: Remote host denied access to file $B/home/secret.txt, reason 2"
haslog "RN2: a directory" "$alog" \
  "(0) srfile: Remote host denied access to file $B/pub/askdir, reason 2"
haslog "beta refuses the directory" "$blog" "(3) rsfile: source is directory \"$B/pub/askdir\", rejecting"
haslog "alpha connected" "$alog" "(0) alpha connected to host beta at 9600 bps using g protocol"
haslog "beta called" "$blog" "(0) beta called by alpha at 9600 bps using g protocol"
# alpha sent big.bin, empty.txt, todir.txt and nodir.txt (100035 bytes of data),
# received notes.txt and foralpha.bin (3013); the byte counts add every
# command and reply with its terminating zero, so each side's bytes sent
# are the other's bytes received, and above the data alone.
stat_re="^$LOGP"'\(0\) ([0-9]+) files sent, ([0-9]+) files received, ([0-9]+) bytes sent, ([0-9]+) bytes received$'
astats=$(grep -E "$stat_re" "$alog" | sed -E "s/$stat_re/\1 \2 \3 \4/")
bstats=$(grep -E "$stat_re" "$blog" | sed -E "s/$stat_re/\1 \2 \3 \4/")
read -r af1 af2 ab1 ab2 <<<"$astats"
read -r bf1 bf2 bb1 bb2 <<<"$bstats"
check "alpha's file counts" test "${af1:-} ${af2:-}" = "4 2"
check "beta's file counts" test "${bf1:-} ${bf2:-}" = "2 4"
check "bytes sent are bytes received" test "${ab1:-x} ${ab2:-x}" = "${bb2:-y} ${bb1:-y}"
check "bytes sent above the data" test "${ab1:-0}" -gt 100035 -a "${ab1:-0}" -lt 102000
check "bytes received above the data" test "${ab2:-0}" -gt 3013 -a "${ab2:-0}" -lt 4000
check "packet statistics" grep -qE "^$LOGP"'\(0\) [0-9]+ packets transferred, 0 errors, connection time [0-9]+:[0-9]{2}, [0-9]+ bytes/second$' "$alog"
check "alpha's work is used up" test -z "$(find "$A/spool/beta/C" -type f)"
# SN2 and RN2 are for good: the failed-work file holds the lines, with the
# replies.
check "alpha's failed jobs" test "$(cut -f3 "$A/spool/beta/failed" 2>/dev/null | tr '\n' ' ')" = "SN2 RN2 RN2 "
check "beta's work is used up" test -z "$(find "$B/spool/alpha/C" -type f)"
hasline "host status: done" "$(twonode_uustat alpha)" \
  "beta           1 ........... *4 *2 *${ab1:-x} *${ab2:-x} *[0-9]+ *0 12 done"
hasline "beta's host status" "$(twonode_uustat beta)" \
  "alpha          1 ........... *2 *4 *${ab2:-x} *${ab1:-x} *[0-9]+ *0 12 done"

# --- A refusal for now, and the next call -------------------------------
# beta wants all of its file system free: SN4, which alpha keeps queued.
printf 'later\n' > "$A/home/later.txt"
twonode_queue alpha "$A/home/later.txt" 'beta!~/later.txt' > /dev/null
cp "$B/conf/config" "$B/conf/config.keep"
printf 'keepfreepercent=100\n' >> "$B/conf/config"
twonode_reset_logs
twonode_call
check "SN4: nothing arrived" test ! -e "$B/pub/later.txt"
check "SN4: the line stays queued" grep -rqF "$A/home/later.txt" "$A/spool/beta/C"
hasline "SN4: kept" "$(logbody "$alog")" \
  '\(0\) ssfile: ~/later\.txt is refused for now: job C\.beta[0-9A-Za-z][0-9]{4} stays queued for a later call'
check "SN4: not in the failed jobs" test "$(wc -l < "$A/spool/beta/failed")" = 3
mv "$B/conf/config.keep" "$B/conf/config"
twonode_reset_logs
twonode_call
check "the next call delivers it" cmp -s "$A/home/later.txt" "$B/pub/later.txt"
check "and the work is used up" test -z "$(find "$A/spool/beta/C" -type f)"

# --- The handshake's refusals -------------------------------------------
# Each case: a change to one file, a call, the expected log lines, the
# host's status on each side ("name status" as uustat shows them; a
# refusal before the handshake's end leaves the answering side's status
# as it was), then the change is undone.
statusword() {  # the name uustat shows beside a host status code
  case $1 in
    5) echo "no call yet" ;; 7) echo "call back" ;; 9) echo "login failed" ;;
    12) echo "done" ;; 13) echo "wrong name" ;; *) echo "unknown" ;;
  esac
}
refusal() {  # name file sed-edit alpha-line beta-line alpha-status beta-host-status
  local name=$1 file=$2 edit=$3 aline=$4 bline=$5 astat=$6 bstat=$7
  cp "$file" "$file.keep"
  sed -i "$edit" "$file"
  twonode_reset_logs
  twonode_call
  [ -n "$aline" ] && haslog "$name: alpha's log" "$alog" "$aline"
  [ -n "$bline" ] && haslog "$name: beta's log" "$blog" "$bline"
  hasline "$name: alpha's host status" "$(twonode_uustat alpha)" "beta .* $astat $(statusword "$astat")"
  hasline "$name: beta's host status" "$(twonode_uustat beta)" \
    "${bstat%% *} .* ${bstat#* } $(statusword "${bstat#* }")"
  mv "$file.keep" "$file"
}
printf 'x\n' > "$A/home/x.txt"
twonode_queue alpha "$A/home/x.txt" 'beta!~/x.txt' > /dev/null
refusal "wrong Shere name" "$B/conf/permissn" 's/SENDFILES=yes/SENDFILES=yes MYNAME=betamax9/' \
  "(1) Startup: Wrong host betamax9, expected beta" "" 13 "alpha 12"
refusal "unknown caller" "$A/conf/permissn" 's/SENDFILES=yes/SENDFILES=yes MYNAME=delta/' \
  "(1) Unexpected second message: You are unknown to me" \
  '(0) startup: Unknown host "delta"' 9 "alpha 12"
refusal "callback" "$B/conf/permissn" 's/SENDFILES=yes/SENDFILES=yes CALLBACK=yes/' \
  "(1) Unexpected second message: CB" "" 9 "alpha 7"
refusal "no common protocol" "$A/conf/systems" 's/ g ogin:/ x ogin:/' \
  "(1) Startup: No common protocol" "(0) startup: Host does not support our protocols" 9 "alpha 7"
check "refused calls leave the work queued" grep -rqF "$A/home/x.txt" "$A/spool/beta/C"
check "nothing arrived while refused" test ! -e "$B/pub/x.txt"

# An unknown caller with anonymouslogin: taken as *anonymous; the login's
# own entry does not list delta, so the caller is refused by name.
printf 'anonymouslogin=Any\n' >> "$B/conf/config"
refusal "anonymous caller" "$A/conf/permissn" 's/SENDFILES=yes/SENDFILES=yes MYNAME=delta/' \
  "(1) Unexpected second message: LOGIN" \
  '(0) startup: Wrong host "delta", expected "*anonymous"' 9 "\*anonymous 13"
# The same with a login entry that validates no names: accepted.
sed -i 's/ VALIDATE=alpha//' "$B/conf/permissn"
refusal "anonymous caller accepted" "$A/conf/permissn" 's/SENDFILES=yes/SENDFILES=yes MYNAME=delta/' \
  "(0) alpha connected to host beta at 9600 bps using g protocol" \
  "(0) beta called by *anonymous at 9600 bps using g protocol" 12 "\*anonymous 12"
check "anonymous caller's file" cmp -s "$A/home/x.txt" "$B/pub/x.txt"

finish
