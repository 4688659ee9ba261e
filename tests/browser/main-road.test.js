import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startupDone, useBrowser } from './browser.js';
import { ACCEPTED } from '../page/harness.js';

const chromium = useBrowser();

// Emits `count` coloured game lines from the fake backend, in event batches as the shell sends them.
function emitLines(page, from, count) {
  return page.evaluate(
    ([from, count]) => {
      const colours = ['#aa0000', '#00aa00', '#55ffff', null];
      for (let i = from; i < from + count; i++) {
        window.__BRIMBLE__.emit('mud-output', {
          type: 'line',
          line_id: i,
          segments: [
            { text: 'Line ' + i + ': ', fg: null, bg: null, bold: false, italic: false, underline: false },
            { text: 'colour ' + (i % 4), fg: colours[i % 4], bg: null, bold: i % 2 === 0, italic: false, underline: false },
            // Now and then a line long enough to wrap.
            ...(i % 7 === 0 ? [{ text: ' ' + 'long '.repeat(80), fg: null, bg: null, bold: false, italic: false, underline: false }] : []),
          ],
        });
      }
    },
    [from, count],
  );
}

const nextFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
// A flood lands over several frames: until the pane holds `count` lines.
const paneHolds = async (page, count) => {
  await page.waitForFunction((n) => document.getElementById('game-output').children.length === n, count);
  await nextFrames(page);
};

