#!/usr/bin/env bash
# uusetup: the files and modes of a new node's tree, the password kept only
# as a hash, refusal to replace anything, and a TCP call between two nodes
# set up with nothing but uusetup.
set -uo pipefail
build=$1 src=$2
. "$src/tests/e2e/lib/check.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export TZ=UTC
port=$((40000 + RANDOM % 20000))

setup() {  # node peer in-password out-password [more options]: runs uusetup
  local node=$1 peer=$2 pin=$3 pout=$4; shift 4
  printf '%s\n%s\n' "$pin" "$pout" | "$build/uusetup" -c "$tmp/$node/conf" -s "$tmp/$node/spool" \
    -p "$tmp/$node/pub" -n "$peer" "$@" "$node"
}
modeof() { stat -c '%a %U' "$1"; }

owner=$(id -un)
ownopt=()
if [ "$(id -u)" = 0 ]; then owner=nobody; ownopt=(-o nobody); fi

setup alpha beta 'beta-in!pw' 'alpha-out.pw' -a "127.0.0.1:$port" "${ownopt[@]}" > "$tmp/alpha.setup"
check "uusetup alpha exit 0" test $? = 0
setup beta alpha 'alpha-out.pw' 'beta-in!pw' -l "127.0.0.1:$port" "${ownopt[@]}" > /dev/null 2>&1
check "a listen port with a host is refused" test $? = 1
setup beta alpha 'alpha-out.pw' 'beta-in!pw' -l "$port" "${ownopt[@]}" > /dev/null
check "uusetup beta exit 0" test $? = 0

# Files, owners and modes: secrets and the spool private to the spool owner.
a=$tmp/alpha
while read -r path want; do
  got=$(modeof "$a/$path")
  check "mode of $path: $got, want $want" test "$got" = "$want"
done <<MODES
conf/config 644 $(id -un)
conf/permissn 644 $(id -un)
conf/hostpath 644 $(id -un)
conf/tcp.MDM 644 $(id -un)
conf/tcpin.MDM 644 $(id -un)
conf/stdio.MDM 644 $(id -un)
conf/getty.MDM 644 $(id -un)
conf/modem.MDM 644 $(id -un)
conf/direct.MDM 644 $(id -un)
conf/ssh.MDM 644 $(id -un)
conf/tls.MDM 644 $(id -un)
conf/systems 600 $owner
conf/passwd 600 $owner
spool 700 $owner
spool/tmp 700 $owner
pub 755 $owner
MODES
hasline "VELKSYSRC hint" "$(cat "$tmp/alpha.setup")" "  export VELKSYSRC=$a/conf/config"

# The password beta logs in with is kept as a SHA-512 crypt hash only: the
# same salt through openssl gives the same text.
hash=$(grep '^Ubeta:' "$a/conf/passwd" | cut -d: -f2)
salt=$(cut -d'$' -f3 <<<"$hash")
check "passwd holds a \$6\$ hash" test "${hash:0:3}" = '$6$'
check "hash made with the password" test "$(openssl passwd -6 -salt "$salt" 'beta-in!pw')" = "$hash"
check "no clear incoming password anywhere" bash -c "! grep -rqF 'beta-in!pw' '$a'"
haslog "passwd line" "$a/conf/passwd" "Ubeta:$hash:100::UUCP link to beta:$a/pub:uucp"
haslog "systems line, beta's address in the phone field" "$a/conf/systems" "beta Any tcp 38400 127.0.0.1:$port itg ogin: Ualpha ssword: alpha-out.pw"
haslog "permissn entry" "$a/conf/permissn" "MACHINE=beta LOGNAME=Ubeta VALIDATE=beta \\"
haslog "permissn grants" "$a/conf/permissn" "  READ=$a/pub WRITE=$a/pub REQUEST=yes SENDFILES=yes"
haslog "tcp.MDM takes the address from the systems line" "$a/conf/tcp.MDM" "device=tcp:%s"
haslog "listener port" "$tmp/beta/conf/tcpin.MDM" "device=tcp-listen:$port"
haslog "VELKSYSRC names the tree" "$a/conf/config" "confdir=$a/conf"
haslog "inmodem" "$a/conf/config" "inmodem=tcpin"

