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

test('coaching marks: one at a time, in order, only about what is on the screen; the flag once finished', async () => {
  for (const [name, inner, tour] of [
    ['no panel: only the settings tip', '<button id="settings-btn"></button><div id="main-row"></div>', ['1']],
    ['no settings button, no panel: nothing', '<div id="main-row"></div>', []],
    ['a floating panel: all four', `<button id="settings-btn"></button><div id="main-row"></div>
      <div class="floating-window"><div class="floating-titlebar">T</div></div>`, ['1', '2', '3', '4']],
  ]) {
    const { ns, document, window } = await loadModule('coaching-marks.js', { html: MARKUP(inner) });
    await ns.maybeShowCoachingMarks();
    await ns.maybeShowCoachingMarks();
    const seen = [];
    while (bubbles(document).length > 0) {
      assert.equal(bubbles(document).length, 1, name + ': one at a time');
      const b = bubbles(document)[0];
      seen.push(numbers(document)[0]);
      const last = seen.length === tour.length;
      assert.equal(!!b.querySelector('.coaching-mark-got-it'), last, name + ': "Got it" on the last shown tip only');
      assert.equal(window.localStorage.getItem('coachingMarksShown'), null);
      // "Next" on one tip, the close button on another: both go on.
      b.querySelector(last ? '.coaching-mark-got-it' : seen.length % 2 ? '.coaching-mark-next' : '.coaching-mark-close').click();
    }
    assert.deepEqual(seen, tour, name);
    assert.equal(window.localStorage.getItem('coachingMarksShown'), tour.length ? '1' : null, name);
    if (!tour.length) continue;
    await ns.maybeShowCoachingMarks();
    assert.equal(bubbles(document).length, 0, 'finished for good');
    await ns.resetCoachingMarks();
    assert.deepEqual(numbers(document), ['1'], 'reset brings them back');
  }
});

test('coaching marks: hidden while a dialog is open; tip 2 on a floating title bar; a resize hides an orphan', async () => {
  const html = MARKUP(`<button id="settings-btn"></button><div id="main-row"></div>
    <div id="profile-modal" class="modal"></div>
    <div class="floating-window" id="fw"><div class="floating-titlebar">T</div></div>`);
  const { ns, document, window } = await loadModule('coaching-marks.js', { html });
  const bar = document.querySelector('.floating-titlebar');
  bar.getBoundingClientRect = () => ({ left: 300, right: 500, top: 200, bottom: 224, width: 200, height: 24 });
  await ns.maybeShowCoachingMarks();
  const tip1 = bubbles(document)[0];
  assert.equal(tip1.style.display, 'none', 'not over the open dialog');
  document.getElementById('profile-modal').classList.add('hidden');
  await until(() => tip1.style.display === '');
  document.getElementById('profile-modal').classList.remove('hidden');
  await until(() => tip1.style.display === 'none');
  document.getElementById('profile-modal').classList.add('hidden');
  await until(() => tip1.style.display === '');
  tip1.querySelector('.coaching-mark-next').click();
  const tip2 = bubbles(document)[0];
  assert.deepEqual(numbers(document), ['2']);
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
  tip2.querySelector('.coaching-mark-close').click();
  bubbles(document)[0].querySelector('.coaching-mark-next').click();
  bubbles(document)[0].querySelector('.coaching-mark-got-it').click();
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
