// Helpers window benchmark (run by hand): `node bench/helpers.mjs [runs]`.
// Headless Chromium with the fake bridge and a profile of 2,000 triggers, 1,000 aliases,
// 500 timers and 500 vitals triggers. Medians of the runs (default 20) for: opening the
// window (the four lists and the cookbook drawn, then a painted frame), one check-box
// toggle (save answered, list redrawn, painted) and the trigger catalogue opened with
// every category expanded. Beside each figure, a baseline measured in the same page: the
// triggers as plain text rows, one bare save_profile call, and a small dialog shown.
import { launch, openPage } from '../tests/browser/browser.js';
import { startServer } from '../tests/browser/server.js';
import { sampleProfile } from '../tests/page/fake-bridge.js';

const RUNS = Number(process.argv[2] || 20);
const uuid = (kind, i) => `${kind}0000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
const actions = [
  { type: 'SendCommand', command: 'kill $1' },
  { type: 'Highlight', fg: '#ff0000', bg: null, bold: true, italic: false, highlight_entire_line: true },
];
const profile = sampleProfile({
  triggers: Array.from({ length: 2000 }, (_, i) => ({
    id: uuid('a', i), name: i % 3 ? 'Trigger ' + i : '', pattern: '^(?:> )?Line number ' + i + ' (\\w+)\\.$', is_regex: true,
    group: i % 4 ? 'Combat' : '', enabled: i % 5 !== 0, sort_order: 0, actions,
    response_delay_enabled: false, response_delay_min_ms: 0, response_delay_max_ms: 0, color_match: null,
  })),
  aliases: Array.from({ length: 1000 }, (_, i) => ({
    id: uuid('b', i), name: '', pattern: 'k' + i, is_regex: false, expansion: 'kill thing ' + i + ';loot', group: 'G', enabled: true, sort_order: 0,
  })),
  timers: Array.from({ length: 500 }, (_, i) => ({
    id: uuid('c', i), name: 'Timer ' + i, group: '', enabled: true, sort_order: 0, duration_secs: 10 + i, is_random_duration: false,
    min_duration_secs: 5, max_duration_secs: 15, is_repeating: i % 2 === 0, max_repeat_count: 0, auto_start_on_connect: false,
    actions, warning_enabled: false, warning_offset_secs: 5, warning_actions: [], warning_message: '', warning_sound: null,
  })),
  vitals_triggers: Array.from({ length: 500 }, (_, i) => ({
    id: uuid('d', i), name: 'Vitals ' + i, field: 'HP', comparison: 'LessThan', value: i % 100, is_percentage: true, enabled: true, actions, cooldown_secs: 5,
  })),
});

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

const server = await startServer();
const browser = await launch();
try {
  const { page, context } = await openPage(browser, server.url, {
    fake: { profiles: [profile], settings: { last_profile_id: profile.id } },
    storage: { 'brimble-disclaimer-accepted': '1' },
  });
  await page.evaluate(() => import('./app.js').then((m) => m.startup));

  const figures = await page.evaluate(async (runs) => {
    const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const $ = (id) => document.getElementById(id);
    const times = { open: [], toggle: [], catalog: [], plainLists: [], plainCatalog: [], save: [], frame: [] };
    const plainRows = (n) => {
      const box = document.createElement('div');
      box.style.cssText = 'position:fixed;left:0;top:0;width:700px;height:400px;overflow:auto';
      document.body.appendChild(box);
      const t = performance.now();
      const frag = document.createDocumentFragment();
      for (let i = 0; i < n; i++) {
        const d = document.createElement('div');
        d.textContent = 'Trigger ' + i + ' ^(?:> )?Line number ' + i;
        frag.appendChild(d);
      }
      box.replaceChildren(frag);
      void box.scrollHeight;
      return { t, box };
    };
    const stored = await window.__BRIMBLE__.core.invoke('load_profile', { id: $('profile-select').value });
    for (let r = 0; r < runs; r++) {
      let t = performance.now();
      $('automation-btn').click();
      await painted();
      times.open.push(performance.now() - t);

      const list = $('triggers-list');
      const changed = new Promise((resolve) => {
        const mo = new MutationObserver(() => {
          mo.disconnect();
          resolve();
        });
        mo.observe(list, { childList: true });
      });
      t = performance.now();
      list.querySelectorAll('.automation-toggle')[r].click();
      await changed;
      await painted();
      times.toggle.push(performance.now() - t);
      document.querySelector('#automation-modal .modal-close').click();

      t = performance.now();
      $('trigger-catalog-btn').click();
      for (const h of document.querySelectorAll('.catalog-category-name')) h.click();
      await painted();
      times.catalog.push(performance.now() - t);
      document.querySelector('#trigger-catalog-modal .modal-close').click();
      await painted();

      const lists = plainRows(2000);
      await painted();
      times.plainLists.push(performance.now() - lists.t);
      lists.box.remove();
      t = performance.now();
      $('profile-modal').classList.remove('hidden');
      await painted();
      times.plainCatalog.push(performance.now() - t);
      $('profile-modal').classList.add('hidden');
      await painted();
      t = performance.now();
      await painted();
      times.frame.push(performance.now() - t);
      t = performance.now();
      await window.__BRIMBLE__.core.invoke('save_profile', { profile: stored });
      times.save.push(performance.now() - t);
    }
    return times;
  }, RUNS);

  const ms = (k) => median(figures[k]).toFixed(1) + ' ms';
  console.log(`profile: 2000 triggers, 1000 aliases, 500 timers, 500 vitals triggers; medians of ${RUNS} runs`);
  console.log(`open Helpers:        ${ms('open')}   (target 150 ms; baseline: the 2000 triggers as plain text rows, laid out and painted ${ms('plainLists')})`);
  console.log(`check-box toggle:    ${ms('toggle')}   (target 30 ms; baseline: one bare save_profile of the profile through the fake bridge ${ms('save')})`);
  console.log(`an empty painted frame, for scale: ${ms('frame')}`);
  console.log(`catalogue expanded:  ${ms('catalog')}   (target 50 ms; baseline: the profile editor, a small dialog, shown and painted ${ms('plainCatalog')})`);
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
