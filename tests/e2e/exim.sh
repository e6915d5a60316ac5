#!/usr/bin/env bash
# Mail through real Exim, as the README configures it: a message given to
# Exim on alpha is routed by a manualroute router to Exim's pipe transport
# running uux as uucp, travels in a call to beta, runs through uuxqt and
# rmail into beta's Exim and a mailbox there, headers and body intact, with
# the return path.  Mail for a user beta does not have bounces, and the
# bounce (from the null sender) comes back the same way.
#
# Debian's exim4 cannot be installed beside Postfix (both provide the
# mail transport agent), so the test unpacks Debian's exim4-daemon-light
# package (apt-get download, dpkg -x) into its own tree and runs that
# Exim with its own configuration files and spools (exim -C), once per
# node.  It needs the account Debian-exim (the user this Exim is built
# for; made here when missing), its configuration files listed in
# /etc/exim4/trusted_configs while it runs, and the library libidn12
# (scripts/test).
#   bash exim.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
if [ "$(id -u)" != 0 ]; then echo "not root: Exim cannot be run here, skipped"; exit 0; fi
if ! id uucp > /dev/null 2>&1; then echo "no uucp account: skipped"; exit 0; fi
tmp=$(mktemp -d /tmp/velk-e2e-exim-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
# This Exim keeps its rights for a configuration given with -C only when the
# file is listed in /etc/exim4/trusted_configs: the test lists its two
# files there while it runs.
trusted=/etc/exim4/trusted_configs
cleanup() {
  tcp_cleanup
  if [ -f "$trusted" ]; then
    grep -vF "$tmp/" "$trusted" > "$trusted.new" || true
    if [ -s "$trusted.new" ]; then mv "$trusted.new" "$trusted"; else rm -f "$trusted" "$trusted.new"; fi
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT; [ -n "${KEEP:-}" ] && trap - EXIT
export TZ=UTC TCP_TIMEOUT=60
chmod 755 "$tmp"
# Debian's Exim, unpacked (a copy fetched once is kept beside the build).
cache=$build/exim-package
if [ ! -x "$cache/usr/sbin/exim4" ]; then
  mkdir -p "$tmp/deb"
  if ! (cd "$tmp/deb" && apt-get download exim4-daemon-light > "$tmp/deb/log" 2>&1); then
    echo "exim4-daemon-light cannot be downloaded ($(tail -n 1 "$tmp/deb/log")): skipped"; exit 0
  fi
  rm -rf "$cache.new" && mkdir -p "$cache.new" && dpkg -x "$tmp"/deb/exim4-daemon-light_*.deb "$cache.new" &&
    rm -rf "$cache" && mv "$cache.new" "$cache"
fi
exim=$cache/usr/sbin/exim4
if ! getent passwd Debian-exim > /dev/null; then
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin Debian-exim
fi
if ! "$exim" -bV -C /dev/null > "$tmp/bv" 2>&1 && ! grep -q '^Exim version' "$tmp/bv"; then
  echo "Exim does not run here ($(head -n 1 "$tmp/bv")): skipped"; exit 0
fi
tcp_setup "$build" "$src" "$tmp" t > /dev/null
uid=$(id -u uucp) gid=$(id -g uucp)
mkdir -p "$tmp/bin"
cp "$build/uux" "$tmp/bin/uux"
chmod 755 "$tmp/bin" "$tmp/bin/uux"

# The Exim of node NODE (domain NODE.example): the other node's domain goes
# by UUCP, its own to mailboxes.  The router and transport are the README's.
instance() {  # node other
  local node=$1 other=$2 d=$tmp/ex-$1
  mkdir -p "$d/spool" "$d/log" "$d/mail"
  chown Debian-exim: "$d/spool" "$d/log"
  chown "$uid:$gid" "$d/mail"
  cat > "$d/exim.conf" <<CF
primary_hostname = $node.example
qualify_domain = $node.example
domainlist local_domains = $node.example
spool_directory = $d/spool
log_file_path = $d/log/%slog
exim_path = $exim
keep_environment =
add_environment = VELKSYSRC=$tmp/$node/conf/config
trusted_users = root:uucp
never_users =
daemon_smtp_ports =

begin routers

uucp_router:
  driver = manualroute
  domains = $other.example
  route_list = * $other
  transport = uucp

mailboxes:
  driver = accept
  domains = +local_domains
  local_parts = alice : bob
  transport = mailbox

begin transports

uucp:
  driver = pipe
  user = uucp
  command = $tmp/bin/uux -r -n -z "-a\${if def:sender_address {\$sender_address}{MAILER-DAEMON}}" - \${host}!rmail (\${local_part}@\${domain})
  return_fail_output = true
  temp_errors = 75

mailbox:
  driver = appendfile
  file = $d/mail/\${local_part_data}
  user = uucp
  return_path_add
  delivery_date_add

begin retry

*   *   F,1h,10m
CF
  chmod 644 "$d/exim.conf"
  mkdir -p /etc/exim4
  echo "$d/exim.conf" >> "$trusted"
  chmod 644 "$trusted"
}

for n in alpha beta; do
  o=$([ $n = alpha ] && echo beta || echo alpha)
  chown -R uucp:uucp "$tmp/$n/spool"
  chmod 755 "$tmp/$n" "$tmp/$n/conf"
  chmod 644 "$tmp/$n"/conf/*
  cat >> "$tmp/$n/conf/config" <<CFG
rmail=$build/rmail
sendmail=$exim -C $tmp/ex-$n/exim.conf -odf
path=/usr/sbin:/usr/bin:/bin
CFG
  instance $n $o
done

mid="<test-$$@alpha.example>"
printf 'From: alice@alpha.example\nTo: bob@beta.example\nSubject: over uucp by exim\nMessage-ID: %s\n\nfirst line\n\nFrom the body, not a header.\nlast line\n' "$mid" \
  > "$tmp/msg"
"$exim" -C "$tmp/ex-alpha/exim.conf" -odf -f alice@alpha.example bob@beta.example < "$tmp/msg"
check "Exim queued the message with uux: $(tail -n 3 "$tmp/ex-alpha/log/mainlog" 2>/dev/null)" \
  [ -n "$(find "$tmp/alpha/spool/beta/C" -type f 2>/dev/null)" ]
check "the job's requester and command" grep -qx 'R alice@alpha.example' "$tmp"/alpha/spool/beta/D/*
VELKSYSRC=$tmp/alpha/conf/config "$build/uustat" -s beta > "$tmp/stat"
check "uustat: Executing rmail" grep -q ' Executing rmail bob@beta.example ' "$tmp/stat"

tcp_call
check "call: alpha $ALPHA_RC beta $BETA_RC" [ "$ALPHA_RC" = 0 ] && [ "$BETA_RC" = 0 ]
box=$tmp/ex-beta/mail/bob
for _ in $(seq 1 600); do
  grep -q '^last line$' "$box" 2>/dev/null && break
  sleep 0.1
done
check "delivered to bob's mailbox on beta: $(tail -n 3 "$tmp/ex-beta/log/mainlog" 2>/dev/null)" grep -q '^last line$' "$box"
check "return path" grep -qx 'Return-path: <alice@alpha.example>' "$box"
check "headers intact" grep -qx 'Subject: over uucp by exim' "$box"
check "message id intact" grep -qxF "Message-ID: $mid" "$box"
check "body intact" grep -q 'From the body, not a header.$' "$box"

# Mail for a user beta does not have: beta's Exim bounces it from the null
# sender; the bounce goes back by UUCP (uux -aMAILER-DAEMON) to alice.
"$exim" -C "$tmp/ex-alpha/exim.conf" -odf -f alice@alpha.example nosuch@beta.example < "$tmp/msg"
tcp_call
for _ in $(seq 1 600); do
  [ -n "$(find "$tmp/beta/spool/alpha/C" -type f 2>/dev/null)" ] && break
  sleep 0.1
done
check "bounce queued on beta: $(tail -n 3 "$tmp/ex-beta/log/mainlog" 2>/dev/null)" \
  [ -n "$(find "$tmp/beta/spool/alpha/C" -type f 2>/dev/null)" ]
tcp_call
abox=$tmp/ex-alpha/mail/alice
for _ in $(seq 1 600); do
  grep -q 'nosuch@beta.example' "$abox" 2>/dev/null && break
  sleep 0.1
done
check "bounce in alice's mailbox: $(tail -n 3 "$tmp/ex-alpha/log/mainlog" 2>/dev/null)" grep -q 'nosuch@beta.example' "$abox"
check "bounce from the null sender" grep -qx 'Return-path: <>' "$abox"
finish
