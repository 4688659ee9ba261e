// The last chosen profile in the real program: a settings write that read the record
// just before the choice does not write the older profile back, and the next start
// chooses it again.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  WAIT, acceptDisclaimer, chosenProfile, inPage, openProgram, privateFolders, saveScreenshot, startProgram, stopPrivateProgram,
} from './harness.mjs';
import { sampleProfile } from '../page/fake-bridge.js';

const B = 'window.__BRIMBLE__';
const FIRST = sampleProfile({ id: '7a7a7a7a-1111-4a7a-8a7a-7a7a7a7a7a7a', name: 'First' });
const SECOND = sampleProfile({ id: '7b7b7b7b-2222-4b7b-8b7b-7b7b7b7b7b7b', name: 'Second' });
const label = (p) => `${p.name} (${p.host}:${p.port})`;

describe('the last chosen profile in the real program', () => {
  let service;
  let driver;
  let session;
  let top;

  before(async () => {
    const own = await privateFolders('brimble-last-profile-');
    top = own.top;
    ({ service, driver, session } = await startProgram({ env: own.env }));
  });

  after(() => stopPrivateProgram({ session, driver, service, top }));

  const restart = async () => {
    await session.quit();
    session = await openProgram(driver);
    await acceptDisclaimer(session);
  };

  test('chosen while a settings write is in flight, it is stored and chosen again at the next start', async () => {
    await acceptDisclaimer(session);
    const made = await inPage(session, `
      for (const p of arguments[0]) await ${B}.core.invoke('save_profile', { profile: p });
      await ${B}.core.invoke('load_profile', { id: arguments[0][0].id });
      return true;`, [FIRST, SECOND]);
    assert.deepEqual(made, { ok: true, value: true });
    await restart();
    await session.wait(async () => (await chosenProfile(session)) === label(FIRST), WAIT, 'the first profile was not chosen at start-up');

    // The user picks the second profile while a write has read the record and not yet
    // sent it back (its change runs between the two).
    const raced = await inPage(session, `
      const store = await import('./settings-store.js');
      await store.withSettings((s) => {
        const select = document.getElementById('profile-select');
        select.value = arguments[0];
        select.dispatchEvent(new Event('change'));
        s.show_ansi_debug = false;
      });
      const end = Date.now() + 20000;
      let s;
      do {
        await new Promise((r) => setTimeout(r, 50));
        s = await ${B}.core.invoke('get_settings');
      } while (s.last_profile_id !== arguments[0] && Date.now() < end);
      // One more cycle after the choice must keep it too.
      await store.withSettings(() => {});
      s = await ${B}.core.invoke('get_settings');
      return { last: s.last_profile_id, debug: s.show_ansi_debug };`, SECOND.id);
    assert.deepEqual(raced, { ok: true, value: { last: SECOND.id, debug: false } });

    await restart();
    await session.wait(async () => (await chosenProfile(session)) === label(SECOND), WAIT, 'the second profile was not chosen at start-up');
    await saveScreenshot(session, 'last-profile-after-restart');
  });
});
