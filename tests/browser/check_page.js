// Reads a page of sonvix-batch --html through its DOM, as a person would
// use it, and writes what it saw as JSON for the test to judge: every row
// (scrolled through, since only the rows on the screen exist), the rows
// that each option of each filter leaves, those each search term leaves,
// the rows after a click on each column's head (twice: both directions),
// the header's texts, and any request or script error. Then a screenshot.
// Usage: check_page.js PAGE OUT.json SHOT.png [TERM]...
'use strict';
const fs = require('fs');
const { open } = require('./chromium.js');

// In the page: every row of the current view, in order.
function rowsInPage(withInk) {
  const scroller = document.getElementById('scroller');
  const byPlace = new Map();
  const cell = (row, id) => row.querySelector('.c-' + id);
  const read = () => {
    for (const row of document.querySelectorAll('#spacer .row')) {
      const place = Math.round(new DOMMatrix(getComputedStyle(row).transform).m42 / row.offsetHeight);
      if (byPlace.has(place)) continue;
      const r = {};
      for (const id of ['path', 'outcome', 'format', 'duration', 'rate', 'channels', 'peak', 'rms', 'reason']) {
        r[id] = cell(row, id).textContent;
      }
      r.flags = [...cell(row, 'flags').querySelectorAll('.flag')].map(s => s.textContent);
      const canvas = cell(row, 'waveform').querySelector('canvas');
      r.drawn = canvas.dataset.drawn === 'yes';
      if (withInk) {
        const px = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let ink = 0, red = 0;
        for (let i = 0; i < px.length; i += 4) {
          if (px[i + 3] < 128) continue;
          ink++;
          if (px[i] > 150 && px[i + 1] < 100) red++;
        }
        r.ink = ink;
        r.red = red;
      }
      byPlace.set(place, r);
    }
  };
  for (let top = 0; ; top += Math.max(scroller.clientHeight - 60, 100)) {
    scroller.scrollTop = top;
    scroller.dispatchEvent(new Event('scroll'));
    read();
    if (top + scroller.clientHeight >= scroller.scrollHeight) break;
  }
  scroller.scrollTop = 0;
  scroller.dispatchEvent(new Event('scroll'));
  return [...byPlace.keys()].sort((a, b) => a - b).map(k => byPlace.get(k));
}

async function main() {
  const [file, out, shot, ...terms] = process.argv.slice(2);
  const { page, requests, errors, url, close } = await open(file);
  await page.goto(url, { waitUntil: 'load' });
  const paths = async () => (await page.evaluate(rowsInPage, false)).map(r => r.path);
  const facts = { requests, errors, filters: {}, search: {}, sorts: {} };
  facts.count = await page.$eval('#count', e => e.textContent);
  facts.run = await page.$eval('#run', e => [...e.children].map(d => [d.firstChild.textContent, d.lastChild.textContent]));
  facts.summary = await page.$eval('#summary', e => [...e.children].map(d => [d.firstChild.textContent, d.lastChild.textContent]));
  facts.rows = await page.evaluate(rowsInPage, true);

  for (const id of ['outcome', 'format', 'flag']) {
    const values = await page.$$eval('#' + id + ' option', os => os.map(o => o.value).filter(v => v !== ''));
    facts.filters[id] = {};
    for (const v of values) {
      await page.select('#' + id, v);
      facts.filters[id][v] = await paths();
    }
    await page.select('#' + id, '');
  }
  for (const term of terms) {
    await page.$eval('#search', (e, t) => { e.value = t; e.dispatchEvent(new Event('input')); }, term);
    facts.search[term] = await paths();
  }
  await page.$eval('#search', e => { e.value = ''; e.dispatchEvent(new Event('input')); });
  const columns = await page.$$eval('#head button', bs => bs.map(b => b.dataset.column));
  for (const c of columns) {
    facts.sorts[c] = {};
    for (const direction of ['ascending', 'descending']) {
      await page.click('#head button[data-column="' + c + '"]');
      facts.sorts[c][direction] = await paths();
      facts.sorts[c][direction + '_shown'] =
          await page.$eval('#head button[data-column="' + c + '"]', b => b.getAttribute('aria-sort'));
    }
  }
  await page.click('#head button[data-column="path"]');
  await page.screenshot({ path: shot });
  await close();
  fs.writeFileSync(out, JSON.stringify(facts));
}

main().catch(e => {
  console.error(e);
  process.exit(1);
});
