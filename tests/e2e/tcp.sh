#!/usr/bin/env bash
# A whole call over TCP on the loopback: the caller connects to a listening
# answerer, logs in through the prompts and sends a file.
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$src/tests/e2e/lib/check.sh"  # LOGP
fail() { echo "FAIL: $*"; tail -n 40 "$tmp"/*/spool/uucico.log; exit 1; }
port=$((40000 + RANDOM % 20000))
"$src/scripts/mknode" "$tmp/alpha" alpha beta '""' g
"$src/scripts/mknode" "$tmp/beta" beta alpha 0 g
printf 'device=tcp:127.0.0.1:%s\ndialprefix=\\c\nscripttimeout=10\n' "$port" > "$tmp/alpha/conf/out.MDM"
printf 'device=tcp-listen:127.0.0.1:%s\ndialprefix=\\c\ninspeed=9600\nring=""\nanswer=""\n' "$port" \
  > "$tmp/beta/conf/in.MDM"
head -c 5000 /dev/urandom > "$tmp/alpha/home/data.bin"
VELKSYSRC=$tmp/alpha/conf/config "$build/uuqueue" -d "$tmp/alpha/home/data.bin" 'beta!~/in/' > /dev/null
export TZ=UTC
VELKSYSRC=$tmp/beta/conf/config timeout 60 "$build/uucico" -r 0 -x 3 > "$tmp/beta.out" 2>&1 &
b=$!
waitlisten "$port" 60 || fail "beta does not listen on $port"
VELKSYSRC=$tmp/alpha/conf/config timeout 60 "$build/uucico" -r 1 -s beta -x 3 > "$tmp/alpha.out" 2>&1 \
  || fail "alpha exit $?"
wait "$b" || fail "beta exit $?"
cmp "$tmp/alpha/home/data.bin" "$tmp/beta/pub/in/data.bin" || fail "file differs"
grep -q 'login: login user Ualpha (UUCP link to alpha)' "$tmp/beta/spool/uucico.log" || fail "no login line"
grep -q 'beta called by alpha at 9600 bps using g protocol' "$tmp/beta/spool/uucico.log" || fail "no handshake line"
# The caller's address: where the line was accepted, and on the login line.
blog=$tmp/beta/spool/uucico.log
from=$(sed -nE "s/^$LOGP\(1\) openline: caller from (127\.0\.0\.1:[0-9]*) on tcp-listen:127\.0\.0\.1:$port\$/\1/p" "$blog")
[ -n "$from" ] || fail "no line naming the accepted caller"
grep -qE "^$LOGP\(0\) login: login user Ualpha \(UUCP link to alpha\) at .* UTC from ${from//./\\.}\$" "$blog" \
  || fail "the login line does not name the caller $from"
echo "tcp: ok"
