#!/bin/sh
# End-to-end comparison of sonvix with cat, sox, ffmpeg and sndfile-convert
# on the same files, in one run on this machine.
#
#   bench/compare.sh [BUILD_DIR]
#
# BUILD_DIR holds sonvix, src/batch/sonvix-batch and bench/sonvix_bench_tool
# (default: build). SONVIX_BENCH_MB sets the size of the large inputs (200;
# a list such as "200 2000" runs every row at each size), SONVIX_BENCH_ROUNDS
# the rounds of each row (7; row 6: 300; the ADPCM encode: 3, as sox takes
# many seconds a run), SONVIX_BENCH_ROWS the rows to run (all: "1 2 3 4 5e
# 5d 6 7 8 9 10 k1 k2 i1 g1 c1 b1 b2 b3 m1 m2"; m1 with SONVIX_BENCH_MB=2000 is the 2 GB archive).
# At the sizes after the first only the rows of SONVIX_BENCH_LARGE_ROWS run
# (default: the conversions whose targets hold at 2 GB, "1 2 3 4 5e 7 8 9
# 10 k1 k2 m1"), SONVIX_BENCH_LARGE_ROUNDS rounds each (3), and the ADPCM
# encode without the peers (sox takes over a minute a gigabyte). Row b3 is
# b2 read from the disk: the page cache is dropped before every run, which
# only root may do; elsewhere the row is skipped. SONVIX_BENCH_BEFORE=PROGRAM times an earlier build of
# sonvix in every row beside this one. SONVIX_BENCH_KEEP=DIR keeps the raw
# runs there. Writes docs/performance.md and docs/performance.svg; the
# inputs live in a scratch folder, each made for its row and removed after
# it.
#
# Every row runs its commands in alternating rounds, one run of each a
# round (sonvix, cat, the peers, sonvix, cat, ...), so a burst of load
# lands on all of them; each ratio is the median over the rounds of the
# ratio of the two commands' times in that round. The load average of
# /proc/loadavg is read before and after each row and printed with it.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
sonvix=$build/sonvix
batch=$build/src/batch/sonvix-batch
tool=$build/bench/sonvix_bench_tool
sizes=${SONVIX_BENCH_MB:-200}
rounds=${SONVIX_BENCH_ROUNDS:-7}
rows=${SONVIX_BENCH_ROWS:-"1 2 3 4 5e 5d 6 7 8 9 10 k1 k2 i1 g1 c1 b1 b2 b3 m1 m2"}
large_rows=${SONVIX_BENCH_LARGE_ROWS:-"1 2 3 4 5e 7 8 9 10 k1 k2 m1"}
large_rounds=${SONVIX_BENCH_LARGE_ROUNDS:-3}
first=$(echo "$sizes" | cut -d' ' -f1)
before=${SONVIX_BENCH_BEFORE:-}

for f in "$sonvix" "$tool"; do
  if [ ! -x "$f" ]; then
    echo "compare.sh: $f not found; build first (cmake --build $build)" >&2
    exit 1
  fi
done
have() { command -v "$1" >/dev/null 2>&1; }
for t in sox ffmpeg sndfile-convert; do
  have "$t" || echo "compare.sh: $t is not installed; its columns are skipped" >&2
done
if [ -n "$before" ] && [ ! -x "$before" ]; then
  echo "compare.sh: $before (SONVIX_BENCH_BEFORE) not found" >&2
  exit 1
fi
[ -x "$batch" ] || batch=
one=
if have taskset && taskset -c 0 true 2>/dev/null; then one="taskset -c 0"; fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sonvix-compare.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
cd "$scratch"
runs=$scratch/runs.tsv
: >"$runs"
ff="ffmpeg -nostdin -loglevel error -y"

size() { wc -c <"$1" | tr -d ' '; }
# Whether the build before converts this row's input with these switches
# (an earlier build may not read the form or know the switch).
before_ok() {
  [ -n "$before" ] || return 1
  rm -f out.wav
  "$before" "$@" out.wav >/dev/null 2>&1 || { rm -f out.wav; return 1; }
  rm -f out.wav
}
load() { cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo -; }

