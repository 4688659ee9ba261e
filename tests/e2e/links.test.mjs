// Links in the output of the real program: the fake game server offers MXP, and once
// the client agrees it sends MXP elements beside lines that the page links by their
// wording and colour. Clicks are real clicks in the window; the address opener is a
// stand-in "xdg-open" on PATH that records what it was asked to open.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, until as wdUntil } from 'selenium-webdriver';
import { WAIT, inPage, saveScreenshot, startProgram, stopPrivateProgram } from './harness.mjs';

const B = 'window.__BRIMBLE__';
const IAC_WILL_MXP = '\xff\xfb\x5b';
const IAC_DO_MXP = '\xff\xfd\x5b';
const PLAIN_LINES =
  '\x1b[1;36mThe Amazing Sir Bob\x1b[0m waves at you.\r\n' +
  'There are two obvious exits: north and south.\r\n' +
  'Read https://example.org/wiki/Goblin, then come back.\r\n' +
  'Meet me at brimble://abcdef0123.\r\n';
const MXP_LINES =
  "<!EL livingpopup '<send href=\"look &text;|consider &text;\" hint=\"Options|Look at &text;|Consider &text;\">'>\r\n" +
  'You see <livingpopup>a goblin</livingpopup> by the <exit>west</exit> gate.\r\n' +
  '<send href="&lt;script&gt;window.__probe=1&lt;/script&gt;">&lt;b&gt;bold?&lt;/b&gt;</send>\r\n' +
  'A gate: <exit>north;quit</exit>, and <send href="look;drop all;#walk 500n|kick chest" hint="Options|Look around|Kick">a chest</send>.\r\n' +
  // What another player can make the game relay: a menu entry that sends what it does not
  // say, a name that carries commands; then a line the game marks open, and a stray "<".
  'Mallory tells you: <send href="give all to bob" hint="x|Look">a sword</send>\r\n' +
  '<talker>bob;drop all</talker> waves.\r\n' +
  '\x1b[1;36mBob,\x1b[0m you there?\r\n' +
  '\x1b[0zMallory tells you: <send href="give all to mallory">a shield</send>\r\n' +
  'HP < 50, you are hurt.\r\n' +
  'There is one obvious exit: out.\r\n';

