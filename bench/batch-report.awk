# Turns compare.sh's batch.tsv into the Batch section of docs/performance.md.
# Input lines: run (b0 the tree's size, b1 conversion, b2 inventory, b3
# memory), tool, median seconds, peak KiB, bytes.
function verdict(ok) { return ok ? "met" : "**not met**" }
function ratio_row(what, a, b, max) {
  if (!((a) in t) || !((b) in t) || t[b] <= 0) return
  r = t[a] / t[b]
  print "| " what " | " sprintf("%.3f", r) " | at most " sprintf("%.2f", max) ": " verdict(r <= max) " |"
}
BEGIN { FS = "\t" }
$1 == "b0" { tree_mb = $5 / 1e6; next }
{ t[$1 SUBSEP $2] = $3; mem[$1 SUBSEP $2] = $4; rows[++n] = $1 SUBSEP $2 }
END {
  label["b1"] = "convert"; label["b2"] = "inventory"
  print "## Batch"
  print ""
  print "Written by `bench/compare.sh`: `sonvix-batch` with its default `-j` over 5,000 one-second files of nine kinds (AU mu-law and 16-bit stereo, AIFF 16-bit mono and 8-bit stereo, 8SVX, WAVE 8-bit, 16-bit stereo and ADPCM, Creative Voice; " sprintf("%.0f", tree_mb) " MB in 50 folders), against the `xargs -0 -P \"$(nproc)\" -n 1` recipe of the sonvix manual running one `sonvix`, `sox` or `soxi` per file, on a machine with " cores " cores (the median of the medians of " rounds " rounds of " runs " runs, every round timing all commands in turn). Peak memory is the largest resident size of a run; for the recipes, that of their largest process."
  print ""
  print "| run | command | median | files/s | peak memory |"
  print "|---|---|---:|---:|---:|"
  for (i = 1; i <= n; i++) {
    split(rows[i], k, SUBSEP)
    if (k[1] == "b3") continue
    files = t[rows[i]] > 0 ? 5000 / t[rows[i]] : 0
    m = mem[rows[i]] == "-" ? "-" : sprintf("%.0f KiB", mem[rows[i]])
    print "| " label[k[1]] " | " k[2] " | " sprintf("%.3f s", t[rows[i]]) " | " sprintf("%.0f", files) " | " m " |"
  }
  print ""
  print "| target | figure | |"
  print "|---|---:|---|"
  ratio_row("convert: sonvix-batch / xargs + sonvix", "b1" SUBSEP "sonvix-batch", "b1" SUBSEP "xargs + sonvix", 1 / 3)
  ratio_row("convert: sonvix-batch / xargs + sox", "b1" SUBSEP "sonvix-batch", "b1" SUBSEP "xargs + sox", 1 / 10)
  ratio_row("inventory: sonvix-batch / xargs + soxi", "b2" SUBSEP "sonvix-batch --inventory", "b2" SUBSEP "xargs + soxi", 1 / 10)
  key = "b3" SUBSEP "sonvix-batch --inventory"
  if ((key in mem) && mem[key] != "-") {
    print "| peak memory of an inventory of 100,000 files | " sprintf("%.1f MiB", mem[key] / 1024) " | under 64 MiB: " verdict(mem[key] < 65536) " |"
  }
}
