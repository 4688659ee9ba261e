// Plugin host benchmark (run by hand): `node bench/plugins.mjs [lines]`.
// In headless Chromium, pushes lines of 80 characters through runIncomingInterceptors
// and dispatchLineEvent with 10 plugins of 1 incoming interceptor, 1 line handler and
// 5 triggers (4 regular expressions, 1 text) each, and prints lines per second beside
// the same calls with no plugin loaded, measured in the same run. Target: 250,000/s.
import { launch, openPage } from '../tests/browser/browser.js';
import { startServer } from '../tests/browser/server.js';
import { pluginFake } from '../tests/page/harness.js';

const TOTAL = Number(process.argv[2] || 200000);
const TARGET = 250000;

const src = (i) => `
let seen = 0;
client.intercept.incoming((d) => (d.text.startsWith('#drop${i}#') ? null : undefined));
client.on('line', (l) => { seen += l.text.length; });
client.triggers.create({ pattern: /^You feel (\\w+) better/, action: () => {} });
client.triggers.create({ pattern: /^(\\w+) tells you: (.*)$/, action: () => {} });
client.triggers.create({ pattern: /\\bHP: (\\d+)\\/(\\d+)\\b/, action: () => {} });
client.triggers.create({ pattern: /^\\[guild\\] (\\w+): /, action: () => {} });
client.triggers.create({ pattern: 'Plugin${i} marker', action: () => {} });`;

const specs = Array.from({ length: 10 }, (_, i) => ({ id: 'bench-' + i, src: src(i) }));

const server = await startServer();
const browser = await launch();
try {
  const { page, context } = await openPage(browser, server.url, { storage: { 'brimble-disclaimer-accepted': '1' }, fake: pluginFake(specs) });
  await page.evaluate(() => import('./app.js').then((m) => m.startup));
  const loaded = await page.evaluate(() => Object.values(window.__brimblePlugins).filter((e) => e.client && e.triggers.length === 5).length);
  if (loaded !== 10) throw new Error('plugins loaded: ' + loaded);

  // Milliseconds for `count` lines through both calls; `empty` swaps in no plugins.
  const run = (count, empty) =>
    page.evaluate(
      async ([count, empty]) => {
        const host = await import('./plugin-loader.js');
        const words = ['goblin', 'sword', 'north', 'tells', 'gold', 'shield', 'HP:', 'guild', 'mana', 'you'];
        const lines = [];
        for (let i = 0; i < 1000; i++) {
          let t = '[' + i + '] ';
          for (let w = i; t.length < 80; w += 7) t += words[w % words.length] + ' ';
          t = t.slice(0, 80);
          lines.push({ text: t, segments: [{ text: t, fg: null, bg: null, bold: false, italic: false, underline: false }] });
        }
        const saved = window.__brimblePlugins;
        if (empty) window.__brimblePlugins = {};
        try {
          const t0 = performance.now();
          for (let i = 0; i < count; i++) {
            const res = host.runIncomingInterceptors(lines[i % 1000]);
            if (res !== null) host.dispatchLineEvent(res.text, res.segments);
          }
          return performance.now() - t0;
        } finally {
          window.__brimblePlugins = saved;
        }
      },
      [count, empty],
    );

  await run(20000, false); // warm-up
  await run(20000, true);
  const rate = (ms) => Math.round((TOTAL / ms) * 1000);
  const base = rate(await run(TOTAL, true));
  const withPlugins = rate(await run(TOTAL, false));
  console.log(`lines: ${TOTAL} of 80 characters`);
  console.log(`no plugins (baseline):                ${base.toLocaleString('en')} lines/s`);
  console.log(`10 plugins (1 interceptor, 1 handler, 5 triggers each): ${withPlugins.toLocaleString('en')} lines/s (${((withPlugins / base) * 100).toFixed(1)}% of baseline)`);
  console.log(`target ${TARGET.toLocaleString('en')} lines/s: ${withPlugins >= TARGET ? 'met' : 'NOT met'}`);
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
