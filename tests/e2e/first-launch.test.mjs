// First start in a fresh data folder, the command palette and themes, output search and
// tab completion in the real program; then a restart keeps the custom theme.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { WAIT, acceptDisclaimer, inPage, openProgram, saveScreenshot, startDriver, startVersionService } from './harness.mjs';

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
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'brimble-first-launch-'));
  const env = {
    HOME: path.join(top, 'home'), XDG_DATA_HOME: path.join(top, 'data'), XDG_CONFIG_HOME: path.join(top, 'config'),
    XDG_CACHE_HOME: path.join(top, 'cache'),
  };
  for (const d of Object.values(env)) fs.mkdirSync(d, { recursive: true });
  let service;
  let driver;
  let session;

  before(async () => {
    service = await startVersionService();
    driver = await startDriver({ env });
    session = await openProgram(driver);
  });

  after(async () => {
    if (session) await session.quit().catch(() => {});
    if (driver) await driver.stop();
    if (service) await service.close();
    fs.rmSync(top, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  });

  test('Ctrl+Shift+P, "theme", Enter opens the theme editor; a saved theme is applied', async () => {
    assert.equal(await acceptDisclaimer(session), true, 'a fresh data folder shows the disclaimer');
    await session.findElement(By.tagName('body')).click();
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
