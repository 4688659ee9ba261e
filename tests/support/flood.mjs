// A recorded-style game stream for flood runs: seeded, 80-column lines with colours,
// GMCP messages and prompts, served over loopback as fast as the client reads.
import fs from 'node:fs';
import net from 'node:net';

export const IAC = 255;
const SB = 250;
const SE = 240;
export const WILL = 251;
export const GA = 249;
export const GMCP = 201;

export function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export const WORDS = ('the a goblin orc troll sword shield strikes misses parries dodges you your north south east west '
  + 'dark forest path road river bridge gate tower guard merchant sells buys gold silver copper '
  + 'hits slashes bites claws swings wildly at with great force and falls to ground dead corpse '
  + 'tells says shouts whispers channel chat newbie help quest reward experience level').split(' ');
const SGR = ['31', '32', '33', '34', '35', '36', '37', '1;31', '1;32', '1;33', '1;34', '1;35', '1;36', '1;37', '90'];
// 256-colour and 24-bit runs, some on a background: far more colours than one
// batch's table holds.
const wideSgr = (rnd) => {
  const n = () => Math.floor(rnd() * 256);
  const k = rnd();
  if (k < 0.4) return `38;5;${n()}`;
  if (k < 0.8) return `38;2;${n()};${n()};${n()}`;
  if (k < 0.9) return `38;5;${n()};48;5;${n()}`;
  return `38;2;${n()};${n()};${n()};48;2;${n()};${n()};${n()}`;
};

// Exactly `cols` visible characters of words, never ending in a space.
export function sentence(rnd, cols) {
  let s = '';
  while (s.length < cols) s += (s ? ' ' : '') + WORDS[Math.floor(rnd() * WORDS.length)];
  s = s.slice(0, cols);
  return s.endsWith(' ') ? s.slice(0, -1) + '.' : s;
}

export function gmcp(module, data) {
  return Buffer.concat([Buffer.from([IAC, SB, GMCP]), Buffer.from(module + ' ' + JSON.stringify(data), 'latin1'), Buffer.from([IAC, SE])]);
}

// Answers { blocks: [{ bytes, texts }], lines, bytes } where `texts` are the lines as
// the client shows them. Blocks let a flood stop at a line boundary. `wide`: the runs
// are in 256 colours and 24-bit colour.
// Collects a capture's bytes and shown lines into blocks of `blockLines` lines.
export function captureBlocks(blockLines = 500) {
  const blocks = [];
  let parts = [];
  let texts = [];
  let total = 0;
  const close = () => {
    const bytes = Buffer.concat(parts);
    total += bytes.length;
    blocks.push({ bytes, texts });
    parts = [];
    texts = [];
  };
  return {
    bytes: (b) => parts.push(b),
    // A shown line's bytes (its end of line included) and its text.
    line(b, text) {
      parts.push(b);
      texts.push(text);
      if (texts.length === blockLines) close();
    },
    done(lines) {
      if (texts.length) close();
      return { blocks, lines, bytes: total };
    },
  };
}

export function makeCapture({ seed = 23, lines = 86000, cols = 80, blockLines = 500, wide = false } = {}) {
  const rnd = mulberry32(seed);
  const out = captureBlocks(blockLines);
  out.bytes(Buffer.from([IAC, WILL, GMCP]));
  let hp = 120;
  for (let i = 0; i < lines; i++) {
    if (i % 10 === 9) {
      hp = 60 + Math.floor(rnd() * 61);
      const text = `HP: ${hp}/120 GP: 80/80 XP: ${1000 + i} >`;
      out.line(Buffer.concat([Buffer.from(`\x1b[1;32m${text}\x1b[0m`, 'latin1'), Buffer.from([IAC, GA]), Buffer.from('\r\n')]), text);
    } else {
      // Three to six coloured runs over one 80-column line.
      const text = sentence(rnd, cols);
      const runs = 3 + Math.floor(rnd() * 4);
      let line = '';
      let at = 0;
      for (let r = 0; r < runs; r++) {
        const end = r === runs - 1 ? text.length : at + Math.floor((text.length - at) / (runs - r));
        line += `\x1b[0;${wide ? wideSgr(rnd) : SGR[Math.floor(rnd() * SGR.length)]}m` + text.slice(at, end);
        at = end;
      }
      out.line(Buffer.from(line + '\x1b[0m\r\n', 'latin1'), text);
    }
    if (i % 10 === 4) out.bytes(gmcp('char.vitals', { hp, maxhp: 120, gp: 80, maxgp: 80, xp: 1000 + i, burden: 12 }));
  }
  return out.done(lines);
}

// The line that ends every flood: the page knows the flood is shown when its last
// line reads this.
export const endText = (tag) => `End of the flood ${tag}.`;

// Resolves once the socket takes more or has closed; the listener not fired goes too,
// so a long flood adds none per write.
export function drained(socket) {
  return new Promise((resolve) => {
    const done = () => {
      socket.off('drain', done);
      socket.off('close', done);
      resolve();
    };
    socket.on('drain', done);
    socket.on('close', done);
  });
}

