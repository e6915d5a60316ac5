#!/usr/bin/env bash
# A caller that stays on the line but says nothing at the login prompt:
# beta gives up after 30 seconds of silence, without a failed login.
# (Kept apart from login.sh because of the 30-second wait.)
#   bash login_silence.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-silence-XXXXXX)
. "$src/scripts/lib/twonode.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'twonode_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC
twonode_setup "$build" "$src" "$tmp" g > /dev/null || exit 1
A=$tmp/alpha B=$tmp/beta
blog=$B/spool/uucico.log
# alpha waits for the prompt, sends nothing, then waits for a text that
# never comes for longer than beta waits for an answer.
sed -i 's/^scripttimeout=.*/scripttimeout=45/' "$A/conf/out.MDM"
echo 'beta Any out 9600 5550002 g ogin: \c nevercomes x' > "$A/conf/systems"
printf 'x\n' > "$A/home/x.txt"
twonode_queue alpha "$A/home/x.txt" 'beta!~/x.txt' > /dev/null
start=$SECONDS
TN_DEBUG=14 TN_TIMEOUT=36 twonode_call
took=$((SECONDS - start))
check "beta ended the login by itself" test "$BETA_RC" != 124
check "after the 30-second wait (took $took s)" test "$took" -ge 30
haslog "beta reached the prompt" "$blog" "(4) S state = E"
nolog "no answer was taken" "$blog" "login: login="
nolog "no failed login" "$blog" "failed"
haslog "beta hangs up" "$blog" "(4) S state = K"
finish
