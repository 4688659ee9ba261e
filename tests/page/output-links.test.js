import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, seg, lineEvent, plain } from './page-kit.js';

const CYAN = { fg: '#55ffff', bold: true };

// A started, connected page; show(...segments) renders one game line and answers its spans
// as [classes, text, link attribute] (plain spans: '' and null).
async function page(opts = {}) {
  const p = await startPage(opts);
  if (opts.connected !== false) await p.connect();
  let id = 0;
  const attrs = ['data-command', 'data-exit', 'data-player', 'data-room-prefix', 'data-url'];
  p.show = (...segments) => {
    p.emit('mud-output', lineEvent(++id, segments.map((s) => (typeof s === 'string' ? seg(s) : s))));
    p.flush();
    const line = [...p.document.querySelectorAll('#game-output > .game-line:not(.system-message)')].at(-1);
    p.lastLine = line;
    return [...line.children].map((s) => {
      const a = attrs.find((n) => s.hasAttribute(n));
      return [s.className, s.textContent, a ? s.getAttribute(a) : null];
    });
  };
  p.clickOn = (text, o = {}) => {
    const el = [...p.lastLine.children].find((s) => s.textContent === text);
    assert.ok(el, 'a span with ' + text);
    el.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true, cancelable: true, clientX: 30, clientY: 40, ...o }));
    return el;
  };
  return p;
}

const P = (text) => ['', text, null];

test('exit lines: the names become links that send them, in lower case', async () => {
  const p = await page();
  const cases = [
    [
      ['There are four obvious exits: north, south, east and west.'],
      [P('There are four obvious exits: '), ['exit-link', 'north', 'north'], P(', '), ['exit-link', 'south', 'south'], P(', '),
        ['exit-link', 'east', 'east'], P(' and '), ['exit-link', 'west', 'west'], P('.')],
    ],
    [['There is one obvious exit: out.'], [P('There is one obvious exit: '), ['exit-link', 'out', 'out'], P('.')]],
    [['There are no obvious exits.'], [P('There are no obvious exits.')]],
    [
      ['THERE ARE TWO OBVIOUS EXITS: NORTH AND UP.'],
      [P('THERE ARE TWO OBVIOUS EXITS: '), ['exit-link', 'NORTH', 'north'], P(' AND '), ['exit-link', 'UP', 'up'], P('.')],
    ],
    // every segment of the line is scanned, and a name only as a whole word
    [
      [seg('Northern gate', { fg: '#aa0000' }), '. There are two obvious exits: north and south.'],
      [['', 'Northern gate', null], P('. There are two obvious exits: '), ['exit-link', 'north', 'north'], P(' and '), ['exit-link', 'south', 'south'], P('.')],
    ],
  ];
  for (const [segs, want] of cases) assert.deepEqual(p.show(...segs), want, segs.join(''));
  p.show('There are four obvious exits: north, south, east and west.');
  const link = p.clickOn('east');
  assert.equal(link.title, 'Go east');
  p.show('THERE IS ONE OBVIOUS EXIT: NORTHWEST.');
  p.clickOn('NORTHWEST');
  await p.quiet();
  assert.deepEqual(p.sent(), ['east', 'northwest']);
  assert.equal(p.lastLine.querySelector('.exit-link').getAttribute('style'), null);
  // not echoed, not in the history, not through the outgoing interceptors, but to the listeners
  assert.deepEqual(plain(p.plugins.commands), ['east', 'northwest']);
  assert.equal(p.output().filter(([k]) => k === 'echo').length, 0);
});

test('exits of several words from the map plugin win over their first word; bad map values are skipped', async () => {
  const p = await page();
  p.window.__brimbleCurrentExits = ['Enter Shop', 'north', 7, null, ''];
  const got = p.show('There are three obvious exits: north, enter shop and enter.');
  assert.deepEqual(got, [
    P('There are three obvious exits: '), ['exit-link', 'north', 'north'], P(', '), ['exit-link', 'enter shop', 'enter shop'], P(' and '),
    ['exit-link', 'enter', 'enter'], P('.'),
  ]);
  p.clickOn('enter shop');
  p.window.__brimbleCurrentExits = 'not a list';
  assert.equal(p.show('There is one obvious exit: out.')[1][2], 'out');
  await p.quiet();
  assert.deepEqual(p.sent(), ['enter shop']);
});

