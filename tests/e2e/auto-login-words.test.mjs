// Automatic login in the real program: its words come after the connection opens, and a
// login the player makes by hand gets no "Timed out." afterwards.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { WAIT, createProfile, saveScreenshot, sleep, startProgram, stopPrivateProgram, systemMessages } from './harness.mjs';
import { LOGIN_TIMEOUT_MS } from '../../dist/auto-login.js';

// The game's answers to what a client has sent; each connection is greeted by the test.
const onData = (text, socket) => {
  const lines = text.split('\r\n');
  const step = (line, answer) => {
    if (lines.includes(line) && !socket[line]) {
      socket[line] = true;
      socket.write(Buffer.from(answer, 'latin1'));
    }
  };
  step('Thistlewick', 'Password: \r\n');
  step('pw-secret', 'Last login: yesterday.\r\nThe Square\r\n');
  step('connect Thistlewick pw-secret', 'Last connect was from 127.0.0.1.\r\nThe Square\r\n');
};

describe('automatic login in the real program', () => {
  let service;
  let driver;
  let session;
  let game;

  before(async () => {
    ({ game, service, driver, session } = await startProgram({ greeting: '', gameOptions: { onData }, accept: true }));
  });

  after(() => stopPrivateProgram({ session, driver, service, game }));

  const connectAndGreet = async (text) => {
    await session.findElement(By.id('connect-btn')).click();
    const input = await session.findElement(By.id('command-input'));
    await session.wait(async () => input.isEnabled(), WAIT, 'not connected');
    game.send(text);
    return input;
  };
  const disconnect = async () => {
    await session.findElement(By.id('disconnect-btn')).click();
    await session.wait(async () => (await systemMessages(session)).at(-1) === 'Disconnected.', WAIT, 'not disconnected');
  };

  test('the machine speaks after "Connected." and logs in', async () => {
    await createProfile(session, {
      name: 'Auto', port: game.port, fields: { 'prof-char-name': 'Thistlewick', 'prof-password': 'pw-secret' },
    });
    // Auto-login is a tick box: set it through the editor like a player.
    await session.findElement(By.id('edit-profile-btn')).click();
    const box = await session.findElement(By.id('prof-auto-login'));
    await session.wait(async () => box.isDisplayed(), WAIT, 'the editor did not open');
    if (!(await box.isSelected())) await box.click();
    await session.findElement(By.id('prof-save-btn')).click();
    await session.wait(async () => !(await box.isDisplayed()), WAIT, 'the editor did not close');

    await connectAndGreet('By what name do you wish to be known? Enter your name:\r\n');
    await session.wait(async () => (await systemMessages(session)).includes('Auto-login: Complete.'), WAIT, 'no completed login');
    const said = (await systemMessages(session)).filter((m) => m !== 'Logging started: ');
    assert.deepEqual(said.slice(-4), [
      `Connecting to 127.0.0.1:${game.port}...`, 'Connected.', 'Auto-login: Waiting for login prompt...', 'Auto-login: Complete.',
    ]);
    assert.ok(game.bytes().includes('Thistlewick\r\npw-secret\r\n'));
    const lines = await session.executeScript(`return [...document.querySelectorAll('#game-output .game-line')].map((e) => e.textContent);`);
    const done = lines.indexOf('Auto-login: Complete.');
    assert.equal(lines[done - 1], 'Last login: yesterday.', 'the completion follows the line that shows it');
    console.log('screenshot:', await saveScreenshot(session, 'auto-login-order'));
    await disconnect();
  });

  test('a login by hand on a screen the machine does not know gets no time-out message', async () => {
    const input = await connectAndGreet('Use "connect <name> <password>" to connect.\r\n');
    await input.sendKeys('connect Thistlewick pw-secret', Key.ENTER);
    await session.wait(async () => (await session.findElement(By.id('game-output')).getText()).includes('Last connect was from'), WAIT,
      'the game did not answer');
    await sleep(LOGIN_TIMEOUT_MS + 2000);
    const said = await systemMessages(session);
    assert.equal(said.at(-1), 'Auto-login: Waiting for login prompt...');
    assert.ok(!said.includes('Auto-login: Timed out.'), JSON.stringify(said));
    console.log('screenshot:', await saveScreenshot(session, 'auto-login-by-hand'));
    await disconnect();
  });
});
