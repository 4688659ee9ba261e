// Command registry, shortcuts and the command palette.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, plain, until } from './page-kit.js';
import { loadModule } from './harness.js';
import { normalizeKey, eventToKeyCombo } from '../../dist/key-combo.js';
import { rankCommands, paletteRows } from '../../dist/palette-rank.js';

test('normalizeKey and eventToKeyCombo', () => {
  for (const [text, norm] of [
    ['Ctrl+Shift+P', 'ctrl+p+shift'],
    ['shift + ctrl + p', 'ctrl+p+shift'],
    ['Alt+F5', 'alt+f5'],
  ]) assert.equal(normalizeKey(text), norm, text);
  const ev = (o) => ({ ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...o });
  for (const [e, combo] of [
    [ev({ shiftKey: true, code: 'Slash', key: '?' }), 'Shift+?'],
    [ev({ ctrlKey: true, shiftKey: true, code: 'KeyP', key: 'R' }), 'Ctrl+Shift+P'], // another layout's letter
    [ev({ ctrlKey: true, code: 'Digit1', key: '!' }), 'Ctrl+1'],
    [ev({ code: 'Space', key: ' ' }), 'Space'],
    [ev({ altKey: true, metaKey: true, code: 'Enter', key: 'Enter' }), 'Alt+Meta+Enter'],
    [ev({ ctrlKey: true, code: 'ControlLeft', key: 'Control' }), 'Ctrl'],
    [ev({ code: 'Semicolon', key: 'ö' }), 'Ö'],
  ]) assert.equal(eventToKeyCombo(e), combo);
});

test('overrides, defaults and moved combinations', async () => {
  const { ns: km, bridge } = await loadModule('keyboard-manager.js', {
    fake: { settings: { keybindings: { 'focus-input': 'Alt+I', connect: 7, disconnect: '', 'plugin:p:run': 'Ctrl+9' } } },
  });
  const noop = () => {};
  for (const id of ['command-palette', 'focus-input', 'connect', 'disconnect']) km.registerCommand({ id, name: id, action: noop });
  await km.loadKeybindings();
  const shortcut = (id) => km.getCommand(id).shortcut;
  assert.equal(shortcut('focus-input'), 'Alt+I', 'override first');
  assert.equal(shortcut('connect'), 'Ctrl+Shift+C', 'a numeric override counts as none');
  assert.equal(shortcut('disconnect'), 'Ctrl+Shift+D', 'an empty override counts as none');

  // A plugin command: the override beats its caller default; then a default table
  // entry beats a caller default.
  km.registerCommand({ id: 'plugin:p:run', name: 'Run', action: noop, defaultShortcut: 'Ctrl+8' });
  assert.equal(shortcut('plugin:p:run'), 'Ctrl+9');
  km.registerCommand({ id: 'plugin:p:own', name: 'Own', action: noop, defaultShortcut: 'Ctrl+7' });
  assert.equal(shortcut('plugin:p:own'), 'Ctrl+7');

  // Moving Ctrl+Shift+C to another command: the loser shows no shortcut.
  km.bindKey('plugin:p:own', 'ctrl+shift+c');
  assert.equal(shortcut('plugin:p:own'), 'ctrl+shift+c');
  assert.equal(shortcut('connect'), null);

  km.resetBinding('plugin:p:own');
  assert.equal(shortcut('plugin:p:own'), null, 'a reset does not restore a caller default');
  km.setUserBinding('connect', 'Ctrl+K');
  await until(() => bridge.callsOf('save_settings').length === 2 && bridge.pending() === 0);
  assert.deepEqual(plain(bridge.state.settings.keybindings), {
    connect: 'Ctrl+K',
    disconnect: '',
    'focus-input': 'Alt+I',
    'plugin:p:run': 'Ctrl+9',
  });
});

test('stored keybindings of the wrong shape are skipped and kept', async () => {
  const { ns: km, bridge, consoleErrors } = await loadModule('keyboard-manager.js', { fake: { settings: { keybindings: ['Ctrl+X'] } } });
  km.registerCommand({ id: 'connect', name: 'Connect', action: () => {} });
  await km.loadKeybindings();
  assert.equal(km.getCommand('connect').shortcut, 'Ctrl+Shift+C');
  assert.deepEqual(plain(bridge.state.settings.keybindings), ['Ctrl+X']);
  assert.deepEqual(consoleErrors, []);
});

