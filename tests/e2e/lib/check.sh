# Checks shared by the end-to-end scripts: each failed check prints one
# line; finish prints the count and sets the exit status.
fails=0 passes=0
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/children.sh"
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/ports.sh"

# A line of uucico.log begins with the date, the time with seconds, the
# process id and, during a call, the neighbour, then the message's level:
# "2026-12-13 10:17:04 [4123 beta] (0) text".  LOGP matches that prefix up
# to the level (an extended regex, for grep -E and sed -E); logbody prints
# the lines of log files that carry it, without it.  LOGP has no group, so
# that a caller's \1 stays its own.
LOGP='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \[[0-9]+ ?[^][ ]*\] '
logbody() { sed -nE "s/^$LOGP//p" "$@"; }

check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then passes=$((passes + 1)); else echo "FAIL: $name"; fails=$((fails + 1)); fi
}

# haslog and countlog compare whole lines of any file; a log line is
# compared without its prefix.
haslog() {  # haslog NAME FILE EXACT-LINE: the file has the line, byte for byte
  local name=$1 file=$2 line=$3
  local got  # grep -c reads to the end: no early exit to fail the pipe under pipefail
  got=$({ cat "$file"; logbody "$file"; } 2>/dev/null | grep -cxF -- "$line" || true)
  if [ "${got:-0}" -gt 0 ]; then
    passes=$((passes + 1))
  else
    echo "FAIL: $name: no line \"$line\" in $file"; fails=$((fails + 1))
  fi
}

nolog() {  # nolog NAME FILE FIXED-TEXT: no line of the file contains the text
  local name=$1 file=$2 text=$3
  if grep -qF -- "$text" "$file" 2>/dev/null; then
    echo "FAIL: $name: \"$text\" found in $file"; fails=$((fails + 1))
  else
    passes=$((passes + 1))
  fi
}

hasline() {  # hasline NAME TEXT EXTENDED-REGEX: some line of TEXT matches whole
  local name=$1 text=$2 re=$3
  if grep -qxE -- "$re" <<<"$text"; then
    passes=$((passes + 1))
  else
    echo "FAIL: $name: no line matching /$re/ in:"; echo "$text" | sed 's/^/    /'
    fails=$((fails + 1))
  fi
}

countlog() {  # countlog NAME FILE EXACT-LINE N: the line occurs N times
  local name=$1 file=$2 line=$3 want=$4 got
  got=$({ cat "$file"; logbody "$file"; } 2>/dev/null | grep -cxF -- "$line" || true)
  if [ "$got" = "$want" ]; then passes=$((passes + 1)); else
    echo "FAIL: $name: \"$line\" $got times, expected $want"; fails=$((fails + 1)); fi
}

finish() {
  echo "$passes passed, $fails failed"
  [ "$fails" = 0 ]
}
