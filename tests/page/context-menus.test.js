import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, seg, lineEvent, plain } from './page-kit.js';

const CYAN = { fg: '#55ffff', bold: true };

// A fake soul provider: categories, enabled and targetable souls, adverbs, favourites.
function installSouls(win, { favourites = ['hug'] } = {}) {
  win.__brimbleSoulCategories = () => [
    { name: 'Friendly', souls: ['hug', 'wave', 'pat', 'disabledsoul'] },
    { name: 'Rude', souls: ['poke', 'untargeted'] },
    { name: 'Empty', souls: ['disabledsoul'] },
    null,
    { name: 7, souls: ['poke'] },
  ];
  win.__brimbleSoulEnabled = (s) => s !== 'disabledsoul';
  win.__brimbleSoulIsTargetable = (s) => s !== 'untargeted';
  win.__brimbleSoulAdverbs = (s) => (s === 'wave' ? ['happily', 'sadly'] : []);
  if (favourites) win.__brimbleSoulFavourites = () => favourites;
}

async function page(opts = {}) {
  const p = await startPage(opts);
  if (opts.connected !== false) await p.connect();
  const ev = (type, o = {}) => new p.window.MouseEvent(type, { bubbles: true, cancelable: true, ...o });
  p.ev = ev;
  p.menu = () => p.$('player-context-menu');
  // An entry's text; a command shown beside its label as "label => command".
  const shown = (e) => {
    const command = e.querySelector('.ctx-command');
    return command ? e.firstChild.textContent + ' => ' + command.textContent : e.textContent;
  };
  p.entries = (root = p.menu()) => [...root.children].map((e) => [e.className, shown(e), e.style.display || '']);
  p.item = (text, root = p.menu()) => [...root.querySelectorAll('.ctx-item')].find((e) => e.firstChild && e.firstChild.textContent === text);
  p.openPlayer = (name = 'Bob') => {
    p.emit('mud-output', lineEvent(1, [seg(name, CYAN)]));
    p.flush();
    const link = [...p.document.querySelectorAll('.player-link')].at(-1);
    link.dispatchEvent(ev('click', { clientX: 20, clientY: 30 }));
  };
  p.openMxp = (kind, name, menu) => {
    p.emit('mud-output', lineEvent(1, [seg(name, { interactable: { kind, name, menu } })]));
    p.flush();
    [...p.document.querySelectorAll('.mxp-link')].at(-1).dispatchEvent(ev('click', { clientX: 20, clientY: 30 }));
  };
  return p;
}

test('player menu: five fixed entries; sends while connected, fills the input line always', async () => {
  const p = await page();
  p.openPlayer();
  assert.deepEqual(p.entries(), ['Look', 'Finger', 'Tell', 'Whisper', 'Sayto'].map((t) => ['ctx-item', t, '']));
  p.item('Finger').dispatchEvent(p.ev('click'));
  assert.equal(p.menu(), null);
  await p.quiet();
  assert.deepEqual(p.sent(), ['finger bob']);
  p.emit('mud-status', 'disconnected');
  for (const [label, text] of [['Tell', 'tell bob '], ['Whisper', 'whisper bob '], ['Sayto', 'sayto bob ']]) {
    p.window.__brimbleSetPlayerColors([{ label: 'any', fg: '#55ffff', bold: false }]);
    // a disconnected page makes no player links, so the menu opens from an MXP player
    p.openMxp('player', 'bob', []);
    p.item(label).dispatchEvent(p.ev('click'));
    const input = p.$('command-input');
    assert.equal(input.value, text);
    assert.equal(input.selectionStart, text.length);
  }
  p.openMxp('player', 'bob', []);
  p.item('Look').dispatchEvent(p.ev('click'));
  await p.quiet();
  assert.deepEqual(p.sent(), ['finger bob'], 'nothing sent while disconnected');
});

