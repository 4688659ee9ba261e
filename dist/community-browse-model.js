// Pure rules of browsing the community catalogue: which plugins the grid shows and in what
// order, what a card says, when an update is offered, which screenshots may be shown. No DOM.
import { isModerator, stripRequirementPrefix } from './community-model.js';

// The texts of cards and buttons that more than one view shows.
export const BROWSE_TEXT = {
  install: 'Install',
  installed: 'Installed',
  updateTo: (v) => 'Update to v' + v,
  updateBadge: (v) => 'Update v' + v,
  updateTitle: (have, v) => 'Installed v' + have + ' \u2014 update to v' + v + ' available',
  by: 'by ',
  unknown: 'Unknown',
  noVersion: '?',
};

const millis = (t) => {
  if (t && typeof t.toMillis === 'function') return t.toMillis();
  if (typeof t === 'number') return t;
  return -Infinity;
};
const likeCount = (v) => (typeof v === 'number' && !Number.isNaN(v) ? v : 0);
const text = (v) => (v === undefined || v === null ? '' : String(v));

// The locale's text comparison, made once: as localeCompare, many times faster per call.
const collator = new Intl.Collator();

// Sort keys, read once per entry: numbers for "newest" and "popular", texts for "name".
const KEYS = {
  newest: (d) => millis(d.publishedAt),
  popular: (d) => likeCount(d.likes),
  name: (d) => text(d.name),
};
const COMPARE = {
  newest: (x, y) => y - x,
  popular: (x, y) => y - x,
  name: (x, y) => collator.compare(x, y),
};

function sortAll(entries, sort) {
  const key = KEYS[sort];
  const cmp = COMPARE[sort];
  const rows = entries.map((e, i) => {
    const d = e.data || {};
    return { e, i, featured: d.featured === true ? 0 : 1, k: key(d) };
  });
  // Featured first, then the order, then the store's order.
  rows.sort((a, b) => a.featured - b.featured || cmp(a.k, b.k) || a.i - b.i);
  return rows.map((r) => r.e);
}

// The whole list in each order, kept while the list and every entry's data stay the same:
// a keystroke then only filters.
let sorted = { entries: null, sort: null, data: [], list: [] };
function sortedEntries(entries, sort) {
  const s = sorted;
  if (s.entries === entries && s.sort === sort && s.data.length === entries.length && entries.every((e, i) => e.data === s.data[i])) {
    return s.list;
  }
  sorted = { entries, sort, data: entries.map((e) => e.data), list: sortAll(entries, sort) };
  return sorted.list;
}

// Lower-cased search keys of an entry, made once per entry data.
const keys = new WeakMap();
function searchKey(entry) {
  let k = keys.get(entry);
  if (k === undefined || k.data !== entry.data) {
    const d = entry.data || {};
    k = { data: entry.data, text: [d.name, d.pluginId, d.description, d.authorName].map((v) => text(v).toLowerCase()) };
    keys.set(entry, k);
  }
  return k.text;
}

// The entries the grid shows, in order. `entries` is [{id, data}] in the store's order.
export function visiblePlugins(entries, { search = '', sort = 'newest', role = 'user' } = {}) {
  const mod = isModerator(role);
  const needle = search.toLowerCase();
  const out = [];
  for (const e of sortedEntries(entries, Object.prototype.hasOwnProperty.call(KEYS, sort) ? sort : 'newest')) {
    const d = e.data || {};
    if (d.archived === true && !mod) continue;
    if (needle && !searchKey(e).some((s) => s.includes(needle))) continue;
    out.push(e);
  }
  return out;
}

// What the grid says when it shows nothing.
export function emptyGridText(totalDocuments) {
  return totalDocuments === 0 ? 'No plugins published yet. Be the first!' : 'No plugins match your search.';
}

const own = (obj, key) => obj !== null && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key);

// 'none' (not installed), 'update' or 'installed'.
export function installState(installed, id, published, compare) {
  if (!own(installed, id)) return 'none';
  return compare(installed[id], published) < 0 ? 'update' : 'installed';
}

