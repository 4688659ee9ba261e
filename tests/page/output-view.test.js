import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule } from './harness.js';

const HTML = '<!DOCTYPE html><html><body><div id="game-output"></div><button id="scroll-to-bottom" class="hidden"></button></body></html>';

const seg = (text, o = {}) => ({ text, fg: null, bg: null, bold: false, italic: false, underline: false, ...o });
// A fired trigger's results that paint its whole line red.
const redLine = [{ matched_text: 'x', actions: [{ type: 'Highlight', fg: 'red', bg: null, bold: false, italic: false, highlight_entire_line: true }] }];

async function view(opts = {}) {
  const m = await loadModule('output-view.js', { html: HTML });
  const out = m.document.getElementById('game-output');
  const frames = [];
  const v = m.ns.createOutputView({
    output: out,
    button: m.document.getElementById('scroll-to-bottom'),
    schedule: (fn) => frames.push(fn),
    ...opts,
  });
  // Runs one frame; frame() runs frames until the view asks for no more.
  const oneFrame = () => {
    for (const fn of frames.splice(0)) fn();
  };
  const frame = () => {
    while (frames.length) oneFrame();
  };
  return { ...m, v, out, frame, oneFrame, frames };
}

test('game text is text: markup shows literally, colours and flags come from the segment', async () => {
  const { v, out, frame } = await view();
  const segs = [
    seg('<b>&amp;</b> <img src=x onerror=alert(1)>', { fg: '#ff5555', bold: true }),
    seg(' plain'),
    seg('under', { bg: '#0000aa', italic: true, underline: true }),
  ];
  const line = v.appendLine(segs, 7);
  assert.equal(out.children.length, 0, 'nothing lands before the frame');
  frame();
  assert.equal(out.children.length, 1);
  assert.equal(line.className, 'game-line single-spaced');
  assert.equal(line.getAttribute('data-line-id'), '7');
  assert.equal(line.__segments, segs, 'the very list, not a copy');
  assert.equal(line.querySelector('b, img'), null);
  const spans = [...line.children];
  assert.deepEqual(
    spans.map((s) => [s.tagName, s.textContent, s.getAttribute('style'), s.className]),
    [
      ['SPAN', '<b>&amp;</b> <img src=x onerror=alert(1)>', 'color: #ff5555', 'bold'],
      ['SPAN', ' plain', null, ''],
      ['SPAN', 'under', 'background-color: #0000aa', 'italic underline'],
    ],
  );
});

test('a line keeps its spacing as it came, laid out as ordinary text only where collapsing changes nothing', async () => {
  const { v, frame } = await view();
  const cases = [
    [['You see a goblin.'], true],
    [['HP: ', '120', '/120 >'], true],
    [['two  spaces'], false],
    [['across ', ' runs'], false],
    [[' leading'], false],
    [['trailing '], false],
    [['a\ttab'], false],
    [['a\rreturn'], false],
  ];
  const lines = cases.map(([texts]) => v.appendLine(texts.map((t) => seg(t))));
  v.showAnsiDebug = true;
  const debug = v.appendLine([seg('red', { fg: '#aa0000' }), seg(' plain')]);
  frame();
  assert.deepEqual(lines.map((l) => l.classList.contains('single-spaced')), cases.map(([, plain]) => plain));
  assert.deepEqual(lines.map((l) => l.textContent), cases.map(([texts]) => texts.join('')), 'the text itself is as it came');
  assert.equal(debug.classList.contains('single-spaced'), false, 'the escapes shown keep the spacing of what they show');
});

test('spans of the same look are separate elements: painting one leaves the others alone', async () => {
  const { v, frame, ns } = await view();
  const look = { fg: '#aa0000', bold: true };
  const first = v.appendLine([seg('dragon', look)], 1);
  ns.applyHighlightStyle(first.firstChild, { fg: 'blue', bg: 'yellow', bold: false, italic: true });
  const second = v.appendLine([seg('dragon', look), seg('x', { fg: { toString: () => '#aa0000' } })], 2);
  frame();
  assert.equal(first.firstChild.style.color, 'blue');
  const [a, b] = second.children;
  assert.deepEqual([a.getAttribute('style'), a.className, a.textContent], ['color: #aa0000', 'bold', 'dragon']);
  assert.equal(b.getAttribute('style'), null, 'a colour that is not text gives no style');
});

