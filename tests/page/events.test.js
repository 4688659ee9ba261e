import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, seg, lineEvent, plain, until, settle } from './page-kit.js';

test('a game line: tab completion and the plugins see it; it is shown under its line id', async () => {
  const p = await startPage();
  const fed = [];
  p.window.TabComplete.feedLine = (t) => fed.push(t);
  const segs = [seg('You see '), seg('<Bob>', { fg: '#55ffff' }), seg(' & co.')];
  p.emit('mud-output', lineEvent(4, segs));
  assert.deepEqual(fed, ['You see <Bob> & co.']);
  assert.deepEqual(p.output(), [['game', 'You see <Bob> & co.']]);
  const line = p.document.querySelector('#game-output [data-line-id="4"]');
  assert.equal(line.querySelector('span:nth-child(2)').getAttribute('style'), 'color: #55ffff');
  assert.deepEqual(plain(p.plugins.lines.map((l) => l.text)), ['You see <Bob> & co.']);
  assert.equal(p.plugins.lines[0].segments.length, 3);

  p.emit('mud-output', lineEvent(5, []));
  p.emit('mud-output', { type: 'prompt', line_id: 6, segments: [seg('ignored')] });
  assert.deepEqual(p.output(), [['game', 'You see <Bob> & co.'], ['game', '\u00a0']]);
  assert.deepEqual(fed, ['You see <Bob> & co.', '']);
  assert.deepEqual(p.consoleErrors, []);
});

test('incoming interceptors drop, rewrite or leave a line', async () => {
  const p = await startPage();
  const fed = [];
  p.window.TabComplete.feedLine = (t) => fed.push(t);
  const seen = [];
  p.plugins.incoming.push((d) => {
    seen.push(d);
    if (d.text.startsWith('spam')) return null;
    if (d.text.startsWith('swap')) return { text: d.text, segments: [seg('new '), seg('words', { fg: '#ff5555' })] };
    if (d.text.startsWith('text')) return { text: 'changed text only' };
    if (d.text.startsWith('empty')) return { ...d, segments: [] };
    if (d.text.startsWith('inplace')) d.segments[0].text = 'changed in place';
    return d;
  });
  const received = [seg('spam spam')];
  p.emit('mud-output', lineEvent(1, received));
  p.gameLine(2, 'swap me');
  p.gameLine(3, 'text me');
  p.gameLine(4, 'empty me');
  p.gameLine(5, 'inplace');
  assert.deepEqual(fed, ['spam spam', 'swap me', 'text me', 'empty me', 'inplace'], 'tab completion learns dropped lines too');
  assert.deepEqual(Object.keys(seen[0]).sort(), ['segments', 'text']);
  assert.deepEqual(p.output(), [
    ['game', 'new words'],
    ['game', 'text me'],
    ['game', '\u00a0'],
    ['game', 'changed in place'],
  ]);
  assert.equal(p.document.querySelector('[data-line-id="1"]'), null, 'the dropped line is not shown');
  assert.ok(p.document.querySelector('[data-line-id="2"]'), 'new segments keep the received line id');
  assert.deepEqual(
    plain(p.plugins.lines.map((l) => [l.text, l.segments.length])),
    [['new words', 2], ['text me', 1], ['', 0], ['changed in place', 1]],
  );
});

test('GMCP goes to the plugins once, parsed when it is JSON', async () => {
  const p = await startPage();
  p.emit('mud-output', { type: 'gmcp', module: 'char.vitals', data: '{"hp":10,"max_hp":20}' });
  p.emit('mud-output', { type: 'gmcp', module: 'room.info', data: 'not { json' });
  assert.deepEqual(plain(p.plugins.gmcp), [
    { module: 'char.vitals', data: { hp: 10, max_hp: 20 } },
    { module: 'room.info', data: 'not { json' },
  ]);
  assert.deepEqual(p.output(), []);
});

