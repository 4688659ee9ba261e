// The page's own alert, confirm and prompt in the real window: each is a box of the
// program, titled with its name as the shell's other boxes are, and its answer is what
// the page's call returns.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import {
  WAIT, canDriveDialogs, createProfile, dialogKey, driveNamedDialog, saveDisplayShot, sleep, startProgram,
  stopPrivateProgram,
} from './harness.mjs';

// The title of the shell's own boxes; the main window's title is longer.
const TITLE = 'Brimble';

describe("the page's script dialogs in the real window", () => {
  let service;
  let driver;
  let session;

  before(async () => {
    ({ service, driver, session } = await startProgram({ accept: true }));
  });

  after(() => stopPrivateProgram({ session, driver, service }));

  // The call runs after this script has returned: the page waits in it until the box is answered.
  const later = (script) => session.executeScript(`window.__e2eAnswer = undefined;
    setTimeout(() => { window.__e2eAnswer = { v: ${script} }; }, 0);`);
  const answer = async () => {
    await session.wait(() => session.executeScript('return window.__e2eAnswer !== undefined'), WAIT);
    return (await session.executeScript('return window.__e2eAnswer')).v;
  };

  test('alert, confirm and prompt are answered in a box titled with the program\'s name', async (t) => {
    if (!(await canDriveDialogs())) return t.skip('no display or no xdotool');
    const cases = [
      ['confirm, OK', "window.confirm('Go on?')", [dialogKey('Return')], true],
      ['confirm, Escape', "window.confirm('Go on?')", [dialogKey('Escape')], false],
      ['alert', "window.alert('Saved.')", [dialogKey('Return')], null],
      ['prompt, its default text', "window.prompt('Name for this layout preset:', 'Mine')", [dialogKey('Return')], 'Mine'],
      ['prompt, typed', "window.prompt('Your name?', '')", [['type', '--delay', '20', 'Camp'], dialogKey('Return')], 'Camp'],
      ['prompt, Escape', "window.prompt('Your name?', 'x')", [dialogKey('Escape')], null],
    ];
    for (const [what, script, keys, expected] of cases) {
      await later(script);
      await driveNamedDialog(TITLE, keys);
      assert.equal(await answer(), expected, what);
    }
  });

  test('a box left open for long is no page that stopped answering', async (t) => {
    if (!(await canDriveDialogs())) return t.skip('no display or no xdotool');
    const { execFileSync } = await import('node:child_process');
    await later("window.confirm('Still there?')");
    await driveNamedDialog(TITLE, []);
    // Past the time after which a page that does not answer its shell is said to hang.
    await sleep(13000);
    let stall = '';
    try {
      stall = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^The Page Is Not Responding$']).toString();
    } catch {
      // none found
    }
    await driveNamedDialog(TITLE, [dialogKey('Return')]);
    assert.equal(await answer(), true);
    assert.equal(stall, '', 'the program said the page does not respond while it waited for the player');
  });

  test('deleting a profile asks in the program\'s box; Escape keeps it, OK deletes it', async (t) => {
    if (!(await canDriveDialogs())) return t.skip('no display or no xdotool');
    const label = await createProfile(session, { name: 'Doomed', port: 4000 });
    const listed = () => session.executeScript(
      'return [...document.getElementById("profile-select").options].map((o) => o.textContent)');
    const modal = await session.findElement(By.id('profile-modal'));
    const askToDelete = async () => {
      await session.findElement(By.id('edit-profile-btn')).click();
      await session.wait(until.elementIsVisible(modal), WAIT, 'the profile editor did not open');
      await session.executeScript('setTimeout(() => document.getElementById("prof-delete-btn").click(), 0)');
    };

    await askToDelete();
    await driveNamedDialog(TITLE, []);
    console.log('screenshot:', await saveDisplayShot('script-dialog-delete-profile'));
    await driveNamedDialog(TITLE, [dialogKey('Escape')]);
    assert.ok((await listed()).includes(label), 'refused: the profile stays');
    assert.equal(await modal.isDisplayed(), true, 'refused: the editor stays open');
    await session.executeScript('document.getElementById("prof-cancel-btn")?.click()');
    await session.wait(until.elementIsNotVisible(modal), WAIT);

    await askToDelete();
    await driveNamedDialog(TITLE, [dialogKey('Return')]);
    await session.wait(async () => !(await listed()).includes(label), WAIT, 'accepted: the profile is deleted');
  });
});
