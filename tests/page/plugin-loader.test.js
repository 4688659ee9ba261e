// The plugin host: version rule, loading, interceptors, dispatchers, unload, enable
// and hot reload, with plugins served by the fake bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule, loadPage, pluginFake, until, settle, plain, ACCEPTED } from './harness.js';
import { scopeCss, splitSelectors } from '../../dist/plugin-style.js';

// A loader module with these plugins installed, all loaded.
async function host(specs, { settings, appVersion, fail, load = true } = {}) {
  const page = await loadModule('plugin-loader.js', {
    runScripts: 'dangerously',
    fake: pluginFake(specs, { settings, appVersion, fail }),
  });
  if (load) await page.ns.loadAllPlugins();
  const reg = page.window.__brimblePlugins;
  return { ...page, reg, log: () => plain(page.window.__log || []) };
}

// Page-realm values as this realm's, for deep comparisons.

// Plugin source that records into window.__log.
const rec = (body) => `const log = (x) => (window.__log = window.__log || []).push(x);\n${body}`;

test('versions compare by their first three numbers', async () => {
  const { window } = await host([]);
  const cmp = window.__brimbleCompareSemver;
  const cases = [
    ['1.16.0', '1.10.9', 1],
    ['1.2', '1.2.0', 0],
    ['1.2.3-beta', '1.2.0', 0],
    ['2.0.0.7', '2.0.0', 0],
    [undefined, '0.0.0', 0],
    ['', '0.0.1', -1],
    ['1.x.3', '1.0.3', 0],
    ['0.9', '1', -1],
  ];
  for (const [a, b, want] of cases) assert.equal(cmp(a, b), want, `${a} vs ${b}`);
});

test('a plugin that needs a newer program stays inert', async () => {
  const cases = [
    { app: '1.16.0', min: '1.16.0', blocked: false },
    { app: '1.16.0', min: '1.16.1', blocked: true },
    { app: '1.16.0', min: '', blocked: false },
    { app: '1.16.0', min: null, blocked: false },
    { app: null, min: '0.0.1', blocked: true }, // version unreadable: 0.0.0
  ];
  for (const c of cases) {
    const fail = c.app === null ? { get_app_version: 'no version' } : undefined;
    const h = await host([{ id: 'p', minClientVersion: c.min, src: rec('log("ran")') }], { appVersion: c.app || undefined, fail });
    const e = h.reg.p;
    assert.equal(e.manifest._versionBlocked === true, c.blocked, JSON.stringify(c));
    assert.equal(e.client === null, c.blocked);
    assert.deepEqual(h.log(), c.blocked ? [] : ['ran']);
    if (c.blocked) assert.ok(h.consoleWarnings.some((w) => w.includes('1') && w.includes('[p]')));
  }
});

test('plugins load in the backend order, disabled ones inert, with the exact script wrapper', async () => {
  const h = await host(
    [
      { id: 'zed', src: rec('log("zed:" + (client === window.__brimblePlugins.zed.client))') },
      { id: 'core', builtin: true, src: rec('log("core")') },
      { id: 'off', src: rec('log("off")') },
      { id: 'q"x', src: rec('log("quoted")') },
    ],
    { settings: { disabled_plugins: ['off'] } },
  );
  assert.deepEqual(plain(Object.keys(h.reg)), ['core', 'off', 'q"x', 'zed']);
  assert.deepEqual(h.log(), ['core', 'quoted', 'zed:true']);
  assert.equal(h.reg.off._disabled, true);
  assert.equal(h.reg.off.client, null);
  assert.equal(h.reg.off.manifest._disabled, true);
  assert.equal(h.reg.zed.manifest._disabled, false);
  const script = h.reg['q"x'].scriptEl;
  assert.equal(script.getAttribute('data-plugin'), 'q"x');
  assert.equal(script.textContent, '(function(client) {\n' + h.bridge.state.pluginFiles['q"x']['index.js'] + '\n})(window.__brimblePlugins["q\\"x"].client);');
});

