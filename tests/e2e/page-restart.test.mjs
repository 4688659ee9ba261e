// The page of the real program loaded again while the game connection stays open: by a
// reload while batches of events still wait in the old page, by a plain reload, and
// after its web process was killed. Each time the new page shows the open connection
// and a typed command reaches the game.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import {
  WAIT, acceptDisclaimer, canDriveDialogs, createProfile, inPage, privateFolders, programWindows, programsWithHome,
  saveScreenshot, saveWindowShot, startProgram, stopPrivateProgram, systemMessages, waitFor,
} from './harness.mjs';

const B = 'window.__BRIMBLE__';

// What the page shows of the connection.
const connectionShown = (session) => session.executeScript(`
  const $ = (id) => document.getElementById(id);
  return { status: $('status-indicator').className, input: !$('command-input').disabled,
    connect: !$('connect-btn').disabled, disconnect: !$('disconnect-btn').disabled,
    profile: $('profile-select').selectedOptions[0]?.textContent };`);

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
    await run.session.wait(async () => (await connectionShown(run.session)).status === 'connected', WAIT, 'no connection');
  });

  after(async () => {
    // Without its session the driver leaves the program running.
    const left = own ? await programsWithHome(own.home) : [];
    await stopPrivateProgram({ ...run, top: undefined });
    for (const p of left) try { process.kill(p, 'SIGKILL'); } catch { /* gone */ }
    await stopPrivateProgram({ top: own?.top });
  });

  // Typed into the command input as a user would; waits until the game has it.
  async function typeCommand(command) {
    const input = await run.session.findElement(By.id('command-input'));
    await input.sendKeys(command, Key.ENTER);
    assert.ok(await run.game.waitFor(`${command}\r\n`), `the game got ${JSON.stringify(run.game.bytes())}`);
  }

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
    await typeCommand('look');
  });

  test('a plain reload shows the open connection: status, input, Disconnect and the profile', async () => {
    const { session } = run;
    await markPage(session);
    await session.executeScript('location.reload()');
    await waitForNewPage(session);
    await expectConnectedPage();
    assert.ok((await systemMessages(session)).includes('Connected.'));
    await typeCommand('score');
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
