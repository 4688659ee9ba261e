// The real program's bundled community SDK scripts (the stand-in build) reach the stand-in
// service on its default address across origins: accounts, a batch, a query and a file, which
// the backend then downloads from under its accepted prefix.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { DEFAULT_PORT } from '../support/community-service.mjs';
import { inPage, startProgram, stopPrivateProgram } from './harness.mjs';

let service;
let community;
let driver;
let session;

before(async () => {
  ({ service, community, driver, session } = await startProgram({ community: true }));
});

after(() => stopPrivateProgram({ session, driver, service, community }));

test('the four SDK scripts and the config load from the page and talk to the stand-in service', async () => {
  const r = await inPage(session, `
    for (const name of ['firebase-app-compat.js', 'firebase-auth-compat.js', 'firebase-firestore-compat.js',
      'firebase-storage-compat.js', 'firebase-config.js']) {
      await new Promise((resolve, reject) => {
        const s = document.createElement('script');
        s.src = name;
        s.onload = resolve;
        s.onerror = () => reject(new Error('no ' + name));
        document.head.appendChild(s);
      });
    }
    firebase.initializeApp(FIREBASE_CONFIG);
    const bad = await firebase.auth().createUserWithEmailAndPassword('e2e@example.org', '12345').catch((e) => e.code);
    const { user } = await firebase.auth().createUserWithEmailAndPassword('e2e@example.org', 'secret99');
    const db = firebase.firestore();
    const { FieldValue } = firebase.firestore;
    await db.batch().set(db.collection('users').doc(user.uid), { email: user.email, displayName: 'E2E',
      role: 'user', banned: false, createdAt: FieldValue.serverTimestamp() }).commit();
    const refused = await db.collection('users').doc(user.uid).update({ role: 'admin' }).catch((e) => e.code);
    const snap = await db.collection('users').doc(user.uid).get();
    const task = await firebase.storage().ref('plugins/e2e/README.md')
      .put(new TextEncoder().encode('# E2E'), { contentType: 'text/markdown' });
    const url = await task.ref.getDownloadURL();
    const readme = await window.__BRIMBLE__.core.invoke('fetch_community_readme', { url });
    const plugins = await db.collection('plugins').orderBy('publishedAt', 'desc').limit(5).get();
    return { serviceUrl: FIREBASE_CONFIG.serviceUrl, bad, refused, name: snap.data().displayName,
      created: snap.data().createdAt.toMillis() > 0, url, readme, plugins: plugins.size };
  `);
  assert.equal(r.ok, true, JSON.stringify(r));
  const { url, ...rest } = r.value;
  assert.deepEqual(rest, { serviceUrl: `http://127.0.0.1:${DEFAULT_PORT}`, bad: 'auth/weak-password',
    refused: 'permission-denied', name: 'E2E', created: true, readme: '# E2E', plugins: 0 });
  assert.ok(url.startsWith(`http://127.0.0.1:${DEFAULT_PORT}/`), url);
});
