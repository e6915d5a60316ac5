#!/usr/bin/env bash
# UUCP over TLS with real programs: stunnel4 answers on a free loopback
# port with a certificate made here and runs uucico -r 0 on each decrypted
# connection (the login prompts stay: the certificate names no UUCP user);
# alpha calls with openssl s_client on an exec: line.  Files go both ways
# and a request is served, with t and with g; a certificate that does not
# verify ends the call at once with the reason.
set -uo pipefail
build=$1 src=$2
. "$src/tests/e2e/lib/check.sh"
if ! command -v stunnel4 > /dev/null || ! command -v openssl > /dev/null; then
  echo "stunnel4 or openssl missing (packages stunnel4, openssl): skipped"; exit 0
fi
. "$src/scripts/lib/tcpnodes.sh"
tmp=$(mktemp -d)
stpid=""
cleanup() { stopchildren "$stpid"; wait 2> /dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
export TZ=UTC
a=$tmp/alpha b=$tmp/beta t=$tmp/tls
mkdir -p "$t"
"$src/scripts/mknode" "$a" alpha beta '""' g > /dev/null
"$src/scripts/mknode" "$b" beta alpha '""' g > /dev/null
printf 'device=stdio\noptions=reliable\n' > "$b/conf/in.MDM"

# A private authority, beta's certificate for "localhost" signed by it, and
# an authority alpha must not trust.
mkcert() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=$1 CA" \
    -keyout "$t/$1.key" -out "$t/$1.crt" 2> /dev/null
}
mkcert ca && mkcert other || { echo "FAIL: openssl req"; exit 1; }
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost \
  -keyout "$t/beta.key" -out "$t/beta.csr" 2> /dev/null &&
  printf 'subjectAltName=DNS:localhost\n' > "$t/ext" &&
  openssl x509 -req -in "$t/beta.csr" -CA "$t/ca.crt" -CAkey "$t/ca.key" -CAcreateserial -days 2 \
    -extfile "$t/ext" -out "$t/beta.crt" 2> /dev/null || { echo "FAIL: openssl x509"; exit 1; }

port=$(tcp_freeport)
cat > "$t/stunnel.conf" <<CFG
foreground = yes
pid =
debug = 6
[suucp]
accept = 127.0.0.1:$port
cert = $t/beta.crt
key = $t/beta.key
exec = /usr/bin/env
execArgs = env VELKSYSRC=$b/conf/config $build/uucico -r 0 -x 4
CFG
stunnel4 "$t/stunnel.conf" > "$tmp/stunnel.log" 2>&1 &
stpid=$!
for _ in $(seq 1 300); do grep -q "bound to 127.0.0.1:$port" "$tmp/stunnel.log" && break; sleep 0.1; done
grep -q "bound to" "$tmp/stunnel.log" || { echo "FAIL: stunnel did not start"; cat "$tmp/stunnel.log"; exit 1; }

modem() {  # authority alpha trusts: the uusetup recipe with a private CA and this port
  printf '%s\n' "device=exec:/usr/bin/openssl s_client -quiet -verify_return_error -CAfile $t/$1.crt -verify_hostname %s -connect %s:$port" \
    > "$a/conf/tls.MDM"
}
systems() { printf 'beta Any tls 9600 localhost %s ogin: Ualpha ssword: secret-alpha\n' "$1" > "$a/conf/systems"; }
call() {  # name
  : > "$a/spool/uucico.log"
  local start=$SECONDS
  VELKSYSRC=$a/conf/config timeout 120 "$build/uucico" -r 1 -s beta -x 4 > "$tmp/$1.out" 2>&1
  ALPHA_RC=$? SECS=$((SECONDS - start))
}

exchange() {  # protocol
  local p=$1
  head -c 200000 /dev/urandom > "$a/home/up-$p"
  head -c 150000 /dev/urandom > "$b/home/down-$p"
  head -c 40000 /dev/urandom > "$b/pub/asked-$p"
  VELKSYSRC=$a/conf/config "$build/uuqueue" -d "$a/home/up-$p" 'beta!~/in/' > /dev/null
  VELKSYSRC=$a/conf/config "$build/uuqueue" "beta!$b/pub/asked-$p" "$a/pub/" > /dev/null
  VELKSYSRC=$b/conf/config "$build/uuqueue" -d "$b/home/down-$p" 'alpha!~/in/' > /dev/null
  systems "$p"
  modem ca
  call "$p"
  check "$p: alpha exit 0" test "$ALPHA_RC" = 0
  check "$p: file to beta" cmp -s "$a/home/up-$p" "$b/pub/in/up-$p"
  check "$p: file to alpha" cmp -s "$b/home/down-$p" "$a/pub/in/down-$p"
  check "$p: requested file" cmp -s "$b/pub/asked-$p" "$a/pub/asked-$p"
  haslog "$p: protocol" "$a/spool/uucico.log" "(0) alpha connected to host beta at 9600 bps using $p protocol"
  hasline "$p: beta logged alpha in through the prompts" "$(logbody "$b/spool/uucico.log")" \
    '\(0\) login: login user Ualpha \(UUCP link to alpha\) at .*'
}
exchange t
exchange g

# A certificate that does not verify: the call ends at once with the reason.
head -c 1000 /dev/urandom > "$a/home/kept"
VELKSYSRC=$a/conf/config "$build/uuqueue" -d "$a/home/kept" 'beta!~/in/' > /dev/null
systems tg
modem other
call unverified
check "unverified: a failed call, alpha exit 7" test "$ALPHA_RC" = 7
check "unverified: at once (${SECS}s)" test "$SECS" -lt 15
hasline "unverified: the reason" "$(logbody "$a/spool/uucico.log")" \
  '\(0\) openline: /usr/bin/openssl ended before the line carried anything \(exit status 1\): .*verify error:num=[0-9]+:unable to get local issuer certificate.*'
check "unverified: the file stays queued" test -n "$(ls "$a/spool/beta/C" 2> /dev/null)"

[ "$fails" = 0 ] || { tail -n 40 "$a/spool/uucico.log" "$b/spool/uucico.log"; tail -n 20 "$tmp/stunnel.log"; }
finish
