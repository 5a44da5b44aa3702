// How long headless Chromium takes to show a page of sonvix-batch --html:
// the milliseconds from the start of its navigation to the mark the page
// sets once its first rows are drawn, the best of RUNS fresh loads; then
// how long a sort by duration, a search and a scroll to the end take.
// Usage: load_time.js PAGE [RUNS]
'use strict';
const { open } = require('./chromium.js');

async function main() {
  const [file, runs = '3'] = process.argv.slice(2);
  const { page, url, errors, requests, close } = await open(file);
  const times = [];
  for (let i = 0; i < Number(runs); i++) {
    await page.goto('about:blank');
    await page.goto(url, { waitUntil: 'load', timeout: 120000 });
    await page.waitForFunction(() => performance.getEntriesByName('rows-shown').length > 0, { timeout: 120000 });
    const shown = await page.evaluate(() => performance.getEntriesByName('rows-shown')[0].startTime);
    const rows = await page.$$eval('#spacer .row', rs => rs.length);
    times.push(shown);
    console.log(`load ${i + 1}: first rows drawn after ${shown.toFixed(0)} ms (${rows} rows in the DOM)`);
  }
  const timings = await page.evaluate(() => {
    const time = f => {
      const t = performance.now();
      f();
      return (performance.now() - t).toFixed(0) + ' ms';
    };
    const search = document.getElementById('search');
    const scroller = document.getElementById('scroller');
    return {
      sort: time(() => document.querySelector('#head button[data-column="duration"]').click()),
      search: time(() => { search.value = '-0012'; search.dispatchEvent(new Event('input')); }),
      all: time(() => { search.value = ''; search.dispatchEvent(new Event('input')); }),
      scroll: time(() => { scroller.scrollTop = scroller.scrollHeight; scroller.dispatchEvent(new Event('scroll')); }),
    };
  });
  console.log(`sort by duration ${timings.sort}, search ${timings.search}, clear the search ${timings.all}, ` +
              `scroll to the end ${timings.scroll}`);
  await close();
  if (errors.length || requests.length) {
    console.error('errors:', errors, 'requests:', requests);
    process.exit(1);
  }
  console.log(`best: ${Math.min(...times).toFixed(0)} ms`);
}

main().catch(e => {
  console.error(e);
  process.exit(1);
});
