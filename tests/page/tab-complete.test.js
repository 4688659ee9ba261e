// Tab completion, run as the plain script it is in a bare context: a storage, a save
// timer and an unload listener, nothing of the DOM.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';
import { DIST } from './harness.js';
import { alphaWord as alpha } from '../support/words.mjs';

const SOURCE = fs.readFileSync(DIST + '/tab-complete.js', 'utf8');
const WORDS_SOURCE = fs.readFileSync(DIST + '/tab-words.js', 'utf8');
const KEY = 'brimble-tab-complete-dict';

// `probe` adds `queued()`, the number of lines waiting to be fed, which no read can
// show (every read feeds them first); `bound` lowers the queue's bound in lines,
// `chars` its bound in characters, `pack` the lines of a pack.
function source({ probe, bound, chars, pack } = {}) {
  if (!probe) return SOURCE;
  const swap = (src, from, to) => {
    assert.ok(src.includes(from), `the script no longer has ${JSON.stringify(from)}`);
    return src.replace(from, to);
  };
  let src = swap(SOURCE, 'window.TabComplete = {', 'window.TabComplete = { queued: function () { return queued; },');
  if (bound) src = swap(src, 'var QUEUE_BOUND = 20000;', `var QUEUE_BOUND = ${bound};`);
  if (chars) src = swap(src, 'var QUEUE_CHARS = 2 << 20;', `var QUEUE_CHARS = ${chars};`);
  if (pack) src = swap(src, 'var PACK_LINES = 1000;', `var PACK_LINES = ${pack};`);
  return src;
}

// A worker as the page gets one: the word script in a context of its own, messages
// cloned both ways and answered when the test says. `fail` makes it report an error
// on its first message instead.
function fakeWorker(hooks, { fail = false } = {}) {
  return class {
    constructor(url) {
      assert.equal(url, 'tab-words.js');
      const scope = { postMessage: (m) => hooks.answers.push(() => this.onmessage({ data: structuredClone(m) })), importScripts() {} };
      scope.self = scope;
      vm.createContext(scope);
      new vm.Script(WORDS_SOURCE).runInContext(scope);
      this.scope = scope;
      hooks.workers++;
    }

    postMessage(m) {
      hooks.posted++;
      if (fail) {
        hooks.answers.push(() => this.onerror({ message: 'failed' }));
        return;
      }
      const data = structuredClone(m);
      this.scope.onmessage({ data });
    }

    terminate() {
      hooks.terminated++;
    }
  };
}

function loadScript(stored, options) {
  const items = new Map(stored === undefined ? [] : [[KEY, stored]]);
  const hooks = { tick: null, unload: null, timers: [], answers: [], posted: 0, workers: 0, terminated: 0 };
  const ctx = {
    localStorage: { getItem: (k) => (items.has(k) ? items.get(k) : null), setItem: (k, v) => items.set(k, String(v)) },
    setInterval: (fn) => (hooks.tick = fn),
    setTimeout: (fn, ms) => hooks.timers.push({ fn, ms }),
    addEventListener: (name, fn) => name === 'beforeunload' && (hooks.unload = fn),
    // `step` > 0: time passes by that much on every look at the clock.
    Date: { now: () => (ctx.clock += ctx.step) },
    clock: 1000,
    step: 0,
  };
  ctx.window = ctx;
  if (options && options.worker) ctx.Worker = fakeWorker(hooks, { fail: options.worker === 'fail' });
  vm.createContext(ctx);
  new vm.Script(WORDS_SOURCE).runInContext(ctx);
  new vm.Script(source(options)).runInContext(ctx);
  // Delivers the worker's answers (or errors) given so far.
  hooks.answer = () => {
    for (const a of hooks.answers.splice(0)) a();
  };
  const tc = ctx.TabComplete;
  const stored_ = () => JSON.parse(items.get(KEY) ?? 'null');
  const feed = (...lines) => {
    for (const l of lines) {
      ctx.clock += 1;
      tc.feedLine(l);
    }
  };
  // Fires the pending timers, oldest first, with the clock at `at` when given.
  const fire = (at) => {
    const due = hooks.timers.splice(0);
    for (const t of due) {
      if (at !== undefined) ctx.clock = at;
      t.fn();
    }
    return due.map((t) => t.ms);
  };
  return { tc, ctx, hooks, feed, fire, stored: stored_, items };
}

