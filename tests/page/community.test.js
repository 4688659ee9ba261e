// The community section's start without the service's SDK, and its failures, in jsdom with
// a minimal SDK or the stand-in SDK; the catalogue's main roads are tested in Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, until, ACCEPTED } from './harness.js';
import { startCommunityService } from '../support/community-service.mjs';
import { loadStandinSdk, startSilentService } from '../support/community-sdk.mjs';

const POLICY = { 'brimble-community-policy-accepted': '1' };

// Answers the plugin list with `get`; nobody is signed in.
function miniSdk(get) {
  const calls = { get: 0 };
  const firebase = {
    apps: [],
    initializeApp(config) { firebase.apps.push({ options: config }); },
    firestore: Object.assign(() => ({ collection: () => ({ get: () => { calls.get++; return get(); } }) }), { FieldValue: {} }),
    auth: () => ({ onAuthStateChanged(cb) { setTimeout(() => cb(null), 0); } }),
    storage: () => ({}),
  };
  return { firebase, calls };
}

async function open(options) {
  const p = await loadPage({ storage: { ...ACCEPTED, ...POLICY }, ...options });
  await p.startup;
  return { ...p, $: (id) => p.document.getElementById(id) };
}

test('without the SDK the section says so and offers nothing else', async () => {
  const p = await open({});
  assert.equal(p.$('community-grid').textContent, 'Community features require an internet connection.');
  assert.ok(p.consoleWarnings.includes('[Community] Firebase SDK not loaded'));
  for (const id of ['community-account-bar', 'community-subnav']) assert.ok(p.$(id).classList.contains('hidden'), id);
});

test('a terms page that cannot be fetched says so; "Continue" still waits for the box', async () => {
  const p = await open({ storage: ACCEPTED, fetch: async () => ({ ok: false, status: 404, text: async () => '' }) });
  await until(() => p.$('community-terms-body').textContent !== '');
  assert.equal(p.$('community-terms-body').textContent, 'Failed to load policy.');
  assert.equal(p.$('community-terms-continue').disabled, true);
  assert.equal(p.window.localStorage.getItem('brimble-community-policy-accepted'), null);
});

test('the grid: loading, a failed load, an empty catalogue; the section refresh reads again', async () => {
  let answer = () => new Promise(() => {});
  const sdk = miniSdk(() => answer());
  const p = await open({ globals: { firebase: sdk.firebase, FIREBASE_CONFIG: { apiKey: 'k' } }, fake: { fail: { get_installed_versions: 'no folder' } } });
  await until(() => p.$('community-grid').textContent === 'Loading plugins...');
  answer = () => Promise.reject(new Error('offline'));
  p.window.__communityRefresh();
  await until(() => p.$('community-grid').textContent === 'Failed to load plugins. Check your connection.');
  answer = () => Promise.resolve({ docs: [] });
  p.$('community-guidelines').classList.remove('hidden');
  p.window.__communityRefresh();
  await until(() => p.$('community-grid').textContent === 'No plugins published yet. Be the first!');
  // The catalogue's start and two refreshes; the start-up banner reads the list once too.
  assert.equal(sdk.calls.get, 4);
  assert.ok(p.$('community-guidelines').classList.contains('hidden'));
  assert.equal(p.$('community-browse').classList.contains('hidden'), false);
});

const withSdk = (firebase) => open({ globals: { firebase, FIREBASE_CONFIG: { apiKey: 'standin' } } });

test('a service that takes requests and never answers: the grid and the account bar say so', { timeout: 60000 }, async (t) => {
  const silent = await startSilentService();
  t.after(silent.close);
  const { firebase } = loadStandinSdk(silent.url, undefined, { requestTimeoutMs: 300 });
  const p = await withSdk(firebase);
  const noAnswer = 'The community service does not answer. Try again later.';
  await until(() => p.$('community-grid').textContent === noAnswer, 30000);
  p.$('community-email').value = 'ann@example.org';
  p.$('community-password').value = 'annpass1';
  p.$('community-sign-in').click();
  await until(() => p.$('community-auth-error').textContent === noAnswer, 30000);
});

