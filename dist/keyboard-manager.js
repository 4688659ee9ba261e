// Command registry and shortcuts. For now commands are only recorded; key
// dispatch and the shortcut overrides come with the shortcut editor.
import { withSettings } from './settings-store.js';

const commands = new Map();
let overrides = {};

export function registerCommand(opts) {
  const rec = {
    id: opts.id,
    name: opts.name,
    category: opts.category || 'General',
    action: opts.action,
    shortcut: opts.defaultShortcut || null,
  };
  commands.set(rec.id, rec);
  return rec;
}

export function bindKey(commandId, keyCombo) {
  const rec = commands.get(commandId);
  if (rec) rec.shortcut = keyCombo || null;
}

export function getCommands() {
  return [...commands.values()];
}

export function getCommand(id) {
  return commands.get(id);
}

export function executeCommand(id) {
  const rec = commands.get(id);
  if (rec && typeof rec.action === 'function') rec.action();
}

export function recordKeystroke() {
  return Promise.resolve(null);
}

export async function loadKeybindings() {}

export function saveKeybindings() {
  return withSettings((s) => {
    s.keybindings = overrides;
  });
}

export function setUserBinding(commandId, keyCombo) {
  overrides[commandId] = keyCombo;
  bindKey(commandId, keyCombo);
}

export function resetBinding(commandId) {
  delete overrides[commandId];
}

export function getDefaultBinding(commandId) {
  void commandId;
  return null;
}

export function formatKeyCombo(combo) {
  return combo || '';
}
