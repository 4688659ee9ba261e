import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { createAutoLogin } from '../../dist/auto-login.js';
import { startPage, plain, until, settle } from './page-kit.js';
import { sampleProfile } from './fake-bridge.js';

const PROFILE = { id: 'p1', auto_login: true, character_name: 'Thistlewick' };

// A machine with a scripted password store, recording what it sends and shows.
function machine({ password = 'hunter;2', fail = null } = {}) {
  const sent = [];
  const messages = [];
  const asked = [];
  const al = createAutoLogin({
    invoke: async (cmd, args) => {
      asked.push([cmd, args]);
      if (fail) throw fail;
      return password;
    },
    sendCommand: (cmd, unlogged, literal) => sent.push([cmd, unlogged, literal]),
    message: (t) => messages.push(t),
  });
  return { al, sent, messages, asked };
}

function withTimers(fn) {
  return async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      await fn();
    } finally {
      mock.timers.reset();
    }
  };
}
const tick = (ms) => mock.timers.tick(ms);

test(
  'a full login: name, password, two "y", completion; replies 400 ms after their prompt',
  withTimers(async () => {
    const { al, sent, messages } = machine();
    await al.start(PROFILE);
    assert.deepEqual(messages, [], 'nothing said before the connection opens');
    al.connectionUp();
    assert.equal(al.state, 'WAITING_FOR_NAME');
    al.processLine('   What is your password?   ');
    assert.equal(al.state, 'WAITING_FOR_NAME', 'a later prompt is ignored');
    al.processLine('');
    al.processLine('  ENTER YOUR NAME:  ');
    assert.equal(al.state, 'WAITING_FOR_PASSWORD');
    tick(399);
    assert.deepEqual(sent, []);
    tick(1);
    assert.deepEqual(sent, [['Thistlewick', true, false]]);
    al.processLine('Password:');
    assert.equal(al.state, 'WAITING_FOR_ALREADY_PLAYING');
    tick(400);
    assert.deepEqual(sent[1], ['hunter;2', true, true], 'the password goes out escaped for the pipeline');
    al.processLine('Throw the other copy out? ');
    al.processLine('throw the other copy out?');
    tick(400);
    assert.deepEqual(sent.slice(2), [['y', true, false], ['y', true, false]]);
    al.processLine('Last login: yesterday');
    assert.equal(al.state, 'DONE');
    assert.equal(al.password, null);
    assert.equal(al.characterName, null);
    al.processLine('Enter your name');
    tick(20000);
    assert.equal(sent.length, 4, 'nothing after completion, and no time-out');
    assert.deepEqual(messages, ['Auto-login: Waiting for login prompt...', 'Auto-login: Complete.']);
  }),
);

test(
  'arming table: what is shown and whether the machine arms',
  withTimers(async () => {
    const cases = [
      { name: 'no password stored', opts: { password: null }, profile: PROFILE, messages: ['Auto-login: No password stored for this profile.'], asked: 1 },
      { name: 'empty password', opts: { password: '' }, profile: PROFILE, messages: ['Auto-login: No password stored for this profile.'], asked: 1 },
      { name: 'store fails', opts: { fail: 'Failed to read credentials' }, profile: PROFILE, messages: ['Auto-login: Failed to retrieve password: Failed to read credentials'], asked: 1 },
      { name: 'empty character name', opts: {}, profile: { ...PROFILE, character_name: '' }, messages: [], asked: 0 },
      { name: 'null character name', opts: {}, profile: { ...PROFILE, character_name: null }, messages: [], asked: 0 },
      { name: 'auto-login off', opts: {}, profile: { ...PROFILE, auto_login: false }, messages: [], asked: 0 },
      { name: 'no profile', opts: {}, profile: null, messages: [], asked: 0 },
    ];
    for (const c of cases) {
      const { al, sent, messages, asked } = machine(c.opts);
      await al.start(c.profile);
      assert.equal(al.state, 'IDLE', c.name);
      assert.deepEqual(messages, c.messages, c.name);
      assert.equal(asked.length, c.asked, c.name);
      if (c.asked) assert.deepEqual(asked[0], ['get_password', { profileId: 'p1' }]);
      al.processLine('Enter your name:');
      tick(20000);
      assert.deepEqual(sent, [], c.name);
    }
  }),
);