test('empty lines keep a line height; line id 0 or none gives no attribute', async () => {
  const { v, out, frame } = await view();
  const empty = [];
  const cases = [
    [empty, 3, '3'],
    [[], 0, null],
    [[], undefined, null],
    [[seg('x')], null, null],
  ];
  for (const [segs, id, attr] of cases) {
    const line = v.appendLine(segs, id);
    assert.equal(line.getAttribute('data-line-id'), attr, String(id));
    assert.ok(Array.isArray(line.__segments));
  }
  frame();
  const first = out.firstChild;
  assert.equal(first.textContent, '\u00a0');
  assert.equal(first.__segments, empty);
  // Ids that are text and not a number's own spelling stay apart from the numbers.
  const named = v.appendLine([seg('n')], 'x7');
  const padded = v.appendLine([seg('p')], '03');
  assert.equal(named.getAttribute('data-line-id'), 'x7');
  assert.equal(padded.getAttribute('data-line-id'), '03');
  frame();
  const red = () => [...out.children].filter((l) => l.style.color === 'red');
  const ids = [['3', [first], 'an id spelt as text finds the line'], [0, [], 'no id'], ['x7', [named]], ['03', [padded]], [3, [first]]];
  for (const [id, want, why] of ids) {
    for (const l of out.children) l.removeAttribute('style');
    assert.equal(v.highlightLine(id, redLine), want.length > 0, String(id));
    assert.deepEqual(red(), want, why || String(id));
  }
});

test('segment colours are checked before they reach the style attribute', async () => {
  const { v, frame } = await view();
  const cases = [
    ['#55ffff', 'color: #55ffff'],
    ['#1000ff00', 'color: #1000ff00'],
    ['red', 'color: red'],
    ['rgb(1, 2, 3)', 'color: rgb(1, 2, 3)'],
    ['red; background-image: url(http://x.test/)', null],
    ['#fff" onclick="x', null],
    ['expression(alert(1))', null],
    ['rgb(1,2,3);position:fixed', null],
    ['', null],
    [42, null],
  ];
  for (const [fg, style] of cases) {
    const line = v.appendLine([seg('t', { fg })], 1);
    assert.equal(line.firstChild.getAttribute('style'), style, String(fg));
  }
  const both = v.appendLine([seg('t', { fg: 'url(x)', bg: '#000000' })], 1);
  assert.equal(both.firstChild.getAttribute('style'), 'background-color: #000000');
  frame();
});

test('ANSI debug codes: table of segment styles', async () => {
  const { v, ns } = await view();
  v.showAnsiDebug = true;
  const render = (segs) => [...v.appendLine(segs, 1).children].map((s) => (s.className === 'ansi-debug' ? '[' + s.textContent + ']' : s.textContent));
  assert.deepEqual(render([seg('You see '), seg('Bob', { fg: '#55ffff', bold: true }), seg(' here.')]), ['You see ', '[\\e[1;96m]', 'Bob', '[\\e[0m]', ' here.']);
  assert.deepEqual(render([seg('odd', { fg: '#123456' })]), ['[\\e[38;2;18;52;86m]', 'odd'], 'true colour, and no reset after the last styled segment');
  assert.deepEqual(render([seg('bg', { bg: '#123456' }), seg('after')]), ['bg', '[\\e[0m]', 'after'], 'a background outside the table gives no code, yet a reset');
  assert.deepEqual(render([seg('a', { fg: '#AA0000', bg: '#55FF55', italic: true, underline: true })]), ['[\\e[3;4;31;102m]', 'a']);
  v.showAnsiDebug = false;
  assert.deepEqual(render([seg('x', { bold: true })]), ['x']);

  assert.equal(ns.reconstructSgr(seg('x', { bold: true, fg: '#55ffff' })), '\x1b[1;96m');
  assert.equal(ns.reconstructSgr(seg('x')), '');
  assert.equal(ns.reconstructSgr(seg('x', { fg: '#12345' })), '', 'not a 7-character colour');
});

