#!/usr/bin/env bash
# What is acknowledged survives a power cut: the order of the syncs, seen
# with strace on the real programs.
#  - uuqueue: each data file, then the data directory, then the work
#    file, its link into the work directory and that directory, all before
#    the job id is printed; a directory it makes is synced into its parent.
#  - uucico receiving a file into directories it makes: each new directory
#    is synced into its parent before anything is made inside it, and all
#    before the file takes its name.
#   bash durable.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
. "$src/tests/e2e/lib/check.sh"
if ! command -v strace > /dev/null; then
  echo "strace missing (package strace): skipped"; exit 0
fi
tmp=$(mktemp -d /tmp/velk-e2e-durable-XXXXXX)
. "$src/tests/e2e/lib/fieldpeer.sh"
trap 'rm -rf "$tmp"' EXIT
fp_setup "$build" "$src" "$tmp" > /dev/null || exit 1
S=$A/spool

# The line number of the first trace line matching an extended regex after
# line $2 (0: from the start); 0 when there is none.
at() {  # file from regex
  RE=$3 awk -v from="$2" 'NR > from && $0 ~ ENVIRON["RE"] { print NR; found = 1; exit }
                         END { if (!found) print 0 }' "$1"
}
# Checks that the regexes match lines of the trace in this order.
inorder() {  # name file regex...
  local name=$1 file=$2 n=0 k; shift 2
  for re in "$@"; do
    k=$(at "$file" "$n" "$re")
    if [ "$k" = 0 ]; then
      echo "FAIL: $name: after line $n of $file nothing matches /$re/"
      sed -n "$((n + 1)),\$p" "$file" | grep -E 'fsync|syncfs|link|mkdir|rename|write\(1' | head -n 20 | sed 's/^/    /'
      fails=$((fails + 1)); return
    fi
    n=$k
  done
  passes=$((passes + 1))
}
esc() { printf '%s' "$1" | sed 's/[].[*^$()+?{}|\\/]/\\&/g'; }

# --- uuqueue, twice: the first queueing also makes beta/, beta/D and beta/C
printf 'one\n' > "$A/home/one.txt"
printf 'two\n' > "$A/home/two.txt"
for round in first second; do
  trace=$tmp/uuqueue-$round.trace
  job=$(VELKSYSRC=$A/conf/config strace -f -y -qq -o "$trace" \
        -e trace=openat,mkdir,mkdirat,fsync,fdatasync,syncfs,link,linkat,rename,renameat,renameat2,write \
        "$build/uuqueue" "$A/home/one.txt" "$A/home/two.txt" 'beta!~/in/')
  check "$round: queued" test -n "$job"
  sp=$(esc "$S")
  steps=()
  if [ "$round" = first ]; then
    # Each new level is synced into its parent before the next is made.
    steps+=("^[0-9]+ +mkdir(at\(AT_FDCWD, )?\(?\"beta\"" "^[0-9]+ +fsync\([0-9]+<$sp>\)"
            "^[0-9]+ +mkdir(at\(AT_FDCWD, )?\(?\"beta/D\"" "^[0-9]+ +fsync\([0-9]+<$sp/beta>\)")
  fi
  # The data files and the work file's temporary are written, then one
  # sync of the file system makes them (and the directories) durable.
  steps+=("^[0-9]+ +write\([0-9]+<$sp/beta/D/[^/>]+>, \"one"
          "^[0-9]+ +write\([0-9]+<$sp/beta/D/[^/>]+>, \"two"
          "^[0-9]+ +write\([0-9]+<$sp/work\.[^>]*>, \"S "
          "^[0-9]+ +syncfs\([0-9]+<$sp/work\.[^>]*>\)"
          "^[0-9]+ +link(at)?\(.*\"beta/C/[^\"/]+\""
          "^[0-9]+ +fsync\([0-9]+<$sp/beta/C>\)"
          "^[0-9]+ +write\(1<[^>]*>, \"$(esc "$job")\\\\n\"")
  inorder "$round: uuqueue writes data and work file, syncs them at once, links, syncs C/, then prints" "$trace" "${steps[@]}"
done

# --- uucico receives a file into two directories it makes ----------------
printf 'deep\n' > "$P/out/deep.txt"
mkdir -p "$A/pub/in"
trace=$tmp/uucico.trace
: > "$FP_LOG"
VELKSYSRC=$A/conf/config TZ=UTC timeout 120 "$build/fieldpeer" --call --name beta \
    --login Ubeta:secret-beta --recvdir "$P/in" --transcript "$FP_T" --timeout 3 \
    --send "$P/out/deep.txt,~/in/new/deeper/deep.txt,-d" \
    -- strace -f -y -qq -o "$trace" -e trace=mkdir,mkdirat,fsync,rename,renameat,renameat2 \
    "$build/uucico" -r 0 -x 4 2> "$tmp/peer.err"
check "the call went" grep -q '^sent .*deep.txt: 5 bytes, CY$' "$FP_T"
check "the file arrived" cmp -s "$P/out/deep.txt" "$A/pub/in/new/deeper/deep.txt"
pub=$(esc "$A/pub")
inorder "each new directory is synced into its parent before use, then the file is placed" "$trace" \
  "^[0-9]+ +mkdirat\([0-9]+<$pub/in>, \"new\"" \
  "^[0-9]+ +fsync\([0-9]+<$pub/in>\)" \
  "^[0-9]+ +mkdirat\([0-9]+<$pub/in/new>, \"deeper\"" \
  "^[0-9]+ +fsync\([0-9]+<$pub/in/new>\)" \
  "^[0-9]+ +fsync\([0-9]+<[^>]*/TMP[^>]*>\)" \
  "^[0-9]+ +renameat2?\(.*, [0-9]+<$pub/in/new/deeper>, \"deep\.txt\"" \
  "^[0-9]+ +fsync\([0-9]+<$pub/in/new/deeper>\)"
[ "$fails" = 0 ] || { fp_show; echo "--- trace"; grep -E 'mkdir|fsync|rename' "$trace" | head -n 40; }
finish
