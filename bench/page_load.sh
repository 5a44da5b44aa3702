#!/bin/sh
# The page of sonvix-batch --html over 100,000 files (made-up records with
# waveforms, through the program's own page writer): its bytes per file,
# and the time headless Chromium takes from the start of loading to the
# first rows drawn, for mono and for stereo files.
# Usage: bench/page_load.sh BUILD_DIR [FILES]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
files=${2:-100000}
cmake --build "$build" --target sonvix_page_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for channels in 1 2; do
  "$build/bench/sonvix_page_bench" "$files" "$channels" "$work/page.html"
  bytes=$(wc -c <"$work/page.html")
  echo "$files files of $channels channel(s): $bytes bytes, $((bytes / files)) bytes per file"
  sh "$root/tests/browser/run.sh" "$build/browser" load_time.js "$work/page.html" 3
done