# row ID MB BYTES ROUNDS NAME CMD [NAME CMD]...: the commands in alternating
# rounds (each from the disk when cold=1); lines of runs.tsv: row, size,
# name, round, wall, CPU, peak KiB,
# through the shell (1) or not, bytes of the row, load before, load after.
row() {
  id=$1 mbs=$2 bytes=$3 n=$4
  shift 4
  l0=$(load)
  SONVIX_BENCH_COLD=${cold:-0} "$tool" time "$n" "$@" >row.tsv
  l1=$(load)
  awk -F'\t' -v OFS='\t' -v id="$id" -v mb="$mbs" -v b="$bytes" -v l0="$l0" -v l1="$l1" \
    '{ print id, mb, $2, $1, $3, $4, $5, $6, b, l0, l1 }' row.tsv >>"$runs"
  echo "row $id at $mbs MB timed (load $l0 to $l1)"
}


all_rounds=$rounds
for mb in $sizes; do
  rounds=$all_rounds
  [ "$mb" = "$first" ] || rounds=$large_rounds
  for r in $rows; do
    if [ "$mb" != "$first" ]; then
      case " $large_rows " in *" $r "*) ;; *) continue ;; esac
    fi
    case $r in
    1)
      "$tool" make raw8 "$mb" in.raw
      set -- sonvix "$sonvix in.raw out.wav"
      [ -n "$before" ] && set -- "$@" before "$before in.raw out.wav"
      set -- "$@" cat "cat in.raw > out.raw"
      have sox && set -- "$@" sox "sox -t raw -r 11000 -e unsigned -b 8 -c 1 in.raw out.wav"
      have ffmpeg && set -- "$@" ffmpeg "$ff -f u8 -ar 11000 -ac 1 -i in.raw -c:a pcm_u8 out.wav"
      row 1 "$mb" "$(size in.raw)" "$rounds" "$@"
      ;;
    2 | 7 | 8 | 9 | 10)
      case $r in
      2) kind=au16be ext=au ;;
      7) kind=wavf32 ext=wav ;;
      8) kind=auf64 ext=au ;;
      9) kind=wav24 ext=wav ;;
      10) kind=alaw ext=au ;;
      esac
      "$tool" make "$kind" "$mb" "in.$ext"
      set -- sonvix "$sonvix in.$ext out.wav"
      [ -n "$before" ] && set -- "$@" before "$before in.$ext out.wav"
      # cat moves as many bytes as the larger of input and output.
      if [ "$r" = 10 ]; then set -- "$@" cat "cat in.$ext in.$ext > out.raw"; else set -- "$@" cat "cat in.$ext > out.raw"; fi
      have sox && set -- "$@" sox "sox -V1 in.$ext -e signed -b 16 out.wav"
      have ffmpeg && set -- "$@" ffmpeg "$ff -i in.$ext -c:a pcm_s16le out.wav"
      have sndfile-convert && set -- "$@" sndfile-convert "sndfile-convert -pcm16 in.$ext out.wav"
      row "$r" "$mb" "$(size "in.$ext")" "$rounds" "$@"
      ;;
    3)
      "$tool" make wav16st "$mb" in.wav
      set -- sonvix "$sonvix -8 -m in.wav out.wav"
      [ -n "$before" ] && set -- "$@" before "$before -8 -m in.wav out.wav"
      set -- "$@" cat "cat in.wav > out.raw"
      have sox && set -- "$@" sox "sox -D in.wav -b 8 -c 1 out.wav"
      have ffmpeg && set -- "$@" ffmpeg "$ff -i in.wav -ac 1 -c:a pcm_u8 out.wav"
      row 3 "$mb" "$(size in.wav)" "$rounds" "$@"
      ;;
    4)
      "$tool" make ulaw "$mb" in.au
      set -- sonvix "$sonvix in.au out.wav"
      [ -n "$before" ] && set -- "$@" before "$before in.au out.wav"
      set -- "$@" cat "cat in.au in.au > out.raw"
      have sox && set -- "$@" sox "sox -V1 in.au -e signed -b 16 out.wav"
      have ffmpeg && set -- "$@" ffmpeg "$ff -i in.au -c:a pcm_s16le out.wav"
      have sndfile-convert && set -- "$@" sndfile-convert "sndfile-convert -pcm16 in.au out.wav"
      row 4 "$mb" "$(size in.au)" "$rounds" "$@"
      ;;
    5e)
      "$tool" make wav16m "$mb" in.wav
      set -- sonvix "$sonvix -a in.wav out.wav"
      [ -n "$before" ] && set -- "$@" before "$before -a in.wav out.wav"
      [ -n "$one" ] && set -- "$@" "sonvix on one core" "$one $sonvix -a in.wav out.wav"
      set -- "$@" cat "cat in.wav > out.raw"
      if [ "$mb" = "$first" ]; then
        have sox && set -- "$@" sox "sox in.wav -e ms-adpcm out.wav"
        have ffmpeg && set -- "$@" ffmpeg "$ff -i in.wav -c:a adpcm_ms out.wav"
        have sndfile-convert && set -- "$@" sndfile-convert "sndfile-convert -ms-adpcm in.wav out.wav"
      fi
      row 5e "$mb" "$(size in.wav)" 3 "$@"
      ;;
    5d)
      "$tool" make wav16m "$mb" pcm.wav
      "$sonvix" -a pcm.wav in.wav >/dev/null
      rm -f pcm.wav
      "$sonvix" in.wav dec.wav >/dev/null
      set -- sonvix "$sonvix in.wav out.wav"
      [ -n "$before" ] && set -- "$@" before "$before in.wav out.wav"
      [ -n "$one" ] && set -- "$@" "sonvix on one core" "$one $sonvix in.wav out.wav"
      set -- "$@" cat "cat dec.wav > out.raw"
      have sox && set -- "$@" sox "sox in.wav -e signed -b 16 out.wav"
      have ffmpeg && set -- "$@" ffmpeg "$ff -i in.wav -c:a pcm_s16le out.wav"
      have sndfile-convert && set -- "$@" sndfile-convert "sndfile-convert -pcm16 in.wav out.wav"
      row 5d "$mb" "$(size in.wav)" "$rounds" "$@"
      ;;
    6)
      [ "$mb" = "$first" ] || continue
      "$tool" make raw8 1 big.raw
      head -c 11000 big.raw >in.raw
      set -- sonvix "$sonvix in.raw out.wav"
      [ -n "$before" ] && set -- "$@" before "$before in.raw out.wav"
      set -- "$@" cat "cat in.raw > out.raw"
      have sox && set -- "$@" sox "sox -t raw -r 11000 -e unsigned -b 8 -c 1 in.raw out.wav"
      row 6 1 11000 300 "$@"
      ;;
    k1 | k2)
      # -k on 24-bit stereo: WAVE (the samples copied as they stand), and
      # AIFF made from it by sox (each sample's bytes reversed).
      "$tool" make wav24 "$mb" in.wav
      ext=wav
      if [ "$r" = k2 ]; then
        have sox || continue
        sox in.wav in.aiff && rm in.wav
        ext=aiff
      fi
      set -- sonvix "$sonvix -k in.$ext out.wav"
      before_ok -k "in.$ext" && set -- "$@" before "$before -k in.$ext out.wav"
      set -- "$@" cat "cat in.$ext > out.raw"
      have sox && set -- "$@" sox "sox -V1 in.$ext -b 24 out.wav"
      have ffmpeg && set -- "$@" ffmpeg "$ff -i in.$ext -c:a pcm_s24le out.wav"
      have sndfile-convert && set -- "$@" sndfile-convert "sndfile-convert -pcm24 in.$ext out.wav"
      row "$r" "$mb" "$(size "in.$ext")" "$rounds" "$@"
      ;;
    i1 | g1)
      # Coded WAVE from ffmpeg, decoded to 16 bits: IMA ADPCM (4-bit,
      # stereo), or GSM 06.10 in Microsoft's packing (8000 Hz mono); cat
      # moves a file of the output's size.
      have ffmpeg || continue
      "$tool" make wav16st "$mb" pcm.wav
      if [ "$r" = i1 ]; then
        $ff -i pcm.wav -c:a adpcm_ima_wav in.wav
      else
        $ff -i pcm.wav -ar 8000 -ac 1 -c:a libgsm_ms in.wav || continue
      fi
      rm -f pcm.wav
      "$sonvix" in.wav dec.wav >/dev/null
      set -- sonvix "$sonvix in.wav out.wav"
      before_ok in.wav && set -- "$@" before "$before in.wav out.wav"
      set -- "$@" cat "cat dec.wav > out.raw"
      have sox && set -- "$@" sox "sox -V1 in.wav -e signed -b 16 out.wav"
      set -- "$@" ffmpeg "$ff -i in.wav -c:a pcm_s16le out.wav"
      have sndfile-convert && set -- "$@" sndfile-convert "sndfile-convert -pcm16 in.wav out.wav"
      row "$r" "$mb" "$(size in.wav)" "$rounds" "$@"
      rm -f dec.wav
      ;;
    c1)
      # Creative 4-bit ADPCM in a Creative Voice File, decoded to 16 bits;
      # cat moves a file of the output's size.
      "$tool" make voc4 "$mb" in.voc
      "$sonvix" in.voc dec.wav >/dev/null
      set -- sonvix "$sonvix in.voc out.wav"
      before_ok in.voc && set -- "$@" before "$before in.voc out.wav"
      set -- "$@" cat "cat dec.wav > out.raw"
      have sox && set -- "$@" sox "sox -V1 in.voc -e signed -b 16 out.wav"
      have ffmpeg && set -- "$@" ffmpeg "$ff -i in.voc -c:a pcm_s16le out.wav"
      row c1 "$mb" "$(size in.voc)" "$rounds" "$@"
      rm -f dec.wav
      ;;
    b1)
      [ -n "$batch" ] || continue
      [ "$mb" = "$first" ] || continue
      "$tool" tree 20000 tree
      set -- sonvix-batch "$batch -q tree -o out.b"
      [ -n "$before" ] && [ -x "$(dirname "$before")/src/batch/sonvix-batch" ] &&
        set -- "$@" before "$(dirname "$before")/src/batch/sonvix-batch -q tree -o out.b"
      set -- "$@" "cp -r" "cp -r tree out.c"
      row b1 0 "$(find tree -type f -exec cat {} + | wc -c | tr -d ' ')" "$rounds" "$@"
      ;;
    b2 | b3)
      # The cost of --checksums: an archive of about 2 GB (64,000 of the
      # one-second files), against the same run without it; b3 from the
      # disk, as an archive is read, where b2 reads the page cache.
      [ -n "$batch" ] || continue
      [ "$mb" = "$first" ] || continue
      if [ "$r" = b3 ] && [ ! -w /proc/sys/vm/drop_caches ]; then
        echo "compare.sh: row b3 skipped: only root may drop the page cache" >&2
        continue
      fi
      "$tool" tree 64000 tree
      tree_bytes=$(find tree -type f -exec cat {} + | wc -c | tr -d ' ')
      set -- "sonvix-batch --checksums" "$batch -q --checksums tree -o out.b" sonvix-batch "$batch -q tree -o out.b"
      if [ "$r" = b2 ]; then
        set -- "$@" "sonvix-batch --manifest" "$batch -q --manifest out.m tree -o out.b"
        row b2 0 "$tree_bytes" "$rounds" "$@"
      else
        cold=1
        row b3 0 "$tree_bytes" 3 "$@"
        cold=
      fi
      ;;
    m1)
      # --inventory --measure reads every sample through the library and
      # writes nothing but the report: against cat reading the same files.
      [ -n "$batch" ] || continue
      mkdir -p tree
      part=$((mb / 8 > 0 ? mb / 8 : 1))
      for k in wav16st au16be wav16m ulaw wav24 wavf32 alaw wav16st; do
        n=$(ls tree | wc -l)
        "$tool" make "$k" "$part" "tree/$n-$k.snd"
      done
      set -- sonvix-batch "$batch -q --inventory --measure tree --report out.jsonl"
      set -- "$@" "one job" "$batch -q -j 1 --inventory --measure tree --report out.jsonl"
      set -- "$@" "without --measure" "$batch -q --inventory tree --report out.jsonl"
      set -- "$@" cat "cat tree/* > /dev/null"
      row m1 "$mb" "$(cat tree/* | wc -c | tr -d ' ')" "$rounds" "$@"
      ;;
    m2)
      # What measuring costs a conversion: sonvix-batch measures every file
      # it converts, sonvix does not.
      [ -n "$batch" ] || continue
      "$tool" make wav16st "$mb" in.wav
      set -- sonvix-batch "$batch -q in.wav -o out.b"
      set -- "$@" sonvix "$sonvix in.wav out.wav"
      set -- "$@" cat "cat in.wav > out.raw"
      row m2 "$mb" "$(size in.wav)" "$rounds" "$@"
      ;;
    esac
    rm -rf in.* dec.wav big.raw tree row.tsv out.*
  done
