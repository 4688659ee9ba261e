// Automation in the real program against the fake game server, from a profile fixture:
// a regex trigger highlights its line and answers, an auto-started timer warns, a GMCP
// vitals message fires a message once, a sound file comes back as a data URL, and the
// page reaches every automation command.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { WAIT, inPage, root, saveScreenshot, startProgram, stopPrivateProgram } from './harness.mjs';
import { gmcp } from './fake-game-server.mjs';

const B = 'window.__BRIMBLE__';
const greeting = '\xff\xfb\xc9' + 'Welcome to the arena.\r\n' + 'The troll hits you.\r\n' +
  gmcp('char.vitals {"hp":20,"maxhp":100,"gp":5,"maxgp":10}') +
  gmcp('char.vitals {"hp":"10","maxhp":100}') + 'A bell rings in the distance.\r\n> ';

// A tiny valid WAV file: 8 kHz, 8-bit mono, a few samples.
function wav() {
  const data = Buffer.from([128, 160, 128, 96, 128]);
  const h = Buffer.alloc(44);
  h.write('RIFF', 0); h.writeUInt32LE(36 + data.length, 4); h.write('WAVE', 8);
  h.write('fmt ', 12); h.writeUInt32LE(16, 16); h.writeUInt16LE(1, 20); h.writeUInt16LE(1, 22);
  h.writeUInt32LE(8000, 24); h.writeUInt32LE(8000, 28); h.writeUInt16LE(1, 32); h.writeUInt16LE(8, 34);
  h.write('data', 36); h.writeUInt32LE(data.length, 40);
  return Buffer.concat([h, data]);
}

