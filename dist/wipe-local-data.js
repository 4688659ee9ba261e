// The wipe of all local data: the web view's own storage first, so that it matches
// what the backend then deletes on disk, then the backend's folders and the restart.
import { invoke } from './bridge.js';

// Waits for one deletion to end in success, an error or a block: none holds up the wipe.
function deleteDatabase(idb, name) {
  return new Promise((resolve) => {
    let req;
    try {
      req = idb.deleteDatabase(name);
    } catch {
      resolve();
      return;
    }
    req.onsuccess = () => resolve();
    req.onerror = () => resolve();
    req.onblocked = () => resolve();
  });
}

export async function clearWebViewStorage(win = window) {
  try {
    win.localStorage.clear();
  } catch {
    // no storage to clear
  }
  try {
    win.sessionStorage.clear();
  } catch {
    // no storage to clear
  }
  const idb = win.indexedDB;
  if (!idb || typeof idb.databases !== 'function') return;
  let dbs;
  try {
    dbs = await idb.databases();
  } catch {
    return;
  }
  for (const db of Array.isArray(dbs) ? dbs : []) {
    if (db && db.name) await deleteDatabase(idb, db.name);
  }
}

// From here on nothing in the page (the tab words, a plugin) stores anything: it would
// outlive the wipe, and after a wipe that failed nothing is saved until the restart.
function stopStorageWrites(win) {
  try {
    win.Storage.prototype.setItem = () => {};
  } catch {
    // no web storage
  }
}

// Never resolves on success: the backend restarts the program.
export async function wipeAllLocalData(win = window) {
  stopStorageWrites(win);
  await clearWebViewStorage(win);
  await invoke('wipe_all_local_data');
}
