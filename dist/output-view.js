// The output pane: game lines, page messages and echoed commands, one block per line.
// Appends are queued and land in the pane on the next animation frames, within a time
// budget per frame; lines that the limit removes before their frame are never built.
import { ownText } from './page-util.js';

export const MAX_OUTPUT_LINES = 5000;

// 16-colour table (lower case) → SGR foreground code; background is code + 10.
export const ANSI_COLORS_MAP = {
  '#000000': 30,
  '#aa0000': 31,
  '#00aa00': 32,
  '#aa5500': 33,
  '#0000aa': 34,
  '#aa00aa': 35,
  '#00aaaa': 36,
  '#aaaaaa': 37,
  '#555555': 90,
  '#ff5555': 91,
  '#55ff55': 92,
  '#ffff55': 93,
  '#5555ff': 94,
  '#ff55ff': 95,
  '#55ffff': 96,
  '#ffffff': 97,
};

// Colours reach a style attribute only in a form that cannot end the declaration:
// a hex colour, a colour keyword, or an rgb()/hsl() form with plain numbers.
const HEX_RE = /^#[0-9a-fA-F]{3,12}$/;
const NAME_RE = /^[a-zA-Z]{3,30}$/;
const FUNC_RE = /^(?:rgb|rgba|hsl|hsla)\([0-9.,%\s/+-]{1,60}\)$/;

export function safeColor(value) {
  if (typeof value !== 'string' || value === '') return null;
  if (HEX_RE.test(value) || NAME_RE.test(value) || FUNC_RE.test(value)) return value;
  return null;
}

export function isStyled(seg) {
  return !!(seg && (seg.fg || seg.bg || seg.bold || seg.italic || seg.underline));
}

export function applySegStyle(span, seg) {
  if (!seg) return;
  const fg = safeColor(seg.fg);
  const bg = safeColor(seg.bg);
  if (fg && bg) span.setAttribute('style', 'color: ' + fg + '; background-color: ' + bg);
  else if (fg) span.setAttribute('style', 'color: ' + fg);
  else if (bg) span.setAttribute('style', 'background-color: ' + bg);
  let cls = '';
  if (seg.bold) cls = 'bold';
  if (seg.italic) cls = cls ? cls + ' italic' : 'italic';
  if (seg.underline) cls = cls ? cls + ' underline' : 'underline';
  if (cls) span.className = span.className ? span.className + ' ' + cls : cls;
}

// One styled empty span per look and document: a copy of it shares the parsed style
// attribute, where a fresh span would parse its own (most of a flooding line's styling).
const SPAN_LOOKS_MAX = 512;
const spanLooks = new WeakMap();

function styledSpan(seg, doc) {
  if (!seg) return doc.createElement('span');
  let looks = spanLooks.get(doc);
  if (!looks) spanLooks.set(doc, (looks = new Map()));
  const fg = typeof seg.fg === 'string' ? seg.fg : '';
  const bg = typeof seg.bg === 'string' ? seg.bg : '';
  const key = fg + '\u0000' + bg + '\u0000' + (seg.bold ? 1 : 0) + (seg.italic ? 1 : 0) + (seg.underline ? 1 : 0);
  let look = looks.get(key);
  if (!look) {
    if (looks.size >= SPAN_LOOKS_MAX) looks.clear();
    look = doc.createElement('span');
    applySegStyle(look, seg);
    looks.set(key, look);
  }
  return look.cloneNode(false);
}

export function makeSegSpan(text, seg, doc = document) {
  const span = styledSpan(seg, doc);
  span.textContent = text;
  return span;
}

// parseInt would take "1g" as 1: only two real hex digits count.
function hexPair(s, i) {
  const pair = s.slice(i, i + 2);
  return /^[0-9a-f]{2}$/i.test(pair) ? parseInt(pair, 16) : null;
}

// SGR codes that reproduce a segment's style, behind the real escape character
// ("" for an unstyled segment). The debug display writes the escape visibly.
export function reconstructSgr(seg) {
  const codes = sgrCodes(seg);
  return codes ? '\x1b[' + codes + 'm' : '';
}

