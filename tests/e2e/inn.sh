#!/usr/bin/env bash
# News through real INN: batches in INN's format (a "#! rnews N" batch and
# a gzip one beginning "#! gunbatch") are queued on alpha the way INN's
# UUCP feed queues them (uux - -r -z -gd beta!rnews), travel in one call,
# and beta's uuxqt runs INN's rnews, which hands every article to a private
# innd (its own configuration, spool and port, started with rc.news as
# news); each article is then in INN's history (grephistory).
#   bash inn.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
if [ "$(id -u)" != 0 ]; then echo "not root: innd cannot be started as news here, skipped"; exit 0; fi
bin=/usr/lib/news/bin
if [ ! -x $bin/innd ] || [ ! -f /etc/news/inn.conf ] || ! id news > /dev/null 2>&1; then
  echo "inn2 not installed (scripts/test installs it): skipped"; exit 0
fi
tmp=$(mktemp -d /tmp/velk-e2e-inn-XXXXXX)
. "$src/scripts/lib/tcpnodes.sh"
. "$src/tests/e2e/lib/check.sh"
inn=$tmp/inn
export INNCONF=$inn/etc/inn.conf
cleanup() {
  [ -f "$inn/run/innd.pid" ] && su news -s /bin/sh -c "INNCONF=$INNCONF $bin/ctlinnd -t 20 shutdown test" > /dev/null 2>&1
  for _ in $(seq 1 100); do [ -f "$inn/run/innd.pid" ] || break; sleep 0.1; done
  tcp_cleanup
  rm -rf "$tmp"
}
trap cleanup EXIT
export TZ=UTC TCP_TIMEOUT=60
chmod 755 "$tmp"
tcp_setup "$build" "$src" "$tmp" t > /dev/null

# beta's INN: a copy of the installed configuration and databases with
# every path inside the test tree, on a free loopback port.
port=$(tcp_freeport)
mkdir -p "$inn"/{etc,db,spool/articles,spool/overview,spool/incoming/tmp,spool/outgoing,spool/archive,log,run,http}
cp -a /etc/news/. "$inn/etc/"
cp -a /var/lib/news/. "$inn/db/"
{
  grep -v -E '^(path[a-z]*|port|bindaddress|server|pathhost|domain|doinnwatch):' /etc/news/inn.conf
  cat <<CONF
pathnews: /usr/lib/news
pathbin: $bin
pathcontrol: $bin/control
pathfilter: /etc/news/filter
pathetc: $inn/etc
pathdb: $inn/db
pathspool: $inn/spool
patharticles: $inn/spool/articles
pathoverview: $inn/spool/overview
pathincoming: $inn/spool/incoming
pathtmp: $inn/spool/incoming/tmp
pathoutgoing: $inn/spool/outgoing
patharchive: $inn/spool/archive
pathlog: $inn/log
pathrun: $inn/run
pathhttp: $inn/http
port: $port
bindaddress: 127.0.0.1
server: 127.0.0.1
pathhost: beta.velk.test
domain: velk.test
doinnwatch: false
CONF
} > "$inn/etc/inn.conf.new"
mv "$inn/etc/inn.conf.new" "$inn/etc/inn.conf"
chown -R news:news "$inn"
su news -s /bin/sh -c "INNCONF=$INNCONF $bin/rc.news" > "$tmp/rc.news.out" 2>&1
for _ in $(seq 1 300); do
  su news -s /bin/sh -c "INNCONF=$INNCONF $bin/ctlinnd -t 5 mode" > /dev/null 2>&1 && break
  sleep 0.1
done
if ! su news -s /bin/sh -c "INNCONF=$INNCONF $bin/ctlinnd -t 5 mode" > "$tmp/mode" 2>&1; then
  echo "FAIL: innd did not start: $(cat "$tmp/rc.news.out" "$tmp/mode"; tail -n 5 "$inn/log/news.err" 2>/dev/null)"
  exit 1
fi

# beta runs INN's rnews with this configuration.
cat > "$tmp/rnews" <<SH
#!/bin/sh
INNCONF=$INNCONF exec $bin/rnews "\$@"
SH
chmod 755 "$tmp/rnews"
echo "rnews=$tmp/rnews" >> "$tmp/beta/conf/config"

# Articles and batches as INN writes them for a UUCP feed.
article() {  # number
  printf 'Path: alpha.velk.test!not-for-mail\nFrom: alice@alpha.velk.test\nNewsgroups: local.test\nSubject: article %s\nMessage-ID: <art%s.%s@alpha.velk.test>\nDate: %s\n\nBody of article %s.\n' \
    "$1" "$1" "$$" "$(date -u '+%a, %d %b %Y %H:%M:%S +0000')" "$1"
}
batch() {  # numbers...
  local n a
  for n in "$@"; do
    a=$(article "$n")
    printf '#! rnews %d\n%s\n' "$(( ${#a} + 1 ))" "$a"
  done
}
batch 1 2 3 > "$tmp/batch1"
{ printf '#! gunbatch\n'; batch 4 5 | gzip -c; } > "$tmp/batch2"
for b in batch1 batch2; do
  VELKSYSRC=$tmp/alpha/conf/config "$build/uux" - -r -z -gd 'beta!rnews' < "$tmp/$b"
done
VELKSYSRC=$tmp/alpha/conf/config "$build/uustat" -s beta > "$tmp/stat"
check "uustat: two Executing rnews lines" [ "$(grep -c ' Executing rnews ' "$tmp/stat")" = 2 ]

tcp_call
check "call: alpha $ALPHA_RC beta $BETA_RC" [ "$ALPHA_RC" = 0 ] && [ "$BETA_RC" = 0 ]
found() { su news -s /bin/sh -c "INNCONF=$INNCONF $bin/grephistory '<art$1.$$@alpha.velk.test>'" > /dev/null 2>&1; }
for _ in $(seq 1 600); do
  found 5 && found 3 && break
  sleep 0.1
done
for n in 1 2 3 4 5; do
  check "article $n in beta's history: $(grep uuxqt "$tmp/beta/spool/uucico.log" | tail -n 2)" found $n
done
check "an article never sent is not found" eval '! found 9'
# The body is intact in INN's spool.
art=$(su news -s /bin/sh -c "INNCONF=$INNCONF $bin/sm \"\$($bin/grephistory '<art4.$$@alpha.velk.test>')\"" 2>/dev/null)
check "article 4 body intact" grep -qx 'Body of article 4.' <<<"$art"
check "nothing left to run on beta" [ -z "$(find "$tmp/beta/spool/alpha" -path '*/X/*' -type f 2>/dev/null)" ]
finish
