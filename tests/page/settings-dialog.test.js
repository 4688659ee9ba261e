// The settings dialog in the page: its sidebar, About, and the session logging behind
// its Logging section, against the fake bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, seg, lineEvent, plain, until } from './page-kit.js';
import { createFakeBridge, sampleProfile } from './fake-bridge.js';
import { installTestPanels } from './harness.js';
import { formatLogCommand, formatLogLine, logFileName } from '../../dist/session-log.js';

const sidebarItems = (p) =>
  [...p.$('settings-sidebar').children].map((el) =>
    el.classList.contains('settings-nav-sep') ? '--' : el.classList.contains('settings-sidebar-footer') ? 'footer:' + el.textContent : el.textContent,
  );
const activeIds = (p) => [...p.document.querySelectorAll('#settings-modal .active')].map((e) => e.id || e.dataset.settingsSection);
const navTo = (p, section) => p.document.querySelector(`.settings-nav-item[data-settings-section="${section}"]`).click();

async function openSettings(p) {
  p.click('settings-btn');
  await p.quiet();
}

test('the Settings button opens the dialog on Plugins, with version, changelog and the fixed entries', async () => {
  const changelog = '# Changelog\n## [1.16.0] - 2026-12-01\n- **new** <b>thing</b>\n';
  const p = await startPage({ fake: { changelog } });
  let rendered = 0;
  p.window.renderPluginManager = () => {
    rendered++;
  };
  assert.ok(p.$('settings-modal').classList.contains('hidden'));
  await openSettings(p);
  assert.equal(p.$('settings-modal').classList.contains('hidden'), false);
  assert.deepEqual(sidebarItems(p), ['Plugins', 'Community', 'Logging', 'Game Setup', '--', 'Help', 'About', 'Danger Zone', 'footer:Brimble v1.16.0']);
  assert.deepEqual(activeIds(p), ['plugins-section', 'plugins-section']);
  assert.equal(p.$('about-version').textContent, 'Version 1.16.0');
  assert.equal(
    p.$('about-changelog-content').innerHTML,
    '<h2>1.16.0 <span style="font-weight:400;color:var(--text-muted);font-size:0.85em">\u2014 2026-12-01</span></h2>\n<ul>\n<li><strong>new</strong> &lt;b&gt;thing&lt;/b&gt;</li>\n</ul>',
  );
  assert.equal(rendered, 1);
  assert.ok(p.bridge.callsOf('get_settings').length >= 2, 'the logging settings are read again');
  const sections = [...p.$('settings-main').children].map((e) => e.id);
  assert.deepEqual(sections, ['plugins-section', 'community-section', 'logging-section', 'game-setup-section', 'help-section', 'danger-zone-section', 'about-section']);
  assert.equal(p.$('help-section').querySelectorAll('.help-card').length, 7);
  assert.equal(p.$('help-section').querySelectorAll('.help-shortcut').length, 6);

  // Community refreshes at every click, other entries never.
  let refreshed = 0;
  p.window.__communityRefresh = () => refreshed++;
  navTo(p, 'community-section');
  navTo(p, 'logging-section');
  assert.deepEqual(activeIds(p), ['logging-section', 'logging-section']);
  navTo(p, 'community-section');
  navTo(p, 'about-section');
  assert.equal(refreshed, 2);

  // The changelog is read anew; the footer is built once and stays last.
  p.bridge.state.changelog = '## [1.16.1] - later\n';
  p.click('settings-btn');
  await p.quiet();
  assert.match(p.$('about-changelog-content').innerHTML, /^<h2>1\.16\.1 /);
  assert.equal(p.$('settings-sidebar').querySelectorAll('.settings-sidebar-footer').length, 1);
  assert.equal(p.bridge.callsOf('get_app_version').length, 3, 'footer once, About at each opening');
  assert.deepEqual(activeIds(p), ['plugins-section', 'plugins-section'], 'every opening starts on Plugins');
  // Closing through the × button.
  p.document.querySelector('#settings-modal .modal-close').click();
  assert.ok(p.$('settings-modal').classList.contains('hidden'));
});

