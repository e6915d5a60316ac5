#!/usr/bin/env bash
# uupoll through the installed tree: it queues a poll of a neighbour (the
# mark, a log line, uustat shows it), refuses names that are no neighbour,
# and the installed uucico -s any then calls the neighbour without work and
# removes the mark once the call ended well.  uuname lists the neighbours
# and this system's name.
set -uo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-uupoll-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'tcp_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$tmp/inst cmake --install "$build" > "$tmp/install.out" 2>&1
root=$tmp/inst$prefix
check "uupoll installed" test -x "$root/sbin/uupoll"
# tcp_call runs uucico from TCP_BUILD: the installed programs.
mkdir -p "$tmp/bin"
for p in sbin/uucico sbin/uupoll bin/uustat bin/uuqueue; do ln -s "$root/$p" "$tmp/bin/"; done
tcp_setup "$tmp/bin" "$src" "$tmp" g
A=$tmp/alpha/spool
poll() { VELKSYSRC=$tmp/alpha/conf/config "$tmp/bin/uupoll" "$@"; }

# uuname: the neighbours (the systems file gets two more), this system.
printf 'Gull Never out 9600 1 g\nalbatross Never out 9600 1 g\n' >> "$tmp/alpha/conf/systems"
check "uuname lists the neighbours, sorted" test "$(VELKSYSRC=$tmp/alpha/conf/config "$root/bin/uuname" | tr '\n' ' ')" = "albatross beta Gull "
check "uuname -l" test "$(VELKSYSRC=$tmp/alpha/conf/config "$root/bin/uuname" -l)" = alpha
hasline "uuname --version" "$("$root/bin/uuname" --version)" "uuname \(Velkpost\) [0-9.]+"
rc=0; "$root/bin/uuname" -x > /dev/null 2>&1 || rc=$?
check "uuname -x: usage error ($rc)" test "$rc" = 1

hasline "--help" "$(poll --help)" "usage: uupoll NAME\\.\\.\\. .*"
hasline "--version" "$(poll --version)" "uupoll \\(Velkpost\\) [0-9.]+"
rc=0; poll > /dev/null 2>&1 || rc=$?
check "no name: status 1 ($rc)" test "$rc" = 1
# Not neighbours: unknown, this system itself, the anonymous entry, a path.
for n in gamma alpha '*anonymous' ../beta; do
  rc=0; err=$(poll "$n" 2>&1) || rc=$?
  check "\"$n\" refused: status 1 ($rc)" test "$rc" = 1
  hasline "\"$n\" refused: the message" "$err" "uupoll: \"$(sed 's/[*.]/\\&/g' <<<"$n")\" is not a neighbour of the systems file"
done
check "nothing queued by the refusals" test ! -e "$A/.poll"
rc=0; poll beta || rc=$?
check "a poll queued: status 0 ($rc)" test "$rc" = 0
check "the mark" test -f "$A/.poll/beta"
check "logged" grep -qE "^$LOGP"'\(0\) uupoll: poll of beta queued$' "$A/uucico.log"
check "uustat shows it" grep -qF '"poll":true' <<<"$(VELKSYSRC=$tmp/alpha/conf/config "$tmp/bin/uustat" -j)"
hasline "uustat text" "$(VELKSYSRC=$tmp/alpha/conf/config "$tmp/bin/uustat")" "beta .* poll queued; -"

tcp_call -s any
check "uucico -s any calls beta without work ($ALPHA_RC)" test "$ALPHA_RC" = 0
haslog "the conversation took place" "$tmp/beta/spool/uucico.log" "(0) beta called by alpha at 9600 bps using g protocol"
check "the mark is gone" test ! -e "$A/.poll/beta"
tcp_reset_logs
VELKSYSRC=$tmp/alpha/conf/config "$tmp/bin/uucico" -s any > /dev/null 2>&1; rc=$?
check "then nothing to do: status 5 ($rc)" test "$rc" = 5
finish