test(
  'time-out 15 s after arming; a reset between a prompt and its reply sends nothing',
  withTimers(async () => {
    const slow = machine();
    await slow.al.start(PROFILE);
    slow.al.connectionUp();
    tick(14999);
    assert.equal(slow.al.state, 'WAITING_FOR_NAME');
    tick(1);
    assert.equal(slow.al.state, 'DONE');
    assert.deepEqual(slow.messages.slice(1), ['Auto-login: Timed out.']);

    // Replies sent but no completion line: still a time-out.
    const quiet = machine();
    await quiet.al.start(PROFILE);
    quiet.al.connectionUp();
    quiet.al.processLine('your choice?');
    tick(400);
    quiet.al.processLine('password');
    tick(14600);
    assert.equal(quiet.sent.length, 2);
    assert.deepEqual(quiet.messages.slice(1), ['Auto-login: Timed out.']);

    const cut = machine();
    await cut.al.start(PROFILE);
    cut.al.connectionUp();
    cut.al.processLine('Enter your name');
    tick(200);
    cut.al.reset();
    tick(20000);
    assert.deepEqual(cut.sent, []);
    assert.deepEqual(cut.messages, ['Auto-login: Waiting for login prompt...'], 'no time-out message after a reset');

    // One line that asks for "y" and completes; a "y" already due still goes out.
    const both = machine();
    await both.al.start(PROFILE);
    both.al.processLine('enter your name');
    both.al.processLine('password');
    both.al.processLine('Throw the other copy out? >');
    assert.equal(both.al.state, 'DONE');
    tick(400);
    assert.deepEqual(both.sent.map((s) => s[0]), ['y'], 'name and password were not due yet; the "y" always goes');
  }),
);

test(
  'a login by hand: the game\'s logged-in lines or a typed command leave the machine quiet',
  withTimers(async () => {
    for (const [name, step, state] of [
      ['"last login" before the name prompt', (al) => al.processLine('Last login: yesterday from 127.0.0.1'), 'DONE'],
      ['regeneration line while the password is awaited', (al) => {
        al.processLine('Enter your name');
        al.processLine('Inventory regeneration complete.');
      }, 'DONE'],
      ['a command typed by the player', (al) => al.typed(), 'WAITING_FOR_NAME'],
    ]) {
      const { al, messages } = machine();
      await al.start(PROFILE);
      al.connectionUp();
      step(al);
      assert.equal(al.state, state, name);
      tick(20000);
      assert.equal(al.state, 'DONE', name);
      assert.deepEqual(messages, ['Auto-login: Waiting for login prompt...'], name);
    }
  }),
);

test(
  'arming again replaces the earlier arming and its time-out',
  withTimers(async () => {
    const { al, messages } = machine();
    await al.start(PROFILE);
    tick(10000);
    await al.start({ ...PROFILE, character_name: 'Other' });
    tick(10000);
    assert.equal(al.state, 'WAITING_FOR_NAME', 'the first time-out was cancelled');
    assert.equal(al.characterName, 'Other');
    tick(5000);
    assert.equal(al.state, 'DONE');
    assert.equal(messages.filter((m) => m === 'Auto-login: Timed out.').length, 1);
  }),
);

test('in the page: Connect arms first; the replies reach the game unchanged and are never shown, logged or remembered', async () => {
  const profile = sampleProfile({ auto_login: true, character_name: 'Thistlewick' });
  const p = await startPage({ fake: { profiles: [profile], settings: { last_profile_id: profile.id }, passwords: { [profile.id]: 'se;cr\\;et' } } });
  p.window.__brimbleSetCommandEcho(true);
  const order = [];
  p.bridge.handle('connect', (args, fake) => {
    order.push('connect after ' + fake.commandNames().filter((n) => n === 'get_password').length + ' password read');
    fake.state.connected = true;
    fake.emit('mud-status', 'connected');
    return null;
  });
  // A plugin that hides the name prompt does not stop the login.
  p.plugins.incoming.push((d) => (d.text.includes('name') ? null : d));
  p.click('connect-btn');
  await until(() => p.messages().includes('Connected.'));
  assert.deepEqual(order, ['connect after 1 password read']);
  p.gameLine(1, 'By what name do you wish to be known? Enter your name:');
  p.gameLine(2, 'Password: ');
  await until(() => p.bridge.state.written.length === 2, 3000);
  p.gameLine(3, 'Somebody is already playing. Throw the other copy out?');
  await until(() => p.bridge.state.written.length === 3, 3000);
  p.gameLine(4, 'Last login from somewhere. >');
  assert.deepEqual(plain(p.bridge.state.written), ['Thistlewick', 'se;cr\\;et', 'y']);
  assert.deepEqual(plain(p.plugins.commands), ['Thistlewick', { hidden: true }, 'y'], 'listeners see the replies but the password');
  assert.deepEqual(p.messages(), [
    'Connecting to 127.0.0.1:4242...',
    'Connected.',
    'Auto-login: Waiting for login prompt...',
    'Auto-login: Complete.',
  ]);
  const shown = p.document.getElementById('game-output').textContent;
  assert.ok(!shown.includes('se;cr'), 'the password is never shown');
  assert.deepEqual(p.output().filter(([k]) => k === 'echo'), [], 'replies are not echoed');
  p.key('ArrowUp');
  assert.equal(p.$('command-input').value, '', 'replies are not in the history');
  assert.ok(!p.consoleErrors.join('\n').includes('se;cr'));
});