test('an account deletion that fails part way gives back what it archived; tried again, it archives only what was shown', async (t) => {
  const plugin = (id, extra = {}) => ({ pluginId: id, name: id, version: '1.0.0', authorUid: 'ann', authorName: 'Ann',
    description: 'd', zipUrl: 'z', likes: 0, archived: false, featured: false, ...extra });
  const docs = {
    'plugins/fresh': plugin('fresh'),
    'plugins/restored': plugin('restored', { archivedBy: null, archivedAt: null, archiveReason: 'report_actioned' }),
    'plugins/removed': plugin('removed', { archived: true, archivedBy: 'mod', archivedAt: { __ts: 5 }, archiveReason: 'report_actioned' }),
  };
  const svc = await startCommunityService({ seed: {
    users: [{ uid: 'ann', email: 'ann@example.org', password: 'annpass1', displayName: 'Ann' }], docs } });
  t.after(() => svc.close());
  // The account service asks for a recent sign-in before it deletes an account.
  let refuse = true;
  const refuseDeletion = (url, init) => (refuse && String(url).endsWith('/auth/delete')
    ? Promise.resolve(new Response(JSON.stringify({ error: { code: 'auth/requires-recent-login', message: 'Sign in again first.' } }),
      { status: 400, headers: { 'Content-Type': 'application/json' } }))
    : fetch(url, init));
  const { firebase } = loadStandinSdk(svc.url, undefined, {}, { fetch: refuseDeletion });
  await firebase.auth().signInWithEmailAndPassword('ann@example.org', 'annpass1');
  const p = await withSdk(firebase);
  await until(() => !p.$('community-delete-account-btn').classList.contains('hidden'));
  p.$('community-delete-account-btn').click();
  const field = p.$('community-delete-account-confirm');
  field.value = 'DELETE';
  field.dispatchEvent(new p.window.Event('input'));
  p.$('community-delete-account-submit').click();
  await until(() => p.$('community-delete-account-status').textContent.startsWith('Error: '));
  assert.equal(p.$('community-delete-account-status').textContent, 'Error: Sign in again first.');
  assert.equal(p.$('community-delete-account-submit').disabled, false);
  assert.deepEqual(Object.fromEntries(Object.keys(docs).map((k) => [k, svc.store.docs.get(k)])), docs);
  assert.ok(svc.store.accounts.has('ann') && svc.store.docs.has('users/ann'));

  // Tried again, it goes through; what a moderator archived keeps its moderator.
  refuse = false;
  p.$('community-delete-account-submit').click();
  await until(() => !svc.store.accounts.has('ann'));
  for (const id of ['fresh', 'restored']) {
    const d = svc.store.docs.get(`plugins/${id}`);
    assert.deepEqual([d.archived, d.archivedBy, d.archiveReason], [true, 'ann', 'account_deleted'], id);
  }
  assert.deepEqual(svc.store.docs.get('plugins/removed'), docs['plugins/removed']);
});

test('a description typed for publishing stays when Publish is opened again and when another plugin was chosen between', async () => {
  const sdk = miniSdk(() => Promise.resolve({ docs: [] }));
  const plugins = [
    { id: 'alpha', name: 'Alpha', version: '1.0.0', description: 'From the manifest' },
    { id: 'beta', name: 'Beta', version: '2.0.0', description: 'Beta manifest' },
  ];
  const p = await open({ globals: { firebase: sdk.firebase, FIREBASE_CONFIG: { apiKey: 'k' } }, fake: { plugins } });
  const openPublish = async () => {
    p.$('community-publish-btn').click();
    await until(() => p.$('community-publish-plugin').options.length === 2);
    await until(() => p.$('community-publish-readme').textContent !== '');
  };
  const field = () => p.$('community-publish-description');
  const choose = async (id) => {
    p.$('community-publish-plugin').value = id;
    p.$('community-publish-plugin').dispatchEvent(new p.window.Event('change'));
    await until(() => p.$('community-publish-readme').textContent !== '');
  };
  await openPublish();
  assert.equal(field().value, 'From the manifest');
  field().value = 'My own words';
  field().dispatchEvent(new p.window.Event('input'));
  await choose('beta');
  assert.equal(field().value, 'Beta manifest');
  await choose('alpha');
  assert.equal(field().value, 'My own words');
  await openPublish();
  assert.deepEqual([p.$('community-publish-plugin').value, field().value], ['alpha', 'My own words']);
});
