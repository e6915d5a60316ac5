#!/usr/bin/env bash
# uucp through the installed tree: the copy syntax queues work lines worked
# out by hand (sends as one job, each fetch a job of its own, ~/ and ~user/
# on either side), refuses what it cannot do without queueing anything,
# and a call then moves the files; with -m the user who queued the job is
# mailed once each line is done or has failed (uucico queues the message,
# the uuxqt it starts hands it to the mail system).
set -uo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-uucp-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'tcp_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TCP_TIMEOUT=60
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$tmp/inst cmake --install "$build" > "$tmp/install.out" 2>&1
root=$tmp/inst$prefix
check "uucp installed" test -x "$root/bin/uucp"
check "uucp.1 installed" test -s "$root/share/man/man1/uucp.1"
mkdir -p "$tmp/bin"
for p in sbin/uucico sbin/uuxqt bin/uustat; do ln -s "$root/$p" "$tmp/bin/"; done
tcp_setup "$tmp/bin" "$src" "$tmp" g > /dev/null
A=$tmp/alpha B=$tmp/beta
me=$(id -un)
printf 'gamma Never out 9600 1 g\n' >> "$A/conf/systems"
# The mail systems of alpha and beta record what they are given.
for n in "$A" "$B"; do
  mkdir -p "$n/rec"
  cat > "$n/sendmail" <<SH
#!/bin/sh
n=\$\$
for a in "\$@"; do printf '<%s>' "\$a"; done > $n/rec/\$n.args
cat > $n/rec/\$n.in
SH
  chmod 755 "$n/sendmail"
  echo "sendmail=$n/sendmail" >> "$n/conf/config"