test('ranking and category runs of the built-in commands', async () => {
  const p = await startPage();
  const all = p.module('keyboard-manager.js').getCommands();
  const names = (q) => rankCommands(all, q).map((c) => c.name);
  assert.deepEqual(names('con'), ['Connect', 'Disconnect', 'Command Palette', 'Focus Command Input', 'Toggle Above-Command Dock']);
  assert.deepEqual(names('layout'), ['Toggle Right Dock', 'Toggle Left Dock', 'Toggle Top Dock', 'Toggle Bottom Dock', 'Toggle Above-Command Dock']);
  assert.equal(names('   ').length, 13);
  assert.deepEqual(names('zzz'), []);
  const headers = paletteRows(rankCommands(all, '')).filter((r) => r.header !== undefined).map((r) => r.header);
  assert.deepEqual(headers, ['General', 'Connection', 'Layout', 'General', 'Appearance', 'Settings']);
});

test('shortcuts in the page and the palette', async () => {
  const p = await startPage();
  await p.connect();
  const { window, document, $ } = p;
  const press = (target, o) => {
    const ev = new window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...o });
    target.dispatchEvent(ev);
    return ev;
  };
  const input = $('command-input');
  input.focus();

  const palette = () => $('command-palette');
  const P = { key: 'P', code: 'KeyP', ctrlKey: true, shiftKey: true };
  assert.equal(press(input, P).defaultPrevented, true);
  assert.ok(!palette().classList.contains('hidden'));
  const field = palette().querySelector('.cp-input');
  assert.equal(document.activeElement, field);
  const listed = () => [...palette().querySelectorAll('.cp-item')].map((e) => e.textContent);
  assert.ok(listed().includes('Command PaletteCtrl+Shift+P'));
  press(field, P);
  assert.ok(palette().classList.contains('hidden'), 'closed from its own field');
  assert.equal(document.activeElement, input);

  // Choosing "Command Palette" closes it and opens it again, empty.
  press(input, P);
  field.value = 'command pal';
  field.dispatchEvent(new window.Event('input'));
  assert.deepEqual(listed(), ['Command PaletteCtrl+Shift+P']);
  press(field, { key: 'Enter', code: 'Enter' });
  assert.ok(!palette().classList.contains('hidden'));
  assert.equal(field.value, '');
  assert.equal(listed().length, 13);

  // No match: the empty text; arrows and Enter do nothing.
  field.value = 'qqqq';
  field.dispatchEvent(new window.Event('input'));
  assert.equal(palette().querySelector('.cp-empty').textContent, 'No matching commands');
  press(field, { key: 'ArrowDown' });
  press(field, { key: 'Enter' });
  assert.ok(!palette().classList.contains('hidden'));

  // A mouse press runs the entry at once, before any release.
  field.value = 'right dock';
  field.dispatchEvent(new window.Event('input'));
  const item = palette().querySelector('.cp-item');
  const down = new window.MouseEvent('mousedown', { bubbles: true, cancelable: true });
  item.dispatchEvent(down);
  assert.equal(down.defaultPrevented, true);
  assert.ok(palette().classList.contains('hidden'));
  assert.ok(!$('dock-right').classList.contains('hidden'), 'the right dock toggled');

  // Outside a text field Ctrl+B runs its command.
  input.blur();
  press(document.body, { key: 'b', code: 'KeyB', ctrlKey: true });
  assert.ok($('dock-right').classList.contains('hidden'));
});