done

# Peak memory of sonvix on 1 MB inputs of the kinds of rows 1 to 5, against
# the same conversions in the rows above: memory must not grow with the
# input. One untimed run and three timed; the median's peak is taken.
small_peak() {
  "$tool" time 3 sonvix "$1" | awk -F'\t' '{ p[NR] = $5 } END { print p[2] }'
}
mem=$scratch/memory.tsv
: >"$mem"
"$tool" make raw8 1 s1.raw
"$tool" make au16be 1 s2.au
"$tool" make wav16st 1 s3.wav
"$tool" make ulaw 1 s4.au
"$tool" make wav16m 1 s5.wav
"$sonvix" -a s5.wav s5d.wav >/dev/null
printf '1\t%s\n2\t%s\n3\t%s\n4\t%s\n5e\t%s\n5d\t%s\n' \
  "$(small_peak "$sonvix s1.raw out.wav")" "$(small_peak "$sonvix s2.au out.wav")" \
  "$(small_peak "$sonvix -8 -m s3.wav out.wav")" "$(small_peak "$sonvix s4.au out.wav")" \
  "$(small_peak "$sonvix -a s5.wav out.wav")" "$(small_peak "$sonvix s5d.wav out.wav")" >>"$mem"
echo "peak memory on 1 MB inputs measured"

