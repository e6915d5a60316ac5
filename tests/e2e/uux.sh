#!/usr/bin/env bash
# uux: the command lines mail and news software use each queue exactly one
# work file (data files first, the execution file last) and an execution
# file with exactly the lines the command asked for; every refusal gives
# the exit status an MTA reads.
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$src/tests/e2e/lib/check.sh"
"$src/scripts/mknode" "$tmp/gw" gw lan 5550002 g
export VELKSYSRC=$tmp/gw/conf/config TZ=UTC
spool=$tmp/gw/spool
me=$(id -un)
printf 'Subject: test\n\nbody line\n' > "$tmp/msg"
echo 'news.peer Any out 9600 5550003 g' >> "$tmp/gw/conf/systems"

fresh() { rm -rf "$spool/lan" "$spool/news.pee" "$spool/SEQF"; }
# In the neighbour's directory d: the one work file, the execution file
# (the data file that begins "U ") and the input data file (the other).
workfile() { cat "$spool/$1"/C/*; }
xfile() { grep -l '^U ' "$spool/$1"/D/* | xargs cat; }
inputfile() { grep -L '^U ' "$spool/$1"/D/* | xargs cat; }

run() {  # name dir expected-x-lines grade uux-args...
  local name=$1 d=$2 want=$3 g=$4; shift 4
  fresh
  local rc=0
  "$build/uux" "$@" < "$tmp/msg" > "$tmp/out" 2> "$tmp/err" || rc=$?
  check "$name: exit 0 ($(cat "$tmp/err"))" [ "$rc" = 0 ]
  check "$name: nothing on standard output" [ ! -s "$tmp/out" ]
  check "$name: one work file" [ "$(ls "$spool/$d/C" | wc -l)" = 1 ]
  local work="S D.gw${g}0001 D.gw${g}0001 $me - D.gw${g}0001 0666
S D.gw${g}0002 X.gw${g}0002 $me - D.gw${g}0002 0666"
  check "$name: work lines: $(workfile "$d")" [ "$(workfile "$d")" = "$work" ]
  local x="U $me gw
F D.gw${g}0001
I D.gw${g}0001
$want"
  check "$name: execution file: $(xfile "$d")" [ "$(xfile "$d")" = "$x" ]
  check "$name: input intact" cmp -s <(inputfile "$d") "$tmp/msg"
}

# The seven command lines of Postfix's pipe, hand-made MTA configurations
# and INN's feed.
run "postfix pipe" lan "R alice@example.org
Z
C rmail bob@lan.example carol@lan.example" A \
  -r -n -z -aalice@example.org - 'lan!rmail' '(bob@lan.example)' '(carol@lan.example)'
run "plain rmail" lan "Z
C rmail bob" A -r - 'lan!rmail' bob
run "options after -" lan "R alice
Z
C rmail bob carol" C - -r -aalice -gC 'lan!rmail' '(bob)' '(carol)'
run "bang sender" lan "R gw!alice
Z
C rmail bob" A - -r -z -agw!alice 'lan!rmail' '(bob)'
run "grade word" lan "R gw!alice
Z
C rmail bob" C - -r -agw!alice -gmedium 'lan!rmail' '(bob)'
run "news feed, grade d" news.pee "Z
C rnews" d - -z -r -gd 'news.peer!rnews'
run "news feed" news.pee "Z
C rnews" A - -r -z 'news.peer!rnews'
run "no notification, system in capitals, value apart" lan "R x@y
N
C rmail bob" A -r -a x@y -n - 'LAN!rmail' bob

# A word of grade that is not in the table: the default grade and a warning.
fresh
"$build/uux" -r -gbulk - 'lan!rmail' bob < "$tmp/msg" 2> "$tmp/err"
check "unknown grade word warns" grep -q 'grade "bulk" is not known' "$tmp/err"
check "unknown grade word queues with A" grep -q '^S D.gwA0001 ' <(workfile lan)

# -j prints the job id; a local file is sent as a data file under its name;
# a file already on the neighbour is named as it is.
fresh
printf 'printable\n' > "$tmp/doc.txt"
id=$("$build/uux" -j -r 'lan!lp' "!$tmp/doc.txt" '(-o)' 'lan!/etc/motd' < /dev/null)
check "job id $id" [ "$id" = C.lanA0002 ]
check "file operand: execution file: $(xfile lan)" [ "$(xfile lan)" = "U $me gw
F D.gwA0001 doc.txt
Z
C lp doc.txt -o /etc/motd" ]
check "file operand: data" grep -qx printable <(inputfile lan)

# Refusals: status, message, and nothing left in the spool.
status() {  # name want-status message-part uux-args...
  local name=$1 want=$2 part=$3; shift 3
  fresh
  local rc=0
  "$build/uux" "$@" < "$tmp/msg" > /dev/null 2> "$tmp/err" || rc=$?
  check "$name: status $rc, want $want" [ "$rc" = "$want" ]
  check "$name: message: $(head -n 1 "$tmp/err")" grep -qF -- "$part" "$tmp/err"
  check "$name: nothing queued" [ -z "$(find "$spool" -path '*/C/*' -type f 2>/dev/null)" ]
}
status "unknown option" 64 "unknown option -q" -q - 'lan!rmail' bob
status "no command" 64 "no command" -r -
status "append redirection" 64 'redirection ">>"' -r 'lan!cat' '>>out'
status "here document" 64 'redirection "<<"' -r 'lan!cat' '<<x'
status "third system" 64 "third system" -r 'lan!cat' 'far!/etc/motd'
status "blank in an argument" 65 "cannot be sent" -r - 'lan!rmail' '(bob smith)'
status "control character" 65 "cannot be sent" -r - 'lan!rmail' "$(printf 'bo\tb')"
status "more files than a job may have" 65 "too many data files" -r 'lan!lp' $(for _ in $(seq 1 101); do echo "!$tmp/doc.txt"; done)
status "missing file" 66 "cannot read" -r 'lan!lp' "!$tmp/none"
status "unknown system" 68 'unknown system "elsewhere"' -r - 'elsewhere!rmail' bob
VELKSYSRC=$tmp/none status "no configuration" 78 "configuration" -r - 'lan!rmail' bob
# A spool that cannot be written is a temporary problem.
sed "s|^spooldir=.*|spooldir=$tmp/msg/spool|" "$tmp/gw/conf/config" > "$tmp/badspool"
VELKSYSRC=$tmp/badspool status "spool not writable" 75 "spool" -r - 'lan!rmail' bob

finish
