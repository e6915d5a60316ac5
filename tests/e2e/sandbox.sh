#!/usr/bin/env bash
# The socket unit's answering service as installed: systemd's own judgement
# of its sandbox (systemd-analyze security, at most 4 of 10), a limit per
# caller in the socket unit, and a real answered call, both ways, run by
# the unit's command the way the socket unit starts it, under strace:
#   - every system call made is inside the unit's SystemCallFilter= as
#     systemd expands it (one outside would kill the service with SIGSYS);
#   - every file or directory made, written, renamed or removed lies in the
#     spool, the public directory or /tmp (private to the service): the
#     rest of the file system is read-only there (ProtectSystem=strict
#     with ReadWritePaths= the spool and the public directory).
set -uo pipefail
build=$1 src=$2
. "$src/tests/e2e/lib/check.sh"
for tool in systemd-analyze systemd-socket-activate strace; do
  command -v "$tool" > /dev/null || { echo "skipped: $tool missing (packages systemd, strace)"; exit 0; }
done
tmp=$(mktemp -d)
act=""
cleanup() { stopchildren "$act"; wait 2> /dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
export TZ=UTC
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$tmp/inst cmake --install "$build" > "$tmp/install.out" 2>&1 ||
  { echo "FAIL: cmake --install"; cat "$tmp/install.out"; exit 1; }
units=$tmp/inst$prefix/share/velkpost/examples/systemd
unit=$units/uucico@.service

# systemd's exposure figure of the installed unit, e.g. "1.6 OK".
(cd "$units" && timeout 120 systemd-analyze security --offline=true ./uucico@.service) > "$tmp/security.out" 2>&1
figure=$(sed -n 's/^→ Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' "$tmp/security.out")
check "systemd-analyze gives a figure: $(tail -1 "$tmp/security.out")" test -n "$figure"
check "exposure $figure is at most 4" awk -v f="${figure:-10}" 'BEGIN { exit !(f <= 4.0) }'
echo "systemd-analyze security: exposure $figure (bound 4.0)"
haslog "a limit per caller" "$units/uucico.socket" "MaxConnectionsPerSource=4"
for word in "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes" "UMask=0077" "NoNewPrivileges=yes" \
  "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX" "SystemCallFilter=@system-service"; do
  haslog "service: $word" "$unit" "$word"
done
rwpaths=$(sed -n 's/^ReadWritePaths=//p' "$unit")
spoolpath=$(sed -n 's/^VELK_SPOOL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
pubpath=$(sed -n 's/^VELK_PUB_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
check "writable: the spool and the public directory ($rwpaths)" test "$rwpaths" = "$spoolpath $pubpath"

# Two nodes; beta answers as the socket unit would start it.
port=$((40000 + RANDOM % 20000))
owner=()
[ "$(id -u)" = 0 ] && owner=(-o nobody)
printf 'b-in\na-in\n' | "$build/uusetup" -c "$tmp/alpha/conf" -s "$tmp/alpha/spool" \
  -p "$tmp/alpha/pub" -n beta -a "127.0.0.1:$port" "${owner[@]}" alpha > /dev/null
printf 'a-in\nb-in\n' | "$build/uusetup" -c "$tmp/beta/conf" -s "$tmp/beta/spool" \
  -p "$tmp/beta/pub" -n alpha -i stdio "${owner[@]}" beta > /dev/null
head -c 200000 /dev/urandom > "$tmp/to-beta"
head -c 200000 /dev/urandom > "$tmp/to-alpha"
VELKSYSRC=$tmp/alpha/conf/config "$build/uuqueue" -d "$tmp/to-beta" 'beta!~/in/to-beta' > /dev/null
VELKSYSRC=$tmp/beta/conf/config "$build/uuqueue" -d "$tmp/to-alpha" 'alpha!~/in/to-alpha' > /dev/null

sbindir=$(sed -n 's|^ExecStart=\(.*\)/uucico .*|\1|p' "$unit")
read -r -a unitcmd <<< "$(sed -n 's|^ExecStart=||p' "$unit")"
unitcmd[0]=${unitcmd[0]/#$sbindir/$build}
# As the unit's User=, the spool owner (nobody when this runs as root).
asowner=()
if [ "$(id -u)" = 0 ]; then
  chmod 755 "$tmp"
  asowner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
mkdir "$tmp/trace"
[ "$(id -u)" = 0 ] && chown nobody "$tmp/trace"
systemd-socket-activate -l "127.0.0.1:$port" --accept --inetd -E "VELKSYSRC=$tmp/beta/conf/config" \
  -E TZ=UTC "${asowner[@]}" strace -ff -q -y -o "$tmp/trace/t" "${unitcmd[@]}" > "$tmp/activate.out" 2>&1 &
act=$!
for _ in $(seq 1 100); do grep -q Listening "$tmp/activate.out" && break; sleep 0.1; done
VELKSYSRC=$tmp/alpha/conf/config timeout 120 "$build/uucico" -s beta -x 2 > "$tmp/alpha.out" 2>&1
check "alpha's call: exit $?" test $? = 0
# The answering run has ended when its trace says so.
for _ in $(seq 1 300); do
  grep -qs '^+++ exited' "$tmp"/trace/t.* && break
  sleep 0.1
done
stopchildren "$act"; wait "$act" 2> /dev/null; act=""
check "file to beta arrived" cmp -s "$tmp/to-beta" "$tmp/beta/pub/in/to-beta"
check "file to alpha arrived" cmp -s "$tmp/to-alpha" "$tmp/alpha/pub/in/to-alpha"
check "the answering side was traced" test -n "$(ls "$tmp/trace")"

# The system calls the unit allows, as systemd expands its groups.
systemd-analyze syscall-filter > "$tmp/groups.txt" 2>&1
filter=$(sed -n 's/^SystemCallFilter=//p' "$unit" | tr '\n' ' ')
python3 - "$tmp/groups.txt" "$tmp/trace" "$tmp/beta/spool" "$tmp/beta/pub" "$filter" <<'PY' > "$tmp/verdict.txt"
import os, re, sys
groupsfile, tracedir, spool, pub, filt = sys.argv[1:6]
groups, cur = {}, None
for line in open(groupsfile):
    if line.startswith("@"):
        cur = line.split()[0]; groups[cur] = []
    elif cur and line.strip() and not line.strip().startswith("#"):
        groups[cur].append(line.split()[0])
def expand(word, seen=()):
    if not word.startswith("@"):
        return {word}
    out = set()
    for w in groups.get(word, []):
        if w not in seen:
            out |= expand(w, seen + (word,))
    return out
allowed = set()
words = filt.split()
deny = False
for w in words:
    if w.startswith("~"):
        deny = True; w = w[1:]
    if deny:
        allowed -= expand(w)
    else:
        allowed |= expand(w)
used, writes = set(), []
call = re.compile(r"^([a-z0-9_]+)\((.*)")
quoted = r'"((?:[^"\\]|\\.)*)"'
# A path of an *at call is relative to its directory argument, which strace
# -y shows as FD<path>, or to the working directory (AT_FDCWD).  Each
# thread has a trace file of its own, and the working directory is the
# process's: a file that changes it follows its own changes; a thread's
# file that does not takes the directory uucico works in (its spool), as
# some file changed to it.
atpath = re.compile(r"(?:\d+<([^>]*)>|AT_FDCWD)\s*,\s*" + quoted)
def cwdchange(sc, args, cwd):
    if sc == "chdir":
        d = re.findall(quoted, args)
        if d: return d[0] if d[0].startswith("/") else os.path.join(cwd or "/", d[0])
    elif sc == "fchdir":
        d = re.match(r"\d+<([^>]*)>", args)
        if d: return d.group(1)
    return cwd
shared = None
for name in os.listdir(tracedir):
    here = None
    for line in open(os.path.join(tracedir, name), errors="replace"):
        m = call.match(line)
        if m and m.group(1) in ("chdir", "fchdir") and re.search(r"\) = 0", line):
            here = cwdchange(m.group(1), m.group(2), here)
            if here and (here == spool or here.startswith(spool + "/")):
                shared = here
for name in os.listdir(tracedir):
    cwd, ownchdir = None, False
    def full(p, base=None):
        return p if p.startswith("/") else os.path.join(base or cwd or (None if ownchdir else shared) or "?", p)
    for line in open(os.path.join(tracedir, name), errors="replace"):
        m = call.match(line)
        if not m:
            continue
        sc, args = m.group(1), m.group(2)
        used.add(sc)
        if sc in ("chdir", "fchdir") and re.search(r"\) = 0", line):
            cwd, ownchdir = cwdchange(sc, args, cwd), True
        if sc in ("openat", "open") and re.search(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC", args):
            r = re.search(r"\) = \d+<([^>]*)>", line)
            if r:
                writes.append((sc, r.group(1)))
        elif sc in ("mkdirat", "unlinkat", "renameat", "renameat2", "linkat", "symlinkat", "fchmodat"):
            if re.search(r"\) = 0", line):
                for base, p in atpath.findall(args):
                    writes.append((sc, full(p, base or None)))
        elif sc in ("mkdir", "unlink", "rename", "link", "symlink", "rmdir", "truncate", "chmod"):
            if re.search(r"\) = 0", line):
                for p in re.findall(quoted, args):
                    writes.append((sc, full(p)))
print("syscalls used: %d, files changed: %d" % (len(used), len(writes)))
for sc in sorted(used - allowed):
    print("OUTSIDE %s" % sc)
for sc, p in writes:
    p = os.path.normpath(p)
    if not (p == spool or p == pub or p.startswith(spool + "/") or p.startswith(pub + "/")
            or p.startswith("/dev/null") or p.startswith("socket:") or p.startswith("pipe:")):
        print("WRITES %s %s" % (sc, p))
PY
head -1 "$tmp/verdict.txt"
check "the trace was read: $(head -1 "$tmp/verdict.txt")" grep -qE '^syscalls used: [1-9][0-9]*, files changed: [1-9]' "$tmp/verdict.txt"
check "no system call outside the filter: $(grep OUTSIDE "$tmp/verdict.txt" | tr '\n' ' ')" \
  test -z "$(grep OUTSIDE "$tmp/verdict.txt")"
check "nothing written outside the spool and the public directory: $(grep WRITES "$tmp/verdict.txt" | tr '\n' ' ')" \
  test -z "$(grep WRITES "$tmp/verdict.txt")"
finish
