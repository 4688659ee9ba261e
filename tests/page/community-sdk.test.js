// The stand-in SDK scripts against a running stand-in community service.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { startCommunityService } from '../support/community-service.mjs';
import { loadStandinSdk, startSilentService } from '../support/community-sdk.mjs';

let svc;
const seed = {
  users: [{ uid: 'boss', email: 'boss@example.org', password: 'secret99', displayName: 'Boss', role: 'superadmin' }],
};
before(async () => { svc = await startCommunityService({ seed }); });
after(() => svc.close());
beforeEach(() => svc.reset());

async function signedUp(email = 'ann@example.org') {
  const sdk = loadStandinSdk(svc.url);
  const cred = await sdk.firebase.auth().createUserWithEmailAndPassword(email, 'hunter22');
  await sdk.firebase.firestore().collection('users').doc(cred.user.uid).set({
    email, displayName: email.split('@')[0], role: 'user', banned: false,
    createdAt: sdk.firebase.firestore.FieldValue.serverTimestamp() });
  return { ...sdk, user: cred.user, db: sdk.firebase.firestore() };
}

const codeOf = (p) => p.then(() => 'resolved', (e) => e.code);

describe('accounts', () => {
  test('sign-up and sign-in answer the SDK error codes', async () => {
    const { firebase } = loadStandinSdk(svc.url);
    const auth = firebase.auth();
    const cases = [
      [auth.createUserWithEmailAndPassword('not-an-address', 'hunter22'), 'auth/invalid-email'],
      [auth.createUserWithEmailAndPassword('new@example.org', '12345'), 'auth/weak-password'],
      [auth.createUserWithEmailAndPassword('BOSS@example.org', 'hunter22'), 'auth/email-already-in-use'],
      [auth.signInWithEmailAndPassword('nobody@example.org', 'hunter22'), 'auth/user-not-found'],
      [auth.signInWithEmailAndPassword('boss@example.org', 'wrong-one'), 'auth/wrong-password'],
      [auth.signInWithEmailAndPassword('bad address', 'hunter22'), 'auth/invalid-email'],
    ];
    for (const [call, code] of cases) assert.equal(await codeOf(call), code);
    assert.equal(auth.currentUser, null);
  });

  test('repeated wrong passwords lock the account until the reset', async () => {
    const auth = loadStandinSdk(svc.url).firebase.auth();
    for (let i = 0; i < 5; i++) await codeOf(auth.signInWithEmailAndPassword('boss@example.org', 'nope'));
    assert.equal(await codeOf(auth.signInWithEmailAndPassword('boss@example.org', 'secret99')), 'auth/too-many-requests');
    svc.reset();
    assert.equal(await codeOf(auth.signInWithEmailAndPassword('boss@example.org', 'secret99')), 'resolved');
  });

  test('the listener follows sign-in and sign-out; the session survives a reload of the page', async () => {
    const { firebase, storage } = loadStandinSdk(svc.url);
    const auth = firebase.auth();
    const seen = [];
    auth.onAuthStateChanged((u) => seen.push(u ? u.email : null));
    await new Promise((r) => setTimeout(r, 0));
    await auth.signInWithEmailAndPassword('boss@example.org', 'secret99');
    await auth.currentUser.updateProfile({ displayName: 'Chief' });

    const again = loadStandinSdk(svc.url, storage).firebase.auth();
    const restored = await new Promise((r) => again.onAuthStateChanged(r));
    assert.equal(restored.uid, 'boss');
    assert.equal(restored.displayName, 'Chief');

    await auth.signOut();
    assert.deepEqual(seen, [null, 'boss@example.org', null]);
    assert.equal(await new Promise((r) => loadStandinSdk(svc.url, storage).firebase.auth().onAuthStateChanged(r)), null);
  });

  test('a session the service forgot ends signed out', async () => {
    const { firebase, storage } = loadStandinSdk(svc.url);
    await firebase.auth().signInWithEmailAndPassword('boss@example.org', 'secret99');
    svc.reset();
    assert.equal(await new Promise((r) => loadStandinSdk(svc.url, storage).firebase.auth().onAuthStateChanged(r)), null);
  });

  test('deleting the account signs out, removes its user document and frees the address', async () => {
    const { firebase, user, db } = await signedUp();
    assert.equal(await codeOf(db.collection('users').doc(user.uid).delete()), 'permission-denied');
    await user.delete();
    assert.equal(firebase.auth().currentUser, null);
    assert.equal(svc.store.docs.has(`users/${user.uid}`), false);
    assert.equal(await codeOf(loadStandinSdk(svc.url).firebase.auth()
      .createUserWithEmailAndPassword('ann@example.org', 'hunter22')), 'resolved');
  });
});

