#!/usr/bin/env bash
# uucleanup through the installed tree, on spools made by the real
# programs: beta keeps an execution job alpha sent (its uucico runs with
# -q), alpha has queued, orphaned and failed work and partial copies.
# Only what is older than its age and named by nothing still in use goes,
# each with a log line; -n removes nothing; a partial copy of a running
# process and a job that failed lately stay.
set -uo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-uucleanup-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'tcp_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TCP_TIMEOUT=60
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$tmp/inst cmake --install "$build" > "$tmp/install.out" 2>&1
root=$tmp/inst$prefix
check "uucleanup installed" test -x "$root/sbin/uucleanup"
check "timer example installed" grep -q '^OnCalendar=daily$' "$root/share/velkpost/examples/systemd/uucleanup.timer"
hasline "service example runs uucleanup" "$(cat "$root/share/velkpost/examples/systemd/uucleanup.service")" \
  "ExecStart=$prefix/sbin/uucleanup .*"
hasline "--help" "$("$root/sbin/uucleanup" --help)" "usage: uucleanup .*"
hasline "--version" "$("$root/sbin/uucleanup" --version)" "uucleanup \(Velkpost\) [0-9.]+"
rc=0; "$root/sbin/uucleanup" -x many > /dev/null 2>&1 || rc=$?
check "-x many: usage error ($rc)" test "$rc" = 1

tcp_setup "$build" "$src" "$tmp" g > /dev/null
A=$tmp/alpha/spool B=$tmp/beta/spool
clean() { local node=$1; shift; VELKSYSRC=$tmp/$node/conf/config "$root/sbin/uucleanup" "$@"; }
age() { touch -d "$1 days ago" "${@:2}"; }
files() { (cd "$1" && find . -type f | sort); }
said() {  # name text line: the text has the line, byte for byte
  if grep -qxF -- "$3" <<<"$2"; then passes=$((passes + 1)); else
    echo "FAIL: $1: no line \"$3\" in:"; sed 's/^/    /' <<<"$2"; fails=$((fails + 1)); fi
}

# beta: an execution job with its data, kept by -q.
printf 'Subject: hi\n\nbody\n' | VELKSYSRC=$tmp/alpha/conf/config "$build/uux" -r - 'beta!rmail' bob > /dev/null
TCP_BETA_ARGS=-q tcp_call
check "call ok: alpha $ALPHA_RC beta $BETA_RC" test "$ALPHA_RC" = 0 -a "$BETA_RC" = 0
xjob=$(cd "$B" && find . -path '*/X/*' -type f ! -name '*.who' | head -1)
xdata=$(cd "$B" && find . -path '*/D/*' -type f)
check "beta holds the job ($xjob) and its data ($xdata)" test -n "$xjob" -a -n "$xdata"
before=$(files "$B")
out=$(clean beta)
check "fresh job: nothing removed ($out)" test "$before" = "$(files "$B")"
(cd "$B" && age 10 $xdata)
out=$(clean beta)
check "old data of a fresh job stays ($out)" test "$before" = "$(files "$B")"
(cd "$B" && age 10 "$xjob" "$xjob.who")
out=$(clean beta -n)
check "-n: nothing removed" test "$before" = "$(files "$B")"
said "-n says what would go" "$out" "uucleanup: would remove execution job ${xjob#./} from alpha (10 days old)"
out=$(clean beta)
said "the old job goes" "$out" "uucleanup: removed execution job ${xjob#./} from alpha (10 days old)"
check "one line per file: $out" test "$(wc -l <<<"$out")" = "$((1 + $(wc -l <<<"$xdata")))"
check "with its caller record and data files" test -z "$(cd "$B" && find . -type f \( -path "*/X/*" -o -path "*/D/*" \))"
check "logged" grep -qF "uucleanup: removed execution job ${xjob#./} from alpha" "$B/uucico.log"

# alpha: a queued job, an orphan (its work file gone), an old failed job
# and a recent one, partial copies.
queue() { printf '%s\n' "$1" > "$tmp/$1"; VELKSYSRC=$tmp/alpha/conf/config "$build/uuqueue" "$tmp/$1" 'beta!~/in/'; }
datafile() { (cd "$A" && grep -l . beta/D/* | while read -r f; do cmp -s "$f" "$tmp/$1" && echo "$f"; done); }
j1=$(queue kept) j2=$(queue orphan) j3=$(queue oldfail) j4=$(queue newfail)
workof() { (cd "$A" && grep -lF "$tmp/$1 " beta/C/*); }
d1=$(datafile kept) d2=$(datafile orphan) d3=$(datafile oldfail) d4=$(datafile newfail)
check "four data files" test -n "$d1" -a -n "$d2" -a -n "$d3" -a -n "$d4"
rm "$A/$(workof orphan)"
now=$(date +%s)
for j in "$j3:oldfail:$((now - 40 * 86400))" "$j4:newfail:$((now - 86400))"; do
  IFS=: read -r id name when <<<"$j"
  w=$(workof "$name")
  printf '%s\t%s\t%s\t%s\n' "$when" "$id" "SN2" "$(cat "$A/$w")" >> "$A/beta/failed"
  rm "$A/$w"
done
(cd "$A" && age 10 "$d1" "$d3" "$d4")
age 1 "$A/$d2"
mkdir -p "$A/.partial"
printf x > "$A/.partial/TMPaaaaaaaa.\$\$\$"
printf y > "$A/.partial/TMPbbbbbbbb.\$\$\$"
printf 'system beta\n' > "$A/.partial/R.$$.TMPbbbbbbbb.\$\$\$"
age 10 "$A/.partial/"*
out=$(clean alpha)
check "a fresh orphan stays" test -f "$A/$d2"
check "the queued job's data stays" test -f "$A/$d1"
said "the old failed job goes" "$out" "uucleanup: removed failed job $j3 for beta (40 days since it failed: SN2)"
said "with its data" "$out" "uucleanup: removed data file $d3 of failed job $j3"
check "data gone" test ! -e "$A/$d3"
check "the recent failed job stays, with its data" grep -qF "$j4" "$A/beta/failed"
check "its data too" test -f "$A/$d4"
check "the old one is out of the failed file" test -z "$(grep -F "$j3" "$A/beta/failed")"
said "an old partial copy goes" "$out" "uucleanup: removed partial file .partial/TMPaaaaaaaa.\$\$\$ (10 days old)"
check "a running process's copy and record stay" test -f "$A/.partial/TMPbbbbbbbb.\$\$\$" -a -f "$A/.partial/R.$$.TMPbbbbbbbb.\$\$\$"
check "exactly three removals: $out" test "$(grep -c 'uucleanup: removed' <<<"$out")" = 3
age 3 "$A/$d2"
out=$(clean alpha)
said "then the old orphan goes" "$out" "uucleanup: removed data file $d2 that no job names (3 days old)"
check "and nothing else: $out" test "$(wc -l <<<"$out")" = 1
out=$(clean alpha)
check "a second run removes nothing: $out" test -z "$out"
finish
