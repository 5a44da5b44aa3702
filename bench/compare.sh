#!/bin/sh
# End-to-end comparison of sonvix with sox, ffmpeg, sndfile-convert and cat
# on the same files, in one run on this machine.
#
#   bench/compare.sh [BUILD_DIR]
#
# BUILD_DIR is the build folder holding sonvix and bench/sonvix_bench_tool
# (default: build). SONVIX_BENCH_MB sets the size of the large inputs (200),
# SONVIX_BENCH_RUNS the timed runs of each command in a round (3),
# SONVIX_BENCH_ROUNDS the rounds of conversions 1 to 4 and of decoding (3).
# SONVIX_BENCH_BEFORE=PROGRAM times an earlier build of sonvix on one core
# beside this one for the ADPCM rows.
# SONVIX_BENCH_KEEP=DIR keeps the raw measurements there. Writes the table to
# docs/performance.md and the chart to docs/performance.svg; the inputs live
# in a scratch folder that is removed at the end.
#
# The batch section times sonvix-batch (BUILD_DIR/src/batch/sonvix-batch)
# over 5,000 one-second files against the manual's xargs recipe, and its
# peak memory over 100,000 names, into the page's "Batch" section.
# SONVIX_BENCH_ONLY=batch runs that section alone and leaves the rest of
# the page as it is.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sonvix=$build/sonvix
tool=$build/bench/sonvix_bench_tool
mb=${SONVIX_BENCH_MB:-200}
runs=${SONVIX_BENCH_RUNS:-3}
rounds=${SONVIX_BENCH_ROUNDS:-3}
before=${SONVIX_BENCH_BEFORE:-}

for f in "$sonvix" "$tool"; do
  if [ ! -x "$f" ]; then
    echo "compare.sh: $f not found; build first (cmake --build $build)" >&2
    exit 1
  fi
done
if ! command -v hyperfine >/dev/null 2>&1; then
  echo "compare.sh: hyperfine is not installed; nothing can be timed, skipping the comparison" >&2
  exit 0
fi
have() { command -v "$1" >/dev/null 2>&1; }
for t in sox ffmpeg sndfile-convert; do
  have "$t" || echo "compare.sh: $t is not installed; its columns are skipped" >&2
done
if [ -n "$before" ] && [ ! -x "$before" ]; then
  echo "compare.sh: $before (SONVIX_BENCH_BEFORE) not found" >&2
  exit 1
fi
# The ADPCM rows time sonvix on one processor too: its speed without the
# coding threads.
one=
if have taskset && taskset -c 0 true 2>/dev/null; then
  one="taskset -c 0"
else
  echo "compare.sh: taskset is not available; the one-core column is skipped" >&2
fi
timev=
if [ -x /usr/bin/time ] && /usr/bin/time -v true >/dev/null 2>&1; then
  timev=/usr/bin/time
else
  echo "compare.sh: /usr/bin/time -v is not available; peak memory is skipped" >&2
fi

batch=$build/src/batch/sonvix-batch
only=${SONVIX_BENCH_ONLY:-}
if [ ! -x "$batch" ]; then
  echo "compare.sh: $batch not found (built with nlohmann-json3-dev); the batch section is skipped" >&2
  batch=
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sonvix-compare.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
cd "$scratch"
results=$scratch/results.tsv
: >"$results"
ff="ffmpeg -nostdin -loglevel error -y"

if [ "$only" != batch ]; then
  echo "making inputs of $mb MB in $scratch"
  "$tool" make raw8 "$mb" in1.raw
  "$tool" make au16be "$mb" in2.au
  "$tool" make wav16st "$mb" in3.wav
  "$tool" make ulaw "$mb" in4.au
  "$tool" make wav16m "$mb" in5.wav
  head -c 11000 in1.raw >in6.raw
  "$sonvix" -a in5.wav enc5.wav >/dev/null
  # What decoding writes, for cat to move as many bytes.
  "$sonvix" enc5.wav dec5.wav >/dev/null
fi

# peak KIB: the largest resident size of one run of a command. A command
# without redirection runs by itself, so the figure is its own; one with a
# redirection (cat's) runs under sh, whose own size then counts too.
peak() {
  rm -rf out.*
  if [ -z "$timev" ]; then
    echo "-"
    return
  fi
  case $1 in
  *'>'* | *'|'* | *';'*) $timev -v sh -c "$1" 2>&1 >/dev/null ;;
  # Word splitting of the command is wanted here.
  # shellcheck disable=SC2086
  *) $timev -v $1 2>&1 >/dev/null ;;
  esac | awk -F': ' '/Maximum resident/ { print $2 }'
}

