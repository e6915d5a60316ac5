#!/usr/bin/env bash
# Neighbours whose names share their first 8 characters share a spool
# directory, but never their work: longname1 logs in and takes only its
# own job, longname2's stays queued (uustat shows each its own), and
# loading the host table warns about the shared directory.
#   bash fieldshared.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fieldshared-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1
for n in longname1 longname2 longname1234; do
  echo "$n Any out 9600 '\"\"' g ogin: Ualpha ssword: secret-alpha" >> "$A/conf/systems"
  echo "U$n:secret-$n:100::UUCP link to $n:$A/pub:uucp" >> "$A/conf/passwd"
  printf 'MACHINE=%s LOGNAME=U%s VALIDATE=%s READ=%s WRITE=%s REQUEST=yes SENDFILES=yes\n' \
    "$n" "$n" "$n" "$A/pub" "$A/pub" >> "$A/conf/permissn"
done

printf 'for one\n' > "$A/home/one.txt"
printf 'for two\n' > "$A/home/two.txt"
job1=$(fp_queue "$A/home/one.txt" 'longname1!~/one.txt' 2> "$tmp/q1.err")
job2=$(fp_queue "$A/home/two.txt" 'longname2!~/two.txt' 2> "$tmp/q2.err")
check "job ids carry the whole name" test "${job1%????}:${job2%????}" = "C.longname1A:C.longname2A"
check "one shared directory" test "$(ls "$A/spool/longname/C" | wc -l)" = 2
# A name too long to be carried whole through the file name mapping is
# refused, not queued where no one would ever take it.
if fp_queue "$A/home/one.txt" 'longname1234!~/x' > /dev/null 2> "$tmp/q3.err"; then
  echo "FAIL: work for longname1234 queued"; fails=$((fails + 1))
else
  check "longname1234: the reason" grep -qF "work for longname1234 cannot be queued: it shares its spool directory with longname1" "$tmp/q3.err"
fi
listing1=$(VELKSYSRC=$A/conf/config "$build/uustat" -s longname1 2>/dev/null)
check "uustat: longname1's queue is its own job" grep -qF "$job1" <<<"$listing1"
check "uustat: not longname2's" test "$(grep -cF "$job2" <<<"$listing1")" = 0

fp_call --name longname1 --login Ulongname1:secret-longname1
check "call complete" test "$FP_RC $FP_PROG" = "0 0"
check "longname1 got its file" cmp -s "$A/home/one.txt" "$P/in/one.txt"
check "longname1 was not offered longname2's" test ! -e "$P/in/two.txt"
check "longname2's job stays queued" test "$(ls "$A/spool/longname/C" | wc -l)" = 1
check "the shared directory is named in the log" \
  grep -qF "loadhost: systems longname1, longname1234, longname2 share the spool directory longname" "$FP_LOG"
[ "$fails" = 0 ] || fp_show

fp_call --name longname2 --login Ulongname2:secret-longname2
check "second call complete" test "$FP_RC $FP_PROG" = "0 0"
check "longname2 got its own file" cmp -s "$A/home/two.txt" "$P/in/two.txt"
check "queue empty" test "$(ls "$A/spool/longname/C" | wc -l)" = 0
[ "$fails" = 0 ] || fp_show
finish
