// The layout in the page under jsdom with the fake bridge: first launch, autosave,
// presets, snapshots, damaged stored documents and the reset flow.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, until, settle, plain } from './page-kit.js';
import { PANEL_PLUGIN_LOADER, indexWith } from './harness.js';
import { createFakeBridge, sampleProfile } from './fake-bridge.js';

const BUILTIN = ['builtin-map', 'builtin-vitals', 'builtin-chat', 'builtin-jobs', 'builtin-shop'];
const PANELS = [
  ...BUILTIN.map((id) => ({ id })),
  { id: 'weather' },
  { id: 'notes' },
  { id: 'settings-only', noDock: true },
  { id: 'no-panel', noPanel: true },
  { id: 'off', disabled: true },
  { id: 'old', blocked: true },
];

function start(opts = {}) {
  return startPage({
    overrides: { 'plugin-loader.js': PANEL_PLUGIN_LOADER },
    globals: { __testPanels: opts.panels || PANELS },
    ...opts,
  });
}

const layoutSaves = (bridge) => bridge.callsOf('save_settings').map((c) => c.args.newSettings.layout);
const floatingIds = (doc) => [...doc.querySelectorAll('.floating-window')].map((f) => f.dataset.floating);

test('first launch: preset windows, the rest at random places, eight hidden, stored about a second later', async () => {
  const p = await start();
  const lm = p.module('layout-manager.js');
  assert.equal(layoutSaves(p.bridge).length, 0, 'nothing stored at once');
  assert.deepEqual(floatingIds(p.document).sort(), ['builtin-chat', 'builtin-map', 'builtin-vitals', 'notes', 'weather']);
  const doc = plain(lm.getLayoutState());
  const byId = Object.fromEntries(doc.floating.map((f) => [f.pluginId, f]));
  assert.deepEqual(byId['builtin-map'], { pluginId: 'builtin-map', x: 50, y: 50, width: 400, height: 400 });
  assert.deepEqual(byId['builtin-chat'], { pluginId: 'builtin-chat', x: 470, y: 270, width: 300, height: 300 });
  for (const id of ['weather', 'notes']) {
    const f = byId[id];
    assert.ok(f.x >= 100 && f.x < 300 && f.y >= 100 && f.y < 200, `${id} at ${f.x},${f.y}`);
    assert.deepEqual([f.width, f.height], [350, 300]);
  }
  assert.equal(doc.hiddenPanels.length, 8);
  assert.ok(doc.hiddenPanels.includes('builtin-jobs') && doc.hiddenPanels.includes('builtin-shop'));
  // disabled, version-blocked and settings-only panels get no window
  for (const id of ['off', 'old', 'settings-only', 'builtin-jobs']) assert.ok(!p.document.querySelector(`[data-floating="${id}"]`), id);
  assert.equal(p.window.__brimbleLayout.isFloating('weather'), true);
  const weather = p.document.querySelector('[data-floating="weather"] .floating-body .plugin-panel-content');
  assert.ok(weather && weather.classList.contains('active') && weather.style.display === '');
  // z-order: creation order, from 1001
  const z = [...p.document.querySelectorAll('.floating-window')].map((f) => Number(f.style.zIndex)).sort();
  assert.deepEqual(z, [1001, 1002, 1003, 1004, 1005]);

  await until(() => layoutSaves(p.bridge).length === 1, 3000);
  const stored = layoutSaves(p.bridge)[0];
  assert.deepEqual(Object.keys(stored.zones).sort(), ['bottom', 'input-top', 'left', 'right', 'top']);
  assert.equal(stored.zones['input-top'].size, 160);
  assert.equal(stored.floating.length, 5);
  assert.ok(p.consoleErrors.length === 0, p.consoleErrors.join('\n'));
});

test('two changes 600 ms apart make one write, at least 1000 ms after the second', async () => {
  const p = await start();
  await until(() => layoutSaves(p.bridge).length === 1, 3000);
  p.window.__brimbleAutoSaveLayout();
  await settle(600);
  p.window.__brimbleAutoSaveLayout();
  const second = Date.now();
  await until(() => layoutSaves(p.bridge).length === 2, 3000);
  assert.ok(Date.now() - second >= 1000, 'the write came early');
  await settle(1200);
  assert.equal(layoutSaves(p.bridge).length, 2, 'one write for the burst');
});

