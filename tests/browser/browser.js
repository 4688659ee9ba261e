// Headless Chromium from the system (never a downloaded browser), with the fake
// bridge injected before any page script runs.
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { createFakeBridge } from '../page/fake-bridge.js';
import { startServer } from './server.js';

export const CHROMIUM = process.env.BRIMBLE_CHROMIUM || '/usr/bin/chromium';

export function launch() {
  // Playwright gives every launch a fresh, temporary --user-data-dir.
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// A fresh context (own storage) with the fake bridge as the shell's global.
// `fakeOpts` must be JSON data; `storage` entries are set before the page runs.
export async function openPage(browser, baseUrl, { fake = {}, storage = {}, viewport = { width: 1280, height: 800 } } = {}) {
  const context = await browser.newContext({ viewport });
  await context.addInitScript({
    content:
      `window.__BRIMBLE__ = (${createFakeBridge.toString()})(${JSON.stringify(fake)});\n` +
      `for (const [k, v] of Object.entries(${JSON.stringify(storage)})) localStorage.setItem(k, v);`,
  });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error' || msg.type() === 'warning') problems.push(`${msg.type()}: ${msg.text()}`);
  });
  page.on('pageerror', (err) => problems.push('pageerror: ' + err.message));
  page.on('requestfailed', (req) => problems.push('requestfailed: ' + req.url()));
  page.on('response', (res) => {
    if (res.status() >= 400) problems.push(`HTTP ${res.status()}: ${res.url()}`);
  });
  await page.goto(baseUrl + 'index.html');
  return { context, page, problems };
}

// Storage of a page past its first launch: disclaimer accepted, tour seen (its bubbles
// would lie over what a test clicks).
export const PAST_FIRST_LAUNCH = Object.freeze({ 'brimble-disclaimer-accepted': '1', coachingMarksShown: '1' });

// For a test file: dist/ is served and Chromium started before its tests, and both end
// after them. `open(opts)` opens a page as openPage does; `url` is where dist/ is served.
export function useBrowser() {
  let browser;
  let server;
  before(async () => {
    server = await startServer();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    get url() {
      return server.url;
    },
    open: (opts) => openPage(browser, server.url, opts),
  };
}

// Waits for the page's start-up to finish; gives true.
export const startupDone = (page) => page.evaluate(() => import('./app.js').then((m) => m.startup).then(() => true));