test('trigger highlights paint the newest line with the id; dropped and vanished lines are left alone', async () => {
  const p = await startPage();
  const hl = (o) => ({ type: 'Highlight', fg: null, bg: null, bold: false, italic: false, highlight_entire_line: false, ...o });
  p.gameLine(3, 'an old dragon');
  // A reconnection numbers lines from 1 again.
  p.gameLine(1, 'first');
  p.gameLine(3, 'a new ', 'dragon', ' here, dragon');
  p.emit('trigger-matches', {
    line_id: 3,
    results: [
      { matched_text: 'dragon', matched_at: 19, actions: [hl({ fg: 'red' }), { type: 'SendCommand', command: 'kill dragon' }] },
      { matched_text: 'new', actions: [hl({ highlight_entire_line: true, fg: 'red' }), hl({ highlight_entire_line: true, bg: 'blue' })] },
    ],
  });
  p.flush();
  const [old, , fresh] = p.document.querySelectorAll('#game-output .game-line');
  assert.equal(old.querySelector('span').style.color, '', 'the older line 3 is untouched');
  assert.equal(old.getAttribute('style'), null);
  assert.deepEqual([...fresh.children].map((c) => c.textContent + (c.style.color ? '=' + c.style.color : '')), ['a new ', 'dragon', ' here, ', 'dragon=red'], 'painted where it matched');
  assert.equal(fresh.style.color, '', 'the later line-wide action replaced the whole line style');
  assert.equal(fresh.style.backgroundColor, 'blue');

  p.plugins.incoming.push((d) => (d.text === 'hidden' ? null : d));
  p.gameLine(9, 'hidden');
  p.emit('trigger-matches', { line_id: 9, results: [{ matched_text: 'hidden', actions: [hl({ highlight_entire_line: true, fg: 'red' })] }] });
  p.emit('trigger-matches', { line_id: 77, results: [{ matched_text: 'x', actions: [hl({ fg: 'red' })] }] });
  p.emit('trigger-matches', { line_id: 1, results: [{ matched_text: 'absent', actions: [hl({ fg: 'red' })] }] });
  p.flush();
  const styled = [...p.document.querySelectorAll('#game-output [style]')];
  assert.deepEqual(styled.map((e) => e.textContent), ['a new dragon here, dragon', 'dragon'], 'nothing else was painted');
  assert.deepEqual(p.consoleErrors, []);
});

test('connection status table', async () => {
  const p = await startPage();
  const input = p.$('command-input');
  const facts = () => ({
    indicator: p.$('status-indicator').className,
    connect: p.$('connect-btn').disabled,
    disconnect: p.$('disconnect-btn').disabled,
    input: input.disabled,
    type: input.type,
  });
  const DOWN = { indicator: 'disconnected', connect: false, disconnect: true, input: true, type: 'text' };
  assert.deepEqual(facts(), DOWN);
  const steps = [
    ['mud-status', 'connected', { indicator: 'connected', connect: true, disconnect: false, input: false, type: 'text' }, 'Connected.'],
    ['echo-mode', true, { indicator: 'connected', connect: true, disconnect: false, input: false, type: 'password' }, null],
    ['mud-status', 'mxp-enabled', { indicator: 'connected', connect: true, disconnect: false, input: false, type: 'password' }, null],
    ['mud-status', 'something-else', { indicator: 'connected', connect: true, disconnect: false, input: false, type: 'password' }, null],
    ['echo-mode', false, { indicator: 'connected', connect: true, disconnect: false, input: false, type: 'text' }, null],
    ['echo-mode', true, { indicator: 'connected', connect: true, disconnect: false, input: false, type: 'password' }, null],
    ['mud-status', 'disconnected', DOWN, 'Disconnected.'],
    ['mud-status', 'connected', { indicator: 'connected', connect: true, disconnect: false, input: false, type: 'text' }, 'Connected.'],
    ['echo-mode', true, { indicator: 'connected', connect: true, disconnect: false, input: false, type: 'password' }, null],
    ['mud-status', 'connection-lost', DOWN, 'Connection to the MUD was lost.'],
  ];
  for (const [event, payload, want, message] of steps) {
    const before = p.messages().length;
    p.emit(event, payload);
    assert.deepEqual(facts(), want, event + ' ' + payload);
    const added = p.messages().slice(before);
    assert.deepEqual(added, message ? [message] : [], event + ' ' + payload);
    if (payload === 'connected') assert.equal(p.document.activeElement, input, 'focused on connect');
  }
  // After the drop, echo mode is over: the next typed line is an ordinary command.
  p.emit('mud-status', 'connected');
  p.enter('look');
  assert.equal(p.window.document.querySelectorAll('.command-echo').length, 0);
});