test('version and changelog failing', async () => {
  const p = await startPage({ fake: { fail: { get_app_version: 'no version', get_changelog: 'CHANGELOG.md not found' } } });
  await openSettings(p);
  assert.equal(p.document.querySelector('.settings-sidebar-footer').textContent, 'Brimble');
  assert.equal(p.$('about-version').textContent, '');
  assert.equal(p.$('about-changelog-content').textContent, 'Changelog not available.');
  // A later success does not rebuild the footer.
  p.bridge.fail('get_app_version', null);
  await openSettings(p);
  assert.equal(p.document.querySelector('.settings-sidebar-footer').textContent, 'Brimble');
  assert.equal(p.$('about-version').textContent, 'Version 1.16.0');
});

test('plugins whose panel does not dock get their own entries and sections', async () => {
  const p = await startPage();
  installTestPanels(p.window, [
    { id: 'dock', title: 'Docked' },
    { id: 'hist', title: 'History', noDock: true },
    { id: 'named', title: '', name: 'By Name', noDock: true },
    { id: 'gone', title: 'Off', noDock: true, disabled: true },
    { id: 'bare', noPanel: true },
    { id: 'odd"] id', title: 'Odd', noDock: true },
  ]);
  await openSettings(p);
  assert.deepEqual(sidebarItems(p).slice(0, 9), ['Plugins', 'Community', 'Logging', 'Game Setup', '--', 'History', 'By Name', 'Odd', '--']);
  const odd = [...p.document.querySelectorAll('.settings-nav-item')].find((e) => e.textContent === 'Odd');
  odd.click();
  assert.ok(odd.classList.contains('active'));
  assert.ok(p.document.getElementById('plugin-section-odd"] id').classList.contains('active'));
  assert.equal(p.document.getElementById('plugin-section-odd"] id').firstElementChild.dataset.pluginPanel, 'odd"] id');
  const panel = p.document.querySelector('[data-plugin-panel="hist"]');
  assert.equal(panel.parentElement.id, 'plugin-section-hist');
  assert.ok(panel.parentElement.classList.contains('settings-section-dynamic'));
  assert.equal(panel.style.display, 'block');
  assert.ok(panel.classList.contains('active'));
  navTo(p, 'plugin-section-hist');
  assert.ok(p.$('plugin-section-hist').classList.contains('active'));
  assert.ok(p.document.querySelector('.settings-nav-item[data-settings-section="plugin-section-hist"]').classList.contains('active'));

  // Switched off: the entry goes at the next build, the panel survives in the body.
  p.window.__brimblePlugins.hist._disabled = true;
  p.window.__brimbleBuildSettingsSidebar();
  assert.equal(p.$('plugin-section-hist'), null);
  assert.equal(panel.parentElement, p.document.body);
  assert.equal(panel.style.display, 'none');
  assert.equal(panel.classList.contains('active'), false);
  assert.deepEqual(sidebarItems(p).slice(4, 8), ['--', 'By Name', 'Odd', '--']);

  p.window.__brimblePlugins.named._disabled = true;
  p.window.__brimblePlugins['odd"] id']._disabled = true;
  p.window.__brimbleBuildSettingsSidebar();
  assert.equal(sidebarItems(p).filter((x) => x === '--').length, 1, 'with none, the only separator is before Help');
});

// ---- Session logging -------------------------------------------------------------

const FOLDER = '/home/me/logs';
const logSettings = (o = {}) => ({ log_enabled: true, log_folder: FOLDER, log_format: 'plain', ...o });
const logTexts = (p) => p.bridge.callsOf('log_append').map((c) => c.args.text).join('\n').split('\n');

async function logPage(settings = {}, extra = {}) {
  const p = await startPage({ fake: { settings: logSettings(settings), ...extra } });
  await p.quiet();
  return p;
}

