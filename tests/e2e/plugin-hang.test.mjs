// A plugin that never returns, in the real program: the page that it blocks is noticed and
// offered a reload without plugins, and a start after one that never finished loading the
// plugins comes up with plugins off, names the plugin and turns the others back on.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  WAIT, acceptDisclaimer, canDriveDialogs, dialogKey, driveNamedDialog, openProgram, privateFolders,
  programsWithHome, saveScreenshot, sleep, startDriver, startVersionService, stopPrivateProgram, systemMessages,
  textOf, waitFor, within,
} from './harness.mjs';

function writePlugin(dir, manifest, script) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify(manifest));
  fs.writeFileSync(path.join(dir, 'index.js'), script);
}

describe('a plugin that never returns, in the real program', () => {
  let top, home, env, dataDir;
  let service;
  let driver;
  let session;
  const mark = () => path.join(dataDir, 'plugin-load-unfinished');
  const calmRuns = () => {
    try {
      return Object.keys(JSON.parse(fs.readFileSync(path.join(dataDir, 'plugins', 'calm', 'storage.json'), 'utf8'))).length;
    } catch {
      return 0;
    }
  };

  before(async () => {
    ({ top, home, env, dataDir } = await privateFolders('brimble-plugin-hang-'));
    // Each run of the calm plugin leaves a key of its own in its storage.
    writePlugin(path.join(dataDir, 'plugins', 'calm'), { id: 'calm', name: 'Calm', version: '1.0.0' },
      "client.echo('[calm] ran'); client.storage.set('run-' + Date.now() + '-' + Math.random(), true);");
    writePlugin(path.join(dataDir, 'plugins', 'hang'), { id: 'hang', name: 'Hang', version: '1.0.0' }, 'for (;;) {}');
    service = await startVersionService();
  });

  after(async () => {
    for (const pid of await programsWithHome(home)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    await stopPrivateProgram({ session, driver, service, top });
  });

  test('the blocked start is noticed; the next start has plugins off, names the plugin and turns the rest on', async () => {
    driver = await startDriver({ env });
    session = await openProgram(driver);
    // The disclaimer by hand: start-up then goes on to the plugins and never comes back.
    await session.executeScript('localStorage.setItem("coachingMarksShown", "1")');
    await session.findElement(By.id('disclaimer-agree-btn')).click();
    await waitFor('the mark of the plugin being loaded', () => fs.existsSync(mark()) && fs.readFileSync(mark(), 'utf8') === 'hang', WAIT);

    await waitFor('the calm plugin to run', () => calmRuns() === 1, WAIT);

    if (await canDriveDialogs()) {
      // The stall is noticed; the default button reloads the page without plugins, in the same
      // program: the driver loses the page it drove, the program goes on, and no plugin runs.
      await driveNamedDialog('The Page Is Not Responding', [dialogKey('Return')]);
      const lost = await within(session.executeScript('return 1'), WAIT, 'the old page').then(() => null, (e) => e.name);
      assert.equal(lost, 'NoSuchSessionError');
      await sleep(10000);
      assert.ok((await programsWithHome(home)).length > 0, 'the program still runs');
      assert.equal(calmRuns(), 1, 'the reloaded page ran no plugin');
      assert.equal(fs.readFileSync(mark(), 'utf8'), 'hang');
    }

    for (const pid of await programsWithHome(home)) process.kill(pid, 'SIGKILL');
    await session.quit().catch(() => {});
    await driver.stop();

    driver = await startDriver({ env });
    session = await openProgram(driver);
    await acceptDisclaimer(session);
    await session.wait(async () => (await textOf(session, '#plugins-off-banner span')) !== null, WAIT, 'no plugins-off banner');
    assert.equal(await textOf(session, '#plugins-off-banner span'), 'Plugins are off: the last start never finished loading the plugin "hang".');
    assert.ok(!(await systemMessages(session)).includes('[calm] ran'), 'no plugin ran');
    await saveScreenshot(session, 'plugins-off-banner');
    await session.findElement(By.id('plugins-on-without-link')).click();
    await waitFor('the calm plugin', async () => (await systemMessages(session)).includes('[calm] ran'), WAIT);
    await waitFor('the mark to go', () => !fs.existsSync(mark()), WAIT);
    const settings = JSON.parse(fs.readFileSync(path.join(dataDir, 'settings.json'), 'utf8'));
    assert.deepEqual(settings.disabled_plugins, ['hang']);
  });
});