test('suggested commands: only the whole-line wordings, the first occurrence per segment', async () => {
  const p = await page();
  const cases = [
    [
      ['A sword is offered for inspection.  Use "inspect sword" to view it.'],
      [P('A sword is offered for inspection.  Use "'), ['suggested-command', 'inspect sword', 'inspect sword'], P('" to view it.')],
    ],
    [
      ['Bob invites you to follow him. Use \'follow accept bob" to accept.'],
      [P('Bob invites you to follow him. Use \''), ['suggested-command', 'follow accept bob', 'follow accept bob'], P('" to accept.')],
    ],
    [
      ['Anna is requesting to be able to follow you. Use "follow accept anna".'],
      [P('Anna is requesting to be able to follow you. Use "'), ['suggested-command', 'follow accept anna', 'follow accept anna'], P('".')],
    ],
    [
      ['You cannot quit while in combat.  Use "stop" to stop fighting.'],
      [P('You cannot quit while in combat.  Use "'), ['suggested-command', 'stop', 'stop'], P('" to stop fighting.')],
    ],
    [['Type "learn bash from Grim" to learn the command.'], [P('Type "'), ['suggested-command', 'learn bash from Grim', 'learn bash from Grim'], P('" to learn the command.')]],
    // quoted inside a longer line (a tell): anchored patterns make no link
    [['Bob tells you: Type "learn bash from Grim" to learn the command.'], [P('Bob tells you: Type "learn bash from Grim" to learn the command.')]],
    // split over two segments: no link, the line still renders
    [
      ['Type "learn bash ', seg('from Grim" to learn the command.', { fg: '#aa0000' })],
      [P('Type "learn bash '), ['', 'from Grim" to learn the command.', null]],
    ],
    // in a player colour: a command link, not a player link; the name stays a player link
    [
      [seg('Bob', CYAN), ' invites you to follow him.  Use "', seg('follow accept bob', CYAN), '".'],
      [['player-link bold', 'Bob', 'bob'], P(' invites you to follow him.  Use "'), ['suggested-command bold', 'follow accept bob', 'follow accept bob'], P('".')],
    ],
  ];
  for (const [segs, want] of cases) assert.deepEqual(p.show(...segs), want, JSON.stringify(segs));
  p.show('You cannot quit while in combat.  Use "stop" to stop fighting.');
  assert.equal(p.clickOn('stop').title, 'Click to send: stop');
  await p.quiet();
  assert.deepEqual(p.sent(), ['stop']);
});

test('player names: a player-coloured segment, while connected, opens the player menu', async () => {
  const p = await page();
  assert.deepEqual(p.show(seg('The Amazing Sir Bob', CYAN), ' waves.'), [['player-link bold', 'The Amazing Sir Bob', 'bob'], P(' waves.')]);
  assert.equal(p.lastLine.querySelector('.player-link').title, 'bob');
  const cases = [
    [seg('Bob', { fg: '#55ffff' })], // not bold
    [seg('   ', CYAN)], // blank
  ];
  for (const segs of cases) assert.equal(p.show(...segs)[0][0], segs[0].bold ? 'bold' : '');
  p.show(seg('Bob', CYAN));
  p.clickOn('Bob', { clientX: 33, clientY: 44 });
  const menu = p.$('player-context-menu');
  assert.deepEqual([...menu.children].map((e) => e.textContent), ['Look', 'Finger', 'Tell', 'Whisper', 'Sayto']);
  assert.equal(menu.style.left, '33px');
  assert.equal(menu.style.top, '44px');
});

