// Stored passwords in the real program, on both roads: the desktop keyring on a session bus
// of the test's own (the keyring daemon started unlocked), and the encrypted file when no
// Secret Service is on the bus; a store of an earlier version moves over, and a store that
// does not open is kept and reported in the profile editor and at auto-login.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import {
  WAIT, acceptDisclaimer, program, privateFolders, saveScreenshot, startProgram, stopPrivateProgram, systemMessages,
  typeInto, waitFor,
} from './harness.mjs';
import { startFakeGameServer } from './fake-game-server.mjs';

const IDENTITY = { USER: 'e2e-player', HOSTNAME: 'e2e-host', COMPUTERNAME: undefined, USERNAME: undefined, NAME: undefined };

// A session bus of the test's own, with the keyring daemon on it when asked.
async function privateBus(env, { keyring }) {
  const daemon = spawn('dbus-daemon', ['--session', '--fork', '--nopidfile', '--print-address=1', '--print-pid=1'], {
    env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  daemon.stdout.on('data', (d) => { out += d; });
  await waitFor('the bus address', () => out.split('\n').length > 2, WAIT);
  const [address, pid] = out.split('\n');
  const busEnv = { ...env, DBUS_SESSION_BUS_ADDRESS: address };
  const bus = { env: busEnv, pid: Number(pid), stop: () => { try { process.kill(Number(pid), 'SIGTERM'); } catch { /* gone */ } } };
  if (keyring) {
    execFileSync('sh', ['-c', 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null'], { env: { ...process.env, ...busEnv } });
    await waitFor('the keyring on the bus', () => gdbus(bus, 'org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets') === '(true,)', WAIT);
  }
  return bus;
}

function gdbus(bus, dest, object, method, ...args) {
  return execFileSync('gdbus', ['call', '--session', '--dest', dest, '--object-path', object, '--method', method, ...args],
    { env: { ...process.env, ...bus.env }, encoding: 'utf8' }).trim();
}

// How many of the program's passwords the keyring holds, as any of its clients sees them.
const keyringItems = (bus) => {
  const found = gdbus(bus, 'org.freedesktop.secrets', '/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.SearchItems',
    "{'xdg:schema': 'org.brimble.desktop.Password'}");
  return (found.match(/\/org\/freedesktop\/secrets\/collection\/[^']+/g) || []).length;
};

// The file layout: 12-byte nonce, AES-256-GCM ciphertext, 16-byte tag.
function seal(text, key) {
  const nonce = crypto.randomBytes(12);
  const c = crypto.createCipheriv('aes-256-gcm', key, nonce);
  const body = Buffer.concat([c.update(text, 'utf8'), c.final()]);
  return Buffer.concat([nonce, body, c.getAuthTag()]);
}
function unseal(data, key) {
  try {
    const d = crypto.createDecipheriv('aes-256-gcm', key, data.subarray(0, 12));
    d.setAuthTag(data.subarray(data.length - 16));
    return Buffer.concat([d.update(data.subarray(12, data.length - 16)), d.final()]).toString('utf8');
  } catch {
    return null;
  }
}

// The key earlier versions derived for this program with IDENTITY.
function earlierKey() {
  const cache = fs.readFileSync(path.join(path.dirname(program), 'CMakeCache.txt'), 'utf8');
  const constant = cache.match(/^BRIMBLE_CREDENTIAL_CONSTANT:STRING=(.*)$/m)[1];
  return crypto.createHash('sha256').update(constant + IDENTITY.HOSTNAME + IDENTITY.USER + fs.realpathSync(program)).digest();
}

// The program with its own folders and bus, and one profile made in the editor (auto-login
// for `game`) chosen; gives its id.
async function start(t, { keyring, game }) {
  const own = await privateFolders('brimble-passwords-');
  const runtime = path.join(own.top, 'runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const bus = await privateBus({ ...own.env, XDG_RUNTIME_DIR: runtime }, { keyring });
  const run = await startProgram({ env: { ...bus.env, ...IDENTITY } });
  t.after(async () => {
    await stopPrivateProgram({ ...run, top: own.top });
    bus.stop();
  });
  const { session } = run;
  await acceptDisclaimer(session);
  await session.findElement(By.id('new-profile-btn')).click();
  await session.wait(until.elementIsVisible(session.findElement(By.id('profile-modal'))), WAIT, 'the profile editor did not open');
  await typeInto(session, 'prof-name', 'Main');
  await typeInto(session, 'prof-host', '127.0.0.1');
  await typeInto(session, 'prof-port', String(game.port));
  await typeInto(session, 'prof-char-name', 'Thistlewick');
  await session.findElement(By.id('prof-auto-login')).click();
  await saveEditor(session);
  const profiles = path.join(own.dataDir, 'profiles');
  const made = await waitFor('the profile file', () => fs.readdirSync(profiles).find((n) => n.endsWith('.json')), WAIT);
  const files = {
    store: path.join(own.dataDir, 'credentials.enc'),
    key: path.join(own.env.XDG_CONFIG_HOME, 'org.brimble.desktop', 'credentials.key'),
  };
  return { session, bus, files, dataDir: own.dataDir, id: made.slice(0, -'.json'.length) };
}

async function openEditor(session) {
  await session.findElement(By.id('edit-profile-btn')).click();
  await session.wait(until.elementIsVisible(session.findElement(By.id('profile-modal'))), WAIT, 'the profile editor did not open')
    .catch(async (e) => {
      throw new Error(`${e.message}; the output says: ${JSON.stringify(await systemMessages(session))}`);
    });
  return session.executeScript(`
    const note = document.getElementById('prof-password-note');
    return { password: document.getElementById('prof-password').value, note: note && !note.classList.contains('hidden') ? note.textContent : '' };`);
}
async function saveEditor(session) {
  await session.findElement(By.id('prof-save-btn')).click();
  await session.wait(until.elementIsNotVisible(session.findElement(By.id('profile-modal'))), WAIT, 'the profile editor did not close');
}

// A game that asks for the name, then the password, then logs in.
async function loginGame() {
  const game = await startFakeGameServer('Enter your name:\r\n', {
    onData: (got, socket) => {
      if (got.includes('Thistlewick') && !socket.askedPassword) {
        socket.askedPassword = true;
        socket.write('Password:\r\n');
      }
    },
  });
  return game;
}

describe('stored passwords in the real program', () => {
  const games = [];
  after(() => Promise.all(games.map((g) => g.close())));

  test('with a keyring on the bus: an earlier store moves into it, passwords live only there, auto-login sends them', async (t) => {
    const game = await loginGame();
    games.push(game);
    const { session, bus, files, id: ID } = await start(t, { keyring: true, game });
    fs.writeFileSync(files.store, seal(JSON.stringify({ [ID]: 'from-before' }), earlierKey()));

    assert.deepEqual(await openEditor(session), { password: 'from-before', note: '' });
    assert.equal(fs.existsSync(files.store), false, 'the file is gone once moved');
    assert.equal(keyringItems(bus), 1);
    await typeInto(session, 'prof-password', 'hunter2');
    await saveEditor(session);
    assert.equal(fs.existsSync(files.store), false, 'nothing written to the data folder');
    assert.equal(fs.existsSync(files.key), false, 'no key file made');
    assert.equal(keyringItems(bus), 1);

    await session.findElement(By.id('connect-btn')).click();
    assert.ok(await game.waitFor('hunter2'), 'auto-login sent the keyring\'s password');
  });

  test('with no Secret Service on the bus: an earlier store moves to the file under a random key outside the data folder', async (t) => {
    const game = await loginGame();
    games.push(game);
    const { session, bus, files, dataDir, id: ID } = await start(t, { keyring: false, game });
    assert.equal(gdbus(bus, 'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets'), '(false,)');
    fs.writeFileSync(files.store, seal(JSON.stringify({ [ID]: 'from-before' }), earlierKey()));

    assert.deepEqual(await openEditor(session), { password: 'from-before', note: '' });
    const key = fs.readFileSync(files.key);
    assert.equal(key.length, 32);
    assert.equal(fs.statSync(files.key).mode & 0o777, 0o600);
    assert.ok(!files.key.startsWith(dataDir));
    const data = fs.readFileSync(files.store);
    assert.equal(unseal(data, key), JSON.stringify({ [ID]: 'from-before' }));
    assert.equal(unseal(data, earlierKey()), null, 'the earlier key opens it no more');
    await typeInto(session, 'prof-password', 'hunter2');
    await saveEditor(session);
    assert.equal(unseal(fs.readFileSync(files.store), key), JSON.stringify({ [ID]: 'hunter2' }));

    await session.findElement(By.id('connect-btn')).click();
    assert.ok(await game.waitFor('hunter2'), 'auto-login sent the stored password');
  });

  test('a store that does not open is kept, reported in the editor and at auto-login, and read again once its key is back', async (t) => {
    const game = await loginGame();
    games.push(game);
    const { session, files, id: ID } = await start(t, { keyring: false, game });
    await openEditor(session);
    await typeInto(session, 'prof-password', 'pw1');
    await saveEditor(session);
    const key = fs.readFileSync(files.key);
    const three = JSON.stringify({ '0-other': 'pw2', '1-other': 'pw3', [ID]: 'pw1' });
    fs.writeFileSync(files.store, seal(three, key));
    const bytes = fs.readFileSync(files.store);
    fs.writeFileSync(files.key, crypto.randomBytes(32));  // the key is lost

    const opened = await openEditor(session);
    assert.equal(opened.password, '');
    assert.match(opened.note, /^Stored passwords could not be read: /);
    await saveShot(session, 'passwords-unreadable-note');
    await saveEditor(session);  // with the field empty
    assert.deepEqual(fs.readFileSync(files.store), bytes, 'the store is left as it was');

    await session.findElement(By.id('connect-btn')).click();
    await waitFor('the auto-login message', async () => (await systemMessages(session))
      .some((m) => m.startsWith('Auto-login: Failed to retrieve password: Stored passwords could not be read: ')), WAIT);
    await waitFor('the connection', async () => (await systemMessages(session)).includes('Connected.'), WAIT);
    await session.findElement(By.id('disconnect-btn')).click();

    fs.writeFileSync(files.key, key);  // the key is back
    assert.deepEqual(await openEditor(session), { password: 'pw1', note: '' });
    assert.deepEqual(JSON.parse(unseal(fs.readFileSync(files.store), key)), JSON.parse(three), 'all three are there');
  });
});

async function saveShot(session, name) {
  await saveScreenshot(session, name).catch(() => {});
}