test('loading a preset again restores its positions after moves and other preset saves', async () => {
  const p = await start();
  const lm = p.module('layout-manager.js');
  const win = p.document.querySelector('[data-floating="builtin-map"]');
  const bar = win.querySelector('.floating-titlebar');
  const M = p.window.MouseEvent;
  bar.dispatchEvent(new M('mousedown', { bubbles: true, clientX: 60, clientY: 60, buttons: 1 }));
  p.document.dispatchEvent(new M('mousemove', { bubbles: true, clientX: 360, clientY: 260, buttons: 1, altKey: true }));
  p.document.dispatchEvent(new M('mouseup', { bubbles: true, clientX: 360, clientY: 260, altKey: true }));
  const moved = plain(lm.getLayoutState()).floating.find((f) => f.pluginId === 'builtin-map');
  assert.deepEqual([moved.x, moved.y], [350, 250]);

  const id = await lm.saveCustomPreset('My Layout!');
  assert.equal(id, 'custom-my-layout-');
  assert.equal(await lm.saveCustomPreset('my layout'), 'custom-my-layout');
  await lm.deleteCustomPreset('custom-my-layout');
  lm.loadPreset('floating');
  const back = plain(lm.getLayoutState()).floating.find((f) => f.pluginId === 'builtin-map');
  assert.deepEqual([back.x, back.y, back.width, back.height], [50, 50, 400, 400]);
  assert.equal(p.document.querySelectorAll('[data-floating="builtin-map"]').length, 1);
  assert.deepEqual(plain(p.bridge.state.settings.custom_layouts['custom-my-layout-'].floating.find((f) => f.pluginId === 'builtin-map')).x, 350);
  assert.deepEqual(plain(lm.getPresets().map((x) => x.id)), ['floating', 'docked-right', 'combat', 'custom-my-layout-']);

  // the same preset saved again keeps its place in the list
  await lm.saveCustomPreset('Another');
  await lm.saveCustomPreset('MY LAYOUT!');
  assert.deepEqual(plain(lm.getPresets().slice(3).map((x) => x.id)), ['custom-my-layout-', 'custom-another']);
  assert.equal(lm.getPresets()[3].name, 'MY LAYOUT!');
  lm.loadPreset('no-such-preset');
  assert.equal(floatingIds(p.document).length, 5, 'an unknown preset changes nothing');
});

test('docked right: loading it docks four panels in one column, hidden ones come back floating', async () => {
  const p = await start();
  const lm = p.module('layout-manager.js');
  lm.loadPreset('docked-right');
  const doc = plain(lm.getLayoutState());
  assert.deepEqual(doc.zones.right.columns.map((c) => c.windows.map((w) => w.pluginId)), [['builtin-map', 'builtin-vitals', 'builtin-chat']]);
  assert.deepEqual(doc.hiddenPanels, []);
  assert.deepEqual(doc.floating.map((f) => f.pluginId).sort(), ['builtin-jobs', 'builtin-shop', 'notes', 'weather']);
  assert.ok(!p.$('dock-right').classList.contains('hidden'));
  assert.equal(p.window.__brimbleLayout.getPluginZone('builtin-chat'), 'right');
  assert.equal(p.window.__brimbleLayout.getPanelIndex('builtin-chat', 'right'), 2);
  assert.equal(p.window.__brimbleLayout.getPanelIndex('builtin-chat', 'nowhere'), -1);
});

