// Hostile lines through the real program (test build) under Xvfb, each input in a
// fresh program: "runs", 2,000 lines (BENCH_RUNS_LINES) of 60,000 characters in 600
// colour runs each, then an end line; "endless", one line with no line feed, sent as fast as the client
// reads for BENCH_ENDLESS_MS, then a disconnect. Prints per input the longest gap
// between animation frames, the longest answer to a ping (a cheap command sent every
// 100 ms from the page), the web process's peak resident memory and, for "runs", the
// time until the end line shows, for "endless", how long the disconnect took.
// Run: flock /tmp/brimble-e2e.lock bash bench/hostile.sh   (BENCH_HOSTILE=runs|endless)
import net from 'node:net';
import { acceptDisclaimer, inPage, openProgram, startDriver, startVersionService } from '../tests/e2e/harness.mjs';
import { drained, endText, waitForProcesses, sampleMemory } from '../tests/support/flood.mjs';

const MODES = (process.env.BENCH_HOSTILE || 'runs,endless').split(',');
const ENDLESS_MS = Number(process.env.BENCH_ENDLESS_MS || 30000);
const RUNS_LINES = Number(process.env.BENCH_RUNS_LINES || 2000);
const LIMIT_MS = Number(process.env.BENCH_LIMIT_MS || 240000);
const MB = (b) => (b / 1048576).toFixed(1);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// 600 runs of 100 characters, each in its own colour.
function runsLine(i) {
  let s = '';
  for (let r = 0; r < 600; r++) {
    const c = 31 + ((i + r) % 7);
    s += `\x1b[${r % 2 ? '1;' : ''}${c}m` + String.fromCharCode(97 + (r % 26)).repeat(99) + ' ';
  }
  return Buffer.from(s + '\x1b[0m\r\n', 'latin1');
}

// Writes what `next()` answers while it answers something, as fast as the client reads.
function startServer(next) {
  const state = { acceptedAt: 0, bytes: 0, done: false, socket: null };
  const server = net.createServer((socket) => {
    if (state.socket) return socket.destroy();
    state.socket = socket;
    state.acceptedAt = Date.now();
    socket.on('error', () => {});
    socket.on('close', () => { state.done = true; });
    (async () => {
      for (let chunk; !socket.destroyed && (chunk = next(state));) {
        state.bytes += chunk.length;
        if (!socket.write(chunk)) await drained(socket);
      }
      state.done = true;
    })();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    state,
    close: () => new Promise((r) => { if (state.socket) state.socket.destroy(); server.close(() => r()); }),
  })));
}

// Page script: frames and pings from now on, into window.__hostile.
const WATCH = `
  const [end] = arguments;
  const out = document.getElementById('game-output');
  const w = window.__hostile = { maxGap: 0, frames: 0, maxPing: 0, pings: 0, shownAt: 0 };
  let last = 0;
  const tick = (t) => {
    if (last) w.maxGap = Math.max(w.maxGap, t - last);
    last = t;
    w.frames++;
    const l = out.lastElementChild;
    if (!w.shownAt && l && l.textContent === end) w.shownAt = performance.timeOrigin + performance.now();
    if (!w.stop) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  let inFlight = 0;
  const ping = () => {
    const t0 = performance.now();
    inFlight++;
    window.__BRIMBLE__.core.invoke('get_app_version').then(() => {
      inFlight--;
      w.pings++;
      w.maxPing = Math.max(w.maxPing, performance.now() - t0);
    });
  };
  w.timer = setInterval(() => { if (inFlight < 50) ping(); }, 100);
  return true;`;

async function measure(mode) {
  const service = await startVersionService();
  const driver = await startDriver({ env: { BRIMBLE_TEST_USER_CONSOLE: '1' } });
  let session;
  let server;
  try {
    session = await openProgram(driver);
    await acceptDisclaimer(session);
    const procs = await waitForProcesses(driver.pid);
    await sleep(500);
    const end = endText(mode);
    let sent = 0;
    const endless = Buffer.from('x'.repeat(65535) + ' ', 'latin1');
    server = await startServer((st) => {
      if (mode === 'runs') {
        if (sent > RUNS_LINES) return null;
        return sent++ < RUNS_LINES ? runsLine(sent) : Buffer.from(end + '\r\n');
      }
      return st.stopped ? null : endless;
    });
    const mem = sampleMemory(procs);
    const watch = await inPage(session, WATCH, end);
    if (!watch.ok) throw new Error(JSON.stringify(watch));
    const conn = await inPage(session, `
      await window.__BRIMBLE__.core.invoke('connect', { host: '127.0.0.1', port: arguments[0] });
      return true;`, server.port);
    if (!conn.ok) throw new Error(`connect failed: ${JSON.stringify(conn)}`);
    const st = server.state;
    const limit = Date.now() + LIMIT_MS;
    const result = { mode };
    if (mode === 'runs') {
      let w;
      for (;;) {
        w = await session.executeScript('return window.__hostile');
        if (w.shownAt || Date.now() > limit) break;
        await sleep(200);
      }
      result.shownMs = w.shownAt ? w.shownAt - st.acceptedAt : null;
    } else {
      while (Date.now() - st.acceptedAt < ENDLESS_MS) await sleep(200);
      const d = await inPage(session, `
        const t0 = performance.now();
        await window.__BRIMBLE__.core.invoke('disconnect');
        return performance.now() - t0;`);
      st.stopped = true;
      result.disconnectMs = d.ok ? d.value : null;
      await sleep(1000);
    }
    result.bytes = st.bytes;
    const w = await session.executeScript('clearInterval(window.__hostile.timer); window.__hostile.stop = true; return window.__hostile');
    result.maxGap = w.maxGap;
    result.frames = w.frames;
    result.maxPing = w.maxPing;
    result.pings = w.pings;
    result.peak = mem.stop();
    result.start = mem.start;
    result.pane = await session.executeScript(`
      const out = document.getElementById('game-output');
      let chars = 0;
      for (const e of out.children) chars += e.textContent.length;
      return { lines: out.children.length, chars };`);
    return result;
  } finally {
    if (session) await session.quit().catch(() => {});
    await driver.stop();
    await service.close();
    if (server) await server.close();
  }
}

for (const mode of MODES) {
  const r = await measure(mode);
  const what = mode === 'runs' ? `${RUNS_LINES.toLocaleString('en-US')} lines of 60,000 characters in 600 colour runs` : `one endless line for ${ENDLESS_MS / 1000} s`;
  console.log(`${mode}: ${what}, ${MB(r.bytes)} MB sent`);
  if (mode === 'runs') console.log(`  end line shown after: ${r.shownMs === null ? `NOT within ${LIMIT_MS / 1000} s` : `${(r.shownMs / 1000).toFixed(2)} s`}`);
  else console.log(`  disconnect answered in: ${r.disconnectMs === null ? 'failed' : `${r.disconnectMs.toFixed(0)} ms`}`);
  console.log(`  longest main-thread stall (gap between animation frames): ${r.maxGap.toFixed(0)} ms over ${r.frames} frames (target <= 100)`);
  console.log(`  longest ping: ${r.maxPing.toFixed(0)} ms over ${r.pings} pings`);
  console.log(`  web process resident memory: peak ${MB(r.peak.webRss)} MB, before ${MB(r.start.webRss)} MB (target < 600)`);
  console.log(`  program anonymous memory: peak ${MB(r.peak.programAnon)} MB, before ${MB(r.start.programAnon)} MB`);
  console.log(`  pane: ${r.pane.lines} lines, ${r.pane.chars.toLocaleString('en-US')} characters`);
}