test('Ctrl and Alt shortcuts from the command input', async () => {
  const p = await startPage();
  await p.connect();
  const { window, $ } = p;
  const press = (target, o) => {
    const ev = new window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...o });
    target.dispatchEvent(ev);
    return ev;
  };
  const input = $('command-input');
  const km = p.module('keyboard-manager.js');
  const ran = [];
  for (const combo of ['Ctrl+A', 'Ctrl+Shift+Z', 'Ctrl+ArrowLeft', 'Shift+Q', 'Ctrl+Alt+Q']) {
    km.registerCommand({ id: 'probe:' + combo, name: combo, action: () => ran.push(combo), defaultShortcut: combo });
  }
  const ctrlB = { key: 'b', code: 'KeyB', ctrlKey: true };
  const findField = $('output-search-input');
  // Ctrl and Alt shortcuts run from the command input, but its editing keys and
  // other text fields keep their keys.
  for (const [target, init, runs] of [
    [input, ctrlB, 'toggle'],
    [input, { key: 'q', code: 'KeyQ', ctrlKey: true, altKey: true }, 'Ctrl+Alt+Q'],
    [input, { key: 'a', code: 'KeyA', ctrlKey: true }, null],
    [input, { key: 'Z', code: 'KeyZ', ctrlKey: true, shiftKey: true }, null],
    [input, { key: 'ArrowLeft', code: 'ArrowLeft', ctrlKey: true }, null],
    [input, { key: 'Q', code: 'KeyQ', shiftKey: true }, null],
    [findField, ctrlB, null],
  ]) {
    const before = $('dock-right').classList.contains('hidden');
    ran.length = 0;
    target.focus();
    const ev = press(target, init);
    const toggled = before !== $('dock-right').classList.contains('hidden');
    const what = toggled ? 'toggle' : ran[0] || null;
    assert.equal(what, runs, JSON.stringify(init) + ' in ' + target.id);
    assert.equal(ev.defaultPrevented, runs !== null);
  }
  input.focus();
  press(input, ctrlB);
  assert.ok($('dock-right').classList.contains('hidden'));

});

test('Set Zarn Database Path: cancelled, set, failed', async () => {
  const p = await startPage({ fake: { dialog: { open: null } } });
  const km = p.module('keyboard-manager.js');
  km.executeCommand('set-zarn-db');
  await p.quiet();
  assert.equal(p.bridge.callsOf('set_zarn_db_path').length, 0);
  assert.deepEqual(plain(p.bridge.callsOf('dialog.open')[0].args), [
    { title: 'Select Zarn Database', filters: [{ name: 'SQLite Database', extensions: ['db'] }], multiple: false },
  ]);

  const q = await startPage({ fake: { dialog: { open: '/maps/world.db' } } });
  q.bridge.handle('set_zarn_db_path', () => null);
  q.module('keyboard-manager.js').executeCommand('set-zarn-db');
  await q.quiet();
  assert.deepEqual(plain(q.bridge.callsOf('set_zarn_db_path')[0].args), { path: '/maps/world.db' });
  assert.ok(q.messages().includes('[Zarn] Database path set: /maps/world.db'));
  q.bridge.fail('set_zarn_db_path', 'Failed to open database: not a database');
  q.module('keyboard-manager.js').executeCommand('set-zarn-db');
  await q.quiet();
  assert.ok(q.messages().includes('[Zarn] Error setting database: Failed to open database: not a database'));
});

test('recordKeystroke: modifiers wait, Escape gives null, a press gives its combination and runs nothing', async () => {
  const { ns: km, window, document } = await loadModule('keyboard-manager.js');
  let ran = 0;
  km.registerCommand({ id: 'connect', name: 'Connect', action: () => ran++ });
  const press = (o) => {
    const ev = new window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...o });
    document.body.dispatchEvent(ev);
    return ev;
  };
  const esc = km.recordKeystroke();
  press({ key: 'Escape', code: 'Escape' });
  assert.equal(await esc, null);
  const rec = km.recordKeystroke();
  press({ key: 'Control', code: 'ControlLeft', ctrlKey: true });
  const ev = press({ key: 'C', code: 'KeyC', ctrlKey: true, shiftKey: true });
  assert.equal(await rec, 'Ctrl+Shift+C');
  assert.equal(ev.defaultPrevented, true);
  assert.equal(ran, 0, 'no command during a capture');
  press({ key: 'C', code: 'KeyC', ctrlKey: true, shiftKey: true });
  assert.equal(ran, 1);
});
