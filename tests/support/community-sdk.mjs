// Loads the stand-in SDK scripts of dist/standin-sdk, in the page's order, into a fresh global
// with its own local storage, pointed at a running stand-in community service.
//
//   const { firebase, storage } = loadStandinSdk(svc.url);
//   loadStandinSdk(url, storage, { requestTimeoutMs: 200 }, { fetch })   // app settings, globals
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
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

export function loadStandinSdk(serviceUrl, storage = memoryStorage(), config = {}, globals = {}) {
  const context = vm.createContext({
    fetch, crypto, TextEncoder, console, URL, Blob, localStorage: storage, setTimeout, clearTimeout, AbortController,
    ...globals,
  });
  context.globalThis = context;
  for (const name of SDK_SCRIPTS) {
    vm.runInContext(fs.readFileSync(path.join(dir, name), 'utf8'), context, { filename: name });
  }
  const firebase = context.firebase;
  firebase.initializeApp({ apiKey: 'standin', projectId: 'brimble-community', serviceUrl, ...config });
  return { firebase, storage };
}

// A service that takes every request and never answers it; with `headersOnly` it sends the
// headers and the first byte of a body that never ends.
export async function startSilentService({ headersOnly = false } = {}) {
  const held = [];
  const server = http.createServer((req, res) => {
    held.push(res);
    if (headersOnly) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.write('{');
    }
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => {
      for (const res of held) res.destroy();
      server.close();
    },
  };
}
