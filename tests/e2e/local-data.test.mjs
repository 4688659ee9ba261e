// Session logs, settings export and import, and the wipe of local data, through the bridge of
// the real program, in a HOME and XDG folders of this test's own.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  cancelDialogKeys, canDriveDialogs, chooseFolderKeys, driveDialog, inPage, privateFolders, programsWithHome, saveWindowShot,
  startProgram, stopPrivateProgram, waitFor, waitForRestart,
} from './harness.mjs';

const B = 'window.__BRIMBLE__';
describe('local data in the real program', () => {
  let top, home, env, dataDir;
  let service;
  let driver;
  let session;
  let restarted;
  const call = (cmd, args) => inPage(session, `return ${B}.core.invoke(arguments[0], arguments[1])`, cmd, args || {});

  before(async () => {
    ({ top, home, env, dataDir } = await privateFolders('brimble-local-data-'));
    ({ service, driver, session } = await startProgram({ env }));
  });

  after(() => stopPrivateProgram({ session, driver, restarted, service, top }));

  test('a log is started, appended, stopped, listed, read and deleted', async () => {
    const folder = path.join(top, 'logs', 'new');
    const name = 'Bob_2026-01-02_03-04.html';
    const started = await call('log_start', { filename: name, format: 'html', folder: `file://${folder.replace(/ /g, '%20')}`, character: '<A&B>' });
    assert.deepEqual(started, { ok: true, value: path.join(folder, name) });
    assert.deepEqual(await call('log_append', { text: 'first line' }), { ok: true, value: null });
    assert.deepEqual(await call('log_append', { text: '<span class="sent">look</span>' }), { ok: true, value: null });
    // A text given as the pieces of its JSON string, escapes and all.
    const pieces = (list) => inPage(session, `return ${B}.__invokeText('log_append', 'text', arguments[0])`, list);
    assert.deepEqual(await pieces(['say \\"x\\\\y\\"', '\\t', ' café \u{1F600}', ' \\ud83d\\ude00\\n']), { ok: true, value: null });
    // A lone surrogate is refused as it is through invoke, and the log goes on.
    const lone = await pieces(['a \\ud800']);
    assert.deepEqual(lone, await inPage(session, `return ${B}.core.invoke('log_append', { text: 'a ' + String.fromCharCode(0xd800) })`));
    assert.match(lone.value, /^invalid args `text` for command `log_append`: not valid Unicode text \(a lone surrogate/);
    assert.deepEqual(await call('log_stop'), { ok: true, value: null });
    const content = fs.readFileSync(path.join(folder, name), 'utf8');
    assert.match(content, /^<!DOCTYPE html>\n/);
    assert.match(content, /<title>Brimble Session Log — &lt;A&amp;B&gt; — \d{4}-\d\d-\d\d \d\d:\d\d<\/title>/);
    assert.ok(content.endsWith('<pre>\nfirst line\n<span class="sent">look</span>\nsay "x\\y"\t café \u{1F600} \u{1F600}\n\n</pre>\n</body>\n</html>\n'), content);

    const listed = await call('list_log_files', { folder });
    assert.equal(listed.ok, true, JSON.stringify(listed));
    assert.equal(listed.value.length, 1);
    const keys = await inPage(session, `return Object.keys((await ${B}.core.invoke('list_log_files', { folder: arguments[0] }))[0])`, folder);
    assert.deepEqual(keys.value, ['name', 'path', 'size', 'modified', 'character', 'format']);
    assert.deepEqual({ ...listed.value[0], modified: undefined },
      { name, path: path.join(folder, name), size: Buffer.byteLength(content), modified: undefined, character: 'Bob', format: 'html' });
    assert.deepEqual(await call('read_log_file', { path: listed.value[0].path }), { ok: true, value: content });
    const outside = await call('read_log_file', { path: path.join(dataDir, 'settings.json') });
    assert.deepEqual(outside, { ok: false, type: 'string', isError: false, value: 'Failed to read log file: not a log file in the log folder' });
    const refused = await call('log_start', { filename: '../x.log', format: 'plain', folder, character: '' });
    assert.equal(refused.value, 'Failed to create log file: the file name must be one name, not a path');
    assert.deepEqual(await call('delete_log_file', { path: listed.value[0].path }), { ok: true, value: null });
    assert.deepEqual(await call('list_log_files', { folder }), { ok: true, value: [] });
  });

  test('a log is never opened over an existing file, and a file:// folder lists what is in it', async () => {
    const folder = path.join(top, 'logs', 'my logs');
    const url = `file://${folder.replace(/ /g, '%20')}`;
    fs.mkdirSync(folder, { recursive: true });
    const earlier = 'Bob_2026-01-02_03-04.txt';
    fs.writeFileSync(path.join(folder, earlier), 'an earlier log');
    const listed = await call('list_log_files', { folder: url });
    assert.deepEqual(listed.value.map((f) => [f.name, f.path]), [[earlier, path.join(folder, earlier)]]);
    const refused = await call('log_start', { filename: earlier, format: 'plain', folder: url, character: 'Bob' });
    assert.deepEqual(refused, { ok: false, type: 'string', isError: false, value: 'Failed to create log file: something of that name is already in the log folder' });
    assert.equal(fs.readFileSync(path.join(folder, earlier), 'utf8'), 'an earlier log');

    // The page's Start, with the folder stored as a file:// text: a name of its own.
    const two = (n) => String(n).padStart(2, '0');
    const nameAt = (t) => `session_${t.getFullYear()}-${two(t.getMonth() + 1)}-${two(t.getDate())}_${two(t.getHours())}-${two(t.getMinutes())}.txt`;
    const now = new Date();
    const taken = [nameAt(now), nameAt(new Date(now.getTime() + 60000))];
    for (const n of taken) fs.writeFileSync(path.join(folder, n), `kept ${n}`);
    const saved = await inPage(session, `const s = await ${B}.core.invoke('get_settings');
      await ${B}.core.invoke('save_settings', { newSettings: { ...s, log_folder: arguments[0], log_format: 'plain' } });
      document.getElementById('settings-btn').click();
      while (document.getElementById('log-folder-display').textContent !== arguments[0]) await new Promise((r) => setTimeout(r, 50));
      document.getElementById('log-toggle-btn').click();`, url);
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await waitFor('the log to start', () => session.executeScript(
      'return document.getElementById("log-status-text").textContent.startsWith("Logging to ")'));
    const status = await session.executeScript('return document.getElementById("log-status-text").textContent');
    assert.match(status, /^Logging to session_.*-2\.txt$/);
    for (const n of taken) assert.equal(fs.readFileSync(path.join(folder, n), 'utf8'), `kept ${n}`);
    await session.executeScript('document.getElementById("log-toggle-btn").click()');
    await waitFor('the log to stop', () => session.executeScript(
      'return document.getElementById("log-status-text").textContent === "Not logging"'));
  });

  test('pick_log_folder answers a folder typed in, and null on Escape', async (t) => {
    if (!(await canDriveDialogs())) return t.skip('no display or no xdotool');
    const chosen = path.join(top, 'picked');
    fs.mkdirSync(chosen);
    const pick = async (actions) => {
      await driveDialog(() => session.executeScript(`window.__e2ePick = undefined;
        ${B}.core.invoke('pick_log_folder').then((v) => { window.__e2ePick = { ok: true, v }; },
          (e) => { window.__e2ePick = { ok: false, v: e }; });`), actions);
      await session.wait(() => session.executeScript('return window.__e2ePick !== undefined'), 10000);
      return session.executeScript('return window.__e2ePick');
    };
    assert.deepEqual(await pick(chooseFolderKeys(chosen)), { ok: true, v: chosen });
    assert.deepEqual(await pick(cancelDialogKeys()), { ok: true, v: null });
  });

  test('export, then import of the archive', async () => {
    fs.mkdirSync(path.join(dataDir, 'profiles'), { recursive: true });
    const profile = path.join(dataDir, 'profiles', '22222222-2222-2222-2222-222222222222.json');
    const exported = JSON.stringify({
      id: '22222222-2222-2222-2222-222222222222', name: 'exported', host: 'h', port: 23, auto_connect: false,
      inter_command_delay_ms: 0, triggers: [], aliases: [], timers: [], vitals_triggers: [],
    });
    fs.writeFileSync(profile, exported);
    fs.mkdirSync(path.join(dataDir, 'plugins', 'e2e'), { recursive: true });
    fs.writeFileSync(path.join(dataDir, 'plugins', 'e2e', 'storage.json'), '{"kept":true}');
    const dest = path.join(top, 'export.zip');
    assert.deepEqual(await call('export_settings', { destPath: dest }), { ok: true, value: dest });
    fs.writeFileSync(profile, 'changed after the export');
    const members = execFileSync('unzip', ['-Z1', dest]).toString().split('\n').filter(Boolean);
    assert.ok(members.includes('profiles/22222222-2222-2222-2222-222222222222.json'), members.join());
    assert.ok(members.includes('plugins/e2e/storage.json'), members.join());
    const imported = await call('import_settings', { zipPath: dest });
    assert.deepEqual(imported, { ok: true, value: `${members.length} files imported. Restart Brimble to apply changes.` });
    assert.equal(fs.readFileSync(profile, 'utf8'), exported);
    const bad = await call('import_settings', { zipPath: profile });
    assert.equal(bad.ok, false);
    assert.match(bad.value, /^Invalid zip file: /);
  });

  test('the wipe ends the program and a new one starts on a rebuilt data folder', async (t) => {
    const [old] = await programsWithHome(home);
    assert.ok(old, 'the running program is found by its HOME');
    fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'stray.txt'), 'x');
    // The config folder is a link to a folder elsewhere: only the link goes.
    const linked = path.join(top, 'linked-config');
    fs.mkdirSync(linked);
    fs.writeFileSync(path.join(linked, 'c.ini'), 'the linked folder keeps its files');
    const configDir = path.join(env.XDG_CONFIG_HOME, 'org.brimble.desktop');
    fs.rmSync(configDir, { recursive: true, force: true });
    fs.symlinkSync(linked, configDir);
    const markerFile = path.join(dataDir, 'profiles', '22222222-2222-2222-2222-222222222222.json');
    assert.ok(fs.existsSync(markerFile));
    // A log open in a folder inside the data folder stays.
    const logs = path.join(dataDir, 'logs');
    const log = await call('log_start', { filename: 'kept.txt', format: 'plain', folder: logs, character: '' });
    assert.equal(log.ok, true, JSON.stringify(log));
    assert.deepEqual(await call('log_append', { text: 'kept line' }), { ok: true, value: null });
    // The page gets no answer: the call is not awaited.
    await session.executeScript(`${B}.core.invoke('wipe_all_local_data').then(() => { window.__wipeAnswered = true; });`);
    restarted = await waitForRestart(home, old);
    session = undefined; // it went with the old program
    assert.equal(fs.existsSync(markerFile), false);
    assert.equal(fs.readFileSync(path.join(linked, 'c.ini'), 'utf8'), 'the linked folder keeps its files');
    assert.equal(fs.lstatSync(configDir, { throwIfNoEntry: false })?.isSymbolicLink() ?? false, false, 'the link went');
    assert.equal(fs.readFileSync(path.join(logs, 'kept.txt'), 'utf8'), 'kept line\n');
    assert.ok(fs.existsSync(path.join(env.XDG_CONFIG_HOME, 'stray.txt')), 'outside the program\'s folders nothing goes');
    await waitFor('the rebuilt data folder', () => fs.existsSync(path.join(dataDir, 'profiles')) && fs.existsSync(path.join(dataDir, 'plugins')));
    assert.deepEqual(fs.readdirSync(path.join(dataDir, 'profiles')), []);
    if (!(await canDriveDialogs())) return t.skip('no display to see the new window');
    // The old instance is gone: the program's visible window is the new one's.
    await saveWindowShot('after-wipe'); // throws when the new instance shows no window
    process.kill(restarted, 'SIGTERM');
    await waitFor('the new instance to end', async () => !(await programsWithHome(home)).includes(restarted));
    restarted = undefined;
  });
});
