#!/usr/bin/env bash
# UUCP over SSH with the real OpenSSH server: sshd -D on a free loopback
# port with a host key, an AuthorizedKeysFile and a throw-away spool-owner
# account (with a real shell) made here; beta's side is the forced command
# uucico -w Ualpha that uusetup -k writes, alpha calls through ssh on an
# exec: line with an empty login script.  Files go both ways and a request
# is served, with t and with g; a .bashrc greeting is shown in alpha's log;
# a wrong key, a key without a forced command and an unknown host key each
# end the call at once naming the cause, and so does ssh -tt; nothing is
# lost.
set -uo pipefail
build=$1 src=$2
. "$src/tests/e2e/lib/check.sh"
if [ "$(id -u)" != 0 ]; then echo "not root: the sshd test needs root (skipped)"; exit 0; fi
sshd=$(command -v sshd || echo /usr/sbin/sshd)
if [ ! -x "$sshd" ] || ! command -v ssh > /dev/null; then
  echo "sshd or ssh missing (packages openssh-server, openssh-client): skipped"; exit 0
fi
. "$src/scripts/lib/tcpnodes.sh"
tmp=$(mktemp -d)
chmod 755 "$tmp"
account=velkssh$$
sshdpid=""
cleanup() {
  stopchildren "$sshdpid"
  wait 2> /dev/null
  userdel -f "$account" > /dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT
export TZ=UTC
a=$tmp/alpha b=$tmp/beta k=$tmp/keys
mkdir -p "$k" "$tmp/home"
"$src/scripts/mknode" "$a" alpha beta '""' g > /dev/null
"$src/scripts/mknode" "$b" beta alpha '""' g > /dev/null

# The spool owner of beta: a real shell, a usable (not locked) account.
useradd --no-create-home --home-dir "$tmp/home" --shell /bin/bash "$account" || { echo "FAIL: useradd"; exit 1; }
usermod -p '*' "$account"
printf 'device=stdio\noptions=reliable\n' > "$b/conf/in.MDM"
chown -R "$account" "$b" "$tmp/home"

# Keys: the host's, alpha's, one beta does not know, one without a forced command.
for key in host alpha stranger plain; do
  ssh-keygen -q -t ed25519 -N '' -C "$key" -f "$k/$key" || { echo "FAIL: ssh-keygen"; exit 1; }
done
port=$(tcp_freeport)
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$k/host.pub")" > "$k/known_hosts"
: > "$k/unknown_hosts"

# The authorized_keys line as uusetup writes it, pointed at this build.
line=$("$build/uusetup" -k "$k/alpha.pub" -f 127.0.0.1 -c "$b/conf" -n alpha 2> "$tmp/uusetup.err")
check "uusetup -k exit 0" test $? = 0
keyline() {  # the line: the forced command of Ualpha and the key as it is
  [[ $line == "restrict,from=\"127.0.0.1\",command=\"VELKSYSRC=$b/conf/config exec /"*"/uucico -w Ualpha\" $(cat "$k/alpha.pub")" ]]
}
check "uusetup -k line: $line" keyline
mkdir -p "$tmp/auth"
{
  sed "s|exec /[^ ]*/uucico |exec $build/uucico |; s|-w Ualpha\"|-w Ualpha -x 4\"|" <<< "$line"
  cat "$k/plain.pub"
} > "$tmp/auth/$account"

mkdir -p /run/sshd
cat > "$tmp/sshd_config" <<CFG
Port $port
ListenAddress 127.0.0.1
HostKey $k/host
PidFile none
AuthorizedKeysFile $tmp/auth/%u
AllowUsers $account
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
LogLevel VERBOSE
CFG
"$sshd" -D -e -f "$tmp/sshd_config" > "$tmp/sshd.log" 2>&1 &
sshdpid=$!
for _ in $(seq 1 300); do
  grep -q "Server listening on 127.0.0.1 port $port" "$tmp/sshd.log" && break
  sleep 0.1
done
grep -q "Server listening" "$tmp/sshd.log" || { echo "FAIL: sshd did not start"; cat "$tmp/sshd.log"; exit 1; }

modem() {  # key known-hosts [pty option]: alpha's ssh.MDM, as uusetup writes it but for the paths
  local tty=${3:--T}
  printf '%s\n' "device=exec:/usr/bin/ssh $tty -a -x -e none -F none -o BatchMode=yes -o LogLevel=ERROR -o StrictHostKeyChecking=yes -o UserKnownHostsFile=$k/$2 -o GlobalKnownHostsFile=/dev/null -o IdentitiesOnly=yes -o ServerAliveInterval=30 -p $port -i $k/$1 $account@%s \"echo >&2 'no forced command for this key on %s (see uusetup -k)'; exit 1\"" \
    > "$a/conf/ssh.MDM"
}
systems() { printf 'beta Any ssh 9600 127.0.0.1 %s\n' "$1" > "$a/conf/systems"; }
call() {  # name
  : > "$a/spool/uucico.log"
  local start=$SECONDS
  VELKSYSRC=$a/conf/config timeout 120 "$build/uucico" -r 1 -s beta -x 4 > "$tmp/$1.out" 2>&1
  ALPHA_RC=$? SECS=$((SECONDS - start))
}
asbeta() { su -s /bin/sh -c "$*" "$account"; }

exchange() {  # protocol
  local p=$1
  head -c 200000 /dev/urandom > "$a/home/up-$p"
  head -c 150000 /dev/urandom > "$tmp/down-$p"
  head -c 40000 /dev/urandom > "$b/pub/asked-$p"
  chown "$account" "$tmp/down-$p" "$b/pub/asked-$p"
  VELKSYSRC=$a/conf/config "$build/uuqueue" -d "$a/home/up-$p" 'beta!~/in/' > /dev/null
  VELKSYSRC=$a/conf/config "$build/uuqueue" "beta!$b/pub/asked-$p" "$a/pub/" > /dev/null
  asbeta "VELKSYSRC=$b/conf/config $build/uuqueue -d $tmp/down-$p 'alpha!~/in/'" > /dev/null
  systems "$p"
  modem alpha known_hosts
  call "$p"
  check "$p: alpha exit 0" test "$ALPHA_RC" = 0
  check "$p: file to beta" cmp -s "$a/home/up-$p" "$b/pub/in/up-$p"
  check "$p: file to alpha" cmp -s "$tmp/down-$p" "$a/pub/in/down-$p"
  check "$p: requested file" cmp -s "$b/pub/asked-$p" "$a/pub/asked-$p"
  haslog "$p: protocol" "$a/spool/uucico.log" "(0) alpha connected to host beta at 9600 bps using $p protocol"
  haslog "$p: beta bound to Ualpha" "$b/spool/uucico.log" "(0) beta called by alpha at 38400 bps using $p protocol"
  haslog "$p: ssh ended by itself" "$a/spool/uucico.log" "(4) closeline: /usr/bin/ssh ended (exit status 0)"
  nolog "$p: nothing strange before Shere" "$a/spool/uucico.log" "not the handshake's"
}
exchange t
exchange g

# The spool owner's .bashrc prints: shown at once in alpha's log.
printf 'echo "Hello from .bashrc"\n' > "$tmp/home/.bashrc"
chown "$account" "$tmp/home/.bashrc"
systems tg
head -c 1000 /dev/urandom > "$a/home/greet"
VELKSYSRC=$a/conf/config "$build/uuqueue" -d "$a/home/greet" 'beta!~/in/' > /dev/null
call greet
check "greeting: the call works" test "$ALPHA_RC" = 0
check "greeting: file to beta" cmp -s "$a/home/greet" "$b/pub/in/greet"
hasline "greeting: shown" "$(logbody "$a/spool/uucico.log")" \
  '\(1\) Startup: [0-9]+ bytes before the first message are not the handshake.s: "Hello from \.bashrc\\n.*" \(does a shell start-up file of the answering account, such as \.bashrc, print\?\)'
rm -f "$tmp/home/.bashrc"

# Each set-up fault ends the call at once with ssh's reason; the work stays.
head -c 1000 /dev/urandom > "$a/home/kept"
VELKSYSRC=$a/conf/config "$build/uuqueue" -d "$a/home/kept" 'beta!~/in/' > /dev/null
while IFS='|' read -r name key hosts status reason; do
  modem "$key" "$hosts"
  call "$name"
  check "$name: a failed call, alpha exit 7" test "$ALPHA_RC" = 7
  check "$name: at once (${SECS}s)" test "$SECS" -lt 15
  hasline "$name: the cause" "$(logbody "$a/spool/uucico.log")" \
    "\(0\) openline: /usr/bin/ssh ended before the line carried anything \(exit status $status\): .*$reason.*"
  check "$name: the file stays queued" test -n "$(ls "$a/spool/beta/C" 2> /dev/null)"
done <<'CASES'
wrong key|stranger|known_hosts|255|Permission denied \(publickey\)
no forced command|plain|known_hosts|1|no forced command for this key on 127\.0\.0\.1
unknown host key|alpha|unknown_hosts|255|Host key verification failed
CASES

# Insisting on a pseudo-terminal (ssh -tt): restrict refuses it and ssh
# gives up at once; the work stays and goes with the next call.
modem alpha known_hosts -tt
call pty
check "pty: a failed call, alpha exit 7" test "$ALPHA_RC" = 7
check "pty: at once (${SECS}s)" test "$SECS" -lt 15
haslog "pty: the cause" "$a/spool/uucico.log" \
  "(0) openline: /usr/bin/ssh ended before the line carried anything (exit status 255): PTY allocation request failed on channel 0"
check "pty: the file stays queued" test -n "$(ls "$a/spool/beta/C" 2> /dev/null)"
modem alpha known_hosts
call after
check "after: alpha exit 0" test "$ALPHA_RC" = 0
check "after: the kept file arrived intact" cmp -s "$a/home/kept" "$b/pub/in/kept"

[ "$fails" = 0 ] || { tail -n ${SHOWLINES:-40} "$a/spool/uucico.log" "$b/spool/uucico.log"; tail -n 20 "$tmp/sshd.log"; }
finish