export function sgrCodes(seg) {
  if (!seg) return '';
  const codes = [];
  if (seg.bold) codes.push('1');
  if (seg.italic) codes.push('3');
  if (seg.underline) codes.push('4');
  if (typeof seg.fg === 'string' && seg.fg) {
    const fg = seg.fg.toLowerCase();
    const code = ANSI_COLORS_MAP[fg];
    if (code !== undefined) codes.push(String(code));
    else if (fg.startsWith('#') && fg.length === 7) {
      const r = hexPair(fg, 1);
      const g = hexPair(fg, 3);
      const b = hexPair(fg, 5);
      if (r !== null && g !== null && b !== null) codes.push('38;2;' + r + ';' + g + ';' + b);
    }
  }
  if (typeof seg.bg === 'string' && seg.bg) {
    const code = ANSI_COLORS_MAP[seg.bg.toLowerCase()];
    if (code !== undefined) codes.push(String(code + 10));
  }
  return codes.join(';');
}

// ---- Trigger highlights --------------------------------------------------------

// Highlight colours may be any CSS colour text (names, upper-case hex). They are
// set through the element's style object, whose parser drops anything that is not
// a value of that one property, so nothing else can enter the style.
function highlightColour(v) {
  return typeof v === 'string' && v !== '' ? v : null;
}

// One Highlight action's look on one element; false values unset nothing.
export function applyHighlightStyle(el, action) {
  if (!action) return;
  const fg = highlightColour(action.fg);
  const bg = highlightColour(action.bg);
  if (fg) el.style.color = fg;
  if (bg) el.style.backgroundColor = bg;
  if (action.bold === true) el.style.fontWeight = 'bold';
  if (action.italic === true) el.style.fontStyle = 'italic';
}

// A whole-line Highlight: when it sets anything, it becomes the line's whole style.
export function applyLineHighlight(lineEl, action) {
  if (!action) return false;
  const fg = highlightColour(action.fg);
  const bg = highlightColour(action.bg);
  if (!fg && !bg && action.bold !== true && action.italic !== true) return false;
  lineEl.removeAttribute('style');
  applyHighlightStyle(lineEl, action);
  return true;
}

// A copy of `span` (kind, classes, style, attributes) holding only `text`.
function pieceOf(span, text) {
  const p = span.cloneNode(false);
  p.textContent = text;
  return p;
}

// Characters `from` to `to` of span `s` (whose text is `t`) take the action's look; the
// span is cut into copies where that is only part of it.
function paintPiece(s, t, from, to, action) {
  if (from === 0 && to === t.length) {
    applyHighlightStyle(s, action);
    return;
  }
  const mid = pieceOf(s, t.slice(from, to));
  applyHighlightStyle(mid, action);
  const parts = [];
  if (from > 0) parts.push(pieceOf(s, t.slice(0, from)));
  parts.push(mid);
  if (to < t.length) parts.push(pieceOf(s, t.slice(to)));
  s.replaceWith(...parts);
}

// Paints `matched` at character `at` of the spans' texts laid end to end, when that is
// where it stands (an interceptor may have changed the line, or the pane cut it).
function paintAt(spans, matched, action, at) {
  const end = at + matched.length;
  const hit = [];
  let text = '';
  let pos = 0;
  for (const s of spans) {
    const t = s.textContent;
    if (pos < end && pos + t.length > at) {
      hit.push([s, t, pos]);
      text += t;
    }
    pos += t.length;
  }
  if (hit.length === 0 || text.slice(at - hit[0][2], end - hit[0][2]) !== matched) return false;
  for (const [s, t, start] of hit) paintPiece(s, t, Math.max(0, at - start), Math.min(t.length, end - start), action);
  return true;
}

// Paints the match the trigger reported at character `at` of the line; where it is not
// there, the first place where `matched` fits wholly in one span, or starts at the start
// of a span and runs on through the following spans.
export function highlightMatchInLine(lineEl, matched, action, at) {
  if (typeof matched !== 'string' || matched === '') return false;
  const spans = [...lineEl.querySelectorAll('span')].filter((s) => !s.classList.contains('ansi-debug') && !s.classList.contains('line-cut'));
  if (Number.isInteger(at) && at >= 0 && paintAt(spans, matched, action, at)) return true;
  for (let i = 0; i < spans.length; i++) {
    const s = spans[i];
    const t = s.textContent;
    const found = t.indexOf(matched);
    if (found >= 0) {
      paintPiece(s, t, found, found + matched.length, action);
      return true;
    }
    if (t === '' || t.length >= matched.length || !matched.startsWith(t)) continue;
    // Does the rest of the match continue through the following spans?
    let rest = matched.slice(t.length);
    let end = -1;
    for (let j = i + 1; j < spans.length; j++) {
      const u = spans[j].textContent;
      if (rest.length <= u.length) {
        if (u.startsWith(rest)) end = j;
        break;
      }
      if (!rest.startsWith(u)) break;
      rest = rest.slice(u.length);
    }
    if (end < 0) continue;
    for (let j = i; j < end; j++) applyHighlightStyle(spans[j], action);
    const last = spans[end];
    const u = last.textContent;
    if (rest.length === u.length) {
      applyHighlightStyle(last, action);
    } else {
      const head = pieceOf(last, rest);
      applyHighlightStyle(head, action);
      last.replaceWith(head, pieceOf(last, u.slice(rest.length)));
    }
    return true;
  }
  return false;
}

