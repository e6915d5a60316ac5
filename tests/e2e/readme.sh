#!/usr/bin/env bash
# The set-up examples of README.md, run as they stand there, so that they
# cannot rot: for each way of linking two systems (tcp, socket, modem,
# direct) the blocks marked "<!-- example NAME NODE STEP -->" are taken
# from the README and run for the nodes alpha and beta, and alpha's call
# must deliver its file into beta's public directory.
#
# The programs are the ones `cmake --install` puts in a staging directory.
# What stands in for a real machine:
#   - the installed paths become per-node directories of a temporary tree
#     (the fixed table `paths` below), and uusetup gets that tree's
#     -c/-s/-p (and -o nobody when run as root);
#   - the host name beta.example is the loopback, the ports are free ones;
#   - tools/modemsim stands in for the modems at /dev/ttyS0, tools/linesim
#     for the cable at /dev/ttyS1, and a few lines of shell for getty and
#     login on beta's end of the cable;
#   - steps marked "system" (systemctl, useradd) are not run: the socket
#     unit's command runs under systemd-socket-activate as in
#     tests/e2e/services.sh.
set -uo pipefail
build=$1 src=$2
. "$src/tests/e2e/lib/check.sh"
. "$src/scripts/lib/twonode.sh"
tmp=$(mktemp -d)
act=""
cleanup() {
  stopchildren "$act"
  twonode_cleanup 2> /dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
unset TZ  # the system's zone, as on a fresh machine
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$tmp/inst cmake --install "$build" > "$tmp/install.out" 2>&1 ||
  { echo "FAIL: cmake --install"; cat "$tmp/install.out"; exit 1; }
sbin=$tmp/inst$prefix/sbin bin=$tmp/inst$prefix/bin
share=$tmp/inst$prefix/share/velkpost/examples
TN_BUILD=$build TN_TMP=$tmp TN_PIDS=""
mkdir -p "$tmp/phone"
owner=()
[ "$(id -u)" = 0 ] && owner=(-o nobody)
# The link's passwords: the first one typed on beta is alpha's login there.
declare -A answers=([alpha]=$'beta-logs-in-here\nalpha-logs-in-there\n'
                    [beta]=$'alpha-logs-in-there\nbeta-logs-in-here\n')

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
      -e "s|/usr/local/sbin/uucico-login|$root/sbin/uucico-login|g" \
      -e "s|/usr/local/sbin/|$sbin/|g" \
      -e "s|/usr/local/share/velkpost/examples/|$share/|g" \
      -e "s|beta\.example:5400|127.0.0.1:$port|g" \
      -e "s|beta\.example:540|127.0.0.1:$port|g" \
      -e "s|-l 5400 |-l $port |g"
}

runblock() {  # example node step: run the block in that node's tree
  local ex=$1 node=$2 step=$3 root=$tmp/$1/$2 text
  text=$(block "$ex" "$node" "$step")
  if [ -z "$text" ]; then echo "FAIL: no README block $ex $node $step"; return 1; fi
  mkdir -p "$root/sbin"
  printf '%s' "${answers[$node]}" |
    PATH=$sbin:$bin:$PATH timeout 120 bash -ec "
      uusetup() { '$sbin/uusetup' -c '$root/etc' -s '$root/spool' -p '$root/pub' ${owner[*]} \"\$@\"; }
      $text" > "$tmp/$ex-$node-$step.out" 2>&1
}

# getty and login on beta's end of the cable: wait for a carriage return,
# prompt for the login and the password, then start the account's shell
# on the line as login would.
getline() {  # fd var: one line ended by CR or LF, at most 60 s; false on none
  local c line=""
  while IFS= read -r -N 1 -t 60 -u "$1" c; do
    case $c in $'\r' | $'\n') printf -v "$2" '%s' "$line"; return 0 ;; esac
    line+=$c
  done
  return 1
}
fakegetty() {  # device shell
  local dev=$1 shell=$2 name="" pw
  exec 3<> "$dev"
  stty raw -echo <&3
  while [ -z "$name" ]; do
    getline 3 name || exit 1
    [ -n "$name" ] || printf '\r\nlogin: ' >&3
  done
  printf '\r\nPassword:' >&3
  getline 3 pw || exit 1
  printf '\r\n' >&3
  LOGNAME=$name exec "$shell" <&3 >&3 2> /dev/null
}

delivered() {  # example
  local got=$tmp/$1/beta/pub/in/hosts
  for _ in $(seq 1 50); do cmp -s /etc/hosts "$got" && return 0; sleep 0.1; done
  return 1
}

for ex in ${README_EXAMPLES:-tcp socket modem direct}; do
  port=$((40000 + RANDOM % 20000))
  for node in beta alpha; do
    runblock "$ex" "$node" setup
    check "$ex: $node set-up runs" test $? = 0
  done
  a=$tmp/$ex/alpha b=$tmp/$ex/beta
  case $ex in
    tcp)
      runblock tcp beta answer & act=$!
      check "tcp: beta listens" waitlisten "$port" 60 ;;
    socket)
      check "socket: the system step exists" test -n "$(block socket beta system)"
      if ! command -v systemd-socket-activate > /dev/null; then
        echo "systemd-socket-activate missing (package systemd): socket example skipped"; continue
      fi
      unit=$share/systemd/uucico@.service
      read -r -a cmd <<< "$(sed -n 's|^ExecStart=||p' "$unit")"
      cmd[0]=$tmp/inst${cmd[0]}
      systemd-socket-activate -l "127.0.0.1:$port" --accept --inetd \
        -E "VELKSYSRC=$b/etc/config" "${cmd[@]}" > "$tmp/activate.out" 2>&1 & act=$!
      for _ in $(seq 1 50); do grep -q Listening "$tmp/activate.out" && break; sleep 0.1; done ;;
    modem)
      twonode_start_modem 5550001 9600; sed -i "s|^device=/dev/ttyS0$|device=$TN_PTY|" "$a/etc/modem.MDM"
      twonode_start_modem 5550002 9600; sed -i "s|^device=/dev/ttyS0$|device=$TN_PTY|" "$b/etc/modem.MDM"
      runblock modem beta answer & act=$!
      sleep 1 ;;
    direct)
      check "direct: the system step exists" test -n "$(block direct beta system)"
      twonode_start_line || { echo "FAIL: linesim"; continue; }
      sed -i "s|^device=/dev/ttyS1$|device=$TN_LINE_A|" "$a/etc/direct.MDM"
      (fakegetty "$TN_LINE_B" "$b/sbin/uucico-login") > "$tmp/getty.out" 2>&1 & act=$!
      sleep 0.3 ;;
  esac
  runblock "$ex" alpha call
  check "$ex: alpha's call block exit 0" test $? = 0
  check "$ex: the file arrived at beta" delivered "$ex"
  hasline "$ex: uustat shows the call done" "$(cat "$tmp/$ex-alpha-call.out")" "beta .* 12 done"
  [ "$ex" = socket ] && stopchildren "$act"
  wait "$act" 2> /dev/null
  act=""
  for f in "$a/spool/uucico.log" "$b/spool/uucico.log"; do
    for text in "Unknown keyword" "must be set" "No parameter" "Invalid or system option" "Unable to convert"; do
      nolog "$ex: no \"$text\" in $f" "$f" "$text"
    done
  done
  [ "$fails" = 0 ] || { echo "--- $ex logs"; tail -n 15 "$a/spool/uucico.log" "$b/spool/uucico.log" "$tmp/$ex"-*.out 2> /dev/null; }
done
finish
