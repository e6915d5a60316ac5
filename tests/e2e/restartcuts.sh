#!/usr/bin/env bash
# Restart after a cut line, with g, t and e over TCP: the relay ends the
# call after a given number of alpha's bytes, early, in the middle and
# late in the file; the next call goes on from what beta holds ("SY 0xN"
# with N above 0 and below the size), and the file arrives whole and
# intact under its name, with nothing left queued or kept.
#   bash restartcuts.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-restartcuts-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'tcp_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TCP_TIMEOUT=120

# protocol, file size, cut points (bytes from alpha)
cases="g:200000:20000,100000,180000 t:2000000:200000,1000000,1800000 e:2000000:200000,1000000,1800000"
for c in $cases; do
  p=${c%%:*} rest=${c#*:}
  size=${rest%%:*} cuts=${rest#*:}
  dir=$tmp/$p
  mkdir -p "$dir"
  tcp_setup "$build" "$src" "$dir" "$p" > /dev/null
  A=$dir/alpha B=$dir/beta
  mkdir -p "$A/home/out" "$B/pub/in"
  for cut in ${cuts//,/ }; do
    row="$p cut at $cut of $size"
    f=$A/home/out/f$cut
    head -c "$size" /dev/urandom > "$f"
    tcp_queue alpha "$f" "beta!~/in/f$cut" > /dev/null
    tcp_reset_logs
    tcp_relay --cut "$cut" || break
    tcp_call
    check "$row: cut by the relay" grep -q ' cut$' <<<"$TCP_RELAYED"
    check "$row: nothing under the final name" test ! -e "$B/pub/in/f$cut"
    check "$row: the cut copy kept" test "$(find "$B/spool/.partial" -name 'K.*' | wc -l)" = 1
    tcp_direct
    tcp_reset_logs
    tcp_call
    check "$row: next call ok" test "$ALPHA_RC $BETA_RC" = "0 0"
    from=$(sed -n "s/.*ssfile: ~\/in\/f$cut goes on from byte \([0-9]*\) .*/\1/p" "$A/spool/uucico.log")
    check "$row: went on from byte ${from:-none}" test "${from:-0}" -gt 0 -a "${from:-0}" -lt "$size"
    check "$row: beta answered SY 0xN" grep -q "rrfile: $B/pub/in/f$cut goes on from byte ${from:-x} of the copy" "$B/spool/uucico.log"
    check "$row: the file intact" cmp -s "$f" "$B/pub/in/f$cut"
    check "$row: nothing queued" test -z "$(find "$A/spool/beta/C" -type f 2>/dev/null)"
    check "$row: no copy kept" test -z "$(find "$B/spool/.partial" -name 'K.*' -o -name 'TMP*')"
    [ "$fails" = 0 ] || { tail -n 20 "$A/spool/uucico.log" "$B/spool/uucico.log"; break 2; }
  done
  tcp_cleanup
done
finish
