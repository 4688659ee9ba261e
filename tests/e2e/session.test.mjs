// The real program plays a session against the fake game server: coloured lines
// arrive in the page as "mud-output" events, MXP elements with their menus, and a typed
// command reaches the server.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startFakeGameServer } from './fake-game-server.mjs';
import { WAIT, inPage, saveScreenshot, startProgram, stopPrivateProgram } from './harness.mjs';

const B = 'window.__BRIMBLE__';
const greeting = '\x1b[1;31mA red dragon\x1b[0m roars.\r\n\x1b[32mGreen\x1b[0m grass, caf\xe9.\r\nWhat now? ';

describe('a game session in the real program', () => {
  let service;
  let driver;
  let session;
  let game;

  before(async () => {
    ({ game, service, driver, session } = await startProgram({ greeting }));
  });

  after(() => stopPrivateProgram({ session, driver, service, game }));

  test('connect, receive coloured lines, send "look"', async () => {
    const r = await inPage(session, `
      const [port] = arguments;
      const events = { output: [], status: [], sent: [] };
      const un = [
        await ${B}.event.listen('mud-output', (e) => events.output.push(e.payload)),
        await ${B}.event.listen('mud-status', (e) => events.status.push(e.payload)),
        await ${B}.event.listen('command-sent', (e) => events.sent.push(e.payload)),
      ];
      const connected = await ${B}.core.invoke('connect', { host: '127.0.0.1', port });
      const lines = () => events.output.filter((o) => o.type === 'line');
      const end = Date.now() + ${WAIT};
      while (lines().length < 3 && Date.now() < end) await new Promise((res) => setTimeout(res, 20));
      const sent = await ${B}.core.invoke('send_command', { command: 'look' });
      while (events.sent.length < 1 && Date.now() < end) await new Promise((res) => setTimeout(res, 20));
      un.forEach((f) => f());
      return { connected, sent, lines: lines(), status: events.status, commands: events.sent };
    `, game.port);
    assert.equal(r.ok, true, JSON.stringify(r));
    const { connected, sent, lines, status, commands } = r.value;
    assert.equal(connected, null);
    assert.equal(sent, null);
    assert.deepEqual(status, ['connected']);
    assert.deepEqual(commands, ['look']);

    assert.equal(lines.length, 3, JSON.stringify(lines));
    assert.deepEqual(lines.map((l) => l.line_id), [1, 2, 3]);
    const [dragon, grass, prompt] = lines;
    assert.deepEqual(dragon.segments.map((s) => [s.text, s.fg, s.bold]),
      [['A red dragon', '#ff5555', true], [' roars.', null, false]]);
    assert.deepEqual(grass.segments.map((s) => [s.text, s.fg]), [['Green', '#00aa00'], [' grass, caf\u00e9.', null]]);
    assert.equal(prompt.segments[0].text, 'What now? ', 'the prompt arrives without a line feed');

    assert.ok(await game.waitFor('look\r\n'), `the server got ${JSON.stringify(game.bytes())}`);
  });

  test('disconnect reports "disconnected"', async () => {
    const r = await inPage(session, `
      const status = [];
      const un = await ${B}.event.listen('mud-status', (e) => status.push(e.payload));
      const reply = await ${B}.core.invoke('disconnect');
      const end = Date.now() + ${WAIT};
      while (status.length < 1 && Date.now() < end) await new Promise((res) => setTimeout(res, 20));
      un();
      return { reply, status };
    `);
    assert.deepEqual(r, { ok: true, value: { reply: null, status: ['disconnected'] } });
  });

  test('MXP elements arrive with their menus once MXP is on', async () => {
    const mxpGame = await startFakeGameServer('Hello\r\n', {
      mxp: '<!EL livingpopup \'<send href="look &text;|consider &text;" hint="Options|Look at &text;|Consider &text;">\'>\r\n'
        + 'Exits: <exit>north</exit>. <livingpopup>a goblin</livingpopup> &amp; <talker>Bob</talker>\r\n',
    });
    try {
      const r = await inPage(session, `
        const [port] = arguments;
        const output = [];
        const status = [];
        const un = [
          await ${B}.event.listen('mud-output', (e) => output.push(e.payload)),
          await ${B}.event.listen('mud-status', (e) => status.push(e.payload)),
        ];
        await ${B}.core.invoke('connect', { host: '127.0.0.1', port });
        const lines = () => output.filter((o) => o.type === 'line');
        const end = Date.now() + ${WAIT};
        while (lines().length < 3 && Date.now() < end) await new Promise((res) => setTimeout(res, 20));
        await ${B}.core.invoke('disconnect');
        un.forEach((f) => f());
        return { lines: lines(), status };
      `, mxpGame.port);
      assert.equal(r.ok, true, JSON.stringify(r));
      const { lines, status } = r.value;
      assert.deepEqual(status.slice(0, 2), ['connected', 'mxp-enabled']);
      assert.equal(lines.length, 3, JSON.stringify(lines));
      assert.deepEqual(lines[1].segments, [], 'the definition line shows nothing');
      const elements = lines[2].segments.map((s) => [s.text, s.interactable ?? null]);
      assert.deepEqual(elements, [
        ['Exits: ', null],
        ['north', { kind: 'exit', name: 'north', menu: [{ label: 'north', command: 'north' }] }],
        ['. ', null],
        ['a goblin', { kind: 'living', name: 'a goblin', menu: [
          { label: 'Look at a goblin', command: 'look a goblin' },
          { label: 'Consider a goblin', command: 'consider a goblin' }] }],
        [' & ', null],
        ['Bob', { kind: 'player', name: 'Bob', menu: [] }],
      ]);
      console.log('screenshot:', await saveScreenshot(session, 'session-mxp-lines'));
    } finally {
      await mxpGame.close();
    }
  });
});
