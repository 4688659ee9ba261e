// The panel layout in Chromium with real pointer input: docked drags, slot splits,
// dock targets of floating drags, groups, collapse, titlebar buttons.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PAST_FIRST_LAUNCH, startupDone, useBrowser } from './browser.js';
import { columnIds, installTestPanels } from '../page/harness.js';

const ACCEPTED = PAST_FIRST_LAUNCH;
const PANELS = ['a', 'b', 'c', 'd', 'e'].map((id) => ({ id }));
const chromium = useBrowser();

const col = (...windows) => ({ windows, flex: null });
const zones = (o) => ({ zones: o, floating: [], hiddenPanels: [] });

// A started page with test panels and `doc` applied; window.__lm is the layout module.
async function layoutPage(doc, { panels = PANELS, viewport } = {}) {
  const { context, page, problems } = await chromium.open({ storage: ACCEPTED, viewport });
  await startupDone(page);
  await page.addScriptTag({ content: `window.__installTestPanels = ${installTestPanels.toString()};` });
  await page.evaluate(
    ([panels, doc]) =>
      import('./layout-manager.js').then((lm) => {
        window.__installTestPanels(window, panels);
        window.__lm = lm;
        lm.applyLayout(doc);
      }),
    [panels, doc],
  );
  return { context, page, problems };
}

const layout = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__lm.getLayoutState())));
const box = async (page, selector) => {
  const b = await page.locator(selector).first().boundingBox();
  assert.ok(b, `no box for ${selector}`);
  return { ...b, right: b.x + b.width, bottom: b.y + b.height, cx: b.x + b.width / 2, cy: b.y + b.height / 2 };
};
const titleOf = (id) => `[data-dock-window="${id}"] > .dock-window-titlebar > .dock-window-title`;
const floatTitle = (id) => `[data-floating="${id}"] .floating-title`;
const shown = (page, selector) => page.evaluate((s) => {
  const e = document.querySelector(s);
  return !!e && getComputedStyle(e).display !== 'none' && !e.classList.contains('hidden');
}, selector);

async function press(page, selector) {
  const t = await box(page, selector);
  await page.mouse.move(t.x + 10, t.cy);
  await page.mouse.down();
  return { x: t.x + 10, y: t.cy };
}
async function moveTo(page, x, y) {
  await page.mouse.move(x, y, { steps: 6 });
}
// Presses on `selector`, moves to (x, y) in steps and releases there.
async function dragTo(page, selector, x, y) {
  await press(page, selector);
  await moveTo(page, x, y);
  await page.mouse.up();
}

async function withPage(doc, opts, body) {
  const p = await layoutPage(doc, opts);
  try {
    await body(p.page);
    assert.deepEqual(p.problems, []);
  } finally {
    await p.context.close();
  }
}

const threeRight = zones({ right: { columns: [col('a', 'b', 'c')], size: 300 } });

test('docked drag: 8+7 px is no drag, 9+7 px starts one', async () => {
  await withPage(threeRight, {}, async (page) => {
    const before = await layout(page);
    const at = await press(page, titleOf('a'));
    await page.mouse.move(at.x + 8, at.y + 7);
    assert.equal(await page.locator('.reorder-dragging').count(), 0);
    await page.mouse.up();
    assert.deepEqual(await layout(page), before);
    await press(page, titleOf('a'));
    await page.mouse.move(at.x + 9, at.y + 7);
    assert.equal(await page.locator('[data-dock-window="a"].reorder-dragging').count(), 1, 'the drag began');
    await page.mouse.up();
    assert.deepEqual(columnIds(await layout(page), 'right'), [['a', 'b', 'c']], 'released over itself: no change');
    // a press on the title bar's buttons never drags
    const c = await box(page, '[data-dock-window="a"] .dock-window-collapse');
    await page.mouse.move(c.cx, c.cy);
    await page.mouse.down();
    await page.mouse.move(c.cx + 40, c.cy + 40, { steps: 4 });
    assert.equal(await page.locator('.reorder-dragging').count(), 0);
    await page.mouse.up();
  });
});