done
uucp() { (cd "$tmp" && VELKSYSRC=$A/conf/config "$root/bin/uucp" "$@"); }
work() { cat "$A"/spool/beta/C/* 2> /dev/null; }

hasline "--help" "$(uucp --help)" "usage: uucp \[-r\] \[-j\] \[-m\] \[-nUSER\] \[-gGRADE\] \[-C\|-c\] \[-d\|-f\] SOURCE\.\.\. DEST"
hasline "--version" "$(uucp --version)" "uucp \(Velkpost\) [0-9.]+"

printf 'one\n' > "$tmp/f1"
printf 'two two\n' > "$tmp/f2"
chmod 640 "$tmp/f2"
printf 'pub\n' > "$A/pub/p1"
# Refusals: status 1, a message, nothing queued.
while IFS='|' read -r args why; do
  rc=0
  err=$(eval "uucp -r $args" 2>&1) || rc=$?
  check "refused ($args): status 1, got $rc" test "$rc" = 1
  check "refused ($args): message \"$why\" in: $err" grep -qF -- "$why" <<<"$err"
  check "refused ($args): nothing queued" test -z "$(work)"
done <<'EOF'
f1 f2|nothing to queue (use cp)
f1 alpha!/tmp/x|nothing to queue (use cp)
beta!/x gamma!/y|copies between two neighbours are not supported
f1 beta!/x ./|partly here and partly on a neighbour
f1 delta!/x|unknown system "delta"
f1 beta!gamma!/x|copies through several systems are not supported
-C -c f1 beta!/x|-C and -c ask for opposite things
-d -f f1 beta!/x|-d and -f ask for opposite things
-n123 f1 beta!/x|-n "123"
-n'a b' f1 beta!/x|-n "a b"
-nbob beta!/x ./|-n is for files sent
-gx! f1 beta!/x|grade "x!"
missing beta!/x|/missing: No such file
'~nosuchuser/x' beta!/x|no user "nosuchuser"
f1|usage: uucp
EOF

# A send of two files (one from the public directory through ~/) with -m
# and -n: one job, its lines as worked out by hand.
jobs=$(uucp -r -j -m -n"$me" f2 '~/p1' 'beta!~/in')
check "one job id printed: $jobs" grep -qxE 'C\.beta[A]....' <<<"$jobs"
lines=$(work)
hasline "line of f2" "$lines" "S $tmp/f2 ~/in/ $me -mn D\.alphaA[0-9]{4} 0640 $me"
hasline "line of ~/p1" "$lines" "S $A/pub/p1 ~/in/ $me -mn D\.alphaA[0-9]{4} 0$(stat -c %a "$A/pub/p1") $me"
check "two lines" test "$(wc -l <<<"$lines")" = 2
sendjob=$jobs
# Fetches: one request each, with -m; one that beta refuses, at grade C.
fetches=$(uucp -r -j -m -gC 'beta!~/give.txt' "$tmp/got/")
check "fetch job id: $fetches" grep -qxE 'C\.betaC....' <<<"$fetches"
bad=$(uucp -r -j -m -f 'beta!/etc/shadow' "$tmp/")
hasline "request line" "$(work)" "R ~/give\.txt $tmp/got/ $me -m dir=[0-9]+:[0-9]+:[0-9]+"
hasline "refused request line" "$(work)" "R /etc/shadow $tmp/ $me -fm dir=[0-9]+:[0-9]+:[0-9]+"
printf 'given\n' > "$B/pub/give.txt"
uustat_out=$(VELKSYSRC=$A/conf/config "$tmp/bin/uustat" -a)
hasline "uustat shows the send job as mine" "$uustat_out" "$sendjob +A +S +[0-9]+ +[0-9]+s +$me +$tmp/f2 +~/in/"

tcp_call
check "call ok: alpha $ALPHA_RC beta $BETA_RC" test "$ALPHA_RC" = 0 -a "$BETA_RC" = 0
check "f2 arrived" cmp -s "$tmp/f2" "$B/pub/in/f2"
check "p1 arrived" cmp -s "$A/pub/p1" "$B/pub/in/p1"
check "give.txt fetched" cmp -s "$B/pub/give.txt" "$tmp/got/give.txt"
check "nothing left queued" test -z "$(work)"
# The executor started after the call sends four messages: two files
# sent, one fetched, one refused.
for _ in $(seq 1 600); do
  [ "$(ls "$A/rec" | grep -c '\.in$')" -ge 4 ] && [ ! -d "$A/spool/.notice" -o -z "$(ls "$A/spool/.notice" 2>/dev/null)" ] && break
  sleep 0.05
done
check "four messages: $(ls "$A/rec")" test "$(ls "$A/rec" | grep -c '\.in$')" = 4
for f in "$A"/rec/*.args; do
  check "submitted to the user who queued: $(cat "$f")" test "$(cat "$f")" = "<-oi><-f><<>><--><$me>"
done
msgs=$(cat "$A"/rec/*.in)
check "two 'sent' subjects" test "$(grep -cxF "Subject: UUCP job $sendjob (beta): sent" <<<"$msgs")" = 2
hasline "the received one" "$msgs" "Subject: UUCP job $fetches \(beta\): received"
hasline "the failed one" "$msgs" "Subject: UUCP job $bad \(beta\): failed"
hasline "its reason" "$msgs" "Result:  failed: .+"
hasline "its request" "$msgs" "Request: copy beta!/etc/shadow to $tmp/"
hasline "request of a send" "$msgs" "Request: copy $tmp/f2 to beta!~/in/"
check "every message from To: on is headers, blank line, body" \
  test "$(grep -c '^To: ' <<<"$msgs")" = 4
check "no queued notice left" test -z "$(ls "$A/spool/.notice" 2>/dev/null)"
check "sending logged" grep -qF "jobnotice: notification sent to $me" "$A/spool/uucico.log"
# beta tells the user -n named of each file that arrived.
for _ in $(seq 1 600); do
  [ "$(ls "$B/rec" | grep -c '\.in$')" -ge 2 ] && break
  sleep 0.05
done
bmsgs=$(cat "$B"/rec/*.in 2> /dev/null)
check "beta: two arrival messages" test "$(grep -cxF "Subject: UUCP file from alpha arrived" <<<"$bmsgs")" = 2
hasline "beta: the file as stored" "$bmsgs" "File:    $B/pub/in/f2"
hasline "beta: where it came from" "$bmsgs" "From:    alpha!$tmp/f2"
finish
