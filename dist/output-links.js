// Links in game output: the rules that turn a segment into clickable spans, in the
// order the output view tries them. Game text stays text: names, labels and commands
// only ever become text content, attributes read back on a click, or commands sent
// on a click while connected; nothing gets an href or navigates. Imports without a DOM.
import { applySegStyle, makeSegSpan } from './output-view.js';
import { isPlayerColor, extractPlayerName } from './player-names.js';

const TEXTS = {
  sendTitle: 'Click to send: ',
  exitTitle: 'Go ',
  roomTitle: 'Click to show on map',
  roomNotFound: '[Map] Room not found in Zarn database.',
};

const MXP_KINDS = new Set(['send', 'exit', 'player', 'shopitem', 'shopcat', 'living', 'invobject', 'object']);

const textOf = (seg) => (seg && seg.text !== undefined && seg.text !== null ? String(seg.text) : '');

export function lineText(segments) {
  let text = '';
  for (const s of Array.isArray(segments) ? segments : []) text += textOf(s);
  return text;
}

function linkSpan(doc, text, seg, className) {
  const span = doc.createElement('span');
  span.className = className;
  span.textContent = text;
  applySegStyle(span, seg);
  return span;
}

// The segment's text cut into plain pieces and links; `matches` are the links in
// text order as [index, length, makeLink(linkedText)]. Null when there are none.
function splitLinks(doc, text, seg, matches) {
  const nodes = [];
  let at = 0;
  for (const [index, length, make] of matches) {
    if (index > at) nodes.push(makeSegSpan(text.slice(at, index), seg, doc));
    nodes.push(make(text.slice(index, index + length)));
    at = index + length;
  }
  if (nodes.length === 0) return null;
  if (at < text.length) nodes.push(makeSegSpan(text.slice(at), seg, doc));
  return nodes;
}

// ---- Rule 1: MXP elements ------------------------------------------------------------

function menuItems(it) {
  return Array.isArray(it.menu) ? it.menu.filter((m) => m && typeof m.label === 'string' && typeof m.command === 'string') : [];
}

function interactableOf(seg) {
  const it = seg && seg.interactable;
  if (!it || typeof it !== 'object' || typeof it.kind !== 'string') return null;
  return { kind: it.kind, name: typeof it.name === 'string' ? it.name : '', menu: menuItems(it) };
}

// deps: doc, isConnected(), send(command), showPlayerMenu(name, x, y), showMxpMenu(it, x, y)
export function makeInteractableSpan(seg, deps) {
  const it = interactableOf(seg);
  if (!it) return null;
  const kindClass = MXP_KINDS.has(it.kind) ? ' mxp-' + it.kind : '';
  const span = linkSpan(deps.doc, textOf(seg), seg, 'mxp-link' + kindClass);
  const exitCommand = it.menu.length ? it.menu[0].command : it.name;
  // What a click sends is shown before it is sent.
  if (it.kind === 'exit') span.title = exitCommand;
  else if (it.kind === 'send') span.title = it.menu.map((m) => m.command).join('\n');
  span.addEventListener('click', (ev) => {
    if (it.kind === 'exit') {
      if (deps.isConnected()) deps.send(exitCommand);
    } else if (it.kind === 'player') {
      // The same one word the colour rule takes, titles left out.
      deps.showPlayerMenu(extractPlayerName(it.name), ev.clientX, ev.clientY);
    } else {
      deps.showMxpMenu(it, ev.clientX, ev.clientY);
    }
  });
  return span;
}

// ---- Rule 2: suggested commands ------------------------------------------------------

export const SUGGESTED_COMMAND_RES = [
  /^.+ for inspection\.\s+Use "([^"]+)" to view it\.$/,
  /^.+ (?:is requesting to be able to follow you|invites you to follow (?:him|her|it|them))\.\s+Use ['"](follow accept \w+)['"](?: to accept)?\.$/,
  /^You cannot quit while in combat\.\s+Use "(stop)" to stop fighting\.$/,
  /^Type "(learn \w+ from \w+)" to learn the command\.$/,
];

