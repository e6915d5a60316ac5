#!/usr/bin/env bash
# The caller login through the real dialogue: alpha dials beta through two
# emulated modems and its login script answers beta's prompts.
#   bash login.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/velk-e2e-login-XXXXXX)
. "$src/scripts/lib/twonode.sh"
. "$src/tests/e2e/lib/check.sh"
trap 'twonode_cleanup; rm -rf "$tmp"' EXIT
export TZ=UTC TN_TIMEOUT=60
twonode_setup "$build" "$src" "$tmp" g > /dev/null || exit 1
A=$tmp/alpha B=$tmp/beta
alog=$A/spool/uucico.log blog=$B/spool/uucico.log
sed -i 's/^scripttimeout=.*/scripttimeout=4/' "$A/conf/out.MDM"
cp "$A/conf/systems" "$tmp/systems.keep"

script() {  # the login script of alpha's systems line
  echo "beta Any out 9600 5550002 g $*" > "$A/conf/systems"
}
printf 'hello\n' > "$A/home/hello.txt"
queue_hello() { twonode_queue alpha "$A/home/hello.txt" 'beta!~/hello.txt' > /dev/null; }
welcome_re() {  # uid realname -> the log line of a good login, any date
  echo "^$LOGP\\(0\\) login: login user $1 \\($2\\) at [A-Z][a-z]{2}, [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} UTC\$"
}

# --- A wrong password five times: beta gives up, alpha's script fails ----
queue_hello
script "ogin: Ualpha ssword: wrong ogin: Ualpha ssword: wrong ogin: Ualpha ssword: wrong" \
  "ogin: Ualpha ssword: wrong ogin: Ualpha ssword: wrong ogin: Ualpha"
twonode_call
# Five in a row: the log writes the line once and counts the repeats.
countlog "five bad passwords logged" "$blog" \
  "(0) login: login user Ualpha (UUCP link to alpha) failed, bad password ********" 1
check "the four repeats counted" bash -c 'sed -nE "s/^$4//p" "$2" | grep -A1 -xF "$1" | grep -qxF "$3"' _ \
  "(0) login: login user Ualpha (UUCP link to alpha) failed, bad password ********" "$blog" \
  "(0) last message repeated 4 times" "$LOGP"
haslog "alpha's script fails at the sixth prompt" "$alog" "(0) SCRIPT FAILED"
nolog "no handshake after the failures" "$blog" "called by"
check "nothing arrived" test ! -e "$B/pub/hello.txt"
hasline "alpha's host status: script" "$(twonode_uustat alpha)" "beta .* 9 login failed"

# --- An unknown user id, noise, then the id in another letter case; the
# password's case counts --------------------------------------------------
twonode_reset_logs
script "ogin: Unobody ssword: x ogin: ---- ssword: x ogin: uALPHA ssword: SECRET-ALPHA" \
  "ogin: uALPHA ssword: secret-alpha"
TN_DEBUG=8 twonode_call
for who in alpha beta; do  # our passwords appear in no listing of the script
  nolog "$who's log shows no password" "$tmp/$who/spool/uucico.log" "secret-alpha"
  nolog "$who's log shows no password (other case)" "$tmp/$who/spool/uucico.log" "SECRET-ALPHA"
done
haslog "alpha lists the script masked" "$alog" "send   [21]:	********"
haslog "unknown user id" "$blog" "(0) login: login for user Unobody failed, bad user id"
nolog "an answer without letters or digits is not logged" "$blog" "user ----"
countlog "password case counts" "$blog" \
  "(0) login: login user Ualpha (UUCP link to alpha) failed, bad password ********" 1
check "user id in another case logs in" grep -qE "$(welcome_re Ualpha 'UUCP link to alpha')" "$blog"
haslog "the call goes on" "$blog" "(0) beta called by alpha at 9600 bps using g protocol"
check "file sent after that login" cmp -s "$A/home/hello.txt" "$B/pub/hello.txt"
check "alpha exit status 0" test "$ALPHA_RC" = 0

