#!/usr/bin/env bash
# uuqueue: requests land in the spool under their mapped names, data before
# work, with the exact work-file lines.
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$src/scripts/mknode" "$tmp/n" osprey kestrel 5550002 g
export VELKSYSRC=$tmp/n/conf/config TZ=UTC
fail() { echo "FAIL: $*"; exit 1; }

printf 'hello\n' > "$tmp/a.txt"
printf 'world\n' > "$tmp/b.txt"
out=$("$build/uuqueue" -u alice "$tmp/a.txt" "$tmp/b.txt" 'kestrel!~/in/')
# C.kestrelA0002 is not a valid short name: it maps to a computed name
# under kestrel/C (the first data file took sequence 1).
case $out in kestrel/C/*) ;; *) fail "work file name $out";; esac
work=$tmp/n/spool/$out
[ -f "$work" ] || fail "no work file $work"
expected="S $tmp/a.txt ~/in/ alice - D.ospreyA0001
S $tmp/b.txt ~/in/ alice - D.ospreyA0002"
[ "$(cat "$work")" = "$expected" ] || fail "work file holds: $(cat "$work")"
# D.ospreyA0001 starts with the local node name: computed under kestrel/D.
n=$(find "$tmp/n/spool/kestrel/D" -type f | wc -l)
[ "$n" = 2 ] || fail "expected 2 data files, found $n"
grep -rqx hello "$tmp/n/spool/kestrel/D" || fail "data file content"
# No temporary file is left in the spool.
[ -z "$(ls "$tmp/n/spool" | grep uuqueue || true)" ] || fail "temporary left"

out=$("$build/uuqueue" -d 'kestrel!/pub/file.txt' /tmp/dest/)
[ "$(cat "$tmp/n/spool/$out")" = "R /pub/file.txt /tmp/dest/ postmaster -d D.0" ] || fail "R line: $(cat "$tmp/n/spool/$out")"

# Refusals with a clear message and status 1.
if "$build/uuqueue" "$tmp/a.txt" 'nosuch!/x' 2> "$tmp/err"; then fail "unknown system accepted"; fi
grep -q 'unknown system "nosuch"' "$tmp/err" || fail "message: $(cat "$tmp/err")"
if "$build/uuqueue" "$tmp/missing" 'kestrel!/x' 2> "$tmp/err"; then fail "missing file accepted"; fi
grep -q 'cannot read' "$tmp/err" || fail "message: $(cat "$tmp/err")"
echo "uuqueue: ok"