export function suggestedCommandOf(text) {
  if (!text.includes('Use ') && !text.includes('Type "')) return null;
  for (const re of SUGGESTED_COMMAND_RES) {
    const m = re.exec(text);
    if (m && m[1]) return m[1];
  }
  return null;
}

export function parseSuggestedCommand(segments) {
  return suggestedCommandOf(lineText(segments));
}

// deps: doc, isConnected(), send(command)
export function renderSuggestedCommandSpan(text, command, seg, deps) {
  if (!command) return null;
  const at = text.indexOf(command);
  if (at < 0) return null;
  return splitLinks(deps.doc, text, seg, [
    [
      at,
      command.length,
      (t) => {
        const span = linkSpan(deps.doc, t, seg, 'suggested-command');
        span.setAttribute('data-command', command);
        span.title = TEXTS.sendTitle + command;
        span.addEventListener('click', () => {
          if (deps.isConnected()) deps.send(span.getAttribute('data-command'));
        });
        return span;
      },
    ],
  ]);
}

// ---- Rule 3: exits -------------------------------------------------------------------

export const EXIT_LINE_RE = /There (?:are \w+ obvious exits?|is one obvious exit): (.+)\./i;

export function exitsOf(text) {
  const m = EXIT_LINE_RE.exec(text);
  if (!m) return null;
  return m[1]
    .split(/,\s*|\s+and\s+/i)
    .map((p) => p.trim().toLowerCase())
    .filter((p) => p !== '');
}

export function parseExitsFromLine(segments) {
  return exitsOf(lineText(segments));
}

// `mapExits`: the map plugin's exits of the current room (window.__brimbleCurrentExits).
export function enrichExits(parsed, mapExits) {
  const list = Array.isArray(parsed) ? parsed : [];
  if (!Array.isArray(mapExits) || mapExits.length === 0) return list;
  const merged = [];
  for (const e of mapExits) {
    if (typeof e !== 'string') continue;
    const name = e.toLowerCase();
    if (name !== '' && !merged.includes(name)) merged.push(name);
  }
  for (const e of list) if (e !== '' && !merged.includes(e)) merged.push(e);
  return merged;
}

const exitPatterns = new WeakMap();

function exitPattern(exits) {
  let re = exitPatterns.get(exits);
  if (!re) {
    const names = exits
      .slice()
      .sort((a, b) => b.length - a.length)
      .map((n) => n.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
    re = new RegExp('\\b(' + names.join('|') + ')\\b', 'gi');
    exitPatterns.set(exits, re);
  }
  return re;
}

// The connection at rendering is the gate's to test (createLinkRules); the click
// tests it again. deps: doc, isConnected(), send(command)
export function renderExitSpan(text, exits, baseSeg, deps) {
  if (!Array.isArray(exits) || exits.length === 0) return null;
  const re = exitPattern(exits);
  const matches = [];
  re.lastIndex = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    matches.push([
      m.index,
      m[0].length,
      (t) => {
        const span = linkSpan(deps.doc, t, baseSeg, 'exit-link');
        const command = t.toLowerCase();
        span.setAttribute('data-exit', command);
        span.title = TEXTS.exitTitle + command;
        span.addEventListener('click', () => {
          if (deps.isConnected()) deps.send(span.getAttribute('data-exit'));
        });
        return span;
      },
    ]);
  }
  return splitLinks(deps.doc, text, baseSeg, matches);
}

// ---- Rule 4: player names ------------------------------------------------------------

// `connected`: the connection at rendering. deps: doc, showPlayerMenu(name, x, y)
export function renderPlayerSpan(seg, connected, deps) {
  const text = textOf(seg);
  if (!connected || text.trim() === '' || !isPlayerColor(seg)) return null;
  const name = extractPlayerName(text);
  if (name === '') return null;
  const span = linkSpan(deps.doc, text, seg, 'player-link');
  span.setAttribute('data-player', name);
  span.title = name;
  span.addEventListener('click', (ev) => deps.showPlayerMenu(span.getAttribute('data-player'), ev.clientX, ev.clientY));
  return [span];
}

// ---- Rule 5: room links --------------------------------------------------------------

export const BRIMBLE_LOC_RE = /brimble:\/\/([0-9a-fA-F]{6,40})/g;

