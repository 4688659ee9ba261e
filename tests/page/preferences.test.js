// Display and input preferences, Game Setup and the local-data wipe, in the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, plain, until, scriptAsk } from './page-kit.js';
import { createFakeBridge, sampleProfile } from './fake-bridge.js';
import { DEFAULT_GAME_HOST } from '../../dist/profiles.js';

const rootVar = (p, name) => p.document.documentElement.style.getPropertyValue(name);

test('stored preferences are applied at start-up', async () => {
  const bridge = createFakeBridge({
    settings: {
      ui_scale: 1.6,
      game_font_size: 16,
      game_font_family: 'Fira Code',
      ui_font_family: 'Noto Sans',
      chat_font_family: 'Inter',
      panel_shadows: false,
      keep_last_command: true,
      command_echo: true,
      command_echo_color: '#00ff00',
    },
  });
  // line_height is no stored field; a panel's value would come as a number.
  bridge.handle('get_settings', () => ({ ...bridge.state.settings, line_height: 1.4 }));
  const p = await startPage({ bridge });
  assert.equal(rootVar(p, '--ui-scale'), '1.6');
  assert.equal(rootVar(p, '--game-font-size'), '16px');
  assert.equal(rootVar(p, '--game-font-family'), '"Fira Code", monospace');
  assert.equal(rootVar(p, '--ui-font-family'), '"Noto Sans", sans-serif');
  assert.equal(rootVar(p, '--chat-font-family'), '"Inter", sans-serif');
  assert.ok(p.document.body.classList.contains('no-panel-shadows'));
  assert.equal(p.$('game-output').style.lineHeight, '1.4');
  assert.equal(p.$('app-line-height-style').textContent, '.game-line { min-height: 1.4em !important; }');
  assert.equal(p.window.__brimbleGetKeepLastCommand(), true);
  assert.equal(p.window.__brimbleGetCommandEcho(), true);
  assert.equal(p.window.__brimbleGetCommandEchoColor(), '#00ff00');
  await p.connect();
  p.enter('look');
  assert.deepEqual(p.output().at(-1), ['echo', 'look']);
  assert.equal(p.$('command-input').value, 'look', 'kept after Enter');
});

test('defaults: out-of-range or wrong values, a failing read', async () => {
  const cases = [
    [{ ui_scale: 0.69, game_font_size: 0, panel_shadows: null }, '1', '14px', false],
    [{ ui_scale: 1.61, game_font_size: null, panel_shadows: true }, '1', '14px', false],
    [{ ui_scale: 0.7, game_font_size: 12 }, '0.7', '12px', false],
  ];
  for (const [settings, scale, size, noShadows] of cases) {
    const p = await startPage({ fake: { settings } });
    assert.equal(rootVar(p, '--ui-scale'), scale, JSON.stringify(settings));
    assert.equal(rootVar(p, '--game-font-size'), size);
    assert.equal(p.document.body.classList.contains('no-panel-shadows'), noShadows);
    assert.equal(p.$('app-line-height-style'), null);
  }
  const bridge = createFakeBridge();
  bridge.handle('get_settings', () => ({ ...bridge.state.settings, line_height: -2, keep_last_command: 'yes', command_echo_color: 5 }));
  const q = await startPage({ bridge });
  assert.equal(q.$('app-line-height-style'), null);
  assert.equal(q.$('game-output').style.lineHeight, '');
  assert.equal(q.window.__brimbleGetKeepLastCommand(), false);
  assert.equal(q.window.__brimbleGetCommandEchoColor(), '#888888');
  const r = await startPage({ fake: { fail: { get_settings: 'unreadable' } } });
  assert.equal(rootVar(r, '--ui-scale'), '');
});

