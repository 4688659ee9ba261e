// The settings dialog in the real program, in a HOME and XDG folders of this test's own:
// About, session logs in the three forms through the page's own controls and the native
// folder picker, Game Setup reaching the fake game server, and the wipe with its restart.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import {
  WAIT, acceptDisclaimer, canDriveDialogs, chooseFolderKeys, createProfile, dialogKey, driveDialog, driveNamedDialog, privateFolders, programsWithHome,
  saveScreenshot, saveWindowShot, startProgram, stopPrivateProgram, systemMessages, waitFor, waitForRestart,
} from './harness.mjs';

// Lines that come while the log is being opened are not logged: the game says nothing
// until it is open.
const greeting = '';
const colourLines = '\x1b[1;31mA red dragon\x1b[0m roars at \x1b[32myou\x1b[0m.\r\n'
  + '\x1b[38;2;18;52;86mdeep\x1b[0m <sea> & sky\r\n';
const E = '\x1b';
const OPTIONS = [
  'cols 999', 'term xterm256', 'options mxp enabled=on', 'options mxp objectmenus=off', 'options mxp livingmenus=on',
  'options output prompt=default', 'options output temporal_reality=tessaline', 'options output usercolour=on',
  'options output combat=verbose', 'options output map frame=off', 'options output map glance=off',
  'options output map glancecity=off', 'options output map look=off', 'options output map lookcity=off',
  'options output map plain=off', 'options output map reversecolour=off', 'options output map written=off',
  'options output map mxp=off',
];

const text = (session, id) => session.executeScript('return document.getElementById(arguments[0]).textContent', id);

