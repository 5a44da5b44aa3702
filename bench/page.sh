#!/bin/sh
# Makes docs/performance.md and docs/performance.svg from the runs of
# compare.sh: bench/page.sh RUNS.tsv CORES CPU [MEMORY.tsv SNR.tsv] (again
# from a kept run: bench/page.sh DIR/runs.tsv "$(cut -f1 DIR/machine.tsv)"
# "$(cut -f2 DIR/machine.tsv)" DIR/memory.tsv DIR/snr.tsv).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
summary=$(mktemp)
awk -v md="$root/docs/performance.md" -v summary="$summary" -v notes="$root/bench/performance-notes.md" \
  -v cores="$2" -v cpu="$3" -v memf="${4:-}" -v snrf="${5:-}" -f "$root/bench/page.awk" "$1"
awk -f "$root/bench/plot.awk" "$summary" >"$root/docs/performance.svg"
rm -f "$summary"