test('reorder within a column: to second, to third, to first; the line shows where', async () => {
  await withPage(threeRight, {}, async (page) => {
    // a into the lowest 30 % of b: second
    let t = await box(page, '[data-dock-window="b"]');
    await press(page, titleOf('a'));
    await moveTo(page, t.cx, t.y + t.height * 0.85);
    assert.ok(await shown(page, '.dock-reorder-indicator'));
    assert.equal(await shown(page, '.slot-split-overlay'), false);
    const line = await box(page, '.dock-reorder-indicator');
    assert.ok(Math.abs(line.cy - (t.bottom + 2)) <= 3, `line at ${line.cy}, gap after ${t.bottom}`);
    await page.mouse.up();
    assert.deepEqual(columnIds(await layout(page), 'right'), [['b', 'a', 'c']]);
    assert.equal(await shown(page, '.dock-reorder-indicator'), false);
    // b (first) into the lowest 30 % of c: third
    t = await box(page, '[data-dock-window="c"]');
    await dragTo(page, titleOf('b'), t.cx, t.y + t.height * 0.9);
    assert.deepEqual(columnIds(await layout(page), 'right'), [['a', 'c', 'b']]);
    // c into the top 30 % of a: first
    t = await box(page, '[data-dock-window="a"]');
    await dragTo(page, titleOf('c'), t.cx, t.y + t.height * 0.1);
    assert.deepEqual(columnIds(await layout(page), 'right'), [['c', 'a', 'b']]);
    const onScreen = await page.evaluate(() => [...document.querySelectorAll('#dock-right .dock-window')].map((w) => w.dataset.dockWindow));
    assert.deepEqual(onScreen, ['c', 'a', 'b']);
  });
});

test('slot split: overlay at 50 %, line at 25 % and 75 %, none in a narrow column; release makes a group', async () => {
  const doc = zones({
    right: { columns: [col('a', 'b')], size: 300 },
    left: { columns: [{ windows: ['c', 'd'], flex: '110 1 0px' }, { windows: ['e'], flex: '86 1 0px' }], size: 200 },
  });
  await withPage(doc, {}, async (page) => {
    const b = await box(page, '[data-dock-window="b"]');
    await press(page, titleOf('a'));
    for (const f of [0.25, 0.75]) {
      await moveTo(page, b.x + b.width * 0.25, b.y + b.height * f);
      assert.equal(await shown(page, '.slot-split-overlay'), false, `no overlay at ${f}`);
      assert.ok(await shown(page, '.dock-reorder-indicator'), `line at ${f}`);
    }
    await moveTo(page, b.x + b.width * 0.25, b.cy);
    assert.ok(await shown(page, '.slot-split-overlay'));
    assert.equal(await shown(page, '.dock-reorder-indicator'), false);
    const o = await box(page, '.slot-split-overlay');
    assert.ok(Math.abs(o.x - b.x) <= 1 && Math.abs(o.width - b.width / 2) <= 1, 'left half tinted');
    await page.screenshot({ path: '/tmp/brimble-layout-slot-split.png' });
    await page.mouse.up();
    const after = await layout(page);
    assert.deepEqual(after.zones.right.columns[0].groups.map((g) => g.members), [['a', 'b']], 'dragged first from the left half');
    assert.equal(await page.locator('#dock-right .dock-group [data-dock-window="a"]').count(), 1);

    // the narrow left column never offers a slot
    const cw = await box(page, '#dock-left .dock-column');
    assert.ok(cw.width < 120, `column ${cw.width} px wide`);
    const d = await box(page, '[data-dock-window="d"]');
    await press(page, titleOf('c'));
    await moveTo(page, d.cx, d.cy);
    assert.equal(await shown(page, '.slot-split-overlay'), false);
    await page.mouse.up();
  });
});