describe('automation in the real program', () => {
  let service;
  let driver;
  let session;
  let game;
  let dir;
  let profile;

  before(async () => {
    dir = await mkdtemp(path.join(os.tmpdir(), 'brimble-e2e-sound-'));
    await writeFile(path.join(dir, 'bell.wav'), wav());
    ({ game, service, driver, session } = await startProgram({ greeting, accept: true }));
    profile = JSON.parse(await readFile(path.join(root, 'tests/fixtures/automation/profile.json'), 'utf8'));
    profile.port = game.port;
    profile.triggers[1].actions[0].path = path.join(dir, 'bell.wav');
  });

  after(() => stopPrivateProgram({ session, driver, service, game, top: dir }));

  test('triggers, timer warning, vitals and sound from the profile', async () => {
    const r = await inPage(session, `
      const [profile] = arguments;
      const seen = { matches: [], timers: [], vitals: [], local: [], sounds: [] };
      const un = [
        await ${B}.event.listen('trigger-matches', (e) => seen.matches.push(e.payload)),
        await ${B}.event.listen('timer-event', (e) => seen.timers.push(e.payload)),
        await ${B}.event.listen('vitals-update', (e) => seen.vitals.push(e.payload)),
        await ${B}.event.listen('local-message', (e) => seen.local.push(e.payload)),
        await ${B}.event.listen('play-sound', (e) => seen.sounds.push(e.payload)),
      ];
      await ${B}.core.invoke('save_profile', { profile });
      await ${B}.core.invoke('load_profile', { id: profile.id });
      await ${B}.core.invoke('connect', { host: '127.0.0.1', port: profile.port });
      const end = Date.now() + 15000;
      const wait = async (ok) => { while (!ok() && Date.now() < end) await new Promise((r) => setTimeout(r, 25)); };
      await wait(() => seen.timers.some((t) => t.type === 'timer-fired') && seen.vitals.length >= 2 && seen.sounds.length >= 1);
      const sound = seen.sounds.length ? await ${B}.core.invoke('read_sound_file', { path: seen.sounds[0] }) : null;
      let refused = null;
      try { await ${B}.core.invoke('read_sound_file', { path: '/etc/passwd' }); } catch (e) { refused = e; }
      un.forEach((f) => f());
      return { seen, sound, refused };
    `, profile);
    assert.equal(r.ok, true, JSON.stringify(r));
    const { seen, sound, refused } = r.value;

    assert.equal(seen.matches.length, 2, JSON.stringify(seen.matches));
    // Lines' tasks run side by side, so their events may come in either order.
    const troll = seen.matches.find((m) => m.results[0].trigger_name === 'Troll attack');
    assert.ok(troll, JSON.stringify(seen.matches));
    assert.equal(troll.results[0].matched_text, 'troll hits you.');
    assert.equal(troll.results[0].actions[0].command, 'kill troll');
    assert.ok(await game.waitFor('kill troll\r\n'), `the server got ${JSON.stringify(game.bytes())}`);

    assert.deepEqual(seen.timers.map((t) => t.type), ['timer-started', 'timer-warning', 'timer-fired']);
    assert.ok(await game.waitFor('cast shield\r\n'), 'the timer fired its command');
    assert.deepEqual(seen.local.filter((m) => m === 'Low HP!'), ['Low HP!'], 'once, not on the second message');
    assert.equal(seen.vitals.at(-1).hp, 10);

    assert.equal(seen.sounds[0], profile.triggers[1].actions[0].path);
    assert.ok(sound.startsWith('data:audio/wav;base64,'), sound);
    assert.deepEqual(Buffer.from(sound.split(',')[1], 'base64'), wav());
    assert.match(refused, /^Failed to read sound file: not a sound file/);

    // The pane draws its lines in frames, newest first, so the earlier messages may land a
    // frame or two after the events: wait for all three.
    const readView = () => session.executeScript(`
      const out = document.getElementById('game-output');
      const sys = [...out.querySelectorAll('.system-message')].map((e) => e.textContent);
      const styled = [...out.querySelectorAll('*')].filter((e) => e.textContent.includes('The troll hits you.'))
        .map((e) => getComputedStyle(e));
      return {
        sys,
        colors: styled.map((s) => s.color), backgrounds: styled.map((s) => s.backgroundColor),
        weights: styled.map((s) => s.fontWeight),
      };`);
    const wanted = ['[Timer Warning: Shield]', 'shield soon', 'Low HP!'];
    let view = await readView();
    for (const end = Date.now() + WAIT; !wanted.every((m) => view.sys.includes(m)) && Date.now() < end;) {
      await new Promise((res) => setTimeout(res, 50));
      view = await readView();
    }
    assert.ok(view.sys.includes('[Timer Warning: Shield]'), JSON.stringify(view.sys));
    assert.ok(view.sys.includes('shield soon'), JSON.stringify(view.sys));
    assert.ok(view.sys.includes('Low HP!'), JSON.stringify(view.sys));
    assert.ok(view.backgrounds.includes('rgb(170, 0, 0)'), `the line is highlighted: ${JSON.stringify(view)}`);
    assert.ok(view.colors.includes('rgb(255, 255, 0)'), JSON.stringify(view.colors));
    console.log('screenshot:', await saveScreenshot(session, 'automation-highlight-and-warning'));
  });

  test('the timer, vitals and alias commands from the page', async () => {
    const r = await inPage(session, `
      const [timerId] = arguments;
      await ${B}.core.invoke('stop_all_timers');  // the fired one-shot's entry from the first test
      const timers = [];
      const sent = [];
      const un = [
        await ${B}.event.listen('timer-event', (e) => timers.push(e.payload.type)),
        await ${B}.event.listen('command-sent', (e) => sent.push(e.payload)),
      ];
      const out = {};
      out.start = await ${B}.core.invoke('start_timer', { id: timerId });
      out.running = await ${B}.core.invoke('get_running_timers');
      out.stop = await ${B}.core.invoke('stop_timer', { id: timerId });
      await ${B}.core.invoke('start_timer', { id: timerId });
      out.stopAll = await ${B}.core.invoke('stop_all_timers');
      out.after = await ${B}.core.invoke('get_running_timers');
      out.simulated = await ${B}.core.invoke('evaluate_simulated_vitals', { hp: 90, maxHp: 100, gp: 1, maxGp: 2 });
      out.vitals = await ${B}.core.invoke('get_vitals');
      out.preview = await ${B}.core.invoke('preview_alias', {
        aliasDef: { id: timerId, name: 'x', pattern: 'kb', is_regex: false, expansion: 'kill bandits;loot',
          group: '', enabled: true, sort_order: 0 }, input: 'kb orc' });
      try { await ${B}.core.invoke('start_timer', { id: 'nope' }); } catch (e) { out.badId = e; }
      await ${B}.core.invoke('send_command', { command: 'kb' });
      const end = Date.now() + 5000;
      while (sent.length < 2 && Date.now() < end) await new Promise((res) => setTimeout(res, 20));
      un.forEach((f) => f());
      return { out, timers, sent };
    `, profile.timers[0].id);
    assert.equal(r.ok, true, JSON.stringify(r));
    const { out, timers, sent } = r.value;
    assert.equal(out.start, null);
    assert.equal(out.running.length, 1);
    assert.equal(out.running[0].name, 'Shield');
    assert.equal(out.running[0].fires_at_ms - out.running[0].started_at_ms, 3000);
    assert.equal(out.stop, null);
    assert.equal(out.stopAll, null);
    assert.deepEqual(out.after, []);
    assert.deepEqual(timers, ['timer-started', 'timer-stopped', 'timer-started', 'timer-stopped']);
    assert.equal(out.simulated, null);
    assert.deepEqual(out.vitals, { hp: 90, max_hp: 100, gp: 1, max_gp: 2, xp: 0, burden: 0 });
    assert.deepEqual(out.preview, ['kill bandits', 'loot orc']);
    assert.match(out.badId, /^invalid args `id` for command `start_timer`/);
    assert.deepEqual(sent, ['kill bandits', 'loot'], 'the profile alias expands');
  });

  test('a self-growing alias stops with the notice and the program goes on answering', async () => {
    const bomb = { id: '0c5e6f70-1a2b-4c3d-8e4f-5a6b7c8d9eb0', name: 'bomb', pattern: 'b', is_regex: false,
      expansion: 'b $* $* $* $*', group: '', enabled: true, sort_order: 1 };
    const r = await inPage(session, `
      const [profile] = arguments;
      await ${B}.core.invoke('save_profile', { profile });
      await ${B}.core.invoke('load_profile', { id: profile.id });
      const echoes = [];
      const un = await ${B}.event.listen('local-echo', (e) => echoes.push(e.payload));
      const typed = ${B}.core.invoke('send_command', { command: 'b x' });
      const settings = await ${B}.core.invoke('get_settings');
      await typed;
      await ${B}.core.invoke('send_command', { command: 'after the bomb' });
      un();
      return { settings: typeof settings, echoes };
    `, { ...profile, aliases: [...profile.aliases, bomb] });
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.deepEqual(r.value, {
      settings: 'object', echoes: ['[alias] stopped expanding "b x" \u2014 too deep (possible alias loop).'],
    });
    assert.ok(await game.waitFor('after the bomb\r\n'), 'the next command goes out');
    assert.ok(!game.bytes().includes('b x x'), 'nothing of the expansion was sent');
  });

  test('a secret typed while the server owns the echo goes out exactly as typed and is never shown', async () => {
    const secret = '  #echo hunter2 ;kb  ';
    game.send('\xff\xfb\x01');  // the server takes the echo
    const input = await session.findElement(By.id('command-input'));
    for (const end = Date.now() + WAIT; (await input.getAttribute('type')) !== 'password' && Date.now() < end;)
      await new Promise((res) => setTimeout(res, 50));
    assert.equal(await input.getAttribute('type'), 'password');
    const loots = game.bytes().split('loot\r\n').length;
    await input.sendKeys(secret, Key.ENTER);
    assert.ok(await game.waitFor(secret + '\r\n'), `the server got ${JSON.stringify(game.bytes())}`);
    game.send('\xff\xfc\x01');
    for (const end = Date.now() + WAIT; (await input.getAttribute('type')) !== 'text' && Date.now() < end;)
      await new Promise((res) => setTimeout(res, 50));
    const shown = await session.executeScript('return document.getElementById("game-output").textContent');
    assert.ok(!shown.includes('hunter2'), 'the secret is not in the output');
    console.log('screenshot:', await saveScreenshot(session, 'automation-after-secret-and-alias-bomb'));
    assert.equal(game.bytes().split('loot\r\n').length, loots, 'not expanded');
  });
});
