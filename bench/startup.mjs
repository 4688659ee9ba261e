// Start-up of the real program (test build) under Xvfb with a prepared data folder
// (disclaimer accepted, three profiles, the last one active): from exec to the first
// frame that shows the filled profile list, the program started as a user starts it
// (no WebDriver). Beside it, in the same runs, the baseline: the same shell showing a
// blank page (BRIMBLE_TEST_BLANK_PAGE), which is what the program's own page cannot
// shorten. Prints the medians of 5 and the program's milestones.
// With BENCH_BASE_BIN naming another test build (main's, say), each run also starts that
// one on the same folder, the two alternating which goes first, and both are printed with
// the ratio of each run's pair.
// Run: flock /tmp/brimble-e2e.lock [env BENCH_RUNS=n BENCH_BASE_BIN=path] bash bench/startup.sh
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import {
  acceptDisclaimer, inPage, openProgram, program, saveWindowShot, startDriver, startVersionService, WAIT,
} from '../tests/e2e/harness.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 5);
const BASE_BIN = process.env.BENCH_BASE_BIN || '';
const PROFILES_SHOWN = 'page-brimble-profiles-shown';
const BLANK_SHOWN = 'page-brimble-blank-shown';

const profile = (n) => ({
  id: `6b0f3c1e-2a4d-4e8f-9c1b-7d2e3f4a5b6${n}`, name: `Realm ${n}`, host: '127.0.0.1', port: 4000 + n,
  auto_connect: false, auto_login: false, character_name: null, default_layout_id: null, inter_command_delay_ms: 0,
  triggers: [], aliases: [], timers: [], vitals_triggers: [],
});
const PROFILES = [1, 2, 3].map(profile);

// Starts the program, waits for the trace line `until` (then for `whileUp()`, when given),
// ends the program. Answers each milestone's first time in ms after exec, and the details
// traced with them.
async function startOnce(env, until, whileUp = null, bin = program) {
  const t0 = performance.timeOrigin + performance.now();
  const proc = spawn(bin, [], { env: { ...process.env, ...env, BRIMBLE_TEST_TRACE: '1' }, stdio: ['ignore', 'ignore', 'pipe'] });
  const at = {};
  const detail = {};
  let rest = '';
  let other = '';
  try {
    await new Promise((resolve, reject) => {
      const guard = setTimeout(() => reject(new Error(`no ${until} within ${WAIT} ms:\n${other}`)), WAIT);
      proc.once('exit', (code) => reject(new Error(`the program ended (${code}) before ${until}:\n${other}`)));
      proc.stderr.on('data', (d) => {
        const lines = (rest + d).split('\n');
        rest = lines.pop();
        for (const line of lines) {
          const m = /^\[trace\] (\S+) ([\d.]+)(?: (.*))?$/.exec(line);
          if (!m) {
            other += line + '\n';
            continue;
          }
          if (!(m[1] in at)) {
            at[m[1]] = Number(m[2]) - t0;
            if (m[3]) detail[m[1]] = JSON.parse(m[3]);
          }
          if (m[1] === until) {
            clearTimeout(guard);
            resolve();
          }
        }
      });
    });
    if (whileUp) await whileUp();
  } finally {
    if (proc.exitCode === null && proc.signalCode === null) {
      proc.kill('SIGTERM');
      await once(proc, 'exit');
    }
  }
  return { at, detail };
}

