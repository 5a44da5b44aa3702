# Turns the results of compare.sh into docs/performance.md and the chart.
# Input lines: conversion, tool, median seconds, peak KiB, input bytes.
BEGIN {
  FS = "\t"
  split("1 2 3 4 5e 5d 6", order, " ")
  label["1"] = "1. raw 8-bit to 8-bit WAVE (copy)"
  label["2"] = "2. 16-bit BE stereo AU to 16-bit WAVE (byte swap)"
  label["3"] = "3. 16-bit stereo WAVE to `-8 -m` (narrow and mix)"
  label["4"] = "4. mu-law AU to 16-bit WAVE (cat: `cat in in`)"
  label["5e"] = "5. 16-bit mono WAVE to `-a` (ADPCM encode)"
  label["5d"] = "5. that ADPCM WAVE to 16-bit PCM (decode; cat: a file of the output's size)"
  label["6"] = "6. one-second 8-bit file, per conversion of 1000"
  short["1"] = "1 copy"; short["2"] = "2 swap"; short["3"] = "3 narrow+mix"
  short["4"] = "4 mu-law"; short["5e"] = "5 encode"; short["5d"] = "5 decode"
  # The targets: at most this share of cat's time, less than this share of
  # the fastest peer's.
  cat_max["1"] = 1.3; cat_max["2"] = 1.5; cat_max["3"] = 1.3; cat_max["4"] = 1.5
  cat_max["5e"] = 3; cat_max["5d"] = 2
  peer_max["1"] = 0.5; peer_max["2"] = 0.5; peer_max["3"] = 0.5; peer_max["4"] = 0.5
  peer_max["5e"] = 0.25; peer_max["5d"] = 1 / 1.5; peer_max["6"] = 0.6
  sox_max["5e"] = 1 / 30
  # On one core the ADPCM rows may be no slower than the earlier build,
  # within the noise of a shared machine.
  one_max = 1.05
  ntools = split("sonvix|sonvix on one core|before on one core|cat|sox|ffmpeg|sndfile-convert", tools, "|")
  npeers = split("sox ffmpeg sndfile-convert", peers, " ")
  color["sonvix"] = "#1f77b4"; color["cat"] = "#7f7f7f"; color["sox"] = "#2ca02c"
  color["ffmpeg"] = "#d62728"; color["sndfile-convert"] = "#9467bd"
  # The chart shows each program at its best.
  nchart = split("sonvix cat sox ffmpeg sndfile-convert", chart, " ")
}
{
  t[$1, $2] = $3; mem[$1, $2] = $4; bytes[$1] = $5; has[$1, $2] = 1
}
function fmt_ratio(x) { return sprintf("%.2f", x) }
function verdict(ok) { return ok ? "met" : "**not met**" }
END {
  while ((getline line < small) > 0) { split(line, f, "\t"); small_mem[f[1]] = f[2] }
  while (mid != "" && (getline line < mid) > 0) { split(line, f, "\t"); mid_mem[f[1]] = f[2] }
  while ((getline line < snrf) > 0) { split(line, f, "\t"); snr[f[1]] = f[2] }

  print "# Performance" > md
  print "" > md
  print "Written by `bench/compare.sh` (" mb " MB inputs; conversions 1 to 4 and decoding: the median of the medians of " rounds " rounds of " runs " runs each, every round timing all tools in turn; encoding: one round of " runs " runs; conversion 6: 1000 runs) on a machine with " cores " cores, " cpu ". The machines are shared, so only the ratios within this one run count." > md
  print "" > md
  print "![MB/s of input per tool and conversion](performance.svg)" > md
  print "" > md
  print "Peak memory is the largest resident size of a run (for sonvix the median of three runs); `cat`'s runs under the shell that does its redirection, so its figure is at least the shell's. `sonvix on one core` runs under `taskset -c 0`, so the ADPCM rows start no coding thread (its peak memory includes what taskset, which runs it, took first); `before on one core` is the earlier build named by `SONVIX_BENCH_BEFORE`, when one is given." > md
  print "" > md
  print "| conversion | tool | median | MB/s of input | peak memory |" > md
  print "|---|---|---:|---:|---:|" > md
  for (o = 1; o <= 7; o++) {
    c = order[o]
    for (k = 1; k <= ntools; k++) {
      n = tools[k]
      if (!has[c, n]) continue
      rate = t[c, n] > 0 ? bytes[c] / t[c, n] / 1e6 : 0
      shown = c == "6" ? sprintf("%.2f ms", t[c, n] * 1000) : sprintf("%.3f s", t[c, n])
      m = mem[c, n] == "-" ? "-" : sprintf("%.0f KiB", mem[c, n])
      print "| " label[c] " | " n " | " shown " | " sprintf("%.0f", rate) " | " m " |" > md
      mbs[c, n] = rate
    }
  }

  print "" > md
  print "## Ratios and targets" > md
  print "" > md
  print "| conversion | sonvix / cat | target | sonvix / fastest peer (which) | target | sonvix / sox | target | one core / before | target |" > md
  print "|---|---:|---|---:|---|---:|---|---:|---|" > md
  for (o = 1; o <= 7; o++) {
    c = order[o]
    if (!has[c, "sonvix"]) continue
    s = t[c, "sonvix"]
    rc = has[c, "cat"] && t[c, "cat"] > 0 ? s / t[c, "cat"] : 0
    best = ""
    for (k = 1; k <= npeers; k++) {
      n = peers[k]
      if (has[c, n] && (best == "" || t[c, n] < t[c, best])) best = n
    }
    cat_cell = fmt_ratio(rc)
    cat_target = c in cat_max ? "at most " cat_max[c] ": " verdict(rc <= cat_max[c]) : ""
    if (best != "") {
      rp = s / t[c, best]
      peer_cell = fmt_ratio(rp) " (" best ")"
      peer_target = (c == "6" || c ~ /^[1-4]$/ ? "below " : "at most ") fmt_ratio(peer_max[c]) ": " verdict(c ~ /^[1-46]$/ ? rp < peer_max[c] : rp <= peer_max[c])
    } else {
      peer_cell = "no peer"; peer_target = ""
    }
    sox_cell = ""; sox_target = ""
    if (c in sox_max && has[c, "sox"]) {
      rs = s / t[c, "sox"]
      sox_cell = sprintf("%.3f", rs)
      sox_target = "at most " sprintf("%.3f", sox_max[c]) ": " verdict(rs <= sox_max[c])
    }
    one_cell = ""; one_target = ""
    if (has[c, "sonvix on one core"] && has[c, "before on one core"] && t[c, "before on one core"] > 0) {
      ro = t[c, "sonvix on one core"] / t[c, "before on one core"]
      one_cell = fmt_ratio(ro)
      one_target = "at most " one_max ": " verdict(ro <= one_max)
    } else if (has[c, "sonvix on one core"]) {
      one_cell = sprintf("%.3f s", t[c, "sonvix on one core"])
    }
    print "| " label[c] " | " cat_cell " | " cat_target " | " peer_cell " | " peer_target " | " sox_cell " | " sox_target " | " one_cell " | " one_target " |" > md
  }

  print "" > md
  print "## Peak memory of sonvix" > md
  print "" > md
  print "Target: below 8 MiB, and the same within 100 KiB for a 1 MB and a " mb " MB input. The ADPCM rows also show a 20 MB input, which is coded on the threads as the " mb " MB one is; a 1 MB one is not (see the notes)." > md
  print "" > md
  print "| conversion | 1 MB input | 20 MB input | " mb " MB input | difference (1 MB) | target |" > md
  print "|---|---:|---:|---:|---:|---|" > md
  for (o = 1; o <= 6; o++) {
    c = order[o]
    if (!(c in small_mem) || small_mem[c] == "-" || mem[c, "sonvix"] == "-") continue
    d = mem[c, "sonvix"] - small_mem[c]
    if (d < 0) d = -d
    ok = d <= 100 && mem[c, "sonvix"] < 8192 && small_mem[c] < 8192
    m20 = c in mid_mem ? mid_mem[c] " KiB" : ""
    print "| " label[c] " | " small_mem[c] " KiB | " m20 " | " mem[c, "sonvix"] " KiB | " d " KiB | " verdict(ok) " |" > md
  }

  print "" > md
  print "## ADPCM quality" > md
  print "" > md
  print "SNR of each tool's ADPCM coding of input 5 against the input, every file decoded by sox." > md
  print "" > md
  print "| encoder | SNR |" > md
  print "|---|---:|" > md
  for (k = 1; k <= ntools; k++) if (tools[k] in snr) print "| " tools[k] " | " snr[tools[k]] " dB |" > md

  if ((getline line < notes) > 0) {
    print "" > md
    print line > md
    while ((getline line < notes) > 0) print line > md
  }
  close(md)

  # The chart: one group of bars per conversion 1 to 5, one bar per tool.
  max = 0
  for (o = 1; o <= 6; o++) for (k = 1; k <= nchart; k++) if ((order[o], chart[k]) in mbs && mbs[order[o], chart[k]] > max) max = mbs[order[o], chart[k]]
  if (max <= 0) max = 1
  W = 760; H = 340; left = 60; bottom = 290; top = 30; gw = (W - left - 20) / 6; bw = gw / (nchart + 1)
  printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" font-size=\"11\">\n", W, H > svg
  printf "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", W, H > svg
  printf "<text x=\"%d\" y=\"18\" font-size=\"13\">MB/s of input (higher is faster)</text>\n", left > svg
  for (g = 0; g <= 4; g++) {
    y = bottom - (bottom - top) * g / 4
    printf "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", left, y, W - 20, y > svg
    printf "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n", left - 4, y + 4, max * g / 4 > svg
  }
  for (o = 1; o <= 6; o++) {
    c = order[o]
    x0 = left + (o - 1) * gw + bw / 2
    for (k = 1; k <= nchart; k++) {
      n = chart[k]
      if (!((c, n) in mbs)) continue
      h = (bottom - top) * mbs[c, n] / max
      printf "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"><title>%s %s: %.0f MB/s</title></rect>\n", x0 + (k - 1) * bw, bottom - h, bw - 2, h, color[n], short[c], n, mbs[c, n] > svg
    }
    printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", left + (o - 1) * gw + gw / 2, bottom + 16, short[c] > svg
  }
  for (k = 1; k <= nchart; k++) {
    printf "<rect x=\"%d\" y=\"%d\" width=\"10\" height=\"10\" fill=\"%s\"/><text x=\"%d\" y=\"%d\">%s</text>\n", left + (k - 1) * 120, bottom + 30, color[chart[k]], left + (k - 1) * 120 + 14, bottom + 39, chart[k] > svg
  }
  print "</svg>" > svg
  close(svg)
}
