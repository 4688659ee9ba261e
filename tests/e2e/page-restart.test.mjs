// The page of the real program loaded again while the game connection stays open: by a
// reload while batches of events still wait in the old page, by a plain reload, and
// after its web process was killed. Each time the new page shows the open connection
// and a typed command reaches the game. A new page is told the connection as it is: at a
// password prompt, with MXP on, and after a connect that ended it and failed; the page
// that is open then shows it gone too.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import {
  WAIT, acceptDisclaimer, canDriveDialogs, createProfile, freePort, inPage, privateFolders, programWindows, programsWithHome,
  saveScreenshot, saveWindowShot, startProgram, stopPrivateProgram, systemMessages, waitFor,
} from './harness.mjs';

const B = 'window.__BRIMBLE__';

// What the page shows of the connection.
const connectionShown = (session) => session.executeScript(`
  const $ = (id) => document.getElementById(id);
  return { status: $('status-indicator').className, input: !$('command-input').disabled,
    connect: !$('connect-btn').disabled, disconnect: !$('disconnect-btn').disabled,
    profile: $('profile-select').selectedOptions[0]?.textContent };`);

// Until the page shows the connection open; a page that does not says what it shows.
async function waitConnected({ session, game }) {
  await session.wait(async () => (await connectionShown(session)).status === 'connected', WAIT).catch(async () => {
    throw new Error(`no connection: the page shows ${JSON.stringify(await connectionShown(session))} and says ` +
      `${JSON.stringify(await systemMessages(session))}; the game got ${JSON.stringify(game.bytes())}`);
  });
}

// Marks the page now shown, so that the next one can be told from it.
const markPage = (session) => session.executeScript('window.__e2eOldPage = true');
const waitForNewPage = (session) => session.wait(async () => {
  try {
    return await session.executeScript(
      'return !window.__e2eOldPage && document.readyState === "complete" && !!window.__BRIMBLE__');
  } catch {
    return false; // the page is being replaced
  }
}, WAIT, 'the page did not load again');

// Loads the page again and waits for the new one.
async function reloadPage(session) {
  await markPage(session);
  await session.executeScript('location.reload()');
  await waitForNewPage(session);
}

// Typed into the command input as a user would; waits until the game has it.
async function typeCommand({ session, game }, command) {
  const input = await session.findElement(By.id('command-input'));
  await input.sendKeys(command, Key.ENTER);
  assert.ok(await game.waitFor(`${command}\r\n`), `the game got ${JSON.stringify(game.bytes())}`);
}

// The web processes started by the program `pid`.
function webProcesses(pid) {
  const out = [];
  for (const p of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'latin1');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid && fs.readFileSync(`/proc/${p}/comm`, 'latin1').trim().startsWith('WebKitWebProces')) out.push(Number(p));
    } catch { /* gone */ }
  }
  return out;
}