const service = await startVersionService();
try {
  // Prepare the data folder once, through the page.
  const driver = await startDriver();
  try {
    const session = await openProgram(driver);
    await acceptDisclaimer(session);
    const prep = await inPage(session, `
      const [list] = arguments;
      for (const p of list) await window.__BRIMBLE__.core.invoke('save_profile', { profile: p });
      await window.__BRIMBLE__.core.invoke('load_profile', { id: list[2].id });
      return true;`, PROFILES);
    if (!prep.ok) throw new Error(JSON.stringify(prep));
    await session.quit();
  } finally {
    await driver.stop();
  }

  // Program and baseline alternate, so that load on the machine falls on both alike.
  const runs = [];
  const blanks = [];
  const bases = [];
  const shown = async (i, bin) => {
    const r = await startOnce({}, PROFILES_SHOWN, null, bin);
    const list = r.detail[PROFILES_SHOWN];
    if (!list || list.options !== 4 || list.chosen !== PROFILES[2].id)
      throw new Error(`run ${i + 1} (${bin}): the profile list shown is not the prepared one: ${JSON.stringify(list)}`);
    return r.at;
  };
  for (let i = 0; i < RUNS; i++) {
    blanks.push((await startOnce({ BRIMBLE_TEST_BLANK_PAGE: '1' }, BLANK_SHOWN)).at);
    if (BASE_BIN && i % 2 === 1) bases.push(await shown(i, BASE_BIN));
    runs.push(await shown(i, program));
    if (BASE_BIN && i % 2 === 0) bases.push(await shown(i, BASE_BIN));
  }

  // What the user sees at that point, to look at.
  let shot = null;
  await startOnce({}, PROFILES_SHOWN, async () => { shot = await saveWindowShot('startup-bench'); });

  const median = (list, k) => {
    const v = list.map((x) => x[k]).filter((x) => x !== undefined).sort((a, b) => a - b);
    return v.length ? v[Math.floor(v.length / 2)] : NaN;
  };
  const ms = (x) => `${Math.round(x)} ms`;
  const total = median(runs, PROFILES_SHOWN);
  const blank = median(blanks, BLANK_SHOWN);
  console.log(`start-up, exec to the first frame with the profile list filled: median ${ms(total)} of ${RUNS} (target <= 1000 ms)`);
  console.log(`  runs: ${runs.map((x) => Math.round(x[PROFILES_SHOWN])).join(', ')} ms`);
  console.log(`  baseline, the same shell's first frame of a blank page: median ${ms(blank)} (runs: ${blanks.map((x) => Math.round(x[BLANK_SHOWN])).join(', ')} ms)`);
  console.log(`  the program's page beyond the baseline: ${ms(total - blank)}`);
  const range = (list) => {
    const v = list.map((x) => x[PROFILES_SHOWN]);
    return `${ms(Math.min(...v))}-${ms(Math.max(...v))}`;
  };
  console.log(`  min-max: ${range(runs)}`);
  if (BASE_BIN) {
    const ratios = runs.map((x, i) => ({ r: x[PROFILES_SHOWN] / bases[i][PROFILES_SHOWN] }));
    console.log(`  ${BASE_BIN} in the same runs: median ${ms(median(bases, PROFILES_SHOWN))}, min-max ${range(bases)}`);
    console.log(`  this build / the other, per run: median ${median(ratios, 'r').toFixed(2)} (${ratios.map((x) => x.r.toFixed(2)).join(', ')})`);
  }
  const milestones = [
    ['main', 'main entered'], ['gtk-init', 'display opened'], ['single-instance', 'single-instance check done'], ['window', 'window made'], ['gate', 'version gate passed'], ['load-page', 'page load asked'], ['window-shown', 'window shown'],
    ['view', 'web view made'], ['setup', 'setup done'],
    ['load-started', 'load started (web process up)'], ['load-committed', 'document committed'],
    ['page-dom-loaded', 'document and modules run (DOMContentLoaded)'], ['page-first-contentful-paint', 'first contentful paint'],
    [PROFILES_SHOWN, 'profile list shown'],
  ];
  console.log(`  milestones after exec, median (program${BASE_BIN ? ' | the other build' : ''} | blank page):`);
  for (const [k, what] of milestones) {
    const other = BASE_BIN ? ` | ${ms(median(bases, k)).padStart(8)}` : '';
    console.log(`    ${what.padEnd(46)} ${ms(median(runs, k)).padStart(8)}${other} | ${k === PROFILES_SHOWN ? ms(blank) : ms(median(blanks, k))}`);
  }
  if (shot) console.log(`  the window at that point: ${shot}`);
} finally {
  await service.close();
}
