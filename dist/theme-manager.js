// Themes: the built-in palettes and the user's custom ones, applied as custom
// properties on the root element, and the theme editor.
import { invoke } from './bridge.js';
import { withSettings } from './settings-store.js';
import {
  BUILTIN_THEMES,
  VAR_LABELS,
  DEFAULT_THEME,
  labelFor,
  customThemeId,
  safeEntries,
  readCustomThemes,
  pickerValue,
} from './theme-data.js';

export { BUILTIN_THEMES, VAR_LABELS };

const TEXTS = {
  title: 'Theme Editor',
  nameLabel: 'Theme name ',
  namePlaceholder: 'My Theme',
  delete: 'Delete Theme',
  cancel: 'Cancel',
  preview: 'Preview',
  save: 'Save as Custom',
};

let currentThemeName = DEFAULT_THEME;
let customThemes = {};
// Stored entries that are not usable themes; written back untouched.
let skippedThemes = {};
let foreignThemes = null;
// Properties set on the root by the last apply or preview.
let appliedProps = [];
let modal = null;
let editingVars = {};

const root = () => document.documentElement;

export function getThemes() {
  return { ...BUILTIN_THEMES, ...customThemes };
}

export function getCurrentTheme() {
  return currentThemeName;
}

function paint(entries) {
  const style = root().style;
  for (const [k, v] of entries) {
    style.setProperty(k, v.trim());
    appliedProps.push(k);
  }
}

export function applyTheme(name) {
  const theme = getThemes()[name];
  if (!theme) return;
  currentThemeName = name;
  const style = root().style;
  for (const k of appliedProps) style.removeProperty(k);
  appliedProps = [];
  paint(safeEntries(theme.variables));
}

function storedCustomThemes() {
  if (foreignThemes !== null && Object.keys(customThemes).length === 0) return foreignThemes;
  const out = { ...skippedThemes };
  for (const [id, t] of Object.entries(customThemes)) out[id] = { name: t.name, variables: { ...t.variables }, builtin: false };
  return out;
}

function writeCustomThemes() {
  const value = storedCustomThemes();
  return withSettings((s) => {
    s.custom_themes = value;
  });
}

export function saveCustomTheme(id, theme) {
  customThemes[id] = { name: theme.name, variables: { ...theme.variables }, builtin: false };
  foreignThemes = null;
  return writeCustomThemes();
}

export function deleteCustomTheme(id) {
  delete customThemes[id];
  return writeCustomThemes();
}

export function getThemeVariables(name) {
  const theme = getThemes()[name || currentThemeName];
  return theme ? Object.fromEntries(safeEntries(theme.variables)) : {};
}

// Never throws: a failure leaves Midnight applied and no custom themes.
// `read` answers the settings (start-up hands in the read it made for all its steps).
export async function loadTheme(read = () => invoke('get_settings')) {
  try {
    const s = await read();
    if (s && typeof s.theme === 'string' && s.theme !== '') currentThemeName = s.theme;
    if (s && s.custom_themes !== null && s.custom_themes !== undefined) {
      const read = readCustomThemes(s.custom_themes);
      customThemes = read.themes;
      skippedThemes = read.skipped;
      foreignThemes = read.foreign;
      if (Object.keys(read.skipped).length || read.foreign !== null) console.warn('[theme] stored custom themes of the wrong shape were skipped');
    }
    applyTheme(currentThemeName);
  } catch (e) {
    console.warn('[theme] load failed:', e);
    customThemes = {};
    currentThemeName = DEFAULT_THEME;
    try {
      applyTheme(DEFAULT_THEME);
    } catch {
      // the stylesheet's defaults stay
    }
  }
}

export function saveThemePreference() {
  const theme = currentThemeName;
  const value = storedCustomThemes();
  return withSettings((s) => {
    s.theme = theme;
    s.custom_themes = value;
  });
}

// ---- Editor -------------------------------------------------------------------

