// The stand-in community service: its access rules and role rights as a table, its command line.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import { CommunityStore } from '../support/community-service.mjs';

const ts = { __fv: 'serverTimestamp' };
const people = {
  ann: 'user', bob: 'user', mod: 'moderator', adm: 'admin', adm2: 'admin', boss: 'superadmin', ban: 'user',
  bmod: 'moderator', bboss: 'superadmin',
};
const bannedPeople = new Set(['ban', 'bmod', 'bboss']);
function store() {
  const s = new CommunityStore({
    users: Object.entries(people).map(([uid, role]) => ({
      uid, email: `${uid}@example.org`, password: 'secret99', displayName: uid, role, banned: bannedPeople.has(uid) })),
  });
  const plugin = { pluginId: 'p', name: 'P', version: '1.0.0', authorUid: 'ann', authorName: 'ann',
    description: 'd', zipUrl: 'z', likes: 3, archived: false, featured: false };
  s.docs.set('plugins/p', plugin);
  s.docs.set('plugins/q', { ...plugin, pluginId: 'q', authorUid: 'ban' });
  const archived = (by, reason) => ({ archived: true, archivedBy: by, archivedAt: { __ts: 1 }, archiveReason: reason });
  s.docs.set('plugins/gone', { ...plugin, pluginId: 'gone', ...archived('ann', 'account_deleted') });
  s.docs.set('plugins/removed', { ...plugin, pluginId: 'removed', ...archived('mod', 'report_actioned') });
  s.docs.set('plugins/p/votes/bob', { likedAt: { __ts: 1 } });
  s.docs.set('reports/r1', { pluginId: 'p', reporterUid: 'bob', reason: 'bad', status: 'pending' });
  s.docs.set('modlog/m1', { action: 'ban_user', performedBy: 'mod' });
  return s;
}
function login(s, uid) { return s.signIn({ email: `${uid}@example.org`, password: 'secret99' }).token; }

const set = (path, data, merge = false) => ({ op: 'set', path, data, merge });
const update = (path, data) => ({ op: 'update', path, data });
const del = (path) => ({ op: 'delete', path });
const newUser = (uid, extra = {}) => set(`users/${uid}`,
  { email: `${uid}@x.org`, displayName: '', role: 'user', banned: false, createdAt: ts, ...extra });
const newPlugin = (id, uid, extra = {}) => set(`plugins/${id}`, { pluginId: id, name: id, version: '1', authorUid: uid,
  authorName: uid, description: 'd', zipUrl: 'z', updatedAt: ts, publishedAt: ts, likes: 0, archived: false,
  featured: false, ...extra });
const inc = (n) => ({ likes: { __fv: 'increment', n } });

