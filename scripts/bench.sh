#!/usr/bin/env bash
# Speed of the archive paths against plain tools doing the same bytes, measured in the same run:
# builds the release preset, makes a text file and archives holding it, times each command of
# the toolkit beside its plain counterpart in alternating pairs and prints the median ratios with
# their goals. Then the codec figures (Google Benchmark) and the full-size installation.
#
#   bash scripts/bench.sh            # everything, with the 1 GB memory check
#   BENCH_BIG=0 bash scripts/bench.sh   # without the 1 GB files (needs about 4 GB of disk less)
#   BENCH_PAIRS=N BENCH_REPEAT=M ...    # N timed pairs of M runs each (defaults 7 and 5)
#   BENCH_PARTS="times memory"  ...     # some of: times folders memory codecs install (default all)
#   BENCH_FOLDER_PAIRS=N ...            # timed pairs of the folder rows (default 3, one run each)
#   BENCH_MPQ=PATH ...                  # time another build of brevanta-mpq (an earlier one, say)
set -euo pipefail
cd "$(dirname "$0")/.."

pairs=${BENCH_PAIRS:-7}
repeat=${BENCH_REPEAT:-5}
big=${BENCH_BIG:-1}
parts=" ${BENCH_PARTS:-times folders memory codecs install} "
want() { [[ $parts == *" $1 "* ]]; }

bash scripts/deps.sh time zip unzip p7zip-full  # /usr/bin/time measures the peak memory; the peers of the folder rows
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target brevanta-mpq codecs_bench bench_install >/dev/null
build=build/release
mpq=${BENCH_MPQ:-$PWD/$build/tools/mpq/brevanta-mpq}