// What the fired triggers of a line paint on it: each Highlight action of each result
// in turn, the whole line or the matched text where the trigger found it.
export function paintMatches(lineEl, results) {
  if (!Array.isArray(results)) return;
  for (const r of results) {
    if (!r || !Array.isArray(r.actions)) continue;
    for (const a of r.actions) {
      if (!a || a.type !== 'Highlight') continue;
      if (a.highlight_entire_line === true) applyLineHighlight(lineEl, a);
      else highlightMatchInLine(lineEl, r.matched_text, a, r.matched_at);
    }
  }
}

// ---- What one line may cost -------------------------------------------------------

// A terminal keeps a line as rows of its scrollback, however the server sends it; the
// pane keeps at most this many characters of a line in at most this many runs, and
// marks the rest as left out. A line's cost in a frame is counted in rows of this size.
export const MAX_LINE_CHARS = 4096;
export const MAX_LINE_RUNS = 256;
const ROW_CHARS = 128;

const segText = (s) => (s && s.text !== undefined && s.text !== null ? String(s.text) : '');
const listOf = (segments) => (Array.isArray(segments) ? segments : []);

// Spacing that only preserved white space shows as it came: two spaces, a space at
// either end, or a tab or other control space.
const SPACING_KEPT = /  |^ | $|[\t\n\r\f\v]/;

const sameLook = (a, b) => !!a && !!b && !a.interactable && !b.interactable && a.fg === b.fg && a.bg === b.bg
  && !!a.bold === !!b.bold && !!a.italic === !!b.italic && !!a.underline === !!b.underline;

// The segments a line keeps and the characters it leaves out. A kept line owns its
// text: a slice would hold the whole line the server sent.
export function boundLine(list) {
  let chars = 0;
  for (const s of list) chars += segText(s).length;
  if (chars <= MAX_LINE_CHARS && list.length <= MAX_LINE_RUNS) return { segments: list, chars, cut: 0 };
  const runs = [];
  let kept = 0;
  let merged = false;
  for (const s of list) {
    if (kept >= MAX_LINE_CHARS) break;
    const t = segText(s).slice(0, MAX_LINE_CHARS - kept);
    if (t === '') continue;
    kept += t.length;
    const last = runs[runs.length - 1];
    if (sameLook(last, s)) last.text += t;
    else if (runs.length < MAX_LINE_RUNS) runs.push({ ...s, text: t });
    else {
      last.text += t;
      merged = true;
    }
  }
  // Past the last run but one, the rest of the text is plain.
  if (merged) runs[runs.length - 1] = { text: runs[runs.length - 1].text, fg: null, bg: null, bold: false, italic: false, underline: false };
  let own = '';
  for (const r of runs) own += r.text;
  own = ownText(own);
  let at = 0;
  for (const r of runs) r.text = own.slice(at, (at += r.text.length));
  return { segments: runs, chars: kept, cut: chars - kept };
}

// ---- The view -------------------------------------------------------------------

// A line id as a map key: the backend's ids are numbers, kept as they are so a line
// costs no string; text that spells a number the same way is that number. 0, null
// and undefined are no id.
function lineKey(v) {
  if (v === undefined || v === null || v === 0) return undefined;
  if (typeof v === 'number') return v;
  const s = String(v);
  const n = Number(s);
  return n !== 0 && String(n) === s ? n : s;
}

