// The road of commands in the real program against two fake game servers: a trigger's
// delayed command and a walk end when the player connects elsewhere, game text in a
// trigger's command stays one command through an alias and never walks, and "#walk"
// works from typed pieces, aliases and a trigger's command.
import assert from 'node:assert/strict';
import { mkdtemp, readFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { startFakeGameServer } from './fake-game-server.mjs';
import { WAIT, inPage, root, sleep, startProgram, stopPrivateProgram, waitFor } from './harness.mjs';

const B = 'window.__BRIMBLE__';

const trigger = (n, pattern, command, delayMs = 0) => ({
  id: `0c5e6f70-1a2b-4c3d-8e4f-5a6b7c8d9f0${n}`, name: `t${n}`, pattern, is_regex: true, group: '', enabled: true,
  sort_order: n, actions: [{ type: 'SendCommand', command }], response_delay_enabled: delayMs > 0,
  response_delay_min_ms: delayMs, response_delay_max_ms: delayMs, color_match: null,
});
const alias = (n, pattern, expansion) => ({
  id: `0c5e6f70-1a2b-4c3d-8e4f-5a6b7c8d9fa${n}`, name: pattern, pattern, is_regex: false, expansion, group: '',
  enabled: true, sort_order: n,
});
// What a server received, as lines.
const linesOf = (server) => server.commands().split('\r\n');

describe('the road of commands in the real program', () => {
  let service;
  let driver;
  let session;
  let game;
  let other;
  let dir;
  let cancelled = false;

  before(async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), 'brimble-e2e-road-'));
    // The first step west runs into a wall, once.
    const onData = (text, socket) => {
      if (cancelled || !text.includes('w\r\n')) return;
      cancelled = true;
      socket.write("You can't go that way.\r\n");
    };
    ({ game, service, driver, session } = await startProgram({ greeting: '', gameOptions: { onData }, accept: true }));
    other = await startFakeGameServer('');
    const profile = JSON.parse(await readFile(path.join(root, 'tests/fixtures/automation/profile.json'), 'utf8'));
    Object.assign(profile, {
      id: '0c5e6f70-1a2b-4c3d-8e4f-5a6b7c8d9fff', name: 'Road', port: game.port, timers: [], vitals_triggers: [],
      triggers: [trigger(1, '^first (\\w)$', 'reply $1', 1500), trigger(2, '^Joe says: (.*)$', 'rep $1'),
        trigger(3, '^Go: (.*)$', '$1'), trigger(4, "^You can't go that way\\.$", '#walkcancel')],
      aliases: [alias(1, 'rep', 'say'), alias(2, 'gohome', '#walk 2n')],
    });
    const r = await inPage(session, `
      const [profile] = arguments;
      await ${B}.core.invoke('save_profile', { profile });
      await ${B}.core.invoke('load_profile', { id: profile.id });
      const settings = await ${B}.core.invoke('get_settings');
      await ${B}.core.invoke('save_settings', { newSettings: { ...settings, speedwalk_delay_ms: 400 } });
      window.__road = { progress: [], output: [] };
      await ${B}.event.listen('speedwalk-progress', (e) => window.__road.progress.push(e.payload));
      await ${B}.event.listen('mud-output', (e) => window.__road.output.push(JSON.stringify(e.payload)));
      return null;
    `, profile);
    assert.equal(r.ok, true, JSON.stringify(r));
  });

  after(async () => {
    await other?.close();
    await stopPrivateProgram({ session, driver, service, game, top: dir });
  });

  const connect = async (server) => {
    const r = await inPage(session,
      `return await ${B}.core.invoke('connect', { host: '127.0.0.1', port: arguments[0] });`, server.port);
    assert.equal(r.ok, true, JSON.stringify(r));
  };
  const progress = async () => (await inPage(session, 'return window.__road.progress;')).value;

  test("a trigger's delayed command does not reach the game connected to during its delay", async () => {
    await connect(game);
    game.send('first A\r\n');
    await waitFor('the line', async () =>
      (await inPage(session, 'return window.__road.output.some((o) => o.includes("first A"));')).value);
    await connect(other);
    await sleep(3000);
    assert.ok(!other.bytes().includes('reply'), `the other game got ${JSON.stringify(other.bytes())}`);
    assert.ok(!game.bytes().includes('reply'), 'nor the first, which is no longer connected');
  });

  test('a walk ends when another connection takes the place of its own', async () => {
    const r = await inPage(session, `return await ${B}.core.invoke('send_command', { command: '#walk 6n' });`);
    assert.equal(r.ok, true, JSON.stringify(r));
    await waitFor('the first step', async () => (await progress()).length >= 1);
    await connect(game);
    await sleep(2000);
    // A loaded machine may take a step or more before the new connection is up: those go
    // to the old game, and none of the rest goes anywhere.
    const steps = linesOf(other).filter((l) => l === 'n').length;
    assert.ok(steps >= 1 && steps < 6, JSON.stringify(other.bytes()));
    assert.ok(!linesOf(game).includes('n'), `the new game got ${JSON.stringify(game.bytes())}`);
    assert.equal((await progress()).length, steps);
  });

  test("game text in a trigger's command stays one command and never walks", async () => {
    const before = (await progress()).length;
    game.send('Joe says: hi;quit\r\nGo: #walk 3n\r\nGo: gohome\r\n');
    assert.ok(await game.waitFor('gohome\r\n', WAIT, { commands: true }), `the server got ${JSON.stringify(game.bytes())}`);
    const lines = linesOf(game);
    assert.ok(lines.includes('say hi;quit'), JSON.stringify(lines));
    assert.ok(lines.includes('#walk 3n'), JSON.stringify(lines));
    assert.ok(!lines.includes('quit') && !lines.includes('n'), JSON.stringify(lines));
    assert.equal((await progress()).length, before, 'no walk');
  });

  test('"#walk" from typed pieces, an alias and a trigger\'s command', async () => {
    const input = await session.findElement(By.id('command-input'));
    await input.sendKeys('look;#walk 2e', Key.ENTER);
    assert.ok(await game.waitFor('look\r\ne\r\ne\r\n', WAIT, { commands: true }), `the server got ${JSON.stringify(game.bytes())}`);
    await input.sendKeys('gohome', Key.ENTER);
    assert.ok(await game.waitFor('n\r\nn\r\n', WAIT, { commands: true }), `the server got ${JSON.stringify(game.bytes())}`);
    await input.sendKeys('#walk 9w', Key.ENTER);
    await waitFor('the walk cancelled by the trigger', async () => (await progress()).some((p) => p.cancelled), WAIT);
    assert.ok(linesOf(game).filter((l) => l === 'w').length < 9, JSON.stringify(game.bytes()));
    // ("gohome" did reach it once, as game text in the test before.)
    const typed = ['look;#walk 2e', '#walk 2e', '#walk 2n', '#walk 9w'];
    assert.ok(!linesOf(game).some((l) => typed.includes(l)), JSON.stringify(game.bytes()));
  });
});
