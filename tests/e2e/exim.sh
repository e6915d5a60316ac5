#!/usr/bin/env bash
# Mail through real Exim, with the README's router and transport: a message
# given to Exim on alpha goes through Exim's pipe transport into uux (run as
# uucp), in a call to beta, through uuxqt and rmail into beta's Exim and a
# mailbox there, headers and body intact, with the return path taken from
# the From line the pipe transport writes.  Mail for a user beta does not
# have bounces, and the bounce (from the null sender) comes back the same
# way.  Local parts uux would read as something other than an argument are
# not routed to the neighbour.
#
# Debian's exim4 cannot be installed beside Postfix (both provide the
# mail transport agent), so the test unpacks Debian's exim4-daemon-light
# package (apt-get download, dpkg -x) beside the build and runs that Exim
# with its own configuration files and spools (exim -C), once per node.
# It needs the account Debian-exim (the user this Exim is built for; made
# here when missing), its configuration files listed in
# /etc/exim4/trusted_configs while it runs, and the libraries the package
# depends on (scripts/test installs them).  Without the package and no way
# to download it the test is skipped, except under CI, where it fails.
#   bash exim.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
if [ "$(id -u)" != 0 ]; then echo "not root: Exim cannot be run here, skipped"; exit 0; fi
if ! id uucp > /dev/null 2>&1; then echo "no uucp account: skipped"; exit 0; fi
tmp=$(mktemp -d /tmp/velk-e2e-exim-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
. "$src/tests/e2e/lib/mail.sh"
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
  if ! (cd "$tmp/deb" && { apt-get download exim4-daemon-light || { apt-get update -qq && apt-get download exim4-daemon-light; }; } \
          > "$tmp/deb/log" 2>&1); then
    why="exim4-daemon-light cannot be downloaded ($(tail -n 1 "$tmp/deb/log"))"
    if [ -n "${CI:-}" ]; then echo "FAIL: $why"; exit 1; fi
    echo "$why: skipped"; exit 0
  fi
  rm -rf "$cache.new" && mkdir -p "$cache.new" && dpkg -x "$tmp"/deb/exim4-daemon-light_*.deb "$cache.new" &&
    rm -rf "$cache" && mv "$cache.new" "$cache"
fi
exim=$cache/usr/sbin/exim4
if ! getent passwd Debian-exim > /dev/null; then
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin Debian-exim
fi
if ! "$exim" -bV -C /dev/null > "$tmp/bv" 2>&1 && ! grep -q '^Exim version' "$tmp/bv"; then
  # Downloaded but not running: a library missing (scripts/test installs them).
  echo "FAIL: Exim does not run here: $(head -n 3 "$tmp/bv")"; exit 1
fi
tcp_setup "$build" "$src" "$tmp" t > /dev/null
uid=$(id -u uucp) gid=$(id -g uucp)
mkdir -p "$tmp/bin"
cp "$build/uux" "$tmp/bin/uux"
chmod 755 "$tmp/bin" "$tmp/bin/uux"

# The README's router and transport, for the neighbour other: its domain,
# its name and the uux of the test tree in place of the README's.
readme_exim() {  # other part(router|transport)
  sed -n '/^### Exim$/,/^### INN$/p' "$src/README.md" | sed -n '/^```$/,/^```$/p' | sed '/^```$/d' |
    awk -v part="$2" 'part == "router" && /^uucp_router:/ {on = 1} part == "transport" && /^uucp:/ {on = 1}
                      on && /^$/ {exit} on {print}' |
    sed -e "s|lan\.example|$1.example|g" -e "s|\* lan\$|* $1|" -e "s|/usr/local/bin/uux|$tmp/bin/uux|"
}

# The Exim of node NODE (domain NODE.example): the other node's domain goes
# by UUCP, its own to mailboxes.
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
trusted_users = root:uucp
never_users =
daemon_smtp_ports =

begin routers

$(readme_exim "$other" router)

mailboxes:
  driver = accept
  domains = +local_domains
  local_parts = alice : bob
  transport = mailbox

begin transports

$(readme_exim "$other" transport)
  environment = VELKSYSRC=$tmp/$node/conf/config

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
  hasfile "$tmp/alpha/spool/beta/C"
# The recipient comes from $pipe_addresses as one argument; the sender
# only in the From line Exim's pipe writes before the message.
check "the job's command" grep -qx 'C rmail bob@beta.example' "$tmp"/alpha/spool/beta/D/*
check "the message's first line is Exim's From line" \
  grep -qE '^From alice@alpha\.example (Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}$' \
  $(grep -l '^Subject: over uucp by exim$' "$tmp"/alpha/spool/beta/D/*)
VELKSYSRC=$tmp/alpha/conf/config "$build/uustat" -s beta > "$tmp/stat"
check "uustat: Executing rmail" grep -q ' Executing rmail bob@beta.example ' "$tmp/stat"

tcp_call
check "call: alpha $ALPHA_RC beta $BETA_RC" [ "$ALPHA_RC" = 0 ] && [ "$BETA_RC" = 0 ]
box=$tmp/ex-beta/mail/bob
waitline '^last line$' "$box"
check "delivered to bob's mailbox on beta: $(tail -n 3 "$tmp/ex-beta/log/mainlog" 2>/dev/null)" grep -q '^last line$' "$box"
checkmessage "$box" 'Return-path: <alice@alpha.example>' 'over uucp by exim' "$mid" '>\{0,1\}From the body, not a header\.'

# Mail for a user beta does not have: beta's Exim bounces it from the null
# sender; the bounce goes back by UUCP (its From line names MAILER-DAEMON)
# to alice.
"$exim" -C "$tmp/ex-alpha/exim.conf" -odf -f alice@alpha.example nosuch@beta.example < "$tmp/msg"
tcp_call
waitfile "$tmp/beta/spool/alpha/C"
check "bounce queued on beta: $(tail -n 3 "$tmp/ex-beta/log/mainlog" 2>/dev/null)" hasfile "$tmp/beta/spool/alpha/C"
check "the bounce's From line names MAILER-DAEMON" grep -qE '^From MAILER-DAEMON [A-Z][a-z]{2} ' "$tmp"/beta/spool/alpha/D/*
tcp_call
abox=$tmp/ex-alpha/mail/alice
waitline 'nosuch@beta.example' "$abox"
check "bounce in alice's mailbox: $(tail -n 3 "$tmp/ex-alpha/log/mainlog" 2>/dev/null)" grep -q 'nosuch@beta.example' "$abox"
check "bounce from the null sender" grep -qx 'Return-path: <>' "$abox"
# Local parts uux would read as a file on a system, as redirections or as
# an option, and those beta's uuxqt refuses, are not routed to the
# neighbour: Exim bounces them at once and nothing more is queued.
bounced=$(grep -c '^Return-path: <>$' "$tmp/ex-alpha/mail/alice")
before=$(find "$tmp/alpha/spool/beta" -type f | wc -l)
unrouted=$(grep -c 'Unrouteable address' "$tmp/ex-alpha/log/mainlog")
for rcpt in 'alpha!/etc/passwd@beta.example' '">/tmp/x"@beta.example' '-oi@beta.example' '"a b"@beta.example' \
    '"bob;id"@beta.example' 'bob$x@beta.example'; do
  "$exim" -C "$tmp/ex-alpha/exim.conf" -odf -f alice@alpha.example -- "$rcpt" < "$tmp/msg"
done
check "nothing queued for unsafe local parts" [ "$(find "$tmp/alpha/spool/beta" -type f | wc -l)" = "$before" ]
check "unsafe local parts not routed: $(grep 'Unrouteable' "$tmp/ex-alpha/log/mainlog" | tail -n 6)" \
  [ "$(grep -c 'Unrouteable address' "$tmp/ex-alpha/log/mainlog")" = $((unrouted + 6)) ]
check "bounces of unsafe local parts to alice" \
  [ "$(grep -c '^Return-path: <>$' "$tmp/ex-alpha/mail/alice")" = $((bounced + 6)) ]

finish
