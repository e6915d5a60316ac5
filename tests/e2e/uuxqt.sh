#!/usr/bin/env bash
# Execution on arrival between two nodes over TCP: jobs queued with uux on
# alpha travel in one call; beta's uucico starts uuxqt when the call is
# over, which runs each permitted job with its input, words and
# environment, refuses one beta's permissions do not allow (the requester
# is told, by mail from the null sender), keeps one whose program asks for
# a later try, and lists a failure for uustat.
#   bash uuxqt.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-uuxqt-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'tcp_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TCP_TIMEOUT=60
tcp_setup "$build" "$src" "$tmp" t > /dev/null
A=$tmp/alpha B=$tmp/beta
me=$(id -un)

# beta's programs record what they were given in $B/rec.
mkdir -p "$B/bin" "$B/rec"
recorder() {  # name [exit-status-expression]
  cat > "$B/bin/$1" <<SH
#!/bin/sh
n=\$(basename \$0).\$\$
for a in "\$@"; do printf '<%s>' "\$a"; done > $B/rec/\$n.args
env | grep -v '^PWD=' | sort > $B/rec/\$n.env
cat > $B/rec/\$n.in
${2:-exit 0}
SH
  chmod 755 "$B/bin/$1"
}
recorder rmail
recorder sendmail
recorder rnews 'read s < '"$B"'/rnews.status 2>/dev/null; exit ${s:-0}'
cat >> "$B/conf/config" <<CFG
rmail=$B/bin/rmail
rnews=$B/bin/rnews
sendmail=$B/bin/sendmail
path=$B/bin:/usr/bin:/bin
CFG
echo 75 > "$B/rnews.status"

uuxa() { VELKSYSRC=$A/conf/config "$build/uux" "$@"; }
printf 'From alice Wed Jan  8 12:43:35 2025\nSubject: hi\n\nbody\n' > "$tmp/msg"
uuxa -r - 'beta!rmail' bob '(carol@beta.example)' < "$tmp/msg"
uuxa -r -aalice@alpha.example 'beta!lp' '(x)' < /dev/null
printf 'article\n' | uuxa -r -gd - 'beta!rnews'
check "three jobs queued" [ "$(find "$A/spool/beta/C" -type f | wc -l)" = 3 ]
# uustat shows one "Executing" line per queued job (news software counts them).
VELKSYSRC=$A/conf/config "$build/uustat" -s beta > "$tmp/stat"
check "Executing rmail line: $(cat "$tmp/stat")" grep -q ' Executing rmail bob carol@beta.example (sending [0-9]* bytes)$' "$tmp/stat"
check "Executing lp line" grep -q ' Executing lp x (sending [0-9]* bytes)$' "$tmp/stat"
check "one Executing rnews line" [ "$(grep -c ' Executing rnews ' "$tmp/stat")" = 1 ]

tcp_call
check "call ok: alpha $ALPHA_RC beta $BETA_RC" [ "$ALPHA_RC" = 0 ] && [ "$BETA_RC" = 0 ]
# uuxqt runs on its own after beta's uucico has ended.
blog=$B/spool/uucico.log
for _ in $(seq 1 600); do
  grep -q 'uuxqt: .* job(s) run' "$blog" && break
  sleep 0.1
done
check "uuxqt ran after the call" grep -q 'uuxqt: 3 job(s) run, 1 kept for a later run, 1 failed' "$blog"

# The mail job: words, input and environment exactly.
args=$(cat "$B"/rec/rmail.*.args 2>/dev/null)
check "rmail words: $args" [ "$args" = "<bob><carol@beta.example>" ]
check "rmail input intact" cmp -s "$B"/rec/rmail.*.in "$tmp/msg"
check "rmail environment" [ "$(cat "$B"/rec/rmail.*.env)" = "PATH=$B/bin:/usr/bin:/bin
UU_MACHINE=alpha
UU_USER=$me
VELKSYSRC=$B/conf/config" ]

# The refused job never ran; the requester was told from the null sender,
# and the log names the caller's login.
check "refusal in the log" grep -q 'lp refused for alpha (login Ualpha): command lp not permitted' "$blog"
check "notification words" [ "$(cat "$B"/rec/sendmail.*.args)" = "<-oi><-f><<>><--><alice@alpha.example>" ]
check "notification text" grep -q '^Result:    command lp not permitted' "$B"/rec/sendmail.*.in

# uustat on beta lists the refusal with its reason.
VELKSYSRC=$B/conf/config "$build/uustat" -s alpha > "$tmp/stat"
check "uustat lists the refusal: $(cat "$tmp/stat")" grep -q 'command lp not permitted' "$tmp/stat"

# rnews asked for a later try: the job and its data stay; on the next run,
# with rnews willing, it runs and everything of it goes.
check "rnews job kept" [ "$(find "$B/spool/alpha/X" -type f ! -name '*.who' | wc -l)" = 1 ]
check "its record kept" [ "$(find "$B/spool/alpha/X" -type f -name '*.who' | wc -l)" = 1 ]
echo 0 > "$B/rnews.status"
VELKSYSRC=$B/conf/config "$build/uuxqt"
check "rnews ran twice" [ "$(ls "$B"/rec/rnews.*.in | wc -l)" = 2 ]
check "article intact" [ "$(cat "$(ls "$B"/rec/rnews.*.in | tail -n 1)")" = article ]
check "nothing left of the jobs" [ -z "$(find "$B/spool/alpha" -path '*/X/*' -type f; find "$B/spool/alpha" -path '*/D/*' -type f)" ]
check "execution directories gone" [ -z "$(ls -A "$B/spool/.xqt" | grep -v '^bad$')" ]

# With the retry time over, a 75 is a failure, listed for uustat.
echo 75 > "$B/rnews.status"
printf 'second\n' | uuxa -r - 'beta!rnews'
sed -i 's/^xqtretry=.*//' "$B/conf/config"; echo 'xqtretry=0' >> "$B/conf/config"
tcp_call
for _ in $(seq 1 600); do
  [ "$(grep -c 'uuxqt: .* job(s) run' "$blog")" -ge 3 ] && break
  sleep 0.1
done
VELKSYSRC=$B/conf/config "$build/uustat" -s alpha > "$tmp/stat"
check "failure after the retry time listed: $(cat "$tmp/stat")" grep -q 'exit status 75' "$tmp/stat"

# With -q (as the socket unit's sandboxed service runs it) beta leaves a
# received job for a later uuxqt: the job waits with its data after the
# call, and uuxqt run afterwards (uuxqt.service) executes it, once.
runs=$(grep -c 'uuxqt: .* job(s) run' "$blog")
uuxa -r - 'beta!rmail' dave < "$tmp/msg"
TCP_BETA_ARGS=-q tcp_call
check "-q call ok: alpha $ALPHA_RC beta $BETA_RC" [ "$ALPHA_RC" = 0 ] && [ "$BETA_RC" = 0 ]
check "-q: the job waits with its data" [ -n "$(grep -l '^C rmail dave$' "$B"/spool/alpha/X/* 2>/dev/null)" ]
check "-q: no uuxqt started by the call" [ "$(grep -c 'uuxqt: .* job(s) run' "$blog")" = "$runs" ]
VELKSYSRC=$B/conf/config "$build/uuxqt"
check "-q: the later uuxqt ran rmail for dave" grep -l '^<dave>$' "$B"/rec/rmail.*.args
for _ in $(seq 1 30); do sleep 0.1; done   # room for a stray run to show
check "-q: exactly one run since the call" [ "$(grep -c 'uuxqt: .* job(s) run' "$blog")" = $((runs + 1)) ]

finish