test('undock by dragging out, then dock into another zone\'s column', async () => {
  const doc = zones({ right: { columns: [col('a', 'b')], size: 300 }, left: { columns: [col('c')], size: 250 } });
  await withPage(doc, {}, async (page) => {
    const c = await box(page, '[data-dock-window="c"]');
    await press(page, titleOf('a'));
    await moveTo(page, 640, 300);
    assert.equal(await page.locator('[data-floating="a"]').count(), 1, 'floating under the pointer');
    const bar = await box(page, '[data-floating="a"] .floating-titlebar');
    // the pointer keeps its place on the title bar (give or take a 12 px snap)
    assert.ok(640 >= bar.x - 12 && 640 <= bar.right + 12 && 300 >= bar.y - 12 && 300 <= bar.bottom + 12, JSON.stringify(bar));
    assert.ok(await shown(page, '#drop-zones'));
    await moveTo(page, c.cx - 40, c.bottom - 20);
    assert.equal(await page.locator('#dock-left .dock-column.drop-target').count(), 1);
    await page.screenshot({ path: '/tmp/brimble-layout-join-column.png' });
    await page.mouse.up();
    const after = await layout(page);
    assert.deepEqual(columnIds(after, 'left'), [['c', 'a']]);
    assert.deepEqual(columnIds(after, 'right'), [['b']]);
    assert.deepEqual(after.floating, []);
    assert.equal(await shown(page, '#drop-zones'), false);
    assert.equal(await page.locator('.drop-target').count(), 0);
  });
});

test('floating drops: new column at the inner edge, between columns, below input-top; the corner docks top', async () => {
  const doc = {
    zones: {
      right: { columns: [col('a')], size: 300 },
      left: { columns: [col('b'), col('c')], size: 250 },
      'input-top': { columns: [col('e')], size: 160 },
    },
    floating: [{ pluginId: 'd', x: 500, y: 150, width: 300, height: 200 }],
    hiddenPanels: [],
  };
  await withPage(doc, {}, async (page) => {
    const first = await box(page, '#dock-right .dock-column');
    // high on the window, outside its middle, so no slot split comes first
    await dragTo(page, floatTitle('d'), first.x + 8, first.y + first.height * 0.1);
    let after = await layout(page);
    assert.deepEqual(columnIds(after, 'right'), [['d'], ['a']]);
    assert.equal(after.zones.right.size, 550, '+250 px');
    assert.equal((await box(page, '#dock-right')).width, 550);

    await page.evaluate(() => window.__lm.floatPanel('d', { x: 500, y: 150, width: 300, height: 200 }));
    const splitter = await box(page, '#dock-left .dock-column-splitter');
    await press(page, floatTitle('d'));
    await moveTo(page, splitter.cx + 5, splitter.y + splitter.height * 0.1);
    assert.ok(await shown(page, '.column-split-indicator'));
    await page.screenshot({ path: '/tmp/brimble-layout-column-split.png' });
    await page.mouse.up();
    after = await layout(page);
    assert.deepEqual(columnIds(after, 'left'), [['b'], ['d'], ['c']]);

    await page.evaluate(() => window.__lm.floatPanel('d', { x: 500, y: 150, width: 300, height: 200 }));
    const it = await box(page, '#dock-input-top .dock-column');
    await dragTo(page, floatTitle('d'), it.right - 8, it.cy);
    after = await layout(page);
    assert.deepEqual(columnIds(after, 'input-top'), [['e'], ['d']], 'a new column below');

    await page.evaluate(() => window.__lm.floatPanel('d', { x: 500, y: 150, width: 300, height: 200 }));
    await dragTo(page, floatTitle('d'), 5, 5);
    after = await layout(page);
    assert.deepEqual(columnIds(after, 'top'), [['d']]);
    assert.equal(await shown(page, '#dock-top'), true);
  });
});

test('the growth of a new column stops at 60 % of the viewport', async () => {
  const doc = {
    zones: { right: { columns: [col('a')], size: 300 } },
    floating: [{ pluginId: 'd', x: 100, y: 150, width: 300, height: 200 }],
    hiddenPanels: [],
  };
  await withPage(doc, { viewport: { width: 700, height: 700 } }, async (page) => {
    const first = await box(page, '#dock-right .dock-column');
    await press(page, floatTitle('d'));
    await moveTo(page, first.x + 8, first.y + first.height * 0.1);
    // every width the zone takes, so the growth shows before the zone bounds apply
    await page.evaluate(() => {
      const zone = document.getElementById('dock-right');
      window.__mo = new MutationObserver((records) => {
        for (const r of records) window.__widths.push(r.oldValue);
      });
      window.__widths = [];
      window.__mo.observe(zone, { attributes: true, attributeFilter: ['style'], attributeOldValue: true });
    });
    await page.mouse.up();
    const widths = await page.evaluate(() => window.__widths.map((v) => /width: ([^;]+)/.exec(v || '')?.[1]));
    assert.ok(widths.includes('420px'), `grew to 60 % of 700: ${widths}`);
    // then the zone bounds: shown at most 45 % of 700, less with the left zone's share;
    // the layout keeps the grown size for a larger window
    const shown = (await box(page, '#dock-right')).width;
    assert.ok(shown <= 315 && shown >= 200, `held to the bounds: ${shown}`);
    assert.equal((await layout(page)).zones.right.size, 420);
  });
});

