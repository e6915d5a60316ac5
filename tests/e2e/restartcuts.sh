#!/usr/bin/env bash
# Restart after a cut line, over TCP through tools/tcprelay, with g, t, e
# and f, in both directions: the relay ends the call after a given number
# of the sender's bytes (alpha's with --cut; beta's with --cut-back, where
# beta sends the file it has queued once alpha, with nothing to send, has
# handed it the master role), early, in the middle and late in the file.
# The next call goes on from what the receiver holds ("SY 0xN" with N
# above 0 and below the size, logged by both sides), and the file arrives
# whole and intact under its name, received once, with nothing left
# queued or kept.
#   bash restartcuts.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-restartcuts-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'tcp_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TCP_TIMEOUT=120

# protocol, sender (alpha: the caller; beta: the answering side), file
# size, cut points (bytes from the sender; f sends most bytes of random
# data as two, so its cuts reach further)
cases="
g alpha 200000 20000,100000,180000
t alpha 2000000 200000,1000000,1800000
e alpha 2000000 200000,1000000,1800000
f alpha 100000 20000,80000,150000
g beta 200000 30000,170000
t beta 2000000 300000,1700000
e beta 2000000 1000000
f beta 100000 90000
"
while read -r p sender size cuts; do
  [ -n "$p" ] || continue
  dir=$tmp/$p-$sender
  mkdir -p "$dir"
  tcp_setup "$build" "$src" "$dir" "$p" > /dev/null
  A=$dir/alpha B=$dir/beta
  if [ "$sender" = alpha ]; then
    S=$A R=$B receiver=beta cutopt=--cut
  else
    S=$B R=$A receiver=alpha cutopt=--cut-back
  fi
  mkdir -p "$S/home/out" "$R/pub/in"
  for cut in ${cuts//,/ }; do
    row="$p from $sender, cut at $cut of $size"
    f=$S/home/out/f$cut
    head -c "$size" /dev/urandom > "$f"
    tcp_queue "$sender" "$f" "$receiver!~/in/f$cut" > /dev/null
    tcp_reset_logs
    tcp_relay "$cutopt" "$cut" || break
    tcp_call
    check "$row: cut by the relay" grep -q ' cut$' <<<"$TCP_RELAYED"
    # The relay's report: the sender's bytes stop exactly at the cut.
    if [ "$sender" = alpha ]; then carried=$(awk '{print $2}' <<<"$TCP_RELAYED")
    else carried=$(awk '{print $3}' <<<"$TCP_RELAYED"); fi
    check "$row: relay carried $carried of the sender's bytes" test "$carried" = "$cut"
    check "$row: nothing under the final name" test ! -e "$R/pub/in/f$cut"
    check "$row: the cut copy kept" test "$(find "$R/spool/.partial" -name 'K.*' | wc -l)" = 1
    tcp_direct
    tcp_reset_logs
    tcp_call
    check "$row: next call ok" test "$ALPHA_RC $BETA_RC" = "0 0"
    from=$(sed -n "s/.*ssfile: ~\/in\/f$cut goes on from byte \([0-9]*\) .*/\1/p" "$S/spool/uucico.log")
    check "$row: went on from byte ${from:-none}" test "${from:-0}" -gt 0 -a "${from:-0}" -lt "$size"
    check "$row: the receiver answered SY 0xN" \
      grep -q "rrfile: $R/pub/in/f$cut goes on from byte ${from:-x} of the copy" "$R/spool/uucico.log"
    check "$row: the file intact" cmp -s "$f" "$R/pub/in/f$cut"
    check "$row: received once" \
      test "$(grep -c " received .* $R/pub/in/f$cut\$" "$R/spool/syslog" 2>/dev/null)" = 1
    check "$row: nothing queued" test -z "$(find "$S/spool/$receiver/C" -type f 2>/dev/null)"
    check "$row: no copy kept" test -z "$(find "$R/spool/.partial" -name 'K.*' -o -name 'TMP*')"
    [ "$fails" = 0 ] || { tail -n 20 "$A/spool/uucico.log" "$B/spool/uucico.log"; break 2; }
  done
  tcp_cleanup
done <<<"$cases"
finish
