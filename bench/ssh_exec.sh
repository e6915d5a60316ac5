#!/usr/bin/env bash
# UUCP over SSH on the loopback: a 64 MB file sent over an exec: line
# through the real ssh and sshd with the t protocol, beside a plain
# `ssh ... 'cat > file'` of the same data with the same ssh options in the
# same run.  The call's data phase is its time minus that of a call with a
# 1-byte file (log-in, handshake, hang-up).  Each side's processor time
# (uucico only, not ssh) is sampled from /proc while the call runs.
# Prints each figure beside its bound:
#   data phase >= 90 % of the plain ssh copy's rate,
#   <= 0.02 s of processor time per MB on each side.
#
#   bench/ssh_exec.sh [BUILD_DIR] [MB]     (as root: it makes an account and runs sshd)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
mb=${2:-64}
proto=${3:-t}
[ "$(id -u)" = 0 ] || { echo "ssh_exec: needs root (an account and sshd)"; exit 1; }
sshd=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd" ] || { echo "ssh_exec: sshd missing (openssh-server)"; exit 1; }
. "$src/scripts/lib/tcpnodes.sh"
export TZ=UTC
tmp=$(mktemp -d)
chmod 755 "$tmp"
account=velkbn$$
sshdpid=""
cleanup() { stopchildren "$sshdpid"; wait 2> /dev/null; userdel -f "$account" > /dev/null 2>&1; rm -rf "$tmp"; }
trap cleanup EXIT
a=$tmp/alpha b=$tmp/beta k=$tmp/keys
mkdir -p "$k" "$tmp/home" "$tmp/auth"
"$src/scripts/mknode" "$a" alpha beta '""' "$proto" > /dev/null
"$src/scripts/mknode" "$b" beta alpha '""' t > /dev/null
useradd --no-create-home --home-dir "$tmp/home" --shell /bin/sh "$account" && usermod -p '*' "$account"
printf 'device=stdio\noptions=reliable\n' > "$b/conf/in.MDM"
for key in host alpha plain; do ssh-keygen -q -t ed25519 -N '' -f "$k/$key"; done
port=$(tcp_freeport)
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$k/host.pub")" > "$k/known_hosts"
{
  echo "restrict,command=\"VELKSYSRC=$b/conf/config exec $build/uucico -w Ualpha\" $(cat "$k/alpha.pub")"
  cat "$k/plain.pub"
} > "$tmp/auth/$account"
chown -R "$account" "$b" "$tmp/home"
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
CFG
"$sshd" -D -e -f "$tmp/sshd_config" > "$tmp/sshd.log" 2>&1 &
sshdpid=$!
for _ in $(seq 1 300); do grep -q "Server listening" "$tmp/sshd.log" && break; sleep 0.1; done

sshopts="-T -a -x -e none -F none -o BatchMode=yes -o LogLevel=ERROR -o StrictHostKeyChecking=yes -o UserKnownHostsFile=$k/known_hosts -o IdentitiesOnly=yes -p $port"
printf 'device=exec:/usr/bin/ssh %s -i %s %s@%%s\n' "$sshopts" "$k/alpha" "$account" > "$a/conf/ssh.MDM"
printf 'beta Any ssh 9600 127.0.0.1 %s\n' "$proto" > "$a/conf/systems"

nowns() { date +%s%N; }
ticks() {  # pid: user + system clock ticks so far (empty when gone)
  local s
  s=$(cat "/proc/$1/stat" 2> /dev/null) || return
  s=${s##*) }
  set -- $s
  echo $(( ${12} + ${13} ))
}
# One call sending FILE; sets SECS (wall), ACPU and BCPU (seconds of each uucico).
call() {  # file
  rm -rf "$b/pub/in"
  VELKSYSRC=$a/conf/config "$build/uuqueue" -d "$1" 'beta!~/in/' > /dev/null
  local t0 t1 apid bpid="" at=0 bt=0 v hz
  hz=$(getconf CLK_TCK)
  t0=$(nowns)
  VELKSYSRC=$a/conf/config "$build/uucico" -r 1 -s beta -x 1 > "$tmp/alpha.out" 2>&1 &
  apid=$!
  while [ -d "/proc/$apid" ] && [ "$(awk '{print $3}' "/proc/$apid/stat" 2> /dev/null)" != Z ]; do
    v=$(ticks "$apid"); [ -n "$v" ] && at=$v
    [ -z "$bpid" ] && bpid=$(pgrep -u "$account" -f "uucico -w Ualpha" | head -n 1)
    if [ -n "$bpid" ]; then v=$(ticks "$bpid"); [ -n "$v" ] && bt=$v; fi
    sleep 0.05
  done
  wait "$apid"
  t1=$(nowns)
  SECS=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  ACPU=$(awk -v t="$at" -v h="$hz" 'BEGIN { printf "%.3f", t / h }')
  BCPU=$(awk -v t="$bt" -v h="$hz" 'BEGIN { printf "%.3f", t / h }')
  cmp -s "$1" "$b/pub/in/$(basename "$1")" || echo "ssh_exec: the file did not arrive intact"
}

head -c 1 /dev/urandom > "$tmp/one"
head -c $((mb * 1048576)) /dev/urandom > "$tmp/big"
# The plain copy, same options, same data.
t0=$(nowns)
/usr/bin/ssh $sshopts -i "$k/plain" "$account@127.0.0.1" "cat > $tmp/home/copy" < "$tmp/big"
t1=$(nowns)
plain=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
cmp -s "$tmp/big" "$tmp/home/copy" || echo "ssh_exec: the plain copy differs"
rm -f "$tmp/home/copy"
call "$tmp/one"; small=$SECS
call "$tmp/big"; big=$SECS acpu=$ACPU bcpu=$BCPU
awk -v mb="$mb" -v plain="$plain" -v small="$small" -v big="$big" -v ac="$acpu" -v bc="$bcpu" 'BEGIN {
  data = big - small; if (data <= 0) data = 0.001
  pr = mb / plain; cr = mb / data
  printf "plain ssh copy, %d MB:      %.3f s = %.1f MB/s\n", mb, plain, pr
  printf "call, 1-byte file:          %.3f s (log-in, handshake, hang-up)\n", small
  printf "call, %d MB file:           %.3f s; data phase %.3f s = %.1f MB/s = %.1f %% of the plain copy (bound >= 90 %%)\n", mb, big, data, cr, 100 * cr / pr
  printf "processor time per MB:      caller %.4f s, answerer %.4f s (bound <= 0.02 s each)\n", ac / mb, bc / mb
  ok = (100 * cr / pr >= 90) && (ac / mb <= 0.02) && (bc / mb <= 0.02)
  print ok ? "ssh_exec: within the bounds" : "ssh_exec: OUTSIDE the bounds"
  exit ok ? 0 : 1 }'
