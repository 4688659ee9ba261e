// First-launch coaching marks: numbered bubbles beside parts of the window, one at a
// time and in order, about what is on the screen, never over an open dialog; once
// finished, never again.
import { el } from './page-util.js';
import { anyModalOpen } from './modal.js';
import { TIPS, PANEL_SELECTORS, stripRect, placeBubble } from './coaching-layout.js';

const FLAG = 'coachingMarksShown';
const WAIT_MS = 250;
const TEXTS = { close: '\u2715', closeTip: 'Dismiss this tip', next: 'Next', gotIt: 'Got it' };

// The bubble showing ({tip, el}) and the tips after it.
let current = null;
let waiting = [];
let onResize = null;
let watcher = null;
let starting = false;

function dismissedBefore() {
  try {
    return localStorage.getItem(FLAG) === '1';
  } catch {
    return false;
  }
}

function anchorRect(tip) {
  if (tip.anchor.strip) {
    const row = document.getElementById('main-row');
    return row ? stripRect(row.getBoundingClientRect(), tip.anchor.strip, tip.anchor.at) : null;
  }
  for (const sel of tip.anchor.selectors) {
    const el = document.querySelector(sel);
    if (el) return el.getBoundingClientRect();
  }
  return null;
}

function panelShown() {
  return PANEL_SELECTORS.some((sel) => document.querySelector(sel) !== null);
}

function onScreen(tip) {
  return anchorRect(tip) !== null && (!tip.aboutPanels || panelShown());
}

function buildBubble(tip, last) {
  const b = el('div', 'coaching-mark coaching-mark-' + tip.side);
  const head = el('div', 'coaching-mark-head');
  const close = el('button', 'coaching-mark-close', TEXTS.close);
  close.title = TEXTS.closeTip;
  head.append(el('span', 'coaching-mark-badge', String(tip.number)), el('span', 'coaching-mark-title', tip.title), close);
  b.append(head, el('div', 'coaching-mark-body', tip.text));
  if (tip.diagram) b.appendChild(el('pre', 'coaching-mark-diagram', tip.diagram.join('\n')));
  const foot = el('div', 'coaching-mark-foot');
  const go = el('button', last ? 'coaching-mark-got-it' : 'coaching-mark-next', last ? TEXTS.gotIt : TEXTS.next);
  go.addEventListener('click', last ? finish : showNext);
  foot.appendChild(go);
  b.appendChild(foot);
  close.addEventListener('click', showNext);
  return b;
}

// The next tip that is on the screen now, or the end of the tour.
function showNext() {
  if (current) current.el.remove();
  current = null;
  while (waiting.length > 0 && !onScreen(waiting[0])) waiting.shift();
  if (waiting.length === 0) return finish();
  const tip = waiting.shift();
  const bubble = buildBubble(tip, !waiting.some(onScreen));
  document.body.appendChild(bubble);
  current = { tip, el: bubble };
  position(current);
}

function position(entry) {
  const a = anchorRect(entry.tip);
  if (!a || anyModalOpen()) {
    entry.el.style.display = 'none';
    return;
  }
  entry.el.style.display = '';
  const { left, top } = placeBubble(entry.tip.side, a, entry.el.offsetWidth, entry.el.offsetHeight, window.innerWidth, window.innerHeight);
  entry.el.style.left = left + 'px';
  entry.el.style.top = top + 'px';
}

function finish() {
  try {
    localStorage.setItem(FLAG, '1');
  } catch {
    // unwritable storage: the bubbles still go
  }
  if (onResize) window.removeEventListener('resize', onResize);
  onResize = null;
  if (watcher) watcher.disconnect();
  watcher = null;
  if (current) current.el.remove();
  current = null;
  waiting = [];
}

export async function maybeShowCoachingMarks() {
  if (dismissedBefore() || current || starting) return;
  starting = true;
  try {
    await new Promise((r) => setTimeout(r, WAIT_MS));
    waiting = TIPS.filter(onScreen);
    if (waiting.length === 0) return;
    const again = () => {
      if (current) position(current);
    };
    onResize = again;
    window.addEventListener('resize', onResize);
    // A dialog that opens or closes hides or shows the bubble.
    if (typeof MutationObserver === 'function') {
      watcher = new MutationObserver(again);
      watcher.observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] });
    }
    showNext();
  } finally {
    starting = false;
  }
}

export async function resetCoachingMarks() {
  try {
    localStorage.removeItem(FLAG);
  } catch {
    // unreadable storage counts as not shown
  }
  return maybeShowCoachingMarks();
}