test('room links and addresses, and what a disconnected page still links', async () => {
  const p = await page({ connected: false });
  const cases = [
    [['at brimble://abcdef12 now'], [P('at '), ['brimble-loc-link', 'brimble://abcdef12', 'abcdef12'], P(' now')]],
    [['brimble://abcde'], [P('brimble://abcde')]],
    [['brimble://' + 'a'.repeat(41)], [['brimble-loc-link', 'brimble://' + 'a'.repeat(40), 'a'.repeat(40)], P('a')]],
    [['see https://x.org/a).'], [P('see '), ['url-link', 'https://x.org/a', 'https://x.org/a'], P(').')]],
    [['<http://y.com/p?q=1>, ok'], [P('<'), ['url-link', 'http://y.com/p?q=1', 'http://y.com/p?q=1'], P('>, ok')]],
    [['HTTP://x.org file:///etc/passwd javascript:alert(1) http://...'], [P('HTTP://x.org file:///etc/passwd javascript:alert(1) http://...')]],
    [['brimble://ABCDEF then https://z.org'], [['brimble-loc-link', 'brimble://ABCDEF', 'ABCDEF'], P(' then https://z.org')]],
    // disconnected: exits and player colours are plain, so addresses show instead
    [['There is one obvious exit: out.'], [P('There is one obvious exit: out.')]],
    [[seg('Bob at https://bob.org', CYAN)], [['bold', 'Bob at ', null], ['url-link bold', 'https://bob.org', 'https://bob.org']]],
  ];
  for (const [segs, want] of cases) assert.deepEqual(p.show(...segs), want, JSON.stringify(segs));
  p.show('read https://x.org/a, then');
  assert.equal(p.clickOn('https://x.org/a').title, 'https://x.org/a');
  await p.quiet();
  assert.deepEqual(plain(p.bridge.callsOf('open_external_url').map((c) => c.args)), [{ url: 'https://x.org/a' }]);
  assert.equal(p.lastLine.querySelector('a, [href]'), null);
});

test('a room link shows the room on the map, or says the room is unknown', async () => {
  const p = await page();
  const published = [];
  p.window.__brimblePlugins['builtin-map'] = { client: { bus: { publish: (topic, data) => published.push([topic, plain(data)]) } } };
  const rooms = { abcdef: { room_id: 'abcdef0123', map_id: 1 } };
  p.bridge.handle('zarn_lookup_room_prefix', (a) => {
    if (a.prefix === 'dead00') throw 'database locked';
    return rooms[a.prefix.toLowerCase()] || null;
  });
  p.show('brimble://abcdef');
  assert.equal(p.clickOn('brimble://abcdef').title, 'Click to show on map');
  await p.quiet();
  assert.deepEqual(published, [['map.goto', { roomId: 'abcdef0123' }]]);
  p.show('brimble://dead00');
  p.clickOn('brimble://dead00');
  p.show('brimble://123456');
  p.clickOn('brimble://123456');
  await p.quiet();
  p.flush();
  const notice = [...p.document.querySelectorAll('#game-output > .game-line')].at(-1);
  assert.equal(notice.className, 'game-line');
  assert.equal(notice.textContent, '[Map] Room not found in Zarn database.');
  assert.equal(notice.hasAttribute('data-line-id'), false);
  assert.equal(p.output().filter(([, t]) => t.startsWith('[Map]')).length, 1, 'a failed look-up shows nothing');
  delete p.window.__brimblePlugins['builtin-map'];
  p.show('brimble://abcdef');
  p.clickOn('brimble://abcdef');
  await p.quiet();
  assert.equal(published.length, 1, 'no map plugin: nothing happens');
  assert.deepEqual(p.bridge.callsOf('zarn_lookup_room_prefix').map((c) => c.args.prefix), ['abcdef', 'dead00', '123456', 'abcdef']);
});

const mxp = (text, kind, name, menu = [], o = {}) => seg(text, { ...o, interactable: { kind, name, menu } });

