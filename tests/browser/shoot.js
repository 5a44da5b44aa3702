// A screenshot of a page of sonvix-batch --html in headless Chromium.
// Usage: shoot.js PAGE PNG [WIDTH HEIGHT]
'use strict';
const { open } = require('./chromium.js');

async function main() {
  const [file, png, width = '1400', height = '640'] = process.argv.slice(2);
  const { page, url, errors, close } = await open(file, { width: Number(width), height: Number(height) });
  await page.goto(url, { waitUntil: 'load' });
  await page.screenshot({ path: png });
  await close();
  if (errors.length) {
    console.error(errors);
    process.exit(1);
  }
}

main().catch(e => {
  console.error(e);
  process.exit(1);
});
