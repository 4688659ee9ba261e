// First start in a fresh data folder, the command palette and themes, output search and
// tab completion in the real program; then a restart keeps the custom theme.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import {
  WAIT, acceptDisclaimer, canDriveDialogs, createProfile, driveNamedDialog, inPage, openProgram, privateFolders, root,
  saveScreenshot, startProgram, stopPrivateProgram, typePathKeys,
} from './harness.mjs';

const greeting = 'You see 12 gold coins and a \x1b[36mglittering\x1b[0m sword.\r\nA swordsman waits here.\r\n';

const chord = (session, ...keys) => {
  let a = session.actions({ async: true });
  const mods = keys.slice(0, -1);
  for (const m of mods) a = a.keyDown(m);
  a = a.sendKeys(keys.at(-1));
  for (const m of mods.reverse()) a = a.keyUp(m);
  return a.perform();
};

const visible = (session, id) => session.executeScript(
  'const e = document.getElementById(arguments[0]); return !!e && !e.classList.contains("hidden") && e.getClientRects().length > 0;', id);

describe('first launch, palette and themes in the real program', () => {
  let top;
  let service;
  let driver;
  let session;
  let game;

  before(async () => {
    const own = await privateFolders('brimble-first-launch-');
    top = own.top;
    ({ game, service, driver, session } = await startProgram({ greeting, env: own.env }));
  });

  after(() => stopPrivateProgram({ session, driver, service, game, top }));

  test('first start: only the disclaimer, then the coaching marks', async () => {
    const agree = await session.findElement(By.id('disclaimer-agree-btn'));
    await session.wait(until.elementIsVisible(agree), WAIT, 'the disclaimer did not show');
    await session.wait(async () => (await session.findElement(By.id('disclaimer-content')).getText()).includes('Welcome to Brimble'), WAIT);
    const others = () => session.executeScript(`return {
      marks: document.querySelectorAll('.coaching-mark').length,
      profiles: document.getElementById('profile-select').options.length,
      open: [...document.querySelectorAll('.modal:not(.hidden)')].map((m) => m.id) };`);
    assert.deepEqual(await others(), { marks: 0, profiles: 1, open: ['disclaimer-modal'] });
    console.log('screenshot:', await saveScreenshot(session, 'first-start-disclaimer'));
    // A click beside the dialog leaves it open.
    await session.actions({ async: true }).move({ x: 5, y: 400 }).click().perform();
    assert.equal(await agree.isDisplayed(), true);
    await agree.click();
    await session.wait(async () => (await others()).marks >= 1, WAIT, 'no coaching marks');
    // One tip at a time, in order; with no panel on the screen only the settings tip, never over a dialog.
    const tips = await session.executeScript(`return [...document.querySelectorAll('.coaching-mark')].map((b) => {
      const r = b.getBoundingClientRect();
      return { n: b.querySelector('.coaching-mark-badge').textContent, shown: b.style.display !== 'none',
        inside: r.left >= 8 && r.right <= innerWidth - 8 && r.top >= 8 && r.bottom <= innerHeight - 8 };
    });`);
    assert.deepEqual(tips.map((t) => t.n), ['1']);
    const dialogs = (await others()).open;
    assert.equal(tips[0].shown, dialogs.length === 0, JSON.stringify(dialogs));
    if (tips[0].shown) assert.ok(tips[0].inside, JSON.stringify(tips));
    console.log('screenshot:', await saveScreenshot(session, 'first-start-coaching-marks'));
    await session.findElement(By.css('.coaching-mark-got-it')).click();
    const flag = await session.executeScript(`return [document.querySelectorAll('.coaching-mark').length, localStorage.getItem('coachingMarksShown')];`);
    assert.deepEqual(flag, [0, '1']);
  });

  test('Ctrl+Shift+P, "theme", Enter opens the theme editor; a saved theme is applied', async () => {
    await chord(session, Key.CONTROL, Key.SHIFT, 'p');
    const field = await session.findElement(By.css('#command-palette .cp-input'));
    await session.wait(until.elementIsVisible(field), WAIT, 'the palette did not open');
    await field.sendKeys('theme');
    const first = await session.findElement(By.css('#command-palette .cp-item.selected .cp-item-name'));
    assert.equal(await first.getText(), 'Open Theme Editor');
    console.log('screenshot:', await saveScreenshot(session, 'palette-theme'));
    await field.sendKeys(Key.ENTER);
    await session.wait(async () => visible(session, 'theme-editor-modal'), WAIT, 'the theme editor did not open');
    assert.equal(await visible(session, 'command-palette'), false);

    const name = await session.findElement(By.id('te-name'));
    await name.sendKeys('E2E Sunset');
    // A colour picker's own dialog is the platform's; its value is set as it would leave it.
    await session.executeScript(`
      const p = document.querySelector('#te-vars input[data-var="--bg-primary"]');
      p.value = '#3a1f2b'; p.dispatchEvent(new Event('input', { bubbles: true }));`);
    await session.findElement(By.id('te-preview')).click();
    console.log('screenshot:', await saveScreenshot(session, 'theme-editor-preview'));
    await session.findElement(By.id('te-save')).click();
    await session.wait(async () => !(await visible(session, 'theme-editor-modal')), WAIT, 'the editor did not close');
    const stored = async () => (await inPage(session, `
      const s = await window.__BRIMBLE__.core.invoke('get_settings');
      return s.theme;`)).value;
    await session.wait(async () => (await stored()) === 'custom-e2e-sunset', WAIT, 'the theme was not stored');
    const bg = await session.executeScript(`return getComputedStyle(document.documentElement).getPropertyValue('--bg-primary').trim();`);
    assert.equal(bg, '#3a1f2b');
  });

  test('game lines are found by Ctrl+F and completed by Tab', async () => {
    await createProfile(session, { name: 'Fake', port: game.port });
    await session.findElement(By.id('connect-btn')).click();
    const input = await session.findElement(By.id('command-input'));
    await session.wait(async () => input.isEnabled(), WAIT, 'not connected');
    await session.wait(async () => (await session.findElement(By.id('game-output')).getText()).includes('A swordsman waits here.'), WAIT,
      'the game lines did not show');

    await input.click();
    await chord(session, Key.CONTROL, 'f');
    const field = await session.findElement(By.id('output-search-input'));
    await session.wait(until.elementIsVisible(field), WAIT, 'the find bar did not open');
    await field.sendKeys('SWORD');
    const count = await session.findElement(By.id('output-search-count'));
    await session.wait(async () => (await count.getText()) === '2 of 2', WAIT, 'no "2 of 2"');
    const marks = await session.executeScript(`return [...document.querySelectorAll('mark.search-hit')].map((m) => [m.textContent, m.classList.contains('search-hit-active')]);`);
    assert.deepEqual(marks, [['sword', false], ['sword', true]], 'the newest match is current');
    console.log('screenshot:', await saveScreenshot(session, 'output-search'));
    // A match may cross a colour change: it is marked in each run it covers.
    await chord(session, Key.CONTROL, 'a');
    await field.sendKeys('a glittering sword');
    await session.wait(async () => (await count.getText()) === '1 of 1', WAIT, 'no match across the colour runs');
    const across = await session.executeScript(`return [...document.querySelectorAll('mark.search-hit')].map((m) => [m.textContent, m.classList.contains('search-hit-active')]);`);
    assert.deepEqual(across, [['a ', true], ['glittering', true], [' sword', true]]);
    await field.sendKeys(Key.ESCAPE);
    await session.wait(until.elementIsNotVisible(field), WAIT, 'Escape did not close the bar');
    assert.equal(await session.executeScript('return document.activeElement.id'), 'command-input');

    await input.sendKeys('look gl', Key.TAB);
    assert.equal(await input.getAttribute('value'), 'look glittering');
    await input.sendKeys(Key.ENTER);
    assert.ok(await game.waitFor('look glittering\r\n'), `the server got ${JSON.stringify(game.bytes())}`);

    // The registry's Ctrl shortcuts work from the command input; its editing keys stay its own.
    await input.sendKeys('kept');
    await chord(session, Key.CONTROL, 'a');
    const selection = () => session.executeScript('const i = document.getElementById("command-input"); return [document.activeElement.id, i.selectionStart, i.selectionEnd];');
    assert.deepEqual(await selection(), ['command-input', 0, 4], 'Ctrl+A selects the input text');
    const rightHidden = () => session.executeScript('return document.getElementById("dock-right").classList.contains("hidden")');
    const before = await rightHidden();
    await chord(session, Key.CONTROL, 'b');
    assert.equal(await rightHidden(), !before, 'Ctrl+B from the input toggles the right dock');
    await chord(session, Key.CONTROL, 'b');
    const status = () => session.executeScript('return document.getElementById("status-indicator").className');
    assert.equal(await session.executeScript('return document.activeElement.id'), 'command-input');
    await chord(session, Key.CONTROL, Key.SHIFT, 'd');
    await session.wait(async () => (await status()) === 'disconnected', WAIT, 'Ctrl+Shift+D from the input did not disconnect');
    await chord(session, Key.CONTROL, Key.SHIFT, 'c');
    await session.wait(async () => (await status()) === 'connected', WAIT, 'Ctrl+Shift+C did not connect again');
  });

  test('every built-in command runs from the palette', async (t) => {
    const run = async (name) => {
      await chord(session, Key.CONTROL, Key.SHIFT, 'p');
      const field = await session.findElement(By.css('#command-palette .cp-input'));
      await session.wait(until.elementIsVisible(field), WAIT, 'the palette did not open');
      await field.sendKeys(name);
      const first = await session.findElement(By.css('#command-palette .cp-item.selected .cp-item-name'));
      assert.equal(await first.getText(), name);
      await field.sendKeys(Key.ENTER);
    };
    const hidden = (id) => session.executeScript('return document.getElementById(arguments[0]).classList.contains("hidden")', id);
    for (const [name, zone] of [['Toggle Right Dock', 'dock-right'], ['Toggle Left Dock', 'dock-left'], ['Toggle Top Dock', 'dock-top'],
      ['Toggle Bottom Dock', 'dock-bottom'], ['Toggle Above-Command Dock', 'dock-input-top']]) {
      const before = await hidden(zone);
      await run(name);
      assert.equal(await hidden(zone), !before, name);
    }
    await session.executeScript(`window.__e2eClicks = [];
      for (const id of ['automation-btn', 'settings-btn']) document.getElementById(id).addEventListener('click', () => window.__e2eClicks.push(id));`);
    await run('Open Helpers');
    await run('Open Settings');
    assert.deepEqual(await session.executeScript('return window.__e2eClicks'), ['automation-btn', 'settings-btn']);
    await session.executeScript('for (const m of document.querySelectorAll(".modal:not(.hidden)")) m.classList.add("hidden"); document.activeElement.blur();');
    await run('Focus Command Input');
    assert.equal(await session.executeScript('return document.activeElement.id'), 'command-input');
    const status = () => session.executeScript('return document.getElementById("status-indicator").className');
    await run('Disconnect');
    await session.wait(async () => (await status()) === 'disconnected', WAIT, 'not disconnected');
    await run('Connect');
    await session.wait(async () => (await status()) === 'connected', WAIT, 'not connected again');
    await run('Command Palette');
    assert.equal(await visible(session, 'command-palette'), true, 'closed and opened again');
    assert.equal(await session.findElement(By.css('#command-palette .cp-input')).getAttribute('value'), '');
    await chord(session, Key.CONTROL, Key.SHIFT, 'p');
    await session.wait(async () => !(await visible(session, 'command-palette')), WAIT, 'Ctrl+Shift+P did not close it');

    // The map database: the native file dialog, driven by keys.
    if (!(await canDriveDialogs())) return t.skip('no display or no xdotool');
    const db = path.join(top, 'my map.db');
    execFileSync('sqlite3', [db], { input: fs.readFileSync(path.join(root, 'tests/fixtures/zarn/small.sql')) });
    await run('Set Zarn Database Path');
    await driveNamedDialog('Select Zarn Database', typePathKeys(db));
    const said = `[Zarn] Database path set: ${db}`;
    await session.wait(async () => (await session.findElement(By.id('game-output')).getText()).includes(said), WAIT, `no "${said}"`);
    const stored = await inPage(session, `return (await window.__BRIMBLE__.core.invoke('get_settings')).zarn_db_path;`);
    assert.deepEqual(stored, { ok: true, value: db });
  });

  test('after a restart the custom theme is back', async () => {
    await session.quit();
    session = await openProgram(driver);
    assert.equal(await acceptDisclaimer(session), false, 'accepted once, not shown again');
    const r = await inPage(session, `return {
      current: window.__brimbleGetCurrentTheme(),
      bg: getComputedStyle(document.documentElement).getPropertyValue('--bg-primary').trim(),
      body: getComputedStyle(document.body).backgroundColor };`);
    assert.deepEqual(r, { ok: true, value: { current: 'custom-e2e-sunset', bg: '#3a1f2b', body: 'rgb(58, 31, 43)' } });
    console.log('screenshot:', await saveScreenshot(session, 'theme-after-restart'));
  });
});
