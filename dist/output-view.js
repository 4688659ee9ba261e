// The output pane: game lines, page messages and echoed commands, one block per line.
// Appends are queued and land in the pane once per animation frame, so a flood of
// lines costs one insertion, one prune and one layout read per frame.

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

export function makeSegSpan(text, seg, doc = document) {
  const span = doc.createElement('span');
  span.textContent = text;
  applySegStyle(span, seg);
  return span;
}

function hexPair(s, i) {
  const n = parseInt(s.slice(i, i + 2), 16);
  return Number.isNaN(n) ? null : n;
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

// Paints the first place where `matched` fits wholly in one span, or starts at the
// start of a span and runs on through the following spans.
export function highlightMatchInLine(lineEl, matched, action) {
  if (typeof matched !== 'string' || matched === '') return false;
  const spans = [...lineEl.querySelectorAll('span')].filter((s) => !s.classList.contains('ansi-debug'));
  for (let i = 0; i < spans.length; i++) {
    const s = spans[i];
    const t = s.textContent;
    const at = t.indexOf(matched);
    if (at >= 0) {
      const before = t.slice(0, at);
      const after = t.slice(at + matched.length);
      if (!before && !after) {
        applyHighlightStyle(s, action);
        return true;
      }
      const mid = pieceOf(s, matched);
      applyHighlightStyle(mid, action);
      const parts = [];
      if (before) parts.push(pieceOf(s, before));
      parts.push(mid);
      if (after) parts.push(pieceOf(s, after));
      s.replaceWith(...parts);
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

// ---- The view -------------------------------------------------------------------

// options:
//   output: the #game-output element; button: #scroll-to-bottom
//   isConnected(): the page's connection flag, read when a line is rendered
//   rules: link rules tried before the plain span, in order; each
//     { gate?(lineText, ctx) → value, render(seg, gateValue, ctx) → Node[] | null }
//   schedule(fn): runs fn before the next paint (default requestAnimationFrame)
export function createOutputView({ output, button, isConnected = () => false, rules = [], schedule } = {}) {
  const doc = output.ownerDocument;
  const win = doc.defaultView;
  const frame = schedule || ((fn) => (win.requestAnimationFrame ? win.requestAnimationFrame(fn) : win.setTimeout(fn, 16)));

  let pending = [];
  let pendingGame = 0;
  let scheduled = false;
  // The newest shown element per line id, for trigger highlights.
  const byLineId = new Map();

  const view = {
    userPausedScroll: false,
    showAnsiDebug: false,
    commandEchoColor: '#888888',
  };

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

  function enqueue(el, game) {
    pending.push(el);
    if (game) {
      el.__gameLine = true;
      pendingGame++;
    }
    // A page that is not painted (hidden window) gets no frames: keep the queue
    // bounded by putting it into the pane now.
    if (pending.length > MAX_OUTPUT_LINES * 2) {
      flush();
      return;
    }
    if (!scheduled) {
      scheduled = true;
      frame(flush);
    }
  }

  function forget(el) {
    if (el.__lineId !== undefined && byLineId.get(el.__lineId) === el) byLineId.delete(el.__lineId);
  }

  // Puts the queued lines into the pane. Only game lines remove old lines: the pane
  // ends exactly as if every queued line had been appended one by one.
  function flush() {
    scheduled = false;
    if (pending.length === 0) return;
    const items = pending;
    const hadGame = pendingGame > 0;
    pending = [];
    pendingGame = 0;

    let remove = 0;
    let skip = 0;
    if (hadGame) {
      let lastGame = items.length - 1;
      while (lastGame >= 0 && !items[lastGame].__gameLine) lastGame--;
      const existing = output.childNodes.length;
      const excess = existing + lastGame + 1 - MAX_OUTPUT_LINES;
      if (excess > 0) {
        remove = Math.min(excess, existing);
        skip = excess - remove;
      }
    }
    for (let i = 0; i < skip; i++) forget(items[i]);

    const frag = doc.createDocumentFragment();
    for (let i = skip; i < items.length; i++) frag.appendChild(items[i]);
    if (remove > 0 && remove === output.childNodes.length) {
      for (let n = output.firstChild; n; n = n.nextSibling) forget(n);
      output.replaceChildren(frag);
    } else {
      for (let i = 0; i < remove; i++) {
        const n = output.firstChild;
        forget(n);
        n.remove();
      }
      output.appendChild(frag);
    }
    if (!view.userPausedScroll) output.scrollTop = output.scrollHeight;
  }

  view.appendLine = function appendLine(segments, lineId) {
    const list = Array.isArray(segments) ? segments : [];
    const line = doc.createElement('div');
    line.className = 'game-line';
    if (lineId !== undefined && lineId !== null && lineId !== 0) {
      line.setAttribute('data-line-id', String(lineId));
      line.__lineId = String(lineId);
      byLineId.set(line.__lineId, line);
    }
    line.__segments = list;
    if (list.length === 0) {
      line.textContent = '\u00a0';
    } else {
      let gates = [];
      const ctx = { connected: isConnected(), doc };
      if (rules.length) {
        let text = '';
        for (const s of list) text += s && s.text !== undefined && s.text !== null ? String(s.text) : '';
        gates = rules.map((r) => (r.gate ? r.gate(text, ctx) : undefined));
      }
      let prevStyled = false;
      for (const seg of list) {
        if (view.showAnsiDebug) {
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
    }
    enqueue(line, true);
    return line;
  };

  view.appendSystemMessage = function appendSystemMessage(text) {
    const line = doc.createElement('div');
    line.className = 'game-line system-message';
    line.textContent = text === undefined || text === null ? '' : String(text);
    enqueue(line, false);
  };

  view.echoSentCommand = function echoSentCommand(cmd) {
    const line = doc.createElement('div');
    line.className = 'game-line command-echo';
    line.textContent = String(cmd);
    const color = safeColor(view.commandEchoColor);
    if (color) line.style.color = color;
    enqueue(line, false);
  };

  view.scrollToBottom = function scrollToBottom() {
    output.scrollTop = output.scrollHeight;
  };

  // Ends a scroll pause and jumps to the newest line.
  view.resume = function resume() {
    view.userPausedScroll = false;
    if (button) button.classList.add('hidden');
    view.scrollToBottom();
  };

  // The newest line in the pane that bears this line id, or null.
  view.findLine = function findLine(lineId) {
    flush();
    const el = byLineId.get(String(lineId));
    return el && el.isConnected ? el : null;
  };

  view.flush = flush;
  view.pendingCount = () => pending.length;

  output.addEventListener('scroll', () => {
    const atBottom = output.scrollTop + output.clientHeight >= output.scrollHeight - 20;
    view.userPausedScroll = !atBottom;
    if (button) button.classList.toggle('hidden', atBottom);
  });
  if (button) button.addEventListener('click', () => view.resume());

  return view;
}