test('in the page: a failed connect disarms; Disconnect disarms before a due reply', async () => {
  const profile = sampleProfile({ auto_login: true, character_name: 'Thistlewick' });
  const fake = { profiles: [profile], settings: { last_profile_id: profile.id }, passwords: { [profile.id]: 'pw' } };
  const p = await startPage({ fake });
  p.bridge.fail('connect', 'all connection attempts failed');
  p.click('connect-btn');
  await until(() => p.messages().includes('Connection failed: all connection attempts failed'));
  p.bridge.fail('connect', null);
  p.bridge.state.connected = true;
  p.gameLine(1, 'Enter your name');
  await settle(500);
  assert.deepEqual(p.sent(), [], 'no reply after a failed connect');

  const q = await startPage({ fake });
  q.click('connect-btn');
  await until(() => q.messages().includes('Connected.'));
  q.gameLine(1, 'Enter your name');
  q.click('disconnect-btn');
  await until(() => q.messages().includes('Disconnected.'));
  await settle(500);
  assert.deepEqual(q.sent(), []);

  // A drop of the login's connection disarms, a reply already due included.
  const r = await startPage({ fake });
  r.click('connect-btn');
  await until(() => r.messages().includes('Connected.'));
  r.gameLine(1, 'Enter your name');
  r.emit('mud-status', 'connection-lost');
  r.bridge.state.connected = true;
  r.gameLine(2, 'Enter your name');
  await settle(700);
  assert.deepEqual(r.sent(), []);
});

test('in the page: a login answers only the connection it was armed for', async () => {
  const a = sampleProfile({ id: '11111111-1111-4111-8111-111111111111', name: 'A', auto_login: true, character_name: 'Alda' });
  const b = sampleProfile({ id: '22222222-2222-4222-8222-222222222222', name: 'B', host: '127.0.0.2', port: 4343 });
  // Choosing B while A is connected asks first; the player says yes.
  const fake = { profiles: [a, b], settings: { last_profile_id: a.id }, passwords: { [a.id]: 'alda-pw' }, dialog: { ask: true } };
  const choose = async (p, profile) => {
    p.$('profile-select').value = profile.id;
    p.$('profile-select').dispatchEvent(new p.window.Event('change', { bubbles: true }));
    await p.quiet();
  };
  const drops = [
    ['connection-lost', (p) => p.emit('mud-status', 'connection-lost')],
    ['disconnected', (p) => p.emit('mud-status', 'disconnected')],
    // A connect while the last one is up: the backend ends that one first.
    ['a new connect', () => {}],
  ];
  for (const [name, drop] of drops) {
    const p = await startPage({ fake });
    p.click('connect-btn');
    await until(() => p.messages().includes('Connected.'));
    drop(p);
    await choose(p, b);
    p.$('connect-btn').disabled = false;
    p.click('connect-btn');
    await until(() => p.bridge.callsOf('connect').length === 2);
    await p.quiet();
    p.gameLine(1, 'Enter your name:');
    p.gameLine(2, 'Password:');
    await settle(700);
    assert.deepEqual(p.sent(), [], name + ": B's prompts get nothing of A's");
  }

  // The backend ends the connection it replaces after the new one was armed: that drop
  // is not the new login's.
  const p = await startPage({ fake });
  p.bridge.handle('connect', (args, f) => {
    f.emit('mud-status', 'disconnected');
    f.state.connected = true;
    f.emit('mud-status', 'connected');
    return null;
  });
  p.click('connect-btn');
  await until(() => p.messages().includes('Connected.'));
  p.gameLine(1, 'Enter your name:');
  await until(() => p.sent().length === 1, 3000);
  assert.deepEqual(plain(p.sent()), ['Alda']);
});