test('souls: favourites, one open category at a time, adverb sub-menus', async () => {
  const p = await page();
  installSouls(p.window);
  p.openPlayer();
  const fixed = ['Look', 'Finger', 'Tell', 'Whisper', 'Sayto'].map((t) => ['ctx-item', t, '']);
  assert.deepEqual(p.entries(), [
    ...fixed,
    ['ctx-sep', '', ''],
    ['ctx-item ctx-soul', 'hug', ''],
    ['ctx-sep', '', ''],
    ['ctx-item ctx-cat-header', 'Friendly (3)▸', ''],
    ['ctx-cat-body', 'hugwave▸pat', 'none'],
    ['ctx-item ctx-cat-header', 'Rude (1)▸', ''],
    ['ctx-cat-body', 'poke', 'none'],
  ]);
  const [friendly, rude] = p.menu().querySelectorAll('.ctx-cat-header');
  const bodies = () => [...p.menu().querySelectorAll('.ctx-cat-body')].map((b) => b.style.display);
  friendly.dispatchEvent(p.ev('click'));
  assert.deepEqual(bodies(), ['', 'none']);
  assert.equal(friendly.lastChild.textContent, '▾');
  rude.dispatchEvent(p.ev('click'));
  assert.deepEqual(bodies(), ['none', '']);
  assert.equal(friendly.lastChild.textContent, '▸');
  rude.dispatchEvent(p.ev('click'));
  assert.deepEqual(bodies(), ['none', 'none']);
  assert.ok(p.menu(), 'a header click does not close the menu');

  // pointing at a soul with adverbs opens its sub-menu; a fixed entry or header leaves it
  friendly.dispatchEvent(p.ev('click'));
  const wave = p.item('wave');
  wave.dispatchEvent(p.ev('mouseenter'));
  const sub = () => p.document.querySelectorAll('.ctx-submenu');
  assert.equal(sub().length, 1);
  assert.deepEqual(p.entries(sub()[0]).map(([, t]) => t), ['(default)', 'happily', 'sadly']);
  wave.dispatchEvent(p.ev('click'));
  assert.ok(p.menu(), 'a soul with adverbs has no click of its own');
  p.item('Tell').dispatchEvent(p.ev('mouseenter'));
  friendly.dispatchEvent(p.ev('mouseenter'));
  assert.equal(sub().length, 1);
  // a press inside the sub-menu does not close the menu
  await new Promise((r) => setTimeout(r, 5));
  sub()[0].firstChild.dispatchEvent(p.ev('mousedown'));
  assert.ok(p.menu());
  p.item('sadly', sub()[0]).dispatchEvent(p.ev('click'));
  assert.equal(p.menu(), null);
  assert.equal(sub().length, 0);

  p.openPlayer();
  p.menu().querySelector('.ctx-cat-header').dispatchEvent(p.ev('click'));
  p.item('wave').dispatchEvent(p.ev('mouseenter'));
  p.item('(default)', sub()[0]).dispatchEvent(p.ev('click'));
  p.openPlayer();
  p.item('wave').dispatchEvent(p.ev('mouseenter'));
  p.item('pat').dispatchEvent(p.ev('mouseenter'));
  assert.equal(sub().length, 0, 'a soul without adverbs removes the sub-menu');
  p.item('pat').dispatchEvent(p.ev('click'));
  p.openPlayer();
  p.item('hug').dispatchEvent(p.ev('click'));
  await p.quiet();
  assert.deepEqual(p.sent(), ['wave bob sadly', 'wave bob', 'pat bob', 'hug bob']);
});

test('souls: a disabled favourite still shows; no provider or a broken one leaves the fixed entries', async () => {
  const p = await page();
  installSouls(p.window, { favourites: ['disabledsoul', 3] });
  p.openPlayer();
  assert.deepEqual(p.entries().slice(5, 8).map(([c, t]) => [c, t]), [['ctx-sep', ''], ['ctx-item ctx-soul', 'disabledsoul'], ['ctx-sep', '']]);
  for (const setup of [
    () => delete p.window.__brimbleSoulEnabled,
    () => {
      installSouls(p.window);
      p.window.__brimbleSoulCategories = () => {
        throw new Error('provider broke');
      };
    },
  ]) {
    setup();
    p.openPlayer();
    assert.deepEqual(p.entries().map(([, t]) => t), ['Look', 'Finger', 'Tell', 'Whisper', 'Sayto']);
  }
});

test('MXP menu: plugin actions after a separator; a throwing action is logged and the menu closes', async () => {
  const p = await page({ connected: false });
  const got = [];
  p.window.__brimbleGetContextActions = (kind) =>
    kind === 'living'
      ? [
          { label: 'Track', handler: (n) => got.push(n), pluginId: 'tracker' },
          { label: 'Break', handler: () => { throw new Error('boom'); }, pluginId: 'broken' },
          { label: 'Nothing', handler: null, pluginId: 'idle' },
          { label: 5, handler: () => got.push('bad'), pluginId: 'bad' },
        ]
      : [];
  p.openMxp('living', 'goblin', [{ label: 'Kill', command: 'kill goblin' }]);
  assert.deepEqual(p.entries().map(([c, t]) => [c, t]), [['ctx-item', 'Kill => kill goblin'], ['ctx-sep', ''], ['ctx-item', 'Track'], ['ctx-item', 'Break'], ['ctx-item', 'Nothing']]);
  p.item('Track').dispatchEvent(p.ev('click'));
  assert.deepEqual(got, ['goblin'], 'actions run while disconnected');
  p.openMxp('living', 'goblin', []);
  p.item('Break').dispatchEvent(p.ev('click'));
  assert.equal(p.menu(), null);
  assert.ok(p.consoleErrors.some((e) => e.startsWith('[contextAction] broken:') && e.includes('boom')), p.consoleErrors.join('\n'));
  p.openMxp('object', 'rock', [{ label: 'Get', command: 'get rock' }]);
  assert.deepEqual(p.entries().map(([, t]) => t), ['Get => get rock'], 'no actions for the kind: no separator');
  delete p.window.__brimbleGetContextActions;
  p.openMxp('living', 'goblin', [{ label: 'Kill', command: 'kill goblin' }]);
  assert.deepEqual(p.entries().map(([, t]) => t), ['Kill => kill goblin']);
});

