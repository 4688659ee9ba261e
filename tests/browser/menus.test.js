import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PAST_FIRST_LAUNCH, startupDone, useBrowser } from './browser.js';

const ACCEPTED = PAST_FIRST_LAUNCH;
const VIEW = { width: 1000, height: 640 };
const chromium = useBrowser();

// A connected page with a player-coloured name, an MXP element and a soul provider.
async function menuPage() {
  const { context, page, problems } = await chromium.open({ storage: ACCEPTED, viewport: VIEW });
  await startupDone(page);
  await page.evaluate(() => {
    window.__brimbleSoulCategories = () => [
      { name: 'Friendly', souls: ['hug', 'wave', 'smile'] },
      { name: 'Rude', souls: ['poke'] },
    ];
    window.__brimbleSoulEnabled = () => true;
    window.__brimbleSoulIsTargetable = () => true;
    window.__brimbleSoulAdverbs = (s) => (s === 'wave' ? ['happily', 'sadly', 'wildly', 'slowly'] : []);
    window.__brimbleSoulFavourites = () => ['hug'];
    window.__BRIMBLE__.state.connected = true;
    window.__BRIMBLE__.emit('mud-status', 'connected');
    const s = (text, o = {}) => ({ text, fg: null, bg: null, bold: false, italic: false, underline: false, ...o });
    window.__BRIMBLE__.emit('mud-output', {
      type: 'line',
      line_id: 1,
      segments: [s('The Amazing Sir Bob', { fg: '#55ffff', bold: true }), s(' waves. There are two obvious exits: north and south.')],
    });
    const menu = [{ label: 'Look at the goblin', command: 'look goblin' }, { label: 'Consider a goblin', command: 'consider a goblin' }];
    window.__BRIMBLE__.emit('mud-output', {
      type: 'line',
      line_id: 2,
      segments: [s('You see '), s('a goblin', { fg: '#aa0000', interactable: { kind: 'living', name: 'goblin', menu } }), s(' here. See https://example.org/wiki.')],
    });
  });
  await page.waitForSelector('.player-link');
  return { context, page, problems };
}

// Opens the menu of `selector` as if clicked at (x, y); answers the menu's box.
const openAt = (page, selector, x, y) =>
  page.evaluate(
    ([sel, cx, cy]) => {
      document.querySelector(sel).dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: cx, clientY: cy }));
      const r = document.getElementById('player-context-menu').getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
    },
    [selector, x, y],
  );

test('menus stay 4 px inside the viewport at every corner, and never above or left of 0', async () => {
  const { context, page, problems } = await menuPage();
  try {
    const { width: W, height: H } = VIEW;
    for (const sel of ['.player-link', '.mxp-link']) {
      const tl = await openAt(page, sel, 0, 0);
      assert.deepEqual([tl.left, tl.top], [0, 0], sel + ' top left');
      const tr = await openAt(page, sel, W - 1, 0);
      assert.deepEqual([tr.top, Math.round(tr.right)], [0, W - 4], sel + ' top right');
      const bl = await openAt(page, sel, 0, H - 1);
      assert.deepEqual([bl.left, Math.round(bl.bottom)], [0, H - 4], sel + ' bottom left');
      const br = await openAt(page, sel, W - 1, H - 1);
      assert.deepEqual([Math.round(br.right), Math.round(br.bottom)], [W - 4, H - 4], sel + ' bottom right');
      assert.ok(br.width >= 140, 'minimum width');
    }
    // a category opened at the bottom: the menu is placed again
    await openAt(page, '.player-link', 40, H - 1);
    await page.click('.ctx-cat-header');
    const grown = await page.evaluate(() => document.getElementById('player-context-menu').getBoundingClientRect().bottom);
    assert.equal(Math.round(grown), H - 4);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the adverb sub-menu opens beside its soul and flips to the left at the right edge', async () => {
  const { context, page, problems } = await menuPage();
  try {
    const subBox = async () => {
      await page.hover('.ctx-soul:has(.ctx-arrow)');
      await page.waitForSelector('.ctx-submenu');
      // placed in the next animation frame
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      return page.evaluate(() => {
        const box = (e) => e.getBoundingClientRect().toJSON();
        return { item: box(document.querySelector('.ctx-soul:has(.ctx-arrow)')), sub: box(document.querySelector('.ctx-submenu')) };
      });
    };
    await openAt(page, '.player-link', 100, 100);
    await page.click('.ctx-cat-header');
    const right = await subBox();
    assert.equal(Math.round(right.sub.left), Math.round(right.item.right), 'to the right of its soul');
    assert.equal(Math.round(right.sub.top), Math.round(right.item.top));

    await openAt(page, '.player-link', VIEW.width - 1, 100);
    await page.click('.ctx-cat-header');
    const left = await subBox();
    assert.equal(Math.round(left.sub.right), Math.round(left.item.left), 'flipped to the left');
    assert.ok(left.sub.left >= 0);
    await page.screenshot({ path: '/tmp/brimble-menus.png' });
    // a press on the sub-menu keeps the menu; a pick sends and closes both
    await page.click('.ctx-submenu .ctx-item:nth-child(3)');
    assert.equal(await page.locator('#player-context-menu, .ctx-submenu').count(), 0);
    const sent = await page.evaluate(() => window.__BRIMBLE__.callsOf('send_command').map((c) => c.args.command));
    assert.deepEqual(sent, ['wave bob sadly']);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
