#!/usr/bin/env bash
# The example services: the answering side started the way the socket unit
# (Accept=yes, the connection on standard input and output) and the inetd
# line start it, one process per connection, each taking a call; a renamed
# log (plain rotation) is left alone and the next run starts a new one.
set -uo pipefail
build=$1 src=$2
. "$src/tests/e2e/lib/check.sh"
tmp=$(mktemp -d)
act=""
cleanup() { stopchildren "$act"; wait 2> /dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
unset TZ  # the system's zone, as on a fresh machine
if ! command -v systemd-socket-activate > /dev/null; then
  echo "systemd-socket-activate missing (package systemd): skipped"; exit 0
fi
ex=$build/examples
unit=$ex/systemd/uucico@.service
port=$((40000 + RANDOM % 20000))
owner=()
[ "$(id -u)" = 0 ] && owner=(-o nobody)

printf 'b-in\na-in\n' | "$build/uusetup" -c "$tmp/alpha/conf" -s "$tmp/alpha/spool" \
  -p "$tmp/alpha/pub" -n beta -a "127.0.0.1:$port" "${owner[@]}" alpha > /dev/null
printf 'a-in\nb-in\n' | "$build/uusetup" -c "$tmp/beta/conf" -s "$tmp/beta/spool" \
  -p "$tmp/beta/pub" -n alpha -i stdio "${owner[@]}" beta > /dev/null
haslog "beta answers on stdio" "$tmp/beta/conf/config" "inmodem=stdio"

# What the units say: one service per connection, the connection as
# standard input and output.
haslog "socket unit accepts" "$ex/systemd/uucico.socket" "Accept=yes"
haslog "service on the socket (in)" "$unit" "StandardInput=socket"
haslog "service on the socket (out)" "$unit" "StandardOutput=socket"
haslog "timer every 15 minutes" "$ex/systemd/uucico-poll.timer" "OnCalendar=*:0/15"
hasline "poll service calls any" "$(cat "$ex/systemd/uucico-poll.service")" "ExecStart=/.*/uucico -s any"
# Executions run after the call, outside the answering service's sandbox.
hasline "answering service leaves executions (-q)" "$(cat "$unit")" "ExecStart=/.*/uucico -r 0 -q"
haslog "answering service starts uuxqt.service when it ends" "$unit" "OnSuccess=uuxqt.service"
haslog "... also after a failed call" "$unit" "OnFailure=uuxqt.service"
hasline "uuxqt.service runs uuxqt" "$(cat "$ex/systemd/uuxqt.service")" "ExecStart=/.*/uuxqt"
nolog "uuxqt.service keeps the MTA's own rights" "$ex/systemd/uuxqt.service" "NoNewPrivileges"

# The unit's command, with the installed programs replaced by the build's.
sbindir=$(sed -n 's|^ExecStart=\(.*\)/uucico .*|\1|p' "$unit")
read -r -a unitcmd <<< "$(sed -n 's|^ExecStart=||p' "$unit")"
unitcmd[0]=${unitcmd[0]/#$sbindir/$build}
# The inetd line: field 6 is the program, the rest its argv from argv[0].
read -r -a inetd <<< "$(grep -v '^#' "$ex/inetd.conf")"
check "inetd: stream tcp nowait" test "${inetd[*]:1:3}" = "stream tcp nowait"
inetdcmd=("${inetd[5]}")
for w in "${inetd[@]:7}"; do
  w=${w/#VELKSYSRC=*/VELKSYSRC=$tmp/beta/conf/config}
  inetdcmd+=("${w/#$sbindir/$build}")
done

queue() {  # name: a file for beta
  head -c 2000 /dev/urandom > "$tmp/$1"
  VELKSYSRC=$tmp/alpha/conf/config "$build/uuqueue" -d "$tmp/$1" "beta!~/in/$1" > /dev/null
}
callbeta() {  # name: alpha calls; the file must arrive
  queue "$1"
  VELKSYSRC=$tmp/alpha/conf/config timeout 60 "$build/uucico" -s beta -x 2 > "$tmp/alpha.out" 2>&1
  check "$1: alpha exit 0" test $? = 0
  for _ in $(seq 1 50); do cmp -s "$tmp/$1" "$tmp/beta/pub/in/$1" && break; sleep 0.1; done
  check "$1: file arrived" cmp -s "$tmp/$1" "$tmp/beta/pub/in/$1"
}
listen() {  # command...: serve the port the way the socket unit does
  systemd-socket-activate -l "127.0.0.1:$port" --accept --inetd \
    -E "VELKSYSRC=$tmp/beta/conf/config" "$@" > "$tmp/activate.out" 2>&1 &
  act=$!
  for _ in $(seq 1 50); do grep -q Listening "$tmp/activate.out" && break; sleep 0.1; done
}

listen "${unitcmd[@]}"
callbeta one
callbeta two
kill "$act"; wait "$act" 2> /dev/null; act=""
log=$tmp/beta/spool/uucico.log
check "two answering runs, one login each" test "$(grep -c 'login: login user Ualpha (UUCP link to alpha)' "$log")" = 2
nolog "nothing of the console in the connection's log" "$log" "TZ must be set"

# Rotation as the example file asks for it (logrotate when present, else a
# plain rename): the rotated log keeps its lines and the next run opens a
# new one.
if command -v logrotate > /dev/null; then
  sed -e "s|^/.*/uucico.log /.*/syslog {|$log $tmp/beta/spool/syslog {|" \
      -e "s|create 0600 .*|create 0600 $(id -un) $(id -gn)|" -e "s|^    compress$|    nocompress|" \
      "$ex/logrotate" > "$tmp/logrotate.conf"
  logrotate -f -s "$tmp/logrotate.state" "$tmp/logrotate.conf" > "$tmp/logrotate.out" 2>&1
  check "logrotate accepts the example: $(cat "$tmp/logrotate.out")" test $? = 0
  check "logrotate renamed the log" test -s "$log.1"
else
  mv "$log" "$log.1"
fi
before=$(md5sum < "$log.1")
listen "${inetdcmd[@]}"
callbeta three
kill "$act"; wait "$act" 2> /dev/null; act=""
check "rotated log untouched" test "$(md5sum < "$log.1")" = "$before"
check "new log after rotation" grep -q 'login: login user Ualpha' "$log"

# The connection the answering side inherits on standard input is a TCP
# socket like any other: TCP_NODELAY (without it every small g packet
# waits for the caller's delayed acknowledgement) and keep-alive, set
# before the first byte goes out.
if command -v strace > /dev/null; then
  tr=$tmp/answer.trace
  listen strace -f -yy -q -o "$tr" -e trace=setsockopt,write,sendto,sendmsg,writev "${unitcmd[@]}"
  callbeta four
  # The answering side (the traced program, the trace's first process) ends
  # by itself after the call; wait for it before anything is removed.
  for _ in $(seq 1 300); do
    first=$(awk 'NR == 1 { print $1 }' "$tr")
    grep -q "^$first +++ exited" "$tr" && break
    sleep 0.1
  done
  stopchildren "$act"; wait "$act" 2> /dev/null; act=""
  nodelay=$(grep -n 'setsockopt([0-9]*<TCP.*TCP_NODELAY, \[1\]' "$tr" | head -n 1 | cut -d: -f1)
  firstsend=$(grep -nE '(write|sendto|sendmsg|writev)\([0-9]+<TCP' "$tr" | head -n 1 | cut -d: -f1)
  check "answering on standard input: TCP_NODELAY (trace line ${nodelay:-none}) before the first send (line ${firstsend:-none})" \
    test "${nodelay:-0}" -gt 0 -a "${firstsend:-0}" -gt "${nodelay:-0}"
  check "answering on standard input: keep-alive" grep -q 'setsockopt([0-9]*<TCP.*SO_KEEPALIVE, \[1\]' "$tr"
else
  echo "strace missing (package strace): the socket tuning check skipped"
fi
finish
