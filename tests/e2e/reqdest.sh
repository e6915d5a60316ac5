#!/usr/bin/env bash
# The destination of a user's request is the directory checked when it
# was queued.  A set-user-id uuqueue run by nobody queues requests into a
# directory of nobody's; before the call the directory is swapped (for a
# link to the spool's work directory, for another directory of the same
# name, or given to another owner).  uucico, run as the spool owner,
# writes nothing for those: each goes to the failed work with the reason,
# while the request left alone is delivered.  The wire carries the same R
# command as ever.  Destinations in the spool or the configuration are
# refused when queued.  Needs root; skipped otherwise.
#   bash reqdest.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
if [ "$(id -u)" != 0 ] || ! command -v setpriv > /dev/null; then
  echo "skipped: needs root and setpriv"; exit 0
fi
tmp=$(mktemp -d /tmp/velk-e2e-reqdest-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
. "$src/tests/e2e/lib/check.sh"
conf=$build/privtest/config
trap 'rm -rf "$tmp" "$conf"' EXIT
chmod 755 "$tmp"
owner=daemon caller=nobody
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1
chmod -R a+rX "$A/conf" "$P"
chown -R "$owner:$owner" "$A/spool"
chmod 700 "$A/spool"
cp "$A/conf/config" "$conf"
chmod 644 "$conf"
mkdir "$tmp/bin"
cp "$build/privtest/uuqueue_privtest" "$tmp/bin/uuqueue"
chown "$owner:$owner" "$tmp/bin/uuqueue"
chmod 6755 "$tmp/bin/uuqueue"
chmod 755 "$tmp/bin"
home=$tmp/home
mkdir -m 755 "$home"
chown "$caller" "$home"
as_caller() {  # command args...: run as the caller in its home
  (cd "$home" && setpriv --reuid="$caller" --regid=nogroup --clear-groups -- "$@")
}

# One request per case: NAME, what is done to its directory before the
# call, and the reason logged (empty: delivered).
cases=(
  "kept|:|"
  "link|rm -r DIR && ln -s $A/spool/beta/C DIR|a symbolic link is on the way"
  "swapped|mv DIR DIR.old && mkdir DIR|no longer below the directory checked"
  "owner|chown root DIR|has another owner now"
)
declare -A job
tab=$'\t'
for c in "${cases[@]}"; do
  IFS='|' read -r name change reason <<<"$c"
  printf 'contents of %s\n' "$name" > "$P/out/$name"
  as_caller mkdir -m 777 "$home/$name"  # a drop directory the spool owner may write
  job[$name]=$(as_caller "$tmp/bin/uuqueue" "beta!$P/out/$name" "$home/$name/got")
  check "$name queued" test -n "${job[$name]}"
done
line=$(cat "$A/spool/beta/C/"* | grep "$P/out/kept")
dev_ino_uid=$(stat -c '%d:%i:%u' "$home/kept")
check "the stored line records the directory" \
  test "$line" = "R $P/out/kept $home/kept/got $caller - dir=$dev_ino_uid"

for c in "${cases[@]}"; do
  IFS='|' read -r name change reason <<<"$c"
  if [ "$change" != : ]; then
    d=$home/$name
    if [ "$name" = owner ]; then eval "${change//DIR/$d}"; else as_caller bash -c "${change//DIR/$d}"; fi
  fi
done

FP_RC=0
VELKSYSRC=$A/conf/config TZ=UTC timeout 120 "$build/fieldpeer" --answer --name beta \
    --login Ualpha:secret-alpha --recvdir "$P/in" --transcript "$FP_T" --timeout 3 \
    -- setpriv --reuid="$owner" --regid="$owner" --clear-groups -- "$build/uucico" -r 1 -s beta -x 4 \
    2> "$tmp/peer.err" || FP_RC=$?
check "call complete, no deviation from the old R command" test "$FP_RC" = 0
check "the kept request went as the old R command" grep -qxF "<<< R $P/out/kept $home/kept/got $caller -" "$FP_T"
check "the kept request was delivered" cmp -s "$P/out/kept" "$home/kept/got"
for c in "${cases[@]}"; do
  IFS='|' read -r name change reason <<<"$c"
  [ -n "$reason" ] || continue
  check "$name: not asked for" test "$(grep -c "^<<< R $P/out/$name " "$FP_T")" = 0
  check "$name: in the failed work with the reason" \
    grep -qF "${job[$name]}$tab""destination $home/$name/got refused: " "$A/spool/beta/failed"
  check "$name: the reason" grep -qF "$reason" "$A/spool/beta/failed"
done
check "nothing written through the link" test -z "$(find "$A/spool" -name got)"
check "nothing in the old directory" test -z "$(ls "$home/swapped.old")"
check "nothing in the new one" test -z "$(ls "$home/swapped")"
check "nothing in the directory given away" test -z "$(ls "$home/owner")"
[ "$fails" = 0 ] || fp_show

# Queue time: nothing into the spool or the configuration, even for the
# spool's owner or root, who may write there.
for d in "$A/spool/x" "$A/spool/beta/C/x" "$A/conf/x"; do
  if VELKSYSRC=$A/conf/config "$build/uuqueue" "beta!$P/out/kept" "$d" > /dev/null 2> "$tmp/err"; then
    echo "FAIL: $d accepted"; fails=$((fails + 1))
  else
    check "$d refused" grep -qE "lies in the (spool|configuration) directory" "$tmp/err"
  fi
done
finish
