// Output flood through the real program (test build) under Xvfb: a seeded capture
// (about 10 MB, 86,000 lines of 80 columns with colours, GMCP and prompts) sent over
// loopback as fast as the client reads. Prints lines per second from accept to the
// last line painted, the longest gap between animation frames, the peaks of the
// program's anonymous memory and of the web process's resident memory, and, when
// Debian's tintin++ and tmux are installed, the same capture through TinTin++ in a
// tmux pane in the same run as the baseline. The program is driven through WebDriver;
// its page's console is a user's (not printed) and its view paints as a user's does:
// without GL compositing on a machine with no GPU.
// With BENCH_ROAD=1 the page's own handlers are off, so the figures are those of the
// road from the backend to the page alone.
// Run: flock /tmp/brimble-e2e.lock bash bench/flood.sh
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { promisify } from 'node:util';
import { acceptDisclaimer, inPage, openProgram, startDriver, startVersionService } from '../tests/e2e/harness.mjs';
import { WATCH_FLOOD, endText, findProcesses, makeCapture, sampleMemory, startFloodServer } from '../tests/support/flood.mjs';

const run = promisify(execFile);
const LINES = Number(process.env.BENCH_LINES || 86214);
const SEED = Number(process.env.BENCH_SEED || 23);
const TINTIN = '/usr/games/tt++';
const ROAD = process.env.BENCH_ROAD === '1';

const capture = makeCapture({ seed: SEED, lines: LINES });
const MB = (b) => (b / 1048576).toFixed(1);
const fmt = (x) => Math.round(x).toLocaleString('en-US');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Minor page faults of a process so far (the tenth field of /proc/PID/stat).
const minorFaults = (pid) => Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[7]);

async function brimbleRun() {
  const service = await startVersionService();
  // The page's console as a user's program has it: test builds otherwise print every
  // message, and a flood writes thousands.
  const driver = await startDriver({ env: { BRIMBLE_TEST_USER_CONSOLE: '1' } });
  let session;
  let server;
  try {
    session = await openProgram(driver);
    await acceptDisclaimer(session);
    let procs = null;
    for (let i = 0; i < 100 && !procs; i++) {
      procs = findProcesses(driver.pid);
      if (!procs) await sleep(50);
    }
    if (!procs) throw new Error('the program or its web process was not found');
    await sleep(500); // let start-up settle before the baseline sample
    server = await startFloodServer(capture, { tag: 'brimble' });
    const mem = sampleMemory(procs);
    const faults = minorFaults(procs.web);
    const watch = await inPage(session, ROAD ? WATCH_ROAD : WATCH_FLOOD, endText('brimble'), ROAD ? eventNames() : []);
    if (!watch.ok) throw new Error(JSON.stringify(watch));
    const conn = await inPage(session, `
      await window.__BRIMBLE__.core.invoke('connect', { host: '127.0.0.1', port: arguments[0] });
      return true;`, server.port);
    if (!conn.ok) throw new Error(`connect failed: ${JSON.stringify(conn)}`);
    const end = Date.now() + 300000;
    let w;
    for (;;) {
      w = await session.executeScript('return window.__floodWatch');
      if (w.shownAt || Date.now() > end) break;
      await sleep(200);
    }
    const peak = mem.stop();
    const webFaults = minorFaults(procs.web) - faults;
    if (!w.shownAt) throw new Error('the last line never showed');
    const st = server.state;
    if (ROAD) {
      const pane = await session.executeScript('return document.getElementById("game-output").children.length');
      return { lines: st.lines, bytes: st.bytes, ms: w.shownAt - st.acceptedAt, maxGap: w.maxGap, frames: w.frames, mem, peak, webFaults, pane, lineBytes: w.lineBytes / w.sized, lineText: w.lineText / w.sized };
    }
    // Older lines fill in above the newest after the flood.
    const want = Math.min(5000, st.lines);
    for (let i = 0; i < 100; i++) {
      if ((await session.executeScript('return document.getElementById("game-output").children.length')) >= want) break;
      await sleep(100);
    }
    const pane = await session.executeScript(`
      const out = document.getElementById('game-output');
      return { count: out.children.length, texts: [...out.children].map((e) => e.textContent) };`);
    const tail = st.tail.slice(-pane.texts.length);
    const same = pane.texts.length === want && pane.texts.every((t, i) => t === tail[i]);
    return { lines: st.lines, bytes: st.bytes, ms: w.shownAt - st.acceptedAt, maxGap: w.maxGap, frames: w.frames, mem, peak, webFaults, pane: pane.count, same };
  } finally {
    if (session) await session.quit().catch(() => {});
    await driver.stop();
    await service.close();
    if (server) await server.close();
  }
}

