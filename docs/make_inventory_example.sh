#!/bin/sh
# Makes docs/inventory-example.png: the page of sonvix-batch --html over a
# small made-up archive (tones, a silent and a clipped file from sox, speech
# where espeak-ng is installed, a FLAC, a damaged file and a text file,
# converted with --raw), as headless Chromium shows it.
# Usage: docs/make_inventory_example.sh BUILD_DIR
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
command -v sox >/dev/null || { echo "sox is needed (Debian: sox)" >&2; exit 1; }
cmake --build "$build" --target sonvix-batch >/dev/null
# A fixed folder, so that the page shows the same paths each time.
work=${TMPDIR:-/tmp}/sonvix-inventory-example
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
a=$work/tapes
mkdir -p "$a/1987 side A" "$a/1987 side B" "$a/interviews" "$a/misc"
sox -n -r 22050 -c 1 "$a/1987 side A/01 sweep.wav" synth 3 sine 110-1760 fade 0.1 3 0.5 gain -4
sox -n -r 22050 -c 2 "$a/1987 side A/02 chord.aiff" synth 2.5 pluck C3 pluck G3 gain -8
sox -n -r 11025 -c 1 "$a/1987 side A/03 square.voc" synth 2 square 110 tremolo 3 60 gain -14
sox -n -r 8000 -c 1 "$a/1987 side B/04 hum.au" synth 4 sine 50 sine 150 gain -20 dcshift 0.2
sox -n -r 16000 -c 1 "$a/1987 side B/05 too loud.wav" synth 2 sine 440 gain 12 2>/dev/null
sox -n -r 8000 -c 1 "$a/1987 side B/06 nothing.wav" trim 0 3
sox -n -r 8363 -c 1 "$a/1987 side B/07 bell.8svx" synth 2 sine 660 fade 0 2 1.9
if command -v espeak-ng >/dev/null; then
  espeak-ng -w "$a/interviews/intro.wav" "This is the archive of the nineteen eighty seven tapes."
fi
sox -n -r 22050 -c 1 "$a/interviews/take 2.flac" synth 1 sine 330
sox -n -r 22050 -c 1 -b 16 "$work/cut.wav" synth 2 sine 550
head -c 3000 "$work/cut.wav" >"$a/interviews/take 3 (cut).wav"
cp "$root/README.md" "$a/misc/notes.txt"
(cd "$work" && PATH="$build/src/batch:$PATH" sonvix-batch tapes -o converted --raw --html inventory.html -q) || true
sh "$root/tests/browser/run.sh" "$build/browser" shoot.js "$work/inventory.html" "$root/docs/inventory-example.png" 1400 560
echo "wrote $root/docs/inventory-example.png"