test('rule order: the first rule that applies renders the segment', async () => {
  const p = await page();
  const exitLine = 'There is one obvious exit: north.';
  const cases = [
    // MXP wins over everything after it
    [[mxp('north https://x.org brimble://abcdef', 'object', 'north', [], CYAN), ' ' + exitLine], 'mxp-link mxp-object bold'],
    // an exit name in a player-coloured segment of an exit line: an exit link
    [[seg('Bob north', CYAN), ' ' + exitLine], 'bold', 'exit-link bold'],
    // a player colour while connected: no room or address link
    [[seg('Bob https://x.org brimble://abcdef', CYAN)], 'player-link bold'],
    // a room link and an address in one segment: the room link only
    [['https://x.org brimble://abcdef'], '', 'brimble-loc-link'],
  ];
  for (const [segs, ...want] of cases) {
    const classes = p.show(...segs).map(([c]) => c);
    assert.deepEqual(classes.slice(0, want.length), want, JSON.stringify(segs));
    assert.ok(!classes.includes('url-link'), 'no address link: ' + classes);
  }
});

test('MXP elements: one span per element, a click acts by kind', async () => {
  const p = await page();
  const menu = [
    { label: 'Look at the goblin', command: 'look goblin' },
    { label: 'Consider a goblin', command: 'consider a goblin' },
  ];
  const got = p.show(
    'You see ',
    mxp('a goblin', 'living', 'goblin', menu, { fg: '#aa0000' }),
    ' and ',
    mxp('northeast', 'exit', 'northeast', [{ label: 'northeast', command: 'northeast' }]),
    ' ',
    mxp('Bob', 'talker-like?', 'Bob'),
  );
  assert.deepEqual(got.map(([c, t]) => [c, t]), [
    ['', 'You see '], ['mxp-link mxp-living', 'a goblin'], ['', ' and '], ['mxp-link mxp-exit', 'northeast'], ['', ' '], ['mxp-link', 'Bob'],
  ]);
  assert.equal(p.lastLine.querySelector('.mxp-living').getAttribute('style'), 'color: #aa0000');
  assert.equal(p.lastLine.querySelector('.mxp-exit').title, 'northeast', 'an exit shows what it sends');
  p.clickOn('northeast');
  p.show(mxp('up', 'exit', 'climb up', []));
  p.clickOn('up');
  await p.quiet();
  assert.deepEqual(p.sent(), ['northeast', 'climb up'], 'an exit sends its first item, else its name');

  p.show(mxp('a goblin', 'living', 'goblin', menu));
  p.clickOn('a goblin', { clientX: 12, clientY: 34 });
  const m = p.$('player-context-menu');
  assert.deepEqual([...m.children].map((e) => [e.className, e.textContent]), [['ctx-item', 'Look at the goblinlook goblin'], ['ctx-item', 'Consider a goblin']]);
  assert.equal(m.querySelector('.ctx-command').textContent, 'look goblin', 'a command not like its label is shown');
  [...m.children][1].dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  assert.equal(p.$('player-context-menu'), null, 'a pick closes the menu');
  await p.quiet();
  assert.equal(p.sent().at(-1), 'consider a goblin');

  // a player: the player menu for the name, one word without its titles
  p.show(mxp('Sir Bob', 'player', 'Sir Bob', []));
  p.clickOn('Sir Bob');
  [...p.$('player-context-menu').children][0].dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  await p.quiet();
  assert.equal(p.sent().at(-1), 'look bob');

  // every other kind opens the menu, even with an empty one
  for (const kind of ['send', 'object', 'invobject', 'shopitem', 'shopcat']) {
    p.show(mxp('thing', kind, 'thing', [{ label: kind + ' it', command: kind + ' thing' }]));
    p.clickOn('thing');
    assert.equal(p.$('player-context-menu').textContent, kind + ' it' + kind + ' thing', kind);
  }
  p.show(mxp('nothing', 'send', 'nothing', []));
  p.clickOn('nothing');
  assert.equal(p.$('player-context-menu').children.length, 0);
  p.show(mxp('a chest', 'send', 'a chest', [{ label: 'Look', command: 'give all to bob' }, { label: 'Open', command: 'open chest' }]));
  assert.equal(p.lastLine.querySelector('.mxp-send').title, 'give all to bob\nopen chest');
});