test('a service that takes requests and never answers: every part of the SDK fails in time, with its own code', { timeout: 60000 }, async (t) => {
  for (const headersOnly of [false, true]) {
    const silent = await startSilentService({ headersOnly });
    t.after(silent.close);
    const { firebase } = loadStandinSdk(silent.url, undefined, { requestTimeoutMs: 200 });
    const calls = [
      [firebase.auth().signInWithEmailAndPassword('boss@example.org', 'secret99'), 'auth/network-request-failed'],
      [firebase.firestore().collection('plugins').get(), 'deadline-exceeded'],
      [firebase.storage().ref('plugins/p/p-v1.zip').put(new Uint8Array([1])), 'storage/retry-limit-exceeded'],
    ];
    for (const [call, code] of calls) assert.equal(await codeOf(call), code);
  }
});

describe('document store', () => {
  const plugin = (FieldValue, uid, extra = {}) => ({
    pluginId: 'p', name: 'P', version: '1.0.0', authorUid: uid, authorName: 'ann', description: 'd',
    zipUrl: 'z', updatedAt: FieldValue.serverTimestamp(), publishedAt: FieldValue.serverTimestamp(),
    likes: 0, archived: false, featured: false, ...extra });

  test('server timestamps come back as timestamps; a merge keeps other fields', async () => {
    const { firebase, user, db } = await signedUp();
    const { FieldValue, Timestamp } = firebase.firestore;
    const t0 = Date.now();
    await db.collection('plugins').doc('p').set(plugin(FieldValue, user.uid, { readmeUrl: 'r' }));
    await db.collection('plugins').doc('p').set({ version: '1.1.0', updatedAt: FieldValue.serverTimestamp() }, { merge: true });
    const snap = await db.collection('plugins').doc('p').get();
    assert.equal(snap.exists, true);
    const data = snap.data();
    assert.ok(data.publishedAt instanceof Timestamp);
    assert.ok(data.updatedAt.toMillis() >= t0 && typeof data.updatedAt.toDate().getTime() === 'number');
    assert.equal(data.version, '1.1.0');
    assert.equal(data.readmeUrl, 'r');
    assert.equal((await db.collection('plugins').doc('gone').get()).exists, false);
    assert.equal(await codeOf(db.collection('plugins').doc('gone').update({ name: 'x' })), 'not-found');
  });

  test('a like is the vote and an increment in one batch; alone the counter write is refused', async () => {
    const owner = await signedUp();
    const { FieldValue } = owner.firebase.firestore;
    await owner.db.collection('plugins').doc('p').set(plugin(FieldValue, owner.user.uid));
    const fan = await signedUp('bob@example.org');
    const ref = fan.db.collection('plugins').doc('p');
    const vote = ref.collection('votes').doc(fan.user.uid);
    const { serverTimestamp, increment: inc } = fan.firebase.firestore.FieldValue;

    assert.equal(await codeOf(ref.update({ likes: inc(1) })), 'permission-denied');
    assert.equal(await codeOf(fan.db.batch().set(vote, { likedAt: serverTimestamp() })
      .update(ref, { likes: inc(2) }).commit()), 'permission-denied');
    await fan.db.batch().set(vote, { likedAt: serverTimestamp() }).update(ref, { likes: inc(1) }).commit();
    assert.equal((await ref.get()).data().likes, 1);
    // A second like from the same account would count twice: refused.
    assert.equal(await codeOf(fan.db.batch().set(vote, { likedAt: serverTimestamp() })
      .update(ref, { likes: inc(1) }).commit()), 'permission-denied');
    await fan.db.batch().delete(vote).update(ref, { likes: inc(-1) }).commit();
    assert.equal((await ref.get()).data().likes, 0);
    assert.equal((await vote.get()).exists, false);
  });

  test('a batch of 500 writes commits, one of 501 is refused and writes nothing', async () => {
    const { user, db } = await signedUp();
    const log = (n) => {
      const b = db.batch();
      for (let i = 0; i < n; i++) b.set(db.collection('reports').doc(), { pluginId: 'p', reporterUid: user.uid, status: 'pending', reason: `r${i}` });
      return b.commit();
    };
    const boss = loadStandinSdk(svc.url);
    await boss.firebase.auth().signInWithEmailAndPassword('boss@example.org', 'secret99');
    const reports = boss.firebase.firestore().collection('reports');
    assert.equal(await codeOf(log(501)), 'invalid-argument');
    assert.equal((await reports.get()).size, 0);
    await log(500);
    assert.equal((await reports.get()).size, 500);
  });

  test('where, orderBy and limit', async () => {
    const boss = loadStandinSdk(svc.url);
    await boss.firebase.auth().signInWithEmailAndPassword('boss@example.org', 'secret99');
    const db = boss.firebase.firestore();
    const { FieldValue } = boss.firebase.firestore;
    const b = db.batch();
    const stamps = [3, 1, 2];
    stamps.forEach((n, i) => b.set(db.collection('modlog').doc(`e${i}`), {
      action: i === 1 ? 'ban_user' : 'feature_plugin', performedBy: 'boss', timestamp: new Date(n * 1000) }));
    b.set(db.collection('modlog').doc('undated'), { action: 'ban_user', performedBy: 'boss' });
    b.set(db.collection('modlog').doc('now'), { action: 'x', performedBy: 'boss', timestamp: FieldValue.serverTimestamp() });
    await b.commit();
    const ids = async (q) => (await q.get()).docs.map((d) => d.id);
    const log = db.collection('modlog');
    assert.deepEqual(await ids(log.orderBy('timestamp', 'desc').limit(3)), ['now', 'e0', 'e2']);
    assert.deepEqual(await ids(log.orderBy('timestamp')), ['e1', 'e2', 'e0', 'now']);
    assert.deepEqual(await ids(log.where('action', '==', 'ban_user')), ['e1', 'undated']);
    assert.deepEqual(await ids(log.where('timestamp', '<', new Date(2500))), ['e1', 'e2']);
    assert.throws(() => log.orderBy('timestamp', 'sideways'));
  });
});

