# Draws docs/performance.svg from the summary page.awk writes: for each row
# and size, a bar of sonvix's time over cat's and one over the fastest
# peer's, with each row's targets as ticks. Plain SVG, no plotting library.
#   awk -F'\t' -f bench/plot.awk ratios.tsv > docs/performance.svg
BEGIN { FS = "\t" }
NR > 1 { n++; row[n] = $1 (($1 ~ /^(6|b1|b2|b3)$/) ? "" : " @" $2); cat[n] = $3; cmax[n] = $4; peer[n] = $5; pname[n] = $6; pmax[n] = $7 }
END {
  top = 2  # the scale ends at twice the time of the other command
  W = 120 + 46 * n; H = 330; left = 50; bottom = 250; ytop = 40
  h = bottom - ytop
  printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" font-size=\"10\">\n", W, H
  printf "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", W, H
  printf "<text x=\"%d\" y=\"16\" font-size=\"13\">sonvix's time over cat's (blue) and over the fastest peer's (green); lower is faster</text>\n", left
  printf "<text x=\"%d\" y=\"30\">ticks: the targets; bars past %d are cut</text>\n", left, top
  for (g = 0; g <= 4; g++) {
    y = bottom - h * g / 4
    printf "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"%s\"/>\n", left, y, W - 10, y, g == 2 ? "#999" : "#ddd"
    printf "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%.1f</text>\n", left - 4, y + 3, top * g / 4
  }
  for (i = 1; i <= n; i++) {
    x = left + 10 + (i - 1) * 46
    bar(x, cat[i], "#1f77b4", "sonvix / cat", row[i])
    if (pname[i] != "") bar(x + 18, peer[i], "#2ca02c", "sonvix / " pname[i], row[i])
    if (cmax[i] != "") tick(x, cmax[i])
    if (pmax[i] != "" && pname[i] != "") tick(x + 18, pmax[i])
    printf "<text transform=\"translate(%.1f,%d) rotate(40)\">%s</text>\n", x + 4, bottom + 12, row[i]
  }
  print "</svg>"
}
function bar(x, v, color, what, r,   hv) {
  hv = h * (v > top ? top : v) / top
  printf "<rect x=\"%.1f\" y=\"%.1f\" width=\"16\" height=\"%.1f\" fill=\"%s\"><title>%s, %s: %.2f</title></rect>\n", x, bottom - hv, hv, color, r, what, v
}
function tick(x, v,   y) {
  y = bottom - h * (v > top ? top : v) / top
  printf "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\" stroke-width=\"2\"/>\n", x - 1, y, x + 17, y
}
