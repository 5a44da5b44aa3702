#!/bin/sh
# Byte-for-byte equality of two builds: every conversion of the inputs
# below, under each set of switches, with the crew on 1, 2, 8 and all
# processors, must give the same output file, standard output, standard
# error and exit status; and sonvix-batch, at -j 1, 2, 8 and its default,
# the same output tree.
#
#   bench/same_output.sh OLD_BUILD NEW_BUILD
#
# Each BUILD holds sonvix and src/batch/sonvix-batch; NEW_BUILD also
# tests/make_test_tree, tests/make_examples and bench/sonvix_bench_tool,
# which make the inputs: the batch tests' tree, the bundled examples, the
# bench's kinds at 3 MB and two at 40 MB (long enough for the ADPCM
# encoder's largest groups), their ADPCM codings, the bench's tree of
# one-second files, and cut copies. SONVIX_SAME_JOBS runs that many
# comparisons at once (8). Prints each difference and a count; exits 1 when
# there is any.
set -eu

old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
jobs=${SONVIX_SAME_JOBS:-8}
for f in "$old/sonvix" "$new/sonvix" "$new/tests/make_test_tree" "$new/tests/make_examples" "$new/bench/sonvix_bench_tool"; do
  [ -x "$f" ] || { echo "same_output.sh: $f not found" >&2; exit 2; }
done
tool=$new/bench/sonvix_bench_tool

work=$(mktemp -d "${TMPDIR:-/tmp}/sonvix-same.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
in=$work/in
mkdir -p "$in/cut"
"$new/tests/make_test_tree" "$in/tree"
mkdir "$in/examples"
"$new/tests/make_examples" "$in/examples" >/dev/null
rm -f "$in/examples/examples.list"
for k in raw8 au16be wav16st ulaw wav16m wavf32 auf64 wav24 alaw; do
  "$tool" make "$k" 3 "$in/$k.snd"
done
"$tool" make wav16m 40 "$in/long-mono.wav"
"$tool" make wav16st 40 "$in/long-stereo.wav"
for f in wav16m.snd wav16st.snd long-mono.wav long-stereo.wav; do
  "$new/sonvix" -a "$in/$f" "$in/adpcm-${f%.*}.wav" >/dev/null
done
"$tool" tree 18 "$in/seconds"
# Cut copies: a header alone, part of one, and a file cut mid-data.
for f in "$in"/examples/* "$in"/*.snd "$in"/adpcm-wav16*.wav; do
  size=$(wc -c <"$f")
  for n in 40 100 1000 $((size / 2 + 1)); do
    [ "$n" -lt "$size" ] && head -c "$n" "$f" >"$in/cut/$n-$(basename "$f")"
  done
done
# Every input under a name of safe characters, for the list of runs (the
# tree holds names with spaces and line feeds): hard links, so each keeps
# its dates.
mkdir "$work/flat"
find "$in" -type f -exec sh -c '
  for f; do
    id=$(printf "%s" "$f" | cksum | cut -d" " -f1)
    ln "$f" "$0/$id-$(basename "$f" | tr -c "A-Za-z0-9._-" "_")"
  done' "$work/flat" {} +
ls "$work/flat" | sed "s|^|$work/flat/|" >"$work/inputs"

# One line a run: input, switches (with _ between words), processors.
for f in $(cat "$work/inputs"); do
  for s in - -8 -m -8_-m -a -a_-m -s -u -r_8000 -v -k -p -k_-p -a_-p; do
    for c in 0 0-1 0-7 all; do
      printf '%s %s %s\n' "$f" "$s" "$c"
    done
  done
done >"$work/runs"

# Runs one line with both builds and prints it when they differ.
cat >"$work/one.sh" <<'EOF'
set -u
old=$1 new=$2 work=$3 f=$4 s=$5 c=$6
d=$(mktemp -d "$work/run.XXXXXX")
sw=$(echo "$s" | tr '_' ' ')
[ "$sw" = - ] && sw=
pin=
[ "$c" = all ] || pin="taskset -c $c"
for b in old new; do
  mkdir "$d/$b"
  eval "bin=\$$b"
  # shellcheck disable=SC2086 # the switches are words
  (cd "$d/$b" && $pin "$bin/sonvix" "$f" out.wav $sw >stdout 2>stderr; echo $? >status)
done
same=1
for x in out.wav stdout stderr status; do
  if [ -e "$d/old/$x" ] || [ -e "$d/new/$x" ]; then
    cmp -s "$d/old/$x" "$d/new/$x" || same=0
  fi
done
[ "$same" = 1 ] || echo "differ: $f ($sw) on processors $c"
rm -rf "$d"
EOF
xargs -P "$jobs" -L 1 sh "$work/one.sh" "$old" "$new" "$work" <"$work/runs" >"$work/differ" || true
runs=$(wc -l <"$work/runs")
differ=$(grep -c '^differ' "$work/differ" || true)
cat "$work/differ"

# sonvix-batch over the same inputs: the output trees.
batch_differ=0
if [ -x "$old/src/batch/sonvix-batch" ] && [ -x "$new/src/batch/sonvix-batch" ]; then
  for j in 1 2 8 default; do
    a=
    [ "$j" = default ] || a="-j $j"
    # shellcheck disable=SC2086 # -j and its count are words
    "$old/src/batch/sonvix-batch" -q $a "$in" -o "$work/b-old" >/dev/null 2>&1 || true
    # shellcheck disable=SC2086
    "$new/src/batch/sonvix-batch" -q $a "$in" -o "$work/b-new" >/dev/null 2>&1 || true
    if ! diff -r "$work/b-old" "$work/b-new" >/dev/null; then
      echo "differ: sonvix-batch -j $j"
      batch_differ=$((batch_differ + 1))
    fi
    rm -rf "$work/b-old" "$work/b-new"
  done
fi

echo "$runs conversions of $(wc -l <"$work/inputs") inputs: $differ differ; sonvix-batch at 4 job counts: $batch_differ differ"
[ "$differ" = 0 ] && [ "$batch_differ" = 0 ]
