// Plugins in Chromium: panel styles reach only their own panel and keep their
// animations; the plugin manager's cards and README window (screenshots).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startupDone, useBrowser } from './browser.js';
import { pluginFake, ACCEPTED } from '../page/harness.js';

const SHOTS = process.env.BRIMBLE_SCREENSHOTS || path.resolve('build/screenshots');
const chromium = useBrowser();

async function started(fake) {
  const opened = await chromium.open({ storage: ACCEPTED, fake });
  await startupDone(opened.page);
  return opened;
}

test('scoped panel styles reach only their panel, and their keyframes animate', async () => {
  const css = `.box, .other { color: rgb(255, 0, 0); }
@media (min-width: 1px) { .box { font-weight: 700; } }
@keyframes grow { from { width: 10px; } to { width: 300px; } }
.anim { animation: grow 60s linear; height: 4px; background: red; }`;
  const { page, context, problems } = await started(
    pluginFake([
      { id: 'a"1', html: '<div class="box">A</div><div class="anim"></div>', css, src: '' },
      { id: 'b', html: '<div class="box">B</div>', css: '.box { color: rgb(0, 0, 255); }', src: '' },
    ]),
  );
  const look = await page.evaluate(() => {
    const outside = document.createElement('div');
    outside.className = 'box anim';
    document.body.appendChild(outside);
    const inPanel = (id, sel) => [...document.querySelectorAll('[data-plugin-panel]')].find((p) => p.dataset.pluginPanel === id).querySelector(sel);
    const st = (el) => getComputedStyle(el);
    const anim = inPanel('a"1', '.anim');
    return {
      a: [st(inPanel('a"1', '.box')).color, st(inPanel('a"1', '.box')).fontWeight],
      b: st(inPanel('b', '.box')).color,
      outside: [st(outside).color, st(outside).fontWeight, outside.getAnimations().length],
      animations: anim.getAnimations().map((x) => x.animationName),
    };
  });
  assert.deepEqual(look.a, ['rgb(255, 0, 0)', '700']);
  assert.equal(look.b, 'rgb(0, 0, 255)');
  assert.notEqual(look.outside[0], 'rgb(255, 0, 0)');
  assert.deepEqual(look.outside.slice(1), ['400', 0]);
  assert.deepEqual(look.animations, ['grow']);
  // The animation advances: the width grows between two frames a moment apart.
  const widths = await page.evaluate(async () => {
    const anim = [...document.querySelectorAll('[data-plugin-panel] .anim')][0];
    const w1 = parseFloat(getComputedStyle(anim).width);
    await new Promise((r) => setTimeout(r, 300));
    return [w1, parseFloat(getComputedStyle(anim).width)];
  });
  assert.ok(widths[1] > widths[0], JSON.stringify(widths));
  assert.deepEqual(problems, []);
  await context.close();
});

test('plugin manager cards and README window look right', async () => {
  const readme = '# Map\n## What it does\nShows the **current room** and `exits`.\n- Click a room to walk there\n  with the speedwalk\n- Drag to pan\n### Settings\nNone yet.';
  const fake = pluginFake(
    [
      { id: 'builtin-map', name: 'Map', builtin: true, version: '2.3.1', description: 'Area maps with the current room', html: '<p>map</p>', files: { 'README.md': readme }, src: '' },
      { id: 'chat', name: 'Chat <Tabs>', version: '1.0.0', description: 'Channels in tabs', html: '<p>chat</p>', src: '' },
      { id: 'future', name: 'Future Thing', version: '0.1.0', minClientVersion: '9.0.0', description: 'Needs a newer Brimble' },
      { id: 'quiet', name: 'quiet', version: '0.2.0' },
    ],
    { settings: { disabled_plugins: ['quiet'] } },
  );
  const { page, context, problems } = await started(fake);
  // The settings dialog opens on its Plugins section.
  await page.click('#settings-btn');
  await page.waitForSelector('[data-plugin-card="builtin-map"] .plugin-more-btn:not(.hidden)');
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, 'plugin-cards.png') });
  const names = await page.$$eval('.plugin-card .plugin-name', (els) => els.map((e) => e.textContent));
  assert.deepEqual(names, ['Map', 'Chat <Tabs>', 'Future Thing', 'quiet']);
  await page.click('[data-plugin-card="builtin-map"] .plugin-more-btn');
  const shown = await page.evaluate(() => {
    const m = document.getElementById('plugin-readme-modal');
    return { open: !m.classList.contains('hidden'), z: getComputedStyle(m).zIndex, title: document.getElementById('plugin-readme-title').textContent };
  });
  assert.deepEqual(shown, { open: true, z: '100001', title: 'Map v2.3.1' });
  await page.screenshot({ path: path.join(SHOTS, 'plugin-readme.png') });
  assert.deepEqual(problems, ['warning: [future] requires Brimble v9.0.0, running v1.16.0; not loaded']);
  await context.close();
});
