// The panel layout in the real program: pointer drags dock a panel by the right edge
// band, split a slot, undock and resize; after a restart the stored layout comes back.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Origin } from 'selenium-webdriver/lib/input.js';
import { By, until } from 'selenium-webdriver';
import {
  WAIT, acceptDisclaimer, chosenProfile, createProfile, inPage, openProgram, saveScreenshot, startProgram,
  stopPrivateProgram, typeInto,
} from './harness.mjs';
import { columnIds, installTestPanels } from '../page/harness.js';

const PANELS = [{ id: 'alpha' }, { id: 'beta' }, { id: 'gamma' }];

// Test panels as the plugin loader would make them; window.__lm is the layout module.
async function installPanels(session) {
  const r = await inPage(
    session,
    `const lm = await import('./layout-manager.js');
     (${installTestPanels.toString()})(window, arguments[0]);
     window.__lm = lm;
     return true;`,
    PANELS,
  );
  assert.ok(r.ok, JSON.stringify(r));
}

const layout = async (session) => {
  const r = await inPage(session, 'return JSON.parse(JSON.stringify(window.__lm.getLayoutState()));');
  assert.ok(r.ok, JSON.stringify(r));
  return r.value;
};

const rectOf = async (session, selector) => {
  const r = await session.executeScript(
    `const e = document.querySelector(arguments[0]); if (!e) return null;
     const b = e.getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height };`,
    selector,
  );
  assert.ok(r, `no element ${selector}`);
  return r;
};

// Presses at (x1, y1), moves in steps to (x2, y2) and releases, all viewport pixels.
async function drag(session, [x1, y1], [x2, y2]) {
  const at = (x, y) => ({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT });
  let a = session.actions({ async: true }).move(at(x1, y1)).press();
  for (let i = 1; i <= 8; i++) a = a.move({ ...at(x1 + ((x2 - x1) * i) / 8, y1 + ((y2 - y1) * i) / 8), duration: 30 });
  await a.release().perform();
}

const titleAt = async (session, selector) => {
  const r = await rectOf(session, selector);
  return [r.x + 12, r.y + r.h / 2];
};

