// Community catalogue benchmark (run by hand): `node bench/community.mjs`.
// In headless Chromium on the real page against the stand-in service: one search keystroke
// over 500 plugin documents, all matching, redrawing the grid with its style and layout,
// beside a bare append of the same cards; and the filter and sort alone over 5,000 documents,
// beside a plain copy of the list, both measured in the same run.
import { launch, openPage, PAST_FIRST_LAUNCH } from '../tests/browser/browser.js';
import { startServer } from '../tests/browser/server.js';
import { startCommunityService } from '../tests/support/community-service.mjs';

const words = ['Map', 'Tracker', 'Sound', 'Chat', 'Timer', 'Helper', 'Panel', 'Quest', 'Loot', 'Path'];
const docs = {};
for (let i = 0; i < 500; i++) {
  docs[`plugins/plugin-${i}`] = {
    pluginId: `plugin-${i}`, name: `${words[i % 10]} plugin ${i}`, version: `1.${i % 7}.0`, authorUid: `u${i % 40}`,
    authorName: `Author ${i % 40}`, description: `A ${words[(i * 3) % 10].toLowerCase()} plugin that helps with number ${i}.`,
    zipUrl: 'http://127.0.0.1:8766/x.zip', likes: (i * 37) % 101, archived: false, featured: i % 50 === 0,
    publishedAt: { __ts: 1700000000000 + i * 1000 }, updatedAt: { __ts: 1700000000000 + i * 1000 },
  };
}
const svc = await startCommunityService({ seed: { docs } });
const server = await startServer({ community: { url: svc.url } });
const browser = await launch();
const ms = (v) => v.toFixed(3) + ' ms';
try {
  const { page } = await openPage(browser, server.url, { storage: { ...PAST_FIRST_LAUNCH, 'brimble-community-policy-accepted': '1' } });
  await page.evaluate(() => import('./app.js').then((m) => m.startup));
  await page.click('#settings-btn');
  await page.click('.settings-nav-item[data-settings-section="community-section"]');
  await page.waitForFunction(() => document.querySelectorAll('#community-grid .community-card').length === 500);

  const keystroke = await page.evaluate(async () => {
    const grid = document.getElementById('community-grid');
    const field = document.getElementById('community-search');
    const med = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
    // Both texts match every document ("plugin" is in every name and description).
    const texts = ['plugin', 'plugi', 'plug', 'plugin '];
    const times = [];
    for (let r = 0; r < 41; r++) {
      field.value = texts[r % texts.length];
      const t = performance.now();
      field.dispatchEvent(new Event('input'));
      void grid.getBoundingClientRect();
      void grid.lastElementChild.offsetTop;
      times.push(performance.now() - t);
      await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
    }
    const shown = grid.children.length;
    // Keystrokes that change what is shown: 50 plugins, then all 500 again.
    const changing = [];
    for (let r = 0; r < 21; r++) {
      field.value = r % 2 ? 'plugin' : 'map ';
      const t = performance.now();
      field.dispatchEvent(new Event('input'));
      void grid.getBoundingClientRect();
      void grid.lastElementChild.offsetTop;
      changing.push(performance.now() - t);
      await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
    }
    // Baseline: the same 500 cards, copied, appended to an empty grid of the same look.
    const copies = [...grid.children].map((c) => c.cloneNode(true));
    const bare = document.createElement('div');
    bare.className = 'community-grid';
    grid.after(bare);
    grid.style.display = 'none';
    const base = [];
    for (let r = 0; r < 41; r++) {
      const t = performance.now();
      bare.replaceChildren(...copies);
      void bare.getBoundingClientRect();
      void bare.lastElementChild.offsetTop;
      base.push(performance.now() - t);
      bare.replaceChildren();
      void bare.offsetHeight;
      await new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
    }
    bare.remove();
    grid.style.display = '';
    return { shown, median: med(times), changing: med(changing), base: med(base) };
  });
  console.log(`search keystroke: ${keystroke.shown} of 500 plugins shown; redraw with style and layout median ${ms(keystroke.median)} (target <= 16 ms)`);
  console.log(`  baseline, appending the same ${keystroke.shown} cards to an empty grid: median ${ms(keystroke.base)}`);
  console.log(`  keystrokes that switch between 50 and 500 shown cards: median ${ms(keystroke.changing)}`);

  const filter = await page.evaluate(async () => {
    const { visiblePlugins } = await import('./community-browse-model.js');
    const words = ['Map', 'Tracker', 'Sound', 'Chat', 'Timer', 'Helper', 'Panel', 'Quest', 'Loot', 'Path'];
    const at = (ms) => ({ toMillis: () => ms });
    const entries = [];
    for (let i = 0; i < 5000; i++) {
      entries.push({ id: `p${i}`, data: { pluginId: `p${i}`, name: `${words[i % 10]} plugin ${i}`, authorName: `Author ${i % 40}`,
        description: `A ${words[(i * 3) % 10].toLowerCase()} plugin for number ${i}.`, likes: (i * 37) % 101,
        featured: i % 50 === 0, archived: i % 97 === 0, publishedAt: at(1700000000000 + ((i * 7919) % 5000) * 1000) } });
    }
    const med = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
    // fresh: a new list each time (as after a reload or a like), so the sort runs anew.
    const run = (opts, fresh = false) => {
      const times = [];
      let n = 0;
      for (let r = 0; r < 41; r++) {
        const list = fresh ? entries.slice() : entries;
        const t = performance.now();
        n = visiblePlugins(list, opts).length;
        times.push(performance.now() - t);
      }
      return { n, median: med(times) };
    };
    const out = {
      newest: run({ search: 'plugin', sort: 'newest' }),
      popular: run({ search: 'plugin', sort: 'popular' }),
      name: run({ search: 'plugin', sort: 'name' }),
      narrow: run({ search: 'tracker', sort: 'newest' }),
      again: run({ search: 'plugin', sort: 'newest' }),
      coldNewest: run({ search: 'plugin', sort: 'newest' }, true),
      coldPopular: run({ search: 'plugin', sort: 'popular' }, true),
      coldName: run({ search: 'plugin', sort: 'name' }, true),
    };
    const base = [];
    for (let r = 0; r < 41; r++) {
      const t = performance.now();
      const copy = entries.filter((e) => e.data.archived !== true);
      if (copy.length === 0) throw new Error('empty');
      base.push(performance.now() - t);
    }
    out.base = med(base);
    return out;
  });
  for (const sort of ['newest', 'popular', 'name']) {
    console.log(`filter and sort "${sort}", 5,000 documents, all matching (${filter[sort].n} shown), a keystroke on the sorted list: median ${ms(filter[sort].median)} (target <= 2 ms)`);
  }
  console.log(`filter and sort "newest" again: median ${ms(filter.again.median)}`);
  console.log(`sorting anew each time (a new list, as after a reload or a like): "newest" ${ms(filter.coldNewest.median)}, "popular" ${ms(filter.coldPopular.median)}, "name" ${ms(filter.coldName.median)}`);
  console.log(`filter "tracker" (${filter.narrow.n} shown), sort "newest": median ${ms(filter.narrow.median)}`);
  console.log(`  baseline, copying the 5,000 entries without the archived ones: median ${ms(filter.base)}`);
} finally {
  await browser.close();
  await server.close();
  await svc.close();
}
