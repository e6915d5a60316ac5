#!/usr/bin/env bash
# How calls end, as the operator sees it: the exit status of uucico, the
# host status, the record of calls shown by uustat, the back-off of the
# scheduled calls after a failure, and a login refused by the far end.
#   0  every call ended with HY; 5 nothing to do; 7 a call failed (or a
#   neighbour with work was held back by its retry time).
set -uo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-outcomes-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'tcp_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TCP_DEBUG=2 TCP_TIMEOUT=60
tcp_setup "$build" "$src" "$tmp" g
A=$tmp/alpha/spool B=$tmp/beta/spool
alpha() { VELKSYSRC=$tmp/alpha/conf/config timeout 60 "$build/uucico" -x 2 "$@" > "$tmp/alpha.out" 2>&1; }
ustat() { VELKSYSRC=$tmp/$1/conf/config "$build/uustat" -j; }
field() {  # NODE NEIGHBOUR FIELD: one field of the record of calls
  awk -F'\t' -v n="$2" -v f="$3" '$1 == n { print $f }' "$tmp/$1/spool/hostcalls" 2>/dev/null
}
echo hello > "$tmp/alpha/home/a.txt"
tcp_queue alpha "$tmp/alpha/home/a.txt" 'beta!~/a.txt' > /dev/null

# 1. Nothing listens: the call fails and says why.
rc=0; alpha -s any || rc=$?
check "a neighbour that is down: status 7 ($rc)" test "$rc" = 7
check "one failure in a row" test "$(field alpha beta 4)" = 1
hasline "the reason" "$(field alpha beta 6)" "could not connect: the line tcp:127.0.0.1:[0-9]+ could not be opened"
hasline "the log names the failure" "$(cat "$A/uucico.log")" \
  ".*Call to beta failed: could not connect: .* \\(1 failed calls in a row; -s any and -s all wait until [0-9/]{5}-[0-9:]{5}\\)"
attempt=$(field alpha beta 2) retry=$(field alpha beta 5)
# The first wait is 5 minutes from the failure.
check "retry 300 s after the attempt ($attempt $retry)" test $((retry - attempt)) -ge 299 -a $((retry - attempt)) -le 301
json=$(ustat alpha)
check "uustat: dial failed and the record" grep -qE '"name":"beta","status":8,.*"lastattempt":'"$attempt"',"lastsuccess":0,"failures":1,"retry":'"$retry"',"reason":"could not connect' <<<"$json"

# 2. The scheduled calls hold the neighbour back; -s NAME and -f call it.
: > "$A/uucico.log"
rc=0; alpha -s any || rc=$?
check "held back: status 7, not 5 ($rc)" test "$rc" = 7
hasline "held back, with the way out" "$(cat "$A/uucico.log")" \
  ".*getsystem: beta held back after 1 failed calls in a row until .* \\(last: could not connect: .*\\); uucico -s beta or -f calls it now"
check "held back: no attempt" test "$(field alpha beta 2)" = "$attempt"
rc=0; alpha -s all || rc=$?
check "-s all holds it back too ($rc)" test "$rc" = 7 -a "$(field alpha beta 4)" = 1
rc=0; alpha -s any -f || rc=$?
check "-f calls it: a second failure ($rc)" test "$rc" = 7 -a "$(field alpha beta 4)" = 2
# Doubled after the second failure.
check "the wait doubles" test $(($(field alpha beta 5) - $(field alpha beta 2))) -ge 599
rc=0; alpha -s beta || rc=$?
check "-s beta calls it: a third failure ($rc)" test "$rc" = 7 -a "$(field alpha beta 4)" = 3

# 3. The far end refuses the login: the call ends at once with the reason,
# not after the script's time-out.
cp "$tmp/beta/conf/passwd" "$tmp/passwd.good"
sed -i 's/:secret-alpha:/:another:/' "$tmp/beta/conf/passwd"
: > "$A/uucico.log"
tcp_call
check "login refused: status 7 ($ALPHA_RC)" test "$ALPHA_RC" = 7
haslog "the refusal is named" "$A/uucico.log" '(0) login refused: the far end said "login failed"'
nolog "no time-out of the script" "$A/uucico.log" 'got ???'
nolog "no time-out of the start-up" "$A/uucico.log" 'Timeout for first message'
check "the reason in the record" test "$(field alpha beta 6)" = \
  'login refused by the far end ("login failed"): check the login name and password of the systems file'
check "beta had no conversation: status 5 ($BETA_RC)" test "$BETA_RC" = 5
nolog "the caller's hang-up is no login name" "$B/uucico.log" 'login for user OOOOOO'
cp "$tmp/passwd.good" "$tmp/beta/conf/passwd"

# 4. A call that ends with HY: status 0, "done", the failures forgotten,
# the last reason kept for reference.
tcp_call
check "a good call: status 0 ($ALPHA_RC, $BETA_RC)" test "$ALPHA_RC" = 0 -a "$BETA_RC" = 0
check "the file arrived" cmp -s "$tmp/alpha/home/a.txt" "$tmp/beta/pub/a.txt"
check "no failures in a row" test "$(field alpha beta 4)" = 0 -a "$(field alpha beta 5)" = 0
check "the last success follows the last attempt" test "$(field alpha beta 3)" -ge "$(field alpha beta 2)"
check "uustat: done" grep -qE '"name":"beta","status":12,' <<<"$(ustat alpha)"
check "beta's side: done, and the record" grep -qE '"name":"alpha","status":12,.*"failures":0,' <<<"$(ustat beta)"
check "beta's side: a success" test "$(field beta alpha 3)" -gt 0

# 5. Nothing to do: 5, and no attempt recorded.
before=$(field alpha beta 2)
rc=0; alpha -s any || rc=$?
check "nothing to do: status 5 ($rc)" test "$rc" = 5
check "no attempt recorded" test "$(field alpha beta 2)" = "$before"
# 6. Polls: -s any calls a neighbour without work when a poll is queued
# (uupoll's mark, gone once the call ended well) or its call time says
# "poll".
mkdir -p "$A/.poll" && : > "$A/.poll/beta"
tcp_call -s any
check "a queued poll: called without work ($ALPHA_RC)" test "$ALPHA_RC" = 0
check "the poll mark is gone" test ! -e "$A/.poll/beta"
sed -i 's/^beta Any /beta Any;retry=1;poll /' "$tmp/alpha/conf/systems"
tcp_call -s any
check "the poll option: called without work ($ALPHA_RC)" test "$ALPHA_RC" = 0
nolog "the options are not taken for a window" "$A/uucico.log" "keyword"
# retry=1: one minute after a failure, whatever the count.
tcp_outmodem 1
rc=0; alpha -s any || rc=$?
check "the poll option: a failed call ($rc)" test "$rc" = 7
d=$(($(field alpha beta 5) - $(field alpha beta 2)))
check "retry=1 waits 60 s ($d)" test "$d" -ge 59 -a "$d" -le 61
[ "$fails" = 0 ] || tail -n 40 "$A/uucico.log" "$B/uucico.log"
finish
