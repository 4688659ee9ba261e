#!/usr/bin/env node
// Stand-in for the community catalogue's cloud project (accounts, document store, file storage),
// on 127.0.0.1 only, speaking JSON over HTTP to the stand-in SDK scripts in dist/standin-sdk.
//
//   node tests/support/community-service.mjs [--port N] [--seed FILE]
//   const svc = await startCommunityService({ port: 0, seed });  // svc.url, svc.reset(), svc.close()
//
// The first line on standard output is "community service on http://127.0.0.1:PORT".
// Default port 8766: the backend's default accepted download prefix is http://127.0.0.1:8766/.
//
// Seed (JSON): {"users": [{"email", "password", "displayName"?, "role"?, "banned"?, "uid"?}],
//               "docs": {"plugins/ID": {...}, ...},
//               "files": {"plugins/ID/a.md": "text", "plugins/ID/x.zip": {"base64", "contentType"?}}}
// A seeded user gets an account and a user document with the given role, so a super-administrator
// can be appointed only this way, as on a real project.
//
// Endpoints (POST, JSON body, "Authorization: Bearer TOKEN" when signed in):
//   /auth/signUp {email, password}, /auth/signIn {email, password} -> {user, token}
//   /auth/me, /auth/update {displayName}, /auth/delete (the account and its user document)
//   /db/get {path}, /db/query {collection, where, orderBy, limit}, /db/commit {writes}
//   /storage/put?path=P (raw body, Content-Type kept), /storage/list {prefix}, /storage/delete {path}
//   /__reset  back to the seed
// GET /v0/b/BUCKET/o/ENCODED_PATH?alt=media serves a stored file.
// Errors answer {error: {code, message}} with status 400, 401, 403 or 404.
// Values: {"__ts": ms} is a timestamp; in writes {"__fv": "serverTimestamp"}, {"__fv": "increment",
// "n": N} and {"__fv": "delete"} are the field transforms.
import crypto from 'node:crypto';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import { pathToFileURL } from 'node:url';

export const DEFAULT_PORT = 8766;
export const BUCKET = 'brimble-community.appspot.com';
export const MAX_BATCH_WRITES = 500;
const MAX_FAILED_SIGN_INS = 5;
const MAX_BODY = 32 * 1024 * 1024;

const MODERATORS = new Set(['moderator', 'admin', 'superadmin']);
const ADMINS = new Set(['admin', 'superadmin']);
// Staff act only on accounts below their own role, in bans as in role changes.
const RANKS = ['user', 'moderator', 'admin', 'superadmin'];
const outranks = (role, other) => RANKS.indexOf(role) > Math.max(0, RANKS.indexOf(other));
// The role whose powers a caller has: none while banned.
const powers = (who) => (who && !who.banned ? who.role : 'user');

class ServiceError extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}
const denied = () => new ServiceError(403, 'permission-denied', 'Missing or insufficient permissions.');
const authError = (code, message) => new ServiceError(400, `auth/${code}`, message);
const badArg = (message) => new ServiceError(400, 'invalid-argument', message);

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isTimestamp = (v) => isObject(v) && typeof v.__ts === 'number' && Object.keys(v).length === 1;
const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

// Firestore-like paths: collections at odd depth, documents at even depth.
function splitPath(path, wantDoc) {
  if (typeof path !== 'string' || path === '') throw badArg('A path is required.');
  const parts = path.split('/');
  if (parts.some((p) => p === '' || p === '.' || p === '..')) throw badArg(`Invalid path "${path}".`);
  if ((parts.length % 2 === 0) !== wantDoc) {
    throw badArg(`"${path}" is not a ${wantDoc ? 'document' : 'collection'} path.`);
  }
  return parts;
}

function compareValues(a, b) {
  const rank = (v) => (v === null ? 0 : typeof v === 'boolean' ? 1 : typeof v === 'number' ? 2
    : isTimestamp(v) ? 3 : typeof v === 'string' ? 4 : 5);
  const ra = rank(a);
  const rb = rank(b);
  if (ra !== rb) return ra - rb;
  if (ra === 3) return a.__ts - b.__ts;
  if (ra === 5) return JSON.stringify(a) < JSON.stringify(b) ? -1 : JSON.stringify(a) > JSON.stringify(b) ? 1 : 0;
  return a < b ? -1 : a > b ? 1 : 0;
}
const sameValue = (a, b) => compareValues(a, b) === 0;

