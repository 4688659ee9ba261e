// Closing the window by the window manager's key during a logged session: the log gets
// the last command and every line the pane showed, and its closing lines; then the
// program ends.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import {
  WAIT, acceptDisclaimer, canDriveDialogs, createProfile, inPage, openProgram, privateFolders, programWindows, programsWithHome, startProgram, stopPrivateProgram,
  waitFor,
} from './harness.mjs';

const FLOOD = 3000;

test('a close right after a flood leaves a whole HTML log', async (t) => {
  if (!(await canDriveDialogs())) return t.skip('no display or no xdotool');
  const own = await privateFolders('brimble-close-log-');
  const logs = path.join(own.top, 'logs');
  fs.mkdirSync(logs);
  let flooded = false;
  const onData = (text, socket) => {
    if (flooded || !text.includes('flood\r\n')) return;
    flooded = true;
    let out = '';
    for (let i = 1; i <= FLOOD; i++) out += `Line ${i} of the flood.\r\n`;
    socket.write(Buffer.from(out + 'End of the flood.\r\n', 'latin1'));
  };
  const run = await startProgram({ greeting: 'Welcome.\r\n', gameOptions: { onData }, env: own.env, accept: true });
  try {
    const { game } = run;
    await createProfile(run.session, { name: 'Logged', port: game.port });
    const set = await inPage(run.session, `const B = window.__BRIMBLE__.core;
      const s = await B.invoke('get_settings');
      Object.assign(s, { log_enabled: true, log_auto_start: true, log_sent_commands: true, log_format: 'html', log_folder: arguments[0] });
      await B.invoke('save_settings', { newSettings: s });
      return true;`, logs);
    assert.deepEqual(set, { ok: true, value: true });
    // Started again, the page reads the logging settings.
    await run.session.quit();
    const session = (run.session = await openProgram(run.driver));
    await acceptDisclaimer(session);
    await session.findElement(By.id('connect-btn')).click();
    const input = await session.findElement(By.id('command-input'));
    await session.wait(async () => input.isEnabled(), WAIT, 'not connected');
    const output = () => session.executeScript('return document.getElementById("game-output").textContent');
    await session.wait(async () => (await output()).includes('Logging started: '), WAIT, 'no log was started');
    await input.sendKeys('flood', Key.ENTER);
    await session.wait(async () => (await output()).includes('End of the flood.'), WAIT, 'the flood did not show');
    await input.sendKeys('say goodbye', Key.ENTER);
    const [pid] = await programsWithHome(own.home);
    const [win] = await programWindows();
    execFileSync('/usr/bin/xdotool', ['windowactivate', '--sync', win, 'key', '--clearmodifiers', 'alt+F4']);
    await waitFor('the program to end', async () => !(await programsWithHome(own.home)).includes(pid), WAIT);

    const [file] = fs.readdirSync(logs);
    assert.ok(file, 'no log file');
    const text = fs.readFileSync(path.join(logs, file), 'utf8');
    assert.ok(text.includes(`Line ${FLOOD} of the flood.`) && text.includes('End of the flood.'), 'the end of the flood is missing');
    assert.ok(text.includes('say goodbye'), 'the last command is missing');
    assert.ok(text.trimEnd().endsWith('</html>'), `no closing lines: ${JSON.stringify(text.slice(-200))}`);
  } finally {
    await stopPrivateProgram({ ...run, top: own.top });
  }
});