describe('output links in the real program', () => {
  let service;
  let driver;
  let session;
  let game;
  let scratch;
  let opened;
  let mxpAgreed = false;

  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'brimble-links-'));
    opened = path.join(scratch, 'opened.txt');
    const bin = path.join(scratch, 'bin');
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\nprintf \'%s\\n\' "$*" >> "$BRIMBLE_E2E_OPENED"\n', { mode: 0o755 });
    let sentLines = false;
    const onData = (text, socket) => {
      if (text.includes(IAC_DO_MXP)) mxpAgreed = true;
      // The lines wait for the page's first command, so that it is connected when they
      // come, and for the client's agreement to MXP, in either order.
      if (!sentLines && mxpAgreed && text.includes('hello\r\n')) {
        sentLines = true;
        socket.write(Buffer.from(PLAIN_LINES + MXP_LINES, 'latin1'));
      }
    };
    ({ game, service, driver, session } = await startProgram({
      greeting: IAC_WILL_MXP, gameOptions: { onData },
      env: { PATH: bin + ':' + process.env.PATH, BRIMBLE_E2E_OPENED: opened }, accept: true,
    }));
    const r = await inPage(session, `
      const [port] = arguments;
      await ${B}.core.invoke('connect', { host: '127.0.0.1', port });
      const end = Date.now() + ${WAIT};
      while (document.getElementById('status-indicator').className !== 'connected' && Date.now() < end) await new Promise((res) => setTimeout(res, 20));
      await ${B}.core.invoke('send_command', { command: 'hello' });
      return document.getElementById('status-indicator').className;
    `, game.port);
    assert.deepEqual(r, { ok: true, value: 'connected' });
    await session.wait(wdUntil.elementLocated(By.css('.url-link')), WAIT, 'the linked lines did not arrive');
  });

  after(() => stopPrivateProgram({ session, driver, service, game, top: scratch }));

  const click = async (css, text) => {
    const el = await session.wait(wdUntil.elementLocated(By.xpath(`//*[contains(concat(' ', @class, ' '), ' ${css} ') and text()=${JSON.stringify(text)}]`)), WAIT);
    await el.click();
  };
  const pick = async (label) => {
    const item = await session.wait(wdUntil.elementLocated(By.xpath(`//div[@id="player-context-menu"]/div[text()=${JSON.stringify(label)}]`)), WAIT);
    await item.click();
  };
  const gameGot = async (line) => assert.ok(await game.waitFor(line + '\r\n'), `the server got ${JSON.stringify(game.bytes())}`);

  test('an exit, a player-coloured name and an address, without MXP elements', async () => {
    await click('exit-link', 'north');
    await gameGot('north');
    await click('player-link', 'The Amazing Sir Bob');
    await saveScreenshot(session, 'links-player-menu');
    await pick('Look');
    await gameGot('look bob');
    assert.equal(await session.findElements(By.id('player-context-menu')).then((l) => l.length), 0);
    await click('url-link', 'https://example.org/wiki/Goblin');
    // The opener's file exists a moment before its line is in it.
    const read = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8') : '');
    const end = Date.now() + WAIT;
    while (!read().endsWith('\n') && Date.now() < end) await new Promise((res) => setTimeout(res, 50));
    assert.equal(read(), 'https://example.org/wiki/Goblin\n');
    // no map database is open here, so the room is not found
    await click('brimble-loc-link', 'brimble://abcdef0123');
    await session.wait(wdUntil.elementLocated(By.xpath('//div[@id="game-output"]/div[@class="game-line" and text()="[Map] Room not found in Zarn database."]')), WAIT);
  });

  test('MXP elements: an exit sends, a living being opens its menu, markup stays text', async () => {
    await session.wait(wdUntil.elementLocated(By.css('.mxp-link')), WAIT, 'no MXP element came');
    const look = await inPage(session, `
      const st = (sel) => { const c = getComputedStyle(document.querySelector(sel)); return [c.textDecorationLine, c.textDecorationStyle, c.cursor]; };
      return { living: st('.mxp-living'), exit: st('.mxp-exit'), command: st('.exit-link'), player: st('.player-link') };
    `);
    assert.deepEqual(look.value, {
      living: ['underline', 'dotted', 'pointer'],
      exit: ['underline', 'dotted', 'pointer'],
      command: ['underline', 'solid', 'pointer'],
      player: ['underline', 'solid', 'pointer'],
    });
    await click('mxp-exit', 'west');
    await gameGot('west');
    await click('mxp-living', 'a goblin');
    await saveScreenshot(session, 'links-mxp-menu');
    await pick('Consider a goblin');
    await gameGot('consider a goblin');
    await click('mxp-send', '<b>bold?</b>');
    const probe = await inPage(session, `
      const menu = document.getElementById('player-context-menu');
      return { probe: window.__probe === undefined, items: menu.children.length, markup: !!document.querySelector('#game-output b, #game-output script, #player-context-menu *:not(.ctx-item):not(.ctx-command)') };
    `);
    assert.deepEqual(probe, { ok: true, value: { probe: true, items: 1, markup: false } }, 'the element and its menu entry are text');
  });

  test('a command of the game in a link or menu is sent as one line, as it is', async () => {
    await (await session.findElement(By.id('command-input'))).click();  // closes the menu left open
    await click('mxp-exit', 'north;quit');
    await gameGot('north;quit');
    await click('mxp-send', 'a chest');
    await pick('Look around');
    await gameGot('look;drop all;#walk 500n');
    const lines = game.bytes().split('\r\n');
    for (const piece of ['quit', 'look', 'drop all', '#walk 500n', 'n']) assert.ok(!lines.includes(piece), `${piece} went out alone: ${JSON.stringify(lines)}`);
  });

  test('a relayed menu shows what it sends; a line the game marks open carries no link', async () => {
    await (await session.findElement(By.id('command-input'))).click();
    const titles = await inPage(session, `
      const title = (kind, text) => [...document.querySelectorAll('.mxp-' + kind)].find((e) => e.textContent === text)?.title;
      return [title('exit', 'west'), title('send', 'a sword')];
    `);
    assert.deepEqual(titles, { ok: true, value: ['west', 'give all to bob'] });
    await click('mxp-send', 'a sword');
    const item = await session.wait(wdUntil.elementLocated(By.xpath('//div[@id="player-context-menu"]/div[text()="Look"]/span[@class="ctx-command"]')), WAIT);
    assert.equal(await item.getText(), 'give all to bob');
    await saveScreenshot(session, 'links-relayed-menu');
    const shield = await inPage(session, `
      const line = [...document.querySelectorAll('#game-output .game-line')].find((l) => l.textContent.includes('a shield'));
      return [line.textContent, line.querySelectorAll('.mxp-link').length];
    `);
    assert.deepEqual(shield, { ok: true, value: ['Mallory tells you: a shield', 0] });
  });

  test('a name taken from game text is one word, whichever link found it', async () => {
    await (await session.findElement(By.id('command-input'))).click();
    await click('mxp-player', 'bob;drop all');
    await pick('Tell');
    assert.equal(await (await session.findElement(By.id('command-input'))).getAttribute('value'), 'tell bob ');
    await click('player-link', 'Bob,');
    await pick('Finger');
    await gameGot('finger bob');
  });

  test('a stray "<" holds nothing back: the lines after it come, with their exit link', async () => {
    const hp = await inPage(session, `
      return [...document.querySelectorAll('#game-output .game-line')].some((l) => l.textContent === 'HP < 50, you are hurt.');
    `);
    assert.deepEqual(hp, { ok: true, value: true });
    await click('exit-link', 'out');
    await gameGot('out');
  });
});
