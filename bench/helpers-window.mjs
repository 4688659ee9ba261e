// The Helpers check-box toggle in the real program (test build) under Xvfb, with the
// benchmark profile (bench/helpers-profile.mjs) as the active profile. Medians of the runs
// (default 20) for: the toggle (click until the row's new dim state is painted, its save
// sent), one bare save_profile of the same profile (the shell's message path, the backend's
// parse, file write and reload of the four engines) and the part of it that holds the page
// (the call until it returns), the bridge's own JSON serialisation of the profile in the
// page, and an empty painted frame.
// Run under the end-to-end lock (the stand-in version service's fixed port), through the
// flood benchmark's wrapper:
//   flock /tmp/brimble-e2e.lock env BENCH_SCRIPT=bench/helpers-window.mjs [BENCH_RUNS=n] bash bench/flood.sh
import { acceptDisclaimer, inPage, openProgram, sleep, startDriver, startVersionService } from '../tests/e2e/harness.mjs';
import { benchProfile, median } from './helpers-profile.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 20);
const profile = benchProfile();

const service = await startVersionService();
const driver = await startDriver();
let session;
try {
  session = await openProgram(driver);
  await acceptDisclaimer(session);
  // Made and chosen once, then the page starts again with it as the last profile.
  const made = await inPage(session, `
    const B = window.__BRIMBLE__;
    await B.core.invoke('save_profile', { profile: arguments[0] });
    await B.core.invoke('load_profile', { id: arguments[0].id });
    return true;`, profile);
  if (!made.ok) throw new Error('the profile was not made: ' + JSON.stringify(made));
  await session.navigate().refresh();
  await acceptDisclaimer(session);
  // Start-up does not always come back with it chosen: then it is chosen in the profile
  // menu, as a user would.
  const chosen = await inPage(session, `
    const s = document.getElementById('profile-select');
    if (s.value !== arguments[0]) {
      s.value = arguments[0];
      s.dispatchEvent(new Event('change'));
    }
    return s.value === arguments[0];`, profile.id);
  if (!chosen.ok || chosen.value !== true) throw new Error('the profile could not be chosen: ' + JSON.stringify(chosen));

  const times = { toggle: [], save: [], send: [], stringify: [], frame: [] };
  for (let r = 0; r < RUNS; r++) {
    const one = await inPage(session, `
      const [stored, r] = arguments;
      const B = window.__BRIMBLE__;
      const painted = () => new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
      const $ = (id) => document.getElementById(id);
      const now = () => performance.now();
      const list = $('triggers-list');
      const row = () => list.querySelectorAll('.automation-row')[r];
      // After the reload, start-up may still be loading the profile: open the window once
      // its rows are there.
      for (let tries = 0; !row(); tries++) {
        if (tries === 400) throw new Error('the Helpers window shows no trigger rows');
        if ($('automation-modal').classList.contains('hidden')) $('automation-btn').click();
        await painted();
      }
      await painted();
      const out = {};
      let t = now();
      JSON.stringify({ profile: stored });
      out.stringify = now() - t;
      t = now();
      const saved = B.core.invoke('save_profile', { profile: stored });
      out.send = now() - t;
      await saved;
      out.save = now() - t;
      t = now();
      await painted();
      out.frame = now() - t;
      const box = row().querySelector('.automation-toggle');
      const on = !box.checked;
      const drawn = () => row().classList.contains('disabled') === !on;
      const changed = new Promise((resolve) => {
        const mo = new MutationObserver(() => {
          if (!drawn()) return;
          mo.disconnect();
          resolve();
        });
        mo.observe(list, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
      });
      t = now();
      box.click();
      await changed;
      await painted();
      out.toggle = now() - t;
      return out;`, profile, r);
    if (!one.ok) throw new Error('run failed: ' + JSON.stringify(one));
    for (const k of Object.keys(times)) times[k].push(one.value[k]);
    await sleep(1000); // the toggle's own save is answered before the next bare one
  }
  const ms = (k) => median(times[k]).toFixed(1) + ' ms';
  console.log(`real program, profile of ${JSON.stringify(profile).length} bytes; medians of ${RUNS} runs`);
  console.log(`check-box toggle (row redrawn and painted): ${ms('toggle')}`);
  console.log(`one bare save_profile, until answered:     ${ms('save')}`);
  console.log(`  of which the call itself, until it returns: ${ms('send')} (serialised and handed to the shell)`);
  console.log(`the bridge's JSON serialisation in the page: ${ms('stringify')}`);
  console.log(`an empty painted frame, for scale:          ${ms('frame')}`);
} finally {
  if (session) await session.quit().catch(() => {});
  await driver.stop();
  await service.close();
}