# peak3 CMD: the median of three peaks; a single run's figure now and then
# comes out about 100 KiB high here, for the same program and input.
peak3() {
  for _ in 1 2 3; do peak "$1"; done | sort -g | awk '{ v[NR] = $1 } END { print v[2] }'
}

# bench CONV INPUT_BYTES RUNS ROUNDS NAME CMD [NAME CMD]...: times the
# commands side by side and appends one line per command to the results.
bench() {
  conv=$1 bytes=$2 n=$3 nrounds=$4
  shift 4
  count=0
  while [ $# -ge 2 ]; do
    count=$((count + 1))
    eval "name_$count=\$1 cmd_$count=\$2"
    shift 2
  done
  # hyperfine takes each command after its -n NAME.
  i=1
  while [ $i -le "$count" ]; do
    eval "set -- \"\$@\" -n \"\$name_$i\" \"\$cmd_$i\""
    i=$((i + 1))
  done
  warm=1
  [ "$n" -gt 100 ] && warm=10
  # hyperfine runs one command's runs back to back, so a burst of load on a
  # shared machine lands on one tool; rounds spread each tool over the whole
  # time, and the median of the rounds' medians is taken.
  r=1
  : >"times$conv.csv"
  while [ $r -le "$nrounds" ]; do
    hyperfine --style basic --warmup "$warm" --runs "$n" --prepare 'rm -rf out.*' \
      --export-csv "round.csv" "$@" >"log$conv.txt" 2>&1 || {
      cat "log$conv.txt" >&2
      exit 1
    }
    awk 'NR > 1' round.csv >>"times$conv.csv"
    r=$((r + 1))
  done
  i=1
  while [ $i -le "$count" ]; do
    eval "name=\$name_$i cmd=\$cmd_$i"
    median=$(awk -F, -v n="$name" '$1 == n { print $4 }' "times$conv.csv" | sort -g |
      awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    case $name in
    sonvix*) mem=$(peak3 "$cmd") ;;
    *) mem=$(peak "$cmd") ;;
    esac
    printf '%s\t%s\t%s\t%s\t%s\n' "$conv" "$name" "$median" "$mem" "$bytes" >>"$results"
    i=$((i + 1))
  done
  echo "conversion $conv timed"
}

size() { wc -c <"$1" | tr -d ' '; }

# Batch: 5,000 one-second files of nine kinds, 100 to a folder. sonvix-batch
# with its default -j against the sonvix manual's recipe, one process per
# file by xargs -P, running sonvix, sox, or (for the inventory) soxi. The
# recipe's outputs go into one folder, as in the manual; the names differ.
# Then the peak memory of an inventory of 100,000 names (hard links to nine
# files, so the disk holds little). Results go to batch.tsv: run, tool,
# median seconds, peak KiB.
batch_results=$scratch/batch.tsv
batch_section() {
  : >"$batch_results"
  [ -n "$batch" ] || return 0
  echo "making the batch trees in $scratch"
  "$tool" tree 5000 tree
  "$tool" tree 100000 names links
  printf 'b0\ttree\t-\t-\t%s\n' "$(find tree -type f -exec cat {} + | wc -c | tr -d ' ')" >>"$batch_results"
  jobs=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)
  set -- sonvix-batch "$batch -q tree -o out.b" \
    "xargs + sonvix" "mkdir out.x && find tree -type f -print0 | xargs -0 -P $jobs -n 1 sh -c 'f=\${1##*/}; $sonvix \"\$1\" \"out.x/\${f%.*}.wav\"' sh"
  have sox && set -- "$@" "xargs + sox" \
    "mkdir out.s && find tree -type f -print0 | xargs -0 -P $jobs -n 1 sh -c 'f=\${1##*/}; sox \"\$1\" \"out.s/\${f%.*}.wav\"' sh"
  results_all=$results
  results=$batch_results
  bench b1 0 "$runs" "$rounds" "$@"
  set -- "sonvix-batch --inventory" "$batch -q --inventory tree"
  have soxi && set -- "$@" "xargs + soxi" "find tree -type f -print0 | xargs -0 -P $jobs -n 1 soxi >/dev/null"
  bench b2 0 "$runs" "$rounds" "$@"
  results=$results_all
  printf 'b3\tsonvix-batch --inventory\t-\t%s\t0\n' "$(peak3 "$batch -q --inventory names")" >>"$batch_results"
  rm -rf tree names
  if [ -n "${SONVIX_BENCH_KEEP:-}" ]; then
    mkdir -p "$SONVIX_BENCH_KEEP"
    cp "$batch_results" "$SONVIX_BENCH_KEEP"/
  fi
}