test('snapshot hooks: a throwing one is logged and the others still run', async () => {
  const p = await start();
  const lm = p.module('layout-manager.js');
  const reg = p.window.__brimblePlugins;
  const applied = [];
  reg.weather.layoutSnapshot = { get: () => ({ city: 'Ombre' }), apply: (v) => applied.push(['weather', v]) };
  reg.notes.layoutSnapshot = {
    get: () => {
      throw new Error('broken get');
    },
    apply: () => {
      throw new Error('broken apply');
    },
  };
  reg['builtin-map'].layoutSnapshot = { get: () => 3, apply: (v) => applied.push(['map', v]) };
  const errors = [];
  const orig = p.window.console.error;
  p.window.console.error = (...a) => errors.push(a.map(String).join(' '));
  try {
    const doc = lm.getLayoutState();
    assert.deepEqual(plain(doc.pluginStates), { weather: { city: 'Ombre' }, 'builtin-map': 3 });
    doc.pluginStates.notes = 'x';
    lm.applyLayout(doc);
  } finally {
    p.window.console.error = orig;
  }
  assert.deepEqual(plain(applied), [['map', 3], ['weather', { city: 'Ombre' }]]);
  assert.ok(errors.some((e) => e.startsWith('layoutSnapshot.get failed for notes')), errors.join('\n'));
  assert.ok(errors.some((e) => e.startsWith('layoutSnapshot.apply failed for notes')), errors.join('\n'));
});

test('stored layouts: older forms, groups, collapsed windows, an id both docked and floating', async () => {
  const layout = {
    zones: {
      left: { panels: ['weather'], activePanel: 'weather', size: 260 },
      right: {
        columns: [
          {
            windows: ['builtin-map', { pluginId: 'builtin-chat', flex: '0 0 150px', collapsed: true }, 'builtin-vitals', 'off'],
            flex: '300 1 0px',
            groups: [
              { id: 'gA', members: ['builtin-map', 'builtin-vitals'], mode: 'tabs', active: 'gone', flex: '0 0 222px' },
              { id: 'gB', members: ['builtin-chat', 'off'] },
            ],
          },
          { windows: ['uninstalled'], flex: '100 1 0px' },
        ],
        size: 300,
      },
    },
    floating: [{ pluginId: 'weather', x: 10, y: 20, width: 300, height: 200, collapsed: true }],
  };
  const p = await start({ fake: { settings: { layout } } });
  const lm = p.module('layout-manager.js');
  const doc = plain(lm.getLayoutState());
  assert.deepEqual(doc.zones.left.columns, [{ windows: [], flex: null }], 'weather floats only');
  assert.equal(doc.zones.top.size, 200);
  const right = doc.zones.right;
  assert.equal(right.columns.length, 1, 'a column left empty by the restore is dropped');
  assert.deepEqual(right.columns[0].windows, [
    { pluginId: 'builtin-map', flex: null, collapsed: false },
    { pluginId: 'builtin-chat', flex: '0 0 150px', collapsed: true },
    { pluginId: 'builtin-vitals', flex: null, collapsed: false },
  ]);
  assert.equal(right.columns[0].flex, '300 1 0px');
  assert.deepEqual(right.columns[0].groups, [{ id: 'gA', members: ['builtin-map', 'builtin-vitals'], flex: '0 0 222px', mode: 'tabs', active: 'builtin-map' }]);
  const gEl = p.document.querySelector('.dock-group');
  assert.equal(gEl.dataset.dockGroup, 'gA');
  assert.ok(gEl.classList.contains('tabs'));
  assert.deepEqual([...gEl.querySelectorAll('.dock-tab')].map((t) => [t.dataset.tab, t.classList.contains('active')]), [
    ['builtin-map', true],
    ['builtin-vitals', false],
  ]);
  assert.ok(gEl.querySelector('[data-dock-window="builtin-map"]').classList.contains('tab-active'));
  const chat = p.document.querySelector('[data-dock-window="builtin-chat"]');
  assert.ok(chat.classList.contains('collapsed') && chat.style.flex === '0 0 auto');
  const weather = doc.floating.find((f) => f.pluginId === 'weather');
  assert.deepEqual([weather.collapsed, weather.height], [true, 200]);
  assert.ok(p.consoleWarnings.some((w) => w.includes('unusable group')), p.consoleWarnings.join('\n'));

  // a tab click makes it active, a second click on it saves nothing
  await until(() => layoutSaves(p.bridge).length === 1, 3000);
  gEl.querySelector('[data-tab="builtin-vitals"]').click();
  assert.ok(p.document.querySelector('[data-dock-window="builtin-vitals"]').classList.contains('tab-active'));
  await until(() => layoutSaves(p.bridge).length === 2, 3000);
  p.document.querySelector('.dock-group [data-tab="builtin-vitals"]').click();
  await settle(1300);
  assert.equal(layoutSaves(p.bridge).length, 2);
  assert.equal(layoutSaves(p.bridge)[1].zones.right.columns[0].groups[0].active, 'builtin-vitals');
});

