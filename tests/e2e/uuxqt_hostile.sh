#!/usr/bin/env bash
# uuxqt against execution files a hostile or broken neighbour could send:
# each is refused, set aside or bounded with a log line; nothing runs that
# should not, and nothing accepted is lost.
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$src/tests/e2e/lib/check.sh"
"$src/scripts/mknode" "$tmp/b" beta alpha 5550001 g
B=$tmp/b spool=$tmp/b/spool log=$tmp/b/spool/uucico.log
mkdir -p "$B/bin" "$B/rec" "$spool/alpha/X"
for p in rmail sendmail lp; do
  cat > "$B/bin/$p" <<SH
#!/bin/sh
n=\$(basename \$0)
for a in "\$@"; do printf '<%s>' "\$a"; done >> $B/rec/\$n.args
echo >> $B/rec/\$n.args
cat >> $B/rec/\$n.in
SH
  chmod 755 "$B/bin/$p"
done
cat >> "$B/conf/config" <<CFG
rmail=$B/bin/rmail
sendmail=$B/bin/sendmail
path=$B/bin:/usr/bin:/bin
CFG
export VELKSYSRC=$B/conf/config TZ=UTC
# A job as the receiving side stores it: the file and the record of the
# caller beside it (alpha logged in as Ualpha, whose entry has the default
# COMMANDS).
job() {  # stored-name text
  printf '%s' "$2" > "$spool/alpha/X/$1"
  echo "alpha Ualpha" > "$spool/alpha/X/$1.who"
}
printf 'data\n' > "$spool/alpha/D.ok"

job refused  $'U eve alpha\nR eve@alpha\nF D.lp\nC lp x\n'
printf 'print\n' > "$spool/alpha/D.lp"
job slash    $'U eve alpha\nF D.x/../../etc/passwd\nC rmail bob\n'
job dotdot   $'U eve alpha\nI D..\nC rmail bob\n'
job absolute $'U eve alpha\nI /etc/shadow\nC rmail bob\n'
job itself   $'U eve alpha\nF X.alphaA0001\nI X.alphaA0001\nC rmail bob\n'
job noc      $'U eve alpha\nF D.ok\n'
job nou      $'F D.ok\nC rmail bob\n'
job option   $'U eve alpha\nR eve@alpha\nC rmail -oQ/tmp/q bob\n'
job meta     $'U eve alpha\nN\nC rmail bob;touch${IFS}/tmp/owned\n'
job output   $'U eve alpha\nN\nO /etc/cron.d/x\nC rmail bob\n'
job shell    $'U eve alpha\nN\ne\nC rmail bob\n'
{ echo "U eve alpha"; echo "C rmail bob"; for i in $(seq 1 10000); do echo "F D.f$i"; done; } > "$tmp/many"
job many "$(cat "$tmp/many")"
{ echo "U eve alpha"; echo "C rmail bob"; for i in $(seq 1 101); do echo "F D.f$i"; done; } > "$tmp/many"
job hundredone "$(cat "$tmp/many")"
job waiting  $'U eve alpha\nF D.lat\nC rmail bob\n'
job stale    $'U eve alpha\nR eve@alpha\nF D.nev\nC rmail bob\n'
touch -d '8 days ago' "$spool/alpha/X/stale"
printf 'U eve alpha\nC rmail bob\n' > "$spool/alpha/X/norecord"
job fine     $'U eve alpha\nI D.ok\nC rmail carol\n'

# What a killed run left: its execution directory, with a program's files.
dead=$(( $(cat /proc/sys/kernel/pid_max) + 1 ))
mkdir -p "$spool/.xqt/run.$dead/sub"
touch "$spool/.xqt/run.$dead/sub/left" "$spool/.xqt/run.$dead/x"
chmod 500 "$spool/.xqt/run.$dead/sub"

"$build/uuxqt"

check "a killed run's directory removed" [ ! -e "$spool/.xqt/run.$dead" ]
check "nothing ran but the fine job: $(cat "$B/rec/rmail.args" 2>/dev/null)" [ "$(cat "$B/rec/rmail.args")" = "<carol>" ]
check "fine job's input" [ "$(cat "$B/rec/rmail.in")" = data ]
check "lp never ran" [ ! -e "$B/rec/lp.args" ]
check "no file made by a metacharacter" [ ! -e /tmp/owned ]
check "refusal logged with the login" grep -q 'uuxqt: [^ ]*: lp refused for alpha (login Ualpha): command lp not permitted' "$log"
check "option refused" grep -q 'an argument of rmail begins with "-"' "$log"
check "metacharacter refused" grep -q 'an argument holds a shell metacharacter' "$log"
check "output outside the grants refused" grep -q 'standard output to /etc/cron.d/x is not permitted' "$log"
check "shell refused" grep -q 'running through the shell is not allowed for alpha' "$log"
for f in slash dotdot absolute itself noc nou many hundredone norecord; do
  check "$f set aside" [ -f "$spool/.xqt/bad/alpha-X-$f" ]
  check "$f logged" grep -q "alpha/X/$f: malformed execution file set aside" "$log"
done
check "the waiting job stays" [ -f "$spool/alpha/X/waiting" ] && [ -f "$spool/alpha/X/waiting.who" ]
check "the stale job is gone" [ ! -e "$spool/alpha/X/stale" ] && [ ! -e "$spool/alpha/X/stale.who" ]
check "stale job logged" grep -q 'stale: rmail from alpha removed: data files never arrived (D.nev)' "$log"
# Notifications: the refused lp and the option to eve, the stale one too;
# none for the N jobs.
check "notifications: $(cat "$B/rec/sendmail.args")" [ "$(cat "$B/rec/sendmail.args")" = "<-oi><-f><<>><--><eve@alpha>
<-oi><-f><<>><--><eve@alpha>
<-oi><-f><<>><--><eve@alpha>" ]
check "the fine job's data removed" [ ! -e "$spool/alpha/D.ok" ]
# uustat lists the failures with their reasons.
"$build/uustat" -s alpha > "$tmp/stat"
check "uustat: refusal" grep -q 'command lp not permitted' "$tmp/stat"
check "uustat: malformed, too large" grep -q 'malformed: larger than 64 KB' "$tmp/stat"
check "uustat: malformed, too many files" grep -q 'malformed: more F lines than a job may have' "$tmp/stat"
check "uustat: received job waiting" grep -q 'Received rmail bob (waiting for 1 data file(s))' "$tmp/stat"
# Once its data arrive, the waiting job runs.
printf 'late\n' > "$spool/alpha/D.lat"
"$build/uuxqt"
check "waiting job ran" [ "$(tail -n 1 "$B/rec/rmail.args")" = "<bob>" ]
check "spool clean" [ -z "$(find "$spool/alpha" -type f ! -name failed)" ]
finish