// [who, writes, allowed]
const writeRules = [
  // users
  ['new', [newUser('new')], true],
  ['new', [newUser('new', { role: 'admin' })], false],
  ['new', [newUser('new', { banned: true })], false],
  ['new', [newUser('other')], false],
  [null, [newUser('new')], false],
  ['ann', [update('users/ann', { displayName: 'Annie' })], true],
  ['ann', [update('users/ann', { role: 'moderator' })], false],
  ['ann', [update('users/ann', { banned: false, displayName: 'x', email: 'e' })], false],
  ['ann', [update('users/bob', { displayName: 'x' })], false],
  ['ann', [del('users/ann')], false],
  ['ann', [del('users/bob')], false],
  ['boss', [del('users/ann')], true],
  ['mod', [del('users/ann')], false],
  ['mod', [update('users/ann', { banned: true, bannedBy: 'mod', bannedAt: ts, banReason: '' })], true],
  ['mod', [update('users/ann', { banned: true, bannedBy: 'adm', bannedAt: ts, banReason: '' })], false],
  ['mod', [update('users/ban', { banned: false, bannedBy: null, bannedAt: null, banReason: null })], true],
  ['mod', [update('users/boss', { banned: true, bannedBy: 'mod', bannedAt: ts, banReason: '' })], false],
  ['ann', [update('users/bob', { banned: true, bannedBy: 'ann', bannedAt: ts, banReason: '' })], false],
  ['mod', [update('users/ann', { role: 'moderator' })], false],
  ['adm', [update('users/ann', { role: 'moderator' })], true],
  ['adm', [update('users/mod', { role: 'user' })], true],
  ['adm', [update('users/ann', { role: 'admin' })], false],
  ['adm', [update('users/adm2', { role: 'user' })], false],
  ['boss', [update('users/ann', { role: 'admin' })], true],
  ['boss', [update('users/adm', { role: 'moderator' })], true],
  ['boss', [update('users/ann', { role: 'superadmin' })], false],
  ['boss', [update('users/ann', { role: 'wizard' })], false],
  ['adm', [update('users/boss', { role: 'user' })], false],
  // bans go down the order of roles only
  ['mod', [update('users/adm', { banned: true, bannedBy: 'mod', bannedAt: ts, banReason: '' })], false],
  ['mod', [update('users/bmod', { banned: false, bannedBy: null, bannedAt: null, banReason: null })], false],
  ['adm', [update('users/mod', { banned: true, bannedBy: 'adm', bannedAt: ts, banReason: '' })], true],
  ['adm', [update('users/adm2', { banned: true, bannedBy: 'adm', bannedAt: ts, banReason: '' })], false],
  ['boss', [update('users/adm', { banned: true, bannedBy: 'boss', bannedAt: ts, banReason: '' })], true],
  // banned staff have no powers
  ['bmod', [update('users/adm', { banned: true, bannedBy: 'bmod', bannedAt: ts, banReason: '' })], false],
  ['bmod', [update('users/ann', { banned: true, bannedBy: 'bmod', bannedAt: ts, banReason: '' })], false],
  ['bmod', [update('plugins/p', { archived: true, archivedBy: 'bmod', archivedAt: ts })], false],
  ['bmod', [update('reports/r1', { status: 'dismissed', handledBy: 'bmod', handledByName: 'b', handledAt: ts, resolution: '' })], false],
  ['bmod', [set('modlog/m2', { action: 'ban_user', performedBy: 'bmod', timestamp: ts })], false],
  ['bmod', [update('users/bmod', { displayName: 'Still me' })], true],
  ['bboss', [update('users/ann', { role: 'admin' })], false],
  ['bboss', [del('plugins/p')], false],
  ['bboss', [del('plugins/p/votes/bob')], false],
  ['bboss', [del('reports/r1')], false],
  ['bboss', [del('users/ann')], false],
  // plugins
  ['bob', [newPlugin('b', 'bob')], true],
  ['bob', [newPlugin('b', 'ann')], false],
  ['bob', [newPlugin('b', 'bob', { likes: 7 })], false],
  ['bob', [newPlugin('b', 'bob', { featured: true })], false],
  ['bob', [newPlugin('b', 'bob', { pluginId: 'other' })], false],
  ['ban', [newPlugin('b', 'ban')], false],
  [null, [newPlugin('b', 'bob')], false],
  ['ann', [update('plugins/p', { version: '2.0.0', description: 'e', updatedAt: ts })], true],
  // the author is the account's own name, the times the service's
  ['bob', [newPlugin('b', 'bob', { authorName: 'Alice' })], false],
  ['bob', [newPlugin('b', 'bob', { publishedAt: { __ts: 4102444800000 } })], false],
  ['bob', [newPlugin('b', 'bob', { updatedAt: { __ts: 1 } })], false],
  ['ann', [update('plugins/p', { authorName: 'Alice' })], false],
  ['ann', [update('users/ann', { displayName: 'Ann B.' }), update('plugins/p', { authorName: 'Ann B.' })], true],
  ['ann', [update('plugins/p', { publishedAt: ts })], false],
  ['ann', [update('plugins/p', { version: '2.0.0', updatedAt: { __ts: 4102444800000 } })], false],
  ['ann', [update('plugins/p', { archived: true, archivedBy: 'ann', archivedAt: ts, archiveReason: 'account_deleted', authorName: 'Alice' })], false],
  ['ann', [update('plugins/p', { likes: 100 })], false],
  ['ann', [update('plugins/p', { featured: true })], false],
  ['ann', [update('plugins/p', { authorUid: 'bob' })], false],
  ['ann', [update('plugins/p', { archived: true, archivedBy: 'ann', archivedAt: ts, archiveReason: 'account_deleted' })], true],
  ['ann', [update('plugins/p', { archived: true, archivedBy: 'ann', archivedAt: ts })], false],
  ['ban', [update('plugins/q', { version: '2' })], false],
  // a failed account deletion puts back what it archived, and only that
  ['ann', [update('plugins/gone', { archived: false, archivedBy: { __fv: 'delete' }, archivedAt: { __fv: 'delete' }, archiveReason: { __fv: 'delete' } })], true],
  ['ann', [update('plugins/gone', { archived: false, archivedBy: null, archivedAt: null })], true],
  ['ann', [update('plugins/gone', { archived: false, archivedBy: 'mod', archivedAt: null })], false],
  ['ann', [update('plugins/gone', { archived: false, archivedBy: null, archivedAt: null, description: 'x' })], false],
  ['ann', [update('plugins/removed', { archived: false, archivedBy: null, archivedAt: null })], false],
  ['ban', [update('plugins/q', { archived: true, archivedBy: 'ban', archivedAt: ts, archiveReason: 'account_deleted' })], true],
  ['bob', [update('plugins/p', { version: '2.0.0' })], false],
  ['bob', [newPlugin('p', 'bob')], false],
  ['mod', [update('plugins/p', { archived: true, archivedBy: 'mod', archivedAt: ts })], true],
  ['mod', [update('plugins/p', { archived: true, archivedBy: 'mod', archivedAt: ts, archiveReason: 'report_actioned' })], true],
  ['mod', [update('plugins/p', { featured: true, featuredBy: 'mod', featuredAt: ts })], false],
  ['adm', [update('plugins/p', { featured: true, featuredBy: 'adm', featuredAt: ts })], true],
  ['adm', [update('plugins/p', { authorName: 'Ann B.' })], false],
  ['adm', [update('plugins/q', { authorName: 'ban' })], true],
  ['mod', [update('plugins/p', { authorName: 'Ann B.' })], false],
  ['adm', [del('plugins/p')], false],
  ['boss', [del('plugins/p')], true],
  // likes and votes
  ['mod', [set('plugins/p/votes/mod', { likedAt: ts }), update('plugins/p', inc(1))], true],
  ['mod', [update('plugins/p', inc(1))], false],
  ['mod', [set('plugins/p/votes/mod', { likedAt: ts })], false],
  ['bob', [del('plugins/p/votes/bob')], false],
  ['bob', [del('plugins/p/votes/bob'), update('plugins/p', inc(-1)), set('plugins/p/votes/bob', { likedAt: ts })], false],
  ['mod', [set('plugins/p/votes/mod', { likedAt: ts }), update('plugins/p', inc(-1))], false],
  ['mod', [set('plugins/p/votes/ann', { likedAt: ts }), update('plugins/p', inc(1))], false],
  ['mod', [set('plugins/p/votes/mod', { likedAt: ts, extra: 1 })], false],
  ['bob', [del('plugins/p/votes/bob'), update('plugins/p', inc(-1))], true],
  ['bob', [set('plugins/p/votes/bob', { likedAt: ts }), update('plugins/p', inc(1))], false],
  ['ann', [del('plugins/p/votes/bob')], false],
  ['boss', [del('plugins/p/votes/bob')], true],
  ['ban', [set('plugins/p/votes/ban', { likedAt: ts })], false],
  // reports
  ['ann', [set('reports/r2', { pluginId: 'p', reporterUid: 'ann', reason: 'spam', status: 'pending', createdAt: ts })], true],
  ['ann', [set('reports/r2', { pluginId: 'p', reporterUid: 'bob', reason: 'spam', status: 'pending' })], false],
  ['ann', [set('reports/r2', { pluginId: 'p', reporterUid: 'ann', reason: '  ', status: 'pending' })], false],
  ['ann', [set('reports/r2', { pluginId: 'p', reporterUid: 'ann', reason: 'x', status: 'dismissed' })], false],
  ['ann', [update('reports/r1', { status: 'dismissed', handledBy: 'ann' })], false],
  ['mod', [update('reports/r1', { status: 'dismissed', handledBy: 'mod', handledByName: 'mod', handledAt: ts, resolution: '' })], true],
  ['mod', [update('reports/r1', { reason: 'changed' })], false],
  ['mod', [del('reports/r1')], false],
  ['boss', [del('reports/r1')], true],
  // modlog
  ['mod', [set('modlog/m2', { action: 'ban_user', performedBy: 'mod', timestamp: ts })], true],
  ['mod', [set('modlog/m2', { action: 'ban_user', performedBy: 'adm', timestamp: ts })], false],
  ['ann', [set('modlog/m2', { action: 'ban_user', performedBy: 'ann', timestamp: ts })], false],
  ['boss', [update('modlog/m1', { details: 'x' })], false],
  ['boss', [del('modlog/m1')], false],
  // anything else
  ['boss', [set('secrets/s', { a: 1 })], false],
];