// Serves one flood to the first client: the capture's blocks over and over, up to
// `maxBytes` or `maxMs` after accept (whole blocks), then the end line. The socket
// stays open until close(), so no "connection lost" line follows the flood.
// `holdAt`: once the client has sent this text, the flood holds after the block it is
// on (state.held: how many lines were sent by then, the last of them and up to 10,000
// before it) until release(). `pace(state)`, when given, is awaited before each block.
export async function startFloodServer(capture, { maxBytes = capture.bytes, maxMs = Infinity, tag = 'now', holdAt = null, pace = null } = {}) {
  const received = [];
  // Each chunk the client sent, with the time (epoch ms) it arrived.
  const arrivals = [];
  const sockets = new Set();
  let resolveDone;
  const done = new Promise((r) => { resolveDone = r; });
  const state = { acceptedAt: 0, endedAt: 0, bytes: 0, lines: 0, tail: [], arrivals, held: null, received: () => Buffer.concat(received).toString('latin1') };
  let served = false;
  let release = null;
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('data', (d) => {
      received.push(d);
      arrivals.push({ at: Date.now(), text: d.toString('latin1') });
    });
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    if (served) return;
    served = true;
    state.acceptedAt = Date.now();
    (async () => {
      let b = 0;
      const lastBlocks = [];
      while (state.bytes < maxBytes && Date.now() - state.acceptedAt < maxMs && !socket.destroyed) {
        if (pace) await pace(state);
        const block = capture.blocks[b];
        b = (b + 1) % capture.blocks.length;
        state.bytes += block.bytes.length;
        state.lines += block.texts.length;
        lastBlocks.push(block.texts);
        if (lastBlocks.length > 20) lastBlocks.shift();
        if (!socket.write(block.bytes)) await drained(socket);
        if (holdAt !== null && !state.held && state.received().includes(holdAt)) {
          state.held = { lines: state.lines, last: block.texts[block.texts.length - 1], tail: lastBlocks.flat() };
          await new Promise((r) => { release = r; });
        }
      }
      const end = endText(tag);
      socket.write(end + '\r\n');
      state.lines += 1;
      state.tail = lastBlocks.flat().concat(end);
      state.endedAt = Date.now();
      resolveDone(state);
    })();
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    port: server.address().port,
    state,
    done,
    release: () => release && release(),
    close: () => new Promise((resolve) => {
      if (release) release();
      for (const s of sockets) s.destroy();
      server.close(() => resolve());
    }),
  };
}

// ---- Memory of the program and its web process --------------------------------

function status(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  } catch {
    return '';
  }
}

function field(text, name) {
  const m = new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text);
  return m ? Number(m[1]) * 1024 : 0;
}

function children(pid) {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    const m = /^PPid:\s+(\d+)/m.exec(status(d));
    if (m && Number(m[1]) === pid) out.push(Number(d));
  }
  return out;
}

const comm = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};

// The program (a child of the driver) and its web content process.
export function findProcesses(driverPid) {
  const program = children(driverPid).find((p) => comm(p) === 'brimble');
  if (!program) return null;
  const web = children(program).find((p) => comm(p).startsWith('WebKitWebProces'));
  return web ? { program, web } : null;
}

// Samples the program's anonymous memory and the web process's resident memory
// every `ms`; stop() answers their peaks in bytes.
// The program and its web process once both are there (up to 5 s), or an error.
export async function waitForProcesses(driverPid) {
  for (let i = 0; i < 100; i++) {
    const procs = findProcesses(driverPid);
    if (procs) return procs;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the program or its web process was not found');
}

export function sampleMemory({ program, web }, ms = 50) {
  const peak = { programAnon: 0, webRss: 0 };
  const take = () => {
    peak.programAnon = Math.max(peak.programAnon, field(status(program), 'RssAnon'));
    peak.webRss = Math.max(peak.webRss, field(status(web), 'VmRSS'));
  };
  take();
  const start = { ...peak };
  const timer = setInterval(take, ms);
  return {
    start,
    now: () => ({ programAnon: field(status(program), 'RssAnon'), webRss: field(status(web), 'VmRSS') }),
    stop() {
      clearInterval(timer);
      take();
      // The kernel's own high-water mark catches a peak between two samples.
      peak.webRss = Math.max(peak.webRss, field(status(web), 'VmHWM'));
      return peak;
    },
  };
}

// ---- In the page ----------------------------------------------------------------

// Page script (for inPage): watches every animation frame from now on, keeping the
// longest gap between two frames and the time (epoch ms) of the first frame after
// one of the pane's last 64 lines reads `arguments[0]` (triggers' messages may follow).
export const WATCH_FLOOD = `
  const [end] = arguments;
  const out = document.getElementById('game-output');
  const w = window.__floodWatch = { maxGap: 0, frames: 0, shownAt: 0 };
  let last = 0;
  let seen = false;
  const tick = (t) => {
    if (last) w.maxGap = Math.max(w.maxGap, t - last);
    last = t;
    w.frames++;
    if (seen) { w.shownAt = performance.timeOrigin + performance.now(); return; }
    for (let l = out.lastElementChild, k = 0; l && k < 64 && !seen; l = l.previousElementSibling, k++) seen = l.textContent === end;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return true;`;
