#!/usr/bin/env bash
# uustat during a real call: both sides show the call in progress (their
# own uucico's process, the protocol, the role, the file moving and how
# much of it has moved), and neither shows it once the call is over.
#   bash uustat_call.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-ustcall-XXXXXX)
. "$src/scripts/lib/twonode.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'twonode_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TN_TIMEOUT=120
# A direct line of 115200 bit/s: the file takes seconds whatever the
# machine's speed, so the call is surely seen while it runs.
twonode_setup_direct "$build" "$src" "$tmp" g --rate 115200 > /dev/null || exit 1
A=$tmp/alpha B=$tmp/beta
ustat() { VELKSYSRC=$tmp/$1/conf/config "$build/uustat"; }

head -c 60000 /dev/urandom > "$A/home/big.bin"
twonode_queue alpha "$A/home/big.bin" 'beta!~/big.bin' > /dev/null
twonode_call &
caller=$!
sawalpha="" sawbeta=""
for _ in $(seq 1 600); do
  [ -z "$sawalpha" ] && sawalpha=$(ustat alpha | grep -E '^Call in progress with beta .* sending .*: [0-9]+ of 60000 bytes' || true)
  [ -z "$sawbeta" ] && sawbeta=$(ustat beta | grep -E '^Call in progress with alpha .* receiving ' || true)
  [ -n "$sawalpha" ] && [ -n "$sawbeta" ] && break
  kill -0 "$caller" 2> /dev/null || break
  sleep 0.1
done
wait "$caller"
hasline "the caller's view" "$sawalpha" \
  "Call in progress with beta \\(process [0-9]+\\): g protocol, master, sending [^ ]+ \\(job C\\.beta[A-Za-z0-9]+\\): [0-9]+ of 60000 bytes \\([0-9]+%\\), [0-9]+ bytes/s(, [0-9]+:[0-9]{2} left)?, started [0-9/]{5}-[0-9:]{5}, updated [0-9]+s ago"
# The sender announced the file's size (both sides agreed on sizes), so the
# receiver knows its total too.
hasline "the answering side's view" "$sawbeta" \
  "Call in progress with alpha \\(process [0-9]+\\): g protocol, slave, receiving [^ ]+: [0-9]+ of 60000 bytes \\([0-9]+%\\), [0-9]+ bytes/s(, [0-9]+:[0-9]{2} left)?, started [0-9/]{5}-[0-9:]{5}, updated [0-9]+s ago"
check "the file arrived" cmp -s "$A/home/big.bin" "$B/pub/big.bin"
check "no call shown afterwards on alpha" [ -z "$(ustat alpha | grep 'in progress' || true)" ]
check "no call shown afterwards on beta" [ -z "$(ustat beta | grep 'in progress' || true)" ]
finish
