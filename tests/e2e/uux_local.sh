#!/usr/bin/env bash
# uux naming no neighbour (no system, or this system's own name) queues
# the job for the local uuxqt: the job is stored whole (data files, the
# record of its origin, the execution file) and runs under this system's
# own entry: rmail and rnews only, output only into the public directory.
# Without -r uux starts uuxqt itself.  And uux -c sends a file from its
# place (a "D.0" line, no copy) when the spool owner can read it, and
# copies it otherwise.
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$src/tests/e2e/lib/check.sh"
"$src/scripts/mknode" "$tmp/gw" gw lan 5550002 g
G=$tmp/gw spool=$tmp/gw/spool log=$tmp/gw/spool/uucico.log
export VELKSYSRC=$G/conf/config TZ=UTC
me=$(id -un)
mkdir -p "$G/bin" "$G/rec"
for p in rmail rnews lp sendmail; do
  cat > "$G/bin/$p" <<SH
#!/bin/sh
n=\$(basename \$0)
for a in "\$@"; do printf '<%s>' "\$a"; done >> $G/rec/\$n.args
echo >> $G/rec/\$n.args
env | grep '^UU_' | sort >> $G/rec/\$n.env
cat >> $G/rec/\$n.in
[ \$n = rnews ] && echo "news out"
exit 0
SH
  chmod 755 "$G/bin/$p"
done
cat >> "$G/conf/config" <<CFG
rmail=$G/bin/rmail
rnews=$G/bin/rnews
sendmail=$G/bin/sendmail
path=$G/bin:/usr/bin:/bin
CFG
printf 'Subject: here\n\nlocal body\n' > "$tmp/msg"

id=$("$build/uux" -j -r - rmail bob < "$tmp/msg")
check "job id names the execution file: $id" [ "$id" = X.gwA0002 ]
xf=$(grep -l '^C rmail bob$' "$spool"/gw/X/* 2>/dev/null || true)
check "execution file stored for this system" [ -n "$xf" ]
check "its record says this system, no login" [ "$(cat "$xf.who" 2>/dev/null)" = "gw -" ]
check "execution file: $(cat "$xf")" [ "$(cat "$xf")" = "U $me gw
F D.gwA0001
I D.gwA0001
Z
C rmail bob" ]
check "nothing queued for a call" [ -z "$(find "$spool" -path '*/C/*' -type f)" ]
"$build/uux" -r - 'GW!rmail' carol < "$tmp/msg"
"$build/uux" -r 'lp' x < /dev/null
printf 'batch\n' | "$build/uux" -r - rnews '>'"$G/pub/news.out"
printf 'batch\n' | "$build/uux" -r -n - rnews '>'"$tmp/outside"
"$build/uuxqt"
check "rmail ran for bob and carol: $(cat "$G/rec/rmail.args")" [ "$(cat "$G/rec/rmail.args")" = "<bob>
<carol>" ]
check "input intact" [ "$(cat "$G/rec/rmail.in")" = "$(cat "$tmp/msg" "$tmp/msg")" ]
check "environment names this system" grep -qx "UU_MACHINE=gw" "$G/rec/rmail.env"
check "lp refused under the local entry" grep -q 'lp refused for gw (login -): command lp not permitted' "$log"
check "lp never ran" [ ! -e "$G/rec/lp.args" ]
check "the user told: $(cat "$G/rec/sendmail.args")" [ "$(cat "$G/rec/sendmail.args")" = "<-oi><-f><<>><--><$me>" ]
check "output into the public directory" [ "$(cat "$G/pub/news.out" 2>/dev/null)" = "news out" ]
check "output outside it refused" grep -q "standard output to $tmp/outside is not permitted" "$log"
check "no output outside it" [ ! -e "$tmp/outside" ]
check "spool clean" [ -z "$(find "$spool/gw" -type f ! -name failed)" ]

# Without -r, uux starts the local uuxqt.
"$build/uux" - rmail dave < "$tmp/msg"
for _ in $(seq 1 300); do grep -q '^<dave>$' "$G/rec/rmail.args" && break; sleep 0.1; done
check "uux started uuxqt" grep -q '^<dave>$' "$G/rec/rmail.args"

# uux -c: a readable file goes from its place.
printf 'printable\n' > "$tmp/doc.txt"
chmod 644 "$tmp/doc.txt"
rm -f "$spool/SEQF"
"$build/uux" -r -c 'lan!lp' "!$tmp/doc.txt" < /dev/null
check "-c: the line sends from the file's place: $(cat "$spool"/lan/C/*)" \
  [ "$(head -n 1 "$spool"/lan/C/*)" = "S $tmp/doc.txt D.gwA0001 $me - D.0 0666" ]
check "-c: only the execution file is spooled" [ "$(find "$spool/lan" -path '*/D/*' -type f | wc -l)" = 1 ]
check "-c: the execution file names the file" grep -qx "F D.gwA0001 doc.txt" "$spool"/lan/D/*
rm -rf "$spool/lan" "$spool/SEQF"
# A file the spool owner could not read later is copied (root only: the
# file must belong to another account).
if [ "$(id -u)" = 0 ]; then
  cp "$tmp/doc.txt" "$tmp/secret.txt"
  chmod 600 "$tmp/secret.txt"
  chown 65534:65534 "$tmp/secret.txt"
  "$build/uux" -r -c 'lan!lp' "!$tmp/secret.txt" < /dev/null
  check "-c, unreadable for the spool owner: copied" [ "$(head -n 1 "$spool"/lan/C/* | awk '{print $6}')" = D.gwA0001 ]
  check "-c, copied: two spooled files" [ "$(find "$spool/lan" -path '*/D/*' -type f | wc -l)" = 2 ]
fi
finish