test('the 5000-line limit: every line counts and every append keeps it, the oldest of whatever kind first', async () => {
  const { v, out, frame, ns } = await view();
  assert.equal(ns.MAX_OUTPUT_LINES, 5000);
  for (let i = 1; i <= 5000; i++) v.appendLine([seg('line ' + i)], i);
  frame();
  assert.equal(out.children.length, 5000);
  for (const t of ['a', 'b', 'c']) v.appendSystemMessage(t);
  frame();
  assert.equal(out.children.length, 5000, 'messages remove as game lines do');
  assert.equal(out.firstChild.textContent, 'line 4', 'the three oldest went');
  assert.equal(out.lastChild.textContent, 'c');
  v.appendLine([seg('next')], 5001);
  frame();
  assert.deepEqual([out.children.length, out.firstChild.textContent, out.lastChild.textContent], [5000, 'line 5', 'next']);

  // Lines of the page's own alone, of every kind, with no game line between: the pane
  // and the view's own list stay within the limit.
  const kinds = [(i) => v.appendSystemMessage('m ' + i), (i) => v.echoSentCommand('e ' + i), (i) => v.appendNotice('n ' + i)];
  for (let i = 1; i <= 12000; i++) kinds[i % 3](i);
  assert.ok(v.pendingCount() <= 5000, `${v.pendingCount()} lines wait for a frame`);
  frame();
  assert.equal(out.children.length, 5000);
  assert.deepEqual([out.firstChild.textContent, out.lastChild.textContent], ['n 7001', 'm 12000']);
  assert.equal(v.pendingCount(), 0);
  assert.equal(v.highlightLine(5001, redLine), false, 'the game line they pushed out is gone');

  // A batch bigger than the limit: only its newest lines are ever put in.
  for (let i = 1; i <= 6000; i++) v.appendLine([seg('flood ' + i)], i);
  v.appendSystemMessage('tail');
  frame();
  assert.equal(out.children.length, 5000);
  assert.equal(out.firstChild.textContent, 'flood 1002');
  assert.equal(out.children[4998].textContent, 'flood 6000');
  assert.equal(out.lastChild.textContent, 'tail');
  assert.equal(v.highlightLine(1001, redLine), false, 'a line that never landed is not found');
  assert.equal(v.highlightLine(1002, redLine), true);
  assert.equal(out.firstChild.style.color, 'red');
});

// The pane's texts as numbers, for lines made as 'n <number>'.
const numbers = (out) => [...out.children].map((e) => Number(e.textContent.slice(2)));
const consecutive = (ns) => ns.every((n, i) => i === 0 || n === ns[i - 1] + 1);

test('a flood lands over several frames, newest first, and ends as the last 5000 lines in order', async () => {
  // Every frame seems to cost twice the budget, so the view keeps its frames small.
  let t = 0;
  const { v, out, oneFrame, frames } = await view({ now: () => (t += 48) });
  for (let i = 1; i <= 20000; i++) v.queueLine([seg('n ' + i)], i);
  let count = 0;
  const sizes = [];
  while (frames.length) {
    const before = out.children.length;
    oneFrame();
    count++;
    const ns = numbers(out);
    assert.ok(consecutive(ns), `frame ${count}: an unbroken run of lines`);
    assert.equal(ns[ns.length - 1], count < 3 ? 20000 : 20003, 'the newest line shows from the first frame on');
    sizes.push(out.children.length - before);
    if (count === 2) for (let i = 20001; i <= 20003; i++) v.queueLine([seg('n ' + i)], i);
  }
  assert.ok(count > 5, `the flood took ${count} frames`);
  assert.ok(Math.max(...sizes) <= 256, `no frame put in more than its share: ${sizes.slice(0, 8)}`);
  const ns = numbers(out);
  assert.equal(ns.length, 5000);
  assert.equal(ns[0], 15004);
  assert.equal(ns[4999], 20003);
});

test('after a flood, the older lines go back in above a few per frame; new lines keep their larger frames', async () => {
  // Each line put in costs 0.2 ms: a frame of new lines may take 120, one of older lines 50.
  let t = 0;
  let seen = 0;
  let pane = null;
  const now = () => {
    const n = pane ? pane.children.length : 0;
    t += (n - seen) * 0.2;
    seen = n;
    return t;
  };
  const { v, out, oneFrame, frames } = await view({ now });
  pane = out;
  for (let i = 1; i <= 20000; i++) v.queueLine([seg('n ' + i)], i);
  oneFrame();
  assert.equal(numbers(out).pop(), 20000, 'the newest lines first');
  const older = [];
  while (frames.length) {
    const before = out.children.length;
    oneFrame();
    older.push(out.children.length - before);
  }
  assert.ok(Math.max(...older) <= 50, `older lines at most 50 a frame: ${older.slice(0, 8)}`);
  const ns = numbers(out);
  assert.equal(ns.length, 5000);
  assert.ok(consecutive(ns) && ns[0] === 15001, 'the whole pane in the end, in order');
  // New lines during the refill still come in frames of their own size.
  v.flush();
  for (let i = 20001; i <= 20300; i++) v.queueLine([seg('n ' + i)], i);
  const before = numbers(out).pop();
  oneFrame();
  assert.equal(before, 20000);
  assert.ok(numbers(out).pop() - before >= 100, 'a frame of new lines is not cut to the older lines\' share');
});

