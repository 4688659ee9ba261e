// Automatic login in the real program, against two game servers: a login armed for one
// profile's connection never answers the prompts of the next profile's server.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { startFakeGameServer } from './fake-game-server.mjs';
import {
  WAIT, acceptDisclaimer, chosenProfile, inPage, openProgram, privateFolders, saveScreenshot, sleep, startProgram,
  stopPrivateProgram, systemMessages, waitFor,
} from './harness.mjs';
import { sampleProfile } from '../page/fake-bridge.js';

const B = 'window.__BRIMBLE__';
const label = (p) => `${p.name} (${p.host}:${p.port})`;

describe('automatic login in the real program', () => {
  let service;
  let driver;
  let session;
  let top;
  let first;
  let second;

  before(async () => {
    const own = await privateFolders('brimble-auto-login-');
    top = own.top;
    // The first server drops the connection before it asks anything.
    first = await startFakeGameServer('');
    second = await startFakeGameServer('By what name do you wish to be known? Enter your name:\r\nPassword:\r\n');
    ({ service, driver, session } = await startProgram({ env: own.env }));
  });

  after(async () => {
    await stopPrivateProgram({ session, driver, service, top });
    await first.close();
    await second.close();
  });

  test("a login whose connection dropped does not answer the next profile's server", async () => {
    await acceptDisclaimer(session);
    const withLogin = sampleProfile({
      id: '5a5a5a5a-1111-4a5a-8a5a-5a5a5a5a5a5a', name: 'Armed', port: first.port, auto_login: true, character_name: 'Alda',
    });
    const plain = sampleProfile({ id: '5b5b5b5b-2222-4b5b-8b5b-5b5b5b5b5b5b', name: 'Plain', port: second.port });
    const made = await inPage(session, `
      const [a, b] = arguments;
      await ${B}.core.invoke('save_profile', { profile: b });
      await ${B}.core.invoke('save_profile', { profile: a });
      await ${B}.core.invoke('store_password', { profileId: a.id, password: 'alda-secret' });
      await ${B}.core.invoke('load_profile', { id: a.id });
      return true;`, withLogin, plain);
    assert.deepEqual(made, { ok: true, value: true });
    await session.quit();
    session = await openProgram(driver);
    await acceptDisclaimer(session);
    await session.wait(async () => (await chosenProfile(session)) === label(withLogin), WAIT, 'the armed profile is not chosen');

    await session.findElement(By.id('connect-btn')).click();
    await waitFor('the first connection', async () => (await systemMessages(session)).includes('Connected.'), WAIT);
    assert.ok((await systemMessages(session)).includes('Auto-login: Waiting for login prompt...'), 'the login was armed');
    first.drop();
    await waitFor('the drop', async () => (await systemMessages(session)).includes('Connection to the MUD was lost.'), WAIT);

    await session.executeScript(`
      const select = document.getElementById('profile-select');
      select.value = arguments[0];
      select.dispatchEvent(new Event('change'));`, plain.id);
    await session.wait(async () => (await chosenProfile(session)) === label(plain), WAIT, 'the plain profile is not chosen');
    await session.findElement(By.id('connect-btn')).click();
    await waitFor('the second connection', async () => (await systemMessages(session)).filter((m) => m === 'Connected.').length === 2, WAIT);
    // Both prompts came at once; replies would follow within a second.
    await sleep(3000);
    await saveScreenshot(session, 'auto-login-second-server');
    const got = second.bytes();
    assert.ok(!got.includes('Alda') && !got.includes('alda-secret'), `the second server got ${JSON.stringify(got)}`);
  });
});