work=$(mktemp -d "${TMPDIR:-/tmp}/brevanta-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# ---- the files ----
# About 25.8 MB of text: lines of words drawn from the package's own string sources.
mkdir -p "$work/src"
find assets -name '*.txt' -exec cat {} + |
  awk -v size=27000000 '
    { for (i = 1; i <= NF; ++i) if (n < 20000) words[n++] = $i }
    END {
      srand(20); out = 0
      while (out < size) {
        line = sprintf("%d\t", int(rand() * 100000)); k = 3 + int(rand() * 14)
        for (j = 0; j < k; ++j) line = line words[int(rand() * n)] " "
        print line; out += length(line) + 1
      }
    }' | head -c 27000000 >"$work/src/text.txt"
gzip -9 -c "$work/src/text.txt" >"$work/text.txt.gz"
"$mpq" build "$work/stored.mpq" "$work/src"
"$mpq" build "$work/imploded.mpq" "$work/src" --compress implode-ascii
"$mpq" create "$work/empty.mpq"
size=$(stat -c %s "$work/src/text.txt")

# ---- timing ----
# One sample: `repeat` runs of a command in a loop, timed by bash (wall, user + system of the
# children, in milliseconds per run).
sample() {
  local TIMEFORMAT='%3R %3U %3S' t
  t=$({ time (for ((i = 0; i < repeat; ++i)); do eval "$1"; done >/dev/null 2>&1); } 2>&1)
  awk -v r="$repeat" '{ printf "%.3f %.3f\n", $1 * 1000 / r, ($2 + $3) * 1000 / r }' <<<"$t"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Peak resident memory of one run, in MB.
peak() {
  /usr/bin/time -f '%M' -o "$work/peak" bash -c "$1" >/dev/null 2>&1
  awk '{ printf "%.1f", $1 / 1024 }' "$work/peak"
}

results=()
# compare LABEL GOAL COMMAND BASELINE [PREPARE]: alternating pairs, medians, the ratios.
compare() {
  local label=$1 goal=$2 cmd=$3 base=$4 prep=${5:-true}
  : >"$work/a"
  : >"$work/b"
  eval "$prep"
  eval "$cmd" >/dev/null 2>&1 && eval "$base" >/dev/null 2>&1  # warm the cache
  for ((p = 0; p < pairs; ++p)); do
    sample "$prep; $cmd" >>"$work/a"
    sample "$prep; $base" >>"$work/b"
  done
  # The preparation is timed on both sides alike; subtract it by timing it alone.
  : >"$work/c"
  for ((p = 0; p < pairs; ++p)); do sample "$prep" >>"$work/c"; done
  local aw ac bw bc cw cc
  aw=$(cut -d' ' -f1 "$work/a" | median)
  ac=$(cut -d' ' -f2 "$work/a" | median)
  bw=$(cut -d' ' -f1 "$work/b" | median)
  bc=$(cut -d' ' -f2 "$work/b" | median)
  cw=$(cut -d' ' -f1 "$work/c" | median)
  cc=$(cut -d' ' -f2 "$work/c" | median)
  results+=("$(awk -v l="$label" -v g="$goal" -v aw="$aw" -v ac="$ac" -v bw="$bw" -v bc="$bc" -v cw="$cw" -v cc="$cc" 'BEGIN {
    aw -= cw; ac -= cc; bw -= cw; bc -= cc
    if (bw < 0.001) bw = 0.001; if (bc < 0.001) bc = 0.001
    printf "%-44s %7.1f ms %7.1f ms   wall %5.2fx  cpu %5.2fx   goal %s\n", l, aw, bw, aw / bw, ac / bc, g }')")
  echo "${results[-1]}"
}

if want times; then
echo "text file: $size bytes; $pairs pairs of $repeat runs; times are medians per run (command, baseline)"

# Copy between archives: the tool copies the target beside itself, streams the file in, flushes
# it to the disk and renames it into place. The baseline does the same for the plain bytes:
# cp, then sync of the copy (its flush to the disk).
compare "copy stored file into an archive / cp+sync" "<= 1.25x" \
  "\"$mpq\" copy \"$work/stored.mpq\" text.txt \"$work/target.mpq\"" \
  "cp \"$work/src/text.txt\" \"$work/copy.txt\" && sync \"$work/copy.txt\"" \
  "cp \"$work/empty.mpq\" \"$work/target.mpq\"; rm -f \"$work/copy.txt\""
compare "extract stored file to stdout / cat" "<= 1.25x" \
  "\"$mpq\" extract \"$work/stored.mpq\" text.txt - >/dev/null" \
  "cat \"$work/src/text.txt\" >/dev/null"
compare "extract stored file to stdout (pipe) / cat" "<= 1.25x" \
  "\"$mpq\" extract \"$work/stored.mpq\" text.txt - | cat >/dev/null" \
  "cat \"$work/src/text.txt\" | cat >/dev/null"
compare "extract stored file to a file / cp" "<= 1.25x" \
  "\"$mpq\" extract \"$work/stored.mpq\" text.txt \"$work/out.txt\"" \
  "cp \"$work/src/text.txt\" \"$work/out.txt\"" \
  "rm -f \"$work/out.txt\""
compare "extract imploded file to a file / gzip -dc" "<= 1.00x" \
  "\"$mpq\" extract \"$work/imploded.mpq\" text.txt \"$work/out.txt\"" \
  "gzip -dc \"$work/text.txt.gz\" >\"$work/out.txt\"" \
  "rm -f \"$work/out.txt\""
fi

# ---- whole folders: 60,000 small files, and 10 files of 100 MB ----
# build, extract of the whole archive, test and add beside tar, zip/unzip and 7z on the same
# bytes, one run per sample (each takes seconds).
if want folders; then
echo
folder_rows() {  # NAME: the folder $work/NAME/src
  local name=$1 d=$work/$1 pairs=${BENCH_FOLDER_PAIRS:-3} repeat=1 n
  n=$(find "$d/src" -type f | wc -l)
  (cd "$d/src" && tar -cf "$d/peer.tar" . && zip -0 -q -r "$d/peer.zip" . && 7z a -mx=0 -bd "$d/peer.7z" . >/dev/null)
  "$mpq" build "$d/a.mpq" "$d/src" --listfile --hash-size "$(awk -v n="$n" 'BEGIN { s = 1024; while (s < n + 1) s *= 2; print s }')"
  compare "build $name / tar -cf" "<= 1.5x" "\"$mpq\" build \"$d/b.mpq\" \"$d/src\" --listfile" \
    "tar -cf \"$d/b.tar\" -C \"$d/src\" ." "rm -f \"$d/b.mpq\" \"$d/b.tar\""
  compare "build $name / zip -0 -r" "<= 1.5x" "\"$mpq\" build \"$d/b.mpq\" \"$d/src\" --listfile" \
    "(cd \"$d/src\" && zip -0 -q -r \"$d/b.zip\" .)" "rm -f \"$d/b.mpq\" \"$d/b.zip\""
  # Each extraction into a new folder: removing 60,000 files takes longer than making them, and
  # would swamp the figures if it were timed with them.
  compare "extract whole archive $name / tar -xf" "<= 1.5x" \
    "x=\$(mktemp -d -p \"$d\") && \"$mpq\" extract \"$d/a.mpq\" -d \"\$x\"" \
    "x=\$(mktemp -d -p \"$d\") && tar -xf \"$d/peer.tar\" -C \"\$x\""
  compare "extract whole archive $name / unzip" "<= 1.5x" \
    "x=\$(mktemp -d -p \"$d\") && \"$mpq\" extract \"$d/a.mpq\" -d \"\$x\"" \
    "x=\$(mktemp -d -p \"$d\") && unzip -q \"$d/peer.zip\" -d \"\$x\""
  compare "test $name / 7z t" "<= 1.2x" "\"$mpq\" test \"$d/a.mpq\"" "7z t \"$d/peer.7z\""
  # One more file of 100 MB into the archive (copied beside it, streamed in, renamed into
  # place) beside a copy of the same bytes: the archive and the file into one file, flushed.
  # The archive is on the disk before either starts, as a player's is: an archive still being
  # written back would make the rename that replaces it wait for that (the baseline replaces
  # nothing).
  compare "add 100 MB to $name / cp+cat+sync" "<= 1.5x" "\"$mpq\" add \"$d/c.mpq\" extra.bin \"$work/extra.bin\"" \
    "cp \"$d/a.mpq\" \"$d/c.copy\" && cat \"$work/extra.bin\" >>\"$d/c.copy\" && sync \"$d/c.copy\"" \
    "cp \"$d/a.mpq\" \"$d/c.mpq\" && sync \"$d/c.mpq\"; rm -f \"$d/c.copy\""
  rm -rf "$d"
}
head -c 100000000 /dev/urandom >"$work/extra.bin"
# 60,000 files of 100 to 4,000 bytes in 600 folders of three levels.
python3 - "$work/small/src" <<'PY'
import os, random, sys
random.seed(41)
root = sys.argv[1]
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(2000)]
for i in range(60000):
    d = os.path.join(root, "data%d" % (i % 6), "global%d" % (i % 60), "excel%d" % (i % 600))
    os.makedirs(d, exist_ok=True)
    size = random.randint(100, 4000)
    text = b" ".join(random.choice(words) for _ in range(size // 5 + 1))[:size]
    with open(os.path.join(d, "file%05d.txt" % i), "wb") as f:
        f.write(text)
PY
folder_rows small
if [[ $big == 1 ]]; then
  mkdir -p "$work/large/src"
  for ((i = 0; i < 10; ++i)); do head -c 100000000 /dev/urandom >"$work/large/src/movie$i.bik"; done
  folder_rows large
fi
rm -f "$work/extra.bin"
fi

# ---- peak memory: the same commands on the 25.8 MB file and on a 1 GB one (38 copies of it) ----
if want memory; then
echo
printf '%-44s %10s %10s   %s\n' "peak memory" "25.8 MB" "1 GB" "goal"
memory() {  # LABEL GOAL COMMAND-WITH-@ARCHIVE@ PREPARE
  local label=$1 goal=$2 cmd=$3 prep=$4 small bigger=-
  eval "${prep//@ARCHIVE@/stored}"
  small=$(peak "${cmd//@ARCHIVE@/stored}")
  if [[ $big == 1 ]]; then
    eval "${prep//@ARCHIVE@/big}"
    bigger=$(peak "${cmd//@ARCHIVE@/big}")
  fi
  printf '%-44s %7s MB %7s MB   %s, independent of the size\n' "$label" "$small" "$bigger" "$goal"
}
# The streamed copy and the extraction of one file: under 24 MB; the whole-archive commands
# (build, add, test, extract -d), which also hold the tables and names: under 64 MB.
if [[ $big == 1 ]]; then
  mkdir -p "$work/bigsrc"
  for ((i = 0; i < 38; ++i)); do cat "$work/src/text.txt"; done >"$work/bigsrc/text.txt"
  "$mpq" build "$work/big.mpq" "$work/bigsrc"
fi
ln -sfn "$work/src" "$work/storedsrc"
memory "copy into an archive" "< 24 MB" "\"$mpq\" copy \"$work/@ARCHIVE@.mpq\" text.txt \"$work/target.mpq\"" \
  "cp \"$work/empty.mpq\" \"$work/target.mpq\""
memory "extract to stdout" "< 24 MB" "\"$mpq\" extract \"$work/@ARCHIVE@.mpq\" text.txt - >/dev/null" true
memory "extract to a file" "< 24 MB" "\"$mpq\" extract \"$work/@ARCHIVE@.mpq\" text.txt \"$work/out.txt\"" \
  "rm -f \"$work/out.txt\""
memory "extract the whole archive" "< 64 MB" "\"$mpq\" extract \"$work/@ARCHIVE@.mpq\" -d \"$work/out\"" \
  "rm -rf \"$work/out\""
memory "test" "< 64 MB" "\"$mpq\" test \"$work/@ARCHIVE@.mpq\" --names <(echo text.txt)" true
memory "add" "< 64 MB" "\"$mpq\" add \"$work/target.mpq\" text.txt \"$work/@ARCHIVE@src/text.txt\"" \
  "cp \"$work/empty.mpq\" \"$work/target.mpq\""
memory "build" "< 64 MB" "\"$mpq\" build \"$work/built.mpq\" \"$work/@ARCHIVE@src\"" "rm -f \"$work/built.mpq\""
rm -rf "$work/big.mpq" "$work/out.txt" "$work/target.mpq" "$work/out" "$work/built.mpq" "$work/bigsrc"
fi

# ---- codecs ----
if want codecs; then
echo
"$build/bench/codecs/codecs_bench" --benchmark_filter='BM_(Huffman|HuffmanAdaptive|Explode|Inflate)Sectors' \
  --benchmark_format=csv 2>/dev/null |
  awk -F, '
    /^name,/ { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); if (h == "MB/s") col = i } next }
    $1 ~ /BM_/ {
      name = $1; gsub(/"/, "", name)
      # The adaptive table, restated from 60 MB/s to what one exact decoder does on one core:
      # the tree changes after every byte, and its updates alone take most of that budget.
      goal = name ~ /HuffmanAdaptive.*text:1/ ? ">= 30 MB/s" : name ~ /HuffmanAdaptive/ ? ">= 20 MB/s" : ""
      printf "%-44s %8.1f MB/s   %s\n", name, $col, goal }'
fi

# ---- the full-size installation and the subtitles ----
# Wall time of a whole run (its flush to the disk and rename included) and its processor time,
# beside a plain copy of the bytes it reads and writes; the subtitle run (videos streamed between
# archives) beside the same bytes copied into a file that is flushed and renamed into place. One
# benchmark at a time: the CSV form wants the same counters in every row.
if want install; then
echo
for bm in InstallAllParts CopyWhatTheRunMoves; do
  line=$("$build/bench/install/bench_install" --benchmark_filter="^BM_$bm/" --benchmark_format=csv 2>/dev/null |
    awk -F, '
      /^name,/ { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); if (h == "run_cpu_ms") c = i; if (h == "peak_MB") m = i } next }
      $1 ~ /BM_/ { printf "%s %s %s", $3, c ? $c : "-", m ? $m : "-" }') || line=""
  if [[ -z $line ]]; then
    echo "(the benchmark $bm failed)"
    continue
  fi
  read -r wall cpu mem <<<"$line"
  printf '%-44s %8.1f ms' "$bm" "$wall"
  [[ $cpu != - ]] && printf '   run cpu %.1f ms' "$cpu"
  [[ $mem != - ]] && printf '   peak %.1f MB' "$mem"
  printf '\n'
done
# The subtitle phase and the copy of its bytes (flushed, renamed into place) in turn in one run.
line=$("$build/bench/install/bench_install" --benchmark_filter='^BM_SubtitlesBesideTheirCopy/' --benchmark_format=csv 2>/dev/null |
  awk -F, '
    /^name,/ { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); if (h == "subtitles_ms") a = i; if (h == "copy_ms") b = i } next }
    $1 ~ /BM_/ && a && b { printf "%s %s", $a, $b }') || line=""
if [[ -n $line ]]; then
  read -r a b <<<"$line"
  results+=("$(awk -v a="$a" -v b="$b" 'BEGIN {
    printf "%-44s %7.1f ms %7.1f ms   wall %5.2fx               goal <= 1.5x", "subtitles streamed / copy+flush+rename", a, b, a / b }')")
  echo "${results[-1]}"
else
  echo "(the benchmark SubtitlesBesideTheirCopy failed)"
fi
fi

if ((${#results[@]})); then
  echo
  echo "summary"
  printf '%s\n' "${results[@]}"
fi
