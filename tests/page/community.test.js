// The community section's start without the service's SDK, and its failures, in jsdom with
// a minimal SDK; the catalogue against the stand-in service is tested in Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, until, ACCEPTED } from './harness.js';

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