function field(value, cursor = value.length) {
  return {
    value,
    selectionStart: cursor,
    selectionEnd: cursor,
    setSelectionRange(a, b) {
      this.selectionStart = a;
      this.selectionEnd = b;
    },
  };
}

test('words of a line, letter case and candidates', () => {
  const t = loadScript();
  t.feed('You see 12 gold coins and a sword.');
  t.hooks.unload();
  assert.deepEqual(t.stored().map((e) => e.o), ['You', 'see', 'gold', 'coins', 'and', 'sword']);
  t.feed('A Sword lies here.', 'The swordsman bows; the sword gleams.');
  const f = field('get sw');
  assert.equal(t.tc.handleTab(f, false), true);
  assert.equal(f.value, 'get sword', 'newest first, ties in first-seen order, the later letter case');
  t.tc.handleTab(f, false);
  assert.equal(f.value, 'get swordsman');
  t.tc.handleTab(f, false);
  assert.equal(f.value, 'get sword', 'wraps, never back to the prefix');

  // A whole word offers only longer ones; Tab after a delimiter does nothing.
  t.tc.resetCycle();
  const whole = field('swordsman');
  assert.equal(t.tc.handleTab(whole, false), false);
  assert.equal(t.tc.handleTab(field('get '), false), false);
  assert.equal(t.tc.handleTab(field('x12'), false), false);
});

test('Shift+Tab, text right of the cursor, a cycle broken by typing', () => {
  const t = loadScript();
  t.feed('gold', 'goblin', 'gourd');
  const f = field('get go from chest', 6);
  t.tc.handleTab(f, true);
  assert.equal(f.value, 'get gold from chest', 'reverse starts at the oldest');
  assert.equal(f.selectionStart, 8);
  t.tc.handleTab(f, true);
  assert.equal(f.value, 'get goblin from chest', 'and steps to the newer');
  t.tc.handleTab(f, false);
  assert.equal(f.value, 'get gold from chest');

  // Another key between Tabs ends the cycle: the word now before the cursor is completed afresh.
  t.tc.resetCycle();
  assert.equal(t.tc.handleTab(f, false), false, '"gold" has no longer candidate');
  const g = field('gob');
  t.tc.handleTab(g, false);
  assert.equal(g.value, 'goblin');
  g.value = 'goblinx';
  g.setSelectionRange(7, 7);
  assert.equal(t.tc.handleTab(g, false), false, 'the word is no longer the candidate');
});

test('trim 5,500 to 5,000, storage round trip, hostile words', () => {
  const t = loadScript();
  const words = (from, n) => Array.from({ length: n }, (_, i) => 'w' + alpha(from + i));
  t.feed(...words(0, 5500).map((w) => w + 'zz'));
  t.hooks.tick();
  assert.equal(t.stored().length, 5500, 'not past the trigger yet');
  t.feed(words(5500, 1)[0] + 'zz');
  t.hooks.tick();
  const kept = t.stored();
  assert.equal(kept.length, 5000);
  assert.equal(kept[0].k, words(501, 1)[0] + 'zz', 'the least recently seen went');

  t.feed('constructor __proto__ toString hasOwnProperty');
  const f = field('__pr');
  assert.equal(t.tc.handleTab(f, false), true);
  assert.equal(f.value, '__proto__');
  assert.equal({}.polluted, undefined);
  t.hooks.unload();

  // Read back in the same order: the same ties.
  const again = loadScript(t.items.get(KEY));
  const a = field('con');
  again.tc.handleTab(a, false);
  assert.equal(a.value, 'constructor');
  again.feed('newword');
  again.hooks.unload();
  assert.deepEqual(again.stored().map((e) => e.k), JSON.parse(t.items.get(KEY)).map((e) => e.k).concat(['newword']));
});