test('Shift and Alt never dock, even over an edge band', async () => {
  const doc = { zones: {}, floating: [{ pluginId: 'd', x: 400, y: 200, width: 300, height: 200 }], hiddenPanels: [] };
  await withPage(doc, {}, async (page) => {
    for (const key of ['Shift', 'Alt', 'Shift+Alt']) {
      const keys = key.split('+');
      for (const k of keys) await page.keyboard.down(k);
      await dragTo(page, floatTitle('d'), 1270, 400);
      for (const k of keys.reverse()) await page.keyboard.up(k);
      const after = await layout(page);
      assert.deepEqual(after.floating.map((f) => f.pluginId), ['d'], `${key}: still floating`);
      assert.equal(await shown(page, '#drop-zones'), false);
      await page.evaluate(() => window.__lm.applyLayout({ zones: {}, floating: [{ pluginId: 'd', x: 400, y: 200, width: 300, height: 200 }] }));
    }
    // the default mode docks at the same place
    await dragTo(page, floatTitle('d'), 1270, 400);
    assert.deepEqual(columnIds(await layout(page), 'right'), [['d']]);
  });
});

test('groups: tab and split modes, floating one of two members, collapse round trip', async () => {
  const doc = zones({
    right: { columns: [{ windows: ['a', 'b', 'c'], flex: null, groups: [{ id: 'g1', members: ['a', 'b'], flex: null }] }], size: 300 },
  });
  await withPage(doc, {}, async (page) => {
    assert.equal(await page.locator('.dock-group > .dock-splitter').count(), 1);
    await page.hover('.dock-group');
    await page.click('.dock-group > .dock-group-toggle');
    let after = await layout(page);
    assert.deepEqual(after.zones.right.columns[0].groups, [{ id: 'g1', members: ['a', 'b'], flex: null, mode: 'tabs', active: 'a' }]);
    assert.equal(await page.locator('.dock-group .dock-tab').count(), 2);
    assert.equal(await page.locator('.dock-group > .dock-splitter').count(), 0);
    assert.equal(await shown(page, '[data-dock-window="b"]'), false);
    await page.click('.dock-tab[data-tab="b"]');
    assert.ok(await shown(page, '[data-dock-window="b"]'));
    assert.equal(await shown(page, '[data-dock-window="a"]'), false);
    await page.screenshot({ path: '/tmp/brimble-layout-tabs.png' });
    await page.click('.dock-tabstrip .dock-group-toggle');
    assert.ok(await shown(page, '[data-dock-window="a"]'));
    assert.equal(await page.locator('.dock-group > .dock-splitter').count(), 1);

    // collapse and expand keep the window's size
    await page.evaluate(() => {
      document.querySelector('[data-dock-window="c"]').style.flex = '0 0 150px';
    });
    await page.click('[data-dock-window="c"] .dock-window-collapse');
    assert.equal(Math.round((await box(page, '[data-dock-window="c"]')).height), 24);
    after = await layout(page);
    assert.deepEqual(after.zones.right.columns[0].windows[2], { pluginId: 'c', flex: '0 0 150px', collapsed: true });
    await page.click('[data-dock-window="c"] .dock-window-collapse');
    assert.equal(Math.round((await box(page, '[data-dock-window="c"]')).height), 150);

    // floating one member dissolves the group; the other keeps its place
    await page.click('[data-dock-window="a"] .dock-window-undock');
    after = await layout(page);
    assert.equal(after.zones.right.columns[0].groups, undefined);
    assert.equal(await page.locator('.dock-group').count(), 0);
    const order = await page.evaluate(() => [...document.querySelector('#dock-right .dock-column').children].map((e) => e.className.split(' ')[0] + ':' + (e.dataset.dockWindow || '')));
    assert.deepEqual(order, ['dock-window:b', 'dock-splitter:', 'dock-window:c']);
    assert.deepEqual(after.floating.map((f) => f.pluginId), ['a']);
  });
});