function matches(data, [field, op, value]) {
  if (!Object.hasOwn(data, field)) return false;
  const v = data[field];
  switch (op) {
    case '==': return sameValue(v, value);
    case '!=': return !sameValue(v, value);
    case '<': return compareValues(v, value) < 0;
    case '<=': return compareValues(v, value) <= 0;
    case '>': return compareValues(v, value) > 0;
    case '>=': return compareValues(v, value) >= 0;
    case 'in': return Array.isArray(value) && value.some((x) => sameValue(v, x));
    case 'array-contains': return Array.isArray(v) && v.some((x) => sameValue(x, value));
    default: throw badArg(`Unsupported operator "${op}".`);
  }
}

export class CommunityStore {
  constructor(seed = {}) {
    this.seed = seed;
    this.reset();
  }

  reset() {
    this.accounts = new Map();  // uid -> {uid, email, password, displayName, failures}
    this.tokens = new Map();    // token -> uid
    this.docs = new Map();      // document path -> data
    this.files = new Map();     // storage path -> {body, contentType}
    for (const u of this.seed.users ?? []) {
      // The same uid after every reset, so a page signed in before a reset stays in step.
      const uid = u.uid ?? crypto.createHash('sha256').update(String(u.email).toLowerCase()).digest('hex').slice(0, 28);
      this.accounts.set(uid, { uid, email: u.email, password: u.password,
        displayName: u.displayName ?? null, failures: 0 });
      this.docs.set(`users/${uid}`, { email: u.email, displayName: u.displayName ?? '',
        role: u.role ?? 'user', banned: u.banned === true, createdAt: { __ts: Date.now() } });
    }
    for (const [path, data] of Object.entries(this.seed.docs ?? {})) {
      splitPath(path, true);
      this.docs.set(path, clone(data));
    }
    for (const [path, file] of Object.entries(this.seed.files ?? {})) {
      // A text, or {base64, contentType} for bytes such as an archive or an image.
      if (isObject(file)) {
        this.files.set(path, { body: Buffer.from(String(file.base64), 'base64'),
          contentType: file.contentType ?? 'application/octet-stream' });
      } else {
        this.files.set(path, { body: Buffer.from(file), contentType: 'application/octet-stream' });
      }
    }
  }

  // Accounts

  userView(a) { return { uid: a.uid, email: a.email, displayName: a.displayName }; }

  session(a) {
    const token = crypto.randomBytes(24).toString('hex');
    this.tokens.set(token, a.uid);
    return { user: this.userView(a), token };
  }

  signUp({ email, password }) {
    if (typeof email !== 'string' || !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) {
      throw authError('invalid-email', 'The email address is badly formatted.');
    }
    if (typeof password !== 'string' || password.length < 6) {
      throw authError('weak-password', 'Password should be at least 6 characters.');
    }
    const lower = email.toLowerCase();
    for (const a of this.accounts.values()) {
      if (a.email.toLowerCase() === lower) {
        throw authError('email-already-in-use', 'The email address is already in use by another account.');
      }
    }
    const a = { uid: crypto.randomUUID().replaceAll('-', '').slice(0, 28), email, password,
      displayName: null, failures: 0 };
    this.accounts.set(a.uid, a);
    return this.session(a);
  }

  signIn({ email, password }) {
    if (typeof email !== 'string' || !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) {
      throw authError('invalid-email', 'The email address is badly formatted.');
    }
    const lower = email.toLowerCase();
    const a = [...this.accounts.values()].find((x) => x.email.toLowerCase() === lower);
    if (!a) throw authError('user-not-found', 'There is no user record corresponding to this identifier.');
    if (a.failures >= MAX_FAILED_SIGN_INS) {
      throw authError('too-many-requests', 'Access to this account has been temporarily disabled.');
    }
    if (a.password !== password) {
      a.failures++;
      throw authError('wrong-password', 'The password is invalid.');
    }
    a.failures = 0;
    return this.session(a);
  }

  account(token) {
    const uid = token ? this.tokens.get(token) : undefined;
    const a = uid ? this.accounts.get(uid) : undefined;
    if (!a) throw new ServiceError(401, 'auth/user-token-expired', 'The user is not signed in.');
    return a;
  }