describe('the page loaded again during a game connection', () => {
  let run;
  let own;
  let label;

  before(async () => {
    own = await privateFolders('brimble-page-restart-');
    run = await startProgram({ greeting: 'Welcome to the test game.\r\n', env: own.env, accept: true });
    label = await createProfile(run.session, { name: 'Home', port: run.game.port });
    await run.session.findElement(By.id('connect-btn')).click();
    await waitConnected(run);
  });

  after(async () => {
    // Without its session the driver leaves the program running.
    const left = own ? await programsWithHome(own.home) : [];
    await stopPrivateProgram({ ...run, top: undefined });
    for (const p of left) try { process.kill(p, 'SIGKILL'); } catch { /* gone */ }
    await stopPrivateProgram({ top: own?.top });
  });

  async function expectConnectedPage() {
    await acceptDisclaimer(run.session);
    assert.deepEqual(await connectionShown(run.session),
      { status: 'connected', input: true, connect: false, disconnect: true, profile: label });
  }

  test('a reload while batches wait in the old page: the old ones count no more, start-up runs', async () => {
    const { session } = run;
    // A slow listener makes the page keep the next batches waiting for a frame; the page
    // reloads as soon as three are on their way.
    const started = await inPage(session, `
      await ${B}.event.listen('e2e-slow', () => { const t = performance.now(); while (performance.now() - t < 2) {} });
      ${B}.core.invoke('__test_emit_events', { event: 'e2e-slow', count: 20000 });
      return true;`);
    assert.deepEqual(started, { ok: true, value: true });
    await markPage(session);
    await session.executeScript(`
      (async () => {
        for (;;) {
          if (await ${B}.core.invoke('__test_batches_in_flight') >= 3) return location.reload();
          await new Promise((r) => setTimeout(r, 5));
        }
      })();`);
    await waitForNewPage(session);
    // The new page listens to none of those events, so nothing of its own is in flight.
    const left = await inPage(session, `return ${B}.core.invoke('__test_batches_in_flight');`);
    assert.deepEqual(left, { ok: true, value: 0 });
    await expectConnectedPage();
    await typeCommand(run, 'look');
  });

  test('a plain reload shows the open connection: status, input, Disconnect and the profile', async () => {
    const { session } = run;
    await reloadPage(session);
    await expectConnectedPage();
    assert.ok((await systemMessages(session)).includes('Connected.'));
    await typeCommand(run, 'score');
    console.log('screenshot:', await saveScreenshot(session, 'page-reloaded-connected'));
  });

  // The driver ends its session when the page's process dies, so from here on the window
  // is driven as a user would: its picture, and keys typed into it.
  test('a killed web process: the page comes back connected and a typed command reaches the game', async (t) => {
    if (!(await canDriveDialogs())) return t.skip('no display or no xdotool');
    const [pid] = await programsWithHome(own.home);
    assert.ok(pid, 'the program runs');
    const [web] = webProcesses(pid);
    assert.ok(web, 'the program has a web process');
    process.kill(web, 'SIGKILL');
    await waitFor('a new web process', () => webProcesses(pid).some((p) => p !== web), WAIT);
    const [win] = await programWindows();
    // The page focuses the command input once it knows the connection is open.
    await waitFor('the game to get a typed command', async () => {
      execFileSync('/usr/bin/xdotool', ['windowactivate', '--sync', win]);
      execFileSync('/usr/bin/xdotool', ['type', '--delay', '30', 'north']);
      execFileSync('/usr/bin/xdotool', ['key', 'Return']);
      return run.game.waitFor('north\r\n', 2000);
    }, WAIT, 3000);
    assert.ok((await programsWithHome(own.home)).includes(pid), 'the same program runs on');
    console.log('screenshot:', await saveWindowShot('page-after-web-process-killed'));
  });
});