// Time for building, inserting and laying out new lines in one frame. The rest waits
// for the next frame, so a flood never holds the page for long.
const FRAME_BUDGET_MS = 24;
const MIN_LINES_PER_FRAME = 100;
// Older lines put back above after a flood are out of sight: each frame gives them a
// few milliseconds only, so the keys typed meanwhile are not kept waiting by frames of
// tens of milliseconds (laying out a line costs this web view a fifth of one).
const REFILL_BUDGET_MS = 10;
const MIN_REFILL_PER_FRAME = 50;
// And they wait while the user types: however small, a step above costs this web view
// tens of milliseconds in a full pane (every line below moves), which the next key would
// wait for. They go on once no key has come for this long.
const REFILL_QUIET_MS = 400;
// While a flood outruns the frames, the pane is redrawn at most this often: every
// redraw of a pane full of new lines costs the web view tens of milliseconds, a tenth
// of the flood's time at this pace. The first frame after the lines stop coming
// redraws at once.
export const FLOOD_REDRAW_MS = 250;
// The web view's clock moves in whole milliseconds: a frame of a line or two reads as
// 0 ms, which would make the next frame's share every line the pane holds. Only a frame
// of a few clock steps tells a line's cost, and a share at most doubles from one frame
// to the next.
const MEASURABLE_MS = 4;

function nextShare(share, fits, least) {
  return Math.max(least, Math.min(MAX_OUTPUT_LINES, share * 2, Math.floor(fits)));
}

