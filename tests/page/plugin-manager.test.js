// The plugin manager's cards and actions, and the README renderer, in the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, indexWith, pluginFake, until, settle, ACCEPTED, plain } from './harness.js';
import { renderPluginDoc, pluginAvatarColor } from '../../dist/plugin-doc.js';

// A started page with a plugins section, these plugins and a drawn card list.
async function manager(specs, fake = {}) {
  const page = await loadPage({
    storage: ACCEPTED,
    runScripts: 'dangerously',
    html: indexWith('<div id="plugins-section"></div>'),
    fake: pluginFake(specs, fake),
  });
  await page.startup;
  const pm = page.module('plugin-manager.js');
  await pm.renderPluginManager();
  const doc = page.document;
  const card = (id) => [...doc.querySelectorAll('.plugin-card')].find((c) => c.dataset.pluginCard === id);
  const messages = () => {
    page.module('app.js').flushOutput();
    return [...doc.querySelectorAll('#game-output .system-message')].map((e) => e.textContent);
  };
  const answers = [];
  const questions = [];
  const sidebar = { builds: 0 };
  page.window.__brimbleBuildSettingsSidebar = () => sidebar.builds++;
  page.window.confirm = (q) => {
    questions.push(q);
    return answers.length ? answers.shift() : true;
  };
  const click = (el) => el.dispatchEvent(new page.window.MouseEvent('click', { bubbles: true }));
  const toggle = (id) => {
    const box = card(id).querySelector('.plugin-toggle input');
    box.checked = !box.checked;
    box.dispatchEvent(new page.window.Event('change', { bubbles: true }));
  };
  return { ...page, pm, doc, card, messages, answers, questions, click, toggle, sidebar, reg: page.window.__brimblePlugins };
}

// Until the handlers' backend calls are all answered (they start a microtask late).
async function idle(m) {
  for (let quiet = 0; quiet < 2; ) {
    await settle(5);
    quiet = m.bridge.pending() === 0 ? quiet + 1 : 0;
  }
}

test('cards: order, texts as text, badges, the too-new and disabled looks, README buttons', async () => {
  const m = await manager(
    [
      { id: 'zz', name: 'alpha <b>bold</b>', description: '<i>x</i>', html: '<p>panel</p>', files: { 'README.md': '## Hi\n' } },
      { id: 'core', name: 'Zeta', builtin: true, version: '2.1', files: { 'README.md': ' \n\n  ' } },
      { id: 'new', name: 'Beta', minClientVersion: '9.9.9', html: '<p>x</p>' },
      { id: 'off', name: 'beta2', html: '<p>x</p>' },
      { id: 'core2', name: 'Alpha core', builtin: true },
    ],
    { settings: { disabled_plugins: ['off'] } },
  );
  await idle(m);
  const cards = [...m.doc.querySelectorAll('#plugin-manager-list .plugin-card')];
  assert.deepEqual(cards.map((c) => c.dataset.pluginCard), ['core2', 'core', 'zz', 'new', 'off']);
  assert.deepEqual(cards.map((c) => c.querySelector('.plugin-name').textContent), ['Alpha core', 'Zeta', 'alpha <b>bold</b>', 'Beta', 'beta2']);
  const zz = m.card('zz');
  assert.equal(zz.querySelector('b'), null);
  assert.equal(zz.querySelector('.plugin-desc').textContent, '<i>x</i>');
  assert.equal(zz.querySelector('.plugin-avatar').textContent, 'A');
  assert.equal(zz.querySelector('.badge-user').textContent, 'User');
  assert.equal(zz.querySelector('.plugin-version').textContent, 'v1.0.0');
  assert.ok(zz.querySelector('.plugin-show-btn') && zz.querySelector('.plugin-remove-btn'));
  assert.equal(zz.querySelector('.plugin-toggle').title, 'Disable plugin');
  assert.ok(!zz.querySelector('.plugin-more-btn').classList.contains('hidden'), 'README shows More');
  const core = m.card('core');
  assert.equal(core.querySelector('.badge-builtin').textContent, 'Built-in');
  assert.equal(core.querySelector('.plugin-remove-btn'), null);
  assert.equal(core.querySelector('.plugin-desc').textContent, 'No description');
  assert.ok(core.querySelector('.plugin-more-btn').classList.contains('hidden'), 'a blank README has no More');
  const tooNew = m.card('new');
  assert.equal(tooNew.querySelector('.plugin-warning').textContent, 'Requires Brimble v9.9.9 or higher');
  const box = tooNew.querySelector('.plugin-toggle input');
  assert.equal(box.checked, false);
  assert.equal(box.disabled, true);
  assert.equal(tooNew.querySelector('.plugin-show-btn'), null);
  assert.ok(tooNew.classList.contains('plugin-card-off'));
  const off = m.card('off');
  assert.ok(off.classList.contains('plugin-card-off'));
  assert.equal(off.querySelector('.plugin-toggle').title, 'Enable plugin');
  assert.equal(off.querySelector('.plugin-show-btn'), null);
  m.click(zz.querySelector('.plugin-more-btn'));
  assert.ok(!m.doc.getElementById('plugin-readme-modal').classList.contains('hidden'));
  assert.equal(m.doc.getElementById('plugin-readme-title').textContent, 'alpha <b>bold</b> v1.0.0');
  assert.equal(m.doc.getElementById('plugin-readme-body').innerHTML, '<h3>Hi</h3>');
  assert.equal(m.pm.pluginReadmeCache.get('zz'), '## Hi\n');
  const section = m.doc.getElementById('plugins-section');
  assert.equal(section.querySelector('h3').textContent, 'Installed Plugins');
  assert.equal(m.doc.getElementById('install-plugin-btn').textContent, '+ Install');
  assert.equal(section.querySelector('.plugin-feedback').textContent, 'Having trouble with a plugin? Send feedback');
});