const DAMAGED = [
  ['a text', 'broken'],
  ['a number', 42],
  ['a list', []],
  ['zones a text', { zones: 'x' }],
  ['zones a list', { zones: [] }],
  ['zone entries of wrong types', { zones: { right: 'x', left: { columns: 'bad', size: 'wide' }, top: { columns: [null, 5, { windows: 'x' }] } } }],
  ['bad window entries and sizes', { zones: { right: { columns: [{ windows: [5, null, { pluginId: 7 }, 'notes', { pluginId: '' }] }], size: '300' } } }],
  ['bad members beside zones', { zones: {}, floating: [{ pluginId: 'notes', x: 'a' }, 7, null], hiddenPanels: 'x', pluginStates: 5 }],
  ['bad groups', { zones: { right: { columns: [{ windows: ['notes', 'weather'], groups: 'x' }, { windows: ['builtin-map'], groups: [null, { members: 'x' }] }] } } }],
];

test('damaged stored layouts: start-up reaches auto-connect and other settings stay as they were', async () => {
  for (const [name, layout] of DAMAGED) {
    const profile = sampleProfile({ auto_connect: true });
    const settings = {
      layout,
      last_profile_id: profile.id,
      theme: 'Forest',
      custom_layouts: { broken: 5, 'custom-ok': { name: 'Ok', zones: {} }, nameless: { zones: {} } },
      keybindings: { a: 1 },
    };
    const bridge = createFakeBridge({ profiles: [profile], settings });
    const p = await start({ bridge });
    assert.equal(bridge.callsOf('connect').length, 1, `${name}: auto-connect`);
    assert.ok(p.consoleErrors.length === 0, `${name}: ${p.consoleErrors.join('\n')}`);
    const lm = p.module('layout-manager.js');
    assert.deepEqual(plain(lm.getPresets().map((x) => x.id)), ['floating', 'docked-right', 'combat', 'custom-ok'], name);
    const before = JSON.parse(JSON.stringify(bridge.state.settings));
    await until(() => typeof (bridge.state.settings.layout || {}).zones === 'object', 3000);
    const after = JSON.parse(JSON.stringify(bridge.state.settings));
    delete before.layout;
    delete after.layout;
    assert.deepEqual(after, before, `${name}: only the layout is written`);
    // a damaged preset is neither listed nor dropped by the next save
    await lm.saveCustomPreset('Mine');
    assert.deepEqual(Object.keys(bridge.state.settings.custom_layouts).sort(), ['broken', 'custom-mine', 'custom-ok', 'nameless']);
    lm.loadPreset('broken');
    lm.loadPreset('nameless');
    p.close();
  }
});

const RESET_MARKUP = '<div id="danger"><button id="reset-layout-btn"></button><span id="reset-layout-status"></span></div>';

test('reset: arming lapses after 5 s; confirming removes the layout, writes no earlier autosave and reloads', async () => {
  const p = await start({ html: indexWith(RESET_MARKUP) });
  const btn = p.$('reset-layout-btn');
  const status = p.$('reset-layout-status');
  await until(() => layoutSaves(p.bridge).length === 1, 3000);
  assert.equal(btn.textContent, 'Reset panel layout\u2026');
  btn.click();
  assert.deepEqual([btn.textContent, status.textContent], ['Click again to confirm', 'Panels return to their default places.']);
  await until(() => btn.textContent === 'Reset panel layout\u2026', 7000);
  assert.equal(status.textContent, '');
  assert.equal(layoutSaves(p.bridge).length, 1, 'a lapsed arming changes nothing');

  p.window.__brimbleAutoSaveLayout();
  btn.click();
  btn.click();
  assert.equal(btn.disabled, true);
  assert.equal(status.textContent, 'Resetting\u2026');
  assert.equal(p.window.__brimbleSuppressLayoutSave, true);
  await until(() => status.textContent === 'Reloading\u2026', 3000);
  assert.equal(p.bridge.state.settings.layout, null);
  await until(() => p.consoleErrors.some((e) => e.includes('navigation')), 3000);
  await settle(1200);
  assert.deepEqual(layoutSaves(p.bridge).slice(1), [null], 'the pending autosave wrote nothing');
  assert.equal(p.bridge.state.settings.theme, null);
});