  // Who asks: null when signed out, else {uid, role, banned} from the user document.
  caller(token) {
    const uid = token ? this.tokens.get(token) : undefined;
    if (!uid || !this.accounts.has(uid)) return null;
    const doc = this.docs.get(`users/${uid}`);
    return { uid, role: MODERATORS.has(doc?.role) ? doc.role : 'user', banned: doc?.banned === true };
  }

  // Access rules. `before` is the stored data (undefined when absent), `after` the result of the
  // write (undefined for a delete).
  mayRead(who, parts) {
    const [coll, id] = parts;
    if (coll === 'plugins' && parts.length === 2) return true;
    if (coll === 'plugins' && parts[2] === 'votes') return who !== null;
    if (!who) return false;
    const mod = MODERATORS.has(powers(who));
    if (coll === 'users') return parts.length === 2 && (id === who.uid || mod);
    if (coll === 'reports' || coll === 'modlog') return parts.length === 2 && mod;
    return false;
  }

  // `request`: the batch's time (`now`, the value of its server timestamps) and its documents as
  // stored (`before(path)`) and at its end (`after(path)`).
  mayWrite(who, parts, before, after, request) {
    if (!who) return false;
    const [coll, id] = parts;
    const role = powers(who);
    const mod = MODERATORS.has(role);
    const admin = ADMINS.has(role);
    const superadmin = role === 'superadmin';
    const changed = changedKeys(before, after);
    const only = (...keys) => changed.every((k) => keys.includes(k));
    const isNow = (v) => isTimestamp(v) && v.__ts === request.now;
    // A plugin's author name is its owner's display name: the account's own (only the owner's
    // request carries it) or the one in the owner's user document.
    const ownerNames = (uid) => [request.after(`users/${uid}`)?.displayName,
      uid === who.uid ? this.accounts.get(uid)?.displayName : null]
      .map((n) => (typeof n === 'string' ? n.trim() : '')).filter((n) => n !== '');
    const authorNameOk = () => ownerNames(after.authorUid).includes(after.authorName);

    if (coll === 'users' && parts.length === 2) {
      const own = id === who.uid;
      // A user who could delete their document could write it anew without its ban.
      if (!after) return superadmin;
      if (!before) {
        return own && after.role === 'user' && after.banned === false
          && typeof after.displayName === 'string' && typeof after.email === 'string';
      }
      if (own && only('displayName')) return typeof after.displayName === 'string';
      if (own || !outranks(role, before.role)) return false;
      if (mod && only('banned', 'bannedBy', 'bannedAt', 'banReason')) {
        return after.banned === true ? after.bannedBy === who.uid : after.bannedBy == null;
      }
      if (admin && only('role')) {
        return ['user', 'moderator', 'admin'].includes(after.role) && outranks(role, after.role);
      }
      return false;
    }

    if (coll === 'plugins' && parts.length === 2) {
      if (!after) return superadmin;
      if (!before) {
        return !who.banned && after.authorUid === who.uid && after.pluginId === id
          && after.likes === 0 && after.archived === false && after.featured === false
          && authorNameOk() && isNow(after.publishedAt) && isNow(after.updatedAt);
      }
      if (only('likes')) {
        // A like moves the count by one, as the voter's own vote comes or goes in the same batch.
        const step = after.likes - before.likes;
        return (step === 1 || step === -1) && after.likes >= 0 && step === voteChange(request, id, who.uid);
      }
      if (admin && only('featured', 'featuredBy', 'featuredAt', 'authorName')) {
        return !changed.includes('authorName') || authorNameOk();
      }
      if (mod && only(...ARCHIVE_FIELDS)) return true;
      if (before.authorUid === who.uid && after.authorUid === who.uid) {
        if (changed.some((k) => ['likes', 'featured', 'featuredBy', 'featuredAt', 'pluginId', 'publishedAt'].includes(k))) {
          return false;
        }
        if (changed.some((k) => ARCHIVE_FIELDS.includes(k))) {
          if (!only(...ARCHIVE_FIELDS)) return false;
          if (!before.archived) return after.archived === true && after.archiveReason === 'account_deleted';
          // An account deletion that failed puts back what it archived, and nothing a moderator did.
          return before.archiveReason === 'account_deleted' && before.archivedBy === who.uid
            && after.archived !== true && after.archivedBy == null && after.archivedAt == null
            && [undefined, 'account_deleted', 'report_actioned'].includes(after.archiveReason);
        }
        return !who.banned && (!changed.includes('updatedAt') || isNow(after.updatedAt))
          && (!changed.includes('authorName') || authorNameOk());
      }
      return false;
    }

    if (coll === 'plugins' && parts[2] === 'votes' && parts.length === 4) {
      if (parts[3] !== who.uid) return superadmin && !after;
      if (before && after) return false;
      if (after && (who.banned || !Object.keys(after).every((k) => k === 'likedAt') || !isTimestamp(after.likedAt))) {
        return false;
      }
      // The count moves with the vote; the vote of a plugin that is gone just goes.
      const pluginPath = `plugins/${parts[1]}`;
      const plugin = request.after(pluginPath);
      if (!plugin) return !after;
      return plugin.likes - request.before(pluginPath)?.likes === voteChange(request, parts[1], who.uid);
    }

    if (coll === 'reports' && parts.length === 2) {
      if (!after) return superadmin;
      if (!before) {
        return !who.banned && after.reporterUid === who.uid && after.status === 'pending'
          && typeof after.reason === 'string' && after.reason.trim() !== '';
      }
      return mod && only('status', 'handledBy', 'handledByName', 'handledAt', 'resolution')
        && after.handledBy === who.uid;
    }

    if (coll === 'modlog' && parts.length === 2) {
      return mod && !before && !!after && after.performedBy === who.uid;
    }
    return false;
  }