test('titlebar buttons stand B, A before the window\'s own, also after floating and docking back', async () => {
  await withPage(zones({ right: { columns: [col('a')], size: 300 } }), {}, async (page) => {
    await page.evaluate(() => {
      const e = window.__brimblePlugins.a;
      window.__clicks = [];
      e.titlebarButtons.push({ id: 'A', icon: 'A', title: 'first', className: 'pa', onClick: () => window.__clicks.push('A') });
      window.__brimbleRefreshTitlebarButtons('a');
      e.titlebarButtons.push({ id: 'B', icon: 'B', title: 'second', className: 'pb', onClick: () => window.__clicks.push('B') });
      window.__brimbleRefreshTitlebarButtons('a');
    });
    const buttons = (sel) => page.evaluate((s) => [...document.querySelectorAll(s + ' button')].map((b) => b.textContent), sel);
    const own = ['\u25BC', '\u21F1'];
    assert.deepEqual(await buttons('[data-dock-window="a"] .dock-window-titlebar'), ['B', 'A', ...own]);
    await page.click('[data-dock-window="a"] .dock-window-undock');
    assert.deepEqual(await buttons('[data-floating="a"] .floating-titlebar'), ['B', 'A', '\u25BC', '\u25A3', '\u00D7']);
    await page.click('[data-floating="a"] .floating-dock-btn');
    assert.deepEqual(await buttons('[data-dock-window="a"] .dock-window-titlebar'), ['B', 'A', ...own]);
    await page.click('[data-dock-window="a"] button.pa');
    assert.deepEqual(await page.evaluate(() => window.__clicks), ['A']);
    assert.deepEqual(columnIds(await layout(page), 'right'), [['a']], 'a plugin button starts no drag and no undock');
  });
});

test('a slot split whose target left the zone floats the panel at the release point', async () => {
  await withPage(zones({ right: { columns: [col('a', 'b')], size: 300 } }), {}, async (page) => {
    const b = await box(page, '[data-dock-window="b"]');
    await press(page, titleOf('a'));
    await moveTo(page, b.x + b.width * 0.75, b.cy);
    assert.ok(await shown(page, '.slot-split-overlay'));
    await page.evaluate(() => window.__lm.floatPanel('b'));
    await page.mouse.up();
    const after = await layout(page);
    assert.deepEqual(after.floating.map((f) => f.pluginId).sort(), ['a', 'b']);
    const a = after.floating.find((f) => f.pluginId === 'a');
    const at = await box(page, '[data-floating="a"]');
    assert.ok(Math.abs(a.x - at.x) <= 1 && Math.abs(a.y - at.y) <= 1);
    assert.ok(a.y > b.y - 10, `placed where it was dropped: ${a.x},${a.y}`);
    assert.equal(await page.locator('[data-floating="a"] .plugin-panel-content.active').count(), 1);
  });
});

test('a drag whose release was missed ends at the next move with no button held', async () => {
  const doc = { zones: {}, floating: [{ pluginId: 'd', x: 400, y: 200, width: 300, height: 200 }], hiddenPanels: [] };
  const { context, page, problems } = await layoutPage(doc);
  try {
    const cdp = await context.newCDPSession(page);
    await press(page, floatTitle('d'));
    await moveTo(page, 700, 300);
    await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: 720, y: 320, button: 'none', buttons: 0 });
    const ended = await layout(page);
    assert.equal(await shown(page, '#drop-zones'), false, 'the drag ended');
    await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: 900, y: 500, button: 'none', buttons: 0 });
    assert.deepEqual(await layout(page), ended, 'later moves no longer move the window');
    const d = ended.floating[0];
    assert.ok(d.x > 400 && d.y > 200, 'the position reached is kept');
    await page.mouse.up();
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('splitters: slot, column and zone handle sizes in the window', async () => {
  const doc = zones({ right: { columns: [col('a', 'b'), col('c')], size: 400 }, bottom: { columns: [col('d', 'e')], size: 200 } });
  await withPage(doc, {}, async (page) => {
    const s = await box(page, '#dock-right .dock-column-splitter');
    await page.mouse.move(s.cx, s.cy);
    await page.mouse.down();
    await page.mouse.move(s.cx - 1000, s.cy, { steps: 5 });
    await page.mouse.up();
    const cols = await page.evaluate(() => [...document.querySelectorAll('#dock-right .dock-column')].map((c) => c.style.flex));
    assert.match(cols[0], /^60 1 0px$/);
    let after = await layout(page);
    assert.equal(after.zones.right.columns[0].flex, '60 1 0px');

    const ss = await box(page, '#dock-bottom .dock-splitter');
    const dBox = await box(page, '[data-dock-window="d"]');
    await page.mouse.move(ss.cx, ss.cy);
    await page.mouse.down();
    await page.mouse.move(ss.cx - dBox.width, ss.cy, { steps: 5 });
    await page.mouse.up();
    assert.equal(Math.round((await box(page, '[data-dock-window="d"]')).width), 40);
    after = await layout(page);
    assert.equal(after.zones.bottom.columns[0].windows[0].flex, '0 0 40px');

    const h = await box(page, '#dock-right > .dock-resize');
    await page.mouse.move(h.cx, h.cy);
    await page.mouse.down();
    await page.mouse.move(h.cx - 100, h.cy, { steps: 5 });
    await page.mouse.up();
    after = await layout(page);
    assert.equal(after.zones.right.size, 500);
    assert.equal(Math.round((await box(page, '#dock-right')).width), 500);
    await page.screenshot({ path: '/tmp/brimble-layout-splitters.png' });
  });
});

