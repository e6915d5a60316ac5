#!/usr/bin/env bash
# Calls through a command (device=exec:...): the answering uucico itself is
# the command, run with -w on its standard input and output.  Files go both
# ways and a request is served, with t (exec lines are reliable) and with g;
# the systems line has no login script.  Bytes a shell start-up file prints
# before Shere are shown in the caller's log; a command that ends before
# the line carries anything fails the call at once with its reason;
# options=noreliable keeps t off.
set -uo pipefail
build=$1 src=$2
. "$src/tests/e2e/lib/check.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export TZ=UTC
a=$tmp/alpha b=$tmp/beta
"$src/scripts/mknode" "$a" alpha beta '""' g > /dev/null
"$src/scripts/mknode" "$b" beta alpha '""' g > /dev/null
# beta answers on standard input and output, bound to the caller's account.
printf 'device=stdio\noptions=reliable\n' > "$b/conf/in.MDM"
# The phone field is the account the command names through %s.
systems() {  # protocol field
  printf 'beta Any exec 9600 Ualpha %s\n' "$1" > "$a/conf/systems"
}
modem() {  # device value [more lines]
  printf 'device=exec:%s\n%s' "$1" "${2:-}" > "$a/conf/exec.MDM"
}
answerer="env VELKSYSRC=$b/conf/config $build/uucico -w %s -x 4"

call() {  # name: alpha calls beta; ALPHA_RC, elapsed seconds in SECS
  : > "$a/spool/uucico.log"
  : > "$b/spool/uucico.log"
  local start=$SECONDS
  VELKSYSRC=$a/conf/config timeout 120 "$build/uucico" -r 1 -s beta -x 4 > "$tmp/$1.out" 2>&1
  ALPHA_RC=$? SECS=$((SECONDS - start))
}

exchange() {  # protocol
  local p=$1
  head -c 70000 /dev/urandom > "$a/home/up-$p"
  head -c 50000 /dev/urandom > "$b/home/down-$p"
  head -c 30000 /dev/urandom > "$b/pub/asked-$p"
  VELKSYSRC=$a/conf/config "$build/uuqueue" -d "$a/home/up-$p" 'beta!~/in/' > /dev/null
  VELKSYSRC=$a/conf/config "$build/uuqueue" "beta!$b/pub/asked-$p" "$a/pub/" > /dev/null
  VELKSYSRC=$b/conf/config "$build/uuqueue" -d "$b/home/down-$p" 'alpha!~/in/' > /dev/null
  systems "$p"
  modem "$answerer"
  call "$p"
  check "$p: alpha exit 0" test "$ALPHA_RC" = 0
  check "$p: file to beta" cmp -s "$a/home/up-$p" "$b/pub/in/up-$p"
  check "$p: file to alpha" cmp -s "$b/home/down-$p" "$a/pub/in/down-$p"
  check "$p: requested file" cmp -s "$b/pub/asked-$p" "$a/pub/asked-$p"
  haslog "$p: protocol" "$a/spool/uucico.log" "(0) alpha connected to host beta at 9600 bps using $p protocol"
  hasline "$p: the command started" "$(logbody "$a/spool/uucico.log")" \
    "\(2\) openline: started env VELKSYSRC=$b/conf/config $build/uucico -w Ualpha -x 4 \(process [0-9]+\)"
  hasline "$p: the command ended" "$(logbody "$a/spool/uucico.log")" "\(4\) closeline: env ended \(exit status 0\)"
  nolog "$p: nothing strange before Shere" "$a/spool/uucico.log" "not the handshake's"
  nolog "$p: no SIGTERM needed" "$a/spool/uucico.log" "SIGTERM"
}
exchange t
exchange g

# A greeting of the answering account's shell start-up file.
systems tg
modem "sh -c 'printf \"Hello from .bashrc\\r\\n\"; exec $answerer'"
head -c 1000 /dev/urandom > "$a/home/greet"
VELKSYSRC=$a/conf/config "$build/uuqueue" -d "$a/home/greet" 'beta!~/in/' > /dev/null
call greet
check "greeting: the call still works" test "$ALPHA_RC" = 0
check "greeting: file to beta" cmp -s "$a/home/greet" "$b/pub/in/greet"
hasline "greeting: shown in the log" "$(logbody "$a/spool/uucico.log")" \
  '\(1\) Startup: [0-9]+ bytes before the first message are not the handshake.s: "Hello from \.bashrc\\r\\n\\r\\n\\nWelcome to beta\.UUCP; login complete at .*\\r\\n\\x00" \(does a shell start-up file of the answering account, such as \.bashrc, print\?\)'

# A command that ends before the line carries anything.
head -c 1000 /dev/urandom > "$a/home/later"
VELKSYSRC=$a/conf/config "$build/uuqueue" -d "$a/home/later" 'beta!~/in/' > /dev/null
modem "sh -c 'echo \"Permission denied (publickey).\" >&2; exit 255'"
call refused
check "refused: a failed call, alpha exit 7" test "$ALPHA_RC" = 7
check "refused: at once (${SECS}s)" test "$SECS" -lt 20
haslog "refused: the reason" "$a/spool/uucico.log" \
  "(0) openline: sh ended before the line carried anything (exit status 255): Permission denied (publickey)."
haslog "refused: standard error logged" "$a/spool/uucico.log" "(1) sh: Permission denied (publickey)."
check "refused: the file stays queued" test -n "$(ls "$a/spool/beta/C" 2>/dev/null)"

# An address that would be an option of the command is refused.
printf 'beta Any exec 9600 -oProxyCommand=x tg\n' > "$a/conf/systems"
modem "$answerer"
call option
check "option address: a failed call, alpha exit 7" test "$ALPHA_RC" = 7
hasline "option address: refused" "$(logbody "$a/spool/uucico.log")" \
  '\(0\) openline: cannot run exec:.*: the address "-oProxyCommand=x" cannot stand for %s .*'

# noreliable: t is not used there.
systems tg
modem "$answerer" $'options=noreliable\n'
call noreliable
check "noreliable: alpha exit 0" test "$ALPHA_RC" = 0
check "noreliable: the file kept from before sent" cmp -s "$a/home/later" "$b/pub/in/later"
haslog "noreliable: t not used" "$a/spool/uucico.log" \
  "(1) Startup: protocol t offered, but this line is not reliable; not used"
haslog "noreliable: g used" "$a/spool/uucico.log" "(0) alpha connected to host beta at 9600 bps using g protocol"

[ "$fails" = 0 ] || tail -n 30 "$a/spool/uucico.log" "$b/spool/uucico.log"
finish
