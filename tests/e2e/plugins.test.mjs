// Plugins in the real program: a plugin in the data folder loads, echoes, rewrites a
// typed command on its way to the game, keeps a stored value over a restart and is
// reloaded when its script changes; the plugin manager installs one through the folder
// dialog, disables, enables and removes it, and the README's minimal plugin installs as it says.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import {
  WAIT, acceptDisclaimer, canDriveDialogs, dialogKey, driveNamedDialog, inPage, openProgram, privateFolders, root,
  saveScreenshot, sleep, startDriver, startProgram, stopPrivateProgram, systemMessages, typePathKeys,
} from './harness.mjs';

const B = 'window.__BRIMBLE__';

const script = (version) => `client.echo('[e2e] loaded ${version}');
client.intercept.outgoing((c) => (c === 'look' ? 'look around' : undefined));
client.on('line', (l) => { if (l.text.includes('Welcome to Fakeland')) client.echo('[e2e] saw the welcome'); });
client.storage.get('starts').then((n) => {
  const starts = (n || 0) + 1;
  client.echo('[e2e] start ' + starts);
  return client.storage.set('starts', starts);
}).then(() => client.storage.set('scratch', true)).then(() => client.storage.delete('scratch'));`;

function writePlugin(dir, manifest, files) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify(manifest, null, 2));
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
}

