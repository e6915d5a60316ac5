#!/usr/bin/env bash
# A line that cannot be had, with the real program: the call stops at once
# with one level-0 line naming the device and the system's error (no login
# script, no 30-second wait), and the host status keeps the failure; the
# answering side whose listening address is taken ends its run saying why.
set -uo pipefail
build=$1 src=$2
. "$src/tests/e2e/lib/check.sh"
tmp=$(mktemp -d)
holder=""
trap 'stopchildren "$holder"; rm -rf "$tmp"' EXIT
export TZ=UTC
"$src/scripts/mknode" "$tmp/alpha" alpha beta '""' g
log=$tmp/alpha/spool/uucico.log

# Calling a port where nothing listens (found free a moment ago).
port=$(for _ in $(seq 1 50); do p=$((20000 + RANDOM % 40000));
  (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; break; }; done)
printf 'device=tcp:127.0.0.1:%s\nscripttimeout=30\n' "$port" > "$tmp/alpha/conf/out.MDM"
rc=0
VELKSYSRC=$tmp/alpha/conf/config timeout 20 "$build/uucico" -s beta -x 2 > "$tmp/out" 2>&1 || rc=$?
check "a call tried and failed: status 7 ($rc)" test "$rc" = 7
haslog "the device and the error" "$log" "(0) openline: cannot connect to tcp:127.0.0.1:$port: Connection refused"
nolog "no login script" "$log" "expecting"
nolog "no script failure" "$log" "SCRIPT FAILED"
check "one level-0 line and the failure's line before the closing line" \
  test "$(grep -cE "^$LOGP\(0\) " "$log")" = 3
haslog "the failure and its reason" "$log" \
  "(0) Call to beta failed: could not connect: the line tcp:127.0.0.1:$port could not be opened (1 failed calls in a row; -s any and -s all wait until $(grep -o 'wait until [0-9/:-]*' "$log" | cut -d' ' -f3))"
haslog "closing line" "$log" "(0) Could not connect to remote system."
stat=$(VELKSYSRC=$tmp/alpha/conf/config "$build/uustat" -s beta 2>&1)
hasline "host status keeps the failure" "$stat" ".*beta .* 8 dial failed.*"

# The answering side, its listening address taken by another answerer.
: > "$log"
lport=$((20000 + RANDOM % 40000))
printf 'device=tcp-listen:127.0.0.1:%s\n' "$lport" > "$tmp/alpha/conf/in.MDM"
# At -x 5 its level-2 line "waiting for a caller" is flushed at once (at
# -x 2 it would sit in the buffer while the answerer waits).
VELKSYSRC=$tmp/alpha/conf/config "$build/uucico" -r 0 -x 5 > /dev/null 2>&1 & holder=$!
for _ in $(seq 1 600); do grep -q "waiting for a caller" "$log" 2>/dev/null && break; sleep 0.05; done
check "the first answerer listens" grep -q "waiting for a caller" "$log"
rc=0
: > "$log"
VELKSYSRC=$tmp/alpha/conf/config timeout 20 "$build/uucico" -r 0 -x 2 > "$tmp/out" 2>&1 || rc=$?
check "the second answerer ends: status 5 ($rc)" test "$rc" = 5
haslog "the address and the error" "$log" \
  "(0) openline: cannot listen on tcp-listen:127.0.0.1:$lport: Address already in use"
haslog "why no caller was served" "$log" \
  "(0) dcpmain: no caller was served: the line tcp-listen:127.0.0.1:$lport could not be opened"
kill -TERM "$holder"
rc=0
wait "$holder" || rc=$?
check "the waiting answerer stops on SIGTERM: status 100 ($rc)" test "$rc" = 100
finish
