// The client object of a plugin: bus, timers, titlebar buttons, palette commands,
// storage and the other members, in the page with its shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule, loadPage, pluginFake, until, settle, ACCEPTED, plain } from './harness.js';
import { sampleProfile } from './fake-bridge.js';

async function loaded(specs, fake = {}) {
  const page = await loadModule('plugin-loader.js', { runScripts: 'dangerously', fake: pluginFake(specs, fake) });
  await page.ns.loadAllPlugins();
  return { ...page, reg: page.window.__brimblePlugins };
}

test('the bus reaches every subscriber in registry order, the publisher included', async () => {
  const h = await loaded([{ id: 'a' }, { id: 'b' }, { id: 'c' }]);
  const { a, b, c } = h.reg;
  const got = [];
  const hb = (d, from) => got.push(['b', d.n, from]);
  a.client.bus.subscribe('t', (d, from) => got.push(['a', d.n, from]));
  b.client.bus.subscribe('t', () => {
    throw new Error('bad');
  });
  b.client.bus.subscribe('t', hb);
  c.client.bus.subscribe('other', () => got.push(['c']));
  a.client.bus.publish('t', { n: 1 });
  b.client.bus.unsubscribe('t', hb);
  c.client.bus.publish('t', { n: 2 });
  a.client.bus.publish('toString', 1);
  assert.deepEqual(got, [
    ['a', 1, 'a'],
    ['b', 1, 'a'],
    ['a', 2, 'c'],
  ]);
  assert.equal(h.consoleErrors.filter((e) => e.startsWith('[b] bus handler error on "t":')).length, 2);
});

test('timers: a one-shot fires once and forgets itself, a repeating one runs until removed', async () => {
  const h = await loaded([{ id: 'p' }]);
  const e = h.reg.p;
  let once = 0;
  let rep = 0;
  const oneId = e.client.timers.create({ interval: 1, action: () => once++ });
  const repId = e.client.timers.create({ interval: 1, repeat: true, action: () => rep++ });
  e.client.timers.create({ interval: 1, action: () => { throw new Error('t'); } });
  assert.deepEqual(plain(e.timers.map((t) => t.repeat)), [false, true, false]);
  assert.match(oneId, /^[0-9a-z]{1,8}$/);
  await until(() => once === 1 && rep >= 3);
  assert.deepEqual(plain(e.timers.map((t) => t.id)), [repId]);
  e.client.timers.remove(oneId);
  e.client.timers.remove(repId);
  const at = rep;
  await settle(20);
  assert.equal(rep, at);
  assert.equal(once, 1);
  assert.equal(e.timers.length, 0);
  assert.ok(h.consoleErrors.some((x) => x.startsWith('[p] timer error:')));
});

test('titlebar buttons get ids in order and their handles remove them', async () => {
  const h = await loaded([{ id: 'p' }]);
  const e = h.reg.p;
  const refreshed = [];
  h.window.__brimbleRefreshTitlebarButtons = (id) => refreshed.push(id);
  const first = e.client.panels.addTitlebarButton({ icon: '★', onClick: 'nope' });
  e.client.panels.addTitlebarButton({ title: 'Two', className: 'x' });
  e.client.panels.addTitlebarButton({ id: 'mine' });
  assert.deepEqual(plain(e.titlebarButtons), [
    { id: 'tbb-0', icon: '★', title: '', className: '', onClick: null },
    { id: 'tbb-1', icon: '', title: 'Two', className: 'x', onClick: null },
    { id: 'mine', icon: '', title: '', className: '', onClick: null },
  ]);
  assert.deepEqual(refreshed, ['p', 'p', 'p']);
  const btn = h.document.createElement('button');
  btn.dataset.titlebarBtn = 'p::tbb-0';
  h.document.body.appendChild(btn);
  first.remove();
  assert.deepEqual(plain(e.titlebarButtons.map((b) => b.id)), ['tbb-1', 'mine']);
  assert.equal(h.document.querySelector('[data-titlebar-btn]'), null);
  e.client.panels.registerLayoutSnapshot({ get: () => 1, apply: 'x' });
  assert.equal(typeof e.layoutSnapshot.get, 'function');
  assert.equal(e.layoutSnapshot.apply, null);
});

test('storage, invoke, echo, handler lists and functions', async () => {
  const h = await loaded([{ id: 'p' }, { id: 'q' }], { storage: { q: { k: 'theirs' } } });
  const c = h.reg.p.client;
  await c.storage.set('k', { deep: [1, null, 'x'] });
  assert.deepEqual(plain(await c.storage.get('k')), { deep: [1, null, 'x'] });
  await c.storage.delete('k');
  assert.equal(await c.storage.get('k'), null);
  assert.equal(h.bridge.state.storage.q.k, 'theirs');
  assert.ok(h.bridge.callsOf('plugin_storage_set').every((x) => x.args.pluginId === 'p'));
  h.bridge.fail('plugin_storage_get', 'Invalid plugin ID');
  await assert.rejects(c.storage.get('k'), (e) => e === 'Invalid plugin ID');
  assert.equal(await c.invoke('get_app_version'), '1.16.0');
  await c.invoke('get_settings');
  assert.deepEqual(plain(h.bridge.callsOf('get_settings').at(-1).args), {});
  await assert.rejects(c.invoke('no_such_command'), /not found/);
  c.echo('quiet'); // no shell function: nothing happens
  const echoed = [];
  h.window.__brimbleEcho = (m) => echoed.push(m);
  c.echo('hello');
  assert.deepEqual(echoed, ['hello']);
  const f = () => {};
  c.on('custom', f);
  c.on('constructor', f);
  c.on('line', f);
  c.on('line', f);
  c.off('line', f);
  assert.equal(h.reg.p.eventHandlers.line.length, 1);
  assert.equal(h.reg.p.eventHandlers.custom.length, 1);
  assert.equal(h.reg.p.eventHandlers.constructor.length, 1);
  c.onUnload('not a function');
  assert.equal(h.reg.p.unloadHandlers.length, 0);
});