# Puts the Batch section, written from batch.tsv, into docs/performance.md in
# place of the one there, or before the notes, or at the end.
splice_batch() {
  section=$scratch/batch.md
  awk -F'\t' -v cores="$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)" -v runs="$runs" \
    -v rounds="$rounds" -f "$root/bench/batch-report.awk" "$batch_results" >"$section"
  page=$root/docs/performance.md
  [ -f "$page" ] || : >"$page"
  awk -v section="$section" '
    function put() { while ((getline l < section) > 0) print l; print ""; done = 1 }
    /^## / { skipping = 0 }
    /^## Batch$/ { skipping = 1; if (!done) put(); next }
    /^## What each change bought$/ && !done { put() }
    !skipping { print }
    END { if (!done) { print ""; put() } }
  ' "$page" >"$page.new"
  mv "$page.new" "$page"
}

if [ "$only" = batch ]; then
  batch_section
  splice_batch
  cat "$scratch/batch.md"
  exit 0
fi

# 1: raw 8-bit to 8-bit WAVE, a copy.
set -- sonvix "$sonvix in1.raw out.wav" cat "cat in1.raw > out.raw"
have sox && set -- "$@" sox "sox -t raw -r 11000 -e unsigned -b 8 -c 1 in1.raw out.wav"
have ffmpeg && set -- "$@" ffmpeg "$ff -f u8 -ar 11000 -ac 1 -i in1.raw -c:a pcm_u8 out.wav"
bench 1 "$(size in1.raw)" "$runs" "$rounds" "$@"

# 2: 16-bit big-endian stereo AU to 16-bit WAVE, a byte swap.
set -- sonvix "$sonvix in2.au out.wav" cat "cat in2.au > out.au"
have sox && set -- "$@" sox "sox in2.au -e signed -b 16 out.wav"
have ffmpeg && set -- "$@" ffmpeg "$ff -i in2.au -c:a pcm_s16le out.wav"
have sndfile-convert && set -- "$@" sndfile-convert "sndfile-convert -pcm16 in2.au out.wav"
bench 2 "$(size in2.au)" "$runs" "$rounds" "$@"

# 3: 16-bit stereo WAVE to 8-bit mono, narrow and mix.
set -- sonvix "$sonvix -8 -m in3.wav out.wav" cat "cat in3.wav > out.raw"
have sox && set -- "$@" sox "sox -D in3.wav -b 8 -c 1 out.wav"
have ffmpeg && set -- "$@" ffmpeg "$ff -i in3.wav -ac 1 -c:a pcm_u8 out.wav"
bench 3 "$(size in3.wav)" "$runs" "$rounds" "$@"

# 4: mu-law AU to 16-bit WAVE; cat moves the same bytes out.
set -- sonvix "$sonvix in4.au out.wav" cat "cat in4.au in4.au > out.raw"
have sox && set -- "$@" sox "sox in4.au -e signed -b 16 out.wav"
have ffmpeg && set -- "$@" ffmpeg "$ff -i in4.au -c:a pcm_s16le out.wav"
have sndfile-convert && set -- "$@" sndfile-convert "sndfile-convert -pcm16 in4.au out.wav"
bench 4 "$(size in4.au)" "$runs" "$rounds" "$@"

# 5: ADPCM encode of 16-bit mono at 44100 Hz, and decode of the result;
# sonvix also on one core (and the earlier build there, if given).
set -- sonvix "$sonvix -a in5.wav out.wav" cat "cat in5.wav > out.raw"
[ -n "$one" ] && set -- "$@" "sonvix on one core" "$one $sonvix -a in5.wav out.wav"
[ -n "$one" ] && [ -n "$before" ] && set -- "$@" "before on one core" "$one $before -a in5.wav out.wav"
have sox && set -- "$@" sox "sox in5.wav -e ms-adpcm out.wav"
have ffmpeg && set -- "$@" ffmpeg "$ff -i in5.wav -c:a adpcm_ms out.wav"
have sndfile-convert && set -- "$@" sndfile-convert "sndfile-convert -ms-adpcm in5.wav out.wav"
# One round: sox takes half a minute a run here.
bench 5e "$(size in5.wav)" "$runs" 1 "$@"

