#!/usr/bin/env bash
# Whole calls over TCP with the t and e protocols: files of boundary sizes
# and a multi-megabyte one both ways (beta sends once the roles swap), a
# request for a file, and a connection lost in the middle of a file.
#   bash tcpstream.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-tcpstream-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'tcp_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TCP_TIMEOUT=60
workfiles() { find "$tmp/$1/alpha/spool/beta/C" -type f 2>/dev/null; }
sizes="0 1 1023 1024 1025 3145735"  # the last: 3 MB and 7 bytes

# One call with work both ways under systems field FIELD; LETTER is the
# protocol it must choose.
exchange() {  # letter field
  local p=$1 field=$2 dir=$tmp/$1
  mkdir -p "$dir"
  tcp_setup "$build" "$src" "$dir" "$field" > /dev/null
  local A=$dir/alpha B=$dir/beta
  mkdir -p "$A/home/out" "$B/home/out" "$B/pub/out" "$A/pub/got"
  for n in $sizes; do
    head -c "$n" /dev/urandom > "$A/home/out/a$n"
    tcp_queue alpha -d "$A/home/out/a$n" 'beta!~/in/' > /dev/null
  done
  for n in 1 1025 2097152; do
    head -c "$n" /dev/urandom > "$B/home/out/b$n"
    tcp_queue beta -d "$B/home/out/b$n" 'alpha!~/in/' > /dev/null
  done
  head -c 70000 /dev/urandom > "$B/pub/out/asked"
  tcp_queue alpha 'beta!~/out/asked' "$A/pub/got/asked" > /dev/null
  tcp_call
  check "$p: both exit 0" test "$ALPHA_RC $BETA_RC" = "0 0"
  haslog "$p: alpha's choice" "$A/spool/uucico.log" "(0) alpha connected to host beta at 9600 bps using $p protocol"
  haslog "$p: beta's side" "$B/spool/uucico.log" "(0) beta called by alpha at 9600 bps using $p protocol"
  haslog "$p: beta offers t and e on TCP" "$A/spool/uucico.log" "(2) 3rd msg = Pgfte"
  for n in $sizes; do check "$p: $n bytes to beta" cmp -s "$A/home/out/a$n" "$B/pub/in/a$n"; done
  for n in 1 1025 2097152; do check "$p: $n bytes to alpha" cmp -s "$B/home/out/b$n" "$A/pub/in/b$n"; done
  check "$p: requested file" cmp -s "$B/pub/out/asked" "$A/pub/got/asked"
  haslog "$p: roles swapped" "$B/spool/uucico.log" "(2) schkdir: Switch into master mode"
  check "$p: alpha's statistics" grep -qE "^$LOGP"'\(0\) 6 files sent, 4 files received, [0-9]+ bytes sent, [0-9]+ bytes received$' "$A/spool/uucico.log"
  check "$p: work used up" test -z "$(workfiles "$p")$(find "$B/spool/alpha/C" -type f 2>/dev/null)"
  [ "$fails" = 0 ] || { tail -n 30 "$A/spool/uucico.log" "$B/spool/uucico.log"; }
}

# The connection is cut after `cut` bytes from alpha, in the middle of a
# file: beta keeps no part of it, alpha keeps the job, the next call
# delivers it.
lostline() {  # letter
  local p=$1 dir=$tmp/$1
  local A=$dir/alpha B=$dir/beta
  tcp_reset_logs
  head -c 8000000 /dev/urandom > "$A/home/out/big"
  tcp_queue alpha "$A/home/out/big" 'beta!~/in/big' > /dev/null
  tcp_relay --cut 1500000 || return
  tcp_call
  check "$p: cut reported by the relay" grep -q ' cut$' <<<"$TCP_RELAYED"
  check "$p: nothing under the final name" test ! -e "$B/pub/in/big"
  check "$p: no partial file where users read" test -z "$(find "$B/pub" -newer "$A/home/out/big" -type f)"
  # Both sides agreed on restart: beta keeps the cut copy, out of sight.
  check "$p: the cut copy kept for a restart" test "$(find "$B/spool/.partial" -name 'K.*' | wc -l)" = 1
  haslog "$p: beta saw the line go" "$B/spool/uucico.log" "(0) ${p}getpkt: Connection lost"
  check "$p: alpha keeps the job" test -n "$(workfiles "$p")"
  tcp_direct
  tcp_reset_logs
  tcp_call
  check "$p: next call delivers it" cmp -s "$A/home/out/big" "$B/pub/in/big"
  check "$p: from where the cut left it" grep -q "(0) ssfile: ~/in/big goes on from byte [1-9]" \
      "$A/spool/uucico.log"
  check "$p: nothing left in .partial" test -z "$(ls -A "$B/spool/.partial")"
  check "$p: then the job is done" test -z "$(workfiles "$p")"
}

exchange t tg
lostline t
exchange e etg
lostline e
finish
