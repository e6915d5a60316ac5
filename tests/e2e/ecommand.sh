#!/usr/bin/env bash
# The E command between two nodes over TCP: mail queued with uux goes as
# one command each way (alpha to beta as master, beta to alpha after the
# roles change), no execution file crosses the line, each side's uuxqt
# runs rmail with the message intact; a program the receiver does not
# permit is answered EN2 before its data and both lines of the job go to
# the sender's failed work.
#   bash ecommand.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-ecommand-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'tcp_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TCP_TIMEOUT=60
tcp_setup "$build" "$src" "$tmp" t > /dev/null
A=$tmp/alpha B=$tmp/beta
inlog() { check "$1" grep -qF -- "$3" "$2"; }  # a log line holds the text

# Each node's rmail records its words and input in NODE/rec.
for n in "$A" "$B"; do
  mkdir -p "$n/bin" "$n/rec"
  cat > "$n/bin/rmail" <<SH
#!/bin/sh
n=rmail.\$\$
for a in "\$@"; do printf '<%s>' "\$a"; done > $n/rec/\$n.args
cat > $n/rec/\$n.in
SH
  chmod 755 "$n/bin/rmail"
  printf 'rmail=%s\npath=%s:/usr/bin:/bin\n' "$n/bin/rmail" "$n/bin" >> "$n/conf/config"
done

printf 'From alice\nSubject: one\n\nfirst body\n' > "$tmp/m1"
printf 'From bob\nSubject: two\n\nsecond body\n' > "$tmp/m2"
VELKSYSRC=$A/conf/config "$build/uux" -r - 'beta!rmail' carol < "$tmp/m1"
VELKSYSRC=$A/conf/config "$build/uux" -r - 'beta!forbidden' x < "$tmp/m1"
VELKSYSRC=$B/conf/config "$build/uux" -r - 'alpha!rmail' dave < "$tmp/m2"

tcp_call
check "call ok: alpha $ALPHA_RC beta $BETA_RC" [ "$ALPHA_RC" = 0 ] && [ "$BETA_RC" = 0 ]
alog=$A/spool/uucico.log blog=$B/spool/uucico.log
inlog "features in force 07" "$alog" "features: beta announced 07, in force 07"
check "alpha sent E commands" grep -q 'rfile: command "E D\.alpha[A-Z0-9]* D\.alpha[A-Z0-9]* .* -CZ .* rmail carol"' "$blog"
check "beta sent its E command" grep -q 'rfile: command "E D\.beta[A-Z0-9]* D\.beta[A-Z0-9]* .* rmail dave"' "$alog"
check "no execution file crossed" [ "$(grep -c 'Receiving "D\.[a-z]*[A-Z0-9]*" as "X\.' "$alog" "$blog" | awk -F: '{s += $2} END {print s}')" = 0 ]

# Refused before its data, for good: both lines of the job in the failed work.
inlog "beta refused forbidden" "$blog" "execution of forbidden refused for alpha (login Ualpha): command forbidden not permitted"
check "EN2 at alpha" grep -q 'rejected file D\.alpha[A-Z0-9]*, reason 2' "$alog"
check "two failed lines, EN2" [ "$(grep -c 'EN2' "$A/spool/beta/failed" 2>/dev/null)" = 2 ]
check "alpha's queue is empty" [ -z "$(find "$A/spool/beta/C" -type f 2>/dev/null)" ]
check "beta's queue is empty" [ -z "$(find "$B/spool/alpha/C" -type f 2>/dev/null)" ]

# uuxqt runs on each side after the call.
for _ in $(seq 1 600); do
  ls "$B"/rec/rmail.*.in > /dev/null 2>&1 && ls "$A"/rec/rmail.*.in > /dev/null 2>&1 && break
  sleep 0.1
done
check "beta's rmail words" [ "$(cat "$B"/rec/rmail.*.args 2>/dev/null)" = "<carol>" ]
check "beta's rmail input" cmp -s "$B"/rec/rmail.*.in "$tmp/m1"
check "alpha's rmail words" [ "$(cat "$A"/rec/rmail.*.args 2>/dev/null)" = "<dave>" ]
check "alpha's rmail input" cmp -s "$A"/rec/rmail.*.in "$tmp/m2"
# Only the refused job's two data files stay (beside its failed lines).
leftover() { find "$B/spool/alpha" "$A/spool/beta" \( -path '*/X/*' -o -path '*/D/*' \) -type f 2>/dev/null | wc -l; }
for _ in $(seq 1 600); do
  [ "$(leftover)" = 2 ] && break
  sleep 0.1
done
check "nothing left of the jobs but the refused one's data: $(leftover)" [ "$(leftover)" = 2 ]
check "the refused job's data at alpha" [ "$(find "$A/spool/beta" -path '*/D/*' -type f | wc -l)" = 2 ]
finish