// The event names the page listens to, read from its table of handlers.
function eventNames() {
  const app = fs.readFileSync(new URL('../dist/app.js', import.meta.url), 'utf8');
  const table = /const EVENT_HANDLERS = \{([\s\S]*?)\n\};/.exec(app);
  if (!table) throw new Error('the page\'s table of event handlers was not found');
  return [...table[1].matchAll(/^  '([a-z-]+)':/gm)].map((m) => m[1]);
}

// Handler ids are numbered from 1 in the bridge: dropping ids 1..400 on every name
// takes every handler the page has made, then one listener per name stays so the
// shell still sends each event. Frames are timed as in WATCH_FLOOD.
const WATCH_ROAD = `
  const [end, names] = arguments;
  const ev = window.__BRIMBLE__.event;
  const w = window.__floodWatch = { maxGap: 0, frames: 0, shownAt: 0, lineBytes: 0, lineText: 0, sized: 0 };
  const drops = [];
  for (const n of names) for (let id = 1; id <= 400; id++) drops.push(ev.unlisten(n, id).catch(() => {}));
  await Promise.all(drops);
  let seen = false;
  await Promise.all(names.map((n) => ev.listen(n, n !== 'mud-output' ? () => {} : (e) => {
    const p = e.payload;
    if (p.type !== 'line') return;
    if (w.sized < 1000) {
      w.sized++;
      w.lineBytes += JSON.stringify(p).length;
      for (const s of p.segments) w.lineText += s.text.length;
    }
    const s = p.segments;
    if (s.length === 1 && s[0].text === end) seen = true;
  })));
  let last = 0;
  const tick = (t) => {
    if (last) w.maxGap = Math.max(w.maxGap, t - last);
    last = t;
    w.frames++;
    if (seen) { w.shownAt = performance.timeOrigin + performance.now(); return; }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return true;`;

async function tintinRun() {
  const server = await startFloodServer(capture, { tag: 'tintin' });
  const sock = `brimble-flood-${process.pid}`;
  const tmux = (...a) => run('tmux', ['-L', sock, '-f', '/dev/null', ...a], { encoding: 'utf8' });
  try {
    await tmux('new-session', '-d', '-s', 'bench', '-x', '160', '-y', '50',
      `${TINTIN} -G -e "#session bench 127.0.0.1 ${server.port}"`);
    const st = await server.done;
    const end = endText('tintin');
    const limit = Date.now() + 300000;
    let seenAt = 0;
    while (!seenAt && Date.now() < limit) {
      const { stdout } = await tmux('capture-pane', '-p', '-t', 'bench');
      if (stdout.includes(end)) seenAt = Date.now();
      else await sleep(10);
    }
    if (!seenAt) throw new Error('TinTin++ never showed the last line');
    return { lines: st.lines, ms: seenAt - st.acceptedAt };
  } finally {
    await tmux('kill-server').catch(() => {});
    await server.close();
  }
}

console.log(`capture: ${fmt(capture.lines)} lines, ${MB(capture.bytes)} MB, seed ${SEED}`);
const b = await brimbleRun();
const rate = b.lines / (b.ms / 1000);
console.log(`brimble: ${fmt(rate)} lines/s (${fmt(b.lines)} lines from accept to the last line painted in ${(b.ms / 1000).toFixed(2)} s)`);
console.log(`  longest main-thread stall (gap between animation frames): ${b.maxGap.toFixed(0)} ms over ${b.frames} frames (target <= 100)`);
console.log(`  program anonymous memory: peak ${MB(b.peak.programAnon)} MB, before the flood ${MB(b.mem.start.programAnon)} MB (target <= 60)`);
console.log(`  web process resident memory: peak ${MB(b.peak.webRss)} MB, before the flood ${MB(b.mem.start.webRss)} MB (target <= 600); ${fmt(b.webFaults)} minor page faults in the flood`);
if (ROAD) console.log(`  road mode: the page's handlers off; a line's event JSON ${b.lineBytes.toFixed(0)} bytes for ${b.lineText.toFixed(0)} bytes of text; ${b.pane} lines in the pane`);
else console.log(`  pane: ${b.pane} lines, the capture's last ${b.pane} in order: ${b.same ? 'yes' : 'NO'}`);

const haveTintin = fs.existsSync(TINTIN) && (await run('tmux', ['-V']).then(() => true, () => false));
if (haveTintin) {
  const t = await tintinRun();
  const trate = t.lines / (t.ms / 1000);
  console.log(`baseline, TinTin++ in a tmux pane: ${fmt(trate)} lines/s (${(t.ms / 1000).toFixed(2)} s)`);
  console.log(`  brimble/tintin: ${(rate / trate).toFixed(2)}x (target >= 1, aim 3)`);
} else {
  console.log('baseline: tintin++ or tmux not installed, skipped');
}
