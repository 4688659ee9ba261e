// Coaching marks and the disclaimer's closing rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule, loadPage, until } from './harness.js';
import { placeBubble, stripRect } from '../../dist/coaching-layout.js';
import { sampleProfile } from './fake-bridge.js';

test('bubble placement and strips', () => {
  const a = { left: 100, right: 140, top: 100, bottom: 120 };
  for (const [side, want] of [
    ['bottom', { left: -20, top: 132 }],
    ['top', { left: -20, top: 8 }],
    ['left', { left: 8, top: 70 }],
    ['right', { left: 152, top: 70 }],
  ]) {
    // An unclamped view shows the preferred place; -20 and top < 8 are pushed in.
    const got = placeBubble(side, a, 280, 80, 10000, 10000);
    assert.deepEqual(got, { left: Math.max(8, want.left), top: Math.max(8, want.top) }, side);
  }
  assert.deepEqual(placeBubble('right', { left: 900, right: 990, top: 700, bottom: 760 }, 280, 80, 1000, 750), { left: 712, top: 662 }, 'pushed back inside');
  assert.deepEqual(placeBubble('right', a, 280, 80, 100, 50), { left: 8, top: 8 }, 'too small: 8 px wins');
  assert.deepEqual(placeBubble('bottom', a, 0, 0, 10000, 10000), { left: 8, top: 132 }, 'not laid out: 280 by 80');
  const row = { left: 10, right: 810, top: 50, bottom: 650, width: 800, height: 600 };
  assert.deepEqual(stripRect(row, 'left', 0.3), { left: 10, right: 18, top: 210, bottom: 250, width: 8, height: 40 });
  assert.deepEqual(stripRect(row, 'right', 0.75), { left: 802, right: 810, top: 480, bottom: 520, width: 8, height: 40 });
});

const MARKUP = (inner) => `<!DOCTYPE html><html><body>${inner}</body></html>`;
const bubbles = (doc) => [...doc.querySelectorAll('.coaching-mark')];
const numbers = (doc) => bubbles(doc).map((b) => b.querySelector('.coaching-mark-badge').textContent);

test('coaching marks: skipped tips keep their numbers, the last close stores the flag', async () => {
  const { ns, document, window } = await loadModule('coaching-marks.js', { html: MARKUP('<div id="main-row"></div>') });
  await ns.maybeShowCoachingMarks();
  assert.deepEqual(numbers(document), ['3', '4'], 'no settings button, no panels');
  assert.ok(bubbles(document)[1].querySelector('.coaching-mark-got-it'), 'Got it on the last tip');
  assert.equal(bubbles(document)[1].querySelector('.coaching-mark-diagram').textContent.split('\n').length, 5);
  assert.equal(bubbles(document)[0].className, 'coaching-mark coaching-mark-right');
  await ns.maybeShowCoachingMarks();
  assert.equal(bubbles(document).length, 2, 'not twice');
  for (const b of bubbles(document)) {
    assert.equal(window.localStorage.getItem('coachingMarksShown'), null);
    b.querySelector('.coaching-mark-close').click();
  }
  assert.equal(window.localStorage.getItem('coachingMarksShown'), '1');
  assert.equal(bubbles(document).length, 0);
  await ns.maybeShowCoachingMarks();
  assert.equal(bubbles(document).length, 0, 'finished for good');
  await ns.resetCoachingMarks();
  assert.deepEqual(numbers(document), ['3', '4'], 'reset brings them back');
  bubbles(document)[1].querySelector('.coaching-mark-got-it').click();
  assert.equal(bubbles(document).length, 0);
});

test('coaching marks: tip 2 on a floating title bar; a resize hides an orphan and shows it again', async () => {
  const html = MARKUP(`<button id="settings-btn"></button><div id="main-row"></div>
    <div class="floating-window" id="fw"><div class="floating-titlebar">T</div></div>`);
  const { ns, document, window } = await loadModule('coaching-marks.js', { html });
  const bar = document.querySelector('.floating-titlebar');
  bar.getBoundingClientRect = () => ({ left: 300, right: 500, top: 200, bottom: 224, width: 200, height: 24 });
  await ns.maybeShowCoachingMarks();
  assert.deepEqual(numbers(document), ['1', '2', '3', '4']);
  const tip2 = bubbles(document)[1];
  assert.equal(tip2.style.left, '512px', '12 px right of the title bar');
  const fw = document.getElementById('fw');
  fw.remove();
  window.dispatchEvent(new window.Event('resize'));
  assert.equal(tip2.style.display, 'none');
  document.body.appendChild(fw);
  window.dispatchEvent(new window.Event('resize'));
  assert.equal(tip2.style.display, '');
  // Storage that cannot be written: finishing still removes the bubbles.
  window.Storage.prototype.setItem = () => {
    throw new Error('QuotaExceededError');
  };
  document.querySelector('.coaching-mark-got-it').click();
  assert.equal(bubbles(document).length, 0);
});

test('storage that throws at "I Agree": start-up goes on and says so', async () => {
  const profile = sampleProfile({ auto_connect: true });
  const p = await loadPage({ fake: { profiles: [profile], settings: { last_profile_id: profile.id } } });
  await until(() => !p.document.getElementById('disclaimer-modal').classList.contains('hidden'));
  p.window.Storage.prototype.setItem = () => {
    throw new p.window.DOMException('denied', 'SecurityError');
  };
  const reached = p.bridge.callsOf('get_profiles').length;
  assert.equal(reached, 0, 'nothing before the disclaimer');
  p.document.getElementById('disclaimer-agree-btn').click();
  await p.startup;
  assert.ok(p.document.getElementById('disclaimer-modal').classList.contains('hidden'));
  p.module('app.js').flushOutput();
  const messages = [...p.document.querySelectorAll('#game-output .system-message')].map((e) => e.textContent);
  assert.deepEqual(messages.slice(0, 1), ['Your acceptance of the disclaimer could not be remembered; it will be shown again at the next start.']);
  assert.equal(p.bridge.callsOf('connect').length, 1, 'start-up reached auto-connect');
  p.close();
});