# --- A login answer of more than 59 characters is cut; the rest of the
# line is read as the password, and the next prompt follows ---------------
long=$(printf 'L%.0s' $(seq 1 59))
twonode_reset_logs
script "ogin: ${long}tail ogin: Ualpha ssword: secret-alpha"
twonode_call
haslog "long answer cut to 59" "$blog" "(0) login: login for user $long failed, bad user id"
haslog "then the right login" "$blog" "(0) beta called by alpha at 9600 bps using g protocol"
nolog "the password prompt was not waited for" "$alog" "SCRIPT FAILED"

# --- A user whose shell is a program: it gets its word and argument text,
# runs in the user's home directory, and its status is logged -------------
mkdir -p "$tmp/shellhome"
cat > "$tmp/report.sh" <<SH
#!/bin/sh
{ echo "argc=\$#"; echo "arg0=\$0"; echo "arg1=\$1"; echo "dir=\$(pwd)"; } > "$tmp/report.out"
ls -l /proc/self/fd/ > "$tmp/fds.out" 2>&1
exit 3
SH
chmod +x "$tmp/report.sh"
printf 'Ushell:pw-shell:101::Shell user:%s:%s one two  three\n' "$tmp/shellhome" "$tmp/report.sh" \
  >> "$B/conf/passwd"
twonode_reset_logs
script "ogin: ushell ssword: pw-shell nevercomes x"
twonode_call
check "shell ran" test -f "$tmp/report.out"
check "shell's arguments and directory" test "$(cat "$tmp/report.out" 2>/dev/null)" = \
  "$(printf 'argc=1\narg0=%s\narg1=one two  three\ndir=%s' "$tmp/report.sh" "$tmp/shellhome")"
check "shell user logged in" grep -qE "$(welcome_re Ushell 'Shell user')" "$blog"
haslog "shell invoked" "$blog" \
  "(1) LoginShell: Invoking $tmp/report.sh one two  three in directory $tmp/shellhome"
haslog "shell status logged" "$blog" "(0) LoginShell: $tmp/report.sh return code is 3"
check "the shell's descriptors were listed" grep -q "/proc/self/fd\|-> " "$tmp/fds.out"
nolog "the log is not inherited by the shell" "$tmp/fds.out" "uucico.log"
nolog "the transfer log is not inherited by the shell" "$tmp/fds.out" "/syslog"
nolog "no handshake for a shell user" "$blog" "Shere"
haslog "alpha sees no handshake" "$alog" "(0) SCRIPT FAILED"
check "beta back in its start directory" test "$(cd "$B/spool" && ls uucico.log)" = uucico.log

# --- A shell that cannot be started -------------------------------------
sed -i "s|$tmp/report.sh one two  three|$tmp/missing-shell|" "$B/conf/passwd"
twonode_reset_logs
twonode_call
haslog "missing shell" "$blog" "(0) LoginShell: Unable to execute user shell"

# --- A caller that only presses return: three prompts are free, then
# each empty answer is a failed attempt; the fifth ends the login ---------
twonode_reset_logs
script $(for _ in 1 2 3 4 5 6 7 8 9; do printf 'ogin: "" '; done)
twonode_call
haslog "empty answers end the login" "$blog" "(0) login: 5 failed attempts (8 empty answers); login ended"
haslog "alpha waits in vain for a ninth" "$alog" "(0) SCRIPT FAILED"
check "beta ended the login" test "$BETA_RC" != 124

# --- The caller's modem hangs up at the prompt: beta reads "NO CARRIER" --
twonode_reset_logs
script "nevercomes x"
TN_DEBUG=14 twonode_call
haslog "alpha gives up" "$alog" "(0) SCRIPT FAILED"
nolog "NO CARRIER is not a login" "$blog" "login: login=NO CARRIER"
nolog "no failed login either" "$blog" "failed"
check "beta ended the login" test "$BETA_RC" != 124

cp "$tmp/systems.keep" "$A/conf/systems"
finish
