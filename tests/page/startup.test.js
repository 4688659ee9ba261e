import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadPage, until, settle, ACCEPTED, DIST } from './harness.js';
import { createFakeBridge, sampleProfile } from './fake-bridge.js';

const FULL_OFFER = JSON.stringify({
  changelog_url: 'https://updates.test/changes',
  download_url: 'https://updates.test/download',
  latest_version: '2.0.0',
  update_available: true,
});

// The cloud SDK as start-up uses it; its document reads are recorded on the bridge.
function fakeFirebase(bridge, docs, { apps = [], fail = null, gate = null } = {}) {
  const fb = {
    apps: [...apps],
    gate,
    inits: [],
    initializeApp(cfg) {
      fb.inits.push(cfg);
      fb.apps.push({ name: '[DEFAULT]' });
    },
    firestore() {
      return {
        collection(name) {
          return {
            async get() {
              bridge.calls.push({ cmd: 'firestore.get', args: name });
              await (fb.gate ?? settle(5));
              if (fail) throw new Error(fail);
              return { docs: docs.map((d) => ({ data: () => d })) };
            },
          };
        },
      };
    },
  };
  return fb;
}

const CONFIG = { projectId: 'brimble-test' };

async function start(opts = {}) {
  const bridge = opts.bridge ?? createFakeBridge(opts.fake);
  const globals = {};
  if (opts.catalogue) {
    globals.firebase = fakeFirebase(bridge, opts.catalogue, opts.firebase);
    globals.FIREBASE_CONFIG = CONFIG;
  }
  const p = await loadPage({ storage: ACCEPTED, ...opts, bridge, globals: { ...globals, ...(opts.globals || {}) } });
  const $ = (id) => p.document.getElementById(id);
  // Output lands on the next frame; read it as it will be then.
  const messages = () => {
    p.module('app.js').flushOutput();
    return [...p.document.querySelectorAll('#game-output .system-message')].map((e) => e.textContent);
  };
  return { ...p, $, messages, firebase: globals.firebase };
}

function inOrder(names, expected) {
  let at = -1;
  for (const name of expected) {
    const i = names.indexOf(name, at + 1);
    assert.ok(i > at, `${name} expected after position ${at} in ${names.join(', ')}`);
    at = i;
  }
}

test('first launch: nothing runs until the disclaimer is accepted; the next start goes straight on', async () => {
  const bridge = createFakeBridge({ updateInfo: FULL_OFFER });
  for (const storage of [{}, { 'brimble-disclaimer-accepted': '' }]) {
    const p = await start({ bridge, storage });
    const modal = p.$('disclaimer-modal');
    assert.equal(modal.classList.contains('hidden'), false, 'disclaimer shown');
    await until(() => p.$('disclaimer-content').textContent !== 'Loading...');
    assert.match(p.$('disclaimer-content').querySelector('h2').textContent, /Welcome to Brimble/);
    await settle(30);
    assert.deepEqual(bridge.commandNames(), [], 'no command before agreeing');
    assert.equal(p.$('update-banner'), null);

    p.click = (el) => el.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
    p.click(modal);
    assert.equal(modal.classList.contains('hidden'), false, 'backdrop does not close it');

    p.$('disclaimer-agree-btn').click();
    await p.startup;
    assert.equal(modal.classList.contains('hidden'), true);
    assert.equal(p.window.localStorage.getItem('brimble-disclaimer-accepted'), '1');
    assert.equal(bridge.commandNames()[0], 'get_update_info');
    assert.ok(p.$('update-banner'));
    // The next start shares the bridge: this page's later work (a layout save) must not reach it.
    p.close();
    bridge.calls.length = 0;
  }

  const again = await start({ bridge, storage: ACCEPTED });
  await again.startup;
  assert.equal(again.$('disclaimer-modal').classList.contains('hidden'), true);
  assert.equal(bridge.commandNames()[0], 'get_update_info');
});

