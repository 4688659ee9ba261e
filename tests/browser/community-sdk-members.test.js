// The SDK members the community page calls exist in the vendor's compat builds (npm firebase,
// pinned) and in our stand-in scripts alike, so the page runs on either.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from './browser.js';
import { SDK_MEMBERS } from '../support/community-sdk-members.mjs';
import { SDK_SCRIPTS } from '../support/community-sdk.mjs';
import { startCommunityService } from '../support/community-service.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const VENDOR = path.join(root, 'node_modules/firebase');
const STANDIN = path.join(root, 'dist/standin-sdk');
// A web key of the vendor's form; nothing is sent with it.
const CONFIG = { apiKey: 'AIzaSyA-0123456789abcdefghijklmnopqrstu', authDomain: 'brimble-test.firebaseapp.com', projectId: 'brimble-test',
  storageBucket: 'brimble-test.appspot.com', messagingSenderId: '1', appId: '1:1:web:1' };

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// A page on the loopback address holding the gapi substitute and the four scripts of `dir`;
// it reaches nothing but itself and, when asked to, the stand-in service.
async function sdkPage(dir) {
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://127.0.0.1').pathname.slice(1);
    if (name === 'index.html') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      return res.end('<!DOCTYPE html>' + ['gapi-substitute.js', ...SDK_SCRIPTS].map((s) => `<script src="${s}"></script>`).join(''));
    }
    const file = name === 'gapi-substitute.js' ? path.join(root, 'dist', name) : SDK_SCRIPTS.includes(name) ? path.join(dir, name) : null;
    if (!file) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'Content-Type': 'text/javascript' });
    res.end(fs.readFileSync(file, 'utf8'));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const base = `http://127.0.0.1:${server.address().port}/`;
  const page = await browser.newPage();
  const foreign = [];
  page.on('request', (r) => { if (!r.url().startsWith(base)) foreign.push(r.url()); });
  await page.goto(base + 'index.html');
  return { page, foreign, close: async () => { await page.close(); server.close(); } };
}

// For each object kind, the listed members it lacks. `online` reaches a service for the
// objects that only a service answer makes (a signed-in user, snapshots).
function missingMembers({ members, config, online }) {
  const app = firebase.initializeApp(config);
  const db = firebase.firestore();
  const storage = firebase.storage();
  const collection = db.collection('plugins');
  const objects = {
    firebase, FieldValue: firebase.firestore.FieldValue, Timestamp: firebase.firestore.Timestamp, auth: firebase.auth(), db, collection,
    query: collection.where('authorUid', '==', 'x'), docRef: collection.doc('x'), batch: db.batch(),
    storage, storageRef: storage.ref('plugins/x/x-v1.zip'),
  };
  const check = async () => {
    if (online) {
      const cred = await firebase.auth().createUserWithEmailAndPassword('probe@example.org', 'probe-pass');
      objects.user = cred.user;
      objects.docSnapshot = await collection.doc('x').get();
      objects.querySnapshot = await collection.get();
    } else {
      // The compat classes, for what needs a service to be made.
      objects.docSnapshot = firebase.firestore.DocumentSnapshot.prototype;
      objects.querySnapshot = firebase.firestore.QuerySnapshot.prototype;
    }
    const out = {};
    for (const [kind, names] of Object.entries(members)) {
      if (!objects[kind]) { out[kind] = 'not reached'; continue; }
      const lacking = names.filter((n) => !(n in objects[kind]));
      if (lacking.length) out[kind] = lacking;
    }
    return { app: app.name, out };
  };
  return check();
}

test('the vendor compat builds 10.12.2 have every member the page calls', async () => {
  const pkg = JSON.parse(fs.readFileSync(path.join(VENDOR, 'package.json'), 'utf8'));
  assert.equal(pkg.version, '10.12.2');
  const { page, foreign, close } = await sdkPage(VENDOR);
  const { out } = await page.evaluate(missingMembers, { members: SDK_MEMBERS, config: CONFIG, online: false });
  // A signed-in user needs the vendor's service; its members are checked in the script.
  assert.deepEqual(out, { user: 'not reached' });
  const authSource = fs.readFileSync(path.join(VENDOR, 'firebase-auth-compat.js'), 'utf8');
  for (const m of SDK_MEMBERS.user) assert.match(authSource, new RegExp('\\b' + m + '\\b'), m);
  assert.deepEqual(foreign, [], 'nothing was fetched from elsewhere');
  await close();
});

test('the stand-in scripts have every member the page calls', async () => {
  const svc = await startCommunityService();
  try {
    const { page, close } = await sdkPage(STANDIN);
    const { out } = await page.evaluate(missingMembers, { members: SDK_MEMBERS, config: { ...CONFIG, serviceUrl: svc.url }, online: true });
    assert.deepEqual(out, {});
    await close();
  } finally {
    await svc.close();
  }
});
