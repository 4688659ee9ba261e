// Tab completion, run as the plain script it is in a bare context: a storage, a save
// timer and an unload listener, nothing of the DOM.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';
import { DIST } from './harness.js';
import { alphaWord as alpha } from '../support/words.mjs';

const SOURCE = fs.readFileSync(DIST + '/tab-complete.js', 'utf8');
const KEY = 'brimble-tab-complete-dict';

function loadScript(stored) {
  const items = new Map(stored === undefined ? [] : [[KEY, stored]]);
  const hooks = { tick: null, unload: null };
  const ctx = {
    localStorage: { getItem: (k) => (items.has(k) ? items.get(k) : null), setItem: (k, v) => items.set(k, String(v)) },
    setInterval: (fn) => (hooks.tick = fn),
    addEventListener: (name, fn) => name === 'beforeunload' && (hooks.unload = fn),
    Date: { now: () => ctx.clock },
    clock: 1000,
  };
  ctx.window = ctx;
  vm.createContext(ctx);
  new vm.Script(SOURCE).runInContext(ctx);
  const tc = ctx.TabComplete;
  const stored_ = () => JSON.parse(items.get(KEY) ?? 'null');
  const feed = (...lines) => {
    for (const l of lines) {
      ctx.clock += 1;
      tc.feedLine(l);
    }
  };
  return { tc, ctx, hooks, feed, stored: stored_, items };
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
    for (const w of line.split(DELIMITERS)) if (w.length >= 3) byKey.set(w.toLowerCase(), w);
    const want = [...byKey.values()];
    assert.deepEqual(t.stored().map((e) => e.o), want, JSON.stringify(line));
  }
});