  mayWriteFile(who, path) {
    if (!who) return false;
    const m = /^plugins\/([^/]+)\/[^/]+$/.exec(path);
    if (!m) return false;
    if (who.banned) return false;
    if (who.role === 'superadmin') return true;
    const doc = this.docs.get(`plugins/${m[1]}`);
    return !doc || doc.authorUid === who.uid;
  }

  // Documents

  get(who, { path }) {
    const parts = splitPath(path, true);
    if (!this.mayRead(who, parts)) throw denied();
    const data = this.docs.get(path);
    return data === undefined ? { exists: false } : { exists: true, data: clone(data) };
  }

  query(who, { collection, where = [], orderBy = [], limit = null }) {
    const parts = splitPath(collection, false);
    if (!this.mayRead(who, [...parts, 'x'])) throw denied();
    if (!Array.isArray(where) || !Array.isArray(orderBy)) throw badArg('Bad query.');
    const prefix = `${collection}/`;
    let out = [];
    for (const [path, data] of this.docs) {
      if (!path.startsWith(prefix) || path.slice(prefix.length).includes('/')) continue;
      if (!where.every((w) => matches(data, w))) continue;
      if (!orderBy.every(([field]) => Object.hasOwn(data, field))) continue;
      out.push({ id: path.slice(prefix.length), data });
    }
    out.sort((a, b) => {
      for (const [field, dir] of orderBy) {
        const c = compareValues(a.data[field], b.data[field]);
        if (c !== 0) return dir === 'desc' ? -c : c;
      }
      return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
    });
    if (limit !== null) {
      if (!Number.isInteger(limit) || limit < 0) throw badArg('Bad limit.');
      out = out.slice(0, limit);
    }
    return { docs: out.map((d) => ({ id: d.id, data: clone(d.data) })) };
  }

  // Applies all writes or none. The batch is judged by its end state: each document it touches
  // is checked from its stored data to its data after the last write.
  commit(who, { writes }) {
    if (!Array.isArray(writes)) throw badArg('Writes are required.');
    if (writes.length > MAX_BATCH_WRITES) {
      throw badArg(`maximum ${MAX_BATCH_WRITES} writes allowed per request`);
    }
    const now = Date.now();
    const staged = new Map();
    const read = (path) => (staged.has(path) ? staged.get(path) : this.docs.get(path));
    for (const w of writes) {
      splitPath(w?.path, true);
      const before = read(w.path);
      let after;
      if (w.op === 'delete') {
        after = undefined;
      } else if (w.op === 'set' || w.op === 'update') {
        if (!isObject(w.data)) throw badArg('Document data must be an object.');
        if (w.op === 'update' && before === undefined) {
          throw new ServiceError(404, 'not-found', `No document to update: ${w.path}`);
        }
        const base = w.op === 'update' || w.merge ? clone(before) ?? {} : {};
        after = applyFields(base, w.data, now);
      } else {
        throw badArg(`Unknown write "${w.op}".`);
      }
      staged.set(w.path, after);
    }
    const request = { now, before: (path) => this.docs.get(path), after: read };
    for (const [path, after] of staged) {
      if (!this.mayWrite(who, path.split('/'), this.docs.get(path), after, request)) throw denied();
    }
    for (const [path, after] of staged) {
      if (after === undefined) this.docs.delete(path);
      else this.docs.set(path, after);
    }
    return {};
  }

