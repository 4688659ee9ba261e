// Panel layout. Until the layout engine lands there are no zones to fill and no
// stored layout is restored.

export async function initLayout() {}

export function getLayoutState() {
  return { zones: {} };
}

export function applyLayout(doc) {
  void doc;
}

export async function loadSavedLayout() {
  return false;
}

export function applyDefaultLayout() {}

export function getPresets() {
  return [];
}

export function loadPreset(id) {
  void id;
}

export async function saveCustomPreset(name) {
  void name;
  return null;
}

export async function deleteCustomPreset(id) {
  void id;
}

export function autoSaveLayout() {}

export function addPanelToZone(pluginId, zone, opts) {
  void pluginId;
  void zone;
  void opts;
}

export function getPluginZone(pluginId) {
  void pluginId;
  return null;
}

export function getPanelIndex(pluginId, zone) {
  void pluginId;
  void zone;
  return -1;
}

export function isFloating(pluginId) {
  void pluginId;
  return false;
}

export function floatPanel(pluginId, opts) {
  void pluginId;
  void opts;
}

export function dockPanel(pluginId, zone) {
  void pluginId;
  void zone;
}

window.__brimbleAutoSaveLayout = autoSaveLayout;
window.__brimbleFloatPanel = floatPanel;