describe('the panel layout in the real program', () => {
  let service;
  let driver;
  let session;
  let saved;

  before(async () => {
    ({ service, driver, session } = await startProgram());
  });

  after(() => stopPrivateProgram({ session, driver, service }));

  test('dock by the right band, split a slot, undock, drag a splitter', async () => {
    await acceptDisclaimer(session);
    await installPanels(session);
    await inPage(
      session,
      `window.__lm.applyLayout({ zones: {}, hiddenPanels: [], floating: [
        { pluginId: 'alpha', x: 200, y: 120, width: 280, height: 180 },
        { pluginId: 'beta', x: 200, y: 340, width: 280, height: 180 },
        { pluginId: 'gamma', x: 520, y: 120, width: 280, height: 180 }] });
       return true;`,
    );
    const vw = await session.executeScript('return window.innerWidth;');

    await drag(session, await titleAt(session, '[data-floating="alpha"] .floating-title'), [vw - 8, 300]);
    assert.deepEqual(columnIds(await layout(session), 'right'), [['alpha']], 'docked by the right band');
    // over the shown zone the column takes the drop (low on alpha, away from its middle)
    const a = await rectOf(session, '[data-dock-window="alpha"]');
    await drag(session, await titleAt(session, '[data-floating="beta"] .floating-title'), [vw - 100, a.y + a.h * 0.9]);
    assert.deepEqual(columnIds(await layout(session), 'right'), [['alpha', 'beta']]);

    const b = await rectOf(session, '[data-dock-window="beta"]');
    await drag(session, await titleAt(session, '[data-floating="gamma"] .floating-title'), [b.x + b.w * 0.25, b.y + b.h / 2]);
    let doc = await layout(session);
    assert.deepEqual(columnIds(doc, 'right'), [['alpha', 'gamma', 'beta']]);
    assert.deepEqual(doc.zones.right.columns[0].groups.map((g) => g.members), [['gamma', 'beta']], 'a split group');

    await drag(session, await titleAt(session, '[data-dock-window="alpha"] .dock-window-title'), [300, 250]);
    doc = await layout(session);
    assert.deepEqual(columnIds(doc, 'right'), [['gamma', 'beta']], 'undocked');
    assert.deepEqual(doc.floating.map((f) => f.pluginId), ['alpha']);

    const s = await rectOf(session, '#dock-right .dock-group > .dock-splitter');
    await drag(session, [s.x + s.w / 2, s.y + s.h / 2], [s.x + s.w / 2 - 50, s.y + s.h / 2]);
    doc = await layout(session);
    const flex = doc.zones.right.columns[0].windows.map((w) => w.flex);
    assert.ok(flex.every((f) => /^0 0 \d+(\.\d+)?px$/.test(f)), `fixed sizes after the splitter: ${flex}`);
    const [gw, bw] = flex.map((f) => parseFloat(f.slice(4)));
    assert.ok(bw - gw > 80, `gamma narrower than beta: ${gw} / ${bw}`);
    await saveScreenshot(session, 'layout-before-restart');

    // the autosave stores what the window shows
    saved = doc;
    await session.wait(async () => {
      const r = await inPage(session, `return (await window.__BRIMBLE__.core.invoke('get_settings')).layout;`);
      if (!r.ok || !r.value) return false;
      try {
        assert.deepEqual([r.value.zones, r.value.floating], [saved.zones, saved.floating]);
        return true;
      } catch {
        return false;
      }
    }, 10000, 'the layout was not stored');
  });

  test('after a restart the same layout comes back', async () => {
    await session.quit();
    session = await openProgram(driver);
    // No plugins ship with this build: hold the start-up autosave, which would drop the
    // test panels, then give them back and restore.
    await session.executeScript('window.__brimbleSuppressLayoutSave = true;');
    const stored = await inPage(session, `return (await window.__BRIMBLE__.core.invoke('get_settings')).layout;`);
    assert.ok(stored.ok && stored.value, JSON.stringify(stored));
    assert.deepEqual(columnIds(stored.value, 'right'), columnIds(saved, 'right'), 'nothing overwrote the stored layout');
    await installPanels(session);
    const r = await inPage(session, 'window.__brimbleSuppressLayoutSave = false; return await window.__lm.loadSavedLayout();');
    assert.deepEqual(r, { ok: true, value: true });
    const doc = await layout(session);
    assert.deepEqual(doc.zones, saved.zones);
    assert.deepEqual(doc.floating, saved.floating);
    assert.equal(await session.executeScript('return document.querySelectorAll("#dock-right .dock-group .dock-window").length;'), 2);
    // painted frames before the picture
    await inPage(session, 'for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r)); return true;');
    await saveScreenshot(session, 'layout-after-restart');
  });

  test("the connection bar's buttons stay in place whatever the profile's label", async () => {
    const buttons = ['#edit-profile-btn', '#new-profile-btn', '#connect-btn', '#disconnect-btn'];
    const places = async () => Promise.all(['#profile-select', ...buttons].map((b) => rectOf(session, b)));
    await createProfile(session, { name: 'Home', host: '127.0.0.1', port: 4000 });
    const short = await places();
    await saveScreenshot(session, 'connection-bar-short-label');

    await session.findElement(By.id('edit-profile-btn')).click();
    const modal = await session.findElement(By.id('profile-modal'));
    await session.wait(until.elementIsVisible(modal), WAIT, 'the profile editor did not open');
    const host = 'a-very-long-host-name-for-the-realm.ombrelund.example';
    await typeInto(session, 'prof-host', host);
    await session.findElement(By.id('prof-save-btn')).click();
    await session.wait(until.elementIsNotVisible(modal), WAIT, 'the profile editor did not close');
    const label = `Home (${host}:4000)`;
    await session.wait(async () => (await chosenProfile(session)) === label, WAIT, `"${label}" is not the chosen profile`);
    const long = await places();

    assert.deepEqual(long, short, 'the list and the buttons after it keep their places and sizes');
    assert.equal(await session.findElement(By.id('profile-select')).getAttribute('title'), label, 'the whole label in the tooltip');
    await saveScreenshot(session, 'connection-bar-long-label');
  });
});
