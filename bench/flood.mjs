// Output flood through the real program (test build) under Xvfb: a seeded capture
// (about 10 MB, 86,000 lines of 80 columns with colours, GMCP and prompts) sent over
// loopback as fast as the client reads. Prints lines per second from accept to the
// last line painted, the longest gap between animation frames, the peaks of the
// program's anonymous memory and of the web process's resident memory, the CPU time of
// the web process's main thread, the program's UI thread and their other threads, and,
// when Debian's tintin++, tf5 and tmux are installed, the same capture through TinTin++
// and TinyFugue, each in a tmux pane, in the same round as the baseline. The program is
// driven through WebDriver; its page's console is a user's (not printed) and its view
// paints as a user's does: without GL compositing on a machine with no GPU.
// Typing during a flood: one long-lived xdotool types short commands into the input
// while a longer flood (BENCH_TYPING_MS) runs, and again after it; per probe the time
// from Return to the command's arrival at the game server and, per key, from the key
// to the first frame that paints its character, and the keys that never arrived. Four
// cases: command echo off; echo on and a command every 250-400 ms; a trigger whose local
// message fires on every prompt; and echo on, typed from a second after an 8,000-line
// burst. The typing after a flood starts as its last line shows, while the older lines
// go back above; the longest frame gap of its first 3 s is printed too. The peers type
// the first case (Return to arrival only).
// BENCH_ROUNDS rounds (default 5), each the program and the peers on both captures, with
// triggers, and typing.
// With 200 triggers and an HTML log (BENCH_TRIGGERS=0 leaves it out): lines/s beside
// the peers with the same set (TinyFugue's log is text), the frame gap, both memory
// peaks, and how long after the last line showed the log file held it.
// With BENCH_WIDE=0 the second capture (256 colours and 24-bit) is left out.
// A third stream, shaped like a game's (bench/game-stream.mjs: four to seven runs a line
// in 16, 256 and 24-bit colours, prompts, GMCP every 40-60 lines), runs plain, with the
// HTML log alone, the triggers alone and both, each against the plain flood of the same
// round (lines/s and the web process's CPU); BENCH_GAME=0 leaves it out, and
// BENCH_GAME_CASES (log, trig, both; comma-separated) keeps only the cases named.
// BENCH_PEERS=0 leaves the peers out.
// bench/flood-split.sh: where the web process's time goes per line in those cases.
// BENCH_PLAIN=0 leaves out the first capture's flood (and its peers), BENCH_GAME=plain
// the game stream's cases past its plain flood; BENCH_TYPING=e (tags of the typing
// cases) types those cases only.
// With BENCH_ROAD=1 the page's own handlers are off, so the figures are those of the
// road from the backend to the page alone.
// Run: flock /tmp/brimble-e2e.lock bash bench/flood.sh
import { execFile, execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import os from 'node:os';
import fs from 'node:fs';
import { promisify } from 'node:util';
import { acceptDisclaimer, inPage, openProgram, startDriver, startVersionService } from '../tests/e2e/harness.mjs';
import { WATCH_FLOOD, endText, waitForProcesses, makeCapture, sampleMemory, startFloodServer } from '../tests/support/flood.mjs';
import { makeGameCapture } from './game-stream.mjs';

const run = promisify(execFile);
const LINES = Number(process.env.BENCH_LINES || 86214);
const SEED = Number(process.env.BENCH_SEED || 23);
const ROAD = process.env.BENCH_ROAD === '1';
const ROUNDS = Number(process.env.BENCH_ROUNDS || 5);
const TYPING_MS = Number(process.env.BENCH_TYPING_MS || 25000);
const TYPING = process.env.BENCH_TYPING !== '0';
const TYPING_TAGS = /^[a-z]+$/.test(process.env.BENCH_TYPING || '') ? process.env.BENCH_TYPING : null;
const PLAIN = process.env.BENCH_PLAIN !== '0';
const TRIGGERS = process.env.BENCH_TRIGGERS !== '0';
// A quick typist: a key every KEY_MS, a probe every PROBE_MS.
const KEY_MS = 80;
const PROBE_MS = 700;

const capture = makeCapture({ seed: SEED, lines: LINES });
// The second capture: the same kind of stream in 256 colours and 24-bit colour.
const WIDE = process.env.BENCH_WIDE !== '0';
const wideCapture = WIDE ? makeCapture({ seed: SEED + 1, lines: LINES, wide: true }) : null;
const GAME = process.env.BENCH_GAME !== '0';
const gameCapture = GAME ? makeGameCapture({ seed: SEED + 6, lines: LINES }) : null;
const GAME_PLAIN_ONLY = process.env.BENCH_GAME === 'plain';
const MB = (b) => (b / 1048576).toFixed(1);
const fmt = (x) => Math.round(x).toLocaleString('en-US');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Minor page faults of a process so far (the tenth field of /proc/PID/stat).
const minorFaults = (pid) => Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[7]);
// CPU time (ms) of a process's main thread and of its other threads so far, from the
// kernel's clock ticks (100 a second); a thread that ends takes its time with it.
function cpuOf(pid) {
  let main = 0;
  let other = 0;
  for (const t of fs.readdirSync(`/proc/${pid}/task`)) {
    let f;
    try {
      f = fs.readFileSync(`/proc/${pid}/task/${t}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ');
    } catch {
      continue;
    }
    const ms = (Number(f[11]) + Number(f[12])) * 10;
    if (Number(t) === pid) main += ms;
    else other += ms;
  }
  return { main, other };
}
const cpuNow = (procs) => ({ program: cpuOf(procs.program), web: cpuOf(procs.web) });
// Where a flood's time went: the web process's main thread (the page: bridge, handlers,
// layout and paint) and its other threads, the program's UI thread (the batches to the
// page) and its other threads (network, telnet, triggers). The web main thread's idle
// time is its wait for batches and frames.
function splitOf(before, after, wall) {
  const d = (k, t) => after[k][t] - before[k][t];
  return { wall, webMain: d('web', 'main'), webOther: d('web', 'other'), programMain: d('program', 'main'), programOther: d('program', 'other') };
}

// Starts the program, runs fn(session, procs, driver) and ends it again. Each start has
// folders of its own: the trigger case stores a profile, its log settings and its choice,
// which would otherwise be the next run's.
async function withProgram(fn) {
  const service = await startVersionService();
  const home = fs.mkdtempSync('/tmp/brimble-bench-home-');
  const dirs = { HOME: home, XDG_DATA_HOME: `${home}/data`, XDG_CONFIG_HOME: `${home}/config`, XDG_CACHE_HOME: `${home}/cache` };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true });
  // The page's console as a user's program has it: test builds otherwise print every
  // message, and a flood writes thousands.
  const driver = await startDriver({ env: { BRIMBLE_TEST_USER_CONSOLE: '1', ...dirs } });
  let session;
  try {
    session = await openProgram(driver);
    await acceptDisclaimer(session);
    const procs = await waitForProcesses(driver.pid);
    await sleep(500); // let start-up settle before the baseline sample
    return await fn(session, procs);
  } finally {
    if (session) await session.quit().catch(() => {});
    await driver.stop();
    await service.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// With BENCH_PERF_DIR, perf samples the web process through each flood of the game's
// stream into that folder (bench/flood-split.sh reads them); `name` is the case.
const PERF_DIR = process.env.BENCH_PERF_DIR;
async function perfOf(procs, name, on) {
  if (!PERF_DIR || !on) return { stop: async () => {} };
  const p = spawn('perf', ['record', '-q', '-k', '1', '-F', '1999', '-p', String(procs.web), '-o', `${PERF_DIR}/${name}-${Date.now()}.data`], { stdio: 'ignore' });
  await sleep(300); // perf's own start
  return {
    async stop() {
      if (p.exitCode !== null) return;
      p.kill('SIGINT');
      await once(p, 'exit');
    },
  };
}
const connectTo = async (session, port) => {
  const conn = await inPage(session, `
    await window.__BRIMBLE__.core.invoke('connect', { host: '127.0.0.1', port: arguments[0] });
    return true;`, port);
  if (!conn.ok) throw new Error(`connect failed: ${JSON.stringify(conn)}`);
};

const brimbleRun = (capture) => withProgram(async (session, procs) => {
  let server;
  try {
    server = await startFloodServer(capture, { tag: 'brimble' });
    const mem = sampleMemory(procs);
    const faults = minorFaults(procs.web);
    const watch = await inPage(session, ROAD ? WATCH_ROAD : WATCH_FLOOD, endText('brimble'), ROAD ? eventNames() : []);
    if (!watch.ok) throw new Error(JSON.stringify(watch));
    const perf = await perfOf(procs, 'plain', capture === gameCapture);
    const cpu = cpuNow(procs);
    await connectTo(session, server.port);
    const end = Date.now() + 300000;
    let w;
    for (;;) {
      w = await session.executeScript('return window.__floodWatch');
      if (w.shownAt || Date.now() > end) break;
      await sleep(200);
    }
    const peak = mem.stop();
    const cpuAfter = cpuNow(procs);
    await perf.stop();
    const webFaults = minorFaults(procs.web) - faults;
    if (!w.shownAt) throw new Error('the last line never showed');
    const st = server.state;
    const split = splitOf(cpu, cpuAfter, w.shownAt - st.acceptedAt);
    if (ROAD) {
      const pane = await session.executeScript('return document.getElementById("game-output").children.length');
      return { lines: st.lines, bytes: st.bytes, ms: w.shownAt - st.acceptedAt, maxGap: w.maxGap, frames: w.frames, mem, peak, webFaults, split, pane, lineBytes: w.lineBytes / w.sized, lineText: w.lineText / w.sized };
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
    return { lines: st.lines, bytes: st.bytes, ms: w.shownAt - st.acceptedAt, maxGap: w.maxGap, frames: w.frames, mem, peak, webFaults, split, pane: pane.count, same };
  } finally {
    if (server) await server.close();
  }
});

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

// The terminal peers. Each plays in the pane "bench" (160x50) of a tmux server of its
// own; `setup` names a file of its own commands, read before it connects.
const PEERS = [
  {
    key: 'tintin', name: 'TinTin++', bin: '/usr/games/tt++',
    command: (port, setup) => `/usr/games/tt++ -G -e "${setup ? `#read ${setup};` : ''}#session bench 127.0.0.1 ${port}"`,
  },
  {
    key: 'tf', name: 'TinyFugue', bin: '/usr/bin/tf5',
    command: (port, setup) => `/usr/bin/tf5 -f${setup || '/dev/null'} 127.0.0.1 ${port}`,
  },
];

async function startPeerPane(peer, name, port, setup = '') {
  const args = ['-L', `${name}-${peer.key}-${process.pid}`, '-f', '/dev/null'];
  const tmux = (...a) => run('tmux', [...args, ...a], { encoding: 'utf8' });
  const stop = () => tmux('kill-server').catch(() => {});
  try {
    await tmux('new-session', '-d', '-s', 'bench', '-x', '160', '-y', '50', peer.command(port, setup));
  } catch (e) {
    await stop();
    throw e;
  }
  return { args, tmux, stop };
}

async function peerRun(peer, capture, setup = '') {
  const server = await startFloodServer(capture, { tag: peer.key });
  let pane;
  try {
    pane = await startPeerPane(peer, 'brimble-flood', server.port, setup);
    const { tmux } = pane;
    const st = await server.done;
    const end = endText(peer.key);
    const limit = Date.now() + 300000;
    let seenAt = 0;
    while (!seenAt && Date.now() < limit) {
      const { stdout } = await tmux('capture-pane', '-p', '-t', 'bench');
      if (stdout.includes(end)) seenAt = Date.now();
      else await sleep(10);
    }
    if (!seenAt) throw new Error(`${peer.name} never showed the last line`);
    return { lines: st.lines, ms: seenAt - st.acceptedAt, rate: st.lines / ((seenAt - st.acceptedAt) / 1000) };
  } finally {
    if (pane) await pane.stop();
    await server.close();
  }
}

// ---- Typing during a flood -------------------------------------------------------

// One xdotool for the whole run, a command per line on its input, so its own start
// is not in any figure. key() answers the time (epoch ms) the key was handed over.
function startKeys() {
  const p = spawn('/usr/bin/xdotool', ['-'], { stdio: ['pipe', 'ignore', 'inherit'] });
  return {
    key(k) {
      const at = Date.now();
      p.stdin.write(`key ${k}\n`);
      return at;
    },
    async stop() {
      p.stdin.end();
      if (p.exitCode === null) await once(p, 'exit');
    },
  };
}

// Page script: the first frame after each change of the input, with its value then.
const WATCH_TYPING = `
  const input = document.getElementById('command-input');
  const w = window.__typeWatch = [];
  // Each key as the page's handlers first see it: splits the way to the page from the page's own part.
  const k = window.__keyWatch = [];
  window.addEventListener('keydown', (e) => k.push([performance.timeOrigin + performance.now(), e.key]), true);
  let asked = false;
  input.addEventListener('input', () => {
    if (asked) return;
    asked = true;
    requestAnimationFrame(() => {
      asked = false;
      w.push([performance.timeOrigin + performance.now(), input.value]);
    });
  });
  // Frame gaps over 34 ms, [when the frame came, the gap], for the time after the flood.
  const g = window.__gapWatch = [];
  let last = 0;
  const tick = (t) => {
    if (last && t - last > 34) g.push([performance.timeOrigin + t, t - last]);
    last = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  input.focus();
  return true;`;

// Types `n` probes ("d07ok" and so on, `tag` first) a key every `keyMs`, a probe every
// `every(i)` ms.
async function typeProbes(keys, n, tag, { keyMs = KEY_MS, every = () => PROBE_MS, suffix = 'ok' } = {}) {
  const probes = [];
  for (let i = 0; i < n; i++) {
    const text = `${tag}${String(i).padStart(2, '0')}${suffix}`;
    const at = [];
    const started = Date.now();
    for (const ch of text) {
      at.push(keys.key(ch));
      await sleep(keyMs);
    }
    probes.push({ text, at, enterAt: keys.key('Return') });
    await sleep(Math.max(keyMs, every(i) - (Date.now() - started)));
  }
  return probes;
}

// The commands the server got, in order, each with the time its line ended; what
// came before a command on its line (telnet negotiation) is left out.
function receivedLines(arrivals) {
  const out = [];
  let buf = '';
  for (const a of arrivals) {
    buf += a.text;
    let nl;
    while ((nl = buf.indexOf('\r\n')) >= 0) {
      const text = buf.slice(0, nl).replace(/^[\s\S]*[\x80-\xff]/, '');
      if (/^[a-z0-9]+$/.test(text)) out.push({ text, at: a.at });
      buf = buf.slice(nl + 2);
    }
  }
  return out;
}

const isSubsequence = (short, long) => {
  let i = 0;
  for (const c of long) if (c === short[i]) i++;
  return i === short.length;
};

// Per probe: Return to arrival, key to painted, keys lost (the command that arrived
// lacks them). `lines` are the commands that arrived for these probes, in order.
function typingFigures(probes, lines, frames, keydowns = []) {
  const sent = [];
  const painted = [];
  // Key handed to xdotool -> the page's keydown; the page's Return keydown -> the server.
  const reached = [];
  const pageToServer = [];
  let kd = 0;
  const seen = (key, after) => {
    for (let i = kd; i < keydowns.length; i++) {
      if (keydowns[i][1] === key && keydowns[i][0] >= after - 1) {
        kd = i + 1;
        return keydowns[i][0];
      }
    }
    return null;
  };
  let lost = Math.max(0, probes.length - lines.length);
  probes.forEach((p, k) => {
    const got = lines[k];
    for (let j = 0; j < p.text.length; j++) {
      const t = seen(p.text[j], p.at[j]);
      if (t !== null) reached.push(t - p.at[j]);
    }
    const enterSeen = seen('Enter', p.enterAt);
    if (enterSeen !== null) reached.push(enterSeen - p.enterAt);
    if (got && got.text === p.text) {
      sent.push(got.at - p.enterAt);
      if (enterSeen !== null) pageToServer.push(got.at - enterSeen);
    }
    else if (got) lost += isSubsequence(got.text, p.text) ? p.text.length - got.text.length : p.text.length;
    for (let j = 0; j < p.text.length; j++) {
      const want = p.text.slice(0, j + 1);
      const f = frames.find(([t, v]) => t >= p.at[j] - 1 && v.startsWith(want));
      if (f) painted.push(f[0] - p.at[j]);
    }
  });
  return { sent, painted, reached, pageToServer, lost, probes: probes.length, keys: probes.reduce((n, p) => n + p.text.length + 1, 0) };
}

// The typing cases: command echo off, as a player has it by default; echo on and a
// command every 250-400 ms; and a trigger whose local message fires on every prompt (a
// tenth of the lines), each a line of the page's own in the flood.
const QUICK = { keyMs: 50, every: (i) => 250 + ((i * 37) % 151), suffix: '' };
const BURST_LINES = 8000;
const TYPING_CASES = [
  { name: 'command echo off', tag: 'd' },
  { name: 'command echo on, a command every 250-400 ms', tag: 'e', echo: true, cadence: QUICK },
  { name: 'a trigger\'s local message on every prompt, a command every 250-400 ms', tag: 'm', localTrigger: true, cadence: QUICK },
  // A burst as a game sends on arrival: its lines in one go, the typing a second after.
  { name: `command echo on, a ${fmt(BURST_LINES)}-line burst, typed from 1 s after it`, tag: 'b', echo: true, burst: true },
];

const typingCases = TYPING_CASES.filter((c) => !TYPING_TAGS || TYPING_TAGS.includes(c.tag));

function localTriggerProfile(port) {
  return {
    id: uuid(998), name: 'Prompt notices', host: '127.0.0.1', port, auto_connect: false, auto_login: false,
    character_name: null, default_layout_id: null, inter_command_delay_ms: 0,
    triggers: [{
      id: uuid(1), name: 'prompt', pattern: '^HP: \\d+/120', is_regex: true, group: 'Flood', enabled: true, sort_order: 0,
      actions: [{ type: 'LocalMessage', message: '[prompt seen]' }],
      response_delay_enabled: false, response_delay_min_ms: 0, response_delay_max_ms: 0, color_match: null,
    }],
    aliases: [], timers: [], vitals_triggers: [],
  };
}

const typingRun = (c) => withProgram(async (session, procs) => {
  const burstBytes = capture.blocks.slice(0, Math.ceil(BURST_LINES / capture.blocks[0].texts.length)).reduce((n, b) => n + b.bytes.length, 0);
  const server = await startFloodServer(capture, c.burst ? { maxBytes: burstBytes, tag: 'typing' } : { maxBytes: 1 << 30, maxMs: TYPING_MS, tag: 'typing' });
  const keys = startKeys();
  try {
    if (c.echo || c.localTrigger) {
      const set = await inPage(session, `
        const [echo, profile] = arguments;
        if (echo) window.__brimbleSetCommandEcho(true);
        if (profile) {
          const b = window.__BRIMBLE__.core;
          await b.invoke('save_profile', { profile });
          await b.invoke('load_profile', { id: profile.id });
        }
        return true;`, !!c.echo, c.localTrigger ? localTriggerProfile(server.port) : null);
      if (!set.ok) throw new Error(JSON.stringify(set));
    }
    const win = execFileSync('/usr/bin/xdotool', ['search', '--onlyvisible', '--class', 'brimble']).toString().split('\n').filter(Boolean);
    if (win.length) execFileSync('/usr/bin/xdotool', ['windowfocus', '--sync', win[0]]);
    // Set before the flood: a page script waits for the page like a key does.
    const watch = await inPage(session, WATCH_TYPING);
    if (!watch.ok) throw new Error(JSON.stringify(watch));
    const shown = await inPage(session, WATCH_FLOOD, endText('typing'));
    if (!shown.ok) throw new Error(JSON.stringify(shown));
    await connectTo(session, server.port);
    const st = server.state;
    if (c.burst) {
      await server.done;
      await sleep(Math.max(0, st.acceptedAt + 1000 - Date.now()));
    } else {
      while (st.lines < 20000 && !st.endedAt) await sleep(20);
    }
    const cadence = c.cadence || {};
    const n = c.burst ? 6 : Math.floor((TYPING_MS - 3000) / (c.cadence ? 325 : PROBE_MS));
    const during = await typeProbes(keys, n, c.tag, cadence);
    await server.done;
    // Typed from the moment the last line shows, while the older lines go back above.
    await session.wait(async () => (await session.executeScript('return window.__floodWatch.shownAt')) > 0, 120000);
    const afterFlood = await typeProbes(keys, 8, 'a');
    // Every command has arrived, or is lost.
    const want = during.length + afterFlood.length;
    for (let i = 0; i < 100 && receivedLines(st.arrivals).length < want; i++) await sleep(100);
    const frames = await session.executeScript('return window.__typeWatch');
    const keydowns = await session.executeScript('return window.__keyWatch');
    const lines = receivedLines(st.arrivals);
    const { shownAt, maxGap } = await session.executeScript('return window.__floodWatch');
    const gaps = await session.executeScript('return window.__gapWatch');
    return {
      maxGap,
      gapAfter: gaps.filter(([t]) => t > shownAt && t <= shownAt + 3000).reduce((m, [, gap]) => Math.max(m, gap), 0),
      inFlood: during.filter((p) => p.enterAt < shownAt).length,
      during: typingFigures(during, lines.filter((l) => l.text.startsWith(c.tag)), frames, keydowns),
      after: typingFigures(afterFlood, lines.filter((l) => l.text.startsWith('a')), frames, keydowns),
    };
  } finally {
    await keys.stop();
    await server.close();
  }
});

// A peer in the same round, typed into through one tmux client in control mode, a
// command per line on its input: Return to the command's arrival at the server, and the
// keys lost. Its screen is not watched, so no key -> painted figure.
async function peerTypingRun(peer) {
  const server = await startFloodServer(capture, { maxBytes: 1 << 30, maxMs: TYPING_MS, tag: 'typing' });
  let pane;
  let control;
  try {
    pane = await startPeerPane(peer, 'brimble-typing', server.port);
    control = spawn('tmux', [...pane.args, '-C', 'attach', '-t', 'bench'], { stdio: ['pipe', 'ignore', 'ignore'] });
    const keys = {
      key(k) {
        const at = Date.now();
        control.stdin.write(k === 'Return' ? 'send-keys -t bench Enter\n' : `send-keys -t bench -l ${k}\n`);
        return at;
      },
    };
    const st = server.state;
    while (st.lines < 20000 && !st.endedAt) await sleep(20);
    const during = await typeProbes(keys, Math.floor((TYPING_MS - 3000) / PROBE_MS), 'd');
    await server.done;
    // A peer may take its keys long after the flood: up to a minute.
    for (let i = 0; i < 600 && receivedLines(st.arrivals).length < during.length; i++) await sleep(100);
    return typingFigures(during, receivedLines(st.arrivals), []);
  } finally {
    if (control) {
      control.stdin.end();
      control.kill();
    }
    if (pane) await pane.stop();
    await server.close();
  }
}

// ---- Triggers and an HTML log -----------------------------------------------------

// 192 rare regexes (words the capture never has) and 8 highlights: 3 rare ones and 5
// frequent ones that together fire on about a quarter of the game stream's lines (a
// prompt's HP and four words with what follows them; about 37 % of the other captures'
// lines, whose lines are longer), as a player's set does. The same set for the peers.
const RARE = ['dragon', 'wyvern', 'basilisk', 'lich', 'kraken', 'hydra', 'golem', 'wraith', 'banshee', 'chimera'];
const VERBS = ['breathes', 'roars', 'casts', 'summons', 'petrifies', 'drains', 'crushes', 'wails', 'burns', 'freezes',
  'bites', 'claws', 'hits', 'slashes', 'misses', 'parries', 'dodges', 'swings', 'falls', 'flees'];
const HIGHLIGHTS = ['quest reward', 'river bridge', 'dark forest',
  'HP: [0-9]+/', '\\bgoblin \\w{6,}', '\\btells \\w{5,}', '\\bgold \\w{6,}', '\\bguard \\w{6,}'];
function triggerSet() {
  const list = [];
  for (const r of RARE) for (const v of VERBS) list.push({ regex: `\\b${r}[a-z]* ${v} (\\w+)`, highlight: false });
  return list.slice(0, 192).concat(HIGHLIGHTS.map((h) => ({ regex: h, highlight: true })));
}
const uuid = (n) => `7b1e0c2a-4d3f-4a5b-8c6d-${String(n).padStart(12, '0')}`;
function triggerProfile(port) {
  return {
    id: uuid(999), name: 'Flood triggers', host: '127.0.0.1', port, auto_connect: false, auto_login: false,
    character_name: null, default_layout_id: null, inter_command_delay_ms: 0,
    triggers: triggerSet().map((t, i) => ({
      id: uuid(i + 1), name: `t${i}`, pattern: t.regex, is_regex: true, group: 'Flood', enabled: true, sort_order: i,
      actions: t.highlight ? [{ type: 'Highlight', fg: '#ffff00', bg: null, bold: true, italic: false, highlight_entire_line: false }] : [{ type: 'SendCommand', command: 'flee' }],
      response_delay_enabled: false, response_delay_min_ms: 0, response_delay_max_ms: 0, color_match: null,
    })),
    aliases: [], timers: [], vitals_triggers: [],
  };
}

// The program with the trigger profile loaded and an HTML log started on connect (or
// one of the two): lines/s, memory, the web process's CPU, and when the log file holds
// the last line against when it showed.
const triggerRun = (capture, { triggers = true, log = true } = {}) => withProgram(async (session, procs) => {
  const dir = fs.mkdtempSync('/tmp/brimble-flood-log-');
  const server = await startFloodServer(capture, { tag: 'logged' });
  try {
    const set = await inPage(session, `
      const [folder, profile] = arguments;
      const b = window.__BRIMBLE__.core;
      const s = await b.invoke('get_settings');
      if (folder) await b.invoke('save_settings', { newSettings: { ...s, log_enabled: true, log_auto_start: true, log_format: 'html', log_folder: folder } });
      if (profile) {
        await b.invoke('save_profile', { profile });
        await b.invoke('load_profile', { id: profile.id });
      }
      return true;`, log ? dir : null, triggers ? triggerProfile(server.port) : null);
    if (!set.ok) throw new Error(JSON.stringify(set));
    // The page reads the log settings as it starts.
    await session.navigate().refresh();
    await session.wait(() => session.executeScript('return document.readyState === "complete" && !!window.__BRIMBLE__'), 60000);
    const up = await inPage(session, 'const m = await import("./app.js"); await m.startup; return true;');
    if (!up.ok) throw new Error(JSON.stringify(up));
    const mem = sampleMemory(procs);
    const watch = await inPage(session, WATCH_FLOOD, endText('logged'));
    if (!watch.ok) throw new Error(JSON.stringify(watch));
    const perf = await perfOf(procs, `${triggers ? 'trig' : ''}${log ? 'log' : ''}`, capture === gameCapture);
    const cpu = cpuNow(procs);
    await connectTo(session, server.port);
    const end = Date.now() + 300000;
    let w;
    let loggedAt = 0;
    let cpuShown = null;
    const want = endText('logged');
    for (;;) {
      w = await session.executeScript('return window.__floodWatch');
      if (w.shownAt && !cpuShown) {
        cpuShown = cpuNow(procs);
        await perf.stop();
      }
      if (!loggedAt) {
        for (const f of fs.readdirSync(dir)) {
          const text = fs.readFileSync(`${dir}/${f}`, 'latin1');
          if (text.includes(want)) loggedAt = Date.now();
        }
      }
      if ((w.shownAt && (loggedAt || !log)) || Date.now() > end) break;
      await sleep(w.shownAt ? 20 : 200);
    }
    const peak = mem.stop();
    if (!w.shownAt) throw new Error('the last line never showed');
    const st = server.state;
    // The CPU up to the first look that saw the last line shown.
    const split = splitOf(cpu, cpuShown, w.shownAt - st.acceptedAt);
    // Lines the log holds once the last one is in: a log started late holds fewer, and
    // costs less.
    let logLines = NaN;
    for (const f of log ? fs.readdirSync(dir) : []) {
      const text = fs.readFileSync(`${dir}/${f}`, 'latin1');
      const from = text.indexOf('<pre>\n');
      logLines = 0;
      for (let i = text.indexOf('\n', from + 6); i >= 0; i = text.indexOf('\n', i + 1)) logLines++;
    }
    return { rate: st.lines / ((w.shownAt - st.acceptedAt) / 1000), logLag: loggedAt ? loggedAt - w.shownAt : NaN, logLines, maxGap: w.maxGap, peak, split };
  } finally {
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// A peer with the same triggers and a log: TinTin++'s PCRE in braces and an HTML log;
// TinyFugue's regexps in quotes (its backslashes doubled) and its text log, as it has
// no HTML one.
const PEER_TRIGGERS = {
  tintin: (dir) => triggerSet().map((t) => (t.highlight ? `#highlight {{${t.regex}}} {bold yellow}` : `#action {{${t.regex}}} {#nop flee}`))
    .concat('#config {log} {html}', `#log overwrite {${dir}/log.html}`),
  tf: (dir) => triggerSet().map((t, i) => {
    const re = t.regex.replace(/\\/g, '\\\\').replace(/'/g, "\\'");
    return t.highlight ? `/def -mregexp -P0BCyellow -t'${re}' h${i}` : `/def -mregexp -t'${re}' t${i} = /test 0`;
  }).concat(`/log -g ${dir}/log.txt`),
};

async function peerTriggerRun(peer, capture) {
  const dir = fs.mkdtempSync(`/tmp/${peer.key}-flood-`);
  fs.writeFileSync(`${dir}/set`, PEER_TRIGGERS[peer.key](dir).join('\n') + '\n');
  try {
    return await peerRun(peer, capture, `${dir}/set`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// ---- Rounds ---------------------------------------------------------------------

const median = (a) => {
  if (!a.length) return NaN;
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const max = (a) => (a.length ? Math.max(...a) : NaN);
const typingLine = (f) => `Return -> server median ${fmt(median(f.sent))} ms, max ${fmt(max(f.sent))} ms over ${f.sent.length}/${f.probes} probes; `
  + `key -> painted median ${fmt(median(f.painted))} ms, max ${fmt(max(f.painted))} ms; keys lost ${f.lost} of ${f.keys}`
  + ` (of which key -> page median ${fmt(median(f.reached))} ms, max ${fmt(max(f.reached))} ms; page's Return -> server max ${fmt(max(f.pageToServer))} ms)`;
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');

function printBrimble(b, rate) {
  console.log(`  brimble: ${fmt(rate)} lines/s (${fmt(b.lines)} lines from accept to the last line painted in ${(b.ms / 1000).toFixed(2)} s)`);
  console.log(`    longest main-thread stall (gap between animation frames): ${b.maxGap.toFixed(0)} ms over ${b.frames} frames (target <= 100)`);
  console.log(`    program anonymous memory: peak ${MB(b.peak.programAnon)} MB, before the flood ${MB(b.mem.start.programAnon)} MB (target <= 60)`);
  console.log(`    web process resident memory: peak ${MB(b.peak.webRss)} MB, before the flood ${MB(b.mem.start.webRss)} MB (target <= 600); ${fmt(b.webFaults)} minor page faults in the flood`);
  const x = b.split;
  console.log(`    where the time went (CPU ms over ${fmt(x.wall)} ms): web process main thread ${fmt(x.webMain)} (idle ${fmt(Math.max(0, x.wall - x.webMain))}, `
    + `waiting for batches or frames), its other threads ${fmt(x.webOther)}; program UI thread ${fmt(x.programMain)}, its other threads ${fmt(x.programOther)}`);
  if (ROAD) console.log(`    road mode: the page's handlers off; a line's event JSON ${b.lineBytes.toFixed(0)} bytes for ${b.lineText.toFixed(0)} bytes of text; ${b.pane} lines in the pane`);
  else console.log(`    pane: ${b.pane} lines, the capture's last ${b.pane} in order: ${b.same ? 'yes' : 'NO'}`);
}

console.log(`capture: ${fmt(capture.lines)} lines, ${MB(capture.bytes)} MB, seed ${SEED}; ${os.cpus().length} cores`);
const haveTmux = await run('tmux', ['-V']).then(() => true, () => false);
const peers = process.env.BENCH_PEERS === '0' ? [] : PEERS.filter((p) => haveTmux && fs.existsSync(p.bin));
for (const p of PEERS) if (!peers.includes(p)) console.log(`${p.name} (${p.bin}) or tmux is missing: left out`);
// Each peer's run of the same capture in this round, and the program's rate against it.
async function peersBeside(label, rate, go) {
  const out = {};
  for (const p of peers) {
    const t = await go(p);
    out[p.key] = t.rate;
    console.log(`    ${p.name} ${label}, same round: ${fmt(t.rate)} lines/s (${(t.ms / 1000).toFixed(2)} s); brimble/${p.key} ${(rate / t.rate).toFixed(2)}x`);
  }
  return out;
}
// The game stream's cases beside its plain flood; the peers run the last.
const GAME_CASES = [
  { key: 'log', name: 'the HTML log alone', triggers: false, log: true },
  { key: 'trig', name: 'the 200 triggers alone', triggers: true, log: false },
  { key: 'both', name: '200 triggers and an HTML log', triggers: true, log: true, peers: true },
].filter((c) => !process.env.BENCH_GAME_CASES || process.env.BENCH_GAME_CASES.split(',').includes(c.key));
const rows = [];
for (let r = 1; r <= ROUNDS; r++) {
  console.log(`round ${r} of ${ROUNDS} (load average ${load()})`);
  const row = { stall: 0, anon: 0, web: 0 };
  if (PLAIN) {
    const b = await brimbleRun(capture);
    const rate = b.lines / (b.ms / 1000);
    Object.assign(row, { rate, stall: b.maxGap, anon: b.peak.programAnon, web: b.peak.webRss, split: b.split });
    printBrimble(b, rate);
    row.peers = await peersBeside('in a tmux pane', rate, (p) => peerRun(p, capture));
  }
  if (wideCapture) {
    console.log(`  the capture in 256 colours and 24-bit (${MB(wideCapture.bytes)} MB; load average ${load()}):`);
    const w = await brimbleRun(wideCapture);
    row.wide = w.lines / (w.ms / 1000);
    row.stall = Math.max(row.stall, w.maxGap);
    row.anon = Math.max(row.anon, w.peak.programAnon);
    row.web = Math.max(row.web, w.peak.webRss);
    row.wideSplit = w.split;
    printBrimble(w, row.wide);
    row.widePeers = await peersBeside('with the same capture', row.wide, (p) => peerRun(p, wideCapture));
  }
  if (TRIGGERS && !ROAD) {
    const g = await triggerRun(capture);
    row.trig = g;
    console.log(`  200 triggers and an HTML log (load average ${load()}): brimble ${fmt(g.rate)} lines/s, longest frame gap ${g.maxGap.toFixed(0)} ms (target <= 100), `
      + `web process peak ${MB(g.peak.webRss)} MB (target <= 600), program anonymous peak ${MB(g.peak.programAnon)} MB (target <= 60); `
      + `the log's last line in the file ${fmt(g.logLag)} ms after it showed (target <= 1,000)`);
    row.trigPeers = await peersBeside('with the same triggers and a log', g.rate, (p) => peerTriggerRun(p, capture));
  }
  if (gameCapture) {
    console.log(`  the stream shaped like a game's (${MB(gameCapture.bytes)} MB; load average ${load()}):`);
    const b = await brimbleRun(gameCapture);
    const rate = b.lines / (b.ms / 1000);
    row.game = { rate, split: b.split };
    row.stall = Math.max(row.stall, b.maxGap);
    row.anon = Math.max(row.anon, b.peak.programAnon);
    row.web = Math.max(row.web, b.peak.webRss);
    printBrimble(b, rate);
    row.gamePeers = await peersBeside('with the same stream', rate, (p) => peerRun(p, gameCapture));
    if (!ROAD && !GAME_PLAIN_ONLY) {
      for (const c of GAME_CASES) {
        const g = await triggerRun(gameCapture, c);
        row.game[c.key] = g;
        row.anon = Math.max(row.anon, g.peak.programAnon);
        row.web = Math.max(row.web, g.peak.webRss);
        console.log(`    ${c.name} (load average ${load()}): brimble ${fmt(g.rate)} lines/s, ${(g.rate / rate).toFixed(2)}x the plain flood; `
          + `web process CPU ${fmt(g.split.webMain + g.split.webOther)} ms, ${((g.split.webMain + g.split.webOther) / (b.split.webMain + b.split.webOther)).toFixed(2)}x plain `
          + `(main thread ${fmt(g.split.webMain)}, other threads ${fmt(g.split.webOther)}); program UI thread ${fmt(g.split.programMain)}, other threads ${fmt(g.split.programOther)}; `
          + `longest frame gap ${g.maxGap.toFixed(0)} ms; web process peak ${MB(g.peak.webRss)} MB, program anonymous peak ${MB(g.peak.programAnon)} MB`
          + (c.log ? `; the log's last line in the file ${fmt(g.logLag)} ms after it showed, ${fmt(g.logLines)} lines in it` : ''));
        if (c.peers) row.game.peers = await peersBeside('with the same triggers and a log', g.rate, (p) => peerTriggerRun(p, gameCapture));
      }
    }
  }
  if (TYPING && !ROAD) {
    row.typing = {};
    for (const c of typingCases) {
      const ty = await typingRun(c);
      row.typing[c.tag] = ty;
      console.log(`  typing${c.burst ? '' : ` during a ${TYPING_MS / 1000} s flood`}, ${c.name} (${ty.inFlood} probes before its last line showed; load average ${load()}):`);
      console.log(`    ${typingLine(ty.during)}`);
      console.log(`    longest frame gap in the flood ${ty.maxGap.toFixed(0)} ms (target <= 100)`);
      console.log(`    typing after the flood: ${typingLine(ty.after)}`);
      console.log(`    longest frame gap in the 3 s after the last line showed ${ty.gapAfter.toFixed(0)} ms (target <= 100)`);
    }
    row.peerTyping = {};
    // The peers type the first case, beside it.
    for (const p of typingCases.includes(TYPING_CASES[0]) ? peers : []) {
      const t = await peerTypingRun(p);
      row.peerTyping[p.key] = t;
      console.log(`  ${p.name} typing during the same flood: Return -> server median ${fmt(median(t.sent))} ms, max ${fmt(max(t.sent))} ms over ${t.sent.length}/${t.probes} probes; keys lost ${t.lost} of ${t.keys}`);
    }
  }
  rows.push(row);
}
if (ROUNDS > 1) {
  const col = (f) => rows.map(f).filter((x) => x !== undefined);
  const range = (a, unit = '') => `${fmt(median(a))}${unit} (${fmt(Math.min(...a))}-${fmt(max(a))})`;
  const beside = (rate, of) => peers.map((p) => `, ${p.name} ${range(col((r) => of(r)[p.key]))}, ratio ${median(col((r) => rate(r) / of(r)[p.key])).toFixed(2)}x`).join('');
  console.log(`over ${ROUNDS} rounds, median (min-max):`);
  if (PLAIN) console.log(`  brimble ${range(col((r) => r.rate))} lines/s` + beside((r) => r.rate, (r) => r.peers));
  if (wideCapture) console.log(`  256 colours and 24-bit: brimble ${range(col((r) => r.wide))} lines/s` + beside((r) => r.wide, (r) => r.widePeers));
  console.log(`  longest frame gap ${range(col((r) => r.stall), ' ms')}; program anonymous peak ${MB(max(col((r) => r.anon)))} MB; web process peak ${MB(max(col((r) => r.web)))} MB`);
  const splitOf = (k) => (r) => r[k];
  for (const [label, k] of [['plain', 'split'], ['wide', 'wideSplit']]) {
    if (!rows[0][k]) continue;
    const m = (f) => fmt(median(col((r) => f(splitOf(k)(r)))));
    console.log(`  where the time went, ${label} capture (medians, ms): wall ${m((x) => x.wall)}; web process main thread ${m((x) => x.webMain)}, `
      + `its other threads ${m((x) => x.webOther)}; program UI thread ${m((x) => x.programMain)}, its other threads ${m((x) => x.programOther)}`);
  }
  if (rows[0].trig) {
    console.log(`  200 triggers and an HTML log: brimble ${range(col((r) => r.trig.rate))} lines/s` + beside((r) => r.trig.rate, (r) => r.trigPeers)
      + `; longest frame gap ${range(col((r) => r.trig.maxGap), ' ms')}; program anonymous peak ${MB(max(col((r) => r.trig.peak.programAnon)))} MB; `
      + `web process peak ${MB(max(col((r) => r.trig.peak.webRss)))} MB; log behind the screen ${range(col((r) => r.trig.logLag), ' ms')}`);
  }
  if (rows[0].game) {
    const webCpu = (x) => x.webMain + x.webOther;
    console.log(`  the game's stream: brimble ${range(col((r) => r.game.rate))} lines/s` + beside((r) => r.game.rate, (r) => r.gamePeers)
      + `; web process CPU ${range(col((r) => webCpu(r.game.split)), ' ms')}`);
    for (const c of ROAD || GAME_PLAIN_ONLY ? [] : GAME_CASES) {
      const g = (r) => r.game[c.key];
      console.log(`    ${c.name}: brimble ${range(col((r) => g(r).rate))} lines/s, ${median(col((r) => g(r).rate / r.game.rate)).toFixed(2)}x plain; `
        + `web process CPU ${range(col((r) => webCpu(g(r).split)), ' ms')}, ${median(col((r) => webCpu(g(r).split) / webCpu(r.game.split))).toFixed(2)}x plain; `
        + `longest frame gap ${range(col((r) => g(r).maxGap), ' ms')}` + (c.log ? `; log behind the screen ${range(col((r) => g(r).logLag), ' ms')}` : '')
        + (c.peers ? beside((r) => g(r).rate, (r) => r.game.peers) : ''));
    }
  }
  if (rows[0].typing) {
    for (const c of typingCases) {
      const all = (k, f) => rows.flatMap((r) => r.typing[c.tag][k][f]);
      const lost = (k) => rows.reduce((n, r) => n + r.typing[c.tag][k].lost, 0);
      console.log(`  typing, ${c.name}: longest frame gap in the flood ${range(col((r) => r.typing[c.tag].maxGap), ' ms')}, `
        + `in the 3 s after it ${range(col((r) => r.typing[c.tag].gapAfter), ' ms')}`);
      for (const k of ['during', 'after']) {
        console.log(`    ${k} the flood: Return -> server median ${fmt(median(all(k, 'sent')))} ms, max ${fmt(max(all(k, 'sent')))} ms (${all(k, 'sent').length} probes), `
          + `key -> painted median ${fmt(median(all(k, 'painted')))} ms, max ${fmt(max(all(k, 'painted')))} ms; keys lost ${lost(k)}`);
      }
    }
    for (const p of typingCases.includes(TYPING_CASES[0]) ? peers : []) {
      const sent = rows.flatMap((r) => r.peerTyping[p.key].sent);
      console.log(`  ${p.name} typing during the flood: Return -> server median ${fmt(median(sent))} ms, max ${fmt(max(sent))} ms (${sent.length} probes); keys lost ${rows.reduce((n, r) => n + r.peerTyping[p.key].lost, 0)}`);
    }
  }
}
console.log(`load average at the end: ${load()}`);