test('a failed plugin list or script read is logged and contained', async () => {
  const a = await host([{ id: 'p', src: 'x' }], { fail: { get_plugins: 'boom' } });
  assert.deepEqual(Object.keys(a.reg), []);
  assert.ok(a.consoleErrors.some((e) => e.includes('Failed to load plugins:') && e.includes('boom')));
  const b = await host([{ id: 'p', main: 'gone.js', html: '<b>hi</b>' }, { id: 'q', src: rec('log("q")') }]);
  assert.ok(b.consoleErrors.some((e) => e.includes('[p] Failed to load main script:')));
  assert.ok(b.reg.p.client && b.reg.p.panelEl, 'client and panel without code');
  assert.deepEqual(b.log(), ['q']);
});

test('incoming interceptors: order, rewrite, suppress, throw, inert plugins', async () => {
  const h = await host(
    [
      { id: 'a', src: rec('client.intercept.incoming((d) => { log("a1:" + d.text); return d.text === "boom" ? (() => { throw new Error("x"); })() : undefined; }); client.intercept.incoming((d) => d.text === "swap" ? { text: "swapped", segments: [] } : d.text === "drop" ? false : undefined);') },
      { id: 'b', src: rec('client.intercept.incoming((d) => { log("b:" + d.text); return d.text === "null" ? null : d.text === "num" ? 7 : undefined; });') },
      { id: 'c', src: rec('client.intercept.incoming(() => { log("c"); return null; });') },
    ],
    { settings: { disabled_plugins: ['c'] } },
  );
  const run = (text) => {
    h.window.__log = [];
    return { out: plain(h.ns.runIncomingInterceptors({ text, segments: [] })), seen: h.log() };
  };
  assert.deepEqual(run('plain'), { out: { text: 'plain', segments: [] }, seen: ['a1:plain', 'b:plain'] });
  assert.deepEqual(run('swap'), { out: { text: 'swapped', segments: [] }, seen: ['a1:swap', 'b:swapped'] });
  assert.deepEqual(run('drop'), { out: null, seen: ['a1:drop'] });
  assert.deepEqual(run('null'), { out: null, seen: ['a1:null', 'b:null'] });
  assert.deepEqual(run('num'), { out: 7, seen: ['a1:num', 'b:num'] });
  assert.deepEqual(run('boom'), { out: { text: 'boom', segments: [] }, seen: ['a1:boom', 'b:boom'] });
  assert.ok(h.consoleErrors.some((e) => e.startsWith('[a] incoming interceptor error:')));
  assert.equal(h.ns.hasIncomingInterceptors(), true);
  const none = await host(
    [
      { id: 'd', src: 'client.intercept.outgoing(() => undefined);' },
      { id: 'c', src: 'client.intercept.incoming(() => null);' },
    ],
    { settings: { disabled_plugins: ['c'] } },
  );
  assert.equal(none.ns.hasIncomingInterceptors(), false, 'an outgoing one or a disabled plugin\'s is none');
});

test('a registry entry without interceptor, handler or trigger lists is passed over', async () => {
  const h = await host([{ id: 'a', src: rec('client.intercept.incoming((d) => ({ text: d.text + "!", segments: [] })); client.on("line", (l) => log("line:" + l.text)); client.on("command", (c) => log("cmd:" + c)); client.triggers.create({ pattern: /hi/, action: (t) => log("trigger:" + t) });') }]);
  h.reg.bare = { manifest: { id: 'bare' }, client: {} };
  h.reg.odd = { manifest: { id: 'odd' }, client: {}, interceptors: { incoming: 'x' }, eventHandlers: { line: 1 }, triggers: {} };
  assert.deepEqual(plain(h.ns.runIncomingInterceptors({ text: 'hi', segments: [] })), { text: 'hi!', segments: [] });
  assert.equal(h.ns.runOutgoingInterceptors('look'), 'look');
  h.ns.dispatchLineEvent('hi there', []);
  h.ns.dispatchCommandEvent('look');
  h.ns.dispatchGmcpEvent('Room.Info', { num: 1 });
  assert.deepEqual(h.log(), ['line:hi there', 'trigger:hi there', 'cmd:look']);
  assert.equal(h.ns.hasIncomingInterceptors(), true);
  delete h.reg.a;
  assert.equal(h.ns.hasIncomingInterceptors(), false);
  assert.deepEqual(h.consoleErrors, []);
});