  // Files

  put(who, path, body, contentType) {
    if (typeof path !== 'string' || path.split('/').some((p) => p === '' || p === '..')) {
      throw badArg('Invalid file path.');
    }
    if (!this.mayWriteFile(who, path)) {
      throw new ServiceError(403, 'storage/unauthorized', 'User does not have permission to access this object.');
    }
    this.files.set(path, { body, contentType: contentType || 'application/octet-stream' });
    return { fullPath: path, contentType: this.files.get(path).contentType, size: body.length };
  }

  list(who, { prefix }) {
    const folder = prefix === '' ? '' : `${String(prefix).replace(/\/+$/, '')}/`;
    const items = [];
    const prefixes = new Set();
    for (const path of [...this.files.keys()].sort()) {
      if (!path.startsWith(folder)) continue;
      const rest = path.slice(folder.length);
      const slash = rest.indexOf('/');
      if (slash < 0) items.push(path);
      else prefixes.add(folder + rest.slice(0, slash));
    }
    return { items, prefixes: [...prefixes] };
  }

  deleteFile(who, { path }) {
    if (!this.files.has(path)) throw new ServiceError(404, 'storage/object-not-found', `Object '${path}' does not exist.`);
    if (!this.mayWriteFile(who, path)) {
      throw new ServiceError(403, 'storage/unauthorized', 'User does not have permission to access this object.');
    }
    this.files.delete(path);
    return {};
  }
}

const ARCHIVE_FIELDS = ['archived', 'archivedBy', 'archivedAt', 'archiveReason'];
// +1 when the batch makes the account's vote for the plugin, -1 when it takes it back, else 0.
function voteChange(request, pluginId, uid) {
  const path = `plugins/${pluginId}/votes/${uid}`;
  return (request.after(path) ? 1 : 0) - (request.before(path) ? 1 : 0);
}

function changedKeys(before = {}, after = {}) {
  const keys = new Set([...Object.keys(before), ...Object.keys(after)]);
  return [...keys].filter((k) => JSON.stringify(before[k]) !== JSON.stringify(after[k]));
}

function applyFields(base, data, now) {
  for (const [key, value] of Object.entries(data)) {
    if (isObject(value) && typeof value.__fv === 'string') {
      if (value.__fv === 'serverTimestamp') base[key] = { __ts: now };
      else if (value.__fv === 'delete') delete base[key];
      else if (value.__fv === 'increment' && typeof value.n === 'number') {
        base[key] = (typeof base[key] === 'number' ? base[key] : 0) + value.n;
      } else throw badArg(`Unknown field transform "${value.__fv}".`);
    } else {
      base[key] = clone(value);
    }
  }
  return base;
}

export function downloadUrl(base, path) {
  return `${base}/v0/b/${BUCKET}/o/${encodeURIComponent(path)}?alt=media`;
}

async function readBody(req) {
  const chunks = [];
  let size = 0;
  for await (const c of req) {
    size += c.length;
    if (size > MAX_BODY) throw new ServiceError(413, 'invalid-argument', 'Request too large.');
    chunks.push(c);
  }
  return Buffer.concat(chunks);
}

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type',
};