describe('the settings dialog in the real program', () => {
  let top, home, env, dataDir, logDir;
  let service;
  let driver;
  let session;
  let game;
  let restarted;
  const logFiles = [];

  before(async () => {
    ({ top, home, env, dataDir } = await privateFolders('brimble-settings-'));
    logDir = path.join(top, 'logs');
    fs.mkdirSync(logDir);
    ({ game, service, driver, session } = await startProgram({ greeting, env }));
  });

  after(() => stopPrivateProgram({ session, driver, restarted, service, game, top }));

  const openSettings = async () => {
    await session.findElement(By.id('settings-btn')).click();
    await session.wait(until.elementIsVisible(await session.findElement(By.id('settings-modal'))), WAIT, 'no settings dialog');
  };
  const closeSettings = async () => {
    await session.findElement(By.css('#settings-modal .modal-close')).click();
    await session.wait(until.elementIsNotVisible(await session.findElement(By.id('settings-modal'))), WAIT);
  };
  const section = (id) => session.findElement(By.css(`.settings-nav-item[data-settings-section="${id}"]`)).click();

  test('Settings opens; About shows the version and the changelog', async () => {
    assert.equal(await acceptDisclaimer(session), true, 'a fresh data folder shows the disclaimer');
    await openSettings();
    const entries = await session.executeScript(
      'return [...document.querySelectorAll("#settings-sidebar .settings-nav-item")].map((e) => e.textContent)');
    assert.deepEqual(entries, ['Plugins', 'Community', 'Logging', 'Game Setup', 'Help', 'About', 'Danger Zone']);
    await section('about-section');
    await session.wait(async () => (await text(session, 'about-version')) === 'Version 1.16.0', WAIT, 'no version line');
    const heading = await session.findElement(By.css('#about-changelog-content h2'));
    assert.match(await heading.getText(), /^1\.16\.0 — \d{4}-\d\d-\d\d$/);
    assert.equal(await text(session, 'about-changelog-content').then((t) => t.includes('Loading')), false);
    assert.equal(await session.findElement(By.css('.settings-sidebar-footer')).getText(), 'Brimble v1.16.0');
    console.log('screenshot:', await saveScreenshot(session, 'settings-about'));
    await section('help-section');
    console.log('screenshot:', await saveScreenshot(session, 'settings-help'));
    await closeSettings();
  });

  test('a folder from the native picker; logs in the three forms started on connecting', async (t) => {
    if (!(await canDriveDialogs())) return t.skip('no display or no xdotool for the folder picker');
    await createProfile(session, { name: 'Realm', port: game.port, fields: { 'prof-char-name': 'Mara' } });

    await openSettings();
    await section('logging-section');
    for (const id of ['log-enabled', 'log-auto-start', 'log-sent-commands']) await session.findElement(By.id(id)).click();
    await driveDialog(() => session.findElement(By.id('log-browse-btn')).click(), chooseFolderKeys(logDir));
    await session.wait(async () => (await text(session, 'log-folder-display')) === logDir, WAIT, 'the folder is not shown');
    console.log('screenshot:', await saveScreenshot(session, 'settings-logging'));
    await closeSettings();

    const input = await session.findElement(By.id('command-input'));
    const run = async (format) => {
      if (format !== 'html') {
        await openSettings();
        await section('logging-section');
        await session.findElement(By.css(`#log-format option[value="${format}"]`)).click();
        await closeSettings();
      }
      const before = (await systemMessages(session)).length;
      await session.findElement(By.id('connect-btn')).click();
      const started = await waitFor('the log to start', async () =>
        (await systemMessages(session)).slice(before).find((m) => m.startsWith('Logging started: ')), WAIT);
      game.send(colourLines);
      await session.wait(async () => (await session.executeScript(
        'return document.getElementById("game-output").textContent')).includes('& sky'), WAIT, 'no greeting');
      await input.sendKeys('look <here>', Key.ENTER);
      assert.ok(await game.waitFor('look <here>\r\n'));
      await session.findElement(By.id('disconnect-btn')).click();
      await session.wait(async () => (await systemMessages(session)).slice(before).includes('Logging stopped.'), WAIT);
      const file = started.slice('Logging started: '.length);
      logFiles.push(file);
      return { file, content: fs.readFileSync(file, 'utf8') };
    };

    const html = await run('html');
    assert.match(path.basename(html.file), /^Mara_\d{4}-\d\d-\d\d_\d\d-\d\d\.html$/);
    assert.equal(path.dirname(html.file), logDir);
    const pre = html.content.indexOf('<pre>\n');
    assert.match(html.content.slice(0, pre), /<title>Brimble Session Log — Mara — /);
    assert.equal(html.content.slice(pre), '<pre>\n' + [
      '<span style="color: #ff5555" class="bold">A red dragon</span> roars at <span style="color: #00aa00">you</span>.',
      '<span style="color: #123456">deep</span> &lt;sea&gt; &amp; sky',
      '<span class="sent">&gt; look &lt;here&gt;</span>',
    ].join('\n') + '\n</pre>\n</body>\n</html>\n');

    const plain = await run('plain');
    assert.match(path.basename(plain.file), /^Mara_.*\.txt$/);
    assert.equal(plain.content, 'A red dragon roars at you.\ndeep <sea> & sky\n> look <here>\n');

    const ansi = await run('ansi');
    assert.match(path.basename(ansi.file), /^Mara_.*\.log$/);
    assert.equal(ansi.content, `${E}[1;91mA red dragon${E}[0m roars at ${E}[32myou${E}[0m.\n`
      + `${E}[38;2;18;52;86mdeep${E}[0m <sea> & sky\n> look <here>\n`);
    assert.equal(new Set(logFiles).size, 3, 'each log has a file of its own');
  });

  test('Game Setup sends the 18 options to the game in order', async (t) => {
    // The fake game is not the Ombrelund MUD: Game Setup asks first, in the shell's box.
    if (!(await canDriveDialogs())) return t.skip('no display or no xdotool');
    await session.findElement(By.id('connect-btn')).click();
    await session.wait(async () => (await session.findElement(By.id('status-indicator')).getAttribute('class')) === 'connected', WAIT);
    await openSettings();
    await section('game-setup-section');
    const mark = game.bytes().length;
    await session.findElement(By.id('game-setup-apply-btn')).click();
    await driveNamedDialog('Game Setup', [dialogKey('Return')]);
    const done = "Sent 18 option commands; the game's answers are in the output.";
    await session.wait(async () => (await text(session, 'game-setup-status')) === done, WAIT, 'Game Setup did not finish');
    assert.equal(game.bytes().slice(mark), OPTIONS.map((c) => c + '\r\n').join(''));
    console.log('screenshot:', await saveScreenshot(session, 'settings-game-setup'));
    await closeSettings();
    await session.findElement(By.id('disconnect-btn')).click();
    await session.wait(async () => (await systemMessages(session)).at(-1) === 'Logging stopped.', WAIT);
    const last = (await systemMessages(session)).filter((m) => m.startsWith('Logging started: ')).at(-1).slice(17);
    assert.doesNotMatch(fs.readFileSync(last, 'utf8'), /cols 999/, 'Game Setup is not logged');
    logFiles.push(last);
  });

  test('the wipe restarts the program with empty data folders and the disclaimer again', async () => {
    const [old] = await programsWithHome(home);
    assert.ok(old, 'the running program is found by its HOME');
    assert.ok(fs.readdirSync(path.join(dataDir, 'profiles')).length > 0, 'a profile was stored');
    await openSettings();
    await section('danger-zone-section');
    await session.findElement(By.id('wipe-local-data-btn')).click();
    const confirm = await session.findElement(By.id('wipe-confirm-modal'));
    await session.wait(until.elementIsVisible(confirm), WAIT);
    const submit = await session.findElement(By.id('wipe-confirm-submit'));
    const field = await session.findElement(By.id('wipe-confirm-input'));
    await field.sendKeys('delete');
    assert.equal(await submit.isEnabled(), false);
    await field.clear();
    await field.sendKeys(' DELETE ');
    assert.equal(await submit.isEnabled(), true);
    console.log('screenshot:', await saveScreenshot(session, 'settings-wipe-confirm'));
    await submit.click();
    restarted = await waitForRestart(home, old);
    session = undefined; // it went with the old program
    await waitFor('the rebuilt data folder', () => fs.existsSync(path.join(dataDir, 'profiles')));
    assert.deepEqual(fs.readdirSync(path.join(dataDir, 'profiles')), []);
    for (const f of logFiles) assert.ok(fs.existsSync(f), `the chosen log folder is kept: ${f}`);
    const shot = await saveWindowShot('settings-after-wipe');
    if (shot) console.log('screenshot:', shot);
    process.kill(restarted, 'SIGTERM');
    await waitFor('the new instance to end', async () => !(await programsWithHome(home)).includes(restarted));
    restarted = undefined;
  });
});
