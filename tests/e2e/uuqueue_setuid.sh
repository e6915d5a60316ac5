#!/usr/bin/env bash
# uuqueue installed set-user-id and set-group-id to the spool owner
# (daemon here), run by another user (nobody): it reads only its built-in
# configuration path, opens the files to send with the caller's rights (a
# file only the owner may read stays unread, through a link too), queues in
# the caller's name, checks request destinations with the caller's rights,
# and leaves the spool private to its owner.  uustat installed the same way
# shows the queue and lets the caller cancel or requeue only the caller's
# own jobs.  Needs root to set up the two accounts' files; skipped
# otherwise.
set -euo pipefail
build=$1 src=$2
if [ "$(id -u)" != 0 ] || ! command -v setpriv > /dev/null; then
  echo "skipped: needs root and setpriv"; exit 0
fi
. "$src/tests/e2e/lib/check.sh"
tmp=$(mktemp -d)
conf=$build/privtest/config
trap 'rm -rf "$tmp" "$conf"' EXIT
chmod 755 "$tmp"
owner=daemon caller=nobody
"$src/scripts/mknode" "$tmp/n" osprey kestrel 5550002 g
spool=$tmp/n/spool
chown -R "$owner:$owner" "$spool"
chmod 700 "$spool"
# The program built for this test reads $conf whatever the environment says.
cp "$tmp/n/conf/config" "$conf"
chmod 644 "$conf"
mkdir "$tmp/bin"
cp "$build/privtest/uuqueue_privtest" "$tmp/bin/uuqueue"
cp "$build/privtest/uustat_privtest" "$tmp/bin/uustat"
chown "$owner:$owner" "$tmp/bin/uuqueue" "$tmp/bin/uustat"
chmod 6755 "$tmp/bin/uuqueue" "$tmp/bin/uustat"
chmod 755 "$tmp/bin"

mkdir -m 755 "$tmp/home" "$tmp/closed"
chown "$caller" "$tmp/home"
printf 'mine\n' > "$tmp/home/mine.txt"
chown "$caller" "$tmp/home/mine.txt"
chmod 0604 "$tmp/home/mine.txt"
printf 'secret\n' > "$tmp/closed/secret"
chown "$owner" "$tmp/closed/secret"
chmod 0600 "$tmp/closed/secret"
ln -s "$tmp/closed/secret" "$tmp/home/link"
printf 'theirs\n' > "$tmp/home/readonly"
chmod 0644 "$tmp/home/readonly"   # owned by root

run_as_caller() {  # program args...
  local prog=$1; shift
  (cd "$tmp/home" && VELKSYSRC=/nonexistent/config VELKUSRRC=/nonexistent/user VELKDEBUG=9 TZ=UTC \
    setpriv --reuid="$caller" --regid=nogroup --clear-groups -- "$tmp/bin/$prog" "$@")
}
as_caller() { run_as_caller uuqueue "$@"; }

# The caller's own file: queued in the caller's name, the environment's
# configuration ignored.
out=$(as_caller mine.txt 'kestrel!~/in/')
check "job id" [ "$out" = C.kestrelA0001 ]
work=$spool/kestrel/C/'6$$djmt'
check "S line in the caller's name" \
  [ "$(cat "$work")" = "S $tmp/home/mine.txt ~/in/ $caller - D.ospreyA0001 0604" ]
