#!/usr/bin/env bash
# rmail: the From lines go, the return path they give becomes the envelope
# sender of the configured submission command, and the message reaches it
# byte for byte, from a file (as uuxqt gives it) and from a pipe.
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$src/tests/e2e/lib/check.sh"
"$src/scripts/mknode" "$tmp/n" lan gw 5550002 g
cat > "$tmp/sendmail" <<SH
#!/bin/sh
for a in "\$@"; do printf '<%s>' "\$a"; done > $tmp/args
cat > $tmp/in
exit \${SENDMAIL_STATUS:-0}
SH
chmod 755 "$tmp/sendmail"
echo "sendmail=$tmp/sendmail -X fixed" >> "$tmp/n/conf/config"
export VELKSYSRC=$tmp/n/conf/config UU_MACHINE=gw UU_USER=uucp

printf 'From alice Wed Jan  8 12:43:35 2025 remote from gw\n>From alice Wed Jan  8 12:40:00 2025 remote from h1\nSubject: hi\n\nFrom here on, text.\n' > "$tmp/msg"
body=$'Subject: hi\n\nFrom here on, text.'
for how in file pipe; do
  rm -f "$tmp/args" "$tmp/in"
  if [ $how = file ]; then "$build/rmail" bob carol@lan.example < "$tmp/msg"
  else cat "$tmp/msg" | "$build/rmail" bob carol@lan.example; fi
  check "$how: submission words: $(cat "$tmp/args")" \
    [ "$(cat "$tmp/args")" = "<-X><fixed><-oi><-f><gw!h1!alice><--><bob><carol@lan.example>" ]
  check "$how: message without its From lines" [ "$(cat "$tmp/in")" = "$body" ]
done

# Without a From line the job's user at its machine; MAILER-DAEMON is <>.
printf 'Subject: x\n\n' | "$build/rmail" bob
check "no From line" [ "$(cat "$tmp/args")" = "<-X><fixed><-oi><-f><uucp@gw><--><bob>" ]
printf 'From MAILER-DAEMON Wed Jan  8 12:43:35 2025 remote from gw\n\n' | "$build/rmail" bob
check "bounce" [ "$(cat "$tmp/args")" = "<-X><fixed><-oi><-f><<>><--><bob>" ]

# Exit statuses: the submission's own, 64 without recipients or with an
# option among them, 65 with no sender to be found.
rc=0; SENDMAIL_STATUS=67 "$build/rmail" nobody < "$tmp/msg" || rc=$?
check "submission status passed on: $rc" [ "$rc" = 67 ]
rc=0; "$build/rmail" < "$tmp/msg" 2>/dev/null || rc=$?
check "no recipient: $rc" [ "$rc" = 64 ]
rc=0; "$build/rmail" -oQ/tmp bob < "$tmp/msg" 2>/dev/null || rc=$?
check "option as recipient: $rc" [ "$rc" = 64 ]
rc=0; printf 'Subject: x\n\n' | env -u UU_USER "$build/rmail" bob 2>/dev/null || rc=$?
check "no sender: $rc" [ "$rc" = 65 ]
finish
