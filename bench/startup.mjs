// Start-up of the real program (test build) under Xvfb with a prepared data folder
// (disclaimer accepted, three profiles, the last one active): from exec to the first
// frame that shows the filled profile list. Prints the median of 5 runs, split into
// exec → page navigation (program, version check, web process) and navigation →
// profile list shown (the page's own start-up), the first part being the baseline
// the page cannot shorten.
// Run: flock /tmp/brimble-e2e.lock bash bench/startup.sh
import fs from 'node:fs';
import { acceptDisclaimer, inPage, openProgram, startDriver, startVersionService } from '../tests/e2e/harness.mjs';
import { findProcesses } from '../tests/support/flood.mjs';

const RUNS = 5;
const HZ = 100; // USER_HZ of /proc/<pid>/stat on Linux
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Epoch milliseconds at which a process started.
function startedAt(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const uptime = Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - ticks / HZ) * 1000;
}

const profile = (n) => ({
  id: `6b0f3c1e-2a4d-4e8f-9c1b-7d2e3f4a5b6${n}`, name: `Realm ${n}`, host: '127.0.0.1', port: 4000 + n,
  auto_connect: false, auto_login: false, character_name: null, default_layout_id: null, inter_command_delay_ms: 0,
  triggers: [], aliases: [], timers: [], vitals_triggers: [],
});

const service = await startVersionService();
const driver = await startDriver();
try {
  // Prepare the data folder once.
  let session = await openProgram(driver);
  await acceptDisclaimer(session);
  const prep = await inPage(session, `
    const [list] = arguments;
    for (const p of list) await window.__BRIMBLE__.core.invoke('save_profile', { profile: p });
    await window.__BRIMBLE__.core.invoke('load_profile', { id: list[2].id });
    return true;`, [1, 2, 3].map(profile));
  if (!prep.ok) throw new Error(JSON.stringify(prep));
  await session.quit();

  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    const before = Date.now();
    session = await openProgram(driver);
    let procs = findProcesses(driver.pid);
    for (let k = 0; k < 100 && !procs; k++) {
      await sleep(20);
      procs = findProcesses(driver.pid);
    }
    const exec = procs ? startedAt(procs.program) : before;
    const r = await inPage(session, `
      for (let k = 0; k < 500; k++) {
        const m = performance.getEntriesByName('brimble-profiles-shown')[0];
        const nav = performance.getEntriesByType('navigation')[0];
        if (m) return { shown: performance.timeOrigin + m.startTime, nav: performance.timeOrigin,
          loaded: nav ? nav.domContentLoadedEventStart : 0,
          options: document.getElementById('profile-select').options.length };
        await new Promise((res) => setTimeout(res, 10));
      }
      return null;`);
    await session.quit();
    if (!r.ok || !r.value) throw new Error(`run ${i + 1}: the profile list never showed: ${JSON.stringify(r)}`);
    if (r.value.options !== 4) throw new Error(`run ${i + 1}: ${r.value.options} options in the profile list`);
    const v = r.value;
    runs.push({ total: v.shown - exec, toNav: v.nav - exec, page: v.shown - v.nav, modules: v.loaded, init: v.shown - v.nav - v.loaded });
  }
  const median = (k) => runs.map((x) => x[k]).sort((a, b) => a - b)[Math.floor(RUNS / 2)];
  const ms = (x) => `${Math.round(x)} ms`;
  console.log(`start-up, exec to the first frame with the profile list filled: median ${ms(median('total'))} of ${RUNS} (target <= 1000 ms)`);
  console.log(`  runs: ${runs.map((x) => Math.round(x.total)).join(', ')} ms`);
  console.log(`  baseline, exec to page navigation (program, version check, web process): median ${ms(median('toNav'))}`);
  console.log(`  the page's own part, navigation to the profile list shown: median ${ms(median('page'))}`);
  console.log(`    of which document and modules loaded (DOMContentLoaded): median ${ms(median('modules'))}; start-up to the list shown: median ${ms(median('init'))}`);
} finally {
  await driver.stop();
  await service.close();
}