test('reset: a failed write re-enables the button and shows the error', async () => {
  const p = await start({ html: indexWith(RESET_MARKUP) });
  p.bridge.fail('save_settings', 'disk full');
  const btn = p.$('reset-layout-btn');
  btn.click();
  btn.click();
  await until(() => p.$('reset-layout-status').textContent === 'Failed: disk full', 3000);
  assert.equal(btn.disabled, false);
  assert.equal(btn.textContent, 'Reset panel layout\u2026');
  assert.equal(p.window.__brimbleSuppressLayoutSave, false);
});

// The children of a column as "window:id", "group:id[…]", "splitter".
function columnShape(colEl) {
  return [...colEl.children].map((e) => {
    if (e.classList.contains('dock-window')) return 'window:' + e.dataset.dockWindow;
    if (e.classList.contains('dock-group')) {
      const inner = [...e.children].filter((c) => !c.classList.contains('dock-group-toggle')).map((c) => (c.classList.contains('dock-window') ? c.dataset.dockWindow : c.className));
      return 'group:' + inner.join(',');
    }
    return e.className;
  });
}

test('dock structure: emptied columns, groups beside new windows, index placement, zone visibility', async () => {
  const p = await start({ panels: ['a', 'b', 'c', 'd'].map((id) => ({ id })) });
  const lm = p.module('layout-manager.js');
  const right = p.$('dock-right');
  const cols = () => [...right.querySelectorAll('.dock-column')].map(columnShape);
  const col = (...windows) => ({ windows, flex: null });

  lm.applyLayout({ zones: { right: { columns: [col('a'), col('b')], size: 450 } } });
  lm.addPanelToZone('a', 'right', { columnIndex: 1 });
  assert.deepEqual(cols(), [['window:b', 'dock-splitter', 'window:a']], 'column 0 dropped, the panel lands in the one left');
  assert.equal(plain(lm.getLayoutState()).zones.right.size, 200, 'shrunk by 250, not below 200');

  lm.applyLayout({ zones: { right: { columns: [{ windows: ['a', 'c', 'b'], groups: [{ id: 'g', members: ['a', 'b'] }] }], size: 300 } } });
  assert.deepEqual(cols(), [['group:a,dock-splitter,b', 'dock-splitter', 'window:c']], 'the group stands where its first member does');
  lm.addPanelToZone('d', 'right');
  assert.deepEqual(cols(), [['group:a,dock-splitter,b', 'dock-splitter', 'window:c', 'dock-splitter', 'window:d']]);

  lm.applyLayout({ zones: { right: { columns: [col('a', 'b', 'c')], size: 300 } } });
  lm.addPanelToZone('d', 'right', { index: 1 });
  assert.deepEqual(cols(), [['window:a', 'dock-splitter', 'window:d', 'dock-splitter', 'window:b', 'dock-splitter', 'window:c']]);
  assert.deepEqual(plain(lm.getLayoutState()).zones.right.columns[0].windows.map((w) => w.pluginId), ['a', 'd', 'b', 'c']);

  lm.applyLayout({ zones: { right: { columns: [col('a')], size: 333 } } });
  assert.equal(right.style.width, '333px');
  lm.floatPanel('a');
  assert.ok(right.classList.contains('hidden'), 'the last window leaving hides the zone');
  assert.equal(plain(lm.getLayoutState()).zones.right.size, 333);
  p.document.querySelector('[data-floating="a"] .floating-dock-btn').click();
  assert.ok(!right.classList.contains('hidden'));
  assert.deepEqual(plain(lm.getLayoutState()).zones.right.columns.map((c) => c.windows.map((w) => w.pluginId)), [['a']]);
  assert.equal(right.style.width, '333px');
});

