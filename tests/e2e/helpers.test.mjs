// The Helpers window in the real program: a profile made in the page, triggers, a timer,
// a vitals trigger and an alias made in its editors and wizards, the whole catalogue
// installed, the native file dialog; then the game's lines coloured and answered, and
// all of it still there and firing after the program starts again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import {
  WAIT, acceptDisclaimer, canDriveDialogs, chosenProfile, createProfile, dialogKey, driveNamedDialog, inPage, openProgram,
  saveScreenshot, startProgram, stopPrivateProgram, systemMessages, typeInto, typePathKeys,
} from './harness.mjs';
import { gmcp } from './fake-game-server.mjs';
import { CATALOG_LINES } from '../support/catalog-lines.js';
import { TRIGGER_CATALOG } from '../../dist/trigger-catalog.js';

const catalogLines = Object.values(CATALOG_LINES);
const greeting =
  '\xff\xfb\xc9' +
  'Welcome to the arena.\r\n' +
  'The troll attacks you.\r\n' +
  'A bell rings in the distance.\r\n' +
  catalogLines.map((l) => l + '\r\n').join('') +
  gmcp('char.vitals {"hp":20,"maxhp":100,"gp":5,"maxgp":10}') +
  'The end of the greeting.\r\n';

describe('the Helpers window in the real program', () => {
  let service;
  let driver;
  let session;
  let game;

  before(async () => {
    ({ game, service, driver, session } = await startProgram({ greeting }));
  });

  after(() => stopPrivateProgram({ session, driver, service, game }));

  const click = async (id) => {
    const el = await session.findElement(By.id(id));
    await session.wait(until.elementIsVisible(el), WAIT, `#${id} is not shown`);
    await el.click();
  };
  const clickCss = async (css) => {
    const el = await session.findElement(By.css(css));
    await session.wait(until.elementIsVisible(el), WAIT, `${css} is not shown`);
    await el.click();
  };
  const shown = async (id) => session.wait(until.elementIsVisible(await session.findElement(By.id(id))), WAIT, `#${id} did not open`);
  const closed = async (id) => session.wait(until.elementIsNotVisible(await session.findElement(By.id(id))), WAIT, `#${id} did not close`);
  const tick = (id, on = true) => session.executeScript(`const e = document.getElementById(arguments[0]);
    if (e.checked !== arguments[1]) e.click();`, id, on);
  // Switches the type of the last action row of an editor.
  const rowType = (container, type) => session.executeScript(`const s = document.querySelector(arguments[0] + ' .action-type');
    s.value = arguments[1]; s.dispatchEvent(new Event('change'));`, lastRow(container), type);
  const lastRow = (container) => `#${container} .action-row:last-child`;
  const waitMessage = (text) => session.wait(async () => (await systemMessages(session)).includes(text), WAIT, `no message "${text}"`);
  const count = (text) => game.bytes().split(text).length - 1;

  // Each output line's text with the colours the page shows for it.
  const lineLooks = () => session.executeScript(`
    return [...document.querySelectorAll('#game-output > .game-line')].map((e) => {
      const s = getComputedStyle(e);
      return { text: e.textContent, color: s.color, bg: s.backgroundColor, weight: s.fontWeight, styled: !!e.getAttribute('style') };
    });`);
  // What a CSS colour computes to in the page.
  const computed = (colours) => session.executeScript(`
    const probe = document.createElement('span');
    document.body.appendChild(probe);
    const out = arguments[0].map((c) => { probe.style.color = ''; probe.style.color = c; return getComputedStyle(probe).color; });
    probe.remove();
    return out;`, colours);

  async function connectAndWaitForGreeting() {
    await click('connect-btn');
    await session.wait(async () => (await lineLooks()).some((l) => l.text === 'The end of the greeting.'), WAIT, 'the greeting did not arrive');
  }

  test('made in the editors and wizards, coloured and answered, kept across a restart', async (t) => {
    try {
      await run(t);
    } catch (e) {
      console.log('screenshot:', await saveScreenshot(session, 'helpers-failure').catch(() => null));
      const state = await inPage(session, `const B = window.__BRIMBLE__;
        const out = {};
        for (const c of ['get_profiles', 'get_settings']) { try { out[c] = await B.core.invoke(c); } catch (e) { out[c] = 'failed: ' + e; } }
        return out;`).catch((x) => String(x));
      console.log('state:', JSON.stringify(state).slice(0, 2000));
      throw e;
    }
  });

  async function run(t) {
    await acceptDisclaimer(session);
    const label = await createProfile(session, { name: 'Helpers Realm', port: game.port });

    // A plain trigger with a whole-line highlight.
    await click('automation-btn');
    await shown('automation-modal');
    await click('add-trigger-btn');
    await shown('trigger-editor-modal');
    await typeInto(session, 'tg-name', 'Bell');
    await typeInto(session, 'tg-pattern', 'A bell rings');
    await click('tg-add-action');
    await rowType('tg-actions', 'Highlight');
    await session.executeScript(`const bg = document.querySelector(arguments[0] + ' .action-bg');
      bg.value = '#aa0000'; bg.dispatchEvent(new Event('input'));`, lastRow('tg-actions'));
    await clickCss(lastRow('tg-actions') + ' .action-line');
    await click('tg-save');
    await closed('trigger-editor-modal');

    // A regex trigger that answers.
    await click('add-trigger-btn');
    await typeInto(session, 'tg-name', 'Attack');
    await typeInto(session, 'tg-pattern', '(\\w+) attacks you');
    await tick('tg-regex');
    await click('tg-add-action');
    await session.findElement(By.css(lastRow('tg-actions') + ' .action-text')).sendKeys('kill $1');
    await click('tg-save');
    await closed('trigger-editor-modal');

    // The native file dialog of a sound row.
    if (await canDriveDialogs()) {
      const sound = path.join(fs.mkdtempSync(path.join(process.env.HOME || '/tmp', 'sound-')), 'bell.wav');
      fs.writeFileSync(sound, 'RIFF');
      await click('add-trigger-btn');
      await click('tg-add-action');
      await rowType('tg-actions', 'PlaySound');
      await clickCss(lastRow('tg-actions') + ' .action-browse');
      await driveNamedDialog('Select Sound File', typePathKeys(sound));
      const field = await session.findElement(By.css(lastRow('tg-actions') + ' .action-text'));
      await session.wait(async () => (await field.getAttribute('value')) === sound, WAIT, 'the picked file did not reach the field');
      await click('tg-cancel');
      await closed('trigger-editor-modal');
    } else {
      t.diagnostic('no display or no xdotool: the file dialog is not driven');
    }

    // A timer started on connect and a vitals trigger.
    await clickCss('.automation-tab[data-tab="timers"]');
    await click('add-timer-btn');
    await typeInto(session, 'tm-name', 'Tick');
    await typeInto(session, 'tm-duration', '1');
    await tick('tm-auto-start');
    await click('tm-add-action');
    await rowType('tm-actions', 'LocalMessage');
    await session.findElement(By.css(lastRow('tm-actions') + ' .action-text')).sendKeys('tick tock');
    await click('tm-save');
    await closed('timer-editor-modal');
    await clickCss('.automation-tab[data-tab="vitals"]');
    await click('add-vitals-btn');
    await typeInto(session, 've-name', 'Low HP');
    await typeInto(session, 've-value', '30');
    await tick('ve-percentage');
    await click('ve-add-action');
    await rowType('ve-actions', 'LocalMessage');
    await session.findElement(By.css(lastRow('ve-actions') + ' .action-text')).sendKeys('Low HP!');
    await click('ve-save');
    await closed('vitals-editor-modal');

    // The alias wizard with the backend's own preview.
    await clickCss('.automation-tab[data-tab="aliases"]');
    await click('alias-wizard-btn');
    await shown('alias-wizard-modal');
    await typeInto(session, 'aw-keyword', 'gt');
    await click('aw-next');
    await session.findElement(By.css('#aw-rows input')).sendKeys('give $1$ to $2$');
    await click('aw-next');
    await session.wait(async () => (await session.findElement(By.id('aw-output')).getText()) === '\u2192 give one to two', WAIT, 'no preview');
    await session.findElement(By.id('aw-sample')).sendKeys(Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, 'bob');
    await session.wait(async () => (await session.findElement(By.id('aw-output')).getText()) === '\u2192 give one to bob', WAIT, 'no preview after typing');
    await click('aw-next');
    await closed('alias-wizard-modal');
    await waitMessage('Created alias "gt".');

    // The whole catalogue.
    await clickCss('.automation-tab[data-tab="triggers"]');
    await click('trigger-catalog-btn');
    await shown('trigger-catalog-modal');
    for (const box of await session.findElements(By.css('.catalog-select-all'))) {
      await session.executeScript('arguments[0].scrollIntoView({ block: "center" })', box);
      await box.click();
    }
    const rows = TRIGGER_CATALOG.reduce((n, c) => n + c.rows.length, 0);
    assert.equal(await session.findElement(By.id('catalog-install-btn')).getText(), `Install Selected (${rows})`);
    await click('catalog-install-btn');
    await waitMessage(`Installed ${rows} triggers from the catalog.`);
    await saveScreenshot(session, 'helpers-catalog-installed');
    await session.executeScript(`document.querySelector('#trigger-catalog-modal .modal-close').click();
      document.querySelector('#automation-modal .modal-close').click();`);

    await connectAndWaitForGreeting();
    assert.ok(await game.waitFor('kill troll\r\n'), `the server got ${JSON.stringify(game.bytes())}`);
    await waitMessage('tick tock');
    await waitMessage('Low HP!');
    const looks = await lineLooks();
    const bell = looks.find((l) => l.text === 'A bell rings in the distance.');
    const [red, yellow] = await computed(['#aa0000', '#ffff00']);
    assert.deepEqual([bell.bg, bell.color], [red, yellow], JSON.stringify(bell));
    for (const line of catalogLines) {
      const look = looks.find((l) => l.text === line);
      const matching = TRIGGER_CATALOG.flatMap((c) => c.rows).filter((r) => new RegExp(r.pattern).test(line));
      const wanted = await computed(matching.map((r) => r.actions[0].fg));
      assert.ok(look && look.styled && wanted.includes(look.color), `${line}: ${JSON.stringify(look)} wants ${wanted}`);
    }

    // The alias, typed.
    const input = await session.findElement(By.id('command-input'));
    await input.sendKeys('gt sword mirabel', Key.ENTER);
    assert.ok(await game.waitFor('give sword to mirabel\r\n'), `the server got ${JSON.stringify(game.bytes())}`);

    // A wizard trigger from an output line.
    const opened = await inPage(session, `
      const line = [...document.querySelectorAll('#game-output > .game-line')].find((e) => e.textContent === 'The troll attacks you.');
      window.openTriggerWizardFromLine(line.__segments);
      return document.getElementById('tw-text').value;`);
    assert.deepEqual(opened, { ok: true, value: 'The troll attacks you.' });
    await shown('trigger-wizard-modal');
    await click('tw-next');
    await click('tw-next');
    await click('tw-next');
    await closed('trigger-wizard-modal');
    await waitMessage('Trigger created: The troll attacks you.');
    await saveScreenshot(session, 'helpers-first-run');
    await click('disconnect-btn');

    // Starting again: the records are listed and fire again.
    await session.quit();
    session = await openProgram(driver);
    await acceptDisclaimer(session);
    await session.wait(async () => (await chosenProfile(session)) === label, WAIT, 'the last profile was not chosen at start-up');
    // Helpers opens, this time through the palette command, once the profile is loaded.
    await session.wait(async () => {
      const run = await inPage(session, `const m = await import('./keyboard-manager.js');
        m.executeCommand('automation');
        return m.getCommand('automation').name;`);
      assert.deepEqual(run, { ok: true, value: 'Open Helpers' });
      return (await session.findElement(By.id('automation-modal'))).isDisplayed();
    }, WAIT, 'Helpers did not open after the restart');
    const names = await session.executeScript(`return [...document.querySelectorAll('#triggers-list .automation-row-name')].map((e) => e.textContent);`);
    assert.deepEqual(names.slice(0, 2), ['Bell', 'Attack']);
    assert.equal(names.at(-1), 'The troll attacks you.');
    assert.equal(names.length, 3 + TRIGGER_CATALOG.reduce((n, c) => n + c.rows.length, 0));
    // Unticking a trigger dims its row at once and saves: it fires no more.
    const firstRow = '#triggers-list .automation-row:first-child';
    await clickCss(firstRow + ' .automation-toggle');
    await session.wait(() => session.executeScript('return document.querySelector(arguments[0]).classList.contains("disabled")', firstRow),
      WAIT, 'the unticked row was not dimmed');
    await session.wait(async () => {
      const stored = await inPage(session, `const id = document.getElementById('profile-select').value;
        return (await window.__BRIMBLE__.core.invoke('get_profile', { id })).triggers[0].enabled;`);
      return stored.ok && stored.value === false;
    }, WAIT, 'the unticked trigger was not saved');
    await saveScreenshot(session, 'helpers-unticked');
    // "Delete All" asks through the native question dialog.
    if (await canDriveDialogs()) {
      await clickCss('.automation-tab[data-tab="vitals"]');
      await click('delete-all-vitals-btn');
      await driveNamedDialog('Delete All Vitals Triggers', [dialogKey('Return')]);
      await waitMessage('Deleted all 1 vitals triggers.');
      assert.equal(await session.findElement(By.id('vitals-list')).getText(), 'No vitals triggers configured');
    }
    await session.executeScript(`document.querySelector('#automation-modal .modal-close').click();`);
    const before = count('kill troll\r\n');
    await connectAndWaitForGreeting();
    await session.wait(() => count('kill troll\r\n') > before, WAIT, 'the trigger did not answer after the restart');
    await session.wait(async () => {
      const l = (await lineLooks()).find((x) => x.text === 'The troll attacks you.');
      return l && l.color === (await computed(['#ff0000']))[0];
    }, WAIT, 'the wizard trigger did not colour its line after the restart');
    const again = (await lineLooks()).find((l) => l.text === 'A bell rings in the distance.');
    assert.notEqual(again.bg, red, 'the unticked trigger still fired');
    console.log('screenshot:', await saveScreenshot(session, 'helpers-after-restart'));
    await click('disconnect-btn');
  }
});