test('while the user types, the older lines wait above and new ones still land; once the keys stop the refill goes on', async () => {
  let t = 0;
  const { v, out, oneFrame, frames, document } = await view({ now: () => t });
  for (let i = 1; i <= 20000; i++) v.queueLine([seg('n ' + i)], i);
  oneFrame();
  const key = () => document.dispatchEvent(new document.defaultView.KeyboardEvent('keydown', { key: 'a', bubbles: true }));
  // A key every 100 ms, a frame after each.
  const counts = [];
  for (let f = 0; f < 10; f++) {
    key();
    t += 100;
    const before = out.children.length;
    oneFrame();
    counts.push(out.children.length - before);
  }
  assert.deepEqual(counts, Array(10).fill(0), `older lines put in while keys come: ${counts}`);
  assert.equal(frames.length, 1, 'the refill is still on its way');
  // What the key sent shows at once, below, with no older line beside it.
  v.echoSentCommand('typed');
  key();
  t += 100;
  const before = out.children.length;
  oneFrame();
  assert.equal(out.lastChild.textContent, 'typed');
  assert.equal(out.children.length, before + 1);
  // The keys stop.
  t += 1000;
  oneFrame();
  assert.ok(out.children.length > before + 1, 'the refill goes on once no key has come for a while');
  while (frames.length) {
    t += 16;
    oneFrame();
  }
  const ns = numbers(out);
  assert.ok(consecutive(ns.slice(0, -1)) && ns[0] === 15002 && ns.length === 5000, 'the whole pane in the end, in order');
  assert.equal(out.lastChild.textContent, 'typed');
});

test('a frame of a line or two, shorter than a clock step, does not let the next frame take every waiting line', async () => {
  // A line costs 0.2 ms to put in; the clock moves in whole milliseconds, as the web view's does.
  let cost = 0;
  let seen = 0;
  let pane = null;
  const now = () => {
    const n = pane ? pane.children.length : 0;
    cost += Math.max(0, n - seen) * 0.2;
    seen = n;
    return Math.floor(cost);
  };
  const { v, out, oneFrame, frame } = await view({ now });
  pane = out;
  for (let i = 1; i <= 2000; i++) v.queueLine([seg('n ' + i)], i);
  frame();
  const lines = [
    ['a command echo', () => v.echoSentCommand('look')],
    ['a message', () => v.appendSystemMessage('[Timer Warning: herbs]')],
    ['a notice', () => v.appendNotice('Room 1a2b3c4d5e6f not found.')],
    ['a game line', () => v.queueLine([seg('You are hungry.')], 9)],
  ];
  let next = 2001;
  for (const [what, add] of lines) {
    cost = Math.ceil(cost); // the clock has just ticked
    add();
    oneFrame();
    const from = next;
    for (let i = 0; i < 3000; i++, next++) v.queueLine([seg('n ' + next)], next);
    oneFrame();
    const ns = numbers(out);
    const put = ns.filter((n) => n >= from).length;
    assert.ok(put <= 256, `after ${what}, the next frame put in ${put} lines`);
    assert.equal(ns.pop(), next - 1, 'the newest line shows');
    frame();
  }
});

test('while a flood outruns the frames, a frame puts in only the newest lines that fill the pane', async () => {
  let t = 0;
  const { v, out, oneFrame, frame, document } = await view({ now: () => (t += 48) });
  const style = document.createElement('style');
  style.textContent = '.game-line { min-height: 20px; }';
  document.head.appendChild(style);
  Object.defineProperty(out, 'clientHeight', { value: 200 });
  for (let i = 1; i <= 1000; i++) v.queueLine([seg('n ' + i)], i);
  oneFrame();
  for (let i = 1001; i <= 2000; i++) v.queueLine([seg('n ' + i)], i);
  oneFrame();
  let ns = numbers(out);
  assert.deepEqual([ns.length, ns[0], ns[ns.length - 1]], [11, 1990, 2000], 'ten lines of 20 px fill 200 px, and one more');
  frame();
  ns = numbers(out);
  assert.deepEqual([ns.length, ns[0], ns[1999], consecutive(ns)], [2000, 1, 2000, true]);
});

