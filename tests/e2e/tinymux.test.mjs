// The main road against a real game server: TinyMUX on 127.0.0.1 with a fresh starter
// game, logged in as its wizard through the page's own controls.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import {
  WAIT, acceptDisclaimer, createProfile, outputSpans, saveScreenshot, startProgram, stopPrivateProgram,
} from './harness.mjs';
import { startTinyMux } from './tinymux.mjs';

const outputText = (session) => session.executeScript(`return document.getElementById('game-output').innerText`);
const count = (text, what) => text.split(what).length - 1;

describe('the main road against TinyMUX', () => {
  let mux;
  let service;
  let driver;
  let session;

  before(async () => {
    mux = await startTinyMux();
    if (mux.skip) return;
    ({ service, driver, session } = await startProgram());
  });

  after(async () => {
    await stopPrivateProgram({ session, driver, service });
    if (mux?.close) await mux.close();
  });

  test('log in as the wizard, see colour, look, disconnect', async (t) => {
    if (mux.skip) {
      t.skip(mux.skip);
      return;
    }
    await acceptDisclaimer(session);
    await createProfile(session, { name: 'Local MUX', port: mux.port });

    await session.findElement(By.id('connect-btn')).click();
    const indicator = await session.findElement(By.id('status-indicator'));
    await session.wait(async () => (await indicator.getAttribute('class')) === 'connected', WAIT, 'not connected');
    await session.wait(async () => (await outputText(session)).includes('Welcome to TinyMUX'), WAIT,
      'no welcome screen');

    const input = await session.findElement(By.id('command-input'));
    const sendLine = (text) => input.sendKeys(text, Key.ENTER);
    await sendLine('connect wizard potrzebie');
    await session.wait(async () => (await outputText(session)).includes('Last connect was from'), WAIT,
      'the wizard did not log in');

    const rooms = count(await outputText(session), 'Contents:');
    await sendLine('look');
    await session.wait(async () => count(await outputText(session), 'Contents:') > rooms, WAIT,
      'no answer to "look"');

    await sendLine('@set me=ANSI');
    await sendLine('think [ansi(hr,Dragon fire)] and [ansi(g,grass)]');
    await session.wait(async () => (await outputSpans(session)).some((s) => s.text === 'grass'), WAIT,
      'no coloured line');
    const spans = await outputSpans(session);
    const fire = spans.find((s) => s.text === 'Dragon fire');
    const grass = spans.find((s) => s.text === 'grass');
    assert.match(fire.style, /color/i);
    assert.equal(fire.color, 'rgb(255, 85, 85)');
    assert.equal(grass.color, 'rgb(0, 170, 0)');
    console.log('screenshot:', await saveScreenshot(session, 'tinymux-connected'));

    await session.findElement(By.id('disconnect-btn')).click();
    await session.wait(async () => (await indicator.getAttribute('class')) === 'disconnected', WAIT,
      'the status did not change to disconnected');
    assert.equal(await input.isEnabled(), false);
    console.log('screenshot:', await saveScreenshot(session, 'tinymux-disconnected'));
  });
});
