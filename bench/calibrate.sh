#!/bin/sh
# The calibration of the measures' noise_like flag: sound that must not be
# flagged (sox's tones, sweeps and noises, espeak-ng's speech, some of it with
# hiss or in 8 bits) and data that is not sound (text, compressed files,
# programs, random bytes, byte-swapped sound), each read through the library
# and measured; prints every file's measures and the confusion table that
# docs/batch.md gives.
#
#   bench/calibrate.sh [BUILD_DIR]
#
# Needs sox and espeak-ng; gzip, bzip2 and xz where present.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tool=$build/bench/sonvix_bench_tool
for t in sox espeak-ng; do
  command -v "$t" >/dev/null 2>&1 || { echo "calibrate.sh: $t is not installed" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/sonvix-calibrate.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
mkdir sound noise not
q="sox -V1"

# Sound.
for f in 220 440 1000 3000; do
  $q -n -r 8000 -c 1 sound/sine$f-8k.wav synth 1 sine $f
  $q -n -r 44100 -c 2 sound/sine$f-44k.wav synth 1 sine $f vol 0.5
done
for f in 2000 3500 3900; do
  $q -n -r 8000 -c 1 sound/sine$f-8k.wav synth 1 sine $f
  $q -n -r 8000 -c 1 sound/square$f-8k.wav synth 1 square $f vol 0.5
done
$q -n -r 8000 -c 1 -b 8 sound/sine3000-8k-8bit.wav synth 1 sine 3000
$q -n -r 22050 -c 1 sound/square.wav synth 1 square 300 vol 0.5
$q -n -r 22050 -c 1 sound/saw.wav synth 1 sawtooth 200 vol 0.5
$q -n -r 11025 -c 1 -b 8 sound/triangle-8bit.wav synth 1 triangle 500 vol 0.7
$q -n -r 16000 -c 1 sound/sweep.wav synth 2 sine 100-7000 vol 0.5
$q -n -r 8000 -c 1 -e u-law sound/ulaw.au synth 1 sine 440 vol 0.3
$q -n -r 16000 -c 1 sound/chord.wav synth 1 sine 261 sine 329 sine 392 remix - vol 0.5
$q -n -r 22050 -c 1 sound/pluck.wav synth 1 pluck C4 vol 0.5
$q -n -r 22050 -c 1 sound/tremolo.wav synth 2 sine 440 tremolo 5 80
$q -n -r 22050 -c 1 sound/fm.wav synth 1 sine fmod 440 sine 50
# Noise is sound too, and noise-like by nature: counted apart.
$q -n -r 22050 -c 1 noise/brownnoise.wav synth 1 brownnoise vol 0.5
$q -n -r 22050 -c 1 noise/pinknoise.wav synth 1 pinknoise vol 0.5
$q -n -r 22050 -c 1 noise/whitenoise.wav synth 1 whitenoise vol 0.5
i=0
for t in "The quick brown fox jumps over the lazy dog." \
  "She sells sea shells by the sea shore, and the shells she sells are surely seashells." \
  "Sixty six thousand stars; crisp, sharp, whistling sounds." \
  "Hello, this is a test of the archive inventory."; do
  i=$((i + 1))
  espeak-ng -w sound/speech$i.wav "$t"
  espeak-ng -v en-us -s 200 -w sound/speech$i-us.wav "$t"
  $q sound/speech$i.wav -r 8000 -b 8 sound/speech$i-8bit.wav
  $q sound/speech$i.wav -B sound/speech$i-be.au
  if [ "$i" -le 3 ]; then
    d=$(soxi -D sound/speech$i.wav)
    for v in 0.01 0.003; do
      $q -n -r 22050 -c 1 hiss.wav synth "$d" whitenoise vol $v
      $q -m sound/speech$i.wav hiss.wav sound/speech$i-hiss$v.wav
    done
  fi
done

# Not sound: text, packed data, a program, random bytes, and byte-swapped
# sound (the samples' bytes exchanged in pairs, the header as it was).
cp "$root/docs/design.md" not/design.txt
cp "$root/README.md" not/readme.txt
cp "$root/src/run/run.cpp" not/source.txt
i=0
while [ $i -lt 20 ]; do echo "Not a sound: a line of plain text in the archive."; i=$((i + 1)); done >not/repeated.txt
command -v gzip >/dev/null 2>&1 && gzip -c not/design.txt >not/design.gz
command -v bzip2 >/dev/null 2>&1 && bzip2 -c not/readme.txt >not/readme.bz2
command -v xz >/dev/null 2>&1 && xz -c not/source.txt >not/source.xz
cp "$tool" not/program
head -c 100000 /dev/urandom >not/random.bin
head -c 3000 /dev/urandom >not/random-small.bin
swap() { # IN OUT: a WAVE file with its 16-bit samples' bytes exchanged
  r=$(soxi -r "$1")
  c=$(soxi -c "$1")
  $q "$1" -t raw -e signed -b 16 -L - | $q -t raw -r "$r" -e signed -b 16 -c "$c" -B - "$2"
}
for f in speech1 speech2 sine440-44k chord sweep; do swap sound/$f.wav not/$f-swapped.wav; done
for f in 100 440 2000 5000; do
  for v in 0.9 0.1 0.01; do
    $q -n -r 44100 -c 1 tone.wav synth 1 sine $f vol $v
    swap tone.wav not/sine$f-$v-swapped.wav
  done
done

# Each file as raw data would be read too: unsigned (the default), and the
# text, random and packed files also with -s and -u.
{
  "$tool" measure sound/* noise/* not/*
  "$tool" measure -s not/design.txt not/repeated.txt not/random.bin | sed 's/^not\/[^	]*/& (-s)/'
  "$tool" measure -u not/design.txt not/repeated.txt not/random.bin not/design.gz 2>/dev/null |
    sed 's/^not\/[^	]*/& (-u)/'
} >measures.tsv
echo "file	flatness	windows	swapped	peak	rms	dc	silence	full scale	flags"
cat measures.tsv
awk -F'\t' '
  { kind = $1 ~ /^sound\// ? 1 : $1 ~ /^noise\// ? 2 : 0; flagged = $10 ~ /noise_like/
    n[kind, flagged]++; if ((kind == 1 && flagged) || (kind == 0 && !flagged)) miss = miss "\n  " $1 " " $10 }
  END {
    printf "\n|  | flagged noise_like | not flagged |\n|---|---:|---:|\n"
    printf "| sound: tones and speech (%d) | %d | %d |\n", n[1,0] + n[1,1], n[1,1], n[1,0]
    printf "| sound: synthetic noise (%d) | %d | %d |\n", n[2,0] + n[2,1], n[2,1], n[2,0]
    printf "| not sound (%d) | %d | %d |\n", n[0,0] + n[0,1], n[0,1], n[0,0]
    if (miss != "") print "\nwrong:" miss
  }' measures.tsv