test('while a flood outruns the frames, the pane is redrawn at most every 150 ms, and at once when it stops', async () => {
  let t = 0;
  const { v, out, oneFrame, frames, document, ns } = await view({ now: () => t });
  const style = document.createElement('style');
  style.textContent = '.game-line { min-height: 20px; }';
  document.head.appendChild(style);
  Object.defineProperty(out, 'clientHeight', { value: 200 });
  let n = 0;
  const feed = (k) => {
    for (let i = 0; i < k; i++) v.queueLine([seg('n ' + ++n)], n);
  };
  feed(1000);
  oneFrame();
  const redrawn = [];
  // Fed until one frame after the fourth redraw, which that frame must not repeat.
  let sinceRedraw = 0;
  for (let f = 0; f < 200 && (redrawn.length < 4 || sinceRedraw < 1); f++) {
    t += 16;
    feed(300);
    const before = out.lastChild.textContent;
    oneFrame();
    if (out.lastChild.textContent !== before) {
      redrawn.push(t);
      sinceRedraw = 0;
    } else {
      sinceRedraw++;
    }
  }
  assert.equal(ns.FLOOD_REDRAW_MS, 250);
  assert.equal(sinceRedraw, 1, `redrawn at ${redrawn}`);
  assert.ok(redrawn.every((at, i) => i === 0 || at - redrawn[i - 1] >= 250), `redrawn at ${redrawn}`);
  t += 16;
  oneFrame();
  assert.equal(out.lastChild.textContent, 'n ' + n, 'the first frame without new lines shows the newest');
  while (frames.length) {
    t += 16;
    oneFrame();
  }
  const nums = numbers(out);
  assert.deepEqual([nums.length, nums[0], nums[4999], consecutive(nums)], [5000, n - 4999, n, true]);
});

test('while the user reads older output, new lines go in oldest first and the read lines stay', async () => {
  let t = 0;
  const { v, out, frame, oneFrame } = await view({ now: () => (t += 48) });
  for (let i = 1; i <= 1000; i++) v.queueLine([seg('n ' + i)], i);
  frame();
  v.userPausedScroll = true;
  for (let i = 1001; i <= 3000; i++) v.queueLine([seg('n ' + i)], i);
  oneFrame();
  let ns = numbers(out);
  assert.equal(ns[0], 1, 'nothing the user reads was taken out');
  assert.ok(consecutive(ns) && ns.length < 3000, `${ns.length} lines after one frame`);
  frame();
  ns = numbers(out);
  assert.deepEqual([ns.length, ns[0], ns[2999]], [3000, 1, 3000]);
});

test('a highlight on a line still waiting for its frame is painted as its element is built, and only then', async () => {
  const built = [];
  const rules = [{ render: (sg) => (built.push(sg.text), null) }];
  const { v, out, frame } = await view({ rules });
  v.queueLine([seg('a red '), seg('dragon here')], 42);
  const results = [
    { matched_text: 'dragon', matched_at: 6, actions: [{ type: 'SendCommand', command: 'kill dragon' }, { type: 'Highlight', fg: 'red', bold: true }] },
    { matched_text: 'a', actions: [{ type: 'Highlight', bg: 'blue', highlight_entire_line: true }] },
  ];
  assert.equal(v.highlightLine(42, results), true);
  assert.equal(v.highlightLine(42, [{ matched_text: 'here', matched_at: 13, actions: [{ type: 'Highlight', fg: 'green' }] }]), true);
  assert.deepEqual(built, [], 'no element before its frame');
  frame();
  const line = out.querySelector('[data-line-id="42"]');
  assert.deepEqual(painted(line), ['a red ', 'dragon=red', ' ', 'here=green']);
  assert.equal(line.children[1].style.fontWeight, 'bold');
  assert.equal(line.style.backgroundColor, 'blue');
  assert.equal(built.length, 2, 'built once');
  // A line already in the pane is painted at once.
  v.highlightLine(42, redLine);
  assert.equal(line.style.color, 'red');
});

test('a flood\'s highlights cost no element for the lines it skips; those put back above later still show them', async () => {
  let t = 0;
  const built = new Set();
  const rules = [{ render: (sg) => (built.add(sg.text), null) }];
  const { v, out, oneFrame, frame, document } = await view({ now: () => (t += 48), rules });
  const style = document.createElement('style');
  style.textContent = '.game-line { min-height: 20px; }';
  document.head.appendChild(style);
  Object.defineProperty(out, 'clientHeight', { value: 200 });
  const hl = (i) => v.highlightLine(i, [{ matched_text: 'n', matched_at: 0, actions: [{ type: 'Highlight', fg: 'red' }] }]);
  for (let i = 1; i <= 1000; i++) v.queueLine([seg('n ' + i)], i);
  oneFrame();
  for (let i = 1001; i <= 2000; i++) {
    v.queueLine([seg('n ' + i)], i);
    hl(i);
  }
  oneFrame();
  assert.equal(out.children.length, 11, 'the newest lines that fill the pane');
  assert.ok(!built.has('n 1500'), 'a skipped line was not built for its highlight');
  // Past the pane's bound: the oldest lines leave, and a highlight for one of them finds nothing.
  for (let i = 2001; i <= 6000; i++) v.queueLine([seg('n ' + i)], i);
  assert.equal(hl(1000), false);
  frame();
  assert.equal(out.children.length, 5000);
  const reds = [...out.children].filter((l) => l.firstChild.style.color === 'red').map((l) => l.textContent);
  assert.equal(reds.length, 1000);
  assert.deepEqual([reds[0], reds[999]], ['n 1001', 'n 2000'], 'each highlight on its own line');
});

