#!/usr/bin/env bash
# Jobs of any size in a fixed amount of memory, and no more disk than the
# data itself:
#  - uux queues a 1 GiB standard input (generated, never stored first)
#    into one data file, its peak memory small;
#  - uuxqt runs a job whose input is a 1 GiB file (sparse: nothing is
#    written to disk for it) through the real rmail into a submission
#    command that counts the bytes: all arrive, and neither uuxqt nor
#    rmail grows with the size;
#  - the failure mail of a B job (its input returned) is cut at 1 MB;
#  - rmail reading 1 GiB from a pipe streams it to the submission command
#    (no copy in any file, not even one in memory).
# The node lives on a memory file system (/dev/shm) when there is one, so
# the queued gibibyte never reaches a slow disk; elsewhere uux's part uses
# 64 MiB.
#   bash uuxqt_bigjob.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
. "$src/tests/e2e/lib/check.sh"
if [ ! -x /usr/bin/time ]; then echo "SKIP: GNU time (/usr/bin/time) is not installed"; exit 0; fi
base=/tmp queued=$((1 << 30))
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(df -k --output=avail /dev/shm | tail -n 1)" -gt 3000000 ]; then
  base=/dev/shm
else
  queued=$((64 << 20))
fi
tmp=$(mktemp -d "$base/velk-e2e-bigjob-XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$tmp"' EXIT
"$src/scripts/mknode" "$tmp/b" beta alpha 5550001 g
B=$tmp/b spool=$tmp/b/spool log=$tmp/b/spool/uucico.log
export VELKSYSRC=$B/conf/config TZ=UTC
limit=$((48 * 1024))   # KiB of peak resident memory allowed to each program
mkdir -p "$B/bin" "$B/rec" "$spool/alpha/X"
# The submission command counts what it is given; it fails for "nobody".
cat > "$B/bin/sendmail" <<SH
#!/bin/sh
for a in "\$@"; do printf '<%s>' "\$a"; done >> $B/rec/sendmail.args
echo >> $B/rec/sendmail.args
cat | wc -c >> $B/rec/sendmail.bytes
for a in "\$@"; do [ "\$a" = nobody ] && exit 67; done
exit 0
SH
# rmail is the real one, its peak memory measured.
cat > "$B/bin/rmail" <<SH
#!/bin/sh
exec /usr/bin/time -a -o $B/rec/rmail.rss -f %M $build/rmail "\$@"
SH
chmod 755 "$B/bin/sendmail" "$B/bin/rmail"
cat >> "$B/conf/config" <<CFG
rmail=$B/bin/rmail
sendmail=$B/bin/sendmail
path=$B/bin:/usr/bin:/bin
CFG
peak() { sort -n "$1" | tail -n 1; }

# uux: a generated stream of any size into one data file.
head -c "$queued" /dev/zero |
  /usr/bin/time -o "$tmp/uux.rss" -f %M "$build/uux" -r - 'alpha!rmail' bob
data=$(find "$spool/alpha" -path '*/D/*' -type f -size +1M)
check "uux: one data file of the whole input" [ "$(stat -c %s $data 2>/dev/null)" = "$queued" ]
check "uux: peak memory $(peak "$tmp/uux.rss") KiB (limit $limit)" [ "$(peak "$tmp/uux.rss")" -lt "$limit" ]
rm -rf "$spool/alpha/C" "$spool/alpha/D" "$spool/SEQF"

# uuxqt: a job with a 1 GiB input, as the receiving side stores it.
job() {  # stored-name text
  printf '%s' "$2" > "$spool/alpha/X/$1"
  echo "alpha Ualpha" > "$spool/alpha/X/$1.who"
}
big=$(( 1 << 30 ))
truncate -s "$big" "$spool/alpha/D.big"
job big $'U eve alpha\nF D.big\nI D.big\nC rmail bob\n'
/usr/bin/time -o "$tmp/uuxqt.rss" -f %M "$build/uuxqt"
check "uuxqt: the job ran: $(grep 'job(s) run' "$log")" grep -q 'uuxqt: 1 job(s) run, 0 kept for a later run, 0 failed' "$log"
check "all the bytes reached the submission command: $(cat "$B/rec/sendmail.bytes")" [ "$(cat "$B/rec/sendmail.bytes")" = "$big" ]
check "uuxqt: peak memory $(peak "$tmp/uuxqt.rss") KiB" [ "$(peak "$tmp/uuxqt.rss")" -lt "$limit" ]
check "rmail: peak memory $(peak "$B/rec/rmail.rss") KiB" [ "$(peak "$B/rec/rmail.rss")" -lt "$limit" ]
check "its data removed" [ ! -e "$spool/alpha/D.big" ]

# A failing B job: the failure mail returns at most the first 1 MB.
: > "$B/rec/sendmail.bytes"
truncate -s "$big" "$spool/alpha/D.lrg"
job big2 $'U eve alpha\nR eve@alpha\nB\nF D.lrg\nI D.lrg\nC rmail nobody\n'
/usr/bin/time -o "$tmp/uuxqt2.rss" -f %M "$build/uuxqt"
mailbytes=$(tail -n 1 "$B/rec/sendmail.bytes")
check "failure mail sent to eve" grep -q '<--><eve@alpha>' "$B/rec/sendmail.args"
check "failure mail cut near 1 MB ($mailbytes bytes)" [ "$mailbytes" -gt $((1 << 20)) ] && [ "$mailbytes" -lt $(((1 << 20) + 65536)) ]
check "uuxqt with B: peak memory $(peak "$tmp/uuxqt2.rss") KiB" [ "$(peak "$tmp/uuxqt2.rss")" -lt "$limit" ]

# rmail from a pipe: streamed, not held.
: > "$B/rec/sendmail.bytes" ; : > "$B/rec/rmail.rss"
# No file may grow past 64 MiB meanwhile (a copy of the message in a file,
# even one in memory, would be cut short by SIGXFSZ).
{ printf 'From alice Wed Jan  8 12:43:35 2025 remote from gw\n'; head -c "$big" /dev/zero; } |
  (ulimit -f 65536; UU_MACHINE=gw "$B/bin/rmail" carol) || true
check "rmail from a pipe: every byte after the From line passed on" [ "$(cat "$B/rec/sendmail.bytes")" = "$big" ]
check "rmail from a pipe: peak memory $(peak "$B/rec/rmail.rss") KiB" [ "$(peak "$B/rec/rmail.rss")" -lt "$limit" ]
check "rmail from a pipe: return path" grep -q '<-f><gw!alice><--><carol>' "$B/rec/sendmail.args"
finish
