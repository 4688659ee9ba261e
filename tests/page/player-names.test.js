import { test } from 'node:test';
import assert from 'node:assert/strict';
import { OM_BUILTIN_MULTI_TITLES, OM_BUILTIN_SINGLE_TITLES } from '../../dist/player-titles.js';
import { isPlayerColor, extractPlayerName, getAllMultiTitles, getAllSingleTitles, createPlayerSettings } from '../../dist/player-names.js';
import { startPage, seg, plain } from './page-kit.js';

// The pure module without a page: the setters through their globals on a stand-in
// window, with the settings chain recorded.
function standIn() {
  const stored = [];
  const view = { showAnsiDebug: false };
  const win = {};
  const ps = createPlayerSettings({
    invoke: async () => ({}),
    withSettings: async (mutate) => {
      const s = {};
      mutate(s);
      stored.push(s);
    },
    view,
  });
  ps.install(win);
  return { win, stored, view };
}

test('titles: lower case, no repeats, each phrase before any phrase it begins with', () => {
  for (const list of [OM_BUILTIN_MULTI_TITLES, OM_BUILTIN_SINGLE_TITLES]) {
    assert.equal(new Set(list).size, list.length);
    for (const t of list) assert.equal(t, t.toLowerCase().trim(), t);
  }
  for (const t of OM_BUILTIN_MULTI_TITLES) assert.ok(t.split(' ').length >= 2 && t.split(' ').length <= 4, t);
  for (const t of OM_BUILTIN_SINGLE_TITLES) assert.ok(!/\s/.test(t), t);
  OM_BUILTIN_MULTI_TITLES.forEach((longer, i) => {
    OM_BUILTIN_MULTI_TITLES.forEach((shorter, j) => {
      if (i !== j && longer.startsWith(shorter + ' ')) assert.ok(i < j, `"${longer}" stands before "${shorter}"`);
    });
  });
});

test('isPlayerColor: colour and bold by entry, case of the colour ignored, bad entries skipped', () => {
  const { win } = standIn();
  const cases = [
    // entries, segment, answer
    [null, { fg: '#55FFFF', bold: true }, true],
    [null, { fg: '#55ffff', bold: false }, false],
    [null, { fg: null, bold: true }, false],
    [null, { fg: '#55ffff', bold: true, bg: '#aa0000', italic: true, underline: true }, true],
    [[{ fg: '#aa00aa', bold: false }], { fg: '#aa00aa', bold: true }, true],
    [[{ fg: '#aa00aa', bold: false }], { fg: '#aa00aa' }, true],
    [[{ fg: '#aa00aa', bold: true }, { fg: '#AA00AA', bold: false }], { fg: '#aa00aa' }, true],
    [[{ fg: '#aa00aa', bold: true }], { fg: '#aa00aa' }, false],
    [[null, 7, { fg: 3 }, { bold: true }, 'x', { fg: '#ff5555' }], { fg: '#ff5555' }, true],
    [[], { fg: '#55ffff', bold: true }, false],
    ['not a list', { fg: '#55ffff', bold: true }, false],
  ];
  for (const [entries, s, want] of cases) {
    if (entries !== null) win.__brimbleSetPlayerColors(entries);
    assert.equal(isPlayerColor(seg('Bob', s)), want, JSON.stringify([entries, s]));
    assert.equal(win.__brimbleIsPlayerColor(seg('Bob', s)), want);
  }
  assert.equal(isPlayerColor(null), false);
});

