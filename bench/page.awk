# Turns the runs of compare.sh (runs.tsv) into docs/performance.md, and the
# ratios per row into a summary (ratios.tsv) for plot.awk.
# Input lines: row, MB, command, round, wall s, CPU s, peak KiB, through the
# shell (1/0), bytes of the row, load before, load after.
# Variables: md, summary, notes, cores, cpu; memf and snrf, when set, the
# peak memory on 1 MB inputs (row, KiB) and the ADPCM SNR (tool, dB).
BEGIN {
  FS = "\t"
  norder = split("1 2 3 4 5e 5d 6 7 8 9 10 k1 k2 i1 g1 c1 b1 b2 b3 m1 m2", order, " ")
  label["1"] = "1. raw 8-bit to 8-bit WAVE (copy)"
  label["2"] = "2. 16-bit BE stereo AU to 16-bit WAVE (byte swap)"
  label["3"] = "3. 16-bit stereo WAVE to `-8 -m` (narrow and mix)"
  label["4"] = "4. mu-law AU to 16-bit WAVE (cat: `cat in in`)"
  label["5e"] = "5. 16-bit mono WAVE to `-a` (ADPCM encode)"
  label["5d"] = "5. that ADPCM WAVE to 16-bit PCM (cat: a file of the output's size)"
  label["6"] = "6. one-second 8-bit file"
  label["7"] = "7. float WAVE to 16-bit"
  label["8"] = "8. double BE AU to 16-bit"
  label["9"] = "9. 24-bit WAVE to 16-bit"
  label["10"] = "10. A-law AU to 16-bit (cat: `cat in in`)"
  label["i1"] = "i1. IMA ADPCM stereo WAVE to 16-bit PCM (cat: a file of the output's size)"
  label["g1"] = "g1. GSM 06.10 WAVE (8000 Hz mono) to 16-bit PCM (cat: a file of the output's size)"
  label["c1"] = "c1. Creative 4-bit ADPCM VOC (22222 Hz mono) to 16-bit PCM (cat: a file of the output's size)"
  label["k1"] = "k1. 24-bit stereo WAVE with `-k` (kept as it is)"
  label["k2"] = "k2. 24-bit BE stereo AIFF with `-k` (bytes reversed)"
  label["b1"] = "b1. sonvix-batch, 20,000 one-second files (against `cp -r`)"
  label["b2"] = "b2. sonvix-batch --checksums, 64,000 one-second files, 2 GB (against sonvix-batch)"
  label["b3"] = "b3. the same from the disk: the page cache dropped before every run (against sonvix-batch)"
  label["m1"] = "m1. sonvix-batch `--inventory --measure`, eight files of seven kinds (against `cat`)"
  label["m2"] = "m2. sonvix-batch converting and measuring a 16-bit stereo WAVE (against `sonvix`, which does not measure)"
  cat_max["1"] = 1.3; cat_max["2"] = 1.5; cat_max["3"] = 1.3; cat_max["4"] = 1.5
  cat_max["5e"] = 3; cat_max["5d"] = 2; cat_max["m1"] = 2
  cat_max["b2"] = 1.3; cat_max["b3"] = 1.3
  cat_max["7"] = 1.5; cat_max["8"] = 1.5; cat_max["9"] = 1.5; cat_max["10"] = 1.5
  cat_max["k1"] = 1.5; cat_max["k2"] = 1.5; cat_max["i1"] = 2; cat_max["g1"] = 2; cat_max["c1"] = 2
  peer_max["1"] = 0.5; peer_max["2"] = 0.5; peer_max["3"] = 0.5; peer_max["4"] = 0.5
  peer_max["5e"] = 0.25; peer_max["5d"] = 0.67; peer_max["6"] = 0.6
  peer_max["7"] = 0.5; peer_max["8"] = 0.5; peer_max["9"] = 0.5; peer_max["10"] = 0.5
  peer_max["k1"] = 0.5; peer_max["k2"] = 0.5; peer_max["i1"] = 0.5; peer_max["g1"] = 0.5; peer_max["c1"] = 0.5
  npeers = split("sox ffmpeg sndfile-convert", peers, " ")
}
{
  k = $1 SUBSEP $2
  if (!(k in seen)) { seen[k] = 1; keys[++nk] = k }
  if ($3 == "(shell)") { shell[k, $4] = $5; next }
  if (!((k, $3) in has)) { has[k, $3] = 1; names[k, ++nn[k]] = $3 }
  w[k, $3, $4] = $5; c[k, $3, $4] = $6; p[k, $3, $4] = $7; sh[k, $3] = $8
  rounds[k] = $4 > rounds[k] ? $4 : rounds[k]
  bytes[k] = $9; l0[k] = $10; l1[k] = $11
}
function median(a, n,   i, j, t) {
  for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
  return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
# The command's wall time in round r, the shell's own taken off.
function wall(k, name, r) { return w[k, name, r] - (sh[k, name] == 1 ? shell[k, r] : 0) }
function med_of(k, name, what,   r, a) {
  for (r = 1; r <= rounds[k]; r++) a[r] = what == "w" ? wall(k, name, r) : what == "c" ? c[k, name, r] : p[k, name, r]
  return median(a, rounds[k])
}
# The median over the rounds of a's time over b's.
function paired(k, a, b,   r, x) {
  for (r = 1; r <= rounds[k]; r++) x[r] = wall(k, b, r) > 0 ? wall(k, a, r) / wall(k, b, r) : 0
  return median(x, rounds[k])
}
function verdict(ok) { return ok ? "met" : "**not met**" }
function secs(t) { return t < 0.01 ? sprintf("%.2f ms", t * 1000) : sprintf("%.3f s", t) }
END {
  print "# Performance" > md
  print "" > md
  print "Written by `bench/compare.sh` on a machine with " cores " cores (" cpu "), shared with other work. Each row runs its commands in alternating rounds, one run of each a round; a time is the median over the rounds, and a ratio the median over the rounds of the two commands' times in the same round. The load is the 1-minute load average before and after the row. Commands run through the shell (`cat`'s, for its redirection) have the time of `sh -c :` in the same round taken off. `before` is the build named by `SONVIX_BENCH_BEFORE`." > md
  print "" > md
  print "![sonvix against cat and against the fastest peer, per row](performance.svg)" > md
  print "" > md
  print "## Ratios and targets" > md
  print "" > md
  print "| row | MB | load | rounds | sonvix / cat | target | sonvix / fastest peer | target | before / sonvix |" > md
  print "|---|---:|---|---:|---:|---|---:|---|---:|" > md
  print "row\tmb\tcat\tcat_max\tpeer\tpeer_name\tpeer_max\tload" > summary
  for (o = 1; o <= norder; o++) for (i = 1; i <= nk; i++) {
    split(keys[i], kk, SUBSEP)
    if (kk[1] != order[o]) continue
    k = keys[i]
    s = kk[1] ~ /^(b1|m1|m2)$/ ? "sonvix-batch" : kk[1] ~ /^b[23]$/ ? "sonvix-batch --checksums" : "sonvix"
    base = kk[1] == "b1" ? "cp -r" : kk[1] ~ /^b[23]$/ ? "sonvix-batch" : kk[1] == "m2" ? "sonvix" : "cat"
    rc = (k, base) in has ? paired(k, s, base) : 0
    best = ""
    for (j = 1; j <= npeers; j++) if ((k, peers[j]) in has && (best == "" || med_of(k, peers[j], "w") < med_of(k, best, "w"))) best = peers[j]
    rp = best != "" ? paired(k, s, best) : 0
    rb = (k, "before") in has ? sprintf("%.2f", paired(k, "before", s)) : ""
    ct = kk[1] in cat_max ? "at most " cat_max[kk[1]] ": " verdict(rc <= cat_max[kk[1]]) : ""
    pt = best != "" && kk[1] in peer_max ? "below " peer_max[kk[1]] ": " verdict(rp < peer_max[kk[1]]) : ""
    pc = best != "" ? sprintf("%.2f (%s)", rp, best) : "no peer"
    print "| " label[kk[1]] " | " (kk[1] ~ /^(6|b1|b2|b3)$/ ? "" : kk[2]) " | " l0[k] " to " l1[k] " | " rounds[k] " | " sprintf("%.2f", rc) " | " ct " | " pc " | " pt " | " rb " |" > md
    printf "%s\t%s\t%.4f\t%s\t%.4f\t%s\t%s\t%s\n", kk[1], kk[2], rc, cat_max[kk[1]], rp, best, peer_max[kk[1]], l0[k] > summary
  }
  print "" > md
  print "## Times" > md
  print "" > md
  print "MB/s counts the input's bytes. CPU is the user and system time of the command and its children; peak memory its largest resident size (for commands run through the shell, the larger of the shell's and the command's)." > md
  print "" > md
  print "| row | MB | command | median | MB/s | CPU | peak memory |" > md
  print "|---|---:|---|---:|---:|---:|---:|" > md
  for (o = 1; o <= norder; o++) for (i = 1; i <= nk; i++) {
    split(keys[i], kk, SUBSEP)
    if (kk[1] != order[o]) continue
    k = keys[i]
    for (j = 1; j <= nn[k]; j++) {
      n = names[k, j]
      t = med_of(k, n, "w")
      rate = t > 0 ? bytes[k] / t / 1e6 : 0
      print "| " label[kk[1]] " | " (kk[1] ~ /^(6|b1|b2|b3)$/ ? "" : kk[2]) " | " n " | " secs(t) " | " sprintf("%.0f", rate) " | " secs(med_of(k, n, "c")) " | " sprintf("%.0f KiB", med_of(k, n, "p")) " |" > md
    }
  }
  if (memf != "") {
    while ((getline line < memf) > 0) { split(line, f, "\t"); small[f[1]] = f[2] }
    print "" > md
    print "## Peak memory of sonvix" > md
    print "" > md
    print "The peak resident size of `sonvix` on a 1 MB input of each row's kind against the same conversion in the row above, at each size. Memory must not grow with the input: the buffers belong to the call and are sized by the pass, not the file. Above 2^19 samples the ADPCM rows take the coding threads' two groups of buffers and their stacks (see the notes below)." > md
    print "" > md
    print "| row | MB | 1 MB input | this input | difference |" > md
    print "|---|---:|---:|---:|---:|" > md
    for (o = 1; o <= 6; o++) for (i = 1; i <= nk; i++) {
      split(keys[i], kk, SUBSEP)
      if (kk[1] != order[o] || !(kk[1] in small) || !((keys[i], "sonvix") in has)) continue
      big = med_of(keys[i], "sonvix", "p")
      d = big - small[kk[1]]
      printf "| %s | %s | %d KiB | %.0f KiB | %+.0f KiB |\n", label[kk[1]], kk[2], small[kk[1]], big, d > md
    }
  }
  if (snrf != "") {
    nt = 0
    while ((getline line < snrf) > 0) { split(line, f, "\t"); tool[++nt] = f[1]; db[nt] = f[2] }
    if (nt > 0) {
      print "" > md
      print "## ADPCM quality" > md
      print "" > md
      print "The SNR of each tool's Microsoft ADPCM coding of the same 1 MB 16-bit mono input (row 5's kind) against that input, every coded file decoded by sox." > md
      print "" > md
      print "| encoder | SNR |" > md
      print "|---|---:|" > md
      for (i = 1; i <= nt; i++) print "| " tool[i] " | " db[i] " dB |" > md
    }
  }
  if ((getline line < notes) > 0) {
    print "" > md
    print line > md
    while ((getline line < notes) > 0) print line > md
  }
  close(md)
  close(summary)
}