test('floating window: snaps to the viewport edge with a guide, resizes no smaller than 200 x 60, comes back into reach', async () => {
  const doc = { zones: {}, floating: [{ pluginId: 'd', x: 300, y: 200, width: 300, height: 200 }], hiddenPanels: [] };
  await withPage(doc, {}, async (page) => {
    const at = await press(page, floatTitle('d'));
    // right side 8 px short of the viewport's right edge, nothing near the left side
    const dx = 1280 - 8 - (300 + 300);
    await moveTo(page, at.x + dx, at.y + 10);
    let w = await box(page, '[data-floating="d"]');
    assert.equal(Math.round(w.right), 1280, 'snapped to the right edge');
    assert.equal(await page.locator('.snap-guide-x').count(), 1);
    await moveTo(page, at.x + 100, at.y + 10);
    w = await box(page, '[data-floating="d"]');
    assert.deepEqual([Math.round(w.x), await page.locator('.snap-guide').count()], [400, 0], 'no edge near: follows the pointer');
    await page.mouse.up();
    assert.equal(await page.locator('.snap-guide').count(), 0);

    const g = await box(page, '[data-floating="d"] .floating-resize-handle');
    await page.mouse.move(g.cx, g.cy);
    await page.mouse.down();
    await page.mouse.move(g.cx - 500, g.cy - 500, { steps: 5 });
    await page.mouse.up();
    const rec = (await layout(page)).floating[0];
    assert.deepEqual([rec.width, rec.height], [200, 60]);

    await page.setViewportSize({ width: 380, height: 500 });
    await page.waitForFunction(() => parseFloat(document.querySelector('[data-floating="d"]').style.left) < 400);
    const moved = (await layout(page)).floating[0];
    assert.equal(moved.x, 340, 'at least 40 px stay in the viewport');
  });
});

test('a drop on the middle of a tab group\'s shown member adds a tab and keeps the tab shown', async () => {
  const doc = zones({
    right: { columns: [{ windows: ['a', 'b'], flex: null, groups: [{ id: 'g1', members: ['a', 'b'], flex: null, mode: 'tabs', active: 'b' }] }], size: 300 },
    bottom: { columns: [col('c')], size: 200 },
  });
  await withPage(doc, {}, async (page) => {
    const b = await box(page, '[data-dock-window="b"]');
    await press(page, titleOf('c'));
    await moveTo(page, b.x + b.width * 0.75, b.cy);
    assert.ok(await shown(page, '.slot-split-overlay'));
    await page.mouse.up();
    const g = (await layout(page)).zones.right.columns[0].groups[0];
    assert.deepEqual([g.members, g.mode, g.active], [['a', 'b', 'c'], 'tabs', 'b']);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.dock-tab')].map((t) => t.dataset.tab + (t.classList.contains('active') ? '*' : ''))), ['a', 'b*', 'c']);
    assert.equal(await shown(page, '#dock-bottom'), false, 'the emptied zone hides');
  });
});