describe('a page that starts during a connection is told the connection as it is', () => {
  const WILL_ECHO = '\xff\xfb\x01';
  const WONT_ECHO = '\xff\xfc\x01';
  let run;
  let own;

  before(async () => {
    own = await privateFolders('brimble-page-told-');
    // "login" brings the password prompt, where the game does the echo until it has the password.
    let asked = false;
    let answered = false;
    const onData = (text, socket) => {
      if (!asked && text.includes('login\r\n')) {
        asked = true;
        socket.write(Buffer.from(`Password: ${WILL_ECHO}`, 'latin1'));
      }
      if (asked && !answered && text.includes('\r\n', text.indexOf('login\r\n') + 7)) {
        answered = true;
        socket.write(Buffer.from(`${WONT_ECHO}\r\nWelcome back.\r\n`, 'latin1'));
      }
    };
    run = await startProgram({ greeting: 'Welcome.\r\n', gameOptions: { mxp: '', onData }, env: own.env, accept: true });
    await createProfile(run.session, { name: 'Told', port: run.game.port });
    await run.session.findElement(By.id('connect-btn')).click();
    await waitConnected(run);
  });

  after(async () => {
    await stopPrivateProgram({ ...run, top: own?.top });
  });

  async function reload() {
    await reloadPage(run.session);
    await acceptDisclaimer(run.session);
  }
  const inputType = () => run.session.executeScript("return document.getElementById('command-input').type");
  // Another page of the program's own, without the application: the first to listen there.
  async function toldOnABarePage() {
    await run.session.get('app://localhost/disclaimer.html');
    const r = await inPage(run.session, `
      const seen = [];
      await ${B}.event.listen('mud-status', (e) => seen.push(['mud-status', e.payload]));
      await ${B}.event.listen('echo-mode', (e) => seen.push(['echo-mode', e.payload]));
      return seen;`);
    assert.equal(r.ok, true, JSON.stringify(r));
    await run.session.get('app://localhost/index.html');
    await acceptDisclaimer(run.session);
    return r.value;
  }

  test('at a password prompt: the new page masks the input and sends the password as it is, unseen', async () => {
    const { session, game } = run;
    await typeCommand(run, 'login');
    await session.wait(async () => (await inputType()) === 'password', WAIT, 'the first page did not mask the input');
    await reload();
    assert.equal(await inputType(), 'password', 'the new page shows the password as it is typed');
    // Told before the reply to each listen, so the page has them when its listen is done.
    assert.deepEqual(await toldOnABarePage(),
      [['mud-status', 'connected'], ['mud-status', 'mxp-enabled'], ['echo-mode', true]]);
    assert.equal(await inputType(), 'password');
    await typeCommand(run, 'se;cret');
    assert.ok(!game.bytes().includes('se\r\n'), 'the password is one command, not split at ";"');
    await session.wait(async () => (await inputType()) === 'text', WAIT, 'the prompt did not end');
    const input = await session.findElement(By.id('command-input'));
    assert.equal(await input.getAttribute('value'), '');
    await input.sendKeys(Key.ARROW_UP);
    assert.equal(await input.getAttribute('value'), '', 'the password is not in the history');
    const shown = await session.executeScript("return document.getElementById('game-output').textContent");
    assert.ok(shown.includes('Welcome back.') && !shown.includes('se;cret'), shown);
  });

  // A connect, as a plugin may ask for, that ends the open connection and then fails.
  async function failedReplacingConnect() {
    await waitConnected(run);
    const port = await freePort();
    const r = await inPage(run.session, `return ${B}.core.invoke('connect', { host: '127.0.0.1', port: arguments[0] })`, port);
    assert.equal(r.ok, false, JSON.stringify(r));
  }
  const notConnected = { status: 'disconnected', input: false, connect: true, disconnect: false, profile: undefined };
  const shownWithoutProfile = async () => ({ ...(await connectionShown(run.session)), profile: undefined });

  test('after a connect that ended the connection and failed, the open page shows none, and connects', async () => {
    const { session } = run;
    await failedReplacingConnect();
    await session.wait(async () => (await connectionShown(session)).status === 'disconnected', WAIT).catch(async () => {
      throw new Error(`the open page shows ${JSON.stringify(await connectionShown(session))}`);
    });
    assert.deepEqual(await shownWithoutProfile(), notConnected);
    assert.equal((await systemMessages(session)).at(-1), 'Disconnected.');
    await session.findElement(By.id('connect-btn')).click();
    await waitConnected(run);
    await typeCommand(run, 'score');
  });

  test('after a connect that ended the connection and failed, the new page shows none, and connects', async () => {
    const { session } = run;
    await failedReplacingConnect();
    await reload();
    assert.deepEqual(await shownWithoutProfile(), notConnected);
    assert.deepEqual(await toldOnABarePage(), []);
    await session.findElement(By.id('connect-btn')).click();
    await waitConnected(run);
    await typeCommand(run, 'look');
    console.log('screenshot:', await saveScreenshot(session, 'page-told-connection-state'));
  });
});
