// Themes. Until the theme manager lands the stylesheet's defaults (Midnight) stay
// in force and nothing is applied or saved.
let current = 'midnight';

export function getThemes() {
  return {};
}

export function getCurrentTheme() {
  return current;
}

export function applyTheme(name) {
  void name;
}

export async function saveCustomTheme(id, theme) {
  void id;
  void theme;
}

export async function deleteCustomTheme(id) {
  void id;
}

export function getThemeVariables(name) {
  void name;
  return {};
}

export async function loadTheme() {}

export async function saveThemePreference() {}

export function openThemeEditor() {}
