// Session-log benchmark (run by hand): `node bench/session-log.mjs [lines] [page lines]`.
// 1. The three line forms on one core: lines of four segments through each, in lines per
//    second (target: 1,000,000 per form), beside two baselines of the same run: joining
//    the segments' texts (the least any form does) and JSON.stringify of the segments.
// 2. The page in headless Chromium: its render rate with an HTML log open against the
//    same page without a log, in the same run (target: 90 %), and how long the log trails.
import { segmentsToHtml, segmentsToPlain, segmentsToAnsi, formatLogLine } from '../dist/session-log.js';
import { launch, openPage } from '../tests/browser/browser.js';
import { startServer } from '../tests/browser/server.js';
import { feedLines } from './page-feed.mjs';

const LINES = Number(process.argv[2] || 100000);
const PAGE_LINES = Number(process.argv[3] || 40000);

const COLOURS = ['#aa0000', '#00aa00', '#55ffff', '#123456', null];
const lines = [];
for (let i = 0; i < LINES; i++) {
  lines.push([
    { text: '[' + i + '] ', fg: '#555555', bg: null, bold: false, italic: false, underline: false },
    { text: 'A goblin <swings> at you', fg: COLOURS[i % 5], bg: null, bold: i % 3 === 0, italic: false, underline: false },
    { text: ' & misses. ', fg: null, bg: i % 7 === 0 ? '#0000aa' : null, bold: false, italic: i % 4 === 0, underline: false },
    { text: 'HP: 120/120 GP: 80/80', fg: '#ffff55', bg: null, bold: false, italic: false, underline: i % 5 === 0 },
  ]);
}

// Best of five passes, in lines per second; the checksum keeps the work from being dropped.
function rate(fn) {
  let best = Infinity;
  let sum = 0;
  for (let r = 0; r < 5; r++) {
    const t = process.hrtime.bigint();
    for (let i = 0; i < LINES; i++) sum += fn(lines[i]).length;
    const ms = Number(process.hrtime.bigint() - t) / 1e6;
    best = Math.min(best, ms);
  }
  return { perSec: (LINES / best) * 1000, sum };
}

const show = (name, r, note = '') => console.log(`${name.padEnd(22)} ${Math.round(r.perSec).toLocaleString('en').padStart(12)} lines/s${note}`);
const TARGET = 1e6;
const verdict = (r) => (r.perSec >= TARGET ? '  (target met)' : '  (BELOW the 1,000,000 target)');

console.log(`${LINES.toLocaleString('en')} lines of four segments, one core`);
show('baseline: join texts', rate((segs) => segs.map((s) => s.text).join('')));
show('baseline: JSON', rate((segs) => JSON.stringify(segs)));
const html = rate(segmentsToHtml);
const plain = rate(segmentsToPlain);
const ansi = rate(segmentsToAnsi);
show('HTML', html, verdict(html));
show('plain', plain, verdict(plain));
show('ANSI', ansi, verdict(ansi));
show('HTML, time-stamped', rate((segs) => formatLogLine('html', segs, '[12:34:56] ')));

// ---- The page with and without a log -------------------------------------------------

const server = await startServer();
const browser = await launch();
try {
  const pageRate = async (logging) => {
    const { page, context } = await openPage(browser, server.url, {
      storage: { 'brimble-disclaimer-accepted': '1' },
      fake: { settings: { log_enabled: true, log_format: 'html', log_folder: '/tmp/bench-logs' } },
    });
    await page.evaluate(() => import('./app.js').then((m) => m.startup));
    await page.evaluate(() => window.__BRIMBLE__.emit('mud-status', 'connected'));
    if (logging) {
      await page.evaluate(() => {
        // The log's lines as the backend would write them, counted.
        window.__logged = 0;
        window.__BRIMBLE__.handle('log_append', (a) => {
          window.__logged += a.text.split('\n').length;
          return null;
        });
        document.getElementById('log-toggle-btn').click();
      });
      await page.waitForFunction(() => window.__BRIMBLE__.state.log !== null);
    }
    const warm = 5000;
    await feedLines(page, 'page', 1, warm, 200000);
    if (logging) await page.waitForFunction((n) => window.__logged >= n, warm, { polling: 10 });
    const t0 = await page.evaluate(() => performance.now());
    const ms = await feedLines(page, 'page', warm + 1, PAGE_LINES, 200000);
    let total = ms;
    if (logging) {
      // Until the last line has reached the backend, too.
      await page.waitForFunction((n) => window.__logged >= n, warm + PAGE_LINES, { polling: 10, timeout: 120000 });
      total = (await page.evaluate(() => performance.now())) - t0;
    }
    await context.close();
    return { perSec: (PAGE_LINES / total) * 1000, rendered: (PAGE_LINES / ms) * 1000 };
  };
  // Alternating runs, best of two each, so a busy moment of the machine hits both.
  const off = [];
  const on = [];
  for (let r = 0; r < 2; r++) {
    off.push(await pageRate(false));
    on.push(await pageRate(true));
  }
  const best = (xs) => xs.reduce((a, b) => (b.rendered > a.rendered ? b : a));
  const o = best(off);
  const n = best(on);
  console.log(`\npage in Chromium, ${PAGE_LINES.toLocaleString('en')} lines after 5,000 to warm up`);
  console.log(`without a log:    ${Math.round(o.rendered).toLocaleString('en').padStart(9)} lines/s shown`);
  console.log(`with an HTML log: ${Math.round(n.rendered).toLocaleString('en').padStart(9)} lines/s shown`);
  const ratio = n.rendered / o.rendered;
  console.log(`ratio: ${(ratio * 100).toFixed(1)} %${ratio >= 0.9 ? '  (target met)' : '  (BELOW the 90 % target)'}`);
  // The log trails a flood: lines wait in the page until the bridge answers the call before.
  console.log(`log: the last line reached log_append after ${Math.round(PAGE_LINES / n.perSec * 1000)} ms (shown after ${Math.round(PAGE_LINES / n.rendered * 1000)} ms), ${Math.round(n.perSec).toLocaleString('en')} lines/s end to end`);
} finally {
  await browser.close();
  await server.close();
}
