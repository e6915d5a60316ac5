# Checks shared by the end-to-end scripts: each failed check prints one
# line; finish prints the count and sets the exit status.
fails=0 passes=0
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/children.sh"

check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then passes=$((passes + 1)); else echo "FAIL: $name"; fails=$((fails + 1)); fi
}

haslog() {  # haslog NAME FILE EXACT-LINE: the file has the line, byte for byte
  local name=$1 file=$2 line=$3
  if grep -qxF -- "$line" "$file" 2>/dev/null; then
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
  got=$(grep -cxF -- "$line" "$file" 2>/dev/null)
  if [ "$got" = "$want" ]; then passes=$((passes + 1)); else
    echo "FAIL: $name: \"$line\" $got times, expected $want"; fails=$((fails + 1)); fi
}

finish() {
  echo "$passes passed, $fails failed"
  [ "$fails" = 0 ]
}
