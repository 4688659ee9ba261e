// The registry of named page commands and the shortcuts that run them. Defaults come
// from a fixed table; the user's overrides live in the settings key `keybindings`.
import { invoke } from './bridge.js';
import { withSettings } from './settings-store.js';
import { DEFAULT_BINDINGS, normalizeKey, eventToKeyCombo, formatKeyCombo, usableCombo, isModifierKey } from './key-combo.js';

export { DEFAULT_BINDINGS, normalizeKey, eventToKeyCombo, formatKeyCombo };

// The one command whose shortcut works inside text fields.
const GLOBAL_COMMAND = 'command-palette';
const TEXT_FIELDS = new Set(['INPUT', 'TEXTAREA', 'SELECT']);
// Players type in the command input all the time, so shortcuts with Ctrl or Alt work
// there too, except the editing keys the input keeps for itself.
const COMMAND_INPUT_ID = 'command-input';
const INPUT_EDITING_KEYS = new Set(
  ['A', 'C', 'V', 'X', 'Z', 'Y', 'Insert', 'Backspace', 'Delete', 'Home', 'End', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']
    .flatMap((k) => ['Ctrl+' + k, 'Ctrl+Shift+' + k])
    .map(normalizeKey),
);

const commands = new Map();
const bindings = new Map(); // normalised combination → command id
let userBindings = {};
let recording = null;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const overrideFor = (id) => (own(userBindings, id) ? usableCombo(userBindings[id]) : null);

export function getDefaultBinding(commandId) {
  return own(DEFAULT_BINDINGS, commandId) ? DEFAULT_BINDINGS[commandId] : null;
}

export function bindKey(commandId, keyCombo) {
  for (const [k, id] of [...bindings]) if (id === commandId) bindings.delete(k);
  const rec = commands.get(commandId);
  if (!keyCombo) {
    if (rec) rec.shortcut = null;
    return;
  }
  const k = normalizeKey(keyCombo);
  const loser = bindings.get(k);
  // A command that loses its combination shows none, so no entry lists a key that
  // runs something else.
  if (loser !== undefined && loser !== commandId && commands.has(loser)) commands.get(loser).shortcut = null;
  bindings.set(k, commandId);
  if (rec) rec.shortcut = keyCombo;
}

export function registerCommand(opts) {
  const o = opts || {};
  const rec = { id: o.id, name: o.name, category: o.category || 'General', shortcut: null, action: o.action };
  commands.set(rec.id, rec);
  const combo = overrideFor(rec.id) || getDefaultBinding(rec.id) || usableCombo(o.defaultShortcut);
  if (combo) bindKey(rec.id, combo);
  return rec;
}

export function getCommands() {
  return [...commands.values()];
}

export function getCommand(id) {
  return commands.get(id);
}

export function executeCommand(id) {
  const rec = commands.get(id);
  if (!rec || typeof rec.action !== 'function') return;
  try {
    rec.action();
  } catch (e) {
    console.error('[keys] command ' + id + ' failed:', e);
  }
}

export function recordKeystroke() {
  if (recording) recording.resolve(null);
  return new Promise((resolve) => {
    recording = { resolve };
  });
}

// `read` answers the settings (start-up hands in the read it made for all its steps).
export async function loadKeybindings(read = () => invoke('get_settings')) {
  let settings;
  try {
    settings = await read();
  } catch {
    return;
  }
  const stored = settings ? settings.keybindings : null;
  if (stored === null || stored === undefined) return;
  // A stored value of another shape is left in storage and not used.
  if (!isObject(stored)) {
    console.warn('[keys] stored keybindings are not an object; defaults apply');
    return;
  }
  userBindings = { ...stored };
  for (const rec of commands.values()) {
    const combo = overrideFor(rec.id) || getDefaultBinding(rec.id);
    if (combo) bindKey(rec.id, combo);
  }
}

export function saveKeybindings() {
  const copy = { ...userBindings };
  return withSettings((s) => {
    s.keybindings = copy;
  });
}

const saveLater = () => saveKeybindings().catch(() => {});

export function setUserBinding(commandId, keyCombo) {
  userBindings[commandId] = keyCombo;
  bindKey(commandId, keyCombo);
  saveLater();
}

export function resetBinding(commandId) {
  delete userBindings[commandId];
  bindKey(commandId, getDefaultBinding(commandId));
  saveLater();
}

function shortcutReaches(focused, ev, combo) {
  if (!focused || !TEXT_FIELDS.has(focused.tagName)) return true;
  if (focused.id !== COMMAND_INPUT_ID) return false;
  return (ev.ctrlKey || ev.altKey) && !INPUT_EDITING_KEYS.has(combo);
}

function onKeyDown(ev) {
  if (recording) {
    if (ev.key === 'Escape') {
      const r = recording;
      recording = null;
      r.resolve(null);
      return;
    }
    if (isModifierKey(ev.key)) return;
    ev.preventDefault();
    ev.stopPropagation();
    const r = recording;
    recording = null;
    r.resolve(eventToKeyCombo(ev));
    return;
  }
  const combo = normalizeKey(eventToKeyCombo(ev));
  const id = bindings.get(combo);
  if (id === undefined) return;
  if (id !== GLOBAL_COMMAND && !shortcutReaches(document.activeElement, ev, combo)) return;
  ev.preventDefault();
  ev.stopPropagation();
  executeCommand(id);
}

if (typeof document !== 'undefined') document.addEventListener('keydown', onKeyDown);