test('the Logging controls show the stored settings; wrong types read as defaults', async () => {
  const p = await logPage({ log_auto_start: true, log_timestamps: true, log_format: 'ansi' });
  assert.equal(p.$('log-enabled').checked, true);
  assert.equal(p.$('log-auto-start').checked, true);
  assert.equal(p.$('log-timestamps').checked, true);
  assert.equal(p.$('log-sent-commands').checked, false);
  assert.equal(p.$('log-format').value, 'ansi');
  assert.equal(p.$('log-folder-display').textContent, FOLDER);
  assert.equal(p.$('log-status-text').textContent, 'Not logging');
  assert.equal(p.$('log-toggle-btn').textContent, 'Start');

  const bridge = createFakeBridge();
  bridge.handle('get_settings', () => ({ ...bridge.state.settings, log_enabled: 'yes', log_format: 7, log_folder: ['x'] }));
  const q = await startPage({ bridge });
  await q.quiet();
  assert.equal(q.$('log-enabled').checked, false);
  assert.equal(q.$('log-format').value, 'html');
  assert.equal(q.$('log-folder-display').textContent, 'Not set');

  // A failed read keeps what the page had.
  p.bridge.fail('get_settings', 'unreadable');
  await openSettings(p);
  assert.equal(p.$('log-format').value, 'ansi');
});

test('a log by hand: name, status, lines in the chosen form, commands, stop', async () => {
  const p = await logPage({ log_sent_commands: true, log_format: 'html' }, { profiles: [sampleProfile({ character_name: 'Mara' })] });
  p.$('profile-select').value = sampleProfile().id;
  p.$('profile-select').dispatchEvent(new p.window.Event('change'));
  await p.quiet();
  await p.connect();
  p.gameLine(1, 'before the log');
  p.click('log-toggle-btn');
  await p.quiet();
  const [start] = p.bridge.callsOf('log_start');
  assert.match(start.args.filename, /^Mara_\d{4}-\d\d-\d\d_\d\d-\d\d\.html$/);
  assert.deepEqual({ ...start.args, filename: undefined }, { filename: undefined, format: 'html', folder: FOLDER, character: 'Mara' });
  assert.ok(p.$('log-status-dot').classList.contains('active'));
  assert.equal(p.$('log-status-text').textContent, 'Logging to ' + start.args.filename);
  assert.equal(p.$('log-toggle-btn').textContent, 'Stop');
  assert.ok(p.messages().includes('Logging started: ' + FOLDER + '/' + start.args.filename));

  p.gameLine(2, seg('<red>', { fg: '#aa0000' }), ' & more');
  p.enter('kill <orc>');
  // Never logged: system messages, echoes, local messages and GMCP.
  p.emit('local-echo', 'echoed');
  p.emit('local-message', 'a note');
  p.emit('mud-output', { type: 'gmcp', module: 'char.vitals', data: '{"hp":1}' });
  p.plugins.incoming.push((d) => (d.text === 'spam' ? null : d));
  p.gameLine(3, 'spam');
  // While the server owns the echo (a password) the command is not logged.
  p.emit('echo-mode', true);
  p.enter('secret');
  p.emit('echo-mode', false);
  // A change of form is stored for the next log; the open HTML file keeps taking HTML.
  p.$('log-format').value = 'plain';
  p.$('log-format').dispatchEvent(new p.window.Event('change'));
  p.gameLine(4, '<img src=x onerror=alert(document.cookie)>');
  p.enter('say <b>');
  await p.quiet();
  assert.deepEqual(logTexts(p), [
    '<span style="color: #aa0000">&lt;red&gt;</span> &amp; more',
    '<span class="sent">&gt; kill &lt;orc&gt;</span>',
    '&lt;img src=x onerror=alert(document.cookie)&gt;',
    '<span class="sent">&gt; say &lt;b&gt;</span>',
  ]);
  assert.equal(p.bridge.state.settings.log_format, 'plain', 'the change is stored');

  p.click('log-toggle-btn');
  await p.quiet();
  assert.equal(p.bridge.callsOf('log_stop').length, 1);
  assert.equal(p.$('log-status-text').textContent, 'Not logging');
  assert.equal(p.$('log-toggle-btn').textContent, 'Start');
  assert.equal(p.$('log-status-dot').classList.contains('active'), false);
  assert.equal(p.messages().at(-1), 'Logging stopped.');
  p.gameLine(5, 'after the stop');
  await p.quiet();
  assert.equal(logTexts(p).length, 4);

  p.click('log-toggle-btn');
  await p.quiet();
  assert.equal(p.bridge.callsOf('log_start')[1].args.format, 'plain');
  p.gameLine(6, '<b>plain</b>');
  await p.quiet();
  assert.equal(logTexts(p).at(-1), '<b>plain</b>');
});