test('local texts, timers and ignored events', async () => {
  const p = await startPage();
  p.emit('local-echo', '<b>echoed</b>');
  p.emit('local-echo', '');
  p.emit('local-echo', null);
  p.emit('local-message', 'Trigger says hi');
  p.emit('command-sent', 'look');
  for (const type of ['timer-fired', 'timer-started', 'timer-stopped']) p.emit('timer-event', { type, id: 'x', name: 'Boil' });
  p.emit('timer-event', { type: 'timer-warning', id: 'x', name: 'Egg' });
  p.window.__brimbleEcho('from a plugin');
  assert.deepEqual(p.output(), [
    ['system', '<b>echoed</b>'],
    ['system', ''],
    ['system', ''],
    ['system', 'Trigger says hi'],
    ['system', '[Timer Warning: Egg]'],
    ['system', 'from a plugin'],
  ]);
  assert.deepEqual(plain(p.plugins.lines), [
    { text: '<b>echoed</b>', segments: [] },
    { text: '', segments: [] },
    { text: '', segments: [] },
  ]);
});

test('speedwalk bar: progress, complete, cancelled, hidden 2 s later unless a new walk starts', async () => {
  const [a, b] = await Promise.all([startPage(), startPage()]);
  const bar = (p) => ({
    shown: !p.$('speedwalk-bar').classList.contains('hidden'),
    label: p.$('speedwalk-label').textContent,
    width: p.$('speedwalk-fill').style.width,
  });
  const walk = (p, current_step, total_steps, finished = false, cancelled = false) => p.emit('speedwalk-progress', { current_step, total_steps, finished, cancelled });

  walk(a, 1, 3);
  assert.deepEqual(bar(a).label, 'Speedwalk: 1/3');
  assert.ok(Math.abs(parseFloat(bar(a).width) - 100 / 3) < 1e-6, bar(a).width);
  walk(a, 2, 3);
  walk(a, 3, 3, true);
  assert.deepEqual(bar(a), { shown: true, label: 'Speedwalk: Complete (3 steps)', width: '100%' });

  walk(b, 2, 5, false, true);
  assert.deepEqual(bar(b), { shown: true, label: 'Speedwalk: Cancelled at 2/5', width: '40%' });
  await settle(1500);
  walk(b, 1, 4);
  await settle(700);
  assert.deepEqual(bar(a).shown, false, 'hidden 2 s after completion');
  assert.deepEqual(bar(b), { shown: true, label: 'Speedwalk: 1/4', width: '25%' }, 'the new walk cancelled the hide');

  a.bridge.fail('speedwalk_cancel_cmd', 'No speedwalk running');
  a.click('speedwalk-cancel-btn');
  await until(() => a.messages().length === 1);
  assert.deepEqual(a.messages(), ['Cancel error: No speedwalk running']);
  b.click('speedwalk-cancel-btn');
  await until(() => b.bridge.callsOf('speedwalk_cancel_cmd').length === 1);
});