# cat moves as many bytes as decoding writes: a file of the output's size.
set -- sonvix "$sonvix enc5.wav out.wav" cat "cat dec5.wav > out.raw"
[ -n "$one" ] && set -- "$@" "sonvix on one core" "$one $sonvix enc5.wav out.wav"
[ -n "$one" ] && [ -n "$before" ] && set -- "$@" "before on one core" "$one $before enc5.wav out.wav"
have sox && set -- "$@" sox "sox enc5.wav -e signed -b 16 out.wav"
have ffmpeg && set -- "$@" ffmpeg "$ff -i enc5.wav -c:a pcm_s16le out.wav"
have sndfile-convert && set -- "$@" sndfile-convert "sndfile-convert -pcm16 enc5.wav out.wav"
bench 5d "$(size enc5.wav)" "$runs" "$rounds" "$@"

# 6: a one-second 8-bit file, 1000 conversions one after another.
set -- sonvix "$sonvix in6.raw out.wav" cat "cat in6.raw > out.raw"
have sox && set -- "$@" sox "sox -t raw -r 11000 -e unsigned -b 8 -c 1 in6.raw out.wav"
have ffmpeg && set -- "$@" ffmpeg "$ff -f u8 -ar 11000 -ac 1 -i in6.raw -c:a pcm_u8 out.wav"
bench 6 "$(size in6.raw)" 1000 1 "$@"

# Peak memory of sonvix for 1 MB inputs of the same kinds.
"$tool" make raw8 1 s1.raw
"$tool" make au16be 1 s2.au
"$tool" make wav16st 1 s3.wav
"$tool" make ulaw 1 s4.au
"$tool" make wav16m 1 s5.wav
"$sonvix" -a s5.wav senc5.wav >/dev/null
small_mem=$scratch/small.tsv
{
  printf '1\t%s\n' "$(peak3 "$sonvix s1.raw out.wav")"
  printf '2\t%s\n' "$(peak3 "$sonvix s2.au out.wav")"
  printf '3\t%s\n' "$(peak3 "$sonvix -8 -m s3.wav out.wav")"
  printf '4\t%s\n' "$(peak3 "$sonvix s4.au out.wav")"
  printf '5e\t%s\n' "$(peak3 "$sonvix -a s5.wav out.wav")"
  printf '5d\t%s\n' "$(peak3 "$sonvix senc5.wav out.wav")"
} >"$small_mem"
# And for 20 MB ADPCM inputs, which are coded on the threads as the large
# ones are: the peak stops growing there.
"$tool" make wav16m 20 m5.wav
"$sonvix" -a m5.wav menc5.wav >/dev/null
mid_mem=$scratch/mid.tsv
{
  printf '5e\t%s\n' "$(peak3 "$sonvix -a m5.wav out.wav")"
  printf '5d\t%s\n' "$(peak3 "$sonvix menc5.wav out.wav")"
} >"$mid_mem"
rm -f m5.wav menc5.wav

# SNR of each encoder's ADPCM output, all decoded by sox.
snr_file=$scratch/snr.tsv
: >"$snr_file"
snr() {
  rm -f dec.raw
  if have sox && sox "$2" -t raw -e signed -b 16 dec.raw 2>/dev/null; then
    printf '%s\t%s\n' "$1" "$("$tool" snr in5.wav dec.raw)" >>"$snr_file"
  fi
}
snr sonvix enc5.wav
if have sox; then sox in5.wav -e ms-adpcm enc-sox.wav && snr sox enc-sox.wav; fi
if have ffmpeg; then $ff -i in5.wav -c:a adpcm_ms enc-ffmpeg.wav && snr ffmpeg enc-ffmpeg.wav; fi
if have sndfile-convert; then
  sndfile-convert -ms-adpcm in5.wav enc-sndfile.wav && snr sndfile-convert enc-sndfile.wav
fi

cores=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
[ -n "$cpu" ] || cpu=$(uname -m)

# SONVIX_BENCH_KEEP=DIR keeps the measurements, so the page can be made
# again with bench/report.awk.
if [ -n "${SONVIX_BENCH_KEEP:-}" ]; then
  mkdir -p "$SONVIX_BENCH_KEEP"
  cp "$results" "$small_mem" "$mid_mem" "$snr_file" "$SONVIX_BENCH_KEEP"/
  printf '%s\t%s\n' "$cores" "$cpu" >"$SONVIX_BENCH_KEEP/machine.tsv"
fi

mkdir -p "$root/docs"
awk -F'\t' -v small="$small_mem" -v mid="$mid_mem" -v snrf="$snr_file" -v cores="$cores" -v cpu="$cpu" \
  -v mb="$mb" -v runs="$runs" -v rounds="$rounds" -v md="$root/docs/performance.md" -v svg="$root/docs/performance.svg" \
  -v notes="$root/bench/performance-notes.md" -f "$root/bench/report.awk" "$results"
batch_section
splice_batch
cat "$root/docs/performance.md"