test('lines and commands with quotes, backslashes, control characters and lone surrogates are logged whole in each form', async () => {
  const text = 'say "x\\y"\ttab\u0001 \ud800 <b>&';
  for (const format of ['html', 'plain', 'ansi']) {
    const p = await logPage({ log_sent_commands: true, log_format: format });
    await p.connect();
    p.click('log-toggle-btn');
    await p.quiet();
    p.gameLine(1, seg(text, { fg: '#aa0000', bold: true }), ' and "more"');
    p.enter('say "a\\b" \udfff');
    await p.quiet();
    assert.deepEqual(logTexts(p), [
      formatLogLine(format, [seg(text, { fg: '#aa0000', bold: true }), seg(' and "more"')]),
      formatLogCommand(format, 'say "a\\b" \udfff'),
    ], format);
  }
});

test('a name that something else took after the listing: the next name, and no file is opened over it', async () => {
  const p = await logPage();
  let listings = 0;
  p.bridge.handle('list_log_files', (a) => (listings++ === 0 ? [] : p.bridge.state.logs.map((l) => ({ name: l.path.slice(a.folder.length + 1) }))));
  p.bridge.handle('log_start', (a) => {
    const path = a.folder + '/' + a.filename;
    if (p.bridge.state.logs.some((l) => l.path === path)) throw 'Failed to create log file: something of that name is already in the log folder';
    p.bridge.state.logs.push({ path });
    return path;
  });
  p.bridge.state.logs.push({ path: FOLDER + '/' + logFileName('session', 'plain', new Date()) });
  p.click('log-toggle-btn');
  await p.quiet();
  const [clash, next] = p.bridge.callsOf('log_start').map((c) => c.args.filename);
  assert.equal(next, clash.slice(0, -4) + '-2.txt');
  assert.equal(p.$('log-status-text').textContent, 'Logging to ' + next);
  assert.ok(!p.messages().some((m) => m.startsWith('Logging error')), p.messages().join('\n'));
});

test('a log that can no longer be written stops and says why', async () => {
  const p = await logPage();
  p.click('log-toggle-btn');
  await p.quiet();
  p.bridge.fail('log_append', 'Failed to write to log: No space left on device');
  p.gameLine(1, 'lost');
  await p.quiet();
  assert.equal(p.bridge.callsOf('log_stop').length, 1, 'the backend closes the file');
  const why = 'Logging stopped: Failed to write to log: No space left on device';
  assert.equal(p.$('log-status-text').textContent, why);
  assert.equal(p.$('log-toggle-btn').textContent, 'Start');
  assert.equal(p.$('log-status-dot').classList.contains('active'), false);
  assert.equal(p.messages().at(-1), why);
  p.gameLine(2, 'after');
  await p.quiet();
  assert.equal(p.bridge.callsOf('log_append').length, 1, 'nothing more is sent');

  // A new start clears the reason.
  p.bridge.fail('log_append', null);
  p.click('log-toggle-btn');
  await p.quiet();
  assert.match(p.$('log-status-text').textContent, /^Logging to session_/);
});

test('lines that come while a log call is out go together, whole and in order, a bounded text a call', async () => {
  const p = await logPage();
  p.click('log-toggle-btn');
  await p.quiet();
  let release;
  const held = new Promise((r) => (release = r));
  p.bridge.handle('log_append', () => held);
  const lines = ['a', 'b'.repeat(150000), 'c'.repeat(150000), 'd'.repeat(150000), 'e'.repeat(500000), 'f', 'g'];
  lines.forEach((text, i) => p.gameLine(i + 1, text));
  release(null);
  await p.quiet();
  const texts = p.bridge.callsOf('log_append').map((c) => c.args.text);
  assert.deepEqual(texts.join('\n').split('\n'), lines);
  // The first goes at once; past the bound a line opens the next text.
  assert.deepEqual(texts.map((t) => t.split('\n').length), [1, 2, 1, 1, 2]);
});

