#!/usr/bin/env bash
# uustat: per neighbour the host status with its name, a call in progress
# (only while its process lives), the queued jobs in queue order and the
# failed jobs, as aligned text and as JSON; -k cancels a job with its spool
# data, -r queues a failed job again; both are logged.
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d /tmp/velk-e2e-uustat-XXXXXX)   # a path of fixed length
trap 'rm -rf "$tmp"' EXIT
. "$src/tests/e2e/lib/check.sh"
"$src/scripts/mknode" "$tmp/n" osprey kestrel 5550002 g
echo "heron Any out 9600 5550003 g ogin: Uosprey ssword: x" >> "$tmp/n/conf/systems"
export VELKSYSRC=$tmp/n/conf/config TZ=UTC
spool=$tmp/n/spool
uq() { "$build/uuqueue" "$@"; }
now=$(date +%s)

printf 'hello\n' > "$tmp/a.txt"
printf 'hello world' > "$tmp/b.txt"
: > "$tmp/c.txt"
mkdir "$tmp/got"
j1=$(uq -u alice "$tmp/a.txt" 'kestrel!~/in/')
j2=$(uq -u bob -g n 'kestrel!/pub/big' "$tmp/got/")
j3=$(uq -u carol "$tmp/b.txt" "$tmp/c.txt" 'kestrel!~/')
check "job ids" [ "$j1 $j2 $j3" = "C.kestrelA0001 C.kestreln0002 C.kestrelA0004" ]
# Ages: the first two five days old, the third three hours.
for f in "$spool"/kestrel/C/*; do
  if grep -q carol "$f"; then touch -d "@$((now - 3 * 3600 - 60))" "$f"
  else touch -d "@$((now - 5 * 86400 - 60))" "$f"; fi
done
printf '1700000000\tC.kestrelA0007\tSN2\tS /tmp/q ~/q alice - D.ospreyA0007 0644\n' > "$spool/kestrel/failed"
printf '1700000060\tC.kestrelA0008\tCN\tR /pub/r /tmp/r bob -\n' >> "$spool/kestrel/failed"
# A call in progress with kestrel (this shell is its live process); heron's
# file names a process that has ended.
printf 'system=kestrel\npid=%s\nprotocol=g\nrole=master\ndirection=send\nfile=%s\njob=C.kestrelA0042\nbytes=1200\ntotal=4800\nrate=512\nstarted=1700000000\nupdated=%s\n' \
  $$ "$tmp/a.txt" "$now" > "$spool/kestrel/progress"
sleep 0 & dead=$!; wait $dead
mkdir -p "$spool/heron"
printf 'system=heron\npid=%s\nprotocol=g\nrole=slave\ndirection=receive\nfile=/x\nbytes=1\ntotal=2\n' $dead \
  > "$spool/heron/progress"

out=$("$build/uustat")
text=$(printf '%s\n' "$out" | sed '/^Statistics since/d')
hasline "statistics header" "$out" "Statistics since [0-9]{2}/[0-9]{2}-[0-9]{2}:[0-9]{2}"
hasline "heron's status with its name" "$out" "heron +0 .* 0 5 no call yet"
hasline "kestrel's status with its name" "$out" "kestrel +0 .* 0 5 no call yet"
hasline "the call in progress" "$out" \
  "Call in progress with kestrel \\(process $$\\): g protocol, master, sending $tmp/a.txt \\(job C\\.kestrelA0042\\): 1200 of 4800 bytes \\(25%\\), 512 bytes/s, 0:07 left, started 11/14-22:13, updated [0-9]+s ago"
check "no call shown for a process that has ended" [ -z "$(grep -i 'progress with heron' <<<"$out" || true)" ]
# The columns, widths worked out from the longest cell of each: job 14,
# grade 5, kind 4, size 4 and age 3 (right-aligned), user 5, file 33.
q() { printf '%-14s  %-5s  %-4s  %4s  %3s  %-5s  %-33s  %s\n' "$@"; }
expected="
Queued for kestrel:
$(q job grade kind size age user file destination)
$(q C.kestrelA0001 A S 6 5d alice "$tmp/a.txt" '~/in/')
$(q C.kestrelA0004 A S 11 3h carol "$tmp/b.txt" '~/')
$(q C.kestrelA0004 A S 0 3h carol "$tmp/c.txt" '~/')
$(q C.kestreln0002 n R - 5d bob /pub/big "$tmp/got/")"
check "queue table" grep -qF -- "$expected" <<<"$out"
[ "$fails" = 0 ] || printf '%s\n' "$out"
# -q: one line per neighbour with work: jobs, files, bytes, the oldest
# job's age, failed jobs, a poll; with -u only that user's jobs.
s() { printf '%-9s  %4s  %5s  %5s  %6s  %6s  %s\n' "$@"; }
check "-q summary" test "$("$build/uustat" -q)" = "$(s neighbour jobs files bytes oldest failed poll; s kestrel 3 4 17 5d 2 -)"
check "-q -u alice" test "$("$build/uustat" -q -u alice)" = "$(s neighbour jobs files bytes oldest failed poll; s kestrel 1 1 6 5d 1 -)"
out=$("$build/uustat" -a -u bob)
check "-a -u bob: bob's queued job only" test "$(grep -c '^C\.kestrel' <<<"$out")" = 2
check "-a -u bob: the request and the failed job" grep -qE '^C\.kestreln0002 .* bob .*' <<<"$out"
check "-a -u bob: no statistics" test -z "$(grep -E 'Statistics|alice|carol' <<<"$out" || true)"
rc=0; "$build/uustat" -m -u bob > /dev/null 2>&1 || rc=$?
check "-m with -u refused" test "$rc" = 1
f() { printf '%-14s  %-11s  %-6s  %-4s  %-5s  %-6s  %s\n' "$@"; }
expected="
Failed for kestrel (uustat -r JOB queues a job again):
$(f job failed reason kind user file destination)
$(f C.kestrelA0007 11/14-22:13 SN2 S alice /tmp/q '~/q')
$(f C.kestrelA0008 11/14-22:14 CN R bob /pub/r /tmp/r)"
check "failed table" grep -qF -- "$expected" <<<"$out"
# The order of the parts: statistics, then per neighbour its call, queue,
# failed work.
check "sections in order" [ "$(grep -oE '^(host|Call|Queued|Failed)' <<<"$text" | tr '\n' ' ')" = "host Call Queued Failed " ]
out=$("$build/uustat" -s HERON)
check "-s shows one neighbour" [ "$(grep -c 'no call yet' <<<"$out")" = 1 ]
hasline "-s in any letter case" "$out" "heron +0 .* 5 no call yet"

json=$("$build/uustat" --json)
check "json: the job, its grade and size" grep -qF \
  '{"job":"C.kestrelA0001","grade":"A","kind":"S","file":"'"$tmp"'/a.txt","destination":"~/in/","size":6,' <<<"$json"
check "json: a request has no size" grep -qF '"kind":"R","file":"/pub/big","destination":"'"$tmp"'/got/","size":null' <<<"$json"
check "json: status name" grep -qF '"name":"kestrel","status":5,"statusname":"no call yet"' <<<"$json"
check "json: failed job" grep -qF '{"job":"C.kestrelA0008","when":1700000060,"reason":"CN","kind":"R","file":"/pub/r","destination":"/tmp/r","user":"bob","line":"R /pub/r /tmp/r bob -"}' <<<"$json"
check "json: progress" grep -qF "\"progress\":{\"pid\":$$,\"protocol\":\"g\",\"role\":\"master\",\"direction\":\"send\",\"file\":\"$tmp/a.txt\",\"job\":\"C.kestrelA0042\",\"bytes\":1200,\"total\":4800,\"rate\":512,\"started\":1700000000,\"updated\":$now}" <<<"$json"
check "json: no progress for heron" grep -qF '"name":"heron","status":5,"statusname":"no call yet","calls":0,"connected":0,"filessent":0,"filesrecv":0,"bytessent":0,"bytesrecv":0,"packets":0,"errors":0,"lastattempt":0,"lastsuccess":0,"failures":0,"retry":0,"reason":"","poll":false,"queued":[],"failed":[],"received":[],"progress":null}' <<<"$json"
if command -v python3 > /dev/null; then
  check "json parses" python3 -c 'import json,sys; d=json.load(sys.stdin); assert len(d["hosts"]) == 2' <<<"$json"
fi

# The record of calls as uucico leaves it (tab-separated: neighbour, last
# attempt, last success, failures in a row, retry after, reason), with a
# damaged line and a reason carrying an escape sequence; a poll queued for
# heron.
printf '# comment\nkestrel\t1700000000\t1699990000\t3\t1700001800\tcould not connect\033]0;x\n' > "$spool/hostcalls"
printf 'heron\t1700000100\t1700000100\t0\t0\t\nbroken\tline\n' >> "$spool/hostcalls"
mkdir "$spool/.poll" && : > "$spool/.poll/heron"
out=$("$build/uustat")
r() { printf '%-9s  %-12s  %-12s  %8s  %-11s  %s\n' "$@"; }
expected="
Recent calls:
$(r neighbour 'last attempt' 'last success' failures 'retry after' 'last failure')
$(r heron 11/14-22:15 11/14-22:15 0 - 'poll queued; -')
$(r kestrel 11/14-22:13 11/14-19:26 3 11/14-22:43 'could not connect?]0;x')"
check "recent calls table" grep -qF -- "$expected" <<<"$out"
[ "$fails" = 0 ] || printf '%s\n' "$out"
json=$("$build/uustat" -j)
check "json: the record of calls" grep -qF '"errors":0,"lastattempt":1700000000,"lastsuccess":1699990000,"failures":3,"retry":1700001800,"reason":"could not connect?]0;x","poll":false,' <<<"$json"
check "json: a poll queued" grep -qF '"name":"heron",' <<<"$(grep -oE '"name":"heron",[^]]*"poll":true' <<<"$json")"
m() { printf '%-9s  %-13s  %-12s  %-12s  %8s  %-11s  %s\n' "$@"; }
check "-m status per neighbour" test "$("$build/uustat" -m)" = "$(m neighbour status 'last attempt' 'last success' failures 'retry after' 'last failure'
  m heron '5 no call yet' 11/14-22:15 11/14-22:15 0 - -
  m kestrel '5 no call yet' 11/14-22:13 11/14-19:26 3 11/14-22:43 'could not connect?]0;x')"
check "-m -s kestrel" test "$("$build/uustat" -m -s kestrel | wc -l)" = 2
rm -r "$spool/hostcalls" "$spool/.poll"

# A file being received (its size not known yet), then the pause between
# two files.
progress() {  # role direction file bytes total rate
  printf 'system=kestrel\npid=%s\nprotocol=g\nrole=%s\ndirection=%s\nfile=%s\nbytes=%s\ntotal=%s\nrate=%s\nstarted=1700000000\nupdated=%s\n' \
    $$ "$1" "$2" "$3" "$4" "$5" "$6" "$now" > "$spool/kestrel/progress"
}
progress slave receive /in/x 300 0 100
hasline "receiving, size unknown" "$("$build/uustat")" \
  "Call in progress with kestrel \\(process $$\\): g protocol, slave, receiving /in/x: 300 bytes, 100 bytes/s, started 11/14-22:13, updated [0-9]+s ago"
progress master send '' 0 0 0
hasline "between files" "$("$build/uustat")" \
  "Call in progress with kestrel \\(process $$\\): g protocol, master, between files, started 11/14-22:13, updated [0-9]+s ago"
rm "$spool/kestrel/progress"
check "no call once the file is gone" [ -z "$(grep 'in progress' <<<"$("$build/uustat")" || true)" ]

# A work file made by hand: no job id, an escape character in a name.
printf 'S /tmp/e\033]0;x ~/e dave - D.0\n' > "$spool/kestrel/C/ZZ"
out=$("$build/uustat")
check "control characters shown escaped" grep -qF '/tmp/e\x1b]0;x' <<<"$out"
check "stored name as the job" grep -qE '^ZZ +\? +S ' <<<"$out"
check "json escape" grep -qF '"file":"/tmp/e\u001b]0;x"' <<<"$("$build/uustat" -j)"
rm "$spool/kestrel/C/ZZ"

# -r: the failed job's line is queued again under the job's own id.
out=$("$build/uustat" -r C.kestrelA0007)
check "requeued under its own id" [ "$out" = C.kestrelA0007 ]
check "the line is queued" grep -qE '^C\.kestrelA0007 +A +S +- +[0-9]+s +alice +/tmp/q +~/q$' <<<"$("$build/uustat")"
check "the failed file keeps the other job" [ "$(cut -f2 "$spool/kestrel/failed")" = C.kestrelA0008 ]
check "requeue logged" grep -qE "^$LOGP"'\(0\) uustat: failed job C.kestrelA0007 for kestrel queued again by root$' "$spool/uucico.log"
# -k waits for no call: while a live process holds kestrel's conversation
# lock (this shell here), the job stays.
exec 9> "$spool/kestrel/lock"
flock -n 9
echo $$ >&9
if "$build/uustat" -k C.kestrelA0004 2> "$tmp/err"; then echo "FAIL: cancelled during a call"; fails=$((fails + 1)); fi
check "in a call message" grep -qF "uustat: kestrel is in a call (process $$); try again when it has ended" "$tmp/err"
check "the job stays during the call" grep -qE '^C\.kestrelA0004 ' <<<"$("$build/uustat")"
exec 9>&-
# -k: a queued job with its two data files, then a failed job.
data_before=$(find "$spool/kestrel/D" -type f | wc -l)
check "cancel" [ "$("$build/uustat" -k C.kestrelA0004)" = "C.kestrelA0004 cancelled" ]
check "its data files are gone" [ "$(find "$spool/kestrel/D" -type f | wc -l)" = $((data_before - 2)) ]
check "the job is gone" [ -z "$(grep -F C.kestrelA0004 <<<"$("$build/uustat")" || true)" ]
check "cancel logged" grep -qE "^$LOGP"'\(0\) uustat: queued job C.kestrelA0004 for kestrel cancelled by root \(2 data files removed\)$' "$spool/uucico.log"
check "cancel a failed job" [ "$("$build/uustat" -k C.kestrelA0008)" = "C.kestrelA0008 cancelled" ]
check "failed file empty" [ ! -s "$spool/kestrel/failed" ]
check "no lock left behind" [ ! -e "$spool/kestrel/lock" ]
check "failed cancel logged" grep -qE 'uustat: failed job C.kestrelA0008 for kestrel cancelled by root \(0 data files removed\)$' "$spool/uucico.log"
if "$build/uustat" -k C.kestrelA0099 2> "$tmp/err"; then echo "FAIL: unknown job cancelled"; fails=$((fails + 1)); fi
check "unknown job message" grep -qF 'no queued or failed job C.kestrelA0099' "$tmp/err"
if "$build/uustat" -r C.kestrelA0001 2> "$tmp/err"; then echo "FAIL: a queued job requeued"; fails=$((fails + 1)); fi
check "requeue of a job that has not failed" grep -qF 'no failed job C.kestrelA0001' "$tmp/err"
# A failed job whose id a queued job has taken meanwhile gets a new id.
printf '1700000000\tC.kestrelA0001\tSN2\tS /tmp/z ~/z alice - D.ospreyA0099 0644\n' >> "$spool/kestrel/failed"
out=$("$build/uustat" -r C.kestrelA0001)
check "a taken id: a new one ($out)" grep -qxE 'C\.kestrelA[0-9]{4}' <<<"$out"
check "not the taken one" [ "$out" != C.kestrelA0001 ]
check "logged with both ids" grep -qF "uustat: failed job C.kestrelA0001 for kestrel queued again as $out (its id is taken) by root" "$spool/uucico.log"
check "--help names the status codes" grep -qF '9 login failed' <<<"$("$build/uustat" --help)"
if "$build/uustat" -x 2> /dev/null; then echo "FAIL: unknown option accepted"; fails=$((fails + 1)); fi
finish
