#!/usr/bin/env bash
# The manual pages of the build tree: each renders without a warning through
# groff and man -l, has the sections an administrator looks for, refers only
# to pages that exist, and names every option the programs' usage texts show.
set -uo pipefail
build=$1 src=$2
. "$src/tests/e2e/lib/check.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
man=$build/man
if ! command -v groff > /dev/null || ! command -v man > /dev/null; then
  echo "groff or man missing (packages groff-base, man-db): skipped"; exit 0
fi
pages=$(cd "$man" && ls man*/*.[158])
check "nineteen pages" test "$(wc -w <<<"$pages")" = 19

sections() { MANWIDTH=80 man -l "$1" 2> /dev/null | grep -E '^[A-Z][A-Z ]+$'; }
for p in $pages; do
  f=$man/$p
  warn=$(groff -ww -man -z "$f" 2>&1)
  check "$p: groff -ww without warnings: $warn" test -z "$warn"
  warn=$(MANWIDTH=80 man -l "$f" 2>&1 > "$tmp/out")
  check "$p: man -l without warnings: $warn" test -z "$warn"
  check "$p: man -l shows text" test "$(wc -l < "$tmp/out")" -gt 20
  have=$(sections "$f")
  for s in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
    hasline "$p: section $s" "$have" "$s"
  done
  case $p in man1/* | man8/*)
    for s in OPTIONS "EXIT STATUS" FILES EXAMPLES; do
      [ "$p" = man1/uustat.1 ] && [ "$s" = OPTIONS ] && continue
      hasline "$p: section $s" "$have" "$s"
    done ;;
  esac
  # Every page referred to is one of ours or a system page we do not ship.
  for ref in $(grep -o '[a-z][a-z-]*([158])' "$tmp/out" | sort -u); do
    name=${ref%(*} sec=${ref#*(}; sec=${sec%)}
    case $name in uu* | velkpost-*) check "$p: $ref exists" test -f "$man/man$sec/$name.$sec" ;; esac
  done
  # No configure placeholder left.
  nolog "$p: no @ placeholders" "$f" "@VELK_"
done
have=$(sections "$man/man8/uucico.8")
for s in PROTOCOLS SECURITY ENVIRONMENT; do hasline "uucico.8: section $s" "$have" "$s"; done

# Each option letter of a usage text appears as an option in its page.
optionsof() { grep -o '\[[^]]*\]' | grep -o -- '-[a-zA-Z?]' | cut -c2 | sort -u; }
listed() {  # page letter: an item (.TP) of the page starts with the option
  grep -A1 '^\.TP' "$1" | grep -qE "^\.B[IR]? \"?\\\\-$2( |\"|\$)"
}
"$build/uusetup" --files-only -c "$tmp/conf" -s "$tmp/spool" -p "$tmp/pub" node > /dev/null
mkdir -p "$tmp/spool"
usage=$(cd "$tmp" && VELKSYSRC=$tmp/conf/config TZ=UTC "$build/uucico" -'?' 2>&1)
for o in $(optionsof <<<"$usage"); do
  [ "$o" = "?" ] && continue
  check "uucico.8 documents -$o" listed "$man/man8/uucico.8" "$o"
done
check "uucico.8 documents -?" grep -q '^\.B \\-?$' "$man/man8/uucico.8"
for o in $("$build/uuqueue" 2>&1 | optionsof); do
  check "uuqueue.1 documents -$o" listed "$man/man1/uuqueue.1" "$o"
done
for o in $("$build/uucp" --help | optionsof); do
  check "uucp.1 documents -$o" listed "$man/man1/uucp.1" "$o"
done
for o in $("$build/uulog" --help | optionsof); do
  check "uulog.1 documents -$o" listed "$man/man1/uulog.1" "$o"
done
for o in $("$build/uucleanup" --help | optionsof); do
  check "uucleanup.8 documents -$o" listed "$man/man8/uucleanup.8" "$o"
done
for o in $("$build/uusetup" --help | optionsof); do
  check "uusetup.8 documents -$o" listed "$man/man8/uusetup.8" "$o"
done
if "$build/uustat" --help > "$tmp/uustat.help" 2>&1; then
  for o in $(optionsof < "$tmp/uustat.help"); do
    check "uustat.1 documents -$o" listed "$man/man1/uustat.1" "$o"
  done
  # The host status names: "Host status: 5 no call yet, 6 talking, ..."
  names=$(sed -n '/^Host status:/,$p' "$tmp/uustat.help" | tr '\n' ' ' | sed 's/^Host status: //;s/\. *$//')
  IFS=, read -r -a statuses <<< "$names"
  for st in "${statuses[@]}"; do
    st=$(sed 's/^ *//;s/ *$//' <<< "$st")
    check "uustat.1 names status \"$st\"" grep -qxF ".B $st" "$man/man1/uustat.1"
  done
fi
finish
