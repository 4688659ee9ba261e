// Serves dist/ on 127.0.0.1 for the browser tests.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const DIST = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dist');
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.md': 'text/markdown; charset=utf-8',
};

// The files the build makes beside the page: the community SDK scripts and their settings.
const SDK_SCRIPTS = ['firebase-app-compat.js', 'firebase-auth-compat.js', 'firebase-firestore-compat.js', 'firebase-storage-compat.js'];

function madeFile(rel, community) {
  const name = rel.slice(1);
  if (SDK_SCRIPTS.includes(name)) {
    return community ? fs.readFileSync(path.join(DIST, 'standin-sdk', name), 'utf8') : '';
  }
  if (name === 'firebase-config.js') {
    if (!community) return '';
    const config = { apiKey: 'stand-in', projectId: 'brimble-community', appId: 'stand-in', serviceUrl: community.url };
    return (
      'window.FIREBASE_CONFIG = ' + JSON.stringify(config) + ';\n' +
      'window.BRIMBLE_COMMUNITY_PREFIXES = ' + JSON.stringify(community.prefixes || [community.url + '/']) + ';\n'
    );
  }
  return null;
}

// `community`: {url, prefixes} of a stand-in community service for the page's SDK scripts;
// without it they are empty, as in a build without the catalogue's service.
export function startServer({ community = null } = {}) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let rel = decodeURIComponent(url.pathname);
    if (rel === '/') rel = '/index.html';
    const made = madeFile(rel, community);
    if (made !== null) {
      res.writeHead(200, { 'Content-Type': TYPES['.js'], 'Cache-Control': 'no-store' });
      res.end(made);
      return;
    }
    // Chromium asks every site for one; the program's own web view does not.
    if (rel === '/favicon.ico') {
      res.writeHead(204);
      res.end();
      return;
    }
    const file = path.resolve(DIST, '.' + rel);
    if (!file.startsWith(DIST + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}