test('outgoing interceptors replace only with texts', async () => {
  const h = await host([
    { id: 'a', src: 'client.intercept.outgoing((c) => ({ num: 5, obj: {}, undef: undefined, empty: "", kill: null, no: false, look: "l" })[c]);' },
    { id: 'b', src: 'client.intercept.outgoing((c) => c === "l" ? "look around" : c === "bad" ? (() => { throw 1; })() : undefined);' },
  ]);
  const cases = [
    ['num', 'num'],
    ['obj', 'obj'],
    ['undef', 'undef'],
    ['empty', ''],
    ['kill', null],
    ['no', null],
    ['look', 'look around'],
    ['bad', 'bad'],
  ];
  for (const [cmd, want] of cases) assert.equal(h.ns.runOutgoingInterceptors(cmd), want, cmd);
  assert.ok(h.consoleErrors.some((e) => e.startsWith('[b] outgoing interceptor error:')));
});

test('line events reach handlers then triggers, plugin by plugin', async () => {
  const h = await host([
    {
      id: 'a',
      src: rec(`client.on('line', (l) => log('a-line:' + l.text + ':' + l.segments.length));
        client.triggers.create({ pattern: /gob(lin)/, action: (t) => log('a-re:' + t) });
        client.triggers.create({ pattern: 'Goblin', action: () => log('a-case') });
        client.triggers.create({ pattern: 42, action: () => log('a-never') });
        const gone = client.triggers.create({ pattern: 'gob', action: () => log('a-removed') });
        client.triggers.remove(gone);
        client.triggers.create({ pattern: 'gob', action: () => { throw new Error('t'); } });
        client.on('line', () => { throw new Error('h'); });`),
    },
    { id: 'b', src: rec(`client.triggers.create({ pattern: 'goblin', action: () => log('b-text') }); client.on('line', () => log('b-line'));`) },
  ]);
  h.ns.dispatchLineEvent('a goblin here', [{ text: 'a goblin here' }]);
  assert.deepEqual(h.log(), ['a-line:a goblin here:1', 'a-re:a goblin here', 'b-line', 'b-text']);
  // Segments given as a function are made once, for the handlers that read them.
  let made = 0;
  h.ns.dispatchLineEvent('a goblin again', () => (made++, [{ text: 'a goblin ' }, { text: 'again' }]));
  assert.equal(made, 1);
  assert.deepEqual(h.log().slice(4), ['a-line:a goblin again:2', 'a-re:a goblin again', 'b-line', 'b-text']);
  assert.ok(h.consoleErrors.some((e) => e.startsWith('[a] trigger error:')));
  assert.ok(h.consoleErrors.some((e) => e.startsWith('[a] line handler error:')));
});

test('command and GMCP events, with the caches of live plugins', async () => {
  const h = await host(
    [
      { id: 'a', src: rec(`client.on('command', (c) => log('cmd:' + c)); client.on('gmcp', (g) => log(g.module + ':' + JSON.stringify(g.data))); window.__a = client;`) },
      { id: 'off', src: rec(`client.on('gmcp', () => log('off'));`) },
      { id: 'b', src: `window.__b = client; client.send('kill rat');` },
    ],
    { settings: { disabled_plugins: ['off'] } },
  );
  assert.deepEqual(h.log(), ['cmd:kill rat'], "a plugin's own send is a command event");
  assert.deepEqual(plain(h.bridge.callsOf('send_command').map((c) => c.args)), [{ command: 'kill rat' }]);
  h.window.__log = [];
  h.ns.dispatchGmcpEvent('char.vitals', { hp: 10, maxhp: 20 });
  h.ns.dispatchGmcpEvent('char.info', { name: 'Bo' });
  h.ns.dispatchGmcpEvent('room.info', { id: 'r1', exits: ['n'] });
  h.ns.dispatchGmcpEvent('room.info', { name: 'Hall' });
  h.ns.dispatchGmcpEvent('Room.Info', { id: 'nope' });
  h.ns.dispatchGmcpEvent('room.info', 'not json');
  for (const c of [h.window.__a, h.window.__b]) {
    assert.deepEqual(plain(c.char), { hp: 10, maxhp: 20, name: 'Bo' });
    assert.deepEqual(plain(c.room), { id: 'r1', exits: ['n'], name: 'Hall' });
    assert.deepEqual(plain(c.group), {});
  }
  assert.equal(h.log().length, 6);
  assert.equal(h.log()[5], 'room.info:"not json"');
  h.window.__log = [];
  h.window.__brimbleDispatchCommand('north');
  assert.deepEqual(h.log(), ['cmd:north']);
});

