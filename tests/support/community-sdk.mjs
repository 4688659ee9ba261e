// Loads the stand-in SDK scripts of dist/standin-sdk, in the page's order, into a fresh global
// with its own local storage, pointed at a running stand-in community service.
//
//   const { firebase, storage } = loadStandinSdk(svc.url);
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

const dir = path.join(path.dirname(new URL(import.meta.url).pathname), '../../dist/standin-sdk');
export const SDK_SCRIPTS = ['firebase-app-compat.js', 'firebase-auth-compat.js',
  'firebase-firestore-compat.js', 'firebase-storage-compat.js'];

export function memoryStorage(entries = new Map()) {
  return {
    entries,
    getItem: (k) => (entries.has(k) ? entries.get(k) : null),
    setItem: (k, v) => { entries.set(k, String(v)); },
    removeItem: (k) => { entries.delete(k); },
  };
}

export function loadStandinSdk(serviceUrl, storage = memoryStorage()) {
  const context = vm.createContext({
    fetch, crypto, TextEncoder, console, URL, Blob, localStorage: storage,
  });
  context.globalThis = context;
  for (const name of SDK_SCRIPTS) {
    vm.runInContext(fs.readFileSync(path.join(dir, name), 'utf8'), context, { filename: name });
  }
  const firebase = context.firebase;
  firebase.initializeApp({ apiKey: 'standin', projectId: 'brimble-community', serviceUrl });
  return { firebase, storage };
}
