// A profile's automation on an open connection in the real program: a new or chosen
// profile is made active only after the player says yes, and an editor with unsaved
// changes asks before a click beside it throws them away.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import {
  WAIT, canDriveDialogs, chosenProfile, createProfile, dialogKey, driveNamedDialog, inPage, saveScreenshot, startProgram,
  stopPrivateProgram, systemMessages, typeInto,
} from './harness.mjs';

describe('the active profile and its editors on a live connection', () => {
  let service;
  let driver;
  let session;
  let game;

  before(async () => {
    ({ game, service, driver, session } = await startProgram({ greeting: 'Welcome to the arena.\r\n', accept: true }));
  });

  after(() => stopPrivateProgram({ session, driver, service, game }));

  const click = async (id) => {
    const el = await session.findElement(By.id(id));
    await session.wait(until.elementIsVisible(el), WAIT, `#${id} is not shown`);
    await el.click();
  };
  const visible = async (id) => session.findElement(By.id(id)).isDisplayed();
  const shown = async (id) => session.wait(until.elementIsVisible(await session.findElement(By.id(id))), WAIT, `#${id} did not open`);
  const closed = async (id) => session.wait(until.elementIsNotVisible(await session.findElement(By.id(id))), WAIT, `#${id} did not close`);
  const count = (text) => game.bytes().split(text).length - 1;
  const send = async (text) => {
    const input = await session.findElement(By.id('command-input'));
    await input.sendKeys(text, Key.ENTER);
  };
  // A click at the middle of `id` as the pointer gives it: over an open dialog it lands beside it.
  const clickOver = async (id) => {
    const r = await session.executeScript('const r = document.getElementById(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];', id);
    await session.actions({ async: true }).move({ x: Math.round(r[0]), y: Math.round(r[1]) }).click().perform();
  };

  test('an edited trigger asks before a click beside its editor closes it', async (t) => {
    if (!(await canDriveDialogs())) return t.skip('no display or no xdotool');
    const label = await createProfile(session, { name: 'First game', port: game.port });
    await click('automation-btn');
    await shown('automation-modal');
    await click('add-trigger-btn');
    await shown('trigger-editor-modal');
    await typeInto(session, 'tg-name', 'Bell');
    await typeInto(session, 'tg-pattern', 'A bell rings');
    await click('tg-save');
    await closed('trigger-editor-modal');

    await session.findElement(By.css('#triggers-list .automation-row-name')).click();
    await shown('trigger-editor-modal');
    await typeInto(session, 'tg-name', 'Bell renamed');
    // Kept: the editor stays with the change.
    await clickOver('profile-select');
    await driveNamedDialog('Unsaved Changes', [dialogKey('Escape')]);
    await session.sleep(500);
    assert.equal(await visible('trigger-editor-modal'), true, 'the editor closed although the changes were kept');
    assert.equal(await session.findElement(By.id('tg-name')).getAttribute('value'), 'Bell renamed');
    console.log('screenshot:', await saveScreenshot(session, 'editor-kept-after-outside-click'));
    // Discarded: it closes and the stored trigger is as it was.
    await clickOver('profile-select');
    await driveNamedDialog('Unsaved Changes', [dialogKey('Return')]);
    await closed('trigger-editor-modal');
    const names = await inPage(session, `const id = document.getElementById('profile-select').value;
      return (await window.__BRIMBLE__.core.invoke('get_profile', { id })).triggers.map((x) => x.name);`);
    assert.deepEqual(names, { ok: true, value: ['Bell'] });
    assert.equal(await chosenProfile(session), label);

    // An alias for the connection test.
    await session.findElement(By.css('.automation-tab[data-tab="aliases"]')).click();
    await click('add-alias-btn');
    await shown('alias-editor-modal');
    await typeInto(session, 'ae-pattern', 'gg');
    await typeInto(session, 'ae-expansion', 'get gold');
    await click('ae-save');
    await closed('alias-editor-modal');
    await session.executeScript(`document.querySelector('#automation-modal .modal-close').click();`);
    await closed('automation-modal');
  });

  test('while connected, a new or chosen profile becomes active only after a yes', async (t) => {
    if (!(await canDriveDialogs())) return t.skip('no display or no xdotool');
    const first = await chosenProfile(session);
    await click('connect-btn');
    const input = await session.findElement(By.id('command-input'));
    await session.wait(async () => input.isEnabled(), WAIT, 'not connected');
    await send('gg');
    assert.ok(await game.waitFor('get gold\r\n'), `the alias did not expand: ${JSON.stringify(game.bytes())}`);

    // A new profile, saved while connected: "no" keeps the first one and its alias at work.
    await click('new-profile-btn');
    await shown('profile-modal');
    await typeInto(session, 'prof-name', 'Second game');
    await click('prof-save-btn');
    await driveNamedDialog('Change Profile', [dialogKey('Escape')]);
    await closed('profile-modal');
    await session.wait(async () => (await chosenProfile(session)) === first, WAIT, 'the selector left the active profile');
    const second = (await session.executeScript(`return [...document.getElementById('profile-select').options].map((o) => o.textContent);`))
      .find((l) => l.startsWith('Second game ('));
    assert.ok(second, 'the new profile was not saved');
    await send('gg');
    await session.wait(() => count('get gold\r\n') === 2, WAIT, 'the first profile\'s alias stopped');

    // Choosing it in the list: "yes" makes it active on this connection, and says so.
    const select = await session.findElement(By.id('profile-select'));
    await select.findElement(By.xpath(`./option[normalize-space(.)=${JSON.stringify(second)}]`)).click();
    await driveNamedDialog('Change Profile', [dialogKey('Return')]);
    const said = `Active profile: ${second}. Its triggers and aliases now work on the connection to 127.0.0.1:${game.port}.`;
    await session.wait(async () => (await systemMessages(session)).includes(said), WAIT, `no "${said}"`);
    assert.equal(await chosenProfile(session), second);
    await session.findElement(By.id('command-input')).click();
    await send('gg');
    assert.ok(await game.waitFor('gg\r\n'), `"gg" did not go out as typed: ${JSON.stringify(game.bytes())}`);
    console.log('screenshot:', await saveScreenshot(session, 'profile-changed-while-connected'));
    await click('disconnect-btn');
  });
});