test('one frame is asked for per batch; a queue that gets no frames is still bounded', async () => {
  const { v, out, frames } = await view();
  for (let i = 0; i < 10; i++) v.appendLine([seg('x')], i + 1);
  assert.equal(frames.length, 1);
  for (let i = 0; i < 10001; i++) v.appendLine([seg('y')], i + 1);
  assert.ok(v.pendingCount() <= 10000, 'queue bounded without frames');
  assert.ok(out.children.length <= 5000);
});

test('system messages and echoes: classes, text, echo colour', async () => {
  const { v, out, frame } = await view();
  v.appendSystemMessage('<i>Connected.</i>');
  v.commandEchoColor = '#00ff00';
  v.echoSentCommand('say <hi>');
  v.commandEchoColor = 'red;position:fixed';
  v.echoSentCommand('  spaced  ');
  frame();
  const [msg, echo, bad] = out.children;
  assert.equal(msg.className, 'game-line system-message');
  assert.equal(msg.textContent, '<i>Connected.</i>');
  assert.equal(msg.children.length, 0);
  assert.equal(echo.className, 'game-line command-echo');
  assert.equal(echo.textContent, 'say <hi>');
  assert.equal(echo.style.color, 'rgb(0, 255, 0)');
  assert.equal(bad.textContent, '  spaced  ');
  assert.equal(bad.getAttribute('style'), null);
  assert.equal(msg.getAttribute('data-line-id'), null);
  assert.equal(msg.__segments, undefined);
});

test('link rules: the first rule that yields nodes renders a segment; gates are computed once per line', async () => {
  const gates = [];
  const rules = [
    {
      gate: (text) => {
        gates.push(text);
        return 'north';
      },
      render: (s, gate, ctx) => {
        if (!ctx.connected || !s.text.includes(gate)) return null;
        const a = ctx.doc.createElement('span');
        a.className = 'exit-link';
        a.textContent = s.text;
        return [a];
      },
    },
  ];
  let connected = false;
  const { v } = await view({ rules, isConnected: () => connected });
  const off = v.appendLine([seg('go north'), seg(' or south')], 1);
  connected = true;
  const on = v.appendLine([seg('go north'), seg(' or south')], 2);
  assert.deepEqual(gates, ['go north or south', 'go north or south']);
  assert.deepEqual([...off.children].map((s) => s.className), ['', '']);
  assert.deepEqual([...on.children].map((s) => s.className), ['exit-link', '']);
});

// Spans by text with their painted colour.
function painted(line) {
  return [...line.querySelectorAll('span')].map((s) => s.textContent + (s.style.color ? '=' + s.style.color : ''));
}

test('trigger highlights: where a matched text is painted', async () => {
  const { v, frame, ns } = await view();
  const red = { type: 'Highlight', fg: 'red', bg: null, bold: false, italic: false, highlight_entire_line: false };
  const cases = [
    { spans: ['a red ', 'dragon', ' here'], want: ['a red ', 'dragon=red', ' here'] },
    { spans: ['You see a dragon'], want: ['You see a ', 'dragon=red'] },
    { spans: ['dragon!'], want: ['dragon=red', '!'] },
    { spans: ['dra', 'gon'], want: ['dra=red', 'gon=red'] },
    { spans: ['dr', 'ag', 'on, too'], want: ['dr=red', 'ag=red', 'on=red', ', too'] },
    { spans: ['dra', 'wn swords; dragon'], want: ['dra', 'wn swords; ', 'dragon=red'] },
    { spans: ['the dra', 'gon'], want: ['the dra', 'gon'] },
    { spans: ['drag', 'off'], want: ['drag', 'off'] },
    { spans: ['nothing'], want: ['nothing'] },
  ];
  for (const c of cases) {
    const line = v.appendLine(c.spans.map((t) => seg(t)), 1);
    ns.highlightMatchInLine(line, 'dragon', red);
    assert.deepEqual(painted(line), c.want, c.spans.join('|'));
  }
  frame();
});