test('writes: each account may do what its role allows, nothing more; a refused batch writes nothing', () => {
  for (const [uid, writes, allowed] of writeRules) {
    const s = store();
    let token = null;
    if (uid === 'new') token = s.signUp({ email: 'new@example.org', password: 'secret99' }).token;
    else if (uid) token = login(s, uid);
    const who = s.caller(token);
    const wanted = uid === 'new' ? writes.map((w) => ({ ...w, path: w.path.replace('users/new', `users/${who.uid}`) })) : writes;
    const before = JSON.stringify([...s.docs]);
    let outcome;
    try {
      s.commit(who, { writes: wanted });
      outcome = true;
    } catch (e) {
      assert.equal(e.code, 'permission-denied', `${uid} ${JSON.stringify(writes)}: ${e.message}`);
      outcome = false;
      assert.equal(JSON.stringify([...s.docs]), before);
    }
    assert.equal(outcome, allowed, `${uid} ${JSON.stringify(writes)}`);
  }
});

test('a banned user keeps the ban whatever they write, and publishes nothing', () => {
  const s = store();
  const who = s.caller(login(s, 'ban'));
  const lifted = { email: 'ban@example.org', displayName: 'ban', role: 'user', banned: false, createdAt: ts };
  const attempts = [
    [del('users/ban')],
    [del('users/ban'), set('users/ban', lifted)],
    [set('users/ban', lifted)],
    [set('users/ban', { banned: false }, true)],
    [update('users/ban', { banned: false, bannedBy: null, bannedAt: null, banReason: null })],
    [update('users/ban', { banned: { __fv: 'delete' } })],
  ];
  for (const writes of attempts) {
    assert.throws(() => s.commit(who, { writes }), { code: 'permission-denied' }, JSON.stringify(writes));
  }
  assert.equal(s.docs.get('users/ban').banned, true);
  assert.throws(() => s.commit(s.caller(login(s, 'ban')), { writes: [newPlugin('again', 'ban')] }), { code: 'permission-denied' });
});