test('stored dictionaries: 9,000 entries, wrong shapes, not JSON', () => {
  const big = Array.from({ length: 9000 }, (_, i) => ({ k: 'word' + alpha(i), o: 'Word' + alpha(i), t: i }));
  const t = loadScript(JSON.stringify([{ k: '', o: 'x', t: 1 }, { k: 'abc', o: 'abc', t: '5' }, null, 7, ...big]));
  t.feed('fresh');
  t.hooks.tick();
  const kept = t.stored();
  assert.equal(kept.length, 5001, 'trimmed on load');
  assert.ok(!kept.some((e) => e.k === 'abc'));
  assert.deepEqual(kept.slice(0, 5000), big.slice(4000), 'the newest 5,000 remain, in order');

  for (const bad of ['{not json', '{"k":"abc"}', '42']) {
    const b = loadScript(bad);
    assert.equal(b.tc.handleTab(field('ab'), false), false, bad);
  }
});

test('the words of a line are the runs between delimiters, whatever the characters', () => {
  const DELIMITERS = /[\s0-9,.[\](){}"':;!?<>/\\|`~@#$%^&*+=]+/;
  let ascii = '';
  for (let c = 32; c < 127; c++) ascii += 'ab' + String.fromCharCode(c);
  const lines = [
    ascii,
    'end\u00a0nbsp\u3000wide\u2028sep\tTab\r\nCRLF',
    'Ärger über Öl straße ΣΊΣΥΦΟΣ İstanbul 😀emoji 😀😀x ab',
    '12345 ... !!! xyz',
    // Keys of the same hash stay apart; the latest letter case wins.
    'abÿ acà ABŸ acà Acà abÿ',
  ];
  for (const line of lines) {
    const t = loadScript();
    t.feed(line);
    t.hooks.unload();
    const byKey = new Map();
    for (const w of line.split(DELIMITERS)) if (w.length >= 3 && w.length <= 64) byKey.set(w.toLowerCase(), w);
    const want = [...byKey.values()];
    assert.deepEqual(t.stored().map((e) => e.o), want, JSON.stringify(line));
  }
});

test('each line is folded on its own, however the lines are fed', () => {
  // A capital sigma lowers by what follows it: at a word's end to the final form.
  const lines = ['ΟΔΟΣ', 'Hello', 'ΟΔΟΣ', 'Και ΜΑΣ'];
  const keys = (t) => t.stored().map((e) => e.k);
  const single = loadScript();
  for (const l of lines) {
    single.feed(l);
    single.tc.handleTab(field('zz'), false);
  }
  single.hooks.unload();
  const queued = loadScript();
  queued.feed(...lines);
  queued.hooks.unload();
  assert.deepEqual(keys(single), ['οδος', 'hello', 'και', 'μας']);
  assert.deepEqual(keys(queued), keys(single));
});

// Lines wait in a queue until the page is idle or something reads the dictionary;
// whenever they are fed, the dictionary is the one the rules give for the lines in order.
test('queued lines: the same words, times, order, trim and candidates however they are fed', () => {
  const N = 2800;
  const timeOf = (i) => 1e6 + 1000 * i;
  const A = (i) => 'Wa' + alpha(i);
  const B = (i) => 'wb' + alpha(i);
  const extra = { 0: 'gleaming', 100: 'torchbearer', 200: 'lantern', 2000: 'Gleaming', 2740: 'torchbearer', 2745: 'LANTERN',
    2760: 'torches torchwood', 2770: 'Torchlight', 2780: 'torch', 2790: A(5).toLowerCase() };
  const lines = Array.from({ length: N }, (_, i) => `${A(i)} 12 ${B(i)}` + (extra[i] ? ' ' + extra[i] : '') + '.');

  // Line 2748 takes the dictionary to 5,501 keys: the 501 least recently seen go, the
  // words of lines 0 to 249 and, of the two of line 250 seen at the same time, the first.
  // Words seen again keep their place, with their latest form and time; "waf", removed
  // and seen again, goes to the end.
  const e = (o, i) => ({ k: o.toLowerCase(), o, t: timeOf(i) });
  const want = [e('Gleaming', 2000), e('torchbearer', 2740), e('LANTERN', 2745), e(B(250), 250)];
  for (let i = 251; i < N; i++) {
    want.push(e(A(i), i), e(B(i), i));
    if (i > 2750 && extra[i]) for (const w of extra[i].split(' ')) want.push(e(w, i));
  }
  // Newest first, equal times in map order.
  const tabs = [['get tor', ['torch', 'Torchlight', 'torches', 'torchwood', 'torchbearer', 'torch']],
    ['torch', ['Torchlight', 'torches', 'torchwood', 'torchbearer', 'Torchlight']], ['gle', ['Gleaming']], ['waf', []]];

  const every = (n, fn) => (t, i) => i % n === n - 1 && fn(t, i);
  const modes = [
    { name: 'Tab right after the last line', readAtOnce: true },
    { name: 'the save timer right after the last line', readAtOnce: true, saveFirst: true },
    { name: 'the idle timer now and then', after: every(300, (t, i) => t.fire(timeOf(i) + 150)) },
    { name: 'the save timer now and then', after: every(1000, (t) => t.hooks.tick()), saveFirst: true },
    { name: 'a bound of 7 queued lines', bound: 7 },
    // Packs of 700 lines: the fourth holds line 2748, where the trim comes.
    { name: 'a worker answering each pack at once', worker: 'prompt', after: (t) => t.hooks.answer() },
    { name: 'a worker answering after Tab read every pack', worker: 'late', readAtOnce: true },
    { name: 'a worker answering after the idle feed read some packs', worker: 'late', after: every(1000, (t, i) => t.fire(timeOf(i) + 1500)) },
    { name: 'a worker that fails', worker: 'fail', after: every(500, (t) => t.hooks.answer()) },
  ];
  for (const mode of modes) {
    const t = loadScript(undefined, { probe: true, bound: mode.bound, worker: mode.worker, pack: mode.worker ? 700 : undefined });
    lines.forEach((line, i) => {
      t.ctx.clock = timeOf(i);
      t.tc.feedLine(line);
      if (mode.after) mode.after(t, i);
    });
    if (mode.readAtOnce) assert.equal(t.tc.queued(), N, `${mode.name}: nothing fed yet`);
    if (mode.bound) assert.equal(t.tc.queued(), mode.bound, mode.name);
    if (mode.worker === 'prompt') assert.deepEqual([t.tc.queued(), t.hooks.posted, t.hooks.workers], [0, 4, 1], `${mode.name}: the worker read every line`);
    if (mode.worker === 'fail') assert.deepEqual([t.hooks.posted, t.hooks.workers, t.hooks.terminated], [1, 1, 1], `${mode.name}: one try, then the page reads`);
    t.ctx.clock = timeOf(N) + 5;
    if (mode.saveFirst) t.hooks.tick();
    for (const [typed, seen] of tabs) {
      t.tc.resetCycle();
      const f = field(typed);
      const got = seen.map(() => (t.tc.handleTab(f, false), f.value.split(' ').pop()));
      if (seen.length === 0) assert.equal(t.tc.handleTab(f, false), false, `${mode.name}: ${typed}`);
      assert.deepEqual(got, seen, `${mode.name}: ${typed}`);
    }
    // Answers that come after their packs were read change nothing.
    t.hooks.answer();
    if (!mode.saveFirst) t.hooks.unload();
    assert.deepEqual(t.stored(), want, mode.name);
  }
});

test('the idle timer waits while lines arrive, then feeds in slices; past the bound a line feeds the oldest', () => {
  const t = loadScript(undefined, { probe: true });
  t.ctx.clock = 5000;
  t.tc.feedLine('one amber line');
  t.ctx.clock = 5040;
  t.tc.feedLine('two');
  t.tc.feedLine('three cobalt lines');
  assert.deepEqual(t.fire(5100), [100], 'one timer for the lines');
  assert.equal(t.tc.queued(), 3, 'a line came 60 ms ago: not yet');
  assert.deepEqual(t.fire(5200), [100], 'it waited again');
  assert.equal(t.tc.queued(), 0);
  assert.equal(t.hooks.timers.length, 0, 'and stopped');
  t.ctx.clock = 9000;
  t.hooks.tick();
  assert.deepEqual(t.stored(), [{ k: 'one', o: 'one', t: 5000 }, { k: 'amber', o: 'amber', t: 5000 }, { k: 'line', o: 'line', t: 5000 },
    { k: 'two', o: 'two', t: 5040 }, { k: 'three', o: 'three', t: 5040 }, { k: 'cobalt', o: 'cobalt', t: 5040 }, { k: 'lines', o: 'lines', t: 5040 }]);

  // A millisecond passes at every look at the clock: no slice takes more than a few,
  // counted in characters.
  const lines = Array.from({ length: 1000 }, (_, i) => 'word' + alpha(i) + (i % 2 ? ' ' + 'z'.repeat(1000) : ''));
  t.ctx.clock = 20000;
  for (const l of lines) t.tc.feedLine(l);
  t.ctx.clock = 30000;
  t.ctx.step = 1;
  const slices = [];
  for (let left = t.tc.queued(), delays = t.fire(); delays.length; delays = t.fire()) {
    slices.push([delays[0], left - t.tc.queued()]);
    left = t.tc.queued();
  }
  t.ctx.step = 0;
  assert.ok(slices.length > 3, JSON.stringify(slices));
  assert.deepEqual(slices.slice(1).map((s) => s[0]), slices.slice(1).map(() => 0), 'the slices follow each other at once');
  assert.ok(slices.every((s) => s[1] > 0 && s[1] < 100), JSON.stringify(slices));
  assert.equal(t.tc.queued(), 0);
  t.hooks.unload();
  assert.deepEqual(t.stored().slice(7).filter((e) => e.o[0] !== 'z').map((e) => [e.o, e.t]),
    lines.map((l) => [l.split(' ')[0], 20000]));

  // Past the bound each new line first feeds the oldest, with the time it came in.
  const b = loadScript(undefined, { probe: true, bound: 4 });
  for (let i = 0; i < 10; i++) {
    b.ctx.clock = 100 * i;
    b.tc.feedLine('seen' + alpha(i));
    assert.equal(b.tc.queued(), Math.min(i + 1, 4));
  }
  b.hooks.unload();
  assert.deepEqual(b.stored().map((e) => [e.o, e.t]), Array.from({ length: 10 }, (_, i) => ['seen' + alpha(i), 100 * i]));

  // Long lines meet the bound in characters first: three of 4,096 do not fit in 10,000.
  const c = loadScript(undefined, { probe: true, chars: 10000 });
  for (let i = 0; i < 6; i++) {
    c.ctx.clock = 100 * i;
    c.tc.feedLine('long' + alpha(i) + ' ' + 'q'.repeat(5000));
    assert.equal(c.tc.queued(), Math.min(i + 1, 2));
  }
  c.hooks.unload();
  assert.deepEqual(c.stored().filter((e) => e.o.startsWith('long')).map((e) => [e.o, e.t]),
    Array.from({ length: 6 }, (_, i) => ['long' + alpha(i), 100 * i]));
});

test('words of up to 64 letters are taken, longer runs passed over, also from storage', () => {
  const w64 = 'k' + 'a'.repeat(63);
  const w65 = 'm' + 'a'.repeat(64);
  // The second line's "İ" lengthens under lower-casing, which takes the slower path.
  const t = loadScript(JSON.stringify([{ k: 's' + 'a'.repeat(64), o: 's' + 'a'.repeat(64), t: 1 }, { k: 'stored', o: 'stored', t: 1 }]));
  t.feed(`${w64} ${w65} short`, `İx ${w64.toUpperCase()}x ${'q' + 'b'.repeat(63)} ${'r' + 'c'.repeat(64)}`);
  t.hooks.unload();
  assert.deepEqual(t.stored().map((e) => e.k).sort(), [w64, 'q' + 'b'.repeat(63), 'short', 'stored'].sort());
});

test('a long line gives the words of its first 4,096 characters only', () => {
  const t = loadScript();
  // "cutword" starts 6 characters before the bound; "farword" past it.
  const long = 'q'.repeat(3990) + ' keptword ' + 'q'.repeat(89) + ' cutword farword ' + 'y'.repeat(60000);
  assert.equal(long.indexOf('cutword'), 4090);
  t.feed(long, 'shortline');
  for (const [prefix, value] of [['kep', 'keptword'], ['cut', 'cutwor'], ['far', null], ['sho', 'shortline']]) {
    const f = field(prefix);
    assert.equal(t.tc.handleTab(f), value !== null, prefix);
    assert.equal(f.value, value ?? prefix);
  }
});
