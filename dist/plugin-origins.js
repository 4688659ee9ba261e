// Which catalogue entry each installed plugin came from, so that an install from the
// catalogue never replaces a plugin of another origin (a folder, another entry) unasked.
// Kept in the page's local storage: a record that is lost only costs one more question.
const KEY = 'brimble-plugin-origins';

function readAll() {
  try {
    const v = JSON.parse(window.localStorage.getItem(KEY));
    return Object.assign(Object.create(null), v && typeof v === 'object' && !Array.isArray(v) ? v : {});
  } catch {
    return Object.create(null);
  }
}

// The catalogue entry (document id) the plugin was installed from, or null.
export function catalogueOrigin(pluginId) {
  const all = readAll();
  return typeof all[pluginId] === 'string' ? all[pluginId] : null;
}

// `entryId` null: the plugin no longer comes from the catalogue (installed from a folder, removed).
export function setCatalogueOrigin(pluginId, entryId) {
  const all = readAll();
  if (entryId === null) delete all[pluginId];
  else all[pluginId] = entryId;
  try {
    window.localStorage.setItem(KEY, JSON.stringify(all));
  } catch {
    // no storage: the next install from the catalogue asks again
  }
}