test('floating windows: close and show again, float by script, raise on press but not on the grip', async () => {
  const p = await start({ panels: ['a', 'b', 'c'].map((id) => ({ id })) });
  const lm = p.module('layout-manager.js');
  lm.applyLayout({ zones: {}, floating: [{ pluginId: 'a', x: 10, y: 10, width: 300, height: 200 }, { pluginId: 'b', x: 400, y: 10, width: 300, height: 200 }] });
  const win = (id) => p.document.querySelector(`[data-floating="${id}"]`);
  const z = (id) => Number(win(id).style.zIndex);
  const M = p.window.MouseEvent;
  assert.ok(z('b') > z('a'));
  win('a').querySelector('.floating-body').dispatchEvent(new M('mousedown', { bubbles: true, buttons: 1 }));
  assert.ok(z('a') > z('b'), 'a press raises');
  win('b').querySelector('.floating-resize-handle').dispatchEvent(new M('mousedown', { bubbles: true, buttons: 1 }));
  p.document.dispatchEvent(new M('mouseup', { bubbles: true }));
  assert.ok(z('a') > z('b'), 'the grip does not raise');
  assert.ok(Math.max(z('a'), z('b')) <= 1002);

  win('a').querySelector('.floating-close-btn').click();
  assert.equal(win('a'), null);
  let doc = plain(lm.getLayoutState());
  assert.deepEqual(doc.hiddenPanels, ['a']);
  assert.deepEqual(doc.floating.map((f) => f.pluginId), ['b']);
  const panel = p.document.querySelector('[data-plugin-panel="a"]');
  assert.equal(panel.parentElement, p.document.body);
  assert.equal(panel.style.display, 'none');

  lm.unhidePanel('a');
  p.window.__brimbleFloatPanel('a', { width: 500, height: 250 });
  doc = plain(lm.getLayoutState());
  const a = doc.floating.find((f) => f.pluginId === 'a');
  assert.deepEqual([a.width, a.height], [500, 250]);
  assert.ok(a.x >= 100 && a.x < 300 && a.y >= 100 && a.y < 200);
  assert.deepEqual(doc.hiddenPanels, []);
  p.window.__brimbleFloatPanel('a', { x: 1, y: 1, width: 999, height: 999 });
  assert.deepEqual(plain(lm.getLayoutState()).floating.find((f) => f.pluginId === 'a'), a, 'already floating: nothing changes');
  assert.equal(p.document.querySelectorAll('[data-floating="a"]').length, 1);

  // a plugin's own resize, stored on the next autosave
  win('a').style.width = '420px';
  p.window.__brimbleAutoSaveLayout();
  await until(() => (layoutSaves(p.bridge).at(-1)?.floating || []).some((f) => f.pluginId === 'a' && f.width === 420), 3000);

  // the loader removes a window and floats the panel again: rebuilt from the stored entry
  win('a').remove();
  lm.floatPanel('a', { x: 5, y: 5, width: 10, height: 10 });
  const rebuilt = plain(lm.getLayoutState()).floating.find((f) => f.pluginId === 'a');
  assert.deepEqual([rebuilt.x, rebuilt.width], [a.x, a.width], 'from the entry, not the arguments');
});

test('bad arguments are logged with [layout] and change nothing', async () => {
  const p = await start({ panels: [{ id: 'a' }] });
  const lm = p.module('layout-manager.js');
  lm.applyLayout({ zones: { left: { columns: [{ windows: ['a'] }], size: 250 } } });
  const calls = [
    () => lm.addPanelToZone('a', 'middle'),
    () => lm.addPanelToZone(null, 'right'),
    () => lm.floatPanel(42),
    () => lm.dockPanel('a', 'nowhere'),
    () => lm.hidePanel(undefined),
    () => lm.applyLayout(null),
    () => lm.applyLayout('text'),
    () => lm.loadPreset({}),
    () => lm.getPanelIndex('a', 7),
    () => lm.applySlotSplit('a', null),
    () => lm.applySlotSplit('a', { zone: 'nowhere', targetPluginId: 'b' }),
    () => lm.checkColumnSplit(NaN, NaN, 'a'),
  ];
  for (const call of calls) assert.doesNotThrow(call, String(call));
  assert.equal(await lm.saveCustomPreset(''), null);
  assert.equal(await lm.saveCustomPreset(7), null);
  const after = plain(lm.getLayoutState());
  assert.deepEqual(after.zones.left.columns.map((c) => c.windows.map((w) => w.pluginId)), [['a']]);
  assert.deepEqual(after.floating, []);
  assert.ok(p.consoleWarnings.filter((w) => w.startsWith('[layout]')).length >= 6, p.consoleWarnings.join('\n'));
});