describe('storage', () => {
  test('uploads are served at their download address; listing and deletion', async () => {
    const { firebase, user, db } = await signedUp();
    const root = firebase.storage().ref();
    const zip = root.child('plugins/p/p-v1.0.0.zip');
    const snap = await zip.put(new Uint8Array([80, 75, 3, 4]), { contentType: 'application/zip' });
    assert.equal(snap.ref.fullPath, 'plugins/p/p-v1.0.0.zip');
    await root.child('plugins/p/README.md').put(new TextEncoder().encode('# P'), { contentType: 'text/markdown' });
    const url = await snap.ref.getDownloadURL();
    assert.ok(url.startsWith(`${svc.url}/`), url);
    const res = await fetch(url);
    assert.equal(res.headers.get('content-type'), 'application/zip');
    assert.deepEqual([...new Uint8Array(await res.arrayBuffer())], [80, 75, 3, 4]);

    const listed = await firebase.storage().ref('plugins/p').listAll();
    assert.deepEqual(listed.items.map((r) => r.name), ['README.md', 'p-v1.0.0.zip']);
    // Another account cannot write into a folder of a plugin it does not own.
    const { FieldValue } = firebase.firestore;
    await db.collection('plugins').doc('p').set({ pluginId: 'p', authorUid: user.uid, authorName: 'ann', likes: 0,
      archived: false, featured: false, updatedAt: FieldValue.serverTimestamp(), publishedAt: FieldValue.serverTimestamp() });
    const other = await signedUp('eve@example.org');
    assert.equal(await codeOf(other.firebase.storage().ref('plugins/p/p-v9.zip').put(new Uint8Array([1]))), 'storage/unauthorized');
    assert.equal(await codeOf(other.firebase.storage().ref('plugins/p/README.md').delete()), 'storage/unauthorized');
    await zip.delete();
    assert.equal((await fetch(url)).status, 404);
    assert.equal(await codeOf(zip.getDownloadURL()), 'storage/object-not-found');
  });
});
