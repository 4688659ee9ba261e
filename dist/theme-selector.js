// Theme drop-downs and the theme functions that plugins call.
import { getThemes, getCurrentTheme, applyTheme, saveThemePreference, openThemeEditor } from './theme-manager.js';

const EDIT_VALUE = '__edit__';
const EDIT_TEXT = 'Edit Theme...';

function fill(select, withEdit) {
  const current = getCurrentTheme();
  select.replaceChildren();
  for (const [id, theme] of Object.entries(getThemes())) {
    const opt = document.createElement('option');
    opt.value = id;
    opt.textContent = theme.name;
    opt.selected = id === current;
    select.appendChild(opt);
  }
  if (withEdit) {
    const opt = document.createElement('option');
    opt.value = EDIT_VALUE;
    opt.textContent = EDIT_TEXT;
    select.appendChild(opt);
  }
  // Nothing marked when the current id names no theme.
  if (!Object.prototype.hasOwnProperty.call(getThemes(), current)) select.selectedIndex = -1;
}

function refresh() {
  const main = document.getElementById('theme-select');
  if (main) fill(main, true);
  const panel = document.getElementById('st-theme-select');
  if (panel) fill(panel, false);
}

const savePreference = () => saveThemePreference().catch(() => {}); // the chain reports it

export function initThemeSelector() {
  window.__brimbleRefreshThemeSelector = refresh;
  const main = document.getElementById('theme-select');
  if (!main) return;
  refresh();
  main.addEventListener('change', () => {
    if (main.value === EDIT_VALUE) {
      openThemeEditor();
      main.value = getCurrentTheme();
      return;
    }
    applyTheme(main.value);
    savePreference();
  });
}

export function publishThemeFunctions() {
  window.__brimbleGetThemes = getThemes;
  window.__brimbleGetCurrentTheme = getCurrentTheme;
  window.__brimbleApplyTheme = (id) => {
    applyTheme(id);
    return savePreference();
  };
  window.__brimbleOpenThemeEditor = openThemeEditor;
}