test('one account, one like: a batch counts by the vote it leaves behind', () => {
  const s = store();
  const who = s.caller(login(s, 'mod'));
  const vote = 'plugins/p/votes/mod';
  const attack = [update('plugins/p', inc(1)), set(vote, { likedAt: ts }), del(vote)];
  for (let i = 0; i < 5; i++) assert.throws(() => s.commit(who, { writes: attack }), { code: 'permission-denied' });
  assert.deepEqual([s.docs.get('plugins/p').likes, s.docs.has(vote)], [3, false]);
  s.commit(who, { writes: [set(vote, { likedAt: ts }), update('plugins/p', inc(1))] });
  assert.throws(() => s.commit(who, { writes: [del(vote), set(vote, { likedAt: ts }), update('plugins/p', inc(1))] }),
    { code: 'permission-denied' });
  assert.deepEqual([s.docs.get('plugins/p').likes, s.docs.has(vote)], [4, true]);
});

test('reads: plugins for everyone, votes for accounts, users, reports and the log for moderators', () => {
  const s = store();
  const reads = [
    [null, 'plugins', true], [null, 'plugins/p/votes', false], ['ann', 'plugins/p/votes', true],
    ['ann', 'users', false], ['mod', 'users', true], ['ann', 'reports', false], ['mod', 'reports', true],
    ['ann', 'modlog', false], ['mod', 'modlog', true], ['boss', 'secrets', false],
    ['bmod', 'users', false], ['bmod', 'reports', false], ['bmod', 'modlog', false], ['bboss', 'users', false],
  ];
  for (const [uid, collection, allowed] of reads) {
    const who = uid && s.caller(login(s, uid));
    const outcome = (() => { try { s.query(who, { collection }); return true; } catch (e) { return e.code; } })();
    assert.equal(outcome, allowed || 'permission-denied', `${uid} ${collection}`);
  }
  const ann = s.caller(login(s, 'ann'));
  assert.equal(s.get(ann, { path: 'users/ann' }).data.role, 'user');
  assert.throws(() => s.get(ann, { path: 'users/bob' }), { code: 'permission-denied' });
  // A banned moderator still reads their own document, to learn of the ban.
  assert.equal(s.get(s.caller(login(s, 'bmod')), { path: 'users/bmod' }).data.banned, true);
  assert.equal(s.get(null, { path: 'plugins/p' }).data.likes, 3);
});