test('an empty registry says so', async () => {
  const m = await manager([]);
  assert.equal(m.doc.querySelector('#plugin-manager-list .plugin-empty').textContent, 'No plugins installed');
});

test('the switch asks first, stores the choice and loads or unloads the plugin', async () => {
  const src = `(window.__runs = (window.__runs || 0) + 1); client.on('line', () => (window.__lines = (window.__lines || 0) + 1));`;
  const m = await manager([
    { id: 'core', name: 'Core', builtin: true, src },
    { id: 'user', name: 'User One', src },
  ]);
  m.answers.push(false);
  m.toggle('core');
  await idle(m);
  assert.deepEqual(m.questions, ['"Core" is a core built-in plugin. Disabling it may prevent GMCP data (vitals, room info, etc.) from being received and could cause other features to stop working.']);
  assert.equal(m.card('core').querySelector('.plugin-toggle input').checked, true);
  assert.deepEqual(plain(m.bridge.state.settings.disabled_plugins), []);
  assert.equal(m.bridge.settingsSaves().length, 0);
  m.toggle('user');
  await idle(m);
  assert.equal(m.questions[1], 'Are you sure you want to disable "User One"?');
  assert.deepEqual(plain(m.bridge.state.settings.disabled_plugins), ['user']);
  assert.equal(m.reg.user.client, null);
  assert.equal(m.card('user').querySelector('.plugin-toggle').title, 'Enable plugin');
  m.toggle('user');
  await idle(m);
  assert.deepEqual(plain(m.bridge.state.settings.disabled_plugins), []);
  assert.equal(m.questions.length, 2, 'switching on asks nothing');
  assert.equal(m.sidebar.builds, 2);
  assert.equal(m.window.__runs, 3);
  m.window.__lines = 0;
  m.bridge.emit('local-echo', 'hi');
  assert.equal(m.window.__lines, 2, 'each plugin listens once');
  m.bridge.fail('get_settings', 'disk gone');
  m.toggle('user');
  await idle(m);
  assert.ok(m.messages().includes('Plugin toggle failed: disk gone'));
});

