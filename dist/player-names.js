// Player names recognised by their colour: the colour test, the title lists and the
// name extraction, and the stored settings behind them. Imports without a DOM.
import { OM_BUILTIN_MULTI_TITLES, OM_BUILTIN_SINGLE_TITLES } from './player-titles.js';

const defaultPlayerColors = () => [{ label: 'Default', fg: '#55ffff', bold: true }];

let playerColors = defaultPlayerColors();
let customTitles = [];

const isText = (v) => typeof v === 'string';

// Stored values are not checked when set, so entries that are not what they should
// be are skipped here rather than stopping lines from rendering.
export function isPlayerColor(seg) {
  if (!seg || !isText(seg.fg) || seg.fg === '') return false;
  if (!Array.isArray(playerColors)) return false;
  const fg = seg.fg.toLowerCase();
  for (const entry of playerColors) {
    if (!entry || !isText(entry.fg) || entry.fg.toLowerCase() !== fg) continue;
    if (entry.bold === true && seg.bold !== true) continue;
    return true;
  }
  return false;
}

function customTexts() {
  return Array.isArray(customTitles) ? customTitles.filter(isText).map((t) => t.toLowerCase()) : [];
}

export function getAllMultiTitles() {
  return OM_BUILTIN_MULTI_TITLES.concat(customTexts().filter((t) => t.includes(' ')));
}

export function getAllSingleTitles() {
  const set = new Set(OM_BUILTIN_SINGLE_TITLES);
  for (const t of customTexts()) if (!t.includes(' ')) set.add(t);
  return set;
}

// The name in a word of game text: its first run of letters, so that punctuation and
// command separators never come with it ("Bob," and "bob;drop" are "Bob" and "bob").
const NAME_RUN_RE = /\p{L}+/u;
export function playerNameWord(text) {
  const m = NAME_RUN_RE.exec(String(text ?? ''));
  return m ? m[0] : '';
}

export function extractPlayerName(displayText) {
  let text = String(displayText ?? '').trim().toLowerCase();
  const multi = getAllMultiTitles();
  for (let removed = true; removed; ) {
    removed = false;
    for (const title of multi) {
      if (title !== '' && text.startsWith(title + ' ')) {
        text = text.slice(title.length + 1);
        removed = true;
      }
    }
  }
  const words = text.split(/\s+/).filter((w) => w !== '');
  if (words.length === 0) return '';
  const single = getAllSingleTitles();
  for (const w of words) {
    const name = playerNameWord(w);
    if (name !== '' && !single.has(w) && !single.has(name)) return name;
  }
  return playerNameWord(words[words.length - 1]);
}

// ---- Stored settings ---------------------------------------------------------------

// deps: invoke (the bridge), withSettings (the settings chain), view (the output view,
// which owns the debug switch).
export function createPlayerSettings({ invoke, withSettings, view }) {
  async function read() {
    try {
      return await invoke('get_settings');
    } catch {
      return null; // the defaults stay, without a message
    }
  }

  async function loadPlayerSettings() {
    const s = await read();
    if (!s || typeof s !== 'object') return;
    if (Array.isArray(s.player_colors)) playerColors = s.player_colors;
    if (typeof s.show_ansi_debug === 'boolean') view.showAnsiDebug = s.show_ansi_debug;
  }

  async function loadCustomTitles() {
    const s = await read();
    if (s && typeof s === 'object' && Array.isArray(s.custom_titles)) customTitles = s.custom_titles;
  }

  // The settings chain logs a failed write; the value stays changed in memory.
  const store = (key, value) => {
    withSettings((s) => {
      s[key] = value;
    }).catch(() => {});
  };

  function install(win) {
    win.__brimbleIsPlayerColor = (seg) => isPlayerColor(seg);
    win.__brimbleExtractPlayerName = (text) => extractPlayerName(text);
    win.__brimblePlayerColors = () => playerColors;
    win.__brimbleSetPlayerColors = (list) => {
      playerColors = list;
      store('player_colors', list);
    };
    win.__brimbleCustomTitles = () => customTitles;
    win.__brimbleSetCustomTitles = (list) => {
      customTitles = list;
      store('custom_titles', list);
    };
    win.__brimbleShowAnsiDebug = () => view.showAnsiDebug;
    win.__brimbleSetShowAnsiDebug = (value) => {
      view.showAnsiDebug = !!value;
      store('show_ansi_debug', view.showAnsiDebug);
    };
  }

  return { loadPlayerSettings, loadCustomTitles, install };
}
