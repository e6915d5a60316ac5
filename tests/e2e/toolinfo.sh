#!/usr/bin/env bash
# Every program of the installed tree answers --help (its usage on standard
# output, status 0) and --version ("NAME (Velkpost) VERSION", status 0),
# and without VELKSYSRC reads its built-in configuration file (here it is
# missing, and the program says so by its path).
set -uo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
. "$src/tests/e2e/lib/check.sh"
tmp=$(mktemp -d /tmp/velk-e2e-toolinfo-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
builtin=$(sed -n 's/^VELK_CONFIG_FILE:STRING=//p' "$build/CMakeCache.txt")
DESTDIR=$tmp/inst cmake --install "$build" > "$tmp/install.out" 2>&1
root=$tmp/inst$prefix
echo hi > "$tmp/f"
# program | words that make it read its configuration
while IFS='|' read -r prog args; do
  exe=$root/$prog name=${prog##*/}
  check "$name installed" test -x "$exe"
  rc=0; out=$("$exe" --help 2> "$tmp/err") || rc=$?
  check "$name --help: status 0 ($rc)" test "$rc" = 0
  check "$name --help: usage on standard output: $(head -1 <<<"$out")" grep -q "^usage: $name " <<<"$out"
  check "$name --help: nothing on standard error" test ! -s "$tmp/err"
  rc=0; out=$("$exe" --version 2> "$tmp/err") || rc=$?
  check "$name --version: status 0 ($rc)" test "$rc" = 0
  check "$name --version: $out" test "$out" = "$name (Velkpost) 1.0"
  if [ -e "$builtin" ]; then
    echo "$builtin exists here: $name's built-in path not checked"
    continue
  fi
  out=$(cd "$tmp" && eval "env -u VELKSYSRC \"\$exe\" $args" < /dev/null 2>&1)
  check "$name without VELKSYSRC reads $builtin: $out" grep -qF "$builtin" <<<"$out"
  nolog "$name without VELKSYSRC: no complaint about it" <(echo "$out") "VELKSYSRC must be specified"
done <<'TABLE'
sbin/uucico|-s any
sbin/uuxqt|
sbin/rmail|bob
sbin/uupoll|beta
sbin/uusetup|--check
sbin/uucheck|
sbin/uucleanup|
bin/uuqueue|f 'beta!~/f'
bin/uucp|f 'beta!~/f'
bin/uux|'beta!rmail' bob
bin/uustat|
bin/uuname|
bin/uulog|
TABLE
finish
