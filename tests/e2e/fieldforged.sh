#!/usr/bin/env bash
# Texts from a neighbour reach the log and uustat escaped: a refusal that
# carries a line end and a forged log line, terminal escape sequences and
# bytes of 0x80 and above, and an unknown caller's name with a window-title
# sequence, each show as "\xHH" and never as a line or a control sequence
# of their own.
#   bash fieldforged.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-fieldforged-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1

# Bytes no log line or terminal may carry raw: control characters but the
# line end, DEL, and 0x80 and above.
rawbytes() { LC_ALL=C grep -c $'[\x01-\x09\x0b-\x1f\x7f\x80-\xff]' "$1"; }

printf 'file\n' > "$A/home/f.txt"
job=$(fp_queue "$A/home/f.txt" 'beta!~/f.txt')
forged=$'SN2\n12/13-10:20 uustat: failed job C.betaA0009 cancelled by root\e[2J\e]0;owned\a\xc2\x9b'
FP_DEBUG=1 fp_answer --refuse "~/f.txt,$forged"
check "call complete" test "$FP_RC $FP_PROG" = "0 0"
check "the refusal was logged" grep -qF 'SN2\x0a12/13-10:20 uustat: failed job C.betaA0009 cancelled by root\x1b[2J\x1b]0;owned\x07\xc2\x9b' "$FP_LOG"
check "no forged line" test "$(grep -c '^12/13-10:20 uustat' "$FP_LOG")" = 0
check "no raw control bytes in the log" test "$(rawbytes "$FP_LOG")" = 0
check "the job failed with the reply" grep -qF "$job" "$A/spool/beta/failed"
listing=$(VELKSYSRC=$A/conf/config "$build/uustat" 2>&1)
printf '%s\n' "$listing" > "$tmp/listing"
check "uustat shows the failed job" grep -qF "$job" "$tmp/listing"
check "uustat shows no raw control bytes" test "$(rawbytes "$tmp/listing")" = 0
[ "$fails" = 0 ] || { fp_show; cat "$tmp/listing"; }

# A received file whose name carries an escape sequence: the log and the
# transfer log show it escaped.
printf 'data\n' > "$P/out/esc"
FP_DEBUG=1 fp_call --send "$P/out/esc,~/e"$'\e]0;x\a'
check "call with the odd name complete" test "$FP_RC $FP_PROG" = "0 0"
check "the file arrived under its name" cmp -s "$P/out/esc" "$A/pub/e"$'\e]0;x\a'
check "the transfer log names it escaped" grep -qF " $A/pub/e"'\x1b]0;x\x07' "$A/spool/syslog"
check "the refusal's code alone in the transfer log" \
  grep -qE " -> C\.beta[^ ]+ [^ ]+ refused-SN2 0 bytes .* $A/home/f\.txt ~/f\.txt$" "$A/spool/syslog"
check "no raw control bytes in the transfer log" test "$(rawbytes "$A/spool/syslog")" = 0
check "no raw control bytes in the log" test "$(rawbytes "$FP_LOG")" = 0
[ "$fails" = 0 ] || fp_show

# An unknown caller whose name carries a title sequence.
FP_DEBUG=1 fp_call --name $'evil\e]0;pwned\a\e[1m'
check "the unknown name was logged escaped" grep -qF 'evil\x1b]0;pwned\x07\x1b[1m' "$FP_LOG"
check "no raw control bytes in the log" test "$(rawbytes "$FP_LOG")" = 0
check "the name in the prefix shown safe" \
  grep -qE "^[0-9-]{10} [0-9:]{8} \[[0-9]+ evil\?\?0;pwned\?\?\?1m\] \(0\) " "$FP_LOG"
[ "$fails" = 0 ] || fp_show

# A caller's name made to close the prefix's brackets and begin a forged
# one: every line keeps one well-formed prefix, the name's brackets shown
# as '?'.
FP_DEBUG=1 fp_call --name 'evil](0)[1'
check "forged prefix: every line well formed" test -z "$(grep -vE "^$LOGP\([0-9]+\) " "$FP_LOG")"
check "forged prefix: the name shown safe" \
  grep -qE "^[0-9-]{10} [0-9:]{8} \[[0-9]+ evil\?\(0\)\?1\] \(0\) " "$FP_LOG"
[ "$fails" = 0 ] || fp_show
finish
