#!/usr/bin/env bash
# cmake --install into a staging directory: the programs, the manual pages
# and the examples, each where an administrator looks for it, and nothing
# of the build or the tests.
set -uo pipefail
build=$1 src=$2
. "$src/tests/e2e/lib/check.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$tmp cmake --install "$build" > "$tmp/install.out" 2>&1
check "cmake --install exit 0" test $? = 0
root=$tmp$prefix
for f in sbin/uucico sbin/uusetup sbin/uucheck sbin/uucleanup sbin/uuxqt sbin/rmail sbin/uupoll bin/uuqueue bin/uucp bin/uux bin/uustat bin/uuname bin/uulog bin/modemsim bin/linesim; do
  check "$f installed and executable" test -x "$root/$f"
done
for f in man8/uucico.8 man8/uupoll.8 man8/uucheck.8 man8/uucleanup.8 man1/uuname.1 man1/uulog.1 man1/uuqueue.1 man1/uucp.1 man1/uustat.1 man8/uusetup.8 man1/uux.1 man8/uuxqt.8 man8/rmail.8 \
         man5/velkpost-config.5 man5/velkpost-systems.5 man5/velkpost-modem.5 \
         man5/velkpost-permissn.5 man5/velkpost-passwd.5 man5/velkpost-hostpath.5; do
  check "$f installed" test -s "$root/share/man/$f"
done
ex=$root/share/velkpost/examples
for f in systemd/uucico.socket systemd/uucico@.service systemd/uucico-poll.service \
         systemd/uucico-poll.timer systemd/uuxqt.service systemd/uuxqt.timer \
         systemd/uucleanup.service systemd/uucleanup.timer inetd.conf logrotate \
         config/config config/systems config/permissn config/passwd config/hostpath \
         config/modem.MDM config/direct.MDM config/tcp.MDM config/tcpin.MDM config/stdio.MDM config/getty.MDM; do
  check "example $f installed" test -s "$ex/$f"
done
# The examples name the installed programs and the configured paths.
haslog "service runs the installed uucico" "$ex/systemd/uucico@.service" \
  "ExecStart=$prefix/sbin/uucico -r 0 -q"
hasline "logrotate names the spool's logs" "$(cat "$ex/logrotate")" "/.*/uucico\.log /.*/syslog \{"
nolog "no copytruncate" "$ex/logrotate" "copytruncate"
# Nothing of the build, the tests or the benchmarks.
extra=$(cd "$tmp" && find . -type f | grep -E 'CMake|Makefile|cmake_install|test_|bench_|privtest|\.a$')
check "nothing of the build installed: $extra" test -z "$extra"
finish