test('reload, show and remove report in the output', async () => {
  const m = await manager(
    [
      { id: 'p', name: 'Panel P', html: '<p>p</p>', src: '' },
      { id: 'off', name: 'Off', src: '' },
      { id: 'stuck', name: 'Stuck', src: '' },
    ],
    { settings: { disabled_plugins: ['off'] } },
  );
  m.click(m.card('off').querySelector('.plugin-reload-btn'));
  m.click(m.card('p').querySelector('.plugin-reload-btn'));
  await idle(m);
  m.module('layout-manager.js').hidePanel('p');
  assert.equal(m.doc.querySelector('[data-floating="p"]'), null);
  m.click(m.card('p').querySelector('.plugin-show-btn'));
  assert.ok(m.doc.querySelector('[data-floating="p"]'), 'the panel floats');
  m.click(m.card('p').querySelector('.plugin-show-btn'));
  m.answers.push(false);
  m.click(m.card('p').querySelector('.plugin-remove-btn'));
  await idle(m);
  assert.ok(m.reg.p, 'declined: kept');
  m.click(m.card('p').querySelector('.plugin-remove-btn'));
  await idle(m);
  m.bridge.fail('uninstall_plugin', 'Failed to remove plugin directory: busy');
  m.click(m.card('stuck').querySelector('.plugin-remove-btn'));
  await idle(m);
  assert.deepEqual(m.questions, ['Remove plugin "Panel P"?', 'Remove plugin "Panel P"?', 'Remove plugin "Stuck"?']);
  assert.equal(m.reg.p, undefined);
  assert.equal(m.card('p'), undefined);
  assert.equal(m.bridge.state.plugins.some((x) => x.id === 'p'), false);
  assert.equal(m.reg.stuck.client, null, 'left unloaded');
  assert.equal(m.sidebar.builds, 2, 'rebuilt after the reload and the removal');
  assert.deepEqual(m.messages().slice(-6), [
    'Cannot reload disabled plugin: Off',
    'Reloaded: Panel P',
    'Showing: Panel P',
    'Panel P is already visible.',
    'Removed: Panel P',
    'Remove failed: Failed to remove plugin directory: busy',
  ]);
});

test('"+ Install" installs the picked folder and loads it', async () => {
  const folder = { 'manifest.json': JSON.stringify({ id: 'fresh', name: 'Fresh', version: '0.3.0' }), 'index.js': 'window.__fresh = client.id === undefined;' };
  const m = await manager([{ id: 'old', name: 'Old', src: '(window.__old = (window.__old || 0) + 1);' }], {
    pluginSources: { '/home/u/fresh': folder, '/home/u/bad': { 'manifest.json': '{' } },
    dialog: { open: '/home/u/fresh' },
  });
  const install = m.doc.getElementById('install-plugin-btn');
  m.click(install);
  await until(() => m.messages().some((x) => x.startsWith('Plugin "Fresh"')));
  assert.deepEqual(plain(m.bridge.callsOf('dialog.open').map((c) => c.args)), [[{ directory: true, multiple: false, title: 'Select Plugin Folder' }]]);
  assert.equal(m.window.__fresh, true);
  assert.equal(m.window.__old, 1, 'live plugins keep running, not loaded again');
  assert.ok(m.card('fresh'));
  const dialogs = m.window.__BRIMBLE__.dialog;
  dialogs.open = async () => '/home/u/bad';
  m.click(install);
  await idle(m);
  dialogs.open = async () => null;
  m.click(install);
  await idle(m);
  dialogs.open = async () => {
    throw 'portal gone';
  };
  m.click(install);
  await idle(m);
  const said = m.messages().slice(-6);
  assert.deepEqual(said.slice(0, 4), [
    'Installing plugin from: /home/u/fresh',
    'Installed plugin: Fresh (fresh) v0.3.0',
    'Plugin "Fresh" is now active.',
    'Installing plugin from: /home/u/bad',
  ]);
  assert.match(said[4], /^Install error: Invalid manifest\.json: /);
  assert.equal(said[5], 'Install failed: portal gone');
});

test('README rendering escapes every text', () => {
  const cases = [
    ['# Title\n## Usage\nSome **bold** and `<code>`.', '<h3>Usage</h3>\n<p>Some <strong>bold</strong> and <code>&lt;code&gt;</code>.</p>'],
    ['### Small\n- one\n  more of one\n* two', '<h4>Small</h4>\n<ul><li>one more of one</li><li>two</li></ul>'],
    ['a\nb\n\nc', '<p>a b</p>\n<p>c</p>'],
    ['<script>alert(1)</script> & `**not bold**`', '<p>&lt;script&gt;alert(1)&lt;/script&gt; &amp; <code>**not bold**</code></p>'],
    ['odd ` tick', '<p>odd ` tick</p>'],
    ['#nospace', '<p>#nospace</p>'],
    ['', ''],
  ];
  for (const [md, want] of cases) assert.equal(renderPluginDoc(md), want, md);
});

test('avatar colours come from a rolling hash of the name', () => {
  // "a" hashes to 97, "ab" to 97*31+98 = 3105: indexes 7 and 5.
  assert.equal(pluginAvatarColor('a'), pluginAvatarColor('k')); // 97 and 107, both 7 mod 10
  assert.notEqual(pluginAvatarColor('a'), pluginAvatarColor('ab'));
  const long = 'x'.repeat(40);
  assert.match(pluginAvatarColor(long), /^#[0-9a-f]{6}$/);
  assert.equal(pluginAvatarColor(''), pluginAvatarColor('\u0000'));
});
