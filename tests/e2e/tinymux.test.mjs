// The main road against a real game server: TinyMUX on 127.0.0.1 with a fresh starter
// game, logged in as its wizard through the page's own controls.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import {
  WAIT, acceptDisclaimer, chosenProfile, saveScreenshot, startProgram, stopPrivateProgram, typeInto,
} from './harness.mjs';
import { startTinyMux } from './tinymux.mjs';

const outputText = (session) => session.executeScript(`return document.getElementById('game-output').innerText`);
const outputSpans = (session) => session.executeScript(`
  return [...document.querySelectorAll('#game-output span')].map((s) => ({
    text: s.textContent, style: s.getAttribute('style') || '', color: getComputedStyle(s).color }));`);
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
    await session.findElement(By.id('new-profile-btn')).click();
    const modal = await session.findElement(By.id('profile-modal'));
    await session.wait(until.elementIsVisible(modal), WAIT, 'the profile editor did not open');
    await typeInto(session, 'prof-name', 'Local MUX');
    await typeInto(session, 'prof-host', '127.0.0.1');
    await typeInto(session, 'prof-port', String(mux.port));
    await session.findElement(By.id('prof-save-btn')).click();
    await session.wait(until.elementIsNotVisible(modal), WAIT, 'the profile editor did not close');
    const label = `Local MUX (127.0.0.1:${mux.port})`;
    await session.wait(async () => (await chosenProfile(session)) === label, WAIT, `"${label}" is not the chosen profile`);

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