test('a small window shows the zones clamped to it but keeps the stored sizes; the output keeps its share', async () => {
  const layout = { zones: { right: { columns: [{ windows: ['weather'] }], size: 420 }, left: { columns: [{ windows: ['notes'] }], size: 300 } } };
  const p = await start({ fake: { settings: { layout } } });
  for (const [k, v] of [['innerWidth', 420], ['innerHeight', 260]]) Object.defineProperty(p.window, k, { value: v, configurable: true });
  p.window.__brimbleLayout.floatPanel('builtin-map');
  await until(() => layoutSaves(p.bridge).length > 0, 3000);
  const stored = layoutSaves(p.bridge).at(-1);
  assert.deepEqual([stored.zones.right.size, stored.zones.left.size], [420, 300], 'the sizes as stored');
  const shown = ['dock-left', 'dock-right'].map((id) => parseFloat(p.$(id).style.width));
  assert.deepEqual(shown, [136, 136]);
  assert.ok(420 - shown[0] - shown[1] >= 0.35 * 420, 'the output keeps a usable share');
});

test('a panel that cannot show at start keeps its place in the saved layout and goes back there when it comes', async () => {
  const layout = {
    zones: { right: { columns: [{ windows: ['weather', { pluginId: 'off', flex: '0 0 120px', collapsed: false }] }], size: 300 } },
    floating: [{ pluginId: 'old', x: 40, y: 60, width: 320, height: 240 }, { pluginId: 'uninstalled', x: 1, y: 2, width: 300, height: 200 }],
  };
  const p = await start({ fake: { settings: { layout } } });
  const api = p.window.__brimbleLayout;
  assert.equal(api.getPluginZone('off'), null, 'not shown while disabled');
  api.floatPanel('notes');
  await until(() => layoutSaves(p.bridge).length > 0, 3000);
  const stored = layoutSaves(p.bridge).at(-1);
  assert.deepEqual(stored.zones.right.columns[0].windows.map((w) => w.pluginId), ['weather', 'off']);
  assert.deepEqual(stored.floating.filter((f) => ['old', 'uninstalled'].includes(f.pluginId)).map((f) => [f.pluginId, f.x, f.y]), [['old', 40, 60]],
    'an installed plugin keeps its place; an uninstalled one does not');
  // Enabled again, it is placed as the plugin host places a panel that comes back.
  p.window.__brimblePlugins.off._disabled = false;
  api.floatPanel('off');
  assert.equal(api.getPluginZone('off'), 'right');
  assert.equal(api.isFloating('off'), false);
});

test('a dock hidden by its toggle stays hidden through later layout changes until toggled again or docked into', async () => {
  const layout = { zones: { right: { columns: [{ windows: ['weather'] }], size: 300 } } };
  const p = await start({ fake: { settings: { layout } } });
  const api = p.window.__brimbleLayout;
  const km = p.module('keyboard-manager.js');
  const hidden = () => p.$('dock-right').classList.contains('hidden');
  assert.equal(hidden(), false);
  km.executeCommand('toggle-right-dock');
  assert.equal(hidden(), true);
  api.floatPanel('notes');
  assert.equal(hidden(), true, 'another layout change does not undo the toggle');
  km.executeCommand('toggle-right-dock');
  assert.equal(hidden(), false);
  km.executeCommand('toggle-right-dock');
  api.dockPanel('notes', 'right');
  assert.equal(hidden(), false, 'docking into it shows it');
});