// deps: doc, invoke, plugins() (the plugin registry), notice(text)
export async function showRoomOnMap(prefix, deps) {
  let room;
  try {
    room = await deps.invoke('zarn_lookup_room_prefix', { prefix });
  } catch {
    return; // a failed look-up shows nothing
  }
  if (room === null || room === undefined) {
    deps.notice(TEXTS.roomNotFound);
    return;
  }
  const registry = deps.plugins();
  const map = registry && registry['builtin-map'];
  const bus = map && map.client && map.client.bus;
  if (bus && typeof bus.publish === 'function') bus.publish('map.goto', { roomId: room.room_id });
}

export function renderLocationSpan(text, seg, deps) {
  const matches = [];
  for (const m of text.matchAll(BRIMBLE_LOC_RE)) {
    matches.push([
      m.index,
      m[0].length,
      (t) => {
        const span = linkSpan(deps.doc, t, seg, 'brimble-loc-link');
        span.setAttribute('data-room-prefix', m[1]);
        span.title = TEXTS.roomTitle;
        span.addEventListener('click', () => {
          showRoomOnMap(span.getAttribute('data-room-prefix'), deps);
        });
        return span;
      },
    ]);
  }
  return splitLinks(deps.doc, text, seg, matches);
}

// ---- Rule 6: web addresses -----------------------------------------------------------

export const URL_RE = /https?:\/\/[^\s<>"{}|\\^`[\]]+/g;
const URL_TRAIL_RE = /[.,;:!?)>\]]+$/;

// The addresses in a text as [index, address]; trailing punctuation is not part of one.
export function findUrls(text) {
  const found = [];
  const re = new RegExp(URL_RE.source, 'g');
  for (let m = re.exec(text); m; m = re.exec(text)) {
    const url = m[0].replace(URL_TRAIL_RE, '');
    re.lastIndex = m.index + url.length;
    // Punctuation alone after the scheme is no address.
    if (url.indexOf('//') + 2 < url.length) found.push([m.index, url]);
    else re.lastIndex = m.index + m[0].length;
  }
  return found;
}

// deps: doc, invoke
export function renderUrlSpan(text, seg, deps) {
  const matches = findUrls(text).map(([index, url]) => [
    index,
    url.length,
    (t) => {
      const span = linkSpan(deps.doc, t, seg, 'url-link');
      span.setAttribute('data-url', url);
      span.title = url;
      span.addEventListener('click', () => {
        Promise.resolve(deps.invoke('open_external_url', { url: span.getAttribute('data-url') })).catch(() => {});
      });
      return span;
    },
  ]);
  return splitLinks(deps.doc, text, seg, matches);
}

// ---- The rules, for the output view --------------------------------------------------

// deps: doc, invoke, isConnected(), send(command), showPlayerMenu, showMxpMenu,
// currentExits() (the map plugin's list), plugins() (the registry), notice(text).
// The view gives each render its line's gate value and { connected } as read when
// the line arrived.
export function createLinkRules(deps) {
  const d = {
    ...deps,
    // Not awaited, and a failure is not reported.
    send: (command) => {
      Promise.resolve()
        .then(() => deps.send(command))
        .catch(() => {});
    },
  };
  return [
    { render: (seg) => (seg && seg.interactable ? [makeInteractableSpan(seg, d)].filter(Boolean) : null) },
    {
      gate: (text) => suggestedCommandOf(text),
      render: (seg, command) => (command ? renderSuggestedCommandSpan(textOf(seg), command, seg, d) : null),
    },
    {
      gate: (text, ctx) => {
        if (!ctx.connected) return null;
        const parsed = exitsOf(text);
        return parsed ? enrichExits(parsed, deps.currentExits()) : null;
      },
      render: (seg, exits) => (exits ? renderExitSpan(textOf(seg), exits, seg, d) : null),
    },
    { render: (seg, _, ctx) => renderPlayerSpan(seg, ctx.connected, d) },
    { render: (seg) => (textOf(seg).includes('brimble://') ? renderLocationSpan(textOf(seg), seg, d) : null) },
    { render: (seg) => (textOf(seg).includes('://') ? renderUrlSpan(textOf(seg), seg, d) : null) },
  ];
}
