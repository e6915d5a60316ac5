#!/usr/bin/env bash
# A file refused after its data ("CN": its final name was taken by a
# directory while the data came) does not end the call, on every protocol:
# the next queued file goes in the same call; a file we asked for and
# refused goes to the failed work; both transfer logs record the refused
# files as refused, never as sent or received.  The link is slowed by a
# relay so that the directory can be made while the data flows: after the
# receiver has logged "Receiving" (its checks are done) and long before
# the file's end.
set -uo pipefail
build=$1 src=$2
. "$src/tests/e2e/lib/check.sh"
. "$src/scripts/lib/tcpnodes.sh"
top=$(mktemp -d)
watchers=()
cleanup() { tcp_cleanup; stopchildren "${watchers[@]}"; wait 2> /dev/null; rm -rf "$top"; }
trap cleanup EXIT
size=200000  # 2 s through the relay

# Makes directory DIR once LOG has a line matching REGEX (in the background).
takename() {  # log regex dir
  ( for _ in $(seq 1 6000); do
      if grep -qE "$2" "$1" 2> /dev/null; then mkdir "$3"; exit 0; fi
      sleep 0.02
    done ) &
  watchers+=($!)
}

for proto in g f t e; do
  tmp=$top/$proto
  mkdir -p "$tmp"
  tcp_setup "$build" "$src" "$tmp" "$proto" > /dev/null
  A=$tmp/alpha B=$tmp/beta
  mkdir -p "$A/home/out" "$A/pub/got" "$B/pub/out" "$B/pub/in"
  printf 'first\n' > "$A/home/out/a.txt"
  head -c "$size" /dev/urandom > "$A/home/out/big.bin"
  printf 'third\n' > "$A/home/out/c.txt"
  head -c "$size" /dev/urandom > "$B/pub/out/far.bin"
  printf 'last\n' > "$A/home/out/d.txt"
  tcp_queue alpha "$A/home/out/a.txt" 'beta!~/in/a.txt' > /dev/null
  big=$(tcp_queue alpha "$A/home/out/big.bin" 'beta!~/in/big.bin')
  tcp_queue alpha "$A/home/out/c.txt" 'beta!~/in/c.txt' > /dev/null
  far=$(tcp_queue alpha "beta!$B/pub/out/far.bin" "$A/pub/got/far.bin")
  tcp_queue alpha "$A/home/out/d.txt" 'beta!~/in/d.txt' > /dev/null
  tcp_reset_logs
  takename "$B/spool/uucico.log" "^$LOGP"'\([0-9]+\) Receiving ".*/big\.bin"' "$B/pub/in/big.bin"
  takename "$A/spool/uucico.log" "^$LOGP"'\([0-9]+\) Receiving ".*/far\.bin"' "$A/pub/got/far.bin"
  tcp_relay --rate 100000
  tcp_call
  tcp_direct
  stopchildren "${watchers[@]}"; wait "${watchers[@]}" 2> /dev/null; watchers=()
  check "$proto: both sides exit 0" test "$ALPHA_RC $BETA_RC" = "0 0"
  for f in a c d; do
    check "$proto: $f.txt after the refusals arrived" cmp -s "$A/home/out/$f.txt" "$B/pub/in/$f.txt"
  done
  check "$proto: the refused file is not kept" test -z "$(ls -A "$B/pub/in/big.bin")"
  check "$proto: the refused request is not kept" test -z "$(ls -A "$A/pub/got/far.bin")"
  check "$proto: no temporary copy left" \
    test -z "$(find "$A/pub" "$B/pub" "$A/spool" "$B/spool" -name 'TMP*' 2>/dev/null)"
  for n in alpha beta; do
    nolog "$proto: $n does not abort" "$tmp/$n/spool/uucico.log" "Aborting connection"
  done
  # The failed work: our S refused by beta, our R refused by us.
  failed=$A/spool/beta/failed
  check "$proto: the refused send is failed work" grep -qP "\t$big\tCN\t" "$failed"
  check "$proto: the refused request is failed work" grep -qP "\t$far\tCN: could not be stored\t" "$failed"
  check "$proto: nothing else failed" test "$(grep -c . "$failed" 2>/dev/null)" = 2
  check "$proto: no work left queued" test -z "$(find "$A/spool/beta/C" -type f 2>/dev/null)"
  # The transfer logs, line by line: a count of refused and of delivered;
  # each names the job (ours only), the user and the user's own names.
  stamp='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
  figures="$size bytes [0-9]+\.[0-9]{2} s [0-9]+ B/s"
  alog=$A/spool/syslog blog=$B/spool/syslog
  hasline "$proto: alpha logs big.bin as refused" "$(cat "$alog")" \
    "$stamp beta -> ${big//./\\.} [^ ]+ refused-CN $figures $A/home/out/big\.bin ~/in/big\.bin"
  hasline "$proto: alpha logs far.bin as refused" "$(cat "$alog")" \
    "$stamp beta <- ${far//./\\.} [^ ]+ refused-CN $figures $B/pub/out/far\.bin $A/pub/got/far\.bin"
  hasline "$proto: beta logs big.bin as refused" "$(cat "$blog")" \
    "$stamp alpha <- - [^ ]+ refused-CN $figures $A/home/out/big\.bin $B/pub/in/big\.bin"
  hasline "$proto: beta logs far.bin as refused" "$(cat "$blog")" \
    "$stamp alpha -> - [^ ]+ refused-CN $figures $B/pub/out/far\.bin $A/pub/got/far\.bin"
  check "$proto: alpha's log: 3 sent, 2 refused, nothing else" \
    test "$(grep -c ' -> [^ ]* [^ ]* sent ' "$alog") $(grep -c ' refused-CN ' "$alog") $(wc -l < "$alog")" = "3 2 5"
  check "$proto: beta's log: 3 received, 2 refused, nothing else" \
    test "$(grep -c ' <- [^ ]* [^ ]* received ' "$blog") $(grep -c ' refused-CN ' "$blog") $(wc -l < "$blog")" = "3 2 5"
  if [ "$fails" != 0 ]; then
    for n in alpha beta; do echo "--- $n"; tail -n 40 "$tmp/$n/spool/uucico.log"; cat "$tmp/$n/spool/syslog"; done
    break
  fi
done
finish