test('RunScript calls the first plugin that registered the name', async () => {
  const h = await host([
    { id: 'a', src: rec(`client.registerFunction('go', () => log('a-old')); client.registerFunction('go', () => log('a'));`) },
    { id: 'b', src: rec(`client.registerFunction('go', () => log('b')); client.registerFunction('oops', () => { throw new Error('o'); });`) },
  ]);
  h.ns.dispatchRunScript('go');
  h.bridge.emit('run-script', { function_name: 'oops' });
  h.bridge.emit('run-script', { function_name: 'missing' });
  assert.deepEqual(h.log(), ['a']);
  assert.ok(h.consoleErrors.some((e) => e.includes('[b]') && e.includes('oops')));
  assert.ok(h.consoleWarnings.some((w) => w === 'RunScript: no plugin registered function "missing"'));
});

test('unload runs handlers first, then stops timers, removes script, panel and style', async () => {
  const h = await host([
    {
      id: 'p',
      html: '<div class="inner">x</div>',
      css: '.inner { color: red }',
      src: rec(`client.timers.create({ interval: 5, repeat: true, action: () => log('tick') });
        client.contextActions.register({ type: 'object', label: 'Poke', handler: () => {} });
        client.onUnload(() => { throw new Error('first'); });
        client.onUnload(() => log('unload:' + !!document.querySelector('[data-plugin-panel="p"] .inner') + ':' + window.__brimblePlugins.p.timers.length));`),
    },
  ]);
  await until(() => h.log().includes('tick'));
  assert.equal(h.window.__brimbleGetContextActions('object').length, 1);
  assert.equal(h.document.querySelectorAll('style[data-plugin-style="p"]').length, 1);
  h.ns.unloadPlugin('p');
  assert.deepEqual(h.log().filter((x) => x !== 'tick'), ['unload:true:1']);
  assert.ok(h.consoleErrors.some((e) => e.startsWith('[p] unload handler error:')));
  const ticks = h.log().length;
  await settle(40);
  assert.equal(h.log().length, ticks, 'the timer stopped');
  const e = h.reg.p;
  assert.equal(e._disabled, true);
  assert.equal(e.client, null);
  assert.equal(e.timers.length, 0);
  assert.equal(h.window.__brimbleGetContextActions('object').length, 0);
  assert.equal(h.document.querySelector('[data-plugin]'), null, 'script and panel gone');
  assert.equal(h.document.querySelector('style[data-plugin-style]'), null);
  h.ns.unloadPlugin('nobody');
});

// A layout stand-in that records the calls the loader makes.
function fakeLayout(window, place) {
  const calls = [];
  window.__brimbleLayout = {
    getPluginZone: () => place.zone || null,
    getPanelIndex: () => (place.index === undefined ? -1 : place.index),
    isFloating: () => place.floating === true,
    addPanelToZone: (id, zone, opts) => calls.push(['dock', id, zone, opts]),
    floatPanel: (id) => calls.push(['float', id]),
  };
  return calls;
}