// Everything a card shows, as texts.
export function cardModel(entry, installed, compare) {
  const d = entry.data || {};
  const version = d.version === undefined || d.version === null || d.version === '' ? BROWSE_TEXT.noVersion : text(d.version);
  const state = installState(installed, entry.id, d.version, compare);
  let status = null;
  if (state === 'update') {
    status = {
      text: BROWSE_TEXT.updateBadge(text(d.version)),
      title: BROWSE_TEXT.updateTitle(text(installed[entry.id]), text(d.version)),
    };
  } else if (state === 'installed') {
    status = { text: BROWSE_TEXT.installed, title: '' };
  }
  return {
    featured: d.featured === true,
    archived: d.archived === true,
    name: text(d.name || d.pluginId),
    version: 'v' + version,
    author: BROWSE_TEXT.by + (d.authorName ? text(d.authorName) : BROWSE_TEXT.unknown),
    description: stripRequirementPrefix(d.description),
    likes: d.likes === undefined || d.likes === null ? '0' : text(d.likes),
    status,
  };
}

// The install button of the detail view: null for an archived plugin.
export function installButton(entry, installed, compare) {
  const d = entry.data || {};
  if (d.archived === true) return null;
  const state = installState(installed, entry.id, d.version, compare);
  if (state === 'none') return { label: BROWSE_TEXT.install, disabled: false };
  if (state === 'update') return { label: BROWSE_TEXT.updateTo(text(d.version)), disabled: false };
  return { label: BROWSE_TEXT.installed, disabled: true };
}

// Screenshot addresses to show: "screenshotUrls" when not empty, else "screenshotUrl"; only
// those under an accepted download prefix, so a document cannot point the page at any host.
export function screenshotUrls(data, prefixes) {
  const d = data || {};
  const list = Array.isArray(d.screenshotUrls) && d.screenshotUrls.length > 0 ? d.screenshotUrls
    : d.screenshotUrl ? [d.screenshotUrl] : [];
  return list.filter((u) => typeof u === 'string' && prefixes.some((p) => u.startsWith(p)));
}

// The date of a stored timestamp in the locale's form, or "".
export function dateText(t) {
  const ms = millis(t);
  return Number.isFinite(ms) ? new Date(ms).toLocaleDateString() : '';
}

// The codes the SDK's parts give a request the service did not answer in time.
const NO_ANSWER_CODES = new Set(['deadline-exceeded', 'auth/network-request-failed', 'storage/retry-limit-exceeded']);
export const NO_ANSWER_TEXT = 'The community service does not answer. Try again later.';
export const isNoAnswer = (error) => !!error && NO_ANSWER_CODES.has(error.code);

const AUTH_ERRORS = {
  'auth/email-already-in-use': 'An account with this email already exists.',
  'auth/invalid-email': 'Invalid email address.',
  'auth/user-not-found': 'No account found with this email.',
  'auth/wrong-password': 'Incorrect password.',
  'auth/weak-password': 'Password must be at least 6 characters.',
  'auth/too-many-requests': 'Too many attempts. Try again later.',
  'auth/invalid-credential': 'Invalid email or password.',
};

// The account bar's text for a service error.
export function authErrorText(error) {
  const code = error && error.code;
  if (isNoAnswer(error)) return NO_ANSWER_TEXT;
  return Object.prototype.hasOwnProperty.call(AUTH_ERRORS, code) ? AUTH_ERRORS[code] : 'Authentication error: ' + code;
}

// The first check a sign-up fails, or null.
export function signUpProblem(email, password, displayName) {
  if (!email || !password) return 'Email and password required.';
  if (password.length < 6) return 'Password must be at least 6 characters.';
  if (!displayName) return 'Display name required.';
  return null;
}

// The role badge's text, or null for a plain user.
export function roleBadge(role) {
  if (!role || role === 'user') return null;
  return role.charAt(0).toUpperCase() + role.slice(1);
}