describe('plugins in the real program', () => {
  let top, env, dataDir, pluginDir;
  let service;
  let driver;
  let session;
  let game;

  const messages = () => systemMessages(session);
  const waitForMessage = async (text) => {
    try {
      await session.wait(async () => (await messages()).includes(text), WAIT);
    } catch {
      throw new Error(`no message "${text}" among:\n${(await messages()).join('\n')}`);
    }
  };

  async function start() {
    driver = await startDriver({ env });
    session = await openProgram(driver);
    await acceptDisclaimer(session);
  }
  async function stop() {
    if (session) await session.quit().catch(() => {});
    if (driver) await driver.stop();
    session = null;
    driver = null;
  }

  // "+ Install" in the Plugins section (where the settings dialog opens), the folder picked in its dialog.
  async function installFrom(source) {
    const shown = async () => {
      const found = await session.findElements(By.id('install-plugin-btn'));
      return found.length === 1 && found[0].isDisplayed();
    };
    if (!(await shown())) await (await session.findElement(By.id('settings-btn'))).click();
    await session.wait(shown, WAIT, 'the Plugins section did not show');
    await (await session.findElement(By.id('install-plugin-btn'))).click();
    await driveNamedDialog('Select Plugin Folder', typePathKeys(source));
  }

  before(async () => {
    ({ top, env, dataDir } = await privateFolders('brimble-plugins-'));
    // The folder dialog opens in the working folder, not in "Recent", where a typed
    // folder path cannot be chosen.
    env.GSETTINGS_BACKEND = 'keyfile';
    fs.mkdirSync(path.join(env.XDG_CONFIG_HOME, 'glib-2.0', 'settings'), { recursive: true });
    fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'glib-2.0', 'settings', 'keyfile'), "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
    pluginDir = path.join(dataDir, 'plugins', 'e2e-echo');
    writePlugin(pluginDir, { id: 'e2e-echo', name: 'E2E Echo', version: '1.0.0', panel: { html: 'panel.html', css: 'panel.css', title: 'Echo' } }, {
      'index.js': script('v1'),
      'panel.html': '<div class="echo-box">Echo panel</div>',
      'panel.css': '.echo-box { color: rgb(0, 200, 0); padding: 8px; }',
    });
    ({ game, service, driver, session } = await startProgram({ greeting: 'Welcome to Fakeland\r\n', env, accept: true }));
  });

  after(() => stopPrivateProgram({ session, driver, service, game, top }));

  test('a plugin in the data folder loads, echoes, sees lines and rewrites a typed command', async () => {
    await waitForMessage('[e2e] loaded v1');
    await waitForMessage('[e2e] start 1');
    const color = await session.executeScript(
      'const b = document.querySelector("[data-plugin-panel=\\"e2e-echo\\"] .echo-box"); return b && getComputedStyle(b).color');
    assert.equal(color, 'rgb(0, 200, 0)');
    const r = await inPage(session, `return ${B}.core.invoke('connect', { host: '127.0.0.1', port: arguments[0] })`, game.port);
    assert.equal(r.ok, true, JSON.stringify(r));
    await waitForMessage('[e2e] saw the welcome');
    const input = await session.findElement(By.id('command-input'));
    await session.wait(async () => input.isEnabled(), WAIT);
    await input.sendKeys('look', Key.ENTER);
    assert.ok(await game.waitFor('look around\r\n'), `the game got ${JSON.stringify(game.bytes())}`);
    await saveScreenshot(session, 'plugins-loaded');
  });

  test('a changed script is reloaded in place', async () => {
    fs.writeFileSync(path.join(pluginDir, 'index.js'), script('v2'));
    await waitForMessage('[e2e] loaded v2');
    const count = await session.executeScript('return document.querySelectorAll("script[data-plugin=\\"e2e-echo\\"]").length');
    assert.equal(count, 1);
  });

  test('the stored value survives a restart', async () => {
    await session.wait(async () => (await messages()).includes('[e2e] start 2'), WAIT); // the reload started once more
    // Written, then a scratch key set and deleted again.
    const stored = () => JSON.parse(fs.readFileSync(path.join(pluginDir, 'storage.json'), 'utf8'));
    const end = Date.now() + WAIT;
    while (JSON.stringify(stored()) !== '{"starts":2}' && Date.now() < end) await sleep(50);
    assert.deepEqual(stored(), { starts: 2 });
    await stop();
    await start();
    await waitForMessage('[e2e] start 3');
    await waitForMessage('[e2e] loaded v2');
  });

  test('"+ Install" through the folder dialog, then disable, enable and remove', async (t) => {
    if (!(await canDriveDialogs())) return t.skip('no display or no xdotool');
    const source = path.join(top, 'src', 'fresh-plugin');
    writePlugin(source, { id: 'e2e-fresh', name: 'Fresh One', version: '0.2.0', description: 'Installed by the test' }, {
      'index.js': "client.echo('[e2e] fresh running'); client.onUnload(() => client.echo('[e2e] fresh unloading'));",
      'README.md': '## Fresh\nA plugin from **a folder**.',
    });
    await installFrom(source);
    await waitForMessage('Plugin "Fresh One" is now active.');
    const said = await messages();
    assert.ok(said.includes('Installing plugin from: ' + source), said.join('\n'));
    assert.ok(said.includes('Installed plugin: Fresh One (e2e-fresh) v0.2.0'));
    assert.ok(said.includes('[e2e] fresh running'));
    assert.ok(fs.existsSync(path.join(dataDir, 'plugins', 'e2e-fresh', 'index.js')));
    const card = By.css('[data-plugin-card="e2e-fresh"]');
    await session.wait(async () => (await session.findElement(card).findElement(By.css('.plugin-more-btn'))).isDisplayed(), WAIT);
    await saveScreenshot(session, 'plugins-manager');

    const settings = () => inPage(session, `return ${B}.core.invoke('get_settings')`).then((r) => r.value.disabled_plugins);
    const flip = async () => (await session.findElement(card)).findElement(By.css('.plugin-toggle-slider')).then((s) => s.click());
    // The page's questions are the program's boxes: the click that asks returns once one is
    // answered, and the box's text is read from the page's call.
    await session.executeScript(`const ask = window.confirm;
      window.confirm = (q) => { window.__e2eAsked = q; return ask.call(window, q); };`);
    const answered = async (click) => {
      const clicked = click();
      await driveNamedDialog('Brimble', [dialogKey('Return')]);
      await clicked;
      return session.executeScript('return window.__e2eAsked');
    };
    assert.equal(await answered(flip), 'Are you sure you want to disable "Fresh One"?');
    await waitForMessage('[e2e] fresh unloading');
    await session.wait(async () => (await settings()).includes('e2e-fresh'), WAIT);
    assert.equal(await session.executeScript('return window.__brimblePlugins["e2e-fresh"].client'), null);

    // The watcher may also have reloaded the new files once since the install: count from here.
    const runs = async () => (await messages()).filter((m) => m === '[e2e] fresh running').length;
    const ranBefore = await runs();
    await flip();
    await session.wait(async () => !(await settings()).includes('e2e-fresh'), WAIT);
    await session.wait(async () => (await runs()) > ranBefore, WAIT, 'enabling did not run the plugin again');

    const remove = async () => (await session.findElement(card)).findElement(By.css('.plugin-remove-btn')).then((b) => b.click());
    assert.equal(await answered(remove), 'Remove plugin "Fresh One"?');
    await waitForMessage('Removed: Fresh One');
    assert.equal(fs.existsSync(path.join(dataDir, 'plugins', 'e2e-fresh')), false);
    assert.equal(await session.executeScript('return "e2e-fresh" in window.__brimblePlugins'), false);
    await saveScreenshot(session, 'plugins-removed');
  });

  test("the README's minimal plugin installs from a folder and says what the README says", async (t) => {
    if (!(await canDriveDialogs())) return t.skip('no display or no xdotool');
    const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
    const example = readme.slice(readme.indexOf('A minimal plugin'));
    // The indented block after "`name`:".
    const block = (name) => {
      const lines = example.slice(example.indexOf('`' + name + '`:\n')).split('\n').slice(2);
      const end = lines.findIndex((l) => l !== '' && !l.startsWith('    '));
      return lines.slice(0, end).map((l) => l.slice(4)).join('\n').trim() + '\n';
    };
    const source = path.join(top, 'src', 'readme-plugin');
    fs.mkdirSync(source, { recursive: true });
    fs.writeFileSync(path.join(source, 'manifest.json'), block('manifest.json'));
    fs.writeFileSync(path.join(source, 'index.js'), block('index.js'));
    const manifest = JSON.parse(block('manifest.json'));
    assert.deepEqual(Object.keys(manifest), ['id', 'name', 'version'], 'only the required keys');

    const earlier = (await messages()).length;
    await installFrom(source);
    await waitForMessage('Plugin "Hello" is now active.');
    const said = (await messages()).slice(earlier);
    const promised = ['Installed plugin: Hello (hello) v1.0.0', '[hello] running', 'Plugin "Hello" is now active.'];
    for (const m of promised) assert.ok(example.includes(m), `the README says ${m}`);
    assert.deepEqual(said.filter((m) => promised.includes(m)), promised, said.join('\n'));
    assert.ok(fs.existsSync(path.join(dataDir, 'plugins', 'hello', 'index.js')));

    // Its line handler answers the game.
    const r = await inPage(session, `return ${B}.core.invoke('connect', { host: '127.0.0.1', port: arguments[0] })`, game.port);
    assert.equal(r.ok, true, JSON.stringify(r));
    await session.wait(async () => (await session.findElement(By.id('command-input'))).isEnabled(), WAIT);
    game.send('You are hungry.\r\n');
    assert.ok(await game.waitFor('eat bread\r\n'), `the game got ${JSON.stringify(game.bytes())}`);
  });
});
