#!/usr/bin/env bash
# Whole calls on a direct line through tools/linesim: a preset user (-w),
# files both ways, a line cut in the middle of a file, seeded dropped and
# inserted bytes.
#   bash line.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-line-XXXXXX)
. "$src/scripts/lib/twonode.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'twonode_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TN_TIMEOUT=60
twonode_setup_direct "$build" "$src" "$tmp" g > /dev/null || exit 1
A=$tmp/alpha B=$tmp/beta
alog=$A/spool/uucico.log blog=$B/spool/uucico.log
sed -i 's/^packettimeout=.*/packettimeout=2/' "$A/conf/config" "$B/conf/config"
workfiles() { find "$A/spool/beta/C" "$B/spool/alpha/C" -type f 2>/dev/null; }

# --- A preset user that is not in the password file ---------------------
head -c 5000 /dev/urandom > "$A/home/one.bin"
twonode_queue alpha "$A/home/one.bin" 'beta!~/one.bin' > /dev/null
TN_PRESET=Unobody TN_TIMEOUT=8 twonode_call  # alpha would wait 40 s for "Shere"
haslog "unknown preset user" "$blog" "(0) loginbypass: login for user Unobody failed, bad user id"
check "nothing arrived" test ! -e "$B/pub/one.bin"

# --- A preset user: no prompt, the welcome, then files both ways --------
# (each call gets a fresh line: what the last call left in flight, such as
# its closing messages, would otherwise greet the next one)
twonode_restart_line || exit 1
head -c 3000 /dev/urandom > "$B/home/two.bin"
twonode_queue beta "$B/home/two.bin" 'alpha!~/two.bin' > /dev/null
twonode_reset_logs
twonode_call
check "preset user logged in" grep -qE \
  "^$LOGP"'\(0\) loginbypass: login user Ualpha \(UUCP link to alpha\) at [A-Z][a-z]{2}, [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} UTC$' "$blog"
nolog "no login prompt" "$alog" "login:"
haslog "direct call connected" "$blog" "(0) beta called by alpha at 9600 bps using g protocol"
check "file to beta" cmp -s "$A/home/one.bin" "$B/pub/one.bin"
check "file to alpha" cmp -s "$B/home/two.bin" "$A/pub/two.bin"
check "both exit 0" test "$ALPHA_RC $BETA_RC" = "0 0"

# --- The line is cut in the middle of a file: the partial file is gone,
# the work stays queued, and the next call completes it -----------------
head -c 150000 /dev/urandom > "$A/home/big.bin"
twonode_queue alpha "$A/home/big.bin" 'beta!~/big.bin' > /dev/null
twonode_restart_line --cut 60000 || exit 1
twonode_reset_logs
TN_TIMEOUT=40 twonode_call
check "partial file deleted" test ! -e "$B/pub/big.bin"
check "no temporary file left" test -z "$(find "$B/spool/tmp" -type f 2>/dev/null)"
check "work file kept" test -n "$(workfiles)"
twonode_restart_line || exit 1
twonode_reset_logs
twonode_call
check "next call completes the work" cmp -s "$A/home/big.bin" "$B/pub/big.bin"
check "work used up after the second call" test -z "$(workfiles)"

# --- Seeded damage: one byte in a thousand dropped, one inserted; every
# file arrives intact.  At this rate a burst of out-of-sequence packets
# after two nearby hits can pass the default limit of 10 consecutive
# errors, so the limit is raised for this call.
printf 'maximumerrors=100\n' | tee -a "$A/conf/config" >> "$B/conf/config"
head -c 40000 /dev/urandom > "$A/home/d1.bin"
head -c 700 /dev/urandom > "$A/home/d2.bin"
head -c 20000 /dev/urandom > "$B/home/d3.bin"
twonode_queue alpha "$A/home/d1.bin" "$A/home/d2.bin" 'beta!~/dmg/' > /dev/null
twonode_queue beta "$B/home/d3.bin" 'alpha!~/d3.bin' > /dev/null
mkdir -p "$B/pub/dmg"
twonode_restart_line --seed 7 --drop 0.001 --insert 0.001 || exit 1
twonode_reset_logs
twonode_call
check "damaged line: d1" cmp -s "$A/home/d1.bin" "$B/pub/dmg/d1.bin"
check "damaged line: d2" cmp -s "$A/home/d2.bin" "$B/pub/dmg/d2.bin"
check "damaged line: d3" cmp -s "$B/home/d3.bin" "$A/pub/d3.bin"
check "damaged line: both exit 0" test "$ALPHA_RC $BETA_RC" = "0 0"
check "damage was counted" grep -qE "^$LOGP"'\(0\) [0-9]+ packets transferred, [1-9][0-9]* errors' "$alog" "$blog"

finish