test('the window functions change the running page only', async () => {
  const p = await startPage();
  const w = p.window;
  w.__brimbleApplyUiScale(2);
  assert.equal(rootVar(p, '--ui-scale'), '2');
  w.__brimbleSetCommandEcho('on');
  assert.equal(w.__brimbleGetCommandEcho(), true);
  w.__brimbleSetKeepLastCommand(0);
  assert.equal(w.__brimbleGetKeepLastCommand(), false);
  w.__brimbleSetCommandEchoColor('#123456');
  assert.equal(w.__brimbleGetCommandEchoColor(), '#123456');
  w.__brimbleSetCommandEchoColor('');
  assert.equal(w.__brimbleGetCommandEchoColor(), '#888888');
  const layout = p.module('layout-manager.js');
  const theme = p.module('theme-manager.js');
  assert.equal(w.__brimbleGetPresets, layout.getPresets);
  assert.equal(w.__brimbleLoadPreset, layout.loadPreset);
  assert.equal(w.__brimbleSaveCustomPreset, layout.saveCustomPreset);
  assert.equal(w.__brimbleDeleteCustomPreset, layout.deleteCustomPreset);
  assert.equal(w.__brimbleGetThemes, theme.getThemes);
  assert.equal(w.__brimbleGetCurrentTheme, theme.getCurrentTheme);
  assert.equal(w.__brimbleOpenThemeEditor, theme.openThemeEditor);
  // jsdom lays nothing out: the probe measures 0 wide, which answers 0 columns.
  assert.deepEqual(plain(w.__brimbleMeasureGameSize()), { cols: 0, rows: 0 });
  await p.quiet();
  assert.equal(p.bridge.settingsSaves().length, 0, 'nothing is stored');
  // Applying a theme is the one that stores: its preference.
  w.__brimbleApplyTheme('greyscale');
  await p.quiet();
  assert.equal(theme.getCurrentTheme(), 'greyscale');
  assert.equal(p.bridge.settingsSaves().length, 1, 'the theme preference is stored');
});

// ---- Game Setup ------------------------------------------------------------------

// A page whose profile is for `host`; `p.connect()` connects it with its Connect button.
async function setupPage(host = DEFAULT_GAME_HOST) {
  const profile = sampleProfile({ host });
  const p = await startPage({ fake: { profiles: [profile], settings: { last_profile_id: profile.id } } });
  p.connect = async () => {
    p.click('connect-btn');
    await until(() => p.messages().includes('Connected.'));
  };
  p.click('settings-btn');
  await p.quiet();
  const sentAt = [];
  const base = p.bridge;
  p.bridge.handle('send_command', (a) => {
    sentAt.push([a.command, Date.now(), a.literal]);
    if (base.state.connected) base.state.written.push(a.command);
    return null;
  });
  return { p, sentAt };
}

const SENT_18 = "Sent 18 option commands; the game's answers are in the output.";

test('Game Setup sends the 18 options in order, 120 ms apart', async () => {
  const { p, sentAt } = await setupPage();
  p.click('game-setup-apply-btn');
  await p.quiet();
  assert.equal(p.$('game-setup-status').textContent, 'Connect to the game first.');
  assert.equal(sentAt.length, 0);

  await p.connect();
  const started = Date.now();
  p.click('game-setup-apply-btn');
  assert.equal(p.$('game-setup-apply-btn').disabled, true);
  assert.equal(p.$('game-setup-status').textContent, 'Applying\u2026');
  await until(() => p.$('game-setup-apply-btn').disabled === false, 20000);
  assert.ok(Date.now() - started >= 18 * 120);
  assert.equal(p.$('game-setup-status').textContent, SENT_18);
  const setup = p.module('game-setup.js');
  assert.deepEqual(sentAt.map(([c]) => c), plain(setup.BRIMBLE_OMBRELUND_OPTIONS));
  assert.ok(sentAt.every(([, , literal]) => literal === true), "the game's own commands, past aliases and splitting");
  assert.equal(sentAt[0][0], 'cols 999');
  assert.equal(sentAt[17][0], 'options output map mxp=off');
  for (let i = 1; i < sentAt.length; i++) assert.ok(sentAt[i][1] - sentAt[i - 1][1] >= 119, 'gap before ' + sentAt[i][0]);
  // The plugins' command listeners see them; history and log do not.
  assert.equal(p.plugins.commands.length, 18);
  p.key('ArrowUp');
  assert.equal(p.$('command-input').value, '');
});

