#!/usr/bin/env bash
# uulog through the installed tree: the log and the transfer log, filtered
# by neighbour, user and job against logs written out by hand (lines of
# the short form too), the last lines, and -f following appended lines and
# a rotated log while it sleeps in its wait; then the logs of a real call,
# where one job's lines are found in both logs.
set -uo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-uulog-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
follower=
trap 'stopchildren $follower; tcp_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$tmp/inst cmake --install "$build" > "$tmp/install.out" 2>&1
root=$tmp/inst$prefix
check "uulog installed" test -x "$root/bin/uulog"
mkdir -p "$tmp/bin"
for p in sbin/uucico bin/uustat bin/uuqueue bin/uulog; do ln -s "$root/$p" "$tmp/bin/"; done
tcp_setup "$tmp/bin" "$src" "$tmp" g
A=$tmp/alpha/spool
ulog() { VELKSYSRC=$tmp/alpha/conf/config "$tmp/bin/uulog" "$@"; }

hasline "--version" "$(ulog --version)" "uulog \(Velkpost\) [0-9.]+"
hasline "--help" "$(ulog --help)" "usage: uulog .*"
rc=0; ulog -x > /dev/null 2>&1 || rc=$?
check "unknown option: status 1" test "$rc" = 1
rc=0; ulog -n many > /dev/null 2>&1 || rc=$?
check "-n without a number: status 1" test "$rc" = 1

# Logs written by hand: two runs interleaved, a run's line before its call
# (no neighbour), a line naming beta in its text only, a short-form line,
# and a caller whose name was shown safe.
cat > "$A/uucico.log" <<'LOG'
2026-12-13 10:17:01 [4123] (0) uucico: calling out
2026-12-13 10:17:04 [4123 beta] (0) alpha connected to host beta at 9600 bps using g protocol
2026-12-13 10:17:04 [4200 gamma] (0) alpha called by gamma at 9600 bps using g protocol
2026-12-13 10:17:05 [4123 beta] (0) Job C.betaN0001 not sent (SN2): kept in /s/beta/failed
2026-12-13 10:17:06 [4200 gamma] (0) rrfile: C.betaN00012 is not beta's
2026-12-13 10:17:07 [4300] (0) uustat: queued job C.betaN0002 for beta cancelled by root (0 data files removed)
12/13-10:18 uupoll: poll of beta queued
2026-12-13 10:17:08 [4400 x?y] (0) startup: Unknown host "x]y"
LOG
cat > "$A/syslog" <<'LOG'
2026-12-13 10:17:05 beta -> C.betaN0001 alice refused-SN2 0 bytes 0.00 s 0 B/s /home/alice/a ~/a
2026-12-13 10:17:06 gamma <- - alice received 10 bytes 1.00 s 10 B/s /g/alice ~/in/alice
2026-12-13 10:17:09 beta -> C.betaN0003 bob sent 200 bytes 2.00 s 100 B/s /home/bob/b ~/b
beta!~/old (/s/old) (12/13-10:18:00) <- 7 / 0.01 secs
LOG
check "no filter: the whole log" test "$(ulog)" = "$(cat "$A/uucico.log")"
check "-s beta: beta's calls, and the lines outside a call that name beta" \
  test "$(ulog -s beta)" = "$(sed -n '2p;4p;6p;7p' "$A/uucico.log")"
check "-s gamma" test "$(ulog -s gamma | cut -d' ' -f3 | tr '\n' ' ')" = "[4200 [4200 "
check "-s names a caller as the prefix shows it" test "$(ulog -s 'x]y' | wc -l)" = 1
check "-j: the job as a word" test "$(ulog -j C.betaN0001 | cut -d' ' -f3 | tr '\n' ' ')" = "[4123 "
check "-n 2: the last two" test "$(ulog -n 2 | tr '\n' /)" = \
  '12/13-10:18 uupoll: poll of beta queued/2026-12-13 10:17:08 [4400 x?y] (0) startup: Unknown host "x]y"/'
