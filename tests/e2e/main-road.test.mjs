// The main road through the page's own controls in the real program: accept the
// disclaimer, make a profile, connect, read coloured output, play, disconnect.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import {
  WAIT, acceptDisclaimer, createProfile, outputSpans, saveScreenshot, startProgram, stopPrivateProgram, systemMessages,
} from './harness.mjs';

const greeting = 'Welcome, traveller.\r\n\x1b[1;31mA red dragon\x1b[0m roars at \x1b[32myou\x1b[0m.\r\n> ';

describe('the main road in the real program', () => {
  let service;
  let driver;
  let session;
  let game;

  before(async () => {
    ({ game, service, driver, session } = await startProgram({ greeting }));
  });

  after(() => stopPrivateProgram({ session, driver, service, game }));

  test('create a profile, connect, see colour, send "look", disconnect', async () => {
    await acceptDisclaimer(session);

    await createProfile(session, { name: 'Fake Realm', port: game.port });

    await session.findElement(By.id('connect-btn')).click();
    const indicator = await session.findElement(By.id('status-indicator'));
    await session.wait(async () => (await indicator.getAttribute('class')) === 'connected', WAIT, 'not connected');
    await session.wait(async () => (await outputSpans(session)).some((s) => s.text === 'you'), WAIT,
      'the greeting did not show');

    const spans = await outputSpans(session);
    const dragon = spans.find((s) => s.text === 'A red dragon');
    const you = spans.find((s) => s.text === 'you');
    assert.ok(dragon && you, JSON.stringify(spans));
    assert.match(dragon.style, /color/i, 'the colour is set in the style');
    assert.equal(dragon.color, 'rgb(255, 85, 85)');
    assert.ok(Number(dragon.weight) >= 600, `bold is shown: ${dragon.weight}`);
    assert.match(you.style, /color/i);
    assert.equal(you.color, 'rgb(0, 170, 0)');
    assert.notEqual(spans.find((s) => s.text === ' roars at ')?.color, dragon.color, 'the reset ends the colour');

    const input = await session.findElement(By.id('command-input'));
    assert.equal(await input.isEnabled(), true);
    await input.sendKeys('look', Key.ENTER);
    assert.ok(await game.waitFor('look\r\n'), `the server got ${JSON.stringify(game.bytes())}`);
    assert.equal(await session.findElement(By.id('disconnect-btn')).isEnabled(), true);
    console.log('screenshot:', await saveScreenshot(session, 'main-road-connected'));

    await session.findElement(By.id('disconnect-btn')).click();
    await session.wait(async () => (await indicator.getAttribute('class')) === 'disconnected', WAIT,
      'the status did not change to disconnected');
    await session.wait(async () => (await systemMessages(session)).includes('Disconnected.'), WAIT,
      'no "Disconnected." message');
    assert.equal(await input.isEnabled(), false, 'the command input is off');
    assert.equal(await session.findElement(By.id('connect-btn')).isEnabled(), true);
    const messages = await systemMessages(session);
    assert.deepEqual(messages.slice(0, 2), [`Connecting to 127.0.0.1:${game.port}...`, 'Connected.']);
    console.log('screenshot:', await saveScreenshot(session, 'main-road-disconnected'));
  });
});
