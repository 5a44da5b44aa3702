// Opens a page of sonvix-batch in Debian's Chromium, headless, through
// puppeteer-core (which downloads no browser), with a fresh profile and
// every request but the page's own file refused and remembered.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

async function open(file, { width = 1400, height = 1000, scale = 1 } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sonvix-chromium-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  // Chromium's sandbox refuses to start as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.SONVIX_CHROMIUM || 'chromium',
    headless: true,  // puppeteer passes --headless
    userDataDir: profile,
    args,
    defaultViewport: { width, height, deviceScaleFactor: scale },
  });
  const page = await browser.newPage();
  const url = 'file://' + path.resolve(file);
  const requests = [];
  const errors = [];
  await page.setRequestInterception(true);
  page.on('request', r => {
    if (r.url() === url) return r.continue();
    requests.push(r.url());
    return r.abort();
  });
  page.on('pageerror', e => errors.push(String(e)));
  page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
  const close = async () => {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { browser, page, url, requests, errors, close };
}

module.exports = { open };
