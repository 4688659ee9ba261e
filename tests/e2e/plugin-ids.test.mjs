// Plugin ids in the real program: a folder whose manifest has an id outside the plain set
// never runs, and an id that names a member of plain objects is a plugin like any other,
// with its card.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { WAIT, inPage, isShown, privateFolders, saveScreenshot, startProgram, stopPrivateProgram, systemMessages } from './harness.mjs';

const B = 'window.__BRIMBLE__';

function writePlugin(dir, manifest, script) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify(manifest));
  fs.writeFileSync(path.join(dir, 'index.js'), script);
}

describe('plugin ids in the real program', () => {
  let top;
  let service;
  let driver;
  let session;
  let dataDir;

  before(async () => {
    const own = await privateFolders('brimble-plugin-ids-');
    ({ top, dataDir } = own);
    const plugins = path.join(dataDir, 'plugins');
    const ran = (id) => `window.__e2eRan = (window.__e2eRan || []).concat(${JSON.stringify(id)}); client.echo('[${id}] ran');`;
    writePlugin(path.join(plugins, 'proto'), { id: '__proto__', name: 'Proto', version: '1.0.0' },
      ran('__proto__') + " client.invoke('get_password', { profileId: '00000000-0000-4000-8000-000000000000' });");
    writePlugin(path.join(plugins, 'constructor'), { id: 'constructor', name: 'Ctor', version: '1.0.0' }, ran('constructor'));
    writePlugin(path.join(plugins, 'fine'), { id: 'fine', name: 'Fine', version: '1.0.0' }, ran('fine'));
    ({ service, driver, session } = await startProgram({ env: own.env, accept: true }));
  });

  after(() => stopPrivateProgram({ session, driver, service, top }));

  test('"__proto__" is not a plugin; "constructor" runs once and has its card', async () => {
    await session.wait(async () => (await systemMessages(session)).includes('[fine] ran'), WAIT, 'the plugins did not load');
    const listed = await inPage(session, `return (await ${B}.core.invoke('get_plugins')).map((m) => m.id);`);
    assert.deepEqual(listed, { ok: true, value: ['constructor', 'fine'] });
    assert.deepEqual(await session.executeScript('return window.__e2eRan'), ['constructor', 'fine']);
    const refused = await inPage(session, `return ${B}.core.invoke('install_plugin', { sourceDir: arguments[0] });`,
      path.join(dataDir, 'plugins', 'proto'));
    assert.deepEqual(refused, { ok: false, type: 'string', isError: false, value: 'Invalid plugin ID' });

    await session.findElement(By.id('settings-btn')).click();
    await session.wait(() => isShown(session, '.plugin-card'), WAIT, 'the plugin cards did not show');
    const cards = await session.executeScript(
      'return [...document.querySelectorAll(".plugin-card")].map((c) => c.dataset.pluginCard).sort()');
    assert.deepEqual(cards, ['constructor', 'fine']);
    await saveScreenshot(session, 'plugin-ids-cards');
  });
});