test('Game Setup: a drop half-way, and the singular count', async () => {
  for (const sendBeforeDrop of [9, 1]) {
    const { p, sentAt } = await setupPage();
    await p.connect();
    const base = p.bridge.state;
    p.bridge.handle('send_command', (a) => {
      sentAt.push([a.command, Date.now()]);
      if (sentAt.length === sendBeforeDrop) {
        base.connected = false;
        p.emit('mud-status', 'connection-lost');
      }
      return null;
    });
    p.click('game-setup-apply-btn');
    await until(() => p.$('game-setup-apply-btn').disabled === false, 20000);
    assert.equal(sentAt.length, sendBeforeDrop);
    assert.equal(p.$('game-setup-status').textContent, sendBeforeDrop === 1 ? "Sent 1 option command; the game's answers are in the output." : "Sent 9 option commands; the game's answers are in the output.");
    const failed = p.messages().filter((m) => m.startsWith('Game Setup: failed to send '));
    assert.equal(failed.length, 18 - sendBeforeDrop);
    assert.equal(failed.at(-1), 'Game Setup: failed to send "options output map mxp=off" (Not connected)');
  }
  // A command the bridge refuses is reported with its text; the rest still go.
  const { p, sentAt } = await setupPage();
  await p.connect();
  p.bridge.handle('send_command', (a) => {
    sentAt.push(a.command);
    if (a.command === 'term xterm256') throw 'write failed';
    return null;
  });
  p.click('game-setup-apply-btn');
  await until(() => p.$('game-setup-apply-btn').disabled === false, 20000);
  assert.equal(sentAt.length, 18);
  assert.ok(p.messages().includes('Game Setup: failed to send "term xterm256" (write failed)'));
  assert.equal(p.$('game-setup-status').textContent, "Sent 17 option commands; the game's answers are in the output.");
});

test('Game Setup on another game asks first: "no" sends nothing, "yes" sends them all', async () => {
  const { p, sentAt } = await setupPage('127.0.0.1');
  await p.connect();
  const { answers, asked } = scriptAsk(p);
  answers.push(false, true);
  p.click('game-setup-apply-btn');
  await until(() => p.$('game-setup-status').textContent === 'Nothing sent.');
  assert.deepEqual(asked, [[
    'These options are meant for the Ombrelund MUD (' + DEFAULT_GAME_HOST + '), but the connection is to 127.0.0.1:4242, where they may do something else. Send them anyway?',
    'Game Setup',
  ]]);
  assert.equal(sentAt.length, 0);
  p.click('game-setup-apply-btn');
  await until(() => p.$('game-setup-status').textContent === SENT_18, 20000);
  assert.equal(sentAt.length, 18);
});

// ---- The wipe --------------------------------------------------------------------

// An IndexedDB stand-in: `names` listed; `blocked` names report blocked, `broken` error.
function fakeIndexedDb(log, { names = [], blocked = [], broken = [], unlistable = false, noListing = false } = {}) {
  const idb = {
    deleteDatabase(name) {
      log.push('idb:' + name);
      const req = {};
      setTimeout(() => {
        if (blocked.includes(name)) req.onblocked && req.onblocked();
        else if (broken.includes(name)) req.onerror && req.onerror();
        else req.onsuccess && req.onsuccess();
      }, 1);
      return req;
    },
  };
  if (!noListing) {
    idb.databases = async () => {
      if (unlistable) throw new Error('SecurityError');
      return names.map((n) => (n === null ? {} : { name: n, version: 1 }));
    };
  }
  return idb;
}

async function wipePage(idbOpts) {
  const log = [];
  const p = await startPage({ globals: { indexedDB: fakeIndexedDb(log, idbOpts) } });
  p.window.localStorage.setItem('a', '1');
  p.window.sessionStorage.setItem('b', '2');
  const ls = p.window.localStorage;
  const clearLs = ls.clear.bind(ls);
  const ss = p.window.sessionStorage;
  const clearSs = ss.clear.bind(ss);
  p.window.Storage.prototype.clear = function () {
    log.push(this === ls ? 'local' : this === ss ? 'session' : 'other');
    (this === ls ? clearLs : clearSs)();
  };
  p.bridge.handle('wipe_all_local_data', () => {
    log.push('backend');
    return new Promise(() => {});
  });
  return { p, log };
}

