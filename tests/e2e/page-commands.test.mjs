// Commands the program's own page never calls, called from the page in the real window as a
// plugin would: their answers, what reaches the game server, and what reaches the desktop's
// notification service (a stand-in owning its name on the test's session bus).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { WAIT, inPage, root, startProgram, stopPrivateProgram, waitFor, within } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const B = 'window.__BRIMBLE__';
const WILL_GMCP = '\xff\xfb\xc9';

const invoke = (session, command, args) =>
  inPage(session, `return ${B}.core.invoke(arguments[0], arguments[1])`, command, args ?? {});
const count = (text, part) => text.split(part).length - 1;

// Notify calls as the stand-in received them, one object each.
async function startNotificationService() {
  const proc = spawn('/usr/bin/python3', [path.join(here, 'notification-service.py')], { stdio: ['ignore', 'pipe', 'pipe'] });
  const notes = [];
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const lines = readline.createInterface({ input: proc.stdout });
  const ready = new Promise((resolve, reject) => {
    lines.on('line', (l) => (l === 'ready' ? resolve() : notes.push(JSON.parse(l))));
    proc.once('exit', (code) => reject(new Error(`the notification stand-in exited with status ${code}: ${stderr.trim()}`)));
    proc.once('error', reject);
  });
  await within(ready, WAIT, 'the notification stand-in did not take its name on the session bus');
  return { notes, close: () => proc.kill('SIGTERM') };
}

