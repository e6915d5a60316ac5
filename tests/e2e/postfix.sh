#!/usr/bin/env bash
# Mail through real Postfix: a message submitted with Postfix's sendmail on
# alpha goes through Postfix's own UUCP pipe transport (uux, run as the
# spool owner uucp), a call to beta, uuxqt and rmail, into beta's Postfix
# and a mailbox there, headers and body intact, with the return path.  Mail
# for a user beta does not have comes back to the sender as a bounce.  Two
# private Postfix instances (postfix -c DIR, their own queues, no network
# listener, virtual mailboxes) stand for the two machines' MTAs.
#   bash postfix.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
if [ "$(id -u)" != 0 ]; then echo "not root: Postfix cannot be started here, skipped"; exit 0; fi
if ! command -v postfix > /dev/null || [ ! -f /etc/postfix/master.cf ]; then
  echo "postfix not installed (scripts/test installs it): skipped"; exit 0
fi
if ! id uucp > /dev/null 2>&1; then echo "no uucp account: skipped"; exit 0; fi
tmp=$(mktemp -d /tmp/velk-e2e-postfix-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
. "$src/tests/e2e/lib/mail.sh"
instances=""
cleanup() {
  for d in $instances; do postfix -c "$d" stop > /dev/null 2>&1; done
  tcp_cleanup
  rm -rf "$tmp"
}
trap cleanup EXIT
export TZ=UTC TCP_TIMEOUT=60
chmod 755 "$tmp"
tcp_setup "$build" "$src" "$tmp" t > /dev/null
uid=$(id -u uucp) gid=$(id -g uucp)
# Postfix runs uux as uucp, who may not be able to reach the build tree
# (a checkout under a private home): a copy in the test tree serves.
mkdir -p "$tmp/bin"
cp "$build/uux" "$tmp/bin/uux"
chmod 755 "$tmp/bin" "$tmp/bin/uux"

# One Postfix instance for node NODE (domain NODE.example) whose mail for
# the other node's domain goes through the uucp pipe to that node.
instance() {  # node other
  local node=$1 other=$2 d=$tmp/pf-$1
  mkdir -p "$d/conf" "$d/queue" "$d/data" "$d/mail"
  chown postfix "$d/data"
  chown "$uid:$gid" "$d/mail"
  sed -e "s|^uucp .*|uucp      unix  -       n       n       -       -       pipe|" \
      -e "s|^\\(  *flags=Fqhu user=uucp argv=\\)uux |\\1$tmp/bin/uux |" /etc/postfix/master.cf > "$d/conf/master.cf"
  cat > "$d/conf/main.cf" <<CF
compatibility_level = 3.6
myhostname = $node.example
mydomain = example
myorigin = $node.example
mydestination =
queue_directory = $d/queue
data_directory = $d/data
syslog_name = postfix-$node
maillog_file = $d/maillog
maillog_file_prefixes = $d
master_service_disable = inet
inet_interfaces = loopback-only
alias_maps =
alias_database =
local_transport = error:no local delivery
default_transport = error:no route
virtual_mailbox_domains = $node.example
virtual_mailbox_base = $d/mail
virtual_mailbox_maps = inline:{ alice@$node.example=alice, bob@$node.example=bob }
virtual_minimum_uid = $uid
virtual_uid_maps = static:$uid
virtual_gid_maps = static:$gid
transport_maps = inline:{ $other.example=uucp:$other }
import_environment = MAIL_CONFIG MAIL_DEBUG MAIL_LOGTAG TZ LANG=C VELKSYSRC=$tmp/$node/conf/config
export_environment = TZ MAIL_CONFIG LANG VELKSYSRC
smtputf8_enable = no
biff = no
CF
  postfix -c "$d/conf" check > "$tmp/check-$node" 2>&1
  if ! postfix -c "$d/conf" start > "$tmp/start-$node" 2>&1; then
    echo "FAIL: postfix for $node did not start: $(cat "$tmp/start-$node")"; exit 1
  fi
  instances="$instances $d/conf"
}

for n in alpha beta; do
  o=$([ $n = alpha ] && echo beta || echo alpha)
  # The spool belongs to uucp: Postfix runs uux as that account.
  chown -R uucp:uucp "$tmp/$n/spool"
  chmod 755 "$tmp/$n" "$tmp/$n/conf"
  chmod 644 "$tmp/$n"/conf/*
  cat >> "$tmp/$n/conf/config" <<CFG
rmail=$build/rmail
sendmail=/usr/sbin/sendmail -C $tmp/pf-$n/conf
path=/usr/sbin:/usr/bin:/bin
CFG
  instance $n $o
done

# A message from alice on alpha to bob on beta.
mid="<test-$$@alpha.example>"
printf 'From: alice@alpha.example\nTo: bob@beta.example\nSubject: over uucp\nMessage-ID: %s\n\nfirst line\n\nFrom the body, not a header.\nlast line\n' "$mid" \
  > "$tmp/msg"
/usr/sbin/sendmail -C "$tmp/pf-alpha/conf" -f alice@alpha.example bob@beta.example < "$tmp/msg"
# Postfix hands it to uux: a job appears in alpha's queue for beta.
waitfile "$tmp/alpha/spool/beta/C"
check "Postfix queued the message with uux: $(tail -n 5 "$tmp/pf-alpha/maillog" 2>/dev/null)" \
  hasfile "$tmp/alpha/spool/beta/C"
VELKSYSRC=$tmp/alpha/conf/config "$build/uustat" -s beta > "$tmp/stat"
check "uustat: Executing rmail" grep -q ' Executing rmail bob@beta.example ' "$tmp/stat"

tcp_call
check "call: alpha $ALPHA_RC beta $BETA_RC" [ "$ALPHA_RC" = 0 ] && [ "$BETA_RC" = 0 ]
box=$tmp/pf-beta/mail/bob
waitline '^last line$' "$box"
check "delivered to bob's mailbox on beta: $(tail -n 5 "$tmp/pf-beta/maillog" 2>/dev/null)" grep -q '^last line$' "$box"
checkmessage "$box" 'Return-Path: <alice@alpha.example>' 'over uucp' "$mid" '>From the body, not a header\.'

# Mail for a user beta does not have: beta's Postfix bounces it, the bounce
# travels back by UUCP (beta sends when the next call hangs up) and lands
# in alice's mailbox, from the null sender.
/usr/sbin/sendmail -C "$tmp/pf-alpha/conf" -f alice@alpha.example nosuch@beta.example < "$tmp/msg"
waitfile "$tmp/alpha/spool/beta/C"
tcp_call
# beta's bounce is queued for alpha once beta's Postfix has handled it.
waitfile "$tmp/beta/spool/alpha/C"
check "bounce queued on beta: $(tail -n 5 "$tmp/pf-beta/maillog" 2>/dev/null)" hasfile "$tmp/beta/spool/alpha/C"
tcp_call
abox=$tmp/pf-alpha/mail/alice
waitline 'nosuch@beta.example' "$abox"
check "bounce in alice's mailbox: $(tail -n 5 "$tmp/pf-alpha/maillog" 2>/dev/null)" grep -q 'nosuch@beta.example' "$abox"
check "bounce from the null sender" grep -qx 'Return-Path: <>' "$abox"
finish