test('6,000 lines leave exactly 5,000, the newest', async () => {
  const { context, page, problems } = await chromium.open({ storage: ACCEPTED });
  try {
    await startupDone(page);
    await page.evaluate(() => window.__BRIMBLE__.emit('mud-status', 'connected'));
    for (let i = 0; i < 6; i++) await emitLines(page, 1 + i * 1000, 1000);
    await paneHolds(page, 5000);
    const got = await page.evaluate(() => {
      const out = document.getElementById('game-output');
      const pane = out.getBoundingClientRect();
      const last = out.lastElementChild.getBoundingClientRect();
      return {
        count: out.children.length,
        first: out.firstElementChild.firstChild.textContent,
        last: out.lastElementChild.textContent,
        lastInView: last.bottom <= pane.bottom + 1 && last.top >= pane.top,
        fromBottom: Math.round(out.scrollHeight - out.scrollTop - out.clientHeight),
      };
    });
    // "Connected." was the oldest line and went first.
    assert.deepEqual(got, { count: 5000, first: 'Line 1001: ', last: 'Line 6000: colour 0', lastInView: true, fromBottom: 0 });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('scrolling up pauses the output and shows the jump button; the button returns to the newest line', async () => {
  const { context, page, problems } = await chromium.open({ storage: ACCEPTED });
  try {
    await startupDone(page);
    await emitLines(page, 1, 300);
    await paneHolds(page, 300);
    const state = () =>
      page.evaluate(() => {
        const out = document.getElementById('game-output');
        return {
          fromBottom: Math.round(out.scrollHeight - out.scrollTop - out.clientHeight),
          button: !document.getElementById('scroll-to-bottom').classList.contains('hidden'),
          top: Math.round(out.scrollTop),
        };
      });
    const start = await state();
    assert.ok(start.top > 0, 'the output overflows');
    assert.deepEqual([start.fromBottom, start.button], [0, false], 'following the output');

    // 20 px up still counts as the bottom.
    await page.evaluate(() => {
      const out = document.getElementById('game-output');
      out.scrollTop = out.scrollHeight - out.clientHeight - 15;
    });
    await nextFrames(page);
    assert.equal((await state()).button, false);

    await page.mouse.move(400, 300);
    await page.mouse.wheel(0, -600);
    await page.waitForSelector('#scroll-to-bottom:not(.hidden)');
    const paused = await state();
    assert.ok(paused.fromBottom > 20);
    await emitLines(page, 301, 50);
    await nextFrames(page);
    const still = await state();
    assert.equal(still.top, paused.top, 'new lines leave the view still');
    assert.equal(still.button, true);
    await page.screenshot({ path: '/tmp/brimble-scroll-paused.png' });

    await page.click('#scroll-to-bottom');
    await nextFrames(page);
    assert.deepEqual({ ...(await state()), top: 0 }, { fromBottom: 0, button: false, top: 0 });
    await emitLines(page, 351, 20);
    await nextFrames(page);
    assert.equal((await state()).fromBottom, 0, 'followed again');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('a resize keeps following the newest line, and keeps a reader\'s line in place', async () => {
  const { context, page, problems } = await chromium.open({ storage: ACCEPTED });
  try {
    await startupDone(page);
    await emitLines(page, 1, 3000);
    await paneHolds(page, 3000);
    const where = () => page.evaluate(() => {
      const out = document.getElementById('game-output');
      const top = out.getBoundingClientRect().top;
      const seen = [...out.children].find((e) => e.getBoundingClientRect().bottom > top + 1);
      return { fromBottom: Math.round(out.scrollHeight - out.scrollTop - out.clientHeight), seen: seen.getAttribute('data-line-id') };
    });
    for (const size of [{ width: 700, height: 500 }, { width: 1280, height: 800 }, { width: 500, height: 800 }]) {
      await page.setViewportSize(size);
      await nextFrames(page);
      assert.equal((await where()).fromBottom, 0, `following at ${size.width}x${size.height}`);
    }
    await page.evaluate(() => {
      const out = document.getElementById('game-output');
      out.scrollTop = out.querySelector('[data-line-id="1400"]').offsetTop - out.offsetTop;
    });
    await nextFrames(page);
    const reading = (await where()).seen;
    for (const size of [{ width: 1280, height: 600 }, { width: 600, height: 800 }]) {
      await page.setViewportSize(size);
      await nextFrames(page);
      assert.equal((await where()).seen, reading, `the line read at ${size.width}x${size.height}`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('create a profile, connect, play, disconnect', async () => {
  const { context, page, problems } = await chromium.open({ storage: ACCEPTED });
  try {
    await startupDone(page);
    await page.click('#new-profile-btn');
    await page.waitForSelector('#profile-modal:not(.hidden)');
    await page.fill('#prof-name', 'Test Realm');
    await page.fill('#prof-host', '127.0.0.1');
    await page.fill('#prof-port', '4000');
    await page.check('#prof-auto-login');
    await page.fill('#prof-char-name', 'Thistlewick');
    await page.fill('#prof-password', 'sw;ordfish');
    await page.screenshot({ path: '/tmp/brimble-profile-editor.png' });
    await page.click('#prof-save-btn');
    await page.waitForSelector('#profile-modal', { state: 'hidden' });
    await page.waitForFunction(() => document.getElementById('profile-select').selectedOptions[0]?.textContent === 'Test Realm (127.0.0.1:4000)');

    await page.click('#connect-btn');
    await page.waitForSelector('#status-indicator.connected');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'command-input');
    // The game asks, waits for each answer, then goes on.
    const game = (from, lines) =>
      page.evaluate(
        ([from, lines]) => {
          const s = (text, o = {}) => ({ text, fg: null, bg: null, bold: false, italic: false, underline: false, ...o });
          lines.forEach((segs, i) => window.__BRIMBLE__.emit('mud-output', { type: 'line', line_id: from + i, segments: segs.map(([t, o]) => s(t, o)) }));
        },
        [from, lines],
      );
    const written = (n) => page.waitForFunction((n) => window.__BRIMBLE__.state.written.length === n, n, { timeout: 5000 });
    await game(1, [[['Welcome to '], ['Ombrelund', { fg: '#ffff55', bold: true }], ['!']], [['Enter your name: ']]]);
    await written(1);
    await game(3, [[['Password: ']]]);
    await written(2);
    await game(4, [
      [['Last login: yesterday from 127.0.0.1']],
      [],
      [['The Market Square', { fg: '#55ffff', bold: true }]],
      [['Stalls crowd the square. A '], ['guard', { fg: '#ff5555' }], [' watches you. <b>not bold</b>']],
      [['Exits: '], ['north', { fg: '#55ff55' }], [', '], ['south', { fg: '#55ff55' }]],
      [['HP: 120/120  ', { fg: '#00aa00', bg: '#000000' }], ['GP: 80/80', { fg: '#5555ff', underline: true }]],
    ]);
    await page.fill('#command-input', 'look');
    await page.press('#command-input', 'Enter');
    await written(3);
    await page.evaluate(() =>
      window.__BRIMBLE__.emit('trigger-matches', {
        line_id: 7,
        results: [{ matched_text: 'guard', actions: [{ type: 'Highlight', fg: 'black', bg: 'yellow', bold: true, italic: false, highlight_entire_line: false }] }],
      }),
    );
    await nextFrames(page);
    await page.screenshot({ path: '/tmp/brimble-connected.png' });

    const facts = await page.evaluate(() => ({
      written: window.__BRIMBLE__.state.written,
      stored: Object.values(window.__BRIMBLE__.state.passwords),
      guard: getComputedStyle([...document.querySelectorAll('#game-output span')].find((s) => s.textContent === 'guard')).backgroundColor,
      title: getComputedStyle([...document.querySelectorAll('#game-output span')].find((s) => s.textContent === 'Ombrelund')).fontWeight,
      literal: document.querySelector('#game-output b') === null,
      messages: [...document.querySelectorAll('#game-output .system-message')].map((e) => e.textContent),
    }));
    assert.deepEqual(facts.written, ['Thistlewick', 'sw;ordfish', 'look']);
    assert.deepEqual(facts.stored, ['sw;ordfish']);
    assert.equal(facts.guard, 'rgb(255, 255, 0)');
    assert.equal(facts.title, '700');
    assert.equal(facts.literal, true);
    assert.deepEqual(facts.messages, ['Connecting to 127.0.0.1:4000...', 'Connected.', 'Auto-login: Waiting for login prompt...', 'Auto-login: Complete.']);

    await page.click('#disconnect-btn');
    await page.waitForSelector('#status-indicator.disconnected');
    assert.equal(await page.isDisabled('#command-input'), true);
    assert.equal(await page.isDisabled('#connect-btn'), false);
    await page.screenshot({ path: '/tmp/brimble-disconnected.png' });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
