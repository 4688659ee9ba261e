// Page rendering benchmark (run by hand): `node bench/page-render.mjs [lines] [offered lines/s]`.
// Feeds fake "mud-output" events to the real page in headless Chromium, in batches as
// the shell delivers them (everything queued since the last batch), and prints lines per second with the 5000-line limit in
// force, against a naive renderer (one element appended, one old line removed and one
// layout read per line) measured in the same run, and the page's heap as it goes.
import { launch, openPage } from '../tests/browser/browser.js';
import { startServer } from '../tests/browser/server.js';
import { feedLines } from './page-feed.mjs';

const TOTAL = Number(process.argv[2] || 100000);
// Offered rate, well above what the page can render, so the page sets the pace.
const OFFERED = Number(process.argv[3] || 200000);

const server = await startServer();
const browser = await launch();
try {
  const { page, context } = await openPage(browser, server.url, { storage: { 'brimble-disclaimer-accepted': '1' } });
  await page.evaluate(() => import('./app.js').then((m) => m.startup));
  await page.evaluate(() => window.__BRIMBLE__.emit('mud-status', 'connected'));
  const cdp = await context.newCDPSession(page);
  const heapMB = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    // The script heap and the DOM's own (embedder) heap.
    const { usedSize, embedderHeapUsedSize = 0 } = await cdp.send('Runtime.getHeapUsage');
    return [usedSize / 1048576, embedderHeapUsedSize / 1048576];
  };

  const run = (mode, from, count, rate) => feedLines(page, mode, from, count, rate);

  const warm = 5000;
  await run('page', 1, warm, OFFERED);
  const heapStart = await heapMB();
  const marks = [];
  let done = warm;
  let pageMs = 0;
  const step = Math.max(warm, Math.floor(TOTAL / 4));
  while (done < TOTAL) {
    const n = Math.min(step, TOTAL - done);
    pageMs += await run('page', done + 1, n, OFFERED);
    done += n;
    marks.push([done, await heapMB()]);
  }
  const count = await page.evaluate(() => document.getElementById('game-output').children.length);

  // The naive renderer in the same page and run, with the pane already full.
  const naiveLines = Math.min(1000, TOTAL);
  const naiveMs = await run('naive', TOTAL + 1, naiveLines, OFFERED);

  // How fast this machine's engine lays out plain text lines at all, to read the
  // figures above against: 2000 one-line divs in a detached-size box, median of 5.
  const engineUs = await page.evaluate(() => {
    const box = document.createElement('div');
    box.style.cssText = 'position:absolute;left:-9999px;top:0;width:800px;height:400px;overflow:auto;white-space:pre-wrap;font:14px monospace';
    document.body.appendChild(box);
    const times = [];
    for (let r = 0; r < 5; r++) {
      const frag = document.createDocumentFragment();
      for (let i = 0; i < 2000; i++) {
        const d = document.createElement('div');
        d.textContent = '[' + i + '] A goblin swings at you and misses. HP: 120/120 GP: 80/80';
        frag.appendChild(d);
      }
      const t = performance.now();
      box.replaceChildren(frag);
      void box.scrollHeight;
      times.push(performance.now() - t);
    }
    box.remove();
    times.sort((a, b) => a - b);
    return (times[2] / 2000) * 1000;
  });

  const pageRate = ((TOTAL - warm) / pageMs) * 1000;
  const naiveRate = (naiveLines / naiveMs) * 1000;
  console.log(`lines rendered: ${TOTAL}, offered at ${OFFERED} lines/s; pane holds ${count} lines`);
  console.log(`page:  ${Math.round(pageRate)} lines/s`);
  console.log(`naive: ${Math.round(naiveRate)} lines/s (one insert, prune and layout read per line)`);
  console.log(`ratio: ${(pageRate / naiveRate).toFixed(2)}x`);
  console.log(`engine: ${engineUs.toFixed(1)} us to lay out one plain line (so at most ${Math.round(1e6 / engineUs)} lines/s if every line were laid out)`);
  const heapLine = (n, [js, dom]) => console.log(`heap after ${n} lines: script ${js.toFixed(1)} MB, DOM ${dom.toFixed(1)} MB`);
  heapLine(warm, heapStart);
  for (const [n, mb] of marks) heapLine(n, mb);
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
