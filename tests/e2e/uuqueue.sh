#!/usr/bin/env bash
# uuqueue: requests land in the spool under their mapped names, data before
# work, with the exact work-file lines and private modes; every field with a
# separator or an unprintable byte is refused; the system is spelled as the
# host table spells it; request destinations are made absolute.
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$src/tests/e2e/lib/check.sh"
"$src/scripts/mknode" "$tmp/n" osprey kestrel 5550002 g
export VELKSYSRC=$tmp/n/conf/config TZ=UTC
spool=$tmp/n/spool
fail() { echo "FAIL: $*"; exit 1; }
mode() { stat -c %a "$1"; }

printf 'hello\n' > "$tmp/a.txt"
printf 'world\n' > "$tmp/b.txt"
chmod 0644 "$tmp/a.txt"
chmod 0640 "$tmp/b.txt"
# A permissive umask must not open the spool to others.
out=$(umask 000; "$build/uuqueue" -u alice "$tmp/a.txt" "$tmp/b.txt" 'kestrel!~/in/')
# The job id is the work file's name; the first data file took sequence 1.
check "job id printed" [ "$out" = C.kestrelA0002 ]
# C.kestrelA0002 is stored under its computed short name: the prefix length
# 56 (seven characters of kestrel) and the codes of "A0002" less 35, as one
# base-88 number, written in the 52 digits of the default character set.
work=$spool/kestrel/C/'6$$djmu'
[ -f "$work" ] || fail "no work file $work: $(find "$spool" -type f)"
expected="S $tmp/a.txt ~/in/ alice - D.ospreyA0001 0644
S $tmp/b.txt ~/in/ alice - D.ospreyA0002 0640"
check "work lines with modes" [ "$(cat "$work")" = "$expected" ]
# D.ospreyA0001 starts with the local node name: computed under kestrel/D.
check "first data file" [ "$(cat "$spool/kestrel/D/#n#yj0}")" = hello ]
n=$(find "$spool/kestrel/D" -type f | wc -l)
check "two data files" [ "$n" = 2 ]
for f in "$work" "$spool"/kestrel/D/* "$spool/SEQF"; do
  check "file $f is 0600" [ "$(mode "$f")" = 600 ]
done
for d in "$spool/kestrel" "$spool/kestrel/C" "$spool/kestrel/D"; do
  check "directory $d is 0700" [ "$(mode "$d")" = 700 ]
done
check "no temporary left" [ -z "$(find "$spool" -maxdepth 1 -name 'work.*')" ]

# Requests: no spool word; the destination made absolute.
mkdir "$tmp/got"
out=$(cd "$tmp" && "$build/uuqueue" -d 'kestrel!/pub/file.txt' got/)
check "request job id" [ "$out" = C.kestrelA0003 ]
line=$(cat "$spool/kestrel/C/"* | grep '^R')
# The last word records the directory checked (device, inode, owner).
check "R line" [ "$line" = "R /pub/file.txt $tmp/got/ $(id -un) -d dir=$(stat -c %d:%i:%u "$tmp/got")" ]
out=$(cd "$tmp" && "$build/uuqueue" 'kestrel!/pub/f2' new/dir/f2)
line=$(cat "$spool/kestrel/C/"* | grep '^R /pub/f2')
check "R line into a directory still to be made" \
  [ "$line" = "R /pub/f2 $tmp/new/dir/f2 $(id -un) - dir=$(stat -c %d:%i:%u "$tmp")" ]

# -f asks the receiving side to refuse a file whose directory is missing;
# for a request the local directory must then exist already.  -d and -f
# together ask for opposite things.
out=$("$build/uuqueue" -f "$tmp/a.txt" 'kestrel!~/strict/')
check "-f send job id" [ "$out" = C.kestrelA0005 ]
line=$(cat "$spool/kestrel/C/"* | grep "D.ospreyA0005")
check "S line with -f" [ "$line" = "S $tmp/a.txt ~/strict/ $(id -un) -f D.ospreyA0005 0644" ]
out=$(cd "$tmp" && "$build/uuqueue" -f 'kestrel!/pub/f3' got/f3)
line=$(cat "$spool/kestrel/C/"* | grep '^R /pub/f3')
check "R line with -f" [ "$line" = "R /pub/f3 $tmp/got/f3 $(id -un) -f dir=$(stat -c %d:%i:%u "$tmp/got")" ]
before=$(find "$spool" -type f | sort)
if (cd "$tmp" && "$build/uuqueue" -f 'kestrel!/pub/f4' none/f4) > /dev/null 2> "$tmp/err"; then
  fail "-f request into a missing directory accepted"
fi
check "-f missing directory named" grep -q "directory $tmp/none does not exist (-f)" "$tmp/err"
if "$build/uuqueue" -d -f "$tmp/a.txt" 'kestrel!~/x' > /dev/null 2> "$tmp/err"; then fail "-d -f accepted"; fi
check "-d -f message" grep -q -- '-d and -f ask for opposite things' "$tmp/err"
check "nothing queued by the refusals" [ "$(find "$spool" -type f | sort)" = "$before" ]

# The host table's spelling names the directory that the call scans.
out=$("$build/uuqueue" -g n "$tmp/a.txt" 'KESTREL!~/x')
check "system spelled as in the systems file" [ "$out" = C.kestreln0007 ]
check "no directory of the other spelling" [ ! -e "$spool/KESTREL" ]

# Grades: one character of 0-9, A-Z, a-z.
for g in '!' '-' ab '' ' ' $'\v'; do
  if "$build/uuqueue" -g "$g" "$tmp/a.txt" 'kestrel!~/x' 2> "$tmp/err" > /dev/null; then
    echo "FAIL: grade \"$g\" accepted"; fails=$((fails + 1))
  fi
done
grep -q 'is not one of 0-9, A-Z, a-z' "$tmp/err" || fail "grade message: $(cat "$tmp/err")"

# Every field refuses blanks, control characters and bytes that are not
# printable ASCII; nothing is queued for any of them.
before=$(find "$spool" -type f | sort)
for c in ' ' $'\t' $'\v' $'\f' $'\r' $'\x01' $'\x7f' $'\xc3\xa9'; do
  odd="$tmp/a${c}x${c}u${c}-${c}D.0"
  printf 'x\n' > "$odd"
  cases=(
    "send file|$odd|kestrel!~/x"
    "send destination|$tmp/a.txt|kestrel!~/a${c}b"
    "request remote file|kestrel!/pub/a${c}b|$tmp/got/"
    "request destination|kestrel!/pub/ab|$tmp/got/a${c}b"
  )
  for k in "${cases[@]}"; do
    IFS='|' read -r name a b <<<"$k"
    if "$build/uuqueue" "$a" "$b" > /dev/null 2> "$tmp/err"; then
      echo "FAIL: $name with byte $(printf %q "$c") accepted"; fails=$((fails + 1))
    fi
  done
  if "$build/uuqueue" -u "al${c}ice" "$tmp/a.txt" 'kestrel!~/x' > /dev/null 2> "$tmp/err"; then
    echo "FAIL: user with byte $(printf %q "$c") accepted"; fails=$((fails + 1))
  fi
  rm -f "$odd"
done
check "nothing queued by refused fields" [ "$(find "$spool" -type f | sort)" = "$before" ]
grep -q 'holds a blank, a control character' "$tmp/err" || fail "field message: $(cat "$tmp/err")"

# Refusals with a clear message and status 1.
if "$build/uuqueue" "$tmp/a.txt" 'nosuch!/x' 2> "$tmp/err"; then fail "unknown system accepted"; fi
grep -q 'unknown system "nosuch"' "$tmp/err" || fail "message: $(cat "$tmp/err")"
if "$build/uuqueue" "$tmp/missing" 'kestrel!/x' 2> "$tmp/err"; then fail "missing file accepted"; fi
grep -q 'cannot read' "$tmp/err" || fail "message: $(cat "$tmp/err")"
if "$build/uuqueue" "$tmp" 'kestrel!/x' 2> "$tmp/err"; then fail "directory accepted as a file"; fi
grep -q 'is not a regular file' "$tmp/err" || fail "message: $(cat "$tmp/err")"
mkfifo "$tmp/fifo"
if "$build/uuqueue" "$tmp/fifo" 'kestrel!/x' 2> "$tmp/err"; then fail "fifo accepted"; fi
finish