export async function startCommunityService({ port = 0, seed = {}, log = () => {} } = {}) {
  const store = new CommunityStore(seed);
  let base = '';
  const server = http.createServer(async (req, res) => {
    const send = (status, body, type = 'application/json') => {
      res.writeHead(status, { ...CORS, 'Content-Type': type });
      res.end(type === 'application/json' ? JSON.stringify(body) : body);
    };
    try {
      const url = new URL(req.url, 'http://127.0.0.1');
      log(`${req.method} ${url.pathname}`);
      if (req.method === 'OPTIONS') return send(204, '', 'text/plain');
      const filePrefix = `/v0/b/${BUCKET}/o/`;
      if (req.method === 'GET' && url.pathname.startsWith(filePrefix)) {
        const file = store.files.get(decodeURIComponent(url.pathname.slice(filePrefix.length)));
        if (!file) return send(404, 'not found\n', 'text/plain');
        return send(200, file.body, file.contentType);
      }
      if (req.method !== 'POST') return send(404, 'not found\n', 'text/plain');
      const raw = await readBody(req);
      const token = /^Bearer (\S+)$/.exec(req.headers.authorization ?? '')?.[1];
      const who = store.caller(token);
      if (url.pathname === '/storage/put') {
        const path = url.searchParams.get('path');
        const meta = store.put(who, path, raw, req.headers['content-type']);
        return send(200, { ...meta, downloadURL: downloadUrl(base, path) });
      }
      let body;
      try {
        body = raw.length ? JSON.parse(raw.toString('utf8')) : {};
      } catch {
        throw badArg('The body is not JSON.');
      }
      if (!isObject(body)) throw badArg('The body must be an object.');
      switch (url.pathname) {
        case '/__reset': store.reset(); return send(200, {});
        case '/auth/signUp': return send(200, store.signUp(body));
        case '/auth/signIn': return send(200, store.signIn(body));
        case '/auth/me': return send(200, { user: store.userView(store.account(token)) });
        case '/auth/update': {
          const a = store.account(token);
          if ('displayName' in body) a.displayName = body.displayName === null ? null : String(body.displayName);
          return send(200, { user: store.userView(a) });
        }
        case '/auth/delete': {
          const a = store.account(token);
          store.accounts.delete(a.uid);
          // The project's clean-up when an account goes: the page may not delete the document.
          store.docs.delete(`users/${a.uid}`);
          for (const [t, uid] of store.tokens) if (uid === a.uid) store.tokens.delete(t);
          return send(200, {});
        }
        case '/db/get': return send(200, store.get(who, body));
        case '/db/query': return send(200, store.query(who, body));
        case '/db/commit': return send(200, store.commit(who, body));
        case '/storage/list': return send(200, {
          ...store.list(who, body), base: downloadUrl(base, '') });
        case '/storage/delete': return send(200, store.deleteFile(who, body));
        default: return send(404, 'not found\n', 'text/plain');
      }
    } catch (e) {
      if (!(e instanceof ServiceError)) {
        log(`error: ${e.stack ?? e}`);
        return send(500, { error: { code: 'internal', message: String(e.message ?? e) } });
      }
      return send(e.status, { error: { code: e.code, message: e.message } });
    }
  });
  server.listen(port, '127.0.0.1');
  await once(server, 'listening');
  base = `http://127.0.0.1:${server.address().port}`;
  return {
    url: base,
    store,
    reset: () => store.reset(),
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
    server,
  };
}

function usage(msg) {
  if (msg) process.stderr.write(`[community-service] ${msg}\n`);
  process.stderr.write('usage: community-service.mjs [--port N] [--seed FILE]\n');
  process.exit(2);
}

async function main() {
  let port = DEFAULT_PORT;
  let seed = {};
  const args = process.argv.slice(2);
  for (let i = 0; i < args.length; i += 2) {
    const value = args[i + 1];
    if (value === undefined) usage(`${args[i]} needs a value`);
    if (args[i] === '--port') port = Number(value);
    else if (args[i] === '--seed') {
      try {
        seed = JSON.parse(fs.readFileSync(value, 'utf8'));
      } catch (e) {
        usage(`cannot read seed ${value}: ${e.message}`);
      }
    } else usage(`unknown option ${args[i]}`);
  }
  if (!Number.isInteger(port) || port < 0 || port > 65535) usage('bad port');
  let svc;
  try {
    svc = await startCommunityService({
      port, seed, log: (line) => process.stderr.write(`[community-service] ${line}\n`) });
  } catch (e) {
    process.stderr.write(`[community-service] ${e.message}\n`);
    process.exit(1);
  }
  process.stdout.write(`community service on ${svc.url}\n`);
  for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => svc.close().then(() => process.exit(0)));
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) main();
