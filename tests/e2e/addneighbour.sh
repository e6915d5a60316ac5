#!/usr/bin/env bash
# uusetup --add-neighbour through the installed tree: alpha, set up with
# beta, gets gamma; its lines are the ones worked out by hand, gamma's TCP
# address sits in its systems line so the one tcp.MDM (device=tcp:%s)
# serves it, and a call to gamma goes through.  Duplicates and passwords
# that differ change nothing.  A kill during the renames leaves a state the
# next run completes; a kill before them one it drops.
set -uo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
. "$src/tests/e2e/lib/check.sh"
tmp=$(mktemp -d /tmp/velk-e2e-addnb-XXXXXX)
gpid=""
cleanup() { [ -n "$gpid" ] && stopchildren "$gpid"; wait 2> /dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
export TZ=UTC
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$tmp/inst cmake --install "$build" > "$tmp/install.out" 2>&1
root=$tmp/inst$prefix
setup() { "$root/sbin/uusetup" --files-only "$@" > /dev/null; }
node() {  # name args...: a tree with a spool
  local n=$1; shift
  setup -c "$tmp/$n/conf" -s "$tmp/$n/spool" -p "$tmp/$n/pub" "$@" "$n"
  mkdir -p "$tmp/$n/spool" "$tmp/$n/pub"
}
port=$((20000 + RANDOM % 40000))
printf 'b-in\na-out\n' | node alpha -n beta -a 127.0.0.1:1
printf 'a-in\ng-out\n' | node gamma -n alpha -l "$port"
C=$tmp/alpha/conf
add() { VELKSYSRC=$C/config "$root/sbin/uusetup" --add-neighbour "$@"; }
sums() { (cd "$C" && cat systems passwd permissn | md5sum; ls -a | md5sum); }

hasline "usage names --add-neighbour" "$("$root/sbin/uusetup" --help)" "       uusetup --add-neighbour .*"
before=$(sums)
rc=0; out=$(printf 'g-in\ng-in\na-in\na-in\n' | add -a "127.0.0.1:$port" gamma 2>&1) || rc=$?
check "added ($rc): $out" test "$rc" = 0
haslog "systems line: the address in the phone field" "$C/systems" "gamma Any tcp 38400 127.0.0.1:$port tg ogin: Ualpha ssword: a-in"
hash=$(grep '^Ugamma:' "$C/passwd" | cut -d: -f2)
check "a SHA-512 hash of the password" test "$(openssl passwd -6 -salt "$(cut -d'$' -f3 <<<"$hash")" g-in)" = "$hash"
haslog "passwd line, the next number" "$C/passwd" "Ugamma:$hash:101::UUCP link to gamma:$tmp/alpha/pub:uucp"
haslog "permissn entry" "$C/permissn" "MACHINE=gamma LOGNAME=Ugamma VALIDATE=gamma \\"
check "beta's lines kept" grep -q '^beta Any tcp 38400 127.0.0.1:1 itg ' "$C/systems"
check "one tcp modem file for both" test "$(grep -c '^device=' "$C/tcp.MDM")" = 1 -a "$(grep '^device=' "$C/tcp.MDM")" = "device=tcp:%s"
check "modes kept: systems and passwd 0600" test "$(stat -c %a "$C/systems") $(stat -c %a "$C/passwd")" = "600 600"
check "no temporaries left" test -z "$(ls "$C" | grep -E '\.add-|\.ready$')"
rc=0; "$root/sbin/uucheck" "$C/config" > "$tmp/check.out" 2>&1 || rc=$?
check "uucheck finds the node clean ($rc): $(cat "$tmp/check.out")" test "$rc" = 0

# A call to gamma through the shared tcp.MDM.
VELKSYSRC=$tmp/gamma/conf/config timeout 60 "$root/sbin/uucico" -r 0 -x 2 > "$tmp/gamma.out" 2>&1 &
gpid=$!
check "gamma listens" waitlisten "$port" 60
rc=0; VELKSYSRC=$C/config timeout 60 "$root/sbin/uucico" -s gamma -x 2 > "$tmp/alpha.out" 2>&1 || rc=$?
check "alpha called gamma ($rc)" test "$rc" = 0
check "through the address of its systems line" grep -qF "remote=gamma, call-time=Any, device=tcp, telephone=127.0.0.1:$port," "$tmp/alpha/spool/uucico.log"
wait "$gpid"; gpid=""

# Refused: nothing changes.
after=$(sums)
for n in gamma GAMMA beta; do
  rc=0; err=$(printf 'x\nx\ny\ny\n' | add "$n" 2>&1) || rc=$?
  check "$n refused as a duplicate ($rc)" test "$rc" = 1
  check "$n: the message names the place: $err" grep -qE "uusetup: $n is already a neighbour of alpha \($C/(systems|passwd|permissn):[0-9]+\)" <<<"$err"
done
rc=0; err=$(printf 'x\nX\ny\ny\n' | add delta 2>&1) || rc=$?
check "passwords that differ: refused ($rc): $err" test "$rc" = 1 && grep -qF "differ" <<<"$err"
rc=0; err=$(printf 'x\nx\ny\nz\n' | add delta 2>&1) || rc=$?
check "second passwords that differ: refused ($rc)" test "$rc" = 1
check "nothing changed by the refusals" test "$after" = "$(sums)"

if command -v strace > /dev/null; then
  # Killed at the second rename (passwd is in place, permissn and systems
  # are not): the next run completes delta before it adds epsilon.
  (printf 'd\nd\ne\ne\n' | strace -f -o /dev/null -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:signal=SIGKILL:when=2 \
    env VELKSYSRC="$C/config" "$root/sbin/uusetup" --add-neighbour delta) > /dev/null 2>&1
  check "half-added: delta in passwd" grep -q '^Udelta:' "$C/passwd"
  check "half-added: not yet in systems" test -z "$(grep '^delta ' "$C/systems")"
  out=$(printf 'e\ne\nf\nf\n' | add epsilon 2>&1)
  check "the next run says it completed delta: $out" grep -qF "completed the addition of delta" <<<"$out"
  check "delta whole: systems" grep -q '^delta Any tcp 38400 delta:540 tg ' "$C/systems"
  check "delta whole: permissn" grep -q '^MACHINE=delta ' "$C/permissn"
  check "epsilon added too" grep -q '^epsilon ' "$C/systems"
  check "once each" test "$(grep -c '^Udelta:' "$C/passwd") $(grep -c '^delta ' "$C/systems")" = "1 1"
  # Killed before the mark (at the third file's sync): nothing changed, the
  # temporaries go with the next run.
  mid=$(sums)
  (printf 'z\nz\nw\nw\n' | strace -f -o /dev/null -e trace=fsync -e inject=fsync:signal=SIGKILL:when=3 \
    env VELKSYSRC="$C/config" "$root/sbin/uusetup" --add-neighbour zeta) > /dev/null 2>&1
  check "killed before the mark: the files as they were" test "$(cd "$C" && cat systems passwd permissn | md5sum)" = "$(head -1 <<<"$mid")"
  out=$(printf 'z\nz\nw\nw\n' | add zeta 2>&1)
  check "the next run drops the temporaries: $out" grep -qF "left by an interrupted run before it changed anything" <<<"$out"
  check "and adds zeta" grep -q '^zeta ' "$C/systems"
  check "no temporaries left" test -z "$(ls "$C" | grep -E '\.add-|\.ready$')"
else
  echo "strace missing: the kill checks skipped"
fi
finish