const typeWord = (p, text) => {
  const input = p.$('wipe-confirm-input');
  input.value = text;
  input.dispatchEvent(new p.window.Event('input'));
};

test('the wipe: DELETE typed, both storages, IndexedDB, then the backend', async () => {
  const { p, log } = await wipePage({ names: ['one', null, 'two', 'held', 'bad'], blocked: ['held'], broken: ['bad'] });
  p.click('wipe-local-data-btn');
  assert.equal(p.$('wipe-confirm-modal').classList.contains('hidden'), false);
  assert.equal(p.$('wipe-confirm-submit').disabled, true);
  await until(() => p.document.activeElement === p.$('wipe-confirm-input'));
  for (const [text, enabled] of [['delete', false], ['DELETE.', false], [' DELETE ', true]]) {
    typeWord(p, text);
    assert.equal(p.$('wipe-confirm-submit').disabled, !enabled, text);
  }
  p.click('wipe-confirm-submit');
  assert.equal(p.$('wipe-confirm-status').textContent, 'Wiping local data and restarting\u2026');
  assert.equal(p.$('wipe-confirm-submit').disabled, true);
  await until(() => log.includes('backend'));
  assert.deepEqual(log, ['local', 'session', 'idb:one', 'idb:two', 'idb:held', 'idb:bad', 'backend']);
  // What the page writes meanwhile (the tab words' next tick) is not stored.
  p.window.localStorage.setItem('brimble-tab-words', '[]');
  assert.equal(p.window.localStorage.length, 0);
  assert.equal(p.window.sessionStorage.length, 0);
});

test('the wipe without a listable IndexedDB still clears both storages and calls the backend', async () => {
  for (const opts of [{ unlistable: true }, { noListing: true }]) {
    const { p, log } = await wipePage(opts);
    p.click('wipe-local-data-btn');
    typeWord(p, 'DELETE');
    p.click('wipe-confirm-submit');
    await until(() => log.includes('backend'));
    assert.deepEqual(log, ['local', 'session', 'backend'], JSON.stringify(opts));
  }
});

test('a failed wipe says so, allows another try, and a reopening starts empty', async () => {
  const { p, log } = await wipePage({});
  p.bridge.handle('wipe_all_local_data', () => {
    log.push('refused');
    throw 'invalid args for command `wipe_all_local_data`';
  });
  p.click('wipe-local-data-btn');
  typeWord(p, 'DELETE');
  p.click('wipe-confirm-submit');
  await until(() => p.$('wipe-confirm-submit').disabled === false);
  assert.equal(p.$('wipe-confirm-status').textContent, 'Failed: invalid args for command `wipe_all_local_data`');
  p.click('wipe-confirm-submit');
  await until(() => log.filter((x) => x === 'refused').length === 2);
  p.click('wipe-confirm-cancel');
  assert.ok(p.$('wipe-confirm-modal').classList.contains('hidden'));
  p.click('wipe-local-data-btn');
  assert.equal(p.$('wipe-confirm-input').value, '');
  assert.equal(p.$('wipe-confirm-status').textContent, '');
  assert.equal(p.$('wipe-confirm-submit').disabled, true);
  p.click('wipe-confirm-close');
  assert.ok(p.$('wipe-confirm-modal').classList.contains('hidden'));
  // The backdrop closes it too.
  p.click('wipe-local-data-btn');
  p.click('wipe-confirm-modal');
  assert.ok(p.$('wipe-confirm-modal').classList.contains('hidden'));
});

test('a wipe module that cannot be loaded is reported', async () => {
  const p = await startPage({ failImports: ['wipe-local-data.js'] });
  p.click('wipe-local-data-btn');
  typeWord(p, 'DELETE');
  p.click('wipe-confirm-submit');
  await until(() => p.$('wipe-confirm-submit').disabled === false);
  assert.match(p.$('wipe-confirm-status').textContent, /^Failed: Failed to fetch dynamically imported module/);
  assert.equal(p.bridge.callsOf('wipe_all_local_data').length, 0);
});