test('a hot reload puts the panel back where it was, in the same entry', async () => {
  const cases = [
    { place: { zone: 'left', index: 2 }, want: ['dock', 'p', 'left', { index: 2 }] },
    { place: { floating: true }, want: ['float', 'p'] },
    { place: {}, want: ['float', 'p'] },
  ];
  for (const c of cases) {
    const h = await host([{ id: 'p', html: '<i>v1</i>', src: rec(`log('run'); client.on('line', () => log('line'));`) }]);
    const calls = fakeLayout(h.window, c.place);
    const entry = h.reg.p;
    const oldClient = entry.client;
    h.bridge.state.pluginFiles.p['panel.html'] = '<i>v2</i>';
    await h.ns.reloadPlugin('p');
    assert.equal(h.reg.p, entry, 'same entry object');
    assert.notEqual(entry.client, oldClient);
    assert.deepEqual(plain(calls), [c.want], JSON.stringify(c.place));
    assert.equal(entry.panelEl.innerHTML, '<i>v2</i>');
    assert.equal(h.document.querySelectorAll('[data-plugin-panel="p"]').length, 1);
    h.ns.dispatchLineEvent('x', []);
    assert.deepEqual(h.log(), ['run', 'run', 'line']);
  }
});

test('two change events in a row reload once; reloads never overlap', async () => {
  const h = await host([{ id: 'p', src: rec(`log('start'); client.on('line', () => log('line'));`) }]);
  h.window.__log = [];
  let inFlight = 0;
  let most = 0;
  h.bridge.handle('get_plugin_file', (a, fake) => {
    inFlight++;
    most = Math.max(most, inFlight);
    return new Promise((r) => setTimeout(r, 5)).then(() => {
      inFlight--;
      return fake.state.pluginFiles[a.pluginId][a.fileName];
    });
  });
  h.bridge.state.pluginFiles.p['index.js'] += '\n// changed';
  h.bridge.emit('plugin-changed', { plugin_id: 'p', file_name: 'index.js' });
  h.bridge.emit('plugin-changed', { plugin_id: 'p', file_name: 'index.js' });
  await until(() => h.log().length === 1);
  await settle(50);
  assert.deepEqual(h.log(), ['start']);
  // One running, then two more asked for: the second waits, the third joins it.
  const a = h.ns.reloadPlugin('p');
  await settle(1);
  const b = h.ns.reloadPlugin('p');
  const c = h.ns.reloadPlugin('p');
  assert.equal(b, c);
  await Promise.all([a, b, c]);
  assert.equal(most, 1);
  h.window.__log = [];
  h.ns.dispatchLineEvent('x', []);
  assert.deepEqual(h.log(), ['line'], 'handlers registered once');
});

test('a change event reloads a live plugin only when its manifest or loaded files read otherwise', async () => {
  const h = await host([{ id: 'p', src: rec(`log('run')`) }]);
  const files = h.bridge.state.pluginFiles.p;
  const cases = [
    { what: 'the files just installed and loaded', change: () => {}, runs: 0 },
    { what: 'the main script', change: () => { files['index.js'] += '\n// v2'; }, runs: 1 },
    { what: 'the manifest', change: () => { files['manifest.json'] = JSON.stringify({ ...JSON.parse(files['manifest.json']), version: '9.9.9' }); }, runs: 1 },
    { what: 'a file the plugin does not load', change: () => { files['README.md'] = 'new'; }, runs: 0 },
  ];
  const reads = () => h.bridge.callsOf('get_plugin_file').length;
  for (const c of cases) {
    h.window.__log = [];
    c.change();
    const before = reads();
    h.bridge.emit('plugin-changed', { plugin_id: 'p', file_name: 'x' });
    // Waits for what the event leads to (the manifest and main script compared, or the
    // run), not for a time a loaded machine can outlast.
    if (c.runs) await until(() => h.log().length >= c.runs);
    else await until(() => reads() >= before + 2);
    await settle(50);
    assert.equal(h.log().length, c.runs, c.what);
  }
});

