// First-launch coaching marks: numbered bubbles beside parts of the window, shown
// until dismissed, and then never again.
import { el } from './page-util.js';
import { TIPS, stripRect, placeBubble } from './coaching-layout.js';

const FLAG = 'coachingMarksShown';
const WAIT_MS = 250;
const TEXTS = { close: '\u2715', closeTip: 'Dismiss this tip', gotIt: 'Got it' };

let shown = [];
let onResize = null;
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

function buildBubble(tip, last) {
  const b = el('div', 'coaching-mark coaching-mark-' + tip.side);
  const head = el('div', 'coaching-mark-head');
  const close = el('button', 'coaching-mark-close', TEXTS.close);
  close.title = TEXTS.closeTip;
  head.append(el('span', 'coaching-mark-badge', String(tip.number)), el('span', 'coaching-mark-title', tip.title), close);
  b.append(head, el('div', 'coaching-mark-body', tip.text));
  if (tip.diagram) b.appendChild(el('pre', 'coaching-mark-diagram', tip.diagram.join('\n')));
  if (last) {
    const foot = el('div', 'coaching-mark-foot');
    const got = el('button', 'coaching-mark-got-it', TEXTS.gotIt);
    got.addEventListener('click', finish);
    foot.appendChild(got);
    b.appendChild(foot);
  }
  close.addEventListener('click', () => dismiss(b));
  return b;
}

function position(entry) {
  const a = anchorRect(entry.tip);
  if (!a) {
    entry.el.style.display = 'none';
    return;
  }
  entry.el.style.display = '';
  const { left, top } = placeBubble(entry.tip.side, a, entry.el.offsetWidth, entry.el.offsetHeight, window.innerWidth, window.innerHeight);
  entry.el.style.left = left + 'px';
  entry.el.style.top = top + 'px';
}

function dismiss(bubble) {
  shown = shown.filter((s) => s.el !== bubble);
  bubble.remove();
  if (shown.length === 0) finish();
}

function finish() {
  try {
    localStorage.setItem(FLAG, '1');
  } catch {
    // unwritable storage: the bubbles still go
  }
  if (onResize) window.removeEventListener('resize', onResize);
  onResize = null;
  for (const s of shown) s.el.remove();
  shown = [];
}

export async function maybeShowCoachingMarks() {
  if (dismissedBefore() || shown.length > 0 || starting) return;
  starting = true;
  try {
    await new Promise((r) => setTimeout(r, WAIT_MS));
    const lastNumber = TIPS[TIPS.length - 1].number;
    for (const tip of TIPS) {
      if (!anchorRect(tip)) continue;
      const bubble = buildBubble(tip, tip.number === lastNumber);
      document.body.appendChild(bubble);
      shown.push({ tip, el: bubble });
    }
    if (shown.length === 0) return;
    for (const s of shown) position(s);
    onResize = () => {
      for (const s of shown) position(s);
    };
    window.addEventListener('resize', onResize);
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