describe('commands a plugin calls, from the page of the real program', () => {
  let run;
  let notifier;

  before(async () => {
    run = await startProgram({ greeting: `Welcome.\r\n${WILL_GMCP}`, accept: true });
  });
  after(async () => {
    if (notifier) notifier.close();
    await stopPrivateProgram(run ?? {});
  });

  test('resend_gmcp_registration and speedwalk reach the game; without a connection, "Not connected"', async () => {
    const { session, game } = run;
    assert.deepEqual(await invoke(session, 'resend_gmcp_registration'),
      { ok: false, type: 'string', isError: false, value: 'Not connected' });
    assert.deepEqual(await invoke(session, 'connect', { host: '127.0.0.1', port: game.port }), { ok: true, value: null });
    await waitFor('the first registration', () => count(game.bytes(), 'Core.Supports.Set ') === 1, WAIT);
    assert.deepEqual(await invoke(session, 'resend_gmcp_registration'), { ok: true, value: null });
    await waitFor('the registration again', () => count(game.bytes(), 'Core.Supports.Set ') === 2, WAIT);
    const again = game.bytes().slice(game.bytes().lastIndexOf('Core.Hello '));
    assert.match(again, /^Core\.Hello \{[^\xff]*\}\xff\xf0\xff\xfa\xc9Core\.Supports\.Set \[/);

    // The walk's steps arrive in order; its last progress event says it finished.
    const walk = await inPage(session, `
      const events = [];
      const finished = new Promise((resolve) => ${B}.event.listen('speedwalk-progress', (e) => {
        events.push(e.payload);
        if (e.payload.finished) resolve();
      }));
      const answer = await ${B}.core.invoke('speedwalk', { path: ' 2Nne3u ' });
      await finished;
      return { answer, events };`);
    assert.equal(walk.ok, true, JSON.stringify(walk));
    assert.equal(walk.value.answer, null);
    assert.deepEqual(walk.value.events.map((e) => [e.current_step, e.total_steps, e.direction, e.finished]),
      [[1, 6, 'n', false], [2, 6, 'n', false], [3, 6, 'ne', false], [4, 6, 'u', false], [5, 6, 'u', false], [6, 6, 'u', true]]);
    await waitFor('the walk at the game', () => game.bytes().includes('n\r\nn\r\nne\r\nu\r\nu\r\nu\r\n'), WAIT);
    assert.deepEqual(await invoke(session, 'speedwalk', { path: '3x' }),
      { ok: false, type: 'string', isError: false, value: "Unknown direction at position 1: 'x'" });
  });

  test('an argument that is not valid Unicode text is refused for what it is', async () => {
    const r = await inPage(run.session, `return ${B}.core.invoke('send_command', { command: 'look \\ud800' })`);
    assert.equal(r.ok, false);
    assert.match(r.value, /^invalid args `command` for command `send_command`: not valid Unicode text \(a lone surrogate at byte \d+\)$/);
  });

  test('get_system_fonts lists the installed families, sorted, the monospaced among them', async () => {
    const r = await invoke(run.session, 'get_system_fonts');
    assert.equal(r.ok, true, JSON.stringify(r));
    const { all, monospace } = r.value;
    assert.deepEqual(Object.keys(r.value).sort(), ['all', 'monospace']);
    for (const list of [all, monospace]) {
      assert.ok(list.length > 0);
      assert.deepEqual(list, [...new Set(list)].sort(), 'sorted, without duplicates');
    }
    assert.ok(all.includes('DejaVu Sans Mono'), all.join(', '));
    assert.ok(monospace.includes('DejaVu Sans Mono'));
    assert.ok(!monospace.includes('DejaVu Sans'), 'a proportional family is not monospaced');
  });

  test('notifications: permission, then a note reaches the desktop service', async (t) => {
    if (!process.env.DBUS_SESSION_BUS_ADDRESS) return t.skip('no session bus');
    notifier = await startNotificationService();
    const { session } = run;
    assert.deepEqual(await invoke(session, 'request_notification_permission'), { ok: true, value: 'granted' });
    const viaApi = await inPage(session, `
      const n = ${B}.notification;
      return [await n.isPermissionGranted(), await n.requestPermission()];`);
    assert.deepEqual(viaApi, { ok: true, value: [true, 'granted'] });
    assert.deepEqual(await invoke(session, 'show_notification', { title: 'Tell', body: 'Bob tells you: hi é' }), { ok: true, value: null });
    assert.deepEqual(await inPage(session, `return ${B}.notification.sendNotification({ title: 'Second', body: 'from the API' })`),
      { ok: true, value: null });
    // Notes asked for one after the other reach the desktop in that order, the first ones
    // too, which are asked for before the program has its bus connection.
    const more = ['n1', 'n2', 'n3', 'n4', 'n5', 'n6'];
    for (const title of more) assert.deepEqual(await invoke(session, 'show_notification', { title, body: 'b' }), { ok: true, value: null });
    await waitFor('every note at the service', () => notifier.notes.length >= 2 + more.length, WAIT);
    assert.deepEqual(notifier.notes.map((n) => [n.summary, n.body, n.replaces, n.timeout]),
      [['Tell', 'Bob tells you: hi é', 0, -1], ['Second', 'from the API', 0, -1], ...more.map((m) => [m, 'b', 0, -1])]);
    assert.ok(notifier.notes[0].app.length > 0, 'the program names itself');
    assert.deepEqual(await invoke(session, 'show_notification', { title: 'x' }), {
      ok: false, type: 'string', isError: false,
      value: 'invalid args `body` for command `show_notification`: command show_notification missing required key body',
    });
  });

  // The command, the page's notification API and a trigger's action are three roads to one
  // sender: notes asked for one right after the other, by turns, arrive in that order.
  test('notifications from every road reach the desktop in the order they were asked for', async (t) => {
    if (!notifier) return t.skip('no notification service');
    const { session } = run;
    const profile = JSON.parse(await readFile(path.join(root, 'tests/fixtures/automation/profile.json'), 'utf8'));
    Object.assign(profile, { aliases: [], triggers: [], timers: [] });
    profile.vitals_triggers[0].actions = [{ type: 'ShowNotification', title: 'Low HP', body: 'from a trigger' }];
    const from = notifier.notes.length;
    const r = await inPage(session, `
      const [profile] = arguments;
      const { core, notification } = ${B};
      await core.invoke('save_profile', { profile });
      await core.invoke('load_profile', { id: profile.id });
      const answers = [];
      for (let i = 0; i < 12; i++) {
        answers.push(core.invoke('show_notification', { title: 'c' + i, body: 'b' }));
        notification.sendNotification({ title: 'a' + i, body: 'b' });
      }
      await Promise.all(answers);
      // The action has asked for its note when the command answers.
      await core.invoke('evaluate_simulated_vitals', { hp: 10, maxHp: 100, gp: 1, maxGp: 1 });
      notification.sendNotification({ title: 'after the trigger', body: 'b' });
      await core.invoke('show_notification', { title: 'last', body: 'b' });
      return true;`, profile);
    assert.deepEqual(r, { ok: true, value: true });
    const expected = [];
    for (let i = 0; i < 12; i++) expected.push('c' + i, 'a' + i);
    expected.push('Low HP', 'after the trigger', 'last');
    await waitFor('every note at the service', () => notifier.notes.length >= from + expected.length, WAIT);
    assert.deepEqual(notifier.notes.slice(from).map((n) => n.summary), expected);
  });
});