test('a plugin disabled while a hot reload reads its files stays down', async () => {
  for (const file of ['manifest.json', 'index.js']) {
    const h = await host([{ id: 'p', src: rec(`log('run')`) }]);
    let release;
    const gate = new Promise((r) => { release = r; });
    let asked = false;
    h.bridge.handle('get_plugin_file', (a, fake) => {
      const text = fake.state.pluginFiles[a.pluginId][a.fileName];
      if (a.fileName !== file) return text;
      asked = true;
      return gate.then(() => text);
    });
    const reload = h.ns.reloadPlugin('p');
    await until(() => asked);
    h.ns.unloadPlugin('p');
    release();
    await reload;
    assert.equal(h.reg.p.client, null, file);
    assert.deepEqual(h.log(), ['run'], `not run again after a disable during the read of ${file}`);
  }
});

test('change events for unknown or disabled plugins change nothing; a broken manifest leaves no script', async () => {
  const h = await host([{ id: 'p', src: rec(`log('p')`) }, { id: 'off', src: rec(`log('off')`) }], { settings: { disabled_plugins: ['off'] } });
  h.bridge.emit('plugin-changed', { plugin_id: 'off', file_name: 'index.js' });
  h.bridge.emit('plugin-changed', { plugin_id: 'ghost', file_name: 'index.js' });
  await settle(30);
  assert.deepEqual(h.log(), ['p']);
  assert.equal(h.bridge.callsOf('get_plugin_file').filter((c) => c.args.fileName === 'manifest.json').length, 0);
  h.bridge.state.pluginFiles.p['manifest.json'] = '{ nope';
  await h.ns.reloadPlugin('p');
  assert.ok(h.consoleErrors.some((e) => e.startsWith('[p] hot reload failed:')));
  assert.equal(h.reg.p.scriptEl, null);
});

test('a reload applies the version rule anew, and a manifest without "main" runs index.js', async () => {
  const h = await host([{ id: 'p', main: 'main.js', files: { 'main.js': rec(`log('main')`), 'index.js': rec(`log('index')`) } }]);
  const write = (m) => (h.bridge.state.pluginFiles.p['manifest.json'] = JSON.stringify({ id: 'p', name: 'P', version: '2', ...m }));
  write({ minClientVersion: '9.0.0' });
  await h.ns.reloadPlugin('p');
  assert.equal(h.reg.p.manifest._versionBlocked, true);
  assert.equal(h.reg.p.client, null);
  write({});
  await h.ns.reloadPlugin('p');
  assert.equal(h.reg.p.manifest._versionBlocked, undefined);
  assert.equal(h.reg.p.manifest.main, 'index.js');
  assert.deepEqual(h.log(), ['main', 'index']);
});

test('enable loads an inert plugin once and floats its panel', async () => {
  const h = await host([{ id: 'p', html: '<b>p</b>', src: rec(`log('run')`) }], { settings: { disabled_plugins: ['p'] } });
  const calls = fakeLayout(h.window, {});
  await h.ns.enablePlugin('p');
  h.ns.unloadPlugin('p');
  await h.ns.enablePlugin('p');
  await h.ns.enablePlugin('p');
  assert.deepEqual(h.log(), ['run', 'run', 'run']);
  assert.equal(h.document.querySelectorAll('script[data-plugin="p"]').length, 1);
  assert.deepEqual(plain(calls), [['float', 'p'], ['float', 'p'], ['float', 'p']]);
  assert.equal(h.reg.p._disabled, false);
});

test('loading again keeps unchanged plugins, reloads changed ones and adds new ones', async () => {
  const h = await host([
    { id: 'same', src: rec(`log('same')`) },
    { id: 'changed', src: rec(`log('changed')`) },
  ]);
  const same = h.reg.same.client;
  h.bridge.state.plugins.find((m) => m.id === 'changed').version = '2.0.0';
  h.bridge.state.pluginFiles.changed['manifest.json'] = JSON.stringify({ id: 'changed', name: 'changed', version: '2.0.0' });
  h.bridge.state.plugins.push({ ...h.bridge.state.plugins[0], id: 'new', name: 'new' });
  h.bridge.state.pluginFiles.new = { 'index.js': rec(`log('new')`) };
  await h.ns.loadAllPlugins();
  assert.deepEqual(h.log(), ['changed', 'same', 'changed', 'new']);
  assert.equal(h.reg.same.client, same);
  assert.equal(h.reg.changed.manifest.version, '2.0.0');
  assert.deepEqual(plain(Object.keys(h.reg)), ['changed', 'same', 'new']);
});