test('files: a plugin folder is written by its owner (or anyone before it is published), deleted by the owner or the super-administrator', () => {
  const s = store();
  const who = (uid) => uid && s.caller(login(s, uid));
  const cases = [
    [null, 'plugins/p/p-v1.zip', false], ['ann', 'plugins/p/p-v1.zip', true], ['bob', 'plugins/p/p-v1.zip', false],
    ['bob', 'plugins/new/new-v1.zip', true], ['ban', 'plugins/q/q-v2.zip', false], ['ann', 'avatars/ann.png', false],
    ['ann', 'plugins/p/deep/x.png', false], ['boss', 'plugins/p/screenshot-0.png', true],
    ['bboss', 'plugins/p/screenshot-0.png', false],
  ];
  for (const [uid, file, allowed] of cases) {
    const outcome = (() => { try { s.put(who(uid), file, Buffer.from('x'), 'image/png'); return true; } catch (e) { return e.code; } })();
    assert.equal(outcome, allowed || 'storage/unauthorized', `${uid} ${file}`);
  }
  assert.throws(() => s.deleteFile(who('bob'), { path: 'plugins/p/p-v1.zip' }), { code: 'storage/unauthorized' });
  s.deleteFile(who('boss'), { path: 'plugins/p/p-v1.zip' });
  assert.throws(() => s.deleteFile(who('boss'), { path: 'plugins/p/p-v1.zip' }), { code: 'storage/object-not-found' });
});

test('the command line: address on the first line, 127.0.0.1 only, a seeded super-administrator, reset to the seed', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'community-seed-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const seedFile = path.join(dir, 'seed.json');
  fs.writeFileSync(seedFile, JSON.stringify({
    users: [{ email: 'root@example.org', password: 'secret99', displayName: 'Root', role: 'superadmin' }] }));
  const child = spawn(process.execPath, ['tests/support/community-service.mjs', '--port', '0', '--seed', seedFile],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  t.after(() => child.kill());
  const first = await new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', resolve));
  const m = /^community service on (http:\/\/127\.0\.0\.1:(\d+))$/.exec(first);
  assert.ok(m, first);
  const call = async (p, body, token) => (await fetch(m[1] + p, { method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body) })).json();
  const { token, user } = await call('/auth/signIn', { email: 'root@example.org', password: 'secret99' });
  assert.equal((await call('/db/get', { path: `users/${user.uid}` }, token)).data.role, 'superadmin');
  await call('/db/commit', { writes: [update(`users/${user.uid}`, { displayName: 'Changed' })] }, token);
  assert.deepEqual(await call('/auth/signUp', { email: 'x@example.org', password: '123' }),
    { error: { code: 'auth/weak-password', message: 'Password should be at least 6 characters.' } });
  const preflight = await fetch(`${m[1]}/db/get`, { method: 'OPTIONS' });
  assert.equal(preflight.headers.get('access-control-allow-headers'), 'Authorization, Content-Type');
  await call('/__reset', {});
  const again = await call('/auth/signIn', { email: 'root@example.org', password: 'secret99' });
  assert.equal(again.user.uid, user.uid);
  assert.equal((await call('/db/get', { path: `users/${user.uid}` }, again.token)).data.displayName, 'Root');
  assert.equal((await call('/db/get', { path: `users/${user.uid}` }, token)).error.code, 'permission-denied');
});

test('seeded files: a text as it is, bytes from base64 with their content type', () => {
  const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x00, 0xff]);
  const s = new CommunityStore({ files: {
    'plugins/a/README.md': '# A',
    'plugins/a/screenshot-0.png': { base64: png.toString('base64'), contentType: 'image/png' },
  } });
  assert.equal(s.files.get('plugins/a/README.md').body.toString(), '# A');
  assert.deepEqual(s.files.get('plugins/a/screenshot-0.png'), { body: png, contentType: 'image/png' });
});
