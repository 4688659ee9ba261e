// The find bar over the output.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, seg } from './page-kit.js';

async function pageWithLines(lines) {
  const p = await startPage();
  await p.connect();
  lines.forEach((l, i) => p.gameLine(i + 1, ...l));
  p.flush();
  const { window, $ } = p;
  const key = (target, o) => {
    const ev = new window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...o });
    target.dispatchEvent(ev);
    return ev;
  };
  const type = async (text) => {
    const f = $('output-search-input');
    f.value = text;
    f.dispatchEvent(new window.Event('input'));
    // The page's 150 ms timer was set first and expires first, so it has run when
    // this later, longer one fires, however loaded the machine is.
    await new Promise((r) => setTimeout(r, 200));
  };
  const marks = () => [...p.document.querySelectorAll('#game-output mark.search-hit')].map((m) => m.textContent);
  const count = () => $('output-search-count').textContent;
  return { ...p, key, type, marks, count };
}

test('Ctrl+F, matches, counts, wrap and clearing', async () => {
  const p = await pageWithLines([
    ['aaaa'],
    [seg('Gold', { fg: '#ffff00' }), seg(' and GOLD and gold')],
    [seg('go', { fg: '#ff0000' }), seg('ld split over two runs')],
    ['nothing here'],
  ]);
  const { $, document } = p;
  const textNodes = () => [...document.querySelectorAll('#game-output .game-line')].map((l) => l.childNodes.length + ':' + l.innerHTML);
  const beforeNodes = textNodes();
  const ev = p.key($('command-input'), { key: 'f', code: 'KeyF', ctrlKey: true });
  assert.equal(ev.defaultPrevented, true);
  assert.ok(!$('output-search-bar').classList.contains('hidden'));
  assert.equal(document.activeElement, $('output-search-input'));

  await p.type('aa');
  assert.deepEqual(p.marks(), ['aa', 'aa'], 'no overlapping matches');
  assert.equal(p.count(), '2 of 2');

  await p.type('gold');
  assert.deepEqual(p.marks(), ['Gold', 'GOLD', 'gold', 'go', 'ld'], 'case ignored and kept; one mark per run of a match');
  const active = () => [...document.querySelectorAll('mark.search-hit-active')].map((m) => m.textContent);
  assert.equal(p.count(), '4 of 4', 'the newest is current');
  assert.deepEqual(active(), ['go', 'ld'], 'a match across two runs is current as a whole');
  p.key($('output-search-input'), { key: 'Enter' });
  assert.equal(p.count(), '1 of 4', 'wraps to the first');
  assert.deepEqual(active(), ['Gold']);
  p.key($('output-search-input'), { key: 'Enter', shiftKey: true });
  assert.equal(p.count(), '4 of 4');
  p.click('output-search-prev');
  assert.equal(p.count(), '3 of 4');
  assert.deepEqual(active(), ['gold']);

  await p.type('d split over');
  assert.deepEqual(p.marks(), ['d split over'], 'a match inside one run after a run boundary');
  await p.type('goldgo');
  assert.equal(p.count(), 'No matches', 'matches do not join lines');
  await p.type('gold and gold');
  assert.deepEqual(p.marks(), ['Gold', ' and GOLD'], 'begins in one run and ends in the next');

  await p.type('zebra');
  assert.equal(p.count(), 'No matches');
  await p.type('gold');
  await p.type('');
  assert.deepEqual(p.marks(), []);
  assert.equal(p.count(), '');
  assert.deepEqual(textNodes(), beforeNodes, 'the lines are as before');

  // Ctrl+F while open keeps the text and searches nothing again.
  await p.type('and');
  p.key(document.body, { key: 'f', ctrlKey: true });
  assert.equal($('output-search-input').value, 'and');
  assert.equal(p.marks().length, 2);
  // Escape from anywhere closes and clears.
  p.key(document.body, { key: 'Escape' });
  assert.ok($('output-search-bar').classList.contains('hidden'));
  assert.deepEqual(p.marks(), []);
  assert.deepEqual(textNodes(), beforeNodes);
});

test('12 of 12, then 1 of 12; later lines are not searched until the text changes', async () => {
  const lines = [];
  for (let i = 0; i < 12; i++) lines.push(['a sword (' + i + ')'], ['filler ' + i]);
  const p = await pageWithLines(lines);
  p.window.OutputSearch.open();
  await p.type('sword');
  assert.equal(p.count(), '12 of 12');
  p.click('output-search-next');
  assert.equal(p.count(), '1 of 12');
  p.gameLine(99, 'another sword');
  p.flush();
  assert.equal(p.count(), '1 of 12');
  await p.type('swor');
  assert.equal(p.count(), '13 of 13');
  p.click('output-search-close');
  assert.equal(p.document.activeElement, p.$('command-input'));
});
