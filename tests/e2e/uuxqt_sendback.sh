#!/usr/bin/env bash
# What a job produces going elsewhere: standard output to another system
# ("O file system", queued after the run and delivered by the next call),
# to a local file inside the write grants ("O file" of this system), and
# the status as a file on the requesting system ("M file") in place of
# mail, for a job that succeeded and one that failed.  Output to a system
# that is no neighbour, or beyond the maxoutput bound, fails the job, with
# mail to the requester.
#   bash uuxqt_sendback.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-sendback-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'tcp_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TCP_TIMEOUT=60
tcp_setup "$build" "$src" "$tmp" t > /dev/null
A=$tmp/alpha B=$tmp/beta
me=$(id -un)

# beta's rnews writes a line with its words, then its input, to standard
# output, and fails when its first word is "fail".
mkdir -p "$B/bin" "$B/rec"
cat > "$B/bin/rnews" <<'SH'
#!/bin/sh
echo "rnews words: $*"
cat
[ "${1:-}" = fail ] && { echo "asked to fail" >&2; exit 3; }
exit 0
SH
cat > "$B/bin/sendmail" <<SH
#!/bin/sh
n=\$\$
for a in "\$@"; do printf '<%s>' "\$a"; done > $B/rec/mail.\$n.args
cat > $B/rec/mail.\$n.in
SH
chmod 755 "$B/bin/rnews" "$B/bin/sendmail"
cat >> "$B/conf/config" <<CFG
rnews=$B/bin/rnews
sendmail=$B/bin/sendmail
path=$B/bin:/usr/bin:/bin
CFG

uuxa() { VELKSYSRC=$A/conf/config "$build/uux" "$@"; }
printf 'first batch\n' | uuxa -r - 'beta!rnews' one '>'"$A/pub/out"
# A relative name is the requester's: it comes back into the directory uux ran in.
(cd "$A/pub" && printf 'rel\n' | VELKSYSRC=$A/conf/config "$build/uux" -r - 'beta!rnews' rel '>sub/relout')
printf 'local\n' | uuxa -r - 'beta!rnews' two '>beta!'"$B/pub/localout"
printf 'x\n' | uuxa -r -s "$A/pub/status.ok" - 'beta!rnews' three
printf 'y\n' | uuxa -r -s "$A/pub/status.fail" - 'beta!rnews' fail
# uux -c: the input goes from its place when the call comes.
printf 'from its place\n' > "$A/pub/cin"
uuxa -r -c 'beta!rnews' cin '<'"$A/pub/cin" '>'"$A/pub/cout"
check "-c: sent from its place" grep -q "^S $A/pub/cin D.alphaA[0-9]* $me - D.0 0666" "$A"/spool/beta/C/*
printf 'z\n' | uuxa -r -aalice@alpha.example - 'beta!rnews' four '>far!/tmp/out'
check "O line for the requester: $(grep -h '^O ' "$A"/spool/beta/D/* | LC_ALL=C sort | tr '\n' '|')" \
  [ "$(grep -h '^O ' "$A"/spool/beta/D/* | LC_ALL=C sort | tr '\n' '|')" = "O /tmp/out far|O $A/pub/cout alpha|O $A/pub/out alpha|O $A/pub/sub/relout alpha|O $B/pub/localout beta|" ]
check "M line" grep -qx "M $A/pub/status.ok" "$A"/spool/beta/D/*

tcp_call
check "first call ok: alpha $ALPHA_RC beta $BETA_RC" [ "$ALPHA_RC" = 0 ] && [ "$BETA_RC" = 0 ]
blog=$B/spool/uucico.log
for _ in $(seq 1 600); do
  grep -q 'uuxqt: .* job(s) run' "$blog" && break
  sleep 0.1
done
check "uuxqt ran: $(grep 'job(s) run' "$blog")" grep -q 'uuxqt: 7 job(s) run, 0 kept for a later run, 2 failed' "$blog"
check "local output written within the grants" [ "$(cat "$B/pub/localout" 2>/dev/null)" = "rnews words: two
local" ]
check "output to a stranger refused" grep -q 'standard output to far, which is not a neighbour' "$blog"
check "the requester told of it" grep -q "^Result:    standard output to far, which is not a neighbour" "$B"/rec/mail.*.in
check "mail only for that job: $(cat "$B"/rec/mail.*.args)" [ "$(cat "$B"/rec/mail.*.args)" = "<-oi><-f><<>><--><alice@alpha.example>" ]
# Five files wait on beta for alpha: three outputs, two status files.
check "five files queued on beta for alpha" [ "$(cat "$B"/spool/alpha/C/* | wc -l)" = 5 ]

# alpha's next call brings them back.
tcp_call
check "second call ok: alpha $ALPHA_RC beta $BETA_RC" [ "$ALPHA_RC" = 0 ] && [ "$BETA_RC" = 0 ]
check "output delivered to alpha: $(cat "$A/pub/out" 2>/dev/null)" [ "$(cat "$A/pub/out" 2>/dev/null)" = "rnews words: one
first batch" ]
check "relative output delivered" [ "$(cat "$A/pub/sub/relout" 2>/dev/null)" = "rnews words: rel
rel" ]
check "input sent from its place came through" [ "$(cat "$A/pub/cout" 2>/dev/null)" = "rnews words: cin
from its place" ]
check "the file sent from its place stays" [ -f "$A/pub/cin" ]
check "status of the success" grep -q '^Result:    exit status 0' "$A/pub/status.ok"
check "status says succeeded" grep -q 'Execution of "rnews" on beta succeeded' "$A/pub/status.ok"
check "status of the failure" grep -q '^Result:    exit status 3' "$A/pub/status.fail"
check "status holds standard error" grep -qx 'asked to fail' "$A/pub/status.fail"
check "nothing left queued on beta" [ -z "$(find "$B/spool/alpha" -path '*/C/*' -type f)" ]

# Output for another system beyond beta's maxoutput: the job fails, the
# requester is told, and nothing goes back.
echo "maxoutput=100" >> "$B/conf/config"
head -c 200 /dev/zero | tr '\0' x | uuxa -r -aalice@alpha.example - 'beta!rnews' big '>'"$A/pub/big"
tcp_call
check "third call ok: alpha $ALPHA_RC beta $BETA_RC" [ "$ALPHA_RC" = 0 ] && [ "$BETA_RC" = 0 ]
for _ in $(seq 1 600); do
  [ "$(grep -c 'uuxqt: .* job(s) run' "$blog")" -ge 2 ] && break
  sleep 0.1
done
check "the big job failed: $(grep 'job(s) run' "$blog" | tail -n 1)" \
  grep -q 'uuxqt: 1 job(s) run, 0 kept for a later run, 1 failed' "$blog"
check "logged with the bound" grep -q 'rnews big from alpha: output larger than 100 bytes' "$blog"
check "the requester told" grep -qx 'Result:    output larger than 100 bytes' $(grep -l 'rnews big' "$B"/rec/mail.*.in)
check "no output queued for alpha" [ -z "$(find "$B/spool/alpha" -path '*/C/*' -type f)" ]
finish