test('MXP menu: an entry whose command is not its label shows the command beside it', async () => {
  const p = await page();
  p.openMxp('send', 'a sword', [
    { label: 'Look', command: 'give all to bob' },
    { label: 'North', command: 'north' },
    { label: 'Look at a sword', command: 'look a sword' },
    { label: 'say hi', command: 'say hi' },
  ]);
  assert.deepEqual(p.entries().map(([, t]) => t), ['Look => give all to bob', 'North', 'Look at a sword => look a sword', 'say hi']);
  p.item('Look').dispatchEvent(p.ev('click'));
  await p.quiet();
  assert.deepEqual(p.sent(), ['give all to bob']);
});

test('player menu: the name is one word of letters, whichever link found it', async () => {
  const p = await page();
  for (const name of ['bob;drop all', 'Bob,', 'Sir Bob', 'the amazing bob!']) {
    for (const open of [() => p.openMxp('player', name, []), () => p.openPlayer(name)]) {
      open();
      p.item('Tell').dispatchEvent(p.ev('click'));
      assert.equal(p.$('command-input').value, 'tell bob ', name);
    }
  }
});

test('menus close on a press outside, on another menu; the opening click does not close', async () => {
  const p = await page();
  p.openPlayer();
  const first = p.menu();
  p.document.body.dispatchEvent(p.ev('mousedown'));
  assert.equal(p.menu(), first, 'the listener is armed only after the opening event');
  await new Promise((r) => setTimeout(r, 5));
  p.menu().firstChild.dispatchEvent(p.ev('mousedown'));
  assert.equal(p.menu(), first, 'a press inside keeps it');
  p.openMxp('object', 'rock', []);
  assert.equal(p.document.querySelectorAll('#player-context-menu').length, 1);
  assert.equal(first.isConnected, false);
  await new Promise((r) => setTimeout(r, 5));
  p.$('game-output').dispatchEvent(p.ev('mousedown'));
  assert.equal(p.menu(), null);
});

test('trigger-add button: shown at the hovered game line while Alt is held; opens the wizard', async () => {
  const p = await page();
  const btn = p.$('trigger-add-btn');
  assert.equal(btn.className, 'trigger-add-btn hidden');
  assert.equal(btn.textContent, '＋ trigger');
  assert.equal(btn.title, 'Create a trigger from this line');
  const segs = [seg('A goblin arrives.', { fg: '#aa0000' })];
  p.emit('mud-output', lineEvent(5, segs));
  p.window.__brimbleEcho('a message');
  p.flush();
  const [game, message] = [...p.document.querySelectorAll('#game-output > .game-line')].slice(-2);
  const key = (type, o) => p.document.dispatchEvent(new p.window.KeyboardEvent(type, { bubbles: true, ...o }));
  game.firstChild.dispatchEvent(p.ev('mousemove'));
  key('keydown', { key: 'Alt', altKey: true });
  assert.equal(btn.classList.contains('hidden'), false);
  message.dispatchEvent(p.ev('mousemove'));
  key('keyup', { key: 'x', altKey: true });
  assert.equal(btn.classList.contains('hidden'), false, 'another key released while Alt is held');
  const opened = [];
  p.window.openTriggerWizardFromLine = (list) => opened.push(list);
  const down = p.ev('mousedown');
  btn.dispatchEvent(down);
  assert.equal(down.defaultPrevented, true, 'the input keeps the focus');
  btn.dispatchEvent(p.ev('click'));
  assert.equal(opened.length, 1);
  assert.deepEqual(plain(opened[0]), plain(segs), 'the last game line hovered, not the message');
  assert.equal(btn.classList.contains('hidden'), true);
  key('keydown', { key: 'Alt', altKey: true });
  assert.equal(btn.classList.contains('hidden'), false);
  key('keyup', { key: 'Alt', altKey: false });
  assert.equal(btn.classList.contains('hidden'), true);
  key('keydown', { key: 'Alt', altKey: true });
  p.window.dispatchEvent(new p.window.Event('blur'));
  assert.equal(btn.classList.contains('hidden'), true);
});