test('trigger highlights: the match is painted where the trigger found it', async () => {
  const { v, ns } = await view();
  const red = { type: 'Highlight', fg: 'red', bg: null, bold: false, italic: false, highlight_entire_line: false };
  const cases = [
    { spans: ['The sorcerer attacks the orc.'], at: 25, want: ['The sorcerer attacks the ', 'orc=red', '.'] },
    { spans: ['The s', 'orcerer attacks the ', 'orc', '.'], at: 25, want: ['The s', 'orcerer attacks the ', 'orc=red', '.'] },
    { spans: ['an orc, an o', 'rc'], at: 11, want: ['an orc, an ', 'o=red', 'rc=red'] },
    // not there (the line was changed, or cut): the first place it fits
    { spans: ['orc here'], at: 20, want: ['orc=red', ' here'] },
    { spans: ['orc here, orc'], at: 2, want: ['orc=red', ' here, orc'] },
  ];
  for (const c of cases) {
    const line = v.appendLine(c.spans.map((t) => seg(t)), 1);
    ns.highlightMatchInLine(line, 'orc', red, c.at);
    assert.deepEqual(painted(line), c.want, c.spans.join('|'));
  }
});

test('trigger highlights: split pieces keep the span; later paintings win; debug markers are skipped', async () => {
  const { v, ns } = await view();
  const line = v.appendLine([seg('a dragon!', { fg: '#00aa00', underline: true })], 1);
  line.firstChild.setAttribute('data-exit', 'north');
  ns.highlightMatchInLine(line, 'dragon', { fg: '#ff0000', bg: null, bold: true, italic: false });
  const [before, mid, after] = line.children;
  assert.deepEqual([before.textContent, mid.textContent, after.textContent], ['a ', 'dragon', '!']);
  for (const p of [before, mid, after]) {
    assert.equal(p.className, 'underline');
    assert.equal(p.getAttribute('data-exit'), 'north');
  }
  assert.equal(before.style.color, 'rgb(0, 170, 0)');
  assert.equal(mid.style.color, 'rgb(255, 0, 0)');
  assert.equal(mid.style.fontWeight, 'bold');
  ns.highlightMatchInLine(line, 'dragon', { fg: null, bg: 'blue', bold: false, italic: true });
  assert.equal(mid.style.color, 'rgb(255, 0, 0)', 'an unset colour stays');
  assert.equal(mid.style.fontWeight, 'bold', 'false unsets nothing');
  assert.equal(mid.style.backgroundColor, 'blue');
  assert.equal(mid.style.fontStyle, 'italic');
  ns.highlightMatchInLine(line, '', { fg: 'red' });
  assert.equal(line.children.length, 3);

  v.showAnsiDebug = true;
  const dbg = v.appendLine([seg('dra', { fg: '#55ffff' }), seg('gon'), seg(' x')], 2);
  ns.highlightMatchInLine(dbg, 'dragon', { fg: 'red' });
  assert.deepEqual(
    [...dbg.children].map((s) => (s.className === 'ansi-debug' ? '[' + s.textContent + ']' : s.textContent) + (s.style.color === 'red' ? '*' : '')),
    ['[\\e[96m]', 'dra*', '[\\e[0m]', 'gon*', ' x'],
  );
});

test('whole-line highlights replace the line style; an action that sets nothing changes nothing', async () => {
  const { v, ns } = await view();
  const line = v.appendLine([seg('x')], 1);
  ns.applyLineHighlight(line, { fg: 'red', bg: null, bold: true, italic: false });
  assert.equal(line.style.color, 'red');
  assert.equal(line.style.fontWeight, 'bold');
  ns.applyLineHighlight(line, { fg: '', bg: 'blue', bold: false, italic: false });
  assert.equal(line.style.color, '');
  assert.equal(line.style.fontWeight, '');
  assert.equal(line.style.backgroundColor, 'blue');
  assert.equal(ns.applyLineHighlight(line, { fg: null, bg: null, bold: false, italic: false }), false);
  assert.equal(line.style.backgroundColor, 'blue');
  ns.applyLineHighlight(line, { fg: 'red; position: fixed', bg: null, bold: false, italic: true });
  assert.equal(line.style.position, '', 'nothing but the colour property can be set');
  assert.equal(line.style.fontStyle, 'italic');
});