test('failures of start, stop and browse; no folder; a second log in the same minute', async () => {
  const p = await logPage({ log_folder: null });
  p.click('log-toggle-btn');
  await p.quiet();
  assert.equal(p.messages().at(-1), 'Logging: No log folder configured. Set one in Settings > Logging.');
  assert.equal(p.bridge.callsOf('log_start').length, 0);

  p.bridge.handle('pick_log_folder', () => null);
  p.click('log-browse-btn');
  await p.quiet();
  assert.equal(p.$('log-folder-display').textContent, 'Not set');
  p.bridge.fail('pick_log_folder', 'no portal');
  p.click('log-browse-btn');
  await p.quiet();
  assert.equal(p.messages().at(-1), 'Browse error: no portal');
  p.bridge.fail('pick_log_folder', null);
  p.bridge.handle('pick_log_folder', () => FOLDER);
  p.click('log-browse-btn');
  await p.quiet();
  assert.equal(p.$('log-folder-display').textContent, FOLDER);
  assert.equal(p.bridge.state.settings.log_folder, FOLDER);

  p.bridge.fail('log_start', "Failed to create log folder '/x': Permission denied");
  p.click('log-toggle-btn');
  await p.quiet();
  assert.equal(p.messages().at(-1), "Logging error: Failed to create log folder '/x': Permission denied");
  assert.equal(p.$('log-status-text').textContent, 'Not logging');
  p.bridge.fail('log_start', null);

  p.click('log-toggle-btn');
  await p.quiet();
  p.bridge.fail('log_stop', 'Failed to write HTML closing: disk full');
  p.click('log-toggle-btn');
  await p.quiet();
  assert.deepEqual(p.messages().slice(-2), ['Logging stop error: Failed to write HTML closing: disk full', 'Logging stopped.']);
  assert.equal(p.$('log-toggle-btn').textContent, 'Start');
  p.bridge.fail('log_stop', null);

  // Started again in the same minute: a name of its own (the backend would refuse the first).
  p.click('log-toggle-btn');
  await p.quiet();
  const [failed, first, second] = p.bridge.callsOf('log_start').map((c) => c.args.filename);
  assert.equal(failed, first, 'a log that failed to open does not take a name');
  assert.match(first, /^session_.*\.txt$/);
  if (first.slice(0, -4) === second.slice(0, -6)) assert.equal(second, first.slice(0, -4) + '-2.txt');
  else assert.notEqual(second, first);
});

test('auto-start on connecting, also after a lost connection; unticking Enable writes nothing', async () => {
  const p = await logPage({ log_auto_start: true });
  await p.connect();
  await p.quiet();
  assert.equal(p.bridge.callsOf('log_start').length, 1);
  p.gameLine(1, 'one');
  p.$('log-enabled').checked = false;
  p.$('log-enabled').dispatchEvent(new p.window.Event('change'));
  p.gameLine(2, 'two, not logged');
  await p.quiet();
  assert.deepEqual(logTexts(p), ['one']);
  assert.match(p.$('log-status-text').textContent, /^Logging to session_/, 'the file stays open');
  assert.equal(p.bridge.callsOf('log_stop').length, 0);
  p.emit('mud-status', 'connection-lost');
  await p.quiet();
  assert.equal(p.bridge.callsOf('log_stop').length, 1);

  p.$('log-enabled').checked = true;
  p.$('log-enabled').dispatchEvent(new p.window.Event('change'));
  await p.connect();
  await p.quiet();
  assert.equal(p.bridge.callsOf('log_start').length, 2, 'a new log after the reconnect');
  p.emit('mud-status', 'disconnected');
  await p.quiet();
  assert.equal(p.bridge.callsOf('log_stop').length, 2);
});

