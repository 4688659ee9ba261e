// Helpers window benchmark (run by hand): `node bench/helpers.mjs [runs]`.
// Headless Chromium with the fake bridge and the profile of bench/helpers-profile.mjs
// (2,000 triggers, 1,000 aliases, 500 timers, 500 vitals triggers). Medians of the runs
// (default 20) for: opening the window (the four lists and the cookbook drawn, then a
// painted frame), one check-box toggle, and the trigger catalogue opened with every
// category expanded. Beside each figure, a baseline measured in the same page: the
// triggers as plain text rows, one bare save_profile call, and a small dialog shown.
//
// The toggle counts from the click until the row's new dim state is painted with its save
// sent (the profile serialised and handed to the bridge), not until the save is answered.
// Why, from the real program (bench/helpers-window.mjs, this profile, a loaded machine):
// one save_profile took about 200 ms until answered, nearly all of it the shell's and the
// backend's work (the arguments parsed, the file written, the four engines reloaded), while
// the page was held only by the call itself, about 20 ms, of which the bridge's JSON
// serialisation was 3-8 ms; the toggle there takes 24-31 ms, and took 247 ms when it waited
// for the answer. The row's state does not depend on the answer either: a refused save keeps the
// change in the page copy, and its message comes with the answer. Here that one
// serialisation is most of the toggle: this Chromium's JSON.stringify hands its working
// memory back to the system in pieces on every call and faults it in again on the next,
// which costs several times more on a virtual machine than the serialising itself (the
// same data, one serialisation: 3-8 ms in the program's web view, 4-5 ms in Node). Printed
// beside it: the bare save, the time until the fake bridge answers (it reads the sent
// text back in the page, which the real bridge leaves to the backend), and the toggle's
// parts.
import { PAST_FIRST_LAUNCH, launch, openPage } from '../tests/browser/browser.js';
import { startServer } from '../tests/browser/server.js';
import { benchProfile, median } from './helpers-profile.mjs';

const RUNS = Number(process.argv[2] || 20);
const profile = benchProfile();

const server = await startServer();
const browser = await launch();
try {
  const { page, context } = await openPage(browser, server.url, {
    fake: { profiles: [profile], settings: { last_profile_id: profile.id } },
    storage: PAST_FIRST_LAUNCH,
  });
  await page.evaluate(() => import('./app.js').then((m) => m.startup));

  const figures = await page.evaluate(async (runs) => {
    const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const $ = (id) => document.getElementById(id);
    const times = {
      open: [], toggle: [], answered: [], serialise: [], fakeCall: [], redraw: [],
      catalog: [], plainLists: [], plainCatalog: [], save: [], frame: [],
    };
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
    const bridge = window.__BRIMBLE__;
    const stored = await bridge.core.invoke('load_profile', { id: $('profile-select').value });
    // The toggle's save, to time its answer.
    const fakeInvoke = bridge.core.invoke;
    let lastSave = null;
    bridge.core.invoke = (cmd, args) => {
      const t = performance.now();
      const p = fakeInvoke.call(bridge.core, cmd, args);
      if (cmd === 'save_profile') lastSave = { call: performance.now() - t, answered: p.then(() => performance.now()) };
      return p;
    };
    for (let r = 0; r < runs; r++) {
      let t = performance.now();
      $('automation-btn').click();
      await painted();
      times.open.push(performance.now() - t);

      const list = $('triggers-list');
      const row = list.querySelectorAll('.automation-row')[r];
      const box = row.querySelector('.automation-toggle');
      row.scrollIntoView({ block: 'nearest' }); // as a user sees the row they click
      await painted();
      const saves = bridge.callsOf('save_profile').length;
      lastSave = null;
      t = performance.now();
      box.click();
      await painted();
      const done = performance.now();
      if (row.classList.contains('disabled') === box.checked || !row.isConnected) throw new Error('the row was not redrawn');
      if (bridge.callsOf('save_profile').length !== saves + 1 || !lastSave) throw new Error('the toggle sent no save');
      times.toggle.push(done - t);
      times.answered.push((await lastSave.answered) - t);
      times.fakeCall.push(lastSave.call);

      // The toggle's parts, one by one: the serialisation that the shell's bridge makes of
      // the call, and the row's dim state with the style and layout it needs.
      t = performance.now();
      JSON.stringify({ profile: stored });
      times.serialise.push(performance.now() - t);
      t = performance.now();
      row.classList.toggle('disabled');
      void getComputedStyle(row).opacity;
      void list.scrollHeight;
      times.redraw.push(performance.now() - t);
      row.classList.toggle('disabled');
      await painted();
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
  console.log(`check-box toggle:    ${ms('toggle')}   (target 30 ms; the row redrawn and painted, the save sent; baseline: one bare save_profile of the profile through the fake bridge ${ms('save')})`);
  console.log(`  its parts: the bridge's JSON serialisation of the save ${ms('serialise')}, the fake bridge's call ${ms('fakeCall')}, the row's dim state with style and layout ${ms('redraw')}, an empty painted frame ${ms('frame')}`);
  console.log(`  until the fake bridge answers the save: ${ms('answered')}`);
  console.log(`catalogue expanded:  ${ms('catalog')}   (target 50 ms; baseline: the profile editor, a small dialog, shown and painted ${ms('plainCatalog')})`);
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