test('panels registered at run time, and context actions by kind', async () => {
  const h = await host([
    { id: 'a', src: `client.contextActions.register({ type: 'exit', label: 'Peek', handler: 5 }); const h = client.contextActions.register({ type: 'exit', label: 'Gone' }); h.remove(); client.contextActions.register({ type: 'living', label: 'Hug', handler: () => {} });` },
    { id: 'b', src: `client.contextActions.register({ type: 'exit', label: 'Map', handler: () => {} });` },
  ]);
  const exits = h.window.__brimbleGetContextActions('exit');
  assert.deepEqual(plain(exits.map((x) => [x.label, x.pluginId, x.handler === null])), [['Peek', 'a', true], ['Map', 'b', false]]);
  const calls = fakeLayout(h.window, {});
  h.reg.a.client.panels.register({ html: '<p>hello</p>', dock: 'left' });
  h.reg.b.client.panels.register({ dock: 'middle' });
  h.window.__brimbleRegisterPanel('ghost', { html: 'x' });
  const a = h.document.querySelector('[data-plugin-panel="a"]');
  assert.equal(a.innerHTML, '<p>hello</p>');
  assert.equal(a.className, 'plugin-panel-content');
  assert.equal(a.style.display, '');
  assert.deepEqual(plain(calls), [['dock', 'a', 'left', {}], ['float', 'b']]);
  assert.equal(h.document.querySelector('[data-plugin-panel="ghost"]'), null);
});

test('panel styles are scoped to the panel and keep at-rule bodies that are not rules', async () => {
  const cases = [
    ['.a, .b > c { color: red; }', '[data-plugin="p"] .a, [data-plugin="p"] .b > c { color: red; }'],
    ['li:not(.x, .y) { }', '[data-plugin="p"] li:not(.x, .y) { }'],
    ['@media (max-width: 600px) { .a { color: blue } }', '@media (max-width: 600px) { [data-plugin="p"] .a { color: blue } }'],
    ['@supports (display: grid) { @layer base { .g {} } }', '@supports (display: grid) { @layer base { [data-plugin="p"] .g {} } }'],
    ['@container side (min-width: 1px) { h2 {} }', '@container side (min-width: 1px) { [data-plugin="p"] h2 {} }'],
    ['@keyframes spin { from { opacity: 0 } to { opacity: 1 } }', '@keyframes spin { from { opacity: 0 } to { opacity: 1 } }'],
    ['@-webkit-keyframes s { 50% { top: 0 } }', '@-webkit-keyframes s { 50% { top: 0 } }'],
    ['@font-face { font-family: F; src: url("a{b}.woff") }', '@font-face { font-family: F; src: url("a{b}.woff") }'],
    ['@page { margin: 1cm }', '@page { margin: 1cm }'],
    ['@import url("x.css"); .a { content: "}{" }', '@import url("x.css"); [data-plugin="p"] .a { content: "}{" }'],
    ['/* x, y { */ .c { }', '[data-plugin="p"] .c { }'],
    ['a[title="1,2"] { }', '[data-plugin="p"] a[title="1,2"] { }'],
  ];
  for (const [css, want] of cases) assert.equal(scopeCss(css, 'p'), want, css);
  assert.equal(scopeCss('.a {}', 'we"ird\\id'), '[data-plugin="we\\"ird\\\\id"] .a {}');
  assert.deepEqual(splitSelectors(':is(a, b), c'), [':is(a, b)', ' c']);
  // In the page the sheet lands in one style element, rules matching only inside the panel.
  const h = await host([{ id: 'x"y', html: '<span class="s">in</span>', css: '.s { color: red }' }]);
  const style = h.document.head.querySelector('style[data-plugin-style]');
  assert.equal(style.getAttribute('data-plugin-style'), 'x"y');
  const rule = style.sheet.cssRules[0];
  const outside = h.document.createElement('span');
  outside.className = 's';
  h.document.body.appendChild(outside);
  assert.equal(h.document.querySelectorAll(rule.selectorText).length, 1);
  assert.equal(h.document.querySelector(rule.selectorText).textContent, 'in');
});