test('plugin commands reach the palette under their ids, and the shell hands lines through the plugins', async () => {
  const src = `
    client.commands.register({ name: 'Only Name', action: () => {} });
    client.commands.register({ id: 'cmd', name: 'With Id', shortcut: 'Ctrl+K', action: () => {} });
    client.commands.register({ name: 'Cat', category: 'Maps', defaultShortcut: 'Alt+M', shortcut: 'x', action: () => {} });
    client.intercept.incoming((d) => d.text.includes('secret') ? null : undefined);
    client.intercept.outgoing((c) => c === 'look' ? 'look carefully' : undefined);
    client.on('line', (l) => (window.__lines = (window.__lines || []).concat(l.text)));`;
  const page = await loadPage({ storage: ACCEPTED, runScripts: 'dangerously', fake: pluginFake([{ id: 'p', src }]) });
  await page.startup;
  const km = page.module('keyboard-manager.js');
  const cmd = (id) => {
    const r = km.getCommand(id);
    return r && { name: r.name, category: r.category, shortcut: r.shortcut };
  };
  assert.deepEqual(plain(cmd('plugin:p:Only Name')), { name: 'Only Name', category: 'Plugins', shortcut: null });
  assert.deepEqual(plain(cmd('plugin:p:cmd')), { name: 'With Id', category: 'Plugins', shortcut: 'Ctrl+K' });
  assert.deepEqual(plain(cmd('plugin:p:Cat')), { name: 'Cat', category: 'Maps', shortcut: 'Alt+M' });
  const line = (text) => page.bridge.emit('mud-output', { type: 'line', line_id: 1, segments: [{ text, fg: null, bg: null, bold: false, italic: false, underline: false }] });
  line('hello');
  line('a secret');
  page.bridge.emit('local-echo', 'echoed');
  page.module('app.js').flushOutput();
  assert.deepEqual(plain(page.window.__lines), ['hello', 'echoed']);
  assert.ok(!page.document.getElementById('game-output').textContent.includes('secret'));
  await page.bridge.core.invoke('connect', { host: 'h', port: 1 });
  const input = page.document.getElementById('command-input');
  input.disabled = false;
  input.value = 'look';
  input.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await until(() => page.bridge.state.written.length === 1);
  assert.deepEqual(page.bridge.state.written, ['look carefully']);
});

test('a line the game hides reaches plugins only as the news that it was sent', async () => {
  const src = `
    const seen = (window.__seen = []);
    client.intercept.outgoing((c, more) => { seen.push(['out', c, more || null]); return c === '' ? 'replaced' : c; });
    client.on('command', (c, more) => seen.push(['command', c, more || null]));`;
  const profile = sampleProfile({ auto_login: true, character_name: 'Thistlewick' });
  const fake = pluginFake([{ id: 'p', src }], { profiles: [profile], settings: { last_profile_id: profile.id }, passwords: { [profile.id]: 'stored-pw' } });
  const page = await loadPage({ storage: ACCEPTED, runScripts: 'dangerously', fake });
  await page.startup;
  const heard = [];
  await page.bridge.event.listen('command-sent', (e) => heard.push(e.payload));
  page.document.getElementById('connect-btn').click();
  await until(() => page.bridge.state.connected);
  const line = (id, text) => page.bridge.emit('mud-output', { type: 'line', line_id: id, segments: [{ text, fg: null, bg: null, bold: false, italic: false, underline: false }] });
  line(1, 'Enter your name:');
  line(2, 'Password:');
  await until(() => page.bridge.state.written.length === 2, 3000);
  page.bridge.emit('echo-mode', true);
  const input = page.document.getElementById('command-input');
  input.value = 'typed-secret';
  input.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await until(() => page.bridge.state.written.length === 3);
  assert.deepEqual(page.bridge.state.written, ['Thistlewick', 'stored-pw', 'typed-secret'], 'the game gets them unchanged');
  const hidden = { hidden: true };
  assert.deepEqual(plain(page.window.__seen), [
    ['out', 'Thistlewick', null],
    ['command', 'Thistlewick', null],
    ['out', '', hidden],
    ['command', '', hidden],
    ['out', '', hidden],
    ['command', '', hidden],
  ]);
  assert.deepEqual(heard, ['Thistlewick', '', '']);
});