check "-t: the transfer log" test "$(ulog -t)" = "$(cat "$A/syslog")"
check "-t -s beta" test "$(ulog -t -s beta)" = "$(sed -n '1p;3p;4p' "$A/syslog")"
check "-u alice: the transfer log" test "$(ulog -u alice | cut -d' ' -f3,6 | tr '\n' /)" = "beta alice/gamma alice/"
check "-u bob -s beta" test "$(ulog -u bob -s beta | cut -d' ' -f5)" = C.betaN0003
check "-u with another neighbour: nothing" test -z "$(ulog -u bob -s gamma)"
check "-t -j" test "$(ulog -t -j C.betaN0001 | wc -l)" = 1

# -f: lines appended later, and a rotated log, come as they are written;
# between them uulog sleeps in its wait.
ulog -f -s beta > "$tmp/followed" 2> "$tmp/follow.err" &
follower=$!
waitlines() {  # N: the output has N lines (up to 20 s)
  for _ in $(seq 1 400); do [ "$(wc -l < "$tmp/followed")" -ge "$1" ] && return 0; sleep 0.05; done
  return 1
}
check "-f: the matching lines first" waitlines 4
echo "2026-12-13 10:20:00 [4500 beta] (0) appended" >> "$A/uucico.log"
echo "2026-12-13 10:20:00 [4500 gamma] (0) not shown" >> "$A/uucico.log"
check "-f: an appended line" waitlines 5
mv "$A/uucico.log" "$A/uucico.log.1"
printf '2026-12-13 10:21:00 [4600 beta] (0) after rotation\n' > "$A/uucico.log"
check "-f: the rotated log's new file" waitlines 6
check "-f: what was followed" test "$(tail -n 2 "$tmp/followed" | cut -d' ' -f6- | tr '\n' /)" = "appended/after rotation/"
sleep 1
state=$(awk '{print $3}' "/proc/$follower/stat" 2>/dev/null)
ticks=$(awk '{print $14 + $15}' "/proc/$follower/stat" 2>/dev/null)
check "-f: asleep in its wait (state $state)" test "$state" = S
check "-f: no busy loop (${ticks} ticks of CPU)" test "${ticks:-999}" -lt 20
stopchildren "$follower"; wait "$follower" 2> /dev/null; follower=

# A real call: alpha sends a file and asks for one; the job's id finds its
# lines in both logs.
: > "$A/uucico.log"; : > "$A/syslog"
mkdir -p "$tmp/beta/pub/out"
printf 'to beta\n' > "$tmp/alpha/home/up.txt"
printf 'to alpha\n' > "$tmp/beta/pub/out/down.txt"
job=$(tcp_queue alpha "$tmp/alpha/home/up.txt" 'beta!~/in/up.txt')
tcp_call
check "the call ended well" test "$ALPHA_RC $BETA_RC" = "0 0"
check "-s beta: no line of another call" test -z "$(ulog -s beta | grep -E '^[0-9-]+ [0-9:]+ \[[0-9]+ [^]]+\]' | grep -v '^[0-9-]* [0-9:]* \[[0-9]* beta\] ')"
check "-s beta: the call's lines" test "$(ulog -s beta | grep -c '^[0-9-]* [0-9:]* \[[0-9]* beta\] ')" -gt 5
hasline "-t -j: the job's transfer line" "$(ulog -t -j "$job")" \
  "[0-9-]{10} [0-9:]{8} beta -> ${job//./\\.} [^ ]+ sent 8 bytes [0-9]+\.[0-9]{2} s [0-9]+ B/s $tmp/alpha/home/up\.txt ~/in/up\.txt"
check "-j: the job in uucico.log" test "$(ulog -j "$job" | wc -l)" -ge 1
[ "$fails" = 0 ] || { cat "$tmp/follow.err" "$tmp/followed"; tail -n 20 "$A/uucico.log"; }
finish