test('plugin ids that name members of plain objects are plugins like any other', async () => {
  const ids = ['__proto__', 'constructor', 'toString', 'hasOwnProperty', 'p'];
  const h = await host([], { load: false });
  h.bridge.handle('get_plugins', () => ids.map((id) => ({ id, name: id, version: '1.0.0', main: 'index.js' })));
  h.bridge.handle('get_plugin_file', (a) => {
    if (a.fileName !== 'index.js' || !ids.includes(a.pluginId)) throw 'No such file or directory (os error 2)';
    return rec(`log('ran ' + (client === window.__brimblePlugins[${JSON.stringify(a.pluginId)}].client)); client.on('line', () => log('line'));`);
  });
  await h.ns.loadAllPlugins();
  assert.deepEqual(Object.keys(h.reg), ids);
  assert.deepEqual(h.log(), ids.map(() => 'ran true'));
  h.window.__log = [];
  h.ns.dispatchLineEvent('a line', []);
  assert.deepEqual(h.log(), ids.map(() => 'line'), 'each plugin hears the line once');
  h.ns.unloadPlugin('__proto__');
  assert.equal(h.reg.__proto__.client, null);
  assert.equal(Object.getPrototypeOf(h.reg), null);
});

test('start-up marks each plugin before it runs; after a start that never finished, plugins stay off until turned on', async () => {
  const specs = [
    { id: 'a', src: rec('log("a")') },
    { id: 'stuck', src: rec('log("stuck")') },
  ];
  const start = async (extra) => {
    const page = await loadPage({ storage: ACCEPTED, runScripts: 'dangerously', fake: pluginFake(specs, extra) });
    await page.startup;
    const $ = (id) => page.document.getElementById(id);
    return { ...page, $, log: () => plain(page.window.__log || []), banner: () => $('plugins-off-banner') };
  };
  const click = (p, id) => p.$(id).dispatchEvent(new p.window.MouseEvent('click', { bubbles: true, cancelable: true }));

  const clean = await start();
  const steps = clean.bridge.calls
    .filter((c) => c.cmd === 'mark_plugin_load' || (c.cmd === 'get_plugin_file' && c.args.fileName === 'index.js'))
    .map((c) => c.cmd + ' ' + c.args.pluginId);
  assert.deepEqual(steps, ['mark_plugin_load a', 'get_plugin_file a', 'mark_plugin_load stuck', 'get_plugin_file stuck', 'mark_plugin_load null']);
  assert.deepEqual(clean.log(), ['a', 'stuck']);
  assert.equal(clean.banner(), null);

  const cases = [
    { left: 'stuck', text: 'Plugins are off: the last start never finished loading the plugin "stuck".', link: 'plugins-on-without-link', runs: ['a'], disabled: ['stuck'] },
    { left: 'stuck', text: 'Plugins are off: the last start never finished loading the plugin "stuck".', link: 'plugins-on-link', runs: ['a', 'stuck'], disabled: [] },
    { left: '', text: 'Plugins are off: the page stopped responding and was reloaded without them.', link: 'plugins-on-link', runs: ['a', 'stuck'], disabled: [] },
  ];
  for (const c of cases) {
    const p = await start({ pluginLoadMark: c.left });
    assert.equal(p.banner().firstChild.textContent, c.text);
    assert.equal(!!p.$('plugins-on-without-link'), c.left !== '', 'a way to leave the named plugin off');
    assert.deepEqual(p.log(), [], 'no plugin ran');
    assert.equal(p.bridge.callsOf('get_plugin_file').length, 0);
    assert.equal(p.bridge.state.pluginLoadMark, c.left, 'off again at the next start');
    click(p, c.link);
    await until(() => p.bridge.state.pluginLoadMark === null && p.log().length === c.runs.length);
    assert.deepEqual(p.log(), c.runs, c.link);
    assert.deepEqual(plain(p.bridge.state.settings.disabled_plugins), c.disabled);
    assert.equal(p.banner(), null);
  }
});
