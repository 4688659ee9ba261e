// Layout drag benchmark (run by hand): `node bench/layout-drag.mjs [seconds per phase]`.
// The real page in headless Chromium with a 5,000-line output kept flowing at 2,000
// lines/s through "mud-output", a right zone of two columns holding three panels and
// two floating windows. Phases: the flood alone (the baseline), dragging a floating
// window in the default mode, dragging the column splitter; the pointer moves 60
// times a second through real input. Prints frame intervals (requestAnimationFrame)
// p50/p95/max per phase. Target: p95 within 16.7 ms in each drag. FLOOD_RATE=0 runs
// the same phases without the flood, to tell the drag's own cost from the output's.
import { launch, openPage } from '../tests/browser/browser.js';
import { startServer } from '../tests/browser/server.js';
import { installTestPanels } from '../tests/page/harness.js';

const SECONDS = Number(process.argv[2] || 10);
const RATE = Number(process.env.FLOOD_RATE || 2000);
const MOVES_PER_S = 60;

const server = await startServer();
const browser = await launch();
try {
  const { page, context } = await openPage(browser, server.url, { storage: { 'brimble-disclaimer-accepted': '1' } });
  await page.evaluate(() => import('./app.js').then((m) => m.startup));
  await page.addScriptTag({ content: `window.__installTestPanels = ${installTestPanels.toString()};` });
  await page.evaluate(async (rate) => {
    const lm = await import('./layout-manager.js');
    window.__installTestPanels(window, ['p1', 'p2', 'p3', 'f1', 'f2'].map((id) => ({ id, text: 'Panel ' + id + ' '.repeat(3) + 'x'.repeat(400) })));
    lm.applyLayout({
      zones: { right: { columns: [{ windows: ['p1', 'p2'], flex: null }, { windows: ['p3'], flex: null }], size: 520 } },
      floating: [
        { pluginId: 'f1', x: 150, y: 150, width: 320, height: 240 },
        { pluginId: 'f2', x: 420, y: 380, width: 300, height: 220 },
      ],
      hiddenPanels: [],
    });
    window.__BRIMBLE__.emit('mud-status', 'connected');
    const colours = ['#aa0000', '#00aa00', '#55ffff', '#ffff55', null];
    let n = 0;
    const line = () => {
      n += 1;
      return {
        type: 'line',
        line_id: n,
        segments: [
          { text: '[' + n + '] ', fg: '#555555', bg: null, bold: false, italic: false, underline: false },
          { text: 'A goblin swings at you', fg: colours[n % 5], bg: null, bold: n % 3 === 0, italic: false, underline: false },
          { text: ' and misses. HP: 120/120 GP: 80/80', fg: null, bg: null, bold: false, italic: false, underline: false },
        ],
      };
    };
    for (let i = 0; i < 5000; i++) window.__BRIMBLE__.emit('mud-output', line());
    // The flood: every task hands over the lines due since the last one.
    const t0 = performance.now();
    let sent = 0;
    const chan = new MessageChannel();
    chan.port1.onmessage = () => {
      const due = Math.floor(((performance.now() - t0) * rate) / 1000);
      for (; sent < due; sent++) window.__BRIMBLE__.emit('mud-output', line());
      setTimeout(() => chan.port2.postMessage(0), 4);
    };
    chan.port2.postMessage(0);
    // Frame intervals, tagged with the phase running when the frame came.
    window.__phase = 'warm-up';
    window.__frames = [];
    let last = performance.now();
    const tick = (now) => {
      window.__frames.push([window.__phase, now - last]);
      last = now;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    // Time spent in the page's move handlers: from the window's capture listener to
    // its bubble listener, which run first and last for every move.
    window.__handler = [];
    let t = 0;
    window.addEventListener('mousemove', () => { t = performance.now(); }, true);
    window.addEventListener('mousemove', () => window.__handler.push([window.__phase, performance.now() - t]));
  }, RATE);

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const phase = (name) => page.evaluate((n) => {
    window.__phase = n;
  }, name);
  const box = async (sel) => page.locator(sel).first().boundingBox();

  // Pointer input through the browser's own input pipeline (DevTools protocol), sent
  // without waiting for each to be handled, so a busy page cannot slow the pace.
  const cdp = await context.newCDPSession(page);
  const mouse = (type, x, y, extra = {}) =>
    cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1, ...extra });

  // `path(i)` gives the pointer's point for move i; a phase lasts SECONDS with a move
  // every 1/60 s. Answers the last point.
  const delivered = {};
  async function movePhase(name, path) {
    await phase(name);
    const pending = [];
    const start = Date.now();
    let i = 0;
    let last = path(0);
    while (Date.now() - start < SECONDS * 1000) {
      last = path(i);
      pending.push(mouse('mouseMoved', ...last));
      i += 1;
      const wait = start + (i * 1000) / MOVES_PER_S - Date.now();
      if (wait > 0) await sleep(wait);
    }
    await Promise.all(pending);
    delivered[name] = i / SECONDS;
    await phase('between');
    return last;
  }

  await sleep(1000);
  await phase('flood alone');
  await sleep(SECONDS * 1000);

  const t = await box('[data-floating="f1"] .floating-title');
  const sx = t.x + 20;
  const sy = t.y + t.height / 2;
  await mouse('mouseMoved', sx, sy, { buttons: 0, button: 'none' });
  await mouse('mousePressed', sx, sy);
  // A loop over the game area and into the right zone, so snapping and dock targets run.
  let end = await movePhase('floating drag', (i) => {
    const a = (i / 120) * Math.PI * 2;
    return [sx + 380 + 360 * Math.cos(a), sy + 200 + 160 * Math.sin(a)];
  });
  // Alt: released where it is, floating
  await mouse('mouseReleased', ...end, { modifiers: 1 });

  const s = await box('#dock-right .dock-column-splitter');
  const cx = s.x + s.width / 2;
  const cy = s.y + s.height / 2;
  await mouse('mouseMoved', cx, cy, { buttons: 0, button: 'none' });
  await mouse('mousePressed', cx, cy);
  end = await movePhase('column splitter drag', (i) => [cx + 120 * Math.sin((i / 90) * Math.PI * 2), cy]);
  await mouse('mouseReleased', ...end);

  const frames = await page.evaluate(() => window.__frames);
  const handler = await page.evaluate(() => window.__handler);
  const state = await page.evaluate(async () => {
    const lm = await import('./layout-manager.js');
    const doc = lm.getLayoutState();
    return { floating: doc.floating.map((f) => f.pluginId), lines: document.getElementById('game-output').children.length };
  });
  const stats = (name, list = frames) => {
    const v = list.filter(([p]) => p === name).map(([, d]) => d).sort((a, b) => a - b);
    const q = (f) => v[Math.min(v.length - 1, Math.floor(f * v.length))];
    return { n: v.length, p50: q(0.5), p95: q(0.95), max: v[v.length - 1] };
  };
  console.log(`output: ${state.lines} lines shown, flood ${RATE} lines/s; ${SECONDS} s per phase, ${MOVES_PER_S} moves/s`);
  const base = stats('flood alone');
  for (const name of ['flood alone', 'floating drag', 'column splitter drag']) {
    const r = stats(name);
    // rAF timestamps of a 60 Hz display jitter by a fraction of a millisecond
    const met = r.p95 <= 16.7 + 0.5 ? 'met' : 'missed';
    const vs = name === 'flood alone' ? '(baseline)' : `(baseline p95 ${base.p95.toFixed(1)} ms; target p95 <= 16.7 ms: ${met})`;
    const h = delivered[name] ? stats(name, handler) : null;
    const moves = h ? `; moves sent ${delivered[name].toFixed(0)}/s, handled ${(h.n / SECONDS).toFixed(0)}/s, handler p50 ${h.p50.toFixed(2)} ms p95 ${h.p95.toFixed(2)} ms` : '';
    console.log(`${name.padEnd(22)} frames ${String(r.n).padStart(4)}  p50 ${r.p50.toFixed(1)} ms  p95 ${r.p95.toFixed(1)} ms  max ${r.max.toFixed(1)} ms  ${vs}${moves}`);
  }
  console.log(`floating after the drags: ${state.floating.join(', ')}`);
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