test('disclaimer: a content that fails to load still leaves I Agree; links open outside', async () => {
  const failing = await start({ storage: {}, fetch: async () => { throw new TypeError('offline'); } });
  await until(() => failing.$('disclaimer-content').textContent === 'Failed to load disclaimer.');
  failing.$('disclaimer-agree-btn').click();
  await failing.startup;
  assert.equal(failing.window.localStorage.getItem('brimble-disclaimer-accepted'), '1');

  const p = await start({ storage: {} });
  await until(() => p.$('disclaimer-content').querySelector('a[href]'));
  const link = p.$('disclaimer-content').querySelector('a[href]');
  const ev = new p.window.MouseEvent('click', { bubbles: true, cancelable: true });
  link.dispatchEvent(ev);
  assert.equal(ev.defaultPrevented, true);
  await until(() => p.bridge.callsOf('open_external_url').length === 1);
  assert.deepEqual(p.bridge.callsOf('open_external_url')[0].args, { url: link.href });
  assert.match(link.href, /^https:\/\//);
  p.$('disclaimer-agree-btn').click();
  await p.startup;
});

test('start-up runs its steps in order and auto-connects the last profile', async () => {
  const profile = sampleProfile({ auto_connect: true, default_layout_id: 'gone' });
  const bridge = createFakeBridge({
    updateInfo: FULL_OFFER,
    profiles: [sampleProfile({ id: '0b0b0b0b-0b0b-4b0b-8b0b-0b0b0b0b0b0b', name: 'Other' }), profile],
    settings: { last_profile_id: profile.id },
    installedVersions: { alpha: '1.0.0' },
  });
  const seen = {};
  // Start-up's independent reads go out together; what they fill in still shows in step order.
  bridge.handle('load_profile', (args, fake) => {
    seen.layoutAtProfiles = p.window.__brimbleLayout;
    seen.updateBannerAtProfiles = !!p.$('update-banner');
    seen.optionsAtProfiles = p.$('profile-select').options.length;
    return fake.state.profiles.find((x) => x.id === args.id);
  });
  bridge.handle('connect', () => {
    seen.marksLoaded = !!p.module('coaching-marks.js');
    seen.messagesAtConnect = p.messages();
    return null;
  });
  // The catalogue answers only when released: start-up does not wait for it.
  let release;
  const gate = new Promise((r) => { release = r; });
  const p = await start({ bridge, catalogue: [{ pluginId: 'alpha', version: '1.1.0', name: 'Alpha' }], firebase: { gate } });
  assert.equal(p.window.__brimbleLayout, null, 'no layout object before start-up reaches it');
  await p.startup;
  assert.equal(p.$('plugin-update-banner'), null, 'the catalogue has not answered yet');
  release();
  await p.module('app.js').pluginUpdateCheck;
  assert.equal(p.$('update-banner').nextElementSibling, p.$('plugin-update-banner'), 'in its place when it comes');

  inOrder(bridge.commandNames(), ['get_update_info', 'get_profiles', 'get_settings', 'get_installed_versions', 'firestore.get', 'load_profile', 'connect']);
  assert.deepEqual(bridge.commandNames().slice(0, 3), ['get_update_info', 'get_profiles', 'get_settings'], 'sent together, first');
  // Nothing after connect but the page's own store of the default layout.
  const afterConnect = bridge.commandNames().slice(bridge.commandNames().indexOf('connect') + 1);
  assert.deepEqual(afterConnect.filter((n) => n !== 'get_settings' && n !== 'save_settings'), []);
  assert.equal(bridge.settingsSaves().length, 0);
  assert.deepEqual(bridge.callsOf('load_profile')[0].args, { id: profile.id });
  assert.deepEqual(bridge.callsOf('connect')[0].args, { host: '127.0.0.1', port: 4242 });
  assert.deepEqual(p.firebase.inits, [CONFIG]);

  assert.deepEqual(Object.keys(seen.layoutAtProfiles).sort(), ['addPanelToZone', 'dockPanel', 'floatPanel', 'getPanelIndex', 'getPluginZone', 'isFloating']);
  assert.equal(seen.updateBannerAtProfiles, true, 'the update banner is up before profiles load');
  assert.equal(seen.optionsAtProfiles, 3, 'the list is filled before the last profile is activated');
  assert.equal(seen.marksLoaded, true, 'no stored layout: coaching marks loaded before connecting');
  assert.deepEqual(seen.messagesAtConnect, ['Auto-connecting to 127.0.0.1:4242...']);
  // The profile's preset does not exist, which shows only once connect answered.
  assert.deepEqual(p.messages(), [
    'Auto-connecting to 127.0.0.1:4242...',
    '[Brimble] Default layout for this profile is missing; current layout kept.',
  ]);
  const select = p.$('profile-select');
  assert.deepEqual([...select.options].map((o) => o.textContent), ['-- No Profile --', 'Other (127.0.0.1:4242)', 'Main (127.0.0.1:4242)']);
  assert.equal(select.value, profile.id);
  assert.deepEqual(p.consoleErrors, []);
});

test('no auto-connect without a profile that asks for it', async () => {
  const cases = [
    { profiles: [sampleProfile({ auto_connect: false })], last: true },
    { profiles: [sampleProfile({ auto_connect: true })], last: false },
    { profiles: [], last: true },
  ];
  for (const c of cases) {
    const settings = c.last ? { last_profile_id: sampleProfile().id } : {};
    const p = await start({ fake: { profiles: c.profiles, settings } });
    await p.startup;
    assert.equal(p.bridge.callsOf('connect').length, 0, JSON.stringify(c));
    assert.deepEqual(p.messages(), []);
  }
});

test('failed steps do not stop the rest of start-up', async () => {
  // A preset that does not exist would show its message if the layout were applied.
  const profile = sampleProfile({ auto_connect: true, default_layout_id: 'gone' });
  const bridge = createFakeBridge({ profiles: [profile], settings: { last_profile_id: profile.id } });
  bridge.fail('get_update_info', 'no offer stored');
  bridge.fail('get_installed_versions', 'Failed to read plugins directory');
  bridge.fail('connect', 'could not resolve host: nowhere.invalid');
  const p = await start({ bridge, catalogue: [], firebase: { fail: 'unavailable' }, failImports: ['coaching-marks.js'] });
  await p.startup;
  await p.module('app.js').pluginUpdateCheck;
  inOrder(bridge.commandNames(), ['get_update_info', 'get_profiles', 'get_installed_versions', 'load_profile', 'connect']);
  assert.deepEqual(p.messages(), ['Auto-connecting to 127.0.0.1:4242...', 'Auto-connect failed: could not resolve host: nowhere.invalid']);
  assert.equal(p.$('update-banner'), null);
  assert.equal(p.$('plugin-update-banner'), null);
  assert.equal(p.consoleErrors.length, 1, p.consoleErrors.join('\n'));
  assert.match(p.consoleErrors[0], /^\[startup\] layout failed:/);
});

test('failing profile list: start-up still completes, logged on the console only', async () => {
  const bridge = createFakeBridge({ profiles: [sampleProfile({ auto_connect: true })] });
  bridge.fail('get_profiles', 'Failed to read profiles directory: Permission denied');
  const p = await start({ bridge });
  await p.startup;
  assert.equal(bridge.callsOf('connect').length, 0);
  assert.deepEqual(p.messages(), []);
  assert.ok(p.consoleErrors.some((l) => l.startsWith('Failed to load profiles:') && l.includes('Permission denied')));
});

test('update banner table', async () => {
  const cases = [
    {
      name: 'offered with both addresses',
      info: FULL_OFFER,
      text: 'A new version of Brimble Desktop is available (v2.0.0)',
      links: ['update-changelog-link:See Changes', 'update-download-link:Download Update'],
    },
    {
      name: 'offered without version or addresses',
      info: JSON.stringify({ changelog_url: null, download_url: null, latest_version: null, update_available: true }),
      text: 'A new version of Brimble Desktop is available (v?)',
      links: [],
    },
    {
      name: 'offered with only a download address',
      info: JSON.stringify({ changelog_url: '', download_url: 'https://d.test/', latest_version: '3', update_available: true }),
      text: 'A new version of Brimble Desktop is available (v3)',
      links: ['update-download-link:Download Update'],
    },
    {
      name: 'addresses the program will not open',
      info: JSON.stringify({ changelog_url: 'javascript:alert(1)', download_url: 'file:///tmp/x', latest_version: '3', update_available: true }),
      text: 'A new version of Brimble Desktop is available (v3)',
      links: [],
    },
    {
      name: 'version text with markup',
      info: JSON.stringify({ latest_version: '<img src=x onerror=alert(1)>', update_available: true }),
      text: 'A new version of Brimble Desktop is available (v<img src=x onerror=alert(1)>)',
      links: [],
    },
    { name: 'not offered', info: JSON.stringify({ latest_version: '9.9.9', update_available: false }), text: null },
    { name: 'nothing stored', info: null, text: null },
    { name: 'not JSON', info: 'this is {not json', text: null },
    { name: 'command fails', fail: 'boom', text: null },
  ];
  for (const c of cases) {
    const bridge = createFakeBridge({ updateInfo: c.info });
    if (c.fail) bridge.fail('get_update_info', c.fail);
    const p = await start({ bridge });
    await p.startup;
    const banner = p.$('update-banner');
    if (c.text === null) {
      assert.equal(banner, null, c.name);
    } else {
      assert.equal(p.document.body.firstElementChild, banner, c.name + ': first in the body');
      assert.equal(banner.querySelector('span').textContent, c.text, c.name);
      assert.equal(banner.querySelector('img'), null, c.name + ': text, not markup');
      assert.deepEqual([...banner.querySelectorAll('a')].map((a) => a.id + ':' + a.textContent), c.links, c.name);
      for (const a of banner.querySelectorAll('a')) assert.equal(a.getAttribute('href'), '#');
      assert.equal(p.$('update-dismiss-btn').textContent, '\u00d7');
    }
    assert.deepEqual(p.messages(), [], c.name + ': no message');
    assert.deepEqual(p.consoleErrors, [], c.name + ': nothing on the console');
  }
});

test('update banner links open outside, failures ignored; dismiss removes it', async () => {
  const p = await start({ fake: { updateInfo: FULL_OFFER } });
  await p.startup;
  const click = (el) => {
    const ev = new p.window.MouseEvent('click', { bubbles: true, cancelable: true });
    el.dispatchEvent(ev);
    return ev;
  };
  assert.equal(click(p.$('update-changelog-link')).defaultPrevented, true);
  p.bridge.fail('open_external_url', 'xdg-open: not found');
  click(p.$('update-download-link'));
  await until(() => p.bridge.callsOf('open_external_url').length === 2);
  await settle();
  assert.deepEqual(p.bridge.callsOf('open_external_url').map((c) => c.args.url), ['https://updates.test/changes', 'https://updates.test/download']);
  assert.deepEqual(p.messages(), []);
  assert.deepEqual(p.consoleErrors, []);
  p.$('update-dismiss-btn').click();
  assert.equal(p.$('update-banner'), null);
});

test('plugin update banner table', async () => {
  const installed = { alpha: '1.0.0', beta: '2.0.0', gamma: '0.5.0', delta: '3.1.4' };
  const cases = [
    {
      name: 'one outdated without a name shows its id',
      docs: [{ pluginId: 'alpha', version: '1.0.1' }],
      text: 'Plugin update available: alpha',
    },
    {
      name: 'three outdated, one archived',
      docs: [
        { pluginId: 'alpha', version: '1.2.0', name: 'Alpha' },
        { pluginId: 'beta', version: '2.0.1', name: 'Beta' },
        { pluginId: 'gamma', version: '0.6', name: 'Gamma', archived: true },
      ],
      text: '3 plugin updates available',
    },
    {
      name: 'equal, older and not installed add nothing',
      docs: [
        { pluginId: 'alpha', version: '1.0.0', name: 'Alpha' },
        { pluginId: 'delta', version: '3.1.3', name: 'Delta' },
        { pluginId: 'omega', version: '5.0.0', name: 'Omega' },
      ],
      text: null,
    },
    { name: 'empty catalogue', docs: [], text: null },
    { name: 'catalogue unreachable', docs: [{ pluginId: 'alpha', version: '9' }], fail: 'unavailable', text: null },
    { name: 'name with markup', docs: [{ pluginId: 'alpha', version: '2', name: '<b>Bold</b>' }], text: 'Plugin update available: <b>Bold</b>' },
  ];
  for (const c of cases) {
    const p = await start({ fake: { installedVersions: installed }, catalogue: c.docs, firebase: { fail: c.fail } });
    await p.startup;
    await p.module('app.js').pluginUpdateCheck;
    const banner = p.$('plugin-update-banner');
    if (c.text === null) {
      assert.equal(banner, null, c.name);
    } else {
      assert.equal(p.document.body.firstElementChild, banner, c.name + ': first in the body');
      assert.equal(banner.querySelector('span').textContent, c.text, c.name);
      assert.equal(banner.querySelector('b'), null, c.name);
      assert.equal(p.$('plugin-update-browse-link').textContent, 'Open Community');
      assert.equal(p.$('plugin-update-dismiss-btn').textContent, '\u00d7');
    }
    assert.deepEqual(p.messages(), [], c.name);
  }
});

test('both banners: the program banner on top, the plugin banner below it, whichever answers first', async () => {
  for (const catalogueFirst of [false, true]) {
    const bridge = createFakeBridge({ updateInfo: FULL_OFFER, installedVersions: { alpha: '1.0.0' } });
    let release;
    let p = null;
    const gate = new Promise((r) => { release = r; });
    if (catalogueFirst) {
      // The offer is answered only once the plugin banner is up.
      bridge.handle('get_update_info', async (args, fake) => {
        release();
        await until(() => p && p.$('plugin-update-banner'));
        return fake.state.updateInfo;
      });
    }
    p = await start({
      bridge,
      catalogue: [{ pluginId: 'alpha', version: '1.0.1' }],
      firebase: { apps: [{ name: '[DEFAULT]' }], gate },
    });
    if (!catalogueFirst) {
      await until(() => p.$('update-banner'));
      release();
    }
    await p.startup;
    await p.module('app.js').pluginUpdateCheck;
    const [first, second, third] = p.document.body.children;
    assert.deepEqual([first.id, second.id, third.id], ['update-banner', 'plugin-update-banner', 'connection-bar'], `catalogue first: ${catalogueFirst}`);
    assert.deepEqual(p.firebase.inits, [], 'an existing app is reused');
    p.$('plugin-update-dismiss-btn').click();
    assert.equal(p.$('plugin-update-banner'), null);
    assert.ok(p.$('update-banner'));
  }
});

test('without the cloud SDK the plugin check is skipped', async () => {
  const p = await start({ fake: { installedVersions: { alpha: '1.0.0' } } });
  await p.startup;
  assert.equal(p.bridge.callsOf('get_installed_versions').length, 0);
});

test('Open Community shows the community section of the settings dialog', async () => {
  let refreshed = 0;
  const p = await start({
    fake: { installedVersions: { alpha: '1.0.0' } },
    catalogue: [{ pluginId: 'alpha', version: '1.0.1' }],
    globals: { __communityRefresh: () => { refreshed += 1; } },
    // The catalogue's own refresh would replace the counting one.
    overrides: { 'community.js': '' },
  });
  await p.startup;
  const ev = new p.window.MouseEvent('click', { bubbles: true, cancelable: true });
  p.$('plugin-update-browse-link').dispatchEvent(ev);
  assert.equal(ev.defaultPrevented, true);
  const active = [...p.document.querySelectorAll('#settings-modal .active')].map((e) => e.id || e.dataset.settingsSection);
  assert.deepEqual(active, ['community-section', 'community-section']);
  assert.equal(refreshed, 1);
  assert.equal(p.$('settings-modal').classList.contains('hidden'), false);
  assert.equal(p.$('plugin-update-banner'), null);

  // Without the dialog's parts only the banner goes (and no refresh is asked).
  const index = fs.readFileSync(path.join(DIST, 'index.html'), 'utf8');
  const bare = await start({
    html: index.slice(0, index.indexOf('<div id="settings-modal"')) + index.slice(index.indexOf('<div id="disclaimer-modal"')),
    fake: { installedVersions: { alpha: '1.0.0' } },
    catalogue: [{ pluginId: 'alpha', version: '1.0.1' }],
    globals: { __communityRefresh: () => { refreshed += 1; } },
    // The catalogue's own refresh would replace the counting one.
    overrides: { 'community.js': '' },
  });
  await bare.startup;
  bare.$('plugin-update-browse-link').click();
  assert.equal(bare.$('plugin-update-banner'), null);
  assert.equal(refreshed, 1);
});

test('plugin commands are registered under their plugin id', async () => {
  const p = await start();
  await p.startup;
  const action = () => {};
  const rec = p.window.__brimbleRegisterCommand('maps', { name: 'Open Map', action, shortcut: 'Ctrl+M' });
  assert.deepEqual({ ...rec }, { id: 'plugin:maps:Open Map', name: 'Open Map', category: 'Plugins', action, shortcut: 'Ctrl+M' });
  const rec2 = p.window.__brimbleRegisterCommand('maps', { id: 'find', name: 'Find', category: 'Map', action, defaultShortcut: 'Ctrl+F', shortcut: 'X' });
  assert.equal(rec2.id, 'plugin:maps:find');
  assert.equal(rec2.category, 'Map');
  assert.equal(rec2.shortcut, 'Ctrl+F');
});

test('version comparison used by the plugin check', async () => {
  const p = await start();
  await p.startup;
  const cmp = p.window.__brimbleCompareSemver;
  const cases = [
    ['1.0.0', '1.0.1', -1],
    ['1.2.0', '1.10.0', -1],
    ['2.0.0', '1.99.99', 1],
    ['1.0', '1.0.0', 0],
    ['1.0.0.9', '1.0.0.1', 0],
    ['', '0.0.0', 0],
    [null, '0.0.1', -1],
    [undefined, undefined, 0],
    ['1.x.3', '1.0.3', 0],
    ['1.0.0-beta', '1.0.0', 0],
  ];
  for (const [a, b, want] of cases) assert.equal(cmp(a, b), want, `${a} vs ${b}`);
});