test('what one line keeps: characters and runs are capped, the rest marked; a line within both is kept as sent', async () => {
  const { v, out, frame, ns } = await view();
  const { MAX_LINE_CHARS: C, MAX_LINE_RUNS: R } = ns;
  const colours = ['#aa0000', '#00aa00'];
  const cases = [
    // [what, segments, kept text, spans, characters left out]
    ['600 runs of 100', Array.from({ length: 600 }, (_, i) => seg('abcdefghij'.repeat(10), { fg: colours[i % 2] })), 'abcdefghij'.repeat(6000).slice(0, C), Math.ceil(C / 100), 60000 - C],
    ['one-character runs', Array.from({ length: 1000 }, (_, i) => seg(String(i % 10), { fg: colours[i % 2] })), '0123456789'.repeat(100), R, 0],
    ['runs of one look merge', Array.from({ length: 1000 }, () => seg('ab', { bold: true })), 'ab'.repeat(1000), 1, 0],
  ];
  for (const [what, segs, text, spans, cut] of cases) {
    const line = v.appendLine(segs, 1);
    frame();
    const runs = [...line.children].filter((s) => s.className !== 'line-cut');
    assert.equal(runs.map((s) => s.textContent).join(''), text, what);
    assert.equal(runs.length, spans, what);
    assert.equal(line.__segments.map((s) => s.text).join(''), text, what);
    const mark = line.querySelector('.line-cut');
    assert.equal(mark ? mark.title : '', cut ? `${cut.toLocaleString('en-US')} more characters not shown` : '', what);
  }
  // Past the cap of runs the rest is plain; the runs before keep their looks.
  const capped = out.lastChild.previousElementSibling;
  assert.equal(capped.children[0].getAttribute('style'), 'color: #aa0000');
  assert.equal(capped.children[R - 1].getAttribute('style'), null);
  assert.equal(capped.children[R - 1].textContent, '0123456789'.repeat(100).slice(R - 1));
  const plain = [seg('short'), seg(' line', { fg: '#aa0000' })];
  assert.equal(v.appendLine(plain, 2).__segments, plain);
});

test('a frame takes lines by their length: long lines go in a few at a time', async () => {
  const { v, out, oneFrame, frame, ns } = await view();
  const long = () => [seg('x'.repeat(ns.MAX_LINE_CHARS))];
  for (let i = 1; i <= 300; i++) v.queueLine(long(), i);
  oneFrame();
  const first = out.children.length;
  assert.ok(first > 0 && first <= 10, `${first} long lines in the first frame`);
  frame();
  assert.equal(out.children.length, 300);
  assert.equal(out.lastElementChild.getAttribute('data-line-id'), '300');
});

test('a line told by its length and runs makes its segments only when its element is made, once', async () => {
  let t = 0;
  const { v, out, oneFrame, frame, document, ns } = await view({ now: () => (t += 48) });
  const style = document.createElement('style');
  style.textContent = '.game-line { min-height: 20px; }';
  document.head.appendChild(style);
  Object.defineProperty(out, 'clientHeight', { value: 200 });
  const made = new Map();
  const lineOf = (i, segs) => () => {
    made.set(i, (made.get(i) || 0) + 1);
    return segs;
  };
  for (let i = 1; i <= 1000; i++) {
    const segs = [seg('n ' + i, { fg: '#aa0000' })];
    v.queueLineOf(segs[0].text.length, 1, lineOf(i, segs), i);
  }
  assert.equal(made.size, 0, 'nothing made while the lines wait');
  oneFrame();
  for (let i = 1001; i <= 2000; i++) {
    const segs = [seg('n ' + i, { fg: '#aa0000' })];
    v.queueLineOf(segs[0].text.length, 1, lineOf(i, segs), i);
  }
  const before = made.size;
  oneFrame();
  assert.deepEqual(numbers(out), Array.from({ length: 11 }, (_, k) => 1990 + k));
  assert.deepEqual([...made.keys()].slice(before), numbers(out), 'only the lines the frame put in');
  frame();
  assert.equal(made.size, 2000);
  assert.ok([...made.values()].every((n) => n === 1), 'each once');
  const last = out.lastChild;
  assert.equal(last.textContent, 'n 2000');
  assert.equal(last.firstChild.getAttribute('style'), 'color: #aa0000');
  assert.equal(last.__segments[0].text, 'n 2000');

  // Past a bound the segments are read at once and the line is cut as any other.
  const long = [seg('x'.repeat(ns.MAX_LINE_CHARS + 5))];
  const got = [];
  v.queueLineOf(long[0].text.length, 1, () => (got.push(1), long), 3001);
  assert.equal(got.length, 1);
  frame();
  assert.equal(out.lastChild.querySelector('.line-cut').title, '5 more characters not shown');
  assert.equal(got.length, 1);
});
