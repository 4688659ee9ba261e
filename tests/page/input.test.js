import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, plain, until, settle } from './page-kit.js';
import { pushHistory, MAX_HISTORY } from '../../dist/command-input.js';

async function connectedPage(opts) {
  const p = await startPage(opts);
  await p.connect();
  return p;
}

// Steps through the history with the arrow keys; answers what the line shows after each.
function arrows(p, keys) {
  return keys.map((k) => {
    p.key(k);
    return p.$('command-input').value;
  });
}

test('history: newest first, no equal neighbours, at most 200', () => {
  const h = [];
  for (const c of ['A', 'B', 'A', 'A', '', '  spaced  ']) pushHistory(h, c);
  assert.deepEqual(h, ['  spaced  ', 'A', 'B', 'A']);
  const long = [];
  for (let i = 0; i < MAX_HISTORY + 1; i++) pushHistory(long, 'c' + i);
  assert.equal(long.length, 200);
  assert.equal(long[0], 'c200');
  assert.equal(long.at(-1), 'c1', 'the oldest went');
});

test('Enter sends the line exactly as typed; history and arrows', async () => {
  const p = await connectedPage();
  const input = p.$('command-input');
  assert.deepEqual(arrows(p, ['ArrowUp']), [''], 'ArrowUp on an empty history does nothing');
  for (const c of ['n;e;s', '  look  ', 'look', 'look', '']) {
    const ev = p.enter(c);
    assert.equal(ev.defaultPrevented, false, 'Enter keeps its default');
    assert.equal(input.value, '');
  }
  await until(() => p.bridge.state.written.length === 7);
  assert.deepEqual(plain(p.sent()), ['n;e;s', '  look  ', 'look', 'look', '']);
  assert.deepEqual(plain(p.bridge.state.written), ['n', 'e', 's', 'look', 'look', 'look', ''], 'the backend splits; an empty line is written');
  assert.deepEqual(plain(p.plugins.commands), ['n;e;s', '  look  ', 'look', 'look', '']);

  assert.deepEqual(arrows(p, ['ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowDown', 'ArrowDown', 'ArrowDown']), [
    'look',
    '  look  ',
    'n;e;s',
    'n;e;s',
    '  look  ',
    'look',
    '',
  ]);
  const up = p.key('ArrowUp');
  assert.equal(up.defaultPrevented, true);
  await settle(5);
  assert.equal(input.selectionStart, 'look'.length, 'caret at the end');
  input.value = 'typed but not sent';
  p.key('ArrowDown');
  input.value = 'typed';
  p.key('ArrowDown');
  assert.equal(input.value, '', 'ArrowDown while not stepping empties the line');
  assert.deepEqual(p.output(), [['system', 'Connected.']], 'no echo while echo is off');
});

test('keep-last-command and command echo', async () => {
  const p = await connectedPage();
  const input = p.$('command-input');
  p.window.__brimbleSetKeepLastCommand('yes');
  p.window.__brimbleSetCommandEcho(1);
  p.window.__brimbleSetCommandEchoColor('');
  assert.equal(p.window.__brimbleGetCommandEchoColor(), '#888888');
  p.enter('north');
  p.enter('look');
  assert.equal(input.value, 'look', 'kept');
  await settle(5);
  assert.deepEqual([input.selectionStart, input.selectionEnd], [0, 4], 'selected');
  p.key('Enter');
  assert.deepEqual(arrows(p, ['ArrowUp']), ['north'], 'one history entry for the repeat; ArrowUp goes to the one before');
  p.enter('');
  assert.equal(input.value, '', 'an empty line is not kept');
  const echoes = p.output().filter(([k]) => k === 'echo');
  assert.deepEqual(plain(echoes), [['echo', 'north'], ['echo', 'look'], ['echo', 'look']]);
  assert.equal(p.document.querySelector('.command-echo').style.color, 'rgb(136, 136, 136)');
  await until(() => p.sent().length === 4);
  assert.deepEqual(plain(p.sent()), ['north', 'look', 'look', '']);
});

test('server echo: the typed secret is masked, not kept, echoed or remembered, and reaches the game as typed', async () => {
  const p = await connectedPage();
  const input = p.$('command-input');
  p.window.__brimbleSetKeepLastCommand(true);
  p.window.__brimbleSetCommandEcho(true);
  p.emit('echo-mode', true);
  assert.equal(input.type, 'password');
  const secrets = ['pa;ss\\;w0rd', '#walk 3n', '#swcancel', 'x\\', '  #echo hunter2 ', ' kb ', '#echo', ''];
  for (const s of secrets) {
    p.enter(s);
    assert.equal(input.value, '', 'emptied even with keep-last on');
  }
  await until(() => p.bridge.state.written.length === secrets.length);
  assert.deepEqual(plain(p.plugins.commands), secrets.map(() => ({ hidden: true })), 'the plugins learn only that a line went');
  assert.deepEqual(plain(p.bridge.state.written), secrets);
  assert.deepEqual(plain(p.bridge.state.speedwalks), [], 'no speedwalk started or cancelled');
  assert.deepEqual(p.bridge.callsOf('send_command').map((c) => c.args.literal), secrets.map(() => true));
  assert.deepEqual(p.output(), [['system', 'Connected.']], 'nothing shown');
  assert.deepEqual(arrows(p, ['ArrowUp']), [''], 'nothing in the history');

  p.emit('echo-mode', false);
  p.enter('say a;b');
  await until(() => p.bridge.state.written.length === secrets.length + 2);
  assert.deepEqual(plain(p.bridge.state.written.slice(-2)), ['say a', 'b'], 'ordinary commands are split by the backend as usual');
});

test('outgoing interceptors rewrite or suppress; failures show "Send error: "', async () => {
  const p = await connectedPage();
  p.window.__brimbleSetCommandEcho(true);
  p.plugins.outgoing.push((c) => (c === 'secret' ? null : c === 'k' ? 'kill' : c));
  p.enter('secret');
  p.enter('k');
  await until(() => p.sent().length === 1);
  await settle(10);
  assert.deepEqual(plain(p.sent()), ['kill']);
  assert.deepEqual(plain(p.plugins.commands), ['kill'], 'a suppressed command reaches no listener');
  assert.deepEqual(plain(p.output().filter(([k]) => k === 'echo')), [['echo', 'secret'], ['echo', 'k']]);
  assert.deepEqual(arrows(p, ['ArrowUp', 'ArrowUp']), ['k', 'secret']);

  p.bridge.fail('send_command', 'Speedwalk: cannot read path "3x"');
  p.enter('#walk 3x');
  await until(() => p.messages().length === 2);
  assert.deepEqual(p.messages(), ['Connected.', 'Send error: Speedwalk: cannot read path "3x"']);
});

test('Tab goes to tab completion; every other key, Shift alone included, ends its cycle', async () => {
  const p = await connectedPage();
  const calls = [];
  p.window.TabComplete.handleTab = (input, reverse) => calls.push(['tab', input.id, reverse]);
  p.window.TabComplete.resetCycle = () => calls.push(['reset']);
  const tab = p.key('Tab');
  p.key('Tab');
  p.key('Shift', { shiftKey: true });
  p.key('Tab', { shiftKey: true });
  p.key('a');
  assert.equal(tab.defaultPrevented, true);
  assert.deepEqual(plain(calls), [['tab', 'command-input', false], ['tab', 'command-input', false], ['reset'], ['tab', 'command-input', true], ['reset']]);

  delete p.window.TabComplete;
  const bare = p.key('Tab');
  assert.equal(bare.defaultPrevented, false, 'without tab completion Tab keeps its default');
});
