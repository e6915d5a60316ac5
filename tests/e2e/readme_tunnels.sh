#!/usr/bin/env bash
# The "UUCP over SSH" and "UUCP over TLS" set-ups of README.md, run as they
# stand there (as tests/e2e/readme.sh runs the other set-ups): the blocks
# marked "<!-- example ssh|tls NODE STEP -->" run for alpha and beta, and
# alpha's call must deliver its file into beta's public directory.
#
# What stands in for two real machines:
#   - the installed paths become per-node directories of a temporary tree,
#     the programs are the ones `cmake --install` puts in a staging
#     directory; uusetup gets the tree's -c/-s/-p and, as the spool owner,
#     a throw-away account per node made here (with a real shell and its
#     home in the tree: the effect of the "system" steps, which are not
#     run);
#   - beta.example and alpha.example are the loopback; sshd and stunnel
#     listen on free ports (ssh's -p and s_client's port are put into the
#     modem files uusetup wrote, and beta's certificate comes from a
#     private authority that alpha's tls.MDM names with -CAfile);
#   - sshd is the real one, started here with its own host key; stunnel4
#     runs the configuration the README writes, in the foreground.
# Blocks "as the spool owner" run as that account.
set -uo pipefail
build=$1 src=$2
. "$src/tests/e2e/lib/check.sh"
if [ "$(id -u)" != 0 ]; then echo "not root: accounts and sshd need root (skipped)"; exit 0; fi
sshd=$(command -v sshd || echo /usr/sbin/sshd)
for p in "$sshd" ssh ssh-keygen ssh-keyscan stunnel4 openssl; do
  command -v "$p" > /dev/null || { echo "$p missing (openssh-server, openssh-client, stunnel4): skipped"; exit 0; }