# The SNR of each tool's Microsoft ADPCM coding of the same 1 MB input,
# every coded file decoded by sox, so the decoder is the same for all.
snr=$scratch/snr.tsv
: >"$snr"
snr_of() {
  rm -f dec.raw
  if have sox && sox "$2" -t raw -e signed -b 16 dec.raw 2>/dev/null; then
    printf '%s\t%s\n' "$1" "$("$tool" snr s5.wav dec.raw)" >>"$snr"
  fi
}
"$sonvix" -a s5.wav enc-sonvix.wav >/dev/null && snr_of sonvix enc-sonvix.wav
have sox && sox s5.wav -e ms-adpcm enc-sox.wav && snr_of sox enc-sox.wav
have ffmpeg && $ff -i s5.wav -c:a adpcm_ms enc-ffmpeg.wav && snr_of ffmpeg enc-ffmpeg.wav
have sndfile-convert && sndfile-convert -ms-adpcm s5.wav enc-sndfile.wav && snr_of sndfile-convert enc-sndfile.wav
rm -f s1.raw s2.au s3.wav s4.au s5.wav s5d.wav enc-*.wav dec.raw
echo "ADPCM SNR measured"

cores=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
if [ -n "${SONVIX_BENCH_KEEP:-}" ]; then
  mkdir -p "$SONVIX_BENCH_KEEP"
  cp "$runs" "$mem" "$snr" "$SONVIX_BENCH_KEEP"/
  printf '%s\t%s\n' "$cores" "$cpu" >"$SONVIX_BENCH_KEEP/machine.tsv"
fi
sh "$root/bench/page.sh" "$runs" "$cores" "$cpu" "$mem" "$snr"
cat "$root/docs/performance.md"