check "data copied" [ "$(cat "$spool/kestrel/D/#n#yj0}")" = mine ]
for f in "$work" "$spool/kestrel/D/#n#yj0}" "$spool/SEQF"; do
  check "$f owned by the spool owner, 0600" [ "$(stat -c %U:%a "$f")" = "$owner:600" ]
done
check "spool directory private" [ "$(stat -c %U:%a "$spool/kestrel")" = "$owner:700" ]
if setpriv --reuid="$caller" --regid=nogroup --clear-groups -- cat "$work" > /dev/null 2>&1; then
  echo "FAIL: the caller reads the spool"; fails=$((fails + 1))
fi

before=$(find "$spool" -type f | sort)
refused() {  # refused NAME TEXT ARGS...: status 1, the message holds TEXT
  local name=$1 text=$2; shift 2
  if as_caller "$@" > /dev/null 2> "$tmp/err"; then
    echo "FAIL: $name accepted"; fails=$((fails + 1))
  elif ! grep -qF -- "$text" "$tmp/err"; then
    echo "FAIL: $name: message $(cat "$tmp/err")"; fails=$((fails + 1))
  else
    passes=$((passes + 1))
  fi
}
# Files the owner could read but the caller may not.
refused "the owner's private file" "cannot read $tmp/closed/secret: Permission denied" \
  "$tmp/closed/secret" 'kestrel!~/x'
refused "a link to it" "cannot read link: Permission denied" link 'kestrel!~/x'
refused "-u" "-u is not allowed" -u alice mine.txt 'kestrel!~/x'
# Request destinations are checked with the caller's rights.
refused "destination in a directory the caller may not write" "you may not write into $tmp/closed" \
  'kestrel!/pub/f' "$tmp/closed/f"
refused "existing file the caller may not write" "you may not write $tmp/home/readonly" \
  'kestrel!/pub/f' readonly
refused "the configuration directory" "you may not write into $tmp/n/conf" \
  'kestrel!/pub/permissn' "$tmp/n/conf/permissn"
check "nothing queued by refusals" [ "$(find "$spool" -type f | sort)" = "$before" ]

out=$(as_caller 'kestrel!/pub/f' sub/dir/)
check "request into the caller's own tree" [ "$out" = C.kestrelA0002 ]
line=$(cat "$spool/kestrel/C/"* | grep '^R')
check "R line" [ "$line" = "R /pub/f $tmp/home/sub/dir/ $caller - dir=$(stat -c %d:%i:%u "$tmp/home")" ]

# uustat: the caller sees the queue and may change only its own jobs.
# Queued by root without the set-user-id bit: what it makes in the spool
# still belongs to the spool owner, who must read and remove it.
theirs=$(VELKSYSRC=$conf "$build/uuqueue" -u alice "$tmp/home/mine.txt" 'kestrel!~/a')
check "root's queueing leaves nothing of its own in the spool" \
  [ -z "$(find "$spool" ! -user "$owner")" ]
printf '1700000000\tC.kestrelA0010\tSN2\tS /x ~/x alice - D.ospreyA0010 0644\n' > "$spool/kestrel/failed"
printf '1700000000\tC.kestrelA0011\tSN2\tS /y ~/y %s - D.ospreyA0011 0644\n' "$caller" >> "$spool/kestrel/failed"
chown "$owner:$owner" "$spool/kestrel/failed"
chmod 600 "$spool/kestrel/failed"
listing=$(run_as_caller uustat)
check "the caller sees the queue" grep -qE "^$theirs +A +S .* alice " <<<"$listing"
if run_as_caller uustat -k "$theirs" 2> "$tmp/err"; then echo "FAIL: another user's job cancelled"; fails=$((fails + 1)); fi
check "refusal message" grep -qF "you may not cancel job $theirs" "$tmp/err"
if run_as_caller uustat -r C.kestrelA0010 2> "$tmp/err"; then echo "FAIL: another user's job requeued"; fails=$((fails + 1)); fi
check "requeue refusal message" grep -qF "you may not queue again job C.kestrelA0010" "$tmp/err"
check "the caller cancels its own job" [ "$(run_as_caller uustat -k C.kestrelA0001)" = "C.kestrelA0001 cancelled" ]
check "and requeues its own failed job" [ -n "$(run_as_caller uustat -r C.kestrelA0011)" ]
check "the log names the caller" grep -qF "uustat: queued job C.kestrelA0001 for kestrel cancelled by $caller (1 data file removed)" "$spool/uucico.log"
check "the log is the owner's" [ "$(stat -c %U:%a "$spool/uucico.log")" = "$owner:600" ]
finish