done
. "$src/scripts/lib/tcpnodes.sh"
tmp=$(mktemp -d)
chmod 755 "$tmp"
acct_alpha=velkra$$ acct_beta=velkrb$$
daemons=""
cleanup() {
  stopchildren $daemons
  wait 2> /dev/null
  userdel -f "$acct_alpha" > /dev/null 2>&1
  userdel -f "$acct_beta" > /dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT
unset TZ
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$tmp/inst cmake --install "$build" > "$tmp/install.out" 2>&1 ||
  { echo "FAIL: cmake --install"; cat "$tmp/install.out"; exit 1; }
sbin=$tmp/inst$prefix/sbin bin=$tmp/inst$prefix/bin
chmod -R a+rX "$tmp/inst"
declare -A answers=([alpha]=$'beta-logs-in-here\nalpha-logs-in-there\n'
                    [beta]=$'alpha-logs-in-there\nbeta-logs-in-here\n')
declare -A acct=([alpha]=$acct_alpha [beta]=$acct_beta)
for node in alpha beta; do
  home=$tmp/home-$node
  mkdir -p "$home"
  useradd --no-create-home --home-dir "$home" --shell /bin/sh "${acct[$node]}" || { echo "FAIL: useradd"; exit 1; }
  usermod -p '*' "${acct[$node]}"
  chown "${acct[$node]}:" "$home"
done

block() {  # example node step: the README block, with the stand-ins
  local ex=$1 node=$2 step=$3 root=$tmp/$1/$2
  awk -v tag="<!-- example $ex $node $step -->" '
    $0 == tag { want = 1; next }
    want && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$src/README.md" |
  sed -e "s|/usr/local/etc/velkpost|$root/etc|g" \
      -e "s|/var/spool/velkpost|$root/spool|g" \
      -e "s|/var/spool/uucppublic|$root/pub|g" \
      -e "s|/usr/local/sbin/|$sbin/|g" \
      -e "s|/etc/stunnel/|$root/stunnel/|g" \
      -e "s|/etc/velkpost-tls/|$tmp/tlskeys/|g" \
      -e "s|/root/alpha.pub|$tmp/alpha.pub|g" \
      -e "s|~uucp/|$tmp/home-beta/|g" \
      -e "s|chown uucp:|chown $acct_beta:|g" \
      -e "s|= uucp\$|= $acct_beta|" \
      -e "s|ssh-keyscan |ssh-keyscan -p $port |" \
      -e "s|accept = 4031|accept = 127.0.0.1:$port|" \
      -e "s|beta\.example\.|localhost.|g" \
      -e "s|-a beta\.example|-a $betahost|g" \
      -e "s|keyscan -p $port -t ed25519 beta\.example|keyscan -p $port -t ed25519 $betahost|" \
      -e "s|alpha\.example|127.0.0.1|g"
}

runblock() {  # example node step: run the block in that node's tree (as the spool owner where it says so)
  local ex=$1 node=$2 step=$3 root=$tmp/$1/$2 text
  text=$(block "$ex" "$node" "$step")
  if [ -z "$text" ]; then echo "FAIL: no README block $ex $node $step"; return 1; fi
  mkdir -p "$root/stunnel"
  local script="
      uusetup() { '$sbin/uusetup' -c '$root/etc' -s '$root/spool' -p '$root/pub' -o ${acct[$node]} \"\$@\"; }
      $text"
  if grep -q '^# as the spool owner' <<< "$text"; then
    printf '%s' "${answers[$node]}" |
      timeout 120 su -s /bin/bash -c "cd; PATH=$sbin:$bin:\$PATH; $script" "${acct[$node]}" \
      > "$tmp/$ex-$node-$step.out" 2>&1
  else
    printf '%s' "${answers[$node]}" | PATH=$sbin:$bin:$PATH timeout 120 bash -ec "$script" \
      > "$tmp/$ex-$node-$step.out" 2>&1
  fi
}

delivered() {  # example
  local got=$tmp/$1/beta/pub/in/hosts
  for _ in $(seq 1 50); do cmp -s /etc/hosts "$got" && return 0; sleep 0.1; done
  return 1
}

run() {  # example node step: run the block and check it ran
  runblock "$@"
  check "$1: $2's $3 block runs" test $? = 0 || { echo "--- $1 $2 $3"; cat "$tmp/$1-$2-$3.out"; }
}

# ---- UUCP over SSH
port=$(tcp_freeport) betahost=127.0.0.1
mkdir -p "$tmp/sshd"
ssh-keygen -q -t ed25519 -N '' -f "$tmp/sshd/host"
cat > "$tmp/sshd/config" <<CFG
Port $port
ListenAddress 127.0.0.1
HostKey $tmp/sshd/host
PidFile none
AllowUsers $acct_beta
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
CFG
mkdir -p /run/sshd
"$sshd" -D -e -f "$tmp/sshd/config" > "$tmp/sshd.log" 2>&1 &
daemons+=" $!"
for _ in $(seq 1 300); do grep -q "Server listening" "$tmp/sshd.log" && break; sleep 0.1; done
check "ssh: sshd listens" grep -q "Server listening" "$tmp/sshd.log"

run ssh alpha setup
# sshd's port (the README's is 22), and beta's spool owner (uucp there).
sed -i "s|^device=exec:/usr/bin/ssh |device=exec:/usr/bin/ssh -p $port |; s| uucp@%s | $acct_beta@%s |" \
  "$tmp/ssh/alpha/etc/ssh.MDM"
run ssh alpha keys
cp "$tmp/home-alpha/.ssh/id_ed25519.pub" "$tmp/alpha.pub"
run ssh beta setup
check "ssh: the system step exists" test -n "$(block ssh beta system)"
mkdir -p -m 700 "$tmp/home-beta/.ssh" && chown "$acct_beta:" "$tmp/home-beta/.ssh"
run ssh beta key
# The forced command names the installed uucico: the staged one here.
sed -i "s|exec $prefix/sbin/uucico |exec $sbin/uucico |" "$tmp/home-beta/.ssh/authorized_keys"
hasline "ssh: the key's line" "$(cat "$tmp/home-beta/.ssh/authorized_keys")" \
  "restrict,from=\"127\.0\.0\.1\",command=\"VELKSYSRC=$tmp/ssh/beta/etc/config exec $sbin/uucico -w Ualpha\" ssh-ed25519 [A-Za-z0-9+/=]+ .*"
run ssh alpha call
check "ssh: the file arrived at beta" delivered ssh
hasline "ssh: uustat shows the call done" "$(cat "$tmp/ssh-alpha-call.out")" "beta .* 12 done"
hasline "ssh: i over ssh, first in the protocol field uusetup writes" "$(cat "$tmp/ssh/beta/spool/uucico.log")" ".*beta called by alpha at [0-9]+ bps using i protocol"

# ---- UUCP over TLS
port=$(tcp_freeport)
mkdir -p "$tmp/tlskeys"
t=$tmp/tlskeys
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=test CA" \
  -keyout "$t/ca.key" -out "$t/ca.crt" 2> /dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost \
  -keyout "$t/localhost.key" -out "$t/localhost.csr" 2> /dev/null
printf 'subjectAltName=DNS:localhost\n' > "$t/ext"
openssl x509 -req -in "$t/localhost.csr" -CA "$t/ca.crt" -CAkey "$t/ca.key" -CAcreateserial -days 2 \
  -extfile "$t/ext" -out "$t/localhost.crt" 2> /dev/null
check "tls: certificate made" test -s "$t/localhost.crt"
betahost=localhost
run tls beta setup
check "tls: the system step exists" test -n "$(block tls beta system)"
# The configuration the README writes, in the foreground.
{ printf "foreground = yes\ndebug = 6\n"; cat "$tmp/tls/beta/stunnel/suucp.conf"; } > "$tmp/suucp-fg.conf"
stunnel4 "$tmp/suucp-fg.conf" > "$tmp/stunnel.log" 2>&1 &
daemons+=" $!"
for _ in $(seq 1 300); do grep -q "bound to 127.0.0.1:$port" "$tmp/stunnel.log" && break; sleep 0.1; done
check "tls: stunnel listens" grep -q "bound to 127.0.0.1:$port" "$tmp/stunnel.log"
run tls alpha setup
# The private authority and stunnel's port (the README's is 4031).
sed -i "s|-connect %s:4031|-CAfile $t/ca.crt -connect %s:$port|" "$tmp/tls/alpha/etc/tls.MDM"
run tls alpha call
check "tls: the file arrived at beta" delivered tls
hasline "tls: uustat shows the call done" "$(cat "$tmp/tls-alpha-call.out")" "beta .* 12 done"
hasline "tls: beta asked for the login" "$(cat "$tmp/tls/beta/spool/uucico.log")" \
  ".*login: login user Ualpha \(UUCP link to alpha\) at .*"

for f in "$tmp"/{ssh,tls}/{alpha,beta}/spool/uucico.log; do
  for text in "Unknown keyword" "must be set" "No parameter" "Invalid or system option" "Unable to convert" "not the handshake's"; do
    nolog "no \"$text\" in $f" "$f" "$text"
  done
done
[ "$fails" = 0 ] || { tail -n 25 "$tmp"/{ssh,tls}/*/spool/uucico.log "$tmp"/*.out "$tmp/sshd.log" "$tmp/stunnel.log" 2> /dev/null; }
finish