function el(tag, props = {}, text) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) e[k] = v;
  if (text !== undefined) e.textContent = text;
  return e;
}

const $ = (id) => document.getElementById(id);

function hideEditor() {
  modal.classList.add('hidden');
}

function closeWithoutSaving() {
  hideEditor();
  applyTheme(currentThemeName);
}

function readPickers() {
  for (const p of $('te-vars').querySelectorAll('input[type="color"]')) editingVars[p.dataset.var] = p.value;
}

const refreshSelectors = () => {
  if (typeof window.__brimbleRefreshThemeSelector === 'function') window.__brimbleRefreshThemeSelector();
};
const quiet = (p) => p.catch(() => {}); // the settings chain reports its own failures

function onPreview() {
  readPickers();
  paint(safeEntries(editingVars));
}

function onSave() {
  readPickers();
  const { name, id } = customThemeId($('te-name').value);
  quiet(saveCustomTheme(id, { name, variables: { ...editingVars } }));
  applyTheme(id);
  quiet(saveThemePreference());
  hideEditor();
  refreshSelectors();
}

function onDelete() {
  if (Object.prototype.hasOwnProperty.call(BUILTIN_THEMES, currentThemeName)) return;
  quiet(deleteCustomTheme(currentThemeName));
  applyTheme(DEFAULT_THEME);
  quiet(saveThemePreference());
  hideEditor();
  refreshSelectors();
}

function buildEditor() {
  modal = el('div', { id: 'theme-editor-modal', className: 'modal hidden' });
  const content = el('div', { className: 'modal-content' });
  const header = el('div', { className: 'modal-header' });
  const close = el('button', { id: 'theme-editor-close', className: 'modal-close' }, '\u00d7');
  header.append(el('h2', {}, TEXTS.title), close);
  const body = el('div', { className: 'modal-body' });
  const label = el('label', {}, TEXTS.nameLabel);
  label.appendChild(el('input', { type: 'text', id: 'te-name', placeholder: TEXTS.namePlaceholder }));
  body.append(label, el('div', { id: 'te-vars' }));
  const footer = el('div', { className: 'modal-footer' });
  const del = el('button', { id: 'te-delete', className: 'btn-danger hidden' }, TEXTS.delete);
  const cancel = el('button', { id: 'te-cancel', className: 'btn-secondary' }, TEXTS.cancel);
  const preview = el('button', { id: 'te-preview', className: 'btn-secondary' }, TEXTS.preview);
  const save = el('button', { id: 'te-save', className: 'btn-primary' }, TEXTS.save);
  footer.append(del, el('div', { className: 'spacer' }), cancel, preview, save);
  content.append(header, body, footer);
  modal.appendChild(content);
  document.body.appendChild(modal);
  close.addEventListener('click', closeWithoutSaving);
  cancel.addEventListener('click', closeWithoutSaving);
  modal.addEventListener('click', (ev) => {
    if (ev.target === modal) closeWithoutSaving();
  });
  preview.addEventListener('click', onPreview);
  save.addEventListener('click', onSave);
  del.addEventListener('click', onDelete);
}

function buildRows() {
  const box = $('te-vars');
  box.replaceChildren();
  for (const [name, value] of Object.entries(editingVars)) {
    const row = el('label', {}, labelFor(name));
    const picker = el('input', { type: 'color' });
    picker.dataset.var = name;
    picker.value = pickerValue(value);
    row.appendChild(picker);
    box.appendChild(row);
  }
}

export function openThemeEditor() {
  if (!modal) buildEditor();
  editingVars = getThemeVariables(currentThemeName);
  buildRows();
  const nameField = $('te-name');
  nameField.value = '';
  const custom = Object.prototype.hasOwnProperty.call(customThemes, currentThemeName) ? customThemes[currentThemeName] : null;
  $('te-delete').classList.toggle('hidden', !custom);
  if (custom) nameField.value = custom.name;
  modal.classList.remove('hidden');
}