// Web audio and speech stand-ins, recording what the page asks of them.
function audioGlobals(log, { voices = 0, failPlay = false } = {}) {
  class FakeNode {
    constructor(kind) {
      this.kind = kind;
      this.frequency = { value: 0 };
      this.gain = { value: 0 };
    }
    connect() {}
    disconnect() {
      log.push(this.kind + ' disconnected');
    }
    start() {
      log.push(this.kind + ' start f=' + this.frequency.value);
    }
    stop(at) {
      log.push(this.kind + ' stop +' + at.toFixed(1));
      setTimeout(() => this.onended && this.onended(), 5);
    }
  }
  class AudioContext {
    constructor() {
      log.push('context');
      this.state = 'suspended';
      this.currentTime = 0;
      this.destination = {};
    }
    resume() {
      log.push('resume');
      this.state = 'running';
      return Promise.resolve();
    }
    suspend() {
      log.push('suspend');
      this.state = 'suspended';
      return Promise.resolve();
    }
    createOscillator() {
      return new FakeNode('osc');
    }
    createGain() {
      const g = new FakeNode('gain');
      log.push('gain');
      return g;
    }
  }
  class Audio {
    constructor(src) {
      log.push('audio ' + src.slice(0, 15));
    }
    play() {
      return failPlay ? Promise.reject(new Error('NotAllowedError')) : Promise.resolve();
    }
  }
  const listeners = {};
  const speechSynthesis = {
    cancel: () => log.push('cancel'),
    getVoices: () => new Array(voices),
    addEventListener: (n, f) => (listeners[n] = f),
    removeEventListener: (n) => delete listeners[n],
    speak: (u) => log.push(`speak ${u.text} ${u.lang} ${u.rate} ${u.volume}`),
    fireVoices: () => listeners.voiceschanged && listeners.voiceschanged(),
  };
  function SpeechSynthesisUtterance(text) {
    this.text = text;
  }
  return { AudioContext, Audio, speechSynthesis, SpeechSynthesisUtterance };
}

test('sounds: one audio context from the first gesture, a wake tone, then the file', async () => {
  const log = [];
  const p = await startPage({ globals: audioGlobals(log) });
  p.click('settings-btn');
  p.click('settings-btn');
  await until(() => log.length === 3);
  assert.deepEqual(log, ['context', 'resume', 'suspend'], 'the first click makes the context, once; it rests until a tone');
  p.emit('play-sound', '');
  p.emit('play-sound', '/sounds/bell.wav');
  await until(() => log.some((l) => l.startsWith('audio')));
  assert.deepEqual(log.slice(3), ['resume', 'gain', 'osc start f=440', 'osc stop +0.3', 'osc disconnected', 'gain disconnected', 'suspend', 'audio data:audio/wav;']);
  assert.deepEqual(p.bridge.callsOf('read_sound_file').map((c) => c.args), [{ path: '/sounds/bell.wav' }]);

  p.bridge.fail('read_sound_file', 'Failed to read sound file: No such file or directory (os error 2)');
  p.emit('play-sound', '/gone.mp3');
  await until(() => p.consoleErrors.length === 1);
  assert.match(p.consoleErrors[0], /^Sound error: Failed to read sound file/);

  const q = await startPage({ globals: audioGlobals([], { failPlay: true }) });
  q.emit('play-sound', '/x.ogg');
  await until(() => q.consoleErrors.length === 1);
  assert.match(q.consoleErrors[0], /^Sound playback error:/);
  assert.deepEqual(p.messages(), [], 'nothing shown');
});

test('speech: cancels what is queued, waits for voices at most 1 s, en-US at full rate and volume', async () => {
  const log = [];
  const g = audioGlobals(log, { voices: 0 });
  const p = await startPage({ globals: g });
  const t0 = Date.now();
  p.emit('speak-text', 'Low health!');
  await until(() => log.some((l) => l.startsWith('speak')), 3000);
  const waited = Date.now() - t0;
  assert.ok(waited >= 950, 'waited for the voice list: ' + waited);
  assert.deepEqual(log.filter((l) => l === 'cancel' || l.startsWith('speak')), ['cancel', 'speak Low health! en-US 1 1']);

  log.length = 0;
  p.emit('speak-text', 'again');
  await until(() => log.includes('cancel'));
  await settle(10);
  g.speechSynthesis.fireVoices();
  await until(() => log.some((l) => l.startsWith('speak')), 500);

  const bare = await startPage();
  bare.emit('speak-text', 'hello');
  await until(() => bare.consoleWarnings.length === 1);
  assert.equal(bare.consoleWarnings[0], 'SpeakText: window.speechSynthesis not available in this webview');
});