# Nothing is replaced: a second run changes no file, and a run that finds
# one file of its tree in place writes none of the others.
sum=$(cat "$a"/conf/* | md5sum)
setup alpha beta x y > /dev/null 2> "$tmp/again.err"
check "second run exit 1" test $? = 1
hasline "second run names the file" "$(cat "$tmp/again.err")" \
  "uusetup: $a/conf/config exists; nothing was written"
check "second run changed nothing" test "$(cat "$a"/conf/* | md5sum)" = "$sum"
# The clash is found before the passwords are asked for.
"$build/uusetup" -c "$a/conf" -s "$a/spool" -p "$a/pub" -n beta alpha < /dev/null 2> "$tmp/again.err"
hasline "clash before the passwords" "$(cat "$tmp/again.err")" \
  "uusetup: $a/conf/config exists; nothing was written"
mkdir -p "$tmp/gamma/conf" && echo keep > "$tmp/gamma/conf/passwd"
setup gamma alpha x y > /dev/null 2>&1
check "partial tree refused" test $? = 1
check "partial tree: config not written" test ! -e "$tmp/gamma/conf/config"
check "partial tree: passwd kept" test "$(cat "$tmp/gamma/conf/passwd")" = keep

# Values that cannot go into the files are refused before anything is written.
while IFS='|' read -r what node pin pout opts; do
  # shellcheck disable=SC2086
  printf '%s\n%s\n' "$pin" "$pout" | "$build/uusetup" -c "$tmp/bad/conf" -s "$tmp/bad/spool" \
    -p "$tmp/bad/pub" -n kestrel $opts "$node" > /dev/null 2>&1
  rc=$?
  check "refused ($what): exit $rc" test "$rc" = 1
  check "refused ($what): nothing written" test ! -e "$tmp/bad/conf/config"
done <<'CASES'
name with a blank|two words|pw|pw|
name too long|abcdefghijklmnopqrst|pw|pw|
name with a bang|a!b|pw|pw|
empty incoming password|delta||pw|
outgoing password with a quote|delta|pw|a"b|
outgoing password with a backslash|delta|pw|a\b|
outgoing password BREAK|delta|pw|BREAK|
relative spool|delta|pw|pw|-s spool
unknown modem file|delta|pw|pw|-v isdn
unknown spool owner|delta|pw|pw|-o nosuchaccount
modem without a number|delta|pw|pw|-v modem
bad telephone number|delta|pw|pw|-v modem -t 555;rm
CASES
# Every value that goes into a file is checked for what its file cannot
# hold: a line end would add lines of its own (here a device= line in
# tcp.MDM), control characters and bytes above 126 reach whoever reads the
# file, blanks and the separators of the place split a field.  The table's
# values are printf %b texts; the refusal shows the value escaped, on one
# line.
while IFS='|' read -r what opt value shown; do
  value=$(printf '%b.' "$value") && value=${value%.}
  args=(-n kestrel) node=delta
  case $opt in
    node) node=$value ;;
    -t) args+=(-v modem -t "$value") ;;
    -n) args=(-n "$value") ;;
    *) args+=("$opt" "$value") ;;
  esac
  printf 'pw\npw\n' | "$build/uusetup" -c "$tmp/bad/conf" -s "$tmp/bad/spool" -p "$tmp/bad/pub" \
    "${args[@]}" "$node" > /dev/null 2> "$tmp/bad.err"
  rc=$?
  check "refused ($what): exit $rc" test "$rc" = 1
  check "refused ($what): nothing written" test ! -e "$tmp/bad/conf"
  check "refused ($what): one line naming \"$shown\": $(cat "$tmp/bad.err")" \
    test "$(wc -l < "$tmp/bad.err")" = 1 -a -n "$(grep -F "\"$shown\"" "$tmp/bad.err")"
done <<'CASES'
address with a line end|-a|beta.example:540\ndevice=/dev/ttyS0\noptions=reliable|beta.example:540\x0adevice=/dev/ttyS0\x0aoptions=reliable
address with a carriage return|-a|beta.example:540\r|beta.example:540\x0d
address with a blank|-a|beta example:540|beta example:540
address with a tab|-a|beta.example\t:540|beta.example\x09:540
address with an escape sequence|-a|\e]0;x\a:540|\x1b]0;x\x07:540
address without a port|-a|beta.example|beta.example
address with port 0|-a|beta.example:0|beta.example:0
address with port 65536|-a|beta.example:65536|beta.example:65536
address with a quote|-a|beta"x:540|beta"x:540
listen port with a line end|-l|540\n541|540\x0a541
listen port 70000|-l|70000|70000
listen port 0|-l|0|0
spool with a line end|-s|/var/spool/x\nrmail=/bin/sh|/var/spool/x\x0armail=/bin/sh
public directory with DEL|-p|/pub\x7f|/pub\x7f
configuration directory with a byte above 126|-c|/etc/v\xc3\xa9lk|/etc/v\xc3\xa9lk
neighbour name with a line end|-n|alpha\nbeta|alpha\x0abeta
node name with a byte above 126|node|caf\xc3\xa9|caf\xc3\xa9
telephone number with a line end|-t|5551234\nATH|5551234\x0aATH
answering modem file with a blank|-i|tcp in|tcp in
CASES
# The passwords, one line each on standard input: a blank, a tab or an
# escape sequence inside one is refused.
for pw in 'two words' $'a\tb' $'a\e[2Jb'; do
  printf '%s\n%s\n' "$pw" pw | "$build/uusetup" -c "$tmp/bad/conf" -s "$tmp/bad/spool" \
    -p "$tmp/bad/pub" -n kestrel delta > /dev/null 2>&1
  rc=$?
  check "incoming password $(printf %q "$pw") refused" test $rc = 1 -a ! -e "$tmp/bad/conf"
  printf '%s\n%s\n' pw "$pw" | "$build/uusetup" -c "$tmp/bad/conf" -s "$tmp/bad/spool" \
    -p "$tmp/bad/pub" -n kestrel delta > /dev/null 2>&1
  rc=$?
  check "outgoing password $(printf %q "$pw") refused" test $rc = 1 -a ! -e "$tmp/bad/conf"
done
# Values at the edges of their rules are taken.
printf 'pw\npw\n' | "$build/uusetup" -c "$tmp/edge/conf" -s "$tmp/edge/spool" -p "$tmp/edge/pub" \
  -n kestrel -a '[::1]:65535' -l 1 "${ownopt[@]}" delta > /dev/null
check "IPv6 address and port 65535 taken" test $? = 0
check "IPv6 address written" grep -q '^kestrel Any tcp 38400 \[::1\]:65535 itg ' "$tmp/edge/conf/systems"
haslog "port 1 written" "$tmp/edge/conf/tcpin.MDM" "device=tcp-listen:1"
printf 'pw\n' | "$build/uusetup" -c "$tmp/one/conf" -s "$tmp/one/spool" -p "$tmp/one/pub" \
  -n kestrel delta > /dev/null 2>&1
check "one password line refused" test $? = 1
"$build/uusetup" --help | grep -q '^usage: uusetup'
check "--help prints the usage" test $? = 0
"$build/uusetup" > /dev/null 2>&1
check "no node name: exit 2" test $? = 2

# A call between the two trees, over TCP on the loopback: no warning about
# the configuration, the file arrives.
umask 022
head -c 3000 /dev/urandom > "$tmp/data.bin"
VELKSYSRC=$a/conf/config "$build/uuqueue" -d "$tmp/data.bin" 'beta!~/in/data.bin' > /dev/null
VELKSYSRC=$tmp/beta/conf/config timeout 60 "$build/uucico" -r 0 -x 2 > "$tmp/beta.out" 2>&1 &
b=$!
sleep 0.5
VELKSYSRC=$a/conf/config timeout 60 "$build/uucico" -s beta -x 2 > "$tmp/alpha.out" 2>&1
check "alpha exit 0" test $? = 0
wait $b
check "beta exit 0" test $? = 0
check "file arrived" cmp -s "$tmp/data.bin" "$tmp/beta/pub/in/data.bin"
for f in "$a/spool/uucico.log" "$tmp/beta/spool/uucico.log"; do
  for text in "Unknown keyword" "must be set" "No parameter" "Invalid or system option" "Unable to convert"; do
    nolog "no \"$text\" in $f" "$f" "$text"
  done
done
check "beta logs the login" grep -q 'login: login user Ualpha (UUCP link to alpha) at ' \
  "$tmp/beta/spool/uucico.log"
# Calling through ssh and TLS: the phone field is the host, no login script
# over ssh (the key decides who calls), the prompts over TLS.
setup delta beta 'in-pw' 'out-pw' -v ssh -a beta.example.org "${ownopt[@]}" > /dev/null
check "uusetup -v ssh exit 0" test $? = 0
haslog "ssh systems line" "$tmp/delta/conf/systems" "beta Any ssh 38400 beta.example.org itg"
ownerhome=$(getent passwd "$owner" | cut -d: -f6)
haslog "ssh modem file" "$tmp/delta/conf/ssh.MDM" \
  "device=exec:/usr/bin/ssh -T -a -x -e none -o BatchMode=yes -o LogLevel=ERROR -o StrictHostKeyChecking=yes -o ServerAliveInterval=30 -i $ownerhome/.ssh/id_ed25519 uucp@%s \"echo >&2 'no forced command for this key on %s (see uusetup -k)'; exit 1\""
haslog "tls modem file" "$tmp/delta/conf/tls.MDM" \
  "device=exec:/usr/bin/openssl s_client -quiet -verify_return_error -verify_hostname %s -connect %s:4031"
setup epsilon beta 'in-pw' 'out-pw' -v tls "${ownopt[@]}" > /dev/null
haslog "tls systems line" "$tmp/epsilon/conf/systems" "beta Any tls 38400 beta itg ogin: Uepsilon ssword: out-pw"
setup zeta beta 'in-pw' 'out-pw' -v ssh -a '-oProxyCommand=x' "${ownopt[@]}" > /dev/null 2>&1
check "an ssh host that is an option is refused" test $? = 1

# -k: the authorized_keys line, and nothing else written.
printf 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBase64+/key= alpha@host\n' > "$tmp/alpha.pub"
out=$("$build/uusetup" -k "$tmp/alpha.pub" -f '192.0.2.*' -c /etc/velk -n alpha 2> /dev/null)
check "uusetup -k exit 0" test $? = 0
[[ $out == 'restrict,from="192.0.2.*",command="VELKSYSRC=/etc/velk/config exec '/*'/uucico -w Ualpha" ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBase64+/key= alpha@host' ]]
check "uusetup -k line: $out" test $? = 0
out=$("$build/uusetup" -k "$tmp/alpha.pub" -n alpha 2> /dev/null)
[[ $out == 'restrict,command="VELKSYSRC='*'/uucico -w Ualpha" ssh-ed25519 '* ]]
check "uusetup -k without -f: $out" test $? = 0
while IFS='|' read -r what key from; do
  printf '%s\n' "$key" > "$tmp/bad.pub"
  "$build/uusetup" -k "$tmp/bad.pub" ${from:+-f "$from"} -n alpha > "$tmp/bad.out" 2>&1
  check "-k refused ($what)" test $? = 1
done <<'CASES'
a quote in the key|ssh-ed25519 AAAA" command="sh|
one word|ssh-ed25519|
a quote in from|ssh-ed25519 AAAA x|1.2.3.4",command="sh
CASES

# What the call wrote in the spools stays private under an ordinary umask.
for f in "$a/spool/hostatus" "$tmp/beta/spool/hostatus" "$a/spool/hostcalls" "$a/spool/uucico.log" \
  "$tmp/beta/spool/uucico.log"; do
  check "mode of $f after the call" test "$(stat -c %a "$f")" = 600
done
finish