test('a disconnect while the log is being opened closes it once it opens', async () => {
  const p = await logPage({ log_auto_start: true });
  let open;
  p.bridge.handle('log_start', (a) => new Promise((resolve) => (open = () => resolve(a.folder + '/' + a.filename))));
  await p.connect();
  await until(() => open);
  p.gameLine(1, 'while opening');
  p.emit('mud-status', 'disconnected');
  open();
  await p.quiet();
  assert.equal(p.bridge.callsOf('log_stop').length, 1);
  assert.equal(p.bridge.callsOf('log_append').length, 0);
  assert.equal(p.$('log-status-text').textContent, 'Not logging');
  assert.equal(p.messages().at(-1), 'Logging stopped.');
});

test('1,000 lines reach the file in order against a backend that answers out of order', async () => {
  const p = await logPage({ log_timestamps: false });
  const written = [];
  let calls = 0;
  p.bridge.handle(
    'log_append',
    (a) =>
      new Promise((resolve) => {
        // Later calls overtake earlier ones when they are in flight together.
        const delay = calls++ % 2 === 0 ? 6 : 0;
        setTimeout(() => {
          written.push(a.text);
          resolve(null);
        }, delay);
      }),
  );
  p.click('log-toggle-btn');
  await p.quiet();
  const want = [];
  for (let i = 0; i < 1000; i++) {
    want.push('line ' + i);
    p.emit('mud-output', lineEvent(i, [seg('line ' + i)]));
  }
  p.click('log-toggle-btn');
  await p.quiet();
  assert.deepEqual(written.join('\n').split('\n'), want);
  assert.ok(calls < 1000, 'lines queued behind a call go together');
  // The stop comes after the last line.
  const names = p.bridge.commandNames();
  assert.ok(names.lastIndexOf('log_append') < names.indexOf('log_stop'));
  assert.deepEqual(plain(p.consoleErrors), []);
});

test('reopening Settings while a logging option is still being written shows it as changed', async () => {
  const p = await logPage({ log_enabled: false, log_sent_commands: false });
  await p.connect();
  const held = p.bridge.hold('save_settings');
  for (const id of ['log-enabled', 'log-sent-commands']) {
    p.$(id).checked = true;
    p.$(id).dispatchEvent(new p.window.Event('change'));
  }
  await until(() => held.waiting === 1);
  p.click('settings-btn');
  held.release();
  await p.quiet();
  assert.deepEqual([p.$('log-enabled').checked, p.$('log-sent-commands').checked], [true, true]);
  // The page's logging state follows what was read.
  p.click('log-toggle-btn');
  await until(() => p.$('log-toggle-btn').textContent === 'Stop');
  p.gameLine(1, 'a line');
  p.enter('look');
  await p.quiet();
  assert.deepEqual(logTexts(p), ['a line', '> look']);
});

test('the Help names only what the page has: its sections, palette commands and shortcuts', async () => {
  const p = await startPage();
  await openSettings(p);
  const help = p.$('help-section').textContent.replace(/\s+/g, ' ');
  const sections = sidebarItems(p);
  for (const [, name] of help.matchAll(/the (\w[\w ]*?) section/g)) assert.ok(sections.includes(name), `no section "${name}"`);
  const commands = p.module('keyboard-manager.js').getCommands();
  const quoted = [...help.matchAll(/“([^”]+)”/g)].map((m) => m[1]);
  assert.ok(quoted.length > 0);
  for (const name of quoted) assert.ok(commands.some((c) => c.name === name), `no palette command "${name}"`);
  const listed = [...p.document.querySelectorAll('#help-section .help-shortcut')].map((row) => [
    [...row.querySelectorAll('.help-keycap')].map((k) => k.textContent).join('+'),
    row.lastElementChild.textContent.toLowerCase(),
  ]);
  for (const [keys, what] of listed) {
    const c = commands.find((x) => x.shortcut === keys);
    assert.ok(c && c.name.toLowerCase().includes(what.replace(/^open /, '')), `${keys} does not ${what}`);
  }
  for (const promise of [/built-in themes/, /line height/, /UI scale/, /customi[sz]ed/]) assert.doesNotMatch(help, promise);
  // The trigger wizard's tips point at no control the page lacks.
  await until(() => p.$('trigger-wizard-modal'));
  assert.doesNotMatch(p.$('trigger-wizard-modal').textContent, /Settings → Debug/);
});
