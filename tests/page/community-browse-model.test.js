// Browsing rules of the community catalogue, without a DOM.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  visiblePlugins, emptyGridText, cardModel, installButton, screenshotUrls, authErrorText, signUpProblem, roleBadge,
} from '../../dist/community-browse-model.js';
import { loadModule } from './harness.js';

// The page's own version comparison (its module needs a window).
const { compareSemver } = (await loadModule('plugin-loader.js')).ns;

const at = (ms) => ({ toMillis: () => ms });
const entry = (id, data) => ({ id, data: { pluginId: id, name: id, ...data } });

test('filter and sort: featured first in every order, missing values last, ties in store order', () => {
  const list = [
    entry('b', { name: 'beta', likes: 5, publishedAt: at(20) }),
    entry('a', { name: 'Alpha', likes: 'lots', publishedAt: at(30) }),
    entry('f', { name: 'zeta', featured: true, likes: 0 }),
    entry('x', { name: 'Xed', archived: true, likes: 99, publishedAt: at(99) }),
    entry('c', { name: 'gamma', likes: 5 }),
    entry('d', { name: 'delta', likes: 5, publishedAt: at(20) }),
  ];
  const ids = (opts) => visiblePlugins(list, opts).map((e) => e.id);
  assert.deepEqual(ids({ sort: 'newest' }), ['f', 'a', 'b', 'd', 'c']);
  assert.deepEqual(ids({ sort: 'popular' }), ['f', 'b', 'c', 'd', 'a']);
  assert.deepEqual(ids({ sort: 'name' }), ['f', 'a', 'b', 'd', 'c']);
  assert.deepEqual(ids({ sort: 'popular', role: 'moderator' }), ['f', 'x', 'b', 'c', 'd', 'a']);
  assert.deepEqual(ids({ sort: 'newest', search: 'ALP' }), ['a']);
  assert.deepEqual(ids({ search: 'xed' }), []);
  assert.deepEqual(ids({ search: 'xed', role: 'admin' }), ['x']);
});

test('search looks in name, id, description and author name', () => {
  const list = [
    entry('one', { name: 'Mapper', description: 'Draws ROOMS' }),
    entry('two', { name: 'Other', authorName: 'Rooms Fan' }),
    entry('rooms-three', { name: 'Third' }),
    entry('four', { name: 'Fourth', zipUrl: 'rooms' }),
  ];
  assert.deepEqual(visiblePlugins(list, { search: 'rooms' }).map((e) => e.id), ['one', 'two', 'rooms-three']);
  assert.equal(emptyGridText(0), 'No plugins published yet. Be the first!');
  assert.equal(emptyGridText(4), 'No plugins match your search.');
});

test('cards and the install button: prefix hidden, texts kept literal, 1.2.0 against 1.10.0', () => {
  const installed = { up: '1.2.0', same: '1.10.0' };
  const up = cardModel(entry('up', { version: '1.10.0', description: '\u26A0 Requires Brimble v2.0.0 \u2014 Does things', likes: '<3' }), installed, compareSemver);
  assert.deepEqual(up, {
    featured: false, archived: false, name: 'up', version: 'v1.10.0', author: 'by Unknown', description: 'Does things', likes: '<3',
    status: { text: 'Update v1.10.0', title: 'Installed v1.2.0 \u2014 update to v1.10.0 available' },
  });
  assert.deepEqual(cardModel(entry('same', { version: '1.10.0' }), installed, compareSemver).status, { text: 'Installed', title: '' });
  const bare = cardModel({ id: 'z', data: { pluginId: 'z' } }, installed, compareSemver);
  assert.deepEqual([bare.name, bare.version, bare.likes, bare.status], ['z', 'v?', '0', null]);
  assert.deepEqual(installButton(entry('up', { version: '1.10.0' }), installed, compareSemver), { label: 'Update to v1.10.0', disabled: false });
  assert.deepEqual(installButton(entry('same', { version: '1.10.0' }), installed, compareSemver), { label: 'Installed', disabled: true });
  assert.deepEqual(installButton(entry('new', { version: '1.0.0' }), installed, compareSemver), { label: 'Install', disabled: false });
  assert.equal(installButton(entry('new', { archived: true }), installed, compareSemver), null);
});

test('screenshots: the list, else the single address, only under an accepted prefix', () => {
  const ok = 'http://127.0.0.1:8766/v0/b/x/o/plugins%2Fa%2Fscreenshot-0.png?alt=media';
  const prefixes = ['http://127.0.0.1:8766/'];
  const cases = [
    [{ screenshotUrls: [ok, 'http://evil.invalid/a.png', 'http://127.0.0.1:87660/x', 7] }, [ok]],
    [{ screenshotUrls: [], screenshotUrl: ok }, [ok]],
    [{ screenshotUrl: ok }, [ok]],
    [{ screenshotUrl: 'javascript:alert(1)' }, []],
    [{}, []],
  ];
  for (const [data, want] of cases) assert.deepEqual(screenshotUrls(data, prefixes), want, JSON.stringify(data));
  assert.deepEqual(screenshotUrls({ screenshotUrl: ok }, []), []);
});

test('the account bar: the checks before sending, the eight error texts, the role badge', () => {
  assert.equal(signUpProblem('', 'secret', 'N'), 'Email and password required.');
  assert.equal(signUpProblem('a@b.c', '12345', ''), 'Password must be at least 6 characters.');
  assert.equal(signUpProblem('a@b.c', '123456', ''), 'Display name required.');
  assert.equal(signUpProblem('a@b.c', '123456', 'N'), null);
  const codes = {
    'auth/email-already-in-use': 'An account with this email already exists.',
    'auth/invalid-email': 'Invalid email address.',
    'auth/user-not-found': 'No account found with this email.',
    'auth/wrong-password': 'Incorrect password.',
    'auth/weak-password': 'Password must be at least 6 characters.',
    'auth/too-many-requests': 'Too many attempts. Try again later.',
    'auth/invalid-credential': 'Invalid email or password.',
    'auth/network-request-failed': 'The community service does not answer. Try again later.',
    'auth/operation-not-allowed': 'Authentication error: auth/operation-not-allowed',
    toString: 'Authentication error: toString',
  };
  for (const [code, want] of Object.entries(codes)) assert.equal(authErrorText({ code }), want, code);
  assert.deepEqual(['user', 'moderator', 'admin', 'superadmin'].map(roleBadge), [null, 'Moderator', 'Admin', 'Superadmin']);
});