// options:
//   output: the #game-output element; button: #scroll-to-bottom
//   isConnected(): the page's connection flag, read when a line arrives
//   rules: link rules tried before the plain span, in order; each
//     { gate?(lineText, ctx) → value, render(seg, gateValue, ctx) → Node[] | null }
//   schedule(fn): runs fn before the next paint (default requestAnimationFrame)
//   now(): a clock in milliseconds (default performance.now)
//   inOrder(fn): runs fn where a line of the page's own belongs among the game lines
//     still on their way (default: at once)
export function createOutputView({ output, button, isConnected = () => false, rules = [], schedule, now, inOrder = (fn) => fn() } = {}) {
  const doc = output.ownerDocument;
  const win = doc.defaultView;
  const frame = schedule || ((fn) => (win.requestAnimationFrame ? win.requestAnimationFrame(fn) : win.setTimeout(fn, 16)));
  const clock = now || (() => (win.performance ? win.performance.now() : Date.now()));

  // The pane as if every line had been appended one by one: records by sequence
  // number in [first, end). The DOM shows the contiguous run [domLo, domHi) of it;
  // a record's element is built only when it goes in (its highlights with it), so
  // lines that a flood pushes out before their frame cost no element at all.
  let records = [];
  let base = 0; // sequence number of records[0]
  let first = 0;
  let end = 0;
  let domLo = 0;
  let domHi = 0;
  let scheduled = false;
  let perFrame = 256;
  let refillPerFrame = MIN_REFILL_PER_FRAME;
  // Lines that fill the pane at the least line height (0 until a frame measured it):
  // while a flood outruns the frames, a frame puts in no more than these newest lines.
  let fill = 0;

  const view = {
    userPausedScroll: false,
    showAnsiDebug: false,
    commandEchoColor: '#888888',
  };

  const rec = (seq) => records[seq - base];

  function renderSegment(line, seg, gates, ctx) {
    const text = seg && seg.text !== undefined && seg.text !== null ? String(seg.text) : '';
    for (let r = 0; r < rules.length; r++) {
      const nodes = rules[r].render(seg, gates[r], ctx);
      if (nodes && nodes.length) {
        for (const n of nodes) line.appendChild(n);
        return;
      }
    }
    line.appendChild(makeSegSpan(text, seg, doc));
  }

  function debugSpan(text) {
    const s = doc.createElement('span');
    s.className = 'ansi-debug';
    s.textContent = text;
    return s;
  }

  function buildGameLine(r) {
    if (r.segmentsOf) {
      r.segments = boundLine(listOf(r.segmentsOf())).segments;
      r.segmentsOf = null;
    }
    const list = r.segments;
    const line = doc.createElement('div');
    line.className = 'game-line';
    if (r.lineId !== undefined) line.setAttribute('data-line-id', String(r.lineId));
    line.__segments = list;
    if (list.length === 0) {
      line.textContent = '\u00a0';
      return line;
    }
    let gates = [];
    const ctx = { connected: r.connected, doc };
    let text = '';
    for (const s of list) text += segText(s);
    if (rules.length) gates = rules.map((rule) => (rule.gate ? rule.gate(text, ctx) : undefined));
    // Spacing that collapsing would not change is laid out as ordinary text, at a
    // fraction of what preserved spacing costs this web view.
    if (!r.debug && !SPACING_KEPT.test(text)) line.className = 'game-line single-spaced';
    let prevStyled = false;
    for (const seg of list) {
      if (r.debug) {
        const styled = isStyled(seg);
        if (styled) {
          const codes = sgrCodes(seg);
          if (codes) line.appendChild(debugSpan('\\e[' + codes + 'm'));
        } else if (prevStyled) {
          line.appendChild(debugSpan('\\e[0m'));
        }
        prevStyled = styled;
      }
      renderSegment(line, seg, gates, ctx);
    }
    if (r.cut) {
      const mark = doc.createElement('span');
      mark.className = 'line-cut';
      mark.textContent = '\u2026';
      mark.title = r.cut.toLocaleString('en-US') + ' more characters not shown';
      line.appendChild(mark);
    }
    return line;
  }

  function element(r) {
    if (!r.el) {
      r.el = r.build(r);
      if (r.matches) {
        for (const m of r.matches) paintMatches(r.el, m);
        r.matches = null;
      }
    }
    return r.el;
  }

  function forget(r) {
    r.el = null;
  }

  function push(r) {
    records.push(r);
    end++;
    // Every line counts towards the limit, the oldest of whatever kind goes first. A
    // removed line's slot lets go of its segments at once, not when the list is next cut.
    while (end - first > MAX_OUTPUT_LINES) {
      forget(rec(first));
      records[first++ - base] = null;
    }
    if (first - base > MAX_OUTPUT_LINES * 2) {
      records = records.slice(first - base);
      base = first;
    }
    // A page that is not painted (hidden window) gets no frames: the model stays
    // bounded by the limit above.
    if (!scheduled) {
      scheduled = true;
      frame(onFrame);
    }
  }

  // The end of the records from `from` that cost at most `budget` rows (one at least).
  function ahead(from, budget) {
    let q = from;
    for (let w = 0; q < end; q++) {
      w += rec(q).w;
      if (w > budget && q > from) break;
    }
    return q;
  }

  // The start of the records before `to` that cost `budget` rows, or `first`.
  function behind(to, budget) {
    let q = to;
    for (let w = 0; q > first && w < budget; ) w += rec(--q).w;
    return q;
  }

  function fragment(from, to) {
    const frag = doc.createDocumentFragment();
    for (let q = from; q < to; q++) frag.appendChild(element(rec(q)));
    return frag;
  }

  function weight(from, to) {
    let w = 0;
    for (let q = from; q < to; q++) w += rec(q).w;
    return w;
  }

  // Takes out of the DOM what the limit has removed; it always sits at the top.
  function dropDead() {
    if (domLo >= first) return;
    if (domHi <= first) {
      if (domHi > domLo) output.replaceChildren();
      domLo = domHi = first;
      return;
    }
    for (let q = domLo; q < first; q++) output.firstChild.remove();
    domLo = first;
  }

  // Puts records of up to `budget` rows into the DOM: new lines at the bottom first (while
  // the view follows the output and more arrived than fit, only the newest are put
  // in), then older ones above them, at most `older` rows, until the DOM holds the
  // whole pane.
  function flushSome(budget, older = budget) {
    dropDead();
    let n = 0;
    let skipped = false;
    const backlog = end - domHi;
    if (backlog > 0) {
      const to = ahead(domHi, budget);
      if (!view.userPausedScroll && to < end) {
        if (domHi > domLo) output.replaceChildren();
        domLo = domHi = Math.max(domHi, behind(end, fill > 0 ? Math.min(budget, fill) : budget));
        skipped = true;
      }
      const upTo = ahead(domHi, budget);
      output.appendChild(fragment(domHi, upTo));
      n += weight(domHi, upTo);
      domHi = upTo;
    }
    // Older lines go in above once the newest are in; not in a frame that skipped
    // lines, whose pane the next frame would replace.
    if (older > 0 && domHi === end && domLo > first && n < budget && !view.userPausedScroll && !(skipped && fill > 0)) {
      const from = behind(domLo, Math.min(budget - n, older));
      output.prepend(fragment(from, domLo));
      n += weight(from, domLo);
      domLo = from;
    }
    return n;
  }

  function settle() {
    if (!view.userPausedScroll) output.scrollTop = output.scrollHeight;
  }

  // Read after the frame's layout, so it forces none of its own.
  function measureFill() {
    const last = output.lastElementChild;
    const height = output.clientHeight;
    if (!last || !(height > 0)) return;
    const least = parseFloat(win.getComputedStyle(last).minHeight) || last.offsetHeight;
    if (least > 0) fill = Math.ceil(height / least) + 1;
  }

  let floodDrawnAt = -Infinity;
  let endAtFrame = 0;
  // A key pressed since the last frame: the next frame paints what the key changed and
  // leaves the pane's heavy work (a flood's redraw, older lines going back above) to the
  // frame after it, so the key shows at once. Never two frames in a row.
  let keyed = false;
  let heldForKey = false;
  let keyAt = -Infinity;
  if (win) {
    win.addEventListener('keydown', () => {
      keyed = true;
      keyAt = clock();
    }, true);
  }

  function onFrame() {
    scheduled = false;
    const flooding = !view.userPausedScroll && fill > 0 && end - domHi > fill;
    const refillOnly = domHi === end && domLo > first && !view.userPausedScroll;
    const heavy = flooding || refillOnly;
    const forKey = keyed && heavy && !heldForKey;
    keyed = false;
    heldForKey = forKey;
    const t0 = clock();
    const typing = t0 - keyAt < REFILL_QUIET_MS;
    if (forKey || (refillOnly && typing)) {
      scheduled = true;
      frame(onFrame);
      return;
    }
    const arriving = end !== endAtFrame;
    endAtFrame = end;
    if (flooding) {
      if (arriving && t0 - floodDrawnAt < FLOOD_REDRAW_MS) {
        scheduled = true;
        frame(onFrame);
        return;
      }
      floodDrawnAt = t0;
    }
    const refilling = domHi === end && domLo > first;
    const n = flushSome(perFrame, typing ? 0 : refillPerFrame);
    settle();
    // One layout read, after every write: what the frame cost sets the next one's size.
    void output.scrollHeight;
    measureFill();
    const spent = clock() - t0;
    if (n > 0 && spent >= MEASURABLE_MS) {
      const perLine = spent / n;
      if (refilling) refillPerFrame = nextShare(refillPerFrame, REFILL_BUDGET_MS / perLine, MIN_REFILL_PER_FRAME);
      else perFrame = nextShare(perFrame, FRAME_BUDGET_MS / perLine, MIN_LINES_PER_FRAME);
    }
    if (domHi < end || (domLo > first && !view.userPausedScroll)) {
      scheduled = true;
      frame(onFrame);
    }
  }

  // Puts the whole pane into the DOM now.
  function flushAll() {
    dropDead();
    while (domHi < end || domLo > first) {
      const paused = view.userPausedScroll;
      view.userPausedScroll = false;
      flushSome(MAX_OUTPUT_LINES * 3);
      view.userPausedScroll = paused;
    }
    settle();
  }

  function gameRecord(segments, lineId, lazy) {
    // A line within the bounds, told by its text and runs, reads its segments only when
    // its element is made.
    const within = lazy && lazy.chars <= MAX_LINE_CHARS && lazy.runs <= MAX_LINE_RUNS;
    const kept = within ? { segments: null, chars: lazy.chars, cut: 0 } : boundLine(listOf(lazy ? lazy.segmentsOf() : segments));
    const r = {
      game: true,
      segments: kept.segments,
      segmentsOf: within ? lazy.segmentsOf : null,
      cut: kept.cut,
      w: 1 + Math.floor(kept.chars / ROW_CHARS),
      lineId: lineKey(lineId),
      // Read when the line arrives, as if it were drawn at once.
      connected: isConnected(),
      debug: view.showAnsiDebug,
      build: buildGameLine,
      el: null,
      // Fired triggers' results waiting for the element.
      matches: null,
    };
    return r;
  }

  // Queues a game line; its element is made when it goes into the pane.
  view.queueLine = function queueLine(segments, lineId) {
    push(gameRecord(segments, lineId));
  };

  // The same for a line told by its text's length (in string units), its number of runs
  // and `segmentsOf()`, called once if ever: for a line within the bounds, when its element
  // is made, so that a flood's lines pushed out before their frame make no segments.
  view.queueLineOf = function queueLineOf(chars, runs, segmentsOf, lineId) {
    push(gameRecord(null, lineId, { chars, runs, segmentsOf }));
  };

  // Queues a game line and answers its element.
  view.appendLine = function appendLine(segments, lineId) {
    const r = gameRecord(segments, lineId);
    element(r);
    push(r);
    return r.el;
  };

  function textRecord(className, text, color) {
    return {
      game: false,
      w: 1,
      build: () => {
        const line = doc.createElement('div');
        line.className = className;
        line.textContent = text;
        if (color) line.style.color = color;
        return line;
      },
      el: null,
    };
  }

  // Lines of the page's own go in after the game lines that came before them.
  const pushOwn = (r) => inOrder(() => push(r));

  view.appendSystemMessage = function appendSystemMessage(text) {
    pushOwn(textRecord('game-line system-message', text === undefined || text === null ? '' : String(text), null));
  };

  // A plain line of the page's own (neither game line nor system message).
  view.appendNotice = function appendNotice(text) {
    pushOwn(textRecord('game-line', String(text), null));
  };

  view.echoSentCommand = function echoSentCommand(cmd) {
    pushOwn(textRecord('game-line command-echo', String(cmd), safeColor(view.commandEchoColor)));
  };

  view.scrollToBottom = function scrollToBottom() {
    output.scrollTop = output.scrollHeight;
  };

  // Ends a scroll pause and jumps to the newest line.
  view.resume = function resume() {
    view.userPausedScroll = false;
    if (button) button.classList.add('hidden');
    view.scrollToBottom();
    wake();
  };

  function wake() {
    if (!scheduled && (domHi < end || domLo > first)) {
      scheduled = true;
      frame(onFrame);
    }
  }

  // The newest line of the pane that bears this line id takes the highlights of its fired
  // triggers: at once when it has its element, else when that is built, so a line that a
  // flood skips costs nothing. Searched from the newest, where a trigger's line nearly
  // always is: an index of line ids, kept up for every line of a flood, cost more than
  // any search. Answers whether the line is still in the pane.
  view.highlightLine = function highlightLine(lineId, results) {
    const key = lineKey(lineId);
    if (key === undefined) return false;
    for (let q = end - 1; q >= first; q--) {
      const r = rec(q);
      if (r.lineId !== key) continue;
      if (r.el) paintMatches(r.el, results);
      else if (r.matches) r.matches.push(results);
      else r.matches = [results];
      return true;
    }
    return false;
  };

  view.flush = flushAll;
  view.pendingCount = () => end - Math.max(domHi, first) + Math.max(0, domLo - first);

  // A resize rewraps the lines under a scroll offset that stays: the view follows on, or
  // puts the line the reader had at the top back where it was.
  let width = output.clientWidth;
  let height = output.clientHeight;
  let anchor = null; // { el, dy }: the reader's top line and how far it sat from the top

  function resized() {
    if (output.clientWidth === width && output.clientHeight === height) return false;
    width = output.clientWidth;
    height = output.clientHeight;
    return true;
  }

  const fromTop = (el) => el.getBoundingClientRect().top - output.getBoundingClientRect().top;

  function topLine() {
    const kids = output.children;
    const top = output.getBoundingClientRect().top;
    let lo = 0;
    let hi = kids.length - 1;
    if (hi < 0) return null;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (kids[mid].getBoundingClientRect().bottom > top) hi = mid;
      else lo = mid + 1;
    }
    return kids[lo];
  }

  function keepPlace() {
    if (!view.userPausedScroll) {
      view.scrollToBottom();
      return;
    }
    if (anchor && anchor.el.isConnected) output.scrollTop += fromTop(anchor.el) - anchor.dy;
  }

  function onResize() {
    if (resized()) keepPlace();
  }
  if (typeof win.ResizeObserver === 'function') new win.ResizeObserver(onResize).observe(output);
  win.addEventListener('resize', onResize);

  output.addEventListener('scroll', () => {
    // The scroll that a resize causes is no reader's.
    if (resized()) {
      keepPlace();
      return;
    }
    const atBottom = output.scrollTop + output.clientHeight >= output.scrollHeight - 20;
    view.userPausedScroll = !atBottom;
    if (button) button.classList.toggle('hidden', atBottom);
    if (atBottom) wake();
    const el = atBottom ? null : topLine();
    anchor = el ? { el, dy: fromTop(el) } : null;
  });
  if (button) button.addEventListener('click', () => view.resume());

  return view;
}