test('extractPlayerName: titles stripped from the front, the first word that is no title', () => {
  const { win } = standIn();
  const cases = [
    ['The Amazing Sir Bob', 'bob'],
    ['the helpful citizen Anna', 'anna'],
    ['Sir Lord', 'lord'],
    ['   ', ''],
    ['', ''],
    ['the amazing  Bob', 'bob'],
    ['the amazing the wonderful Bob', 'bob'],
    ['  Mrs   Smith the Baker ', 'smith'],
    ['Bob, the wise', 'bob'],
    ['bob;drop all', 'bob'],
    ['"Sir" (Bob)', 'bob'],
    ['caf\u00e9-owner', 'caf\u00e9'],
    ['the helpful', 'the'], // a title with nothing after it stays
  ];
  win.__brimbleSetCustomTitles([]);
  for (const [text, want] of cases) assert.equal(extractPlayerName(text), want, text);
  win.__brimbleSetCustomTitles(['High Warden', 'Baron', 7, null]);
  assert.equal(extractPlayerName('high warden Bob'), 'bob');
  assert.equal(extractPlayerName('Sir Baron Bob'), 'bob');
  assert.equal(extractPlayerName('Bob Baron'), 'bob');
  assert.equal(win.__brimbleExtractPlayerName('The amazing Baron Kim'), 'kim');
  assert.ok(getAllMultiTitles().at(-1) === 'high warden');
  assert.ok(getAllSingleTitles().has('baron') && !getAllSingleTitles().has('high warden'));
  win.__brimbleSetCustomTitles('not a list');
  assert.equal(extractPlayerName('Baron Bob'), 'baron');
});

test('each setter changes the value at once and stores it once', () => {
  const { win, stored, view } = standIn();
  const colours = [{ label: 'Mine', fg: '#ff55ff', bold: false }];
  win.__brimbleSetPlayerColors(colours);
  assert.equal(win.__brimblePlayerColors(), colours, 'the list itself');
  const titles = ['Baron'];
  win.__brimbleSetCustomTitles(titles);
  assert.equal(win.__brimbleCustomTitles(), titles);
  win.__brimbleSetShowAnsiDebug(true);
  assert.equal(view.showAnsiDebug, true);
  assert.equal(win.__brimbleShowAnsiDebug(), true);
  assert.deepEqual(stored, [{ player_colors: colours }, { custom_titles: titles }, { show_ansi_debug: true }]);
});

test('in the page: stored settings load at start, wrong types are ignored, setters save once', async () => {
  const colours = [{ label: 'Friend', fg: '#ff55ff', bold: false }];
  const good = await startPage({ fake: { settings: { player_colors: colours, custom_titles: ['Baron'], show_ansi_debug: true } } });
  await good.quiet();
  assert.deepEqual(plain(good.window.__brimblePlayerColors()), colours);
  assert.deepEqual(plain(good.window.__brimbleCustomTitles()), ['Baron']);
  assert.equal(good.window.__brimbleShowAnsiDebug(), true);

  const bad = await startPage({ fake: { settings: { player_colors: { fg: '#ff55ff' }, custom_titles: 'Baron' } } });
  await bad.quiet();
  assert.deepEqual(plain(bad.window.__brimblePlayerColors()), [{ label: 'Default', fg: '#55ffff', bold: true }]);
  assert.deepEqual(plain(bad.window.__brimbleCustomTitles()), []);
  assert.equal(bad.window.__brimbleShowAnsiDebug(), false);

  const saves = () => bad.bridge.settingsSaves().length;
  const before = saves();
  bad.window.__brimbleSetCustomTitles(['High Warden']);
  await bad.quiet();
  assert.equal(saves(), before + 1);
  assert.deepEqual(bad.bridge.state.settings.custom_titles, ['High Warden']);
  bad.window.__brimbleSetPlayerColors(colours);
  bad.window.__brimbleSetShowAnsiDebug(true);
  await bad.quiet();
  assert.equal(saves(), before + 3);
  assert.deepEqual(bad.bridge.state.settings.player_colors, colours);
  assert.equal(bad.bridge.state.settings.show_ansi_debug, true);
});

test('a failed read at start keeps the defaults without a message', async () => {
  const p = await startPage({ fake: { fail: { get_settings: 'disk gone' } } });
  await p.quiet();
  assert.deepEqual(plain(p.window.__brimblePlayerColors()), [{ label: 'Default', fg: '#55ffff', bold: true }]);
  assert.equal(p.messages().some((m) => /disk gone/.test(m)), false);
});