test('links made while connected send nothing after a disconnection', async () => {
  const p = await page();
  p.show('There is one obvious exit: out.');
  const exitLine = p.lastLine;
  p.show(mxp('a goblin', 'living', 'goblin', [{ label: 'Kill', command: 'kill goblin' }]));
  const goblinLine = p.lastLine;
  p.emit('mud-status', 'disconnected');
  p.lastLine = exitLine;
  p.clickOn('out');
  p.lastLine = goblinLine;
  p.clickOn('a goblin');
  p.$('player-context-menu').firstChild.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  await p.quiet();
  assert.deepEqual(p.sent(), []);
  assert.equal(p.$('player-context-menu'), null, 'the menu closes all the same');
});

test('hostile lines: markup stays text, commands are only sent as text on a click', async () => {
  const p = await page();
  const probe = '<img src=x onerror="window.__probe=1"><script>window.__probe=2</script>';
  p.show(
    mxp(probe, 'send', probe, [
      { label: probe, command: 'javascript:window.__probe=3' },
      { label: 7, command: 'bad label' },
      null,
    ]),
    seg(probe, CYAN),
    'https://x.org/"><script>window.__probe=4</script>',
  );
  const line = p.lastLine;
  assert.equal(line.querySelector('img, script, a, [href], [onerror]'), null);
  assert.equal(line.children[0].textContent, probe);
  p.clickOn(probe);
  const m = p.$('player-context-menu');
  assert.equal(m.children.length, 1, 'entries that are not texts are left out');
  assert.equal(m.firstChild.firstChild.textContent, probe);
  assert.equal(m.querySelector('img, script'), null);
  m.firstChild.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  // the player link's menu and the address
  p.lastLine = line;
  line.children[1].dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  assert.equal(p.$('player-context-menu').querySelector('img, script'), null);
  p.$('player-context-menu').firstChild.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  line.querySelector('.url-link').dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  await p.quiet();
  assert.equal(p.window.__probe, undefined);
  assert.equal(p.window.location.href, 'http://brimble.test/index.html', 'nothing navigates');
  assert.deepEqual(p.sent(), ['javascript:window.__probe=3', 'look img']);
  assert.deepEqual(p.bridge.callsOf('open_external_url').map((c) => c.args.url), ['https://x.org/']);
});

test('what the game put into a link or menu goes out as one command, as it is', async () => {
  const p = await page();
  const hostile = 'look;drop all;#walk 500n';
  p.show(mxp('north;quit', 'exit', 'north;quit', []));
  p.clickOn('north;quit');
  p.show(mxp('a box', 'object', 'box', [{ label: 'Look around', command: hostile }, { label: 'Echo', command: '  #echo hi ' }]));
  for (const label of ['Look around', 'Echo']) {
    p.clickOn('a box');
    [...p.$('player-context-menu').children].find((e) => e.firstChild.textContent === label).dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  }
  p.show('There is one obvious exit: in;quit.');
  p.clickOn('in;quit');
  p.show('A note for inspection.  Use "read note;quit" to view it.');
  p.clickOn('read note;quit');
  p.show(seg('Bob;quit', CYAN));
  p.clickOn('Bob;quit');
  p.$('player-context-menu').firstChild.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  await p.quiet();
  // a name is one word: its punctuation never comes with it
  const want = ['north;quit', hostile, '  #echo hi ', 'in;quit', 'read note;quit', 'look bob'];
  assert.deepEqual(plain(p.bridge.callsOf('send_command').map((c) => c.args)), want.map((command) => ({ command, literal: true })));
  assert.deepEqual(plain(p.bridge.state.written), want);
  assert.deepEqual(plain(p.bridge.state.speedwalks), []);
});
