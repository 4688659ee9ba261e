// The community catalogue: the "Community" section of the settings dialog. Terms gate,
// accounts, browsing, the detail view with install, likes and reports, deleting one's own
// account and the information tabs. Publishing and moderation are added by other modules
// through the context below.
import { invoke, errorText } from './bridge.js';
import { loadAllPlugins } from './plugin-loader.js';
import { catalogueOrigin, setCatalogueOrigin } from './plugin-origins.js';
import { showModal, hideModal } from './modal.js';
import { el } from './page-util.js';
import { isModerator, isSuperAdmin, writeInBatches } from './community-model.js';
import {
  visiblePlugins, emptyGridText, cardModel, installButton, screenshotUrls, dateText,
  authErrorText, signUpProblem, roleBadge, BROWSE_TEXT, isNoAnswer, NO_ANSWER_TEXT,
} from './community-browse-model.js';
import { TAB_HTML } from './community-guide.js';
import * as SITE_LINKS from './site-links.js';
import { createPublishView } from './community-publish.js';
import { startModeration } from './community-moderation.js';
import { createAdminPanel } from './community-admin.js';

export const POLICY_KEY = 'brimble-community-policy-accepted';

const T = {
  policyFailed: 'Failed to load policy.',
  noSdk: 'Community features require an internet connection.',
  noSdkLog: '[Community] Firebase SDK not loaded',
  loading: 'Loading plugins...',
  loadFailed: 'Failed to load plugins. Check your connection.',
  emailAndPassword: 'Email and password required.',
  signIn: 'Sign In',
  signUp: 'Create Account',
  submit: 'Submit',
  backToSignIn: 'Back to Sign In',
  signedIn: 'Signed In',
  namePrompt:
    'Choose a display name for the Community. Other players see it on the plugins you publish and in ' +
    'the moderation logs; until you choose one, your e-mail address is shown in its place.',
  featured: 'Featured',
  archived: 'Archived',
  back: '\u2190 Back',
  shotAlt: (n) => 'Screenshot ' + n,
  enlarge: 'Click to enlarge',
  noDescription: 'No description provided.',
  requires: (v) => 'Requires: Brimble v' + v + '+',
  published: 'Published: ',
  updated: 'Updated: ',
  readMe: 'Read me',
  report: 'Report',
  reportTitle: 'Report this plugin',
  signInToLike: 'Sign in to like',
  signInToLikeError: 'Sign in to like plugins.',
  noDownload: 'No download URL available.',
  installing: 'Installing...',
  downloading: 'Downloading and installing...',
  installedOk: (m) => 'Installed ' + m.name + ' v' + m.version + ' successfully!',
  installFailed: 'Install failed: ',
  replaceOther: (id, d) =>
    'A plugin "' + id + '" is already installed, from a folder or another catalogue entry. Replace it with ' +
    (d.name || id) + ' v' + d.version + '? Its stored data stays.',
  readmeFailed: 'Could not load the readme.',
  plugin: 'Plugin',
  reportPlugin: 'Plugin: ',
  describe: 'Please describe the issue.',
  submitting: 'Submitting...',
  reported: 'Report submitted. Thank you.',
  error: 'Error: ',
  archiving: 'Archiving plugins...',
  deletingAccount: 'Deleting account...',
  likeError: '[Community] Like failed:',
  userDocError: '[Community] User document error:',
  nameError: '[Community] Display name update failed:',
  restoreError: '[Community] Could not restore the plugins archived for the account deletion:',
};

const DELETE_WORD = 'DELETE';
const REPORT_CLOSE_MS = 1500;
const NAME_PROMPT_MS = 100;

// Views that other modules add to the catalogue. Each is a function called once, when the
// catalogue starts, with the context `ctx`:
//   ctx = { doc, win, firebase, db, auth, storage, FieldValue, invoke(cmd, args),
//     state: { user, role, banned, plugins /* [{id, data}] */, installed /* id -> version */ },
//     reloadPlugins() /* Promise: installed versions + plugin docs */, redrawGrid(),
//     showGrid() /* back to the browse grid */,
//     hideBrowse() /* hide grid and sub-navigation for another view */,
//     setAccountName(name), userLabel() /* display name, or e-mail, or "" */,
//     views: { publish, admin } /* empty container elements in the section */,
//     buttons: { publish, admin } /* the toolbar's "Publish" and the account bar's "Admin" buttons */,
//     detailHooks: [] /* functions (ctx, entry, container, setStatus, redraw) called when the
//                        detail view draws, to add moderation buttons */ }
// This module shows and hides the two buttons; the views attach their click handlers.
// A view module's default export is such a function; list it here after importing it.
const EXTENSIONS = [createPublishView, startModeration, createAdminPanel];

const doc = document;
const win = window;
const $ = (id) => doc.getElementById(id);

const state = { user: null, role: 'user', banned: false, plugins: [], installed: {} };
const ui = { sort: 'newest', search: '', signUpMode: false, detailId: null, started: false };
let ctx = null;

const compare = (a, b) => (typeof win.__brimbleCompareSemver === 'function' ? win.__brimbleCompareSemver(a, b) : 0);
// The accepted download prefixes, from the build's community settings.
const prefixes = () => (Array.isArray(win.BRIMBLE_COMMUNITY_PREFIXES) ? win.BRIMBLE_COMMUNITY_PREFIXES : []);

function show(node, on) {
  if (node) node.classList.toggle('hidden', !on);
}

function openExternal(url) {
  invoke('open_external_url', { url }).catch((e) => console.error('[Community] open link:', e));
}

// Links in our own prose open in the desktop's browser instead of navigating the page.
function routeLinks(container, all) {
  container.addEventListener('click', (ev) => {
    const a = ev.target.closest && ev.target.closest('a[href]');
    if (!a || !container.contains(a)) return;
    ev.preventDefault();
    if (all || a.hasAttribute('data-external')) openExternal(a.href);
  });
}

// ---- Terms gate ---------------------------------------------------------------

function acceptedBefore() {
  try {
    return win.localStorage.getItem(POLICY_KEY) === '1';
  } catch {
    return false;
  }
}

async function runTermsGate() {
  const gate = $('community-terms-gate');
  if (!gate) return;
  if (acceptedBefore()) {
    show(gate, false);
    show($('community-main'), true);
    start();
    return;
  }
  show(gate, true);
  show($('community-main'), false);
  const body = $('community-terms-body');
  routeLinks(body, true);
  const check = $('community-terms-check');
  const button = $('community-terms-continue');
  check.addEventListener('change', () => {
    button.disabled = !check.checked;
  });
  button.addEventListener('click', () => {
    if (!check.checked) return;
    try {
      win.localStorage.setItem(POLICY_KEY, '1');
    } catch {
      // no storage: accepted for this page life
    }
    show(gate, false);
    show($('community-main'), true);
    start();
  });
  try {
    const res = await win.fetch('community-policy.html');
    if (!res.ok) throw new Error('HTTP ' + res.status);
    const page = new DOMParser().parseFromString(await res.text(), 'text/html');
    // The page names its outside links; their addresses live in one place.
    for (const a of page.querySelectorAll('a[data-site-link]')) {
      const url = SITE_LINKS[a.dataset.siteLink];
      if (typeof url === 'string') a.setAttribute('href', url);
    }
    body.replaceChildren(...[...page.body.childNodes].map((n) => doc.importNode(n, true)));
  } catch {
    body.textContent = T.policyFailed;
  }
}

// ---- Start --------------------------------------------------------------------

function sdkPresent() {
  return typeof win.firebase !== 'undefined' && win.firebase && typeof win.FIREBASE_CONFIG !== 'undefined' && win.FIREBASE_CONFIG;
}

function start() {
  if (ui.started) return;
  ui.started = true;
  const grid = $('community-grid');
  if (!sdkPresent() || typeof win.firebase.firestore !== 'function' || typeof win.firebase.auth !== 'function') {
    console.warn(T.noSdkLog);
    for (const id of ['community-account-bar', 'community-subnav', 'community-publish-btn']) show($(id), false);
    grid.textContent = T.noSdk;
    return;
  }
  const firebase = win.firebase;
  if (!firebase.apps || firebase.apps.length === 0) firebase.initializeApp(win.FIREBASE_CONFIG);
  const db = firebase.firestore();
  const auth = firebase.auth();
  const storage = typeof firebase.storage === 'function' ? firebase.storage() : null;
  ctx = {
    doc,
    win,
    firebase,
    db,
    auth,
    storage,
    FieldValue: firebase.firestore.FieldValue,
    invoke,
    state,
    reloadPlugins,
    redrawGrid,
    showGrid,
    hideBrowse,
    setAccountName,
    userLabel,
    views: { publish: $('community-publish-view'), admin: $('community-admin-view') },
    buttons: { publish: $('community-publish-btn'), admin: $('community-admin-btn') },
    detailHooks: [],
  };
  wireAccountBar();
  wireSubnav();
  wireBrowse();
  wireReport();
  wireDeleteAccount();
  for (const ext of EXTENSIONS) {
    try {
      ext(ctx);
    } catch (e) {
      console.error('[Community] view failed to start:', e);
    }
  }
  auth.onAuthStateChanged((user) => {
    accountChanged(user).catch((e) => console.error('[Community] account change:', e));
  });
  reloadPlugins().then(redrawGrid);
}

async function reloadPlugins() {
  try {
    const v = await invoke('get_installed_versions');
    state.installed = v && typeof v === 'object' ? v : {};
  } catch {
    state.installed = {};
  }
  const grid = $('community-grid');
  grid.replaceChildren(el('div', 'community-grid-message', T.loading));
  try {
    const snap = await ctx.db.collection('plugins').get();
    state.plugins = snap.docs.map((d) => ({ id: d.id, data: d.data() || {} }));
    ui.loadFailed = null;
  } catch (e) {
    console.error('[Community] load:', e);
    state.plugins = [];
    ui.loadFailed = isNoAnswer(e) ? NO_ANSWER_TEXT : T.loadFailed;
  }
}

// ---- Accounts -----------------------------------------------------------------

function userLabel() {
  const u = state.user;
  if (!u) return '';
  return (ui.name || u.displayName || u.email || '').trim();
}

function setAccountName(name) {
  ui.name = name;
  $('community-user-name').textContent = name || (state.user && state.user.email) || T.signedIn;
}

function authError(text) {
  $('community-auth-error').textContent = text;
}

function setSignUpMode(on) {
  ui.signUpMode = on;
  show($('community-display-name'), on);
  $('community-sign-up').textContent = on ? T.submit : T.signUp;
  $('community-sign-in').textContent = on ? T.backToSignIn : T.signIn;
  authError('');
}

function wireAccountBar() {
  const email = $('community-email');
  const password = $('community-password');
  const name = $('community-display-name');
  $('community-sign-in').addEventListener('click', async () => {
    if (ui.signUpMode) {
      setSignUpMode(false);
      return;
    }
    authError('');
    if (!email.value.trim() || !password.value) {
      authError(T.emailAndPassword);
      return;
    }
    try {
      await ctx.auth.signInWithEmailAndPassword(email.value.trim(), password.value);
      password.value = '';
    } catch (e) {
      authError(authErrorText(e));
    }
  });
  $('community-sign-up').addEventListener('click', async () => {
    if (!ui.signUpMode) {
      setSignUpMode(true);
      return;
    }
    authError('');
    const given = name.value.trim();
    const problem = signUpProblem(email.value.trim(), password.value, given);
    if (problem) {
      authError(problem);
      return;
    }
    ui.pendingName = given;
    try {
      const cred = await ctx.auth.createUserWithEmailAndPassword(email.value.trim(), password.value);
      await cred.user.updateProfile({ displayName: given });
      const found = await userDocStep(cred.user, given);
      if (state.user && state.user.uid === cred.user.uid && !state.banned) setAccountName(found.name || given);
      password.value = '';
      name.value = '';
      setSignUpMode(false);
    } catch (e) {
      authError(authErrorText(e));
    } finally {
      ui.pendingName = null;
    }
  });
  password.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    $(ui.signUpMode ? 'community-sign-up' : 'community-sign-in').click();
  });
  $('community-sign-out').addEventListener('click', () => {
    ctx.auth.signOut().catch((e) => console.error('[Community] sign out:', e));
  });
}

// Reads (or creates) the account's user document: {role, banned, name}.
async function userDocStep(user, givenName) {
  const name = String(givenName || user.displayName || '').trim();
  try {
    const ref = ctx.db.collection('users').doc(user.uid);
    const snap = await ref.get();
    if (snap.exists) {
      const d = snap.data() || {};
      const stored = typeof d.displayName === 'string' ? d.displayName : '';
      if (name && !stored) await ref.update({ displayName: name });
      return { role: typeof d.role === 'string' ? d.role : 'user', banned: d.banned === true, name: name || stored };
    }
    await ref.set({
      email: user.email || '',
      displayName: name,
      role: 'user',
      banned: false,
      createdAt: ctx.FieldValue.serverTimestamp(),
    });
    return { role: 'user', banned: false, name };
  } catch (e) {
    console.error(T.userDocError, e);
    return { role: 'user', banned: false, name };
  }
}

let accountGeneration = 0;

async function accountChanged(user) {
  const generation = ++accountGeneration;
  state.user = user || null;
  state.role = 'user';
  state.banned = false;
  ui.name = '';
  if (!user) {
    show($('community-signed-in'), false);
    show($('community-signed-out'), true);
    show($('community-banned'), false);
    applyRights();
    showGrid();
    return;
  }
  const found = await userDocStep(user, ui.pendingName);
  if (generation !== accountGeneration) return;
  state.role = found.role;
  state.banned = found.banned;
  show($('community-signed-out'), false);
  show($('community-signed-in'), true);
  setAccountName(found.name || user.displayName || '');
  if (state.banned) {
    applyRights();
    return;
  }
  show($('community-banned'), false);
  applyRights();
  if (!isVisible('community-publish-view') && !isVisible('community-admin-view')) showBrowseArea(!ui.detailId);
  redrawGrid();
  if (ui.detailId) drawDetail();
  if (!found.name && !(user.displayName || '').trim()) {
    win.setTimeout(() => {
      if (generation === accountGeneration) askDisplayName(user);
    }, NAME_PROMPT_MS);
  }
}

const isVisible = (id) => !$(id).classList.contains('hidden');

// What the account may see and use, after every account change.
function applyRights() {
  const signedIn = !!state.user;
  const banned = signedIn && state.banned;
  const badge = $('community-role-badge');
  const text = signedIn && !banned ? roleBadge(state.role) : null;
  badge.textContent = text || '';
  badge.className = 'community-role-badge role-' + (text ? state.role : 'user') + (text ? '' : ' hidden');
  show($('community-admin-btn'), signedIn && !banned && isModerator(state.role));
  show($('community-publish-btn'), signedIn && !banned);
  show($('community-delete-account-btn'), signedIn && !banned && !isSuperAdmin(state.role));
  if (banned) {
    for (const id of ['community-subnav', 'community-browse', 'community-guidelines', 'community-how',
      'community-developers', 'community-detail', 'community-publish-view', 'community-admin-view']) show($(id), false);
    ui.detailId = null;
    show($('community-banned'), true);
  }
}

async function askDisplayName(user) {
  const answer = win.prompt(T.namePrompt, '');
  const name = answer == null ? '' : String(answer).trim();
  if (!name) return;
  try {
    await user.updateProfile({ displayName: name });
    await ctx.db.collection('users').doc(user.uid).update({ displayName: name });
    const mine = await ctx.db.collection('plugins').where('authorUid', '==', user.uid).get();
    await writeInBatches(ctx.db, mine.docs, (batch, d) => batch.update(d.ref, { authorName: name }));
    if (state.user && state.user.uid === user.uid) setAccountName(name);
    for (const p of state.plugins) {
      if (p.data.authorUid === user.uid) p.data = { ...p.data, authorName: name };
    }
    redrawGrid();
  } catch (e) {
    console.error(T.nameError, e);
  }
}

// ---- Sub-navigation and views ---------------------------------------------------

const PANES = { browse: 'community-browse', guidelines: 'community-guidelines', how: 'community-how', developers: 'community-developers' };

function selectTab(tab) {
  for (const b of doc.querySelectorAll('.community-tab')) b.classList.toggle('community-tab-active', b.dataset.communityTab === tab);
  for (const [name, id] of Object.entries(PANES)) show($(id), name === tab);
  for (const id of ['community-detail', 'community-publish-view', 'community-admin-view']) show($(id), false);
  ui.detailId = null;
  ui.tab = tab;
}

function wireSubnav() {
  for (const [name, html] of Object.entries(TAB_HTML)) {
    const pane = $(PANES[name]);
    pane.innerHTML = html;
    routeLinks(pane, false);
  }
  for (const b of doc.querySelectorAll('.community-tab')) {
    b.addEventListener('click', () => {
      if (state.banned) return;
      selectTab(b.dataset.communityTab);
      if (b.dataset.communityTab === 'browse') redrawGrid();
    });
  }
}

// Shows the sub-navigation and the current tab (or hides both).
function showBrowseArea(on) {
  show($('community-subnav'), on);
  for (const [name, id] of Object.entries(PANES)) show($(id), on && name === (ui.tab || 'browse'));
}

function hideBrowse() {
  showBrowseArea(false);
  show($('community-detail'), false);
  ui.detailId = null;
}

function showGrid() {
  if (state.banned) return;
  for (const id of ['community-detail', 'community-publish-view', 'community-admin-view']) show($(id), false);
  ui.detailId = null;
  selectTab('browse');
  showBrowseArea(true);
  redrawGrid();
}

win.__communityRefresh = () => {
  if (!ctx) return;
  if (!state.banned) showGrid();
  reloadPlugins().then(redrawGrid);
};

// ---- Grid ---------------------------------------------------------------------

function wireBrowse() {
  $('community-search').addEventListener('input', (ev) => {
    ui.search = ev.target.value.trim();
    redrawGrid();
  });
  $('community-sort').addEventListener('change', (ev) => {
    ui.sort = ev.target.value;
    redrawGrid();
  });
  $('community-grid').addEventListener('click', (ev) => {
    const card = ev.target.closest && ev.target.closest('.community-card');
    if (card) openDetail(card.dataset.pluginId);
  });
  $('community-shot-overlay').addEventListener('click', () => show($('community-shot-overlay'), false));
}

// Cards are kept between redraws while their document and installed version stay.
const cards = new Map();

function cardFor(entry) {
  const installedVersion = Object.prototype.hasOwnProperty.call(state.installed, entry.id) ? state.installed[entry.id] : null;
  const kept = cards.get(entry.id);
  if (kept && kept.data === entry.data && kept.installed === installedVersion) return kept.node;
  const m = cardModel(entry, state.installed, compare);
  const card = el('div', 'community-card');
  card.dataset.pluginId = entry.id;
  const badges = el('div', 'community-badges');
  if (m.featured) badges.appendChild(el('span', 'community-badge badge-featured', T.featured));
  if (m.archived) badges.appendChild(el('span', 'community-badge badge-archived', T.archived));
  if (m.status) {
    const s = el('span', 'community-install-status' + (m.status.title ? ' has-update' : ''), m.status.text);
    if (m.status.title) s.title = m.status.title;
    badges.appendChild(s);
  }
  const head = el('div', 'community-card-head');
  head.append(el('span', 'community-card-name', m.name), el('span', 'community-card-version', m.version));
  const foot = el('div', 'community-card-foot');
  foot.append(el('span', 'community-card-author', m.author), el('span', 'community-card-likes', '\u2665 ' + m.likes));
  card.append(badges, head, el('div', 'community-card-desc', m.description), foot);
  cards.set(entry.id, { data: entry.data, installed: installedVersion, node: card });
  return card;
}

function redrawGrid() {
  const grid = $('community-grid');
  if (!ctx || !grid) return;
  if (ui.loadFailed) {
    grid.replaceChildren(el('div', 'community-grid-message community-error', ui.loadFailed));
    return;
  }
  const shown = visiblePlugins(state.plugins, { search: ui.search, sort: ui.sort, role: state.role });
  if (shown.length === 0) {
    grid.replaceChildren(el('div', 'community-grid-message', emptyGridText(state.plugins.length)));
    return;
  }
  const nodes = shown.map(cardFor);
  // The same cards in the same order (a keystroke that keeps every match): nothing to redo.
  const kids = grid.children;
  if (kids.length === nodes.length && nodes.every((n, i) => kids[i] === n)) return;
  grid.replaceChildren(...nodes);
}

// ---- Detail view ----------------------------------------------------------------

// Per plugin and account: whether the account likes it, once the read has answered.
const votes = new Map();
const voteKey = (id) => id + '\u0000' + (state.user ? state.user.uid : '');

function openDetail(id) {
  if (!state.plugins.some((p) => p.id === id)) return;
  ui.detailId = id;
  showBrowseArea(false);
  show($('community-detail'), true);
  drawDetail();
  $('community-detail').scrollTop = 0;
}

// Resolves once the read has answered. A failed read is kept as failed, so the button stays
// usable and a redraw does not read again; a click reads again (`again`) before it acts.
function readVote(entry, again = false) {
  const key = voteKey(entry.id);
  const kept = votes.get(key);
  if (!state.user) return Promise.resolve();
  if (kept && !(again && kept.failed)) return kept.read;
  const v = { liked: false, known: false, busy: false, failed: false, read: null };
  votes.set(key, v);
  v.read = ctx.db.collection('plugins').doc(entry.id).collection('votes').doc(state.user.uid).get().then(
    (snap) => {
      v.liked = snap.exists;
      v.known = true;
    },
    (e) => {
      v.failed = true;
      console.error(T.likeError, e);
    },
  ).then(() => drawDetailIfOpen(entry.id));
  return v.read;
}

function drawDetail() {
  const box = $('community-detail');
  const entry = state.plugins.find((p) => p.id === ui.detailId);
  if (!entry) {
    showGrid();
    return;
  }
  const d = entry.data;
  const m = cardModel(entry, state.installed, compare);
  const back = el('button', 'btn-secondary btn-small community-back', T.back);
  back.addEventListener('click', showGrid);

  const header = el('div', 'community-detail-header');
  const title = el('h3', 'community-detail-title');
  title.append(el('span', 'community-detail-name', m.name), el('span', 'community-card-version', m.version));
  if (m.featured) title.appendChild(el('span', 'community-badge badge-featured', T.featured));
  if (m.archived) title.appendChild(el('span', 'community-badge badge-archived', T.archived));
  header.append(title, el('div', 'community-detail-author', m.author));

  const parts = [back, header];
  const shots = screenshotUrls(d, prefixes());
  if (shots.length > 0) {
    const row = el('div', 'community-shots' + (shots.length > 1 ? ' several' : ''));
    shots.forEach((url, i) => {
      const img = el('img', 'community-shot');
      img.src = url;
      img.alt = T.shotAlt(i + 1);
      img.title = T.enlarge;
      img.addEventListener('click', () => {
        $('community-shot-full').src = url;
        show($('community-shot-overlay'), true);
      });
      row.appendChild(img);
    });
    parts.push(row);
  }
  parts.push(el('div', 'community-detail-desc', m.description || T.noDescription));
  const meta = el('div', 'community-detail-meta');
  if (d.minClientVersion) meta.appendChild(el('div', null, T.requires(d.minClientVersion)));
  meta.appendChild(el('div', null, T.published + dateText(d.publishedAt)));
  meta.appendChild(el('div', null, T.updated + dateText(d.updatedAt)));
  parts.push(meta);

  const status = el('div', 'community-status');
  const setStatus = (text, isError = false) => {
    status.textContent = text;
    status.classList.toggle('community-error', !!isError);
  };
  const buttons = el('div', 'community-detail-actions');
  const inst = installButton(entry, state.installed, compare);
  const running = installs.get(entry.id);
  if (inst) {
    const b = el('button', 'btn-primary btn-small community-install', running && !running.done ? T.installing : inst.label);
    b.disabled = inst.disabled || !!(running && !running.done);
    b.addEventListener('click', () => installEntry(entry, b, setStatus));
    buttons.appendChild(b);
  }
  buttons.appendChild(likeButton(entry, m.likes, setStatus));
  if (d.readmeUrl) {
    const b = el('button', 'btn-secondary btn-small community-readme', T.readMe);
    b.addEventListener('click', () => openReadme(entry, b));
    buttons.appendChild(b);
  }
  if (state.user && !state.banned && d.authorUid !== state.user.uid) {
    const b = el('button', 'btn-secondary btn-small community-report', T.report);
    b.title = T.reportTitle;
    b.addEventListener('click', () => openReport(entry));
    buttons.appendChild(b);
  }
  parts.push(buttons);
  const mod = el('div', 'community-mod-actions');
  parts.push(mod, status);
  if (running) setStatus(...running.message);
  box.replaceChildren(...parts);
  for (const hook of ctx.detailHooks) {
    try {
      hook(ctx, entry, mod, setStatus, drawDetail);
    } catch (e) {
      console.error('[Community] detail hook:', e);
    }
  }
}

function likeButton(entry, likes, setStatus) {
  const b = el('button', 'btn-secondary btn-small community-like');
  const v = state.user ? votes.get(voteKey(entry.id)) : null;
  const liked = !!(v && v.known && v.liked);
  b.classList.toggle('liked', liked);
  b.append(el('span', 'community-heart', liked ? '\u2665' : '\u2661'), el('span', 'community-like-count', ' ' + likes));
  if (!state.user) b.title = T.signInToLike;
  else readVote(entry);
  // Until the vote is read, and while a like is in flight, a click would count wrong.
  const vote = state.user ? votes.get(voteKey(entry.id)) : null;
  if (vote && ((!vote.known && !vote.failed) || vote.busy)) b.disabled = true;
  b.addEventListener('click', () => toggleLike(entry, setStatus));
  return b;
}

// The vote and the counter go in one batch, so they never part; a click waits for the
// vote read and for a like in flight.
async function toggleLike(entry, setStatus) {
  if (!state.user) {
    setStatus(T.signInToLikeError, true);
    return;
  }
  let v = votes.get(voteKey(entry.id));
  if (v && v.failed) {
    await readVote(entry, true);
    v = votes.get(voteKey(entry.id));
  }
  if (!v || !v.known || v.busy) return;
  v.busy = true;
  drawDetailIfOpen(entry.id);
  const { db, FieldValue } = ctx;
  const ref = db.collection('plugins').doc(entry.id);
  const vote = ref.collection('votes').doc(state.user.uid);
  const batch = db.batch();
  const liking = !v.liked;
  if (liking) batch.set(vote, { likedAt: FieldValue.serverTimestamp() });
  else batch.delete(vote);
  batch.update(ref, { likes: FieldValue.increment(liking ? 1 : -1) });
  try {
    await batch.commit();
    v.liked = liking;
    const current = typeof entry.data.likes === 'number' ? entry.data.likes : Number(entry.data.likes) || 0;
    entry.data = { ...entry.data, likes: liking ? current + 1 : Math.max(0, current - 1) };
  } catch (e) {
    console.error(T.likeError, e);
  } finally {
    v.busy = false;
  }
  drawDetailIfOpen(entry.id);
}

function drawDetailIfOpen(id) {
  if (ui.detailId === id) drawDetail();
}

// Installs in flight by plugin id, with their latest message: a redraw of the detail view
// (a like, the vote read) shows the install still running instead of a second "Install".
const installs = new Map();

async function installEntry(entry, button, setStatus) {
  const d = entry && entry.data;
  if (!d || !d.zipUrl) {
    setStatus(T.noDownload, true);
    return;
  }
  if (installs.has(entry.id)) return;
  // The archive must hold this plugin; one of that id from elsewhere is replaced only when the player agrees.
  const pluginId = typeof d.pluginId === 'string' && d.pluginId !== '' ? d.pluginId : entry.id;
  const present = Object.prototype.hasOwnProperty.call(state.installed, pluginId);
  if (present && catalogueOrigin(pluginId) !== entry.id && !win.confirm(T.replaceOther(pluginId, d))) return;
  const run = { message: [T.downloading, false], done: false };
  installs.set(entry.id, run);
  const say = (text, isError = false) => {
    run.message = [text, isError];
    setStatus(text, isError);
  };
  button.disabled = true;
  button.textContent = T.installing;
  say(T.downloading);
  let manifest = null;
  try {
    manifest = await invoke('install_community_plugin', { url: d.zipUrl, pluginId });
    setCatalogueOrigin(manifest.id, entry.id);
    say(T.installedOk(manifest));
    state.installed = { ...state.installed, [manifest.id || entry.id]: manifest.version };
    button.textContent = BROWSE_TEXT.installed;
    button.disabled = true;
  } catch (e) {
    say(T.installFailed + errorText(e), true);
    button.disabled = false;
    button.textContent = BROWSE_TEXT.install;
  }
  run.done = true;
  if (!button.isConnected) drawDetailIfOpen(entry.id);
  installs.delete(entry.id);
  if (!manifest) return;
  try {
    await loadAllPlugins();
  } catch (e) {
    console.error('[Community] plugin reload:', e);
  }
}

async function openReadme(entry, button) {
  button.disabled = true;
  try {
    const text = await invoke('fetch_community_readme', { url: entry.data.readmeUrl });
    $('community-readme-title').textContent = entry.data.name || T.plugin;
    const body = $('community-readme-body');
    if (typeof win.__brimbleRenderPluginDoc === 'function') {
      body.innerHTML = win.__brimbleRenderPluginDoc(String(text));
    } else {
      body.replaceChildren(el('pre', null, String(text)));
    }
    showModal('community-readme-modal');
  } catch {
    const status = button.closest('.community-detail') && button.closest('.community-detail').querySelector('.community-status');
    if (status) {
      status.textContent = T.readmeFailed;
      status.classList.add('community-error');
    }
  } finally {
    button.disabled = false;
  }
}

// ---- Reports --------------------------------------------------------------------

let reporting = null;
// The delayed close after a report belongs to that opening of the dialog only.
let reportClose = null;

function openReport(entry) {
  win.clearTimeout(reportClose);
  reportClose = null;
  reporting = entry;
  $('community-report-plugin').textContent = T.reportPlugin + (entry.data.name || entry.id);
  $('community-report-reason').value = '';
  $('community-report-status').textContent = '';
  $('community-report-submit').disabled = false;
  showModal('community-report-modal');
}

function wireReport() {
  const status = $('community-report-status');
  const submit = $('community-report-submit');
  submit.addEventListener('click', async () => {
    const user = state.user;
    const entry = reporting;
    if (!user || !entry) return;
    const reason = $('community-report-reason').value.trim();
    if (!reason) {
      status.textContent = T.describe;
      return;
    }
    status.textContent = T.submitting;
    submit.disabled = true;
    try {
      await ctx.db.collection('reports').add({
        pluginId: entry.id,
        pluginName: entry.data.name || entry.id,
        reporterUid: user.uid,
        reporterName: userLabel(),
        reason,
        status: 'pending',
        createdAt: ctx.FieldValue.serverTimestamp(),
      });
      status.textContent = T.reported;
      reportClose = win.setTimeout(() => hideModal('community-report-modal'), REPORT_CLOSE_MS);
    } catch (e) {
      status.textContent = T.error + errorText(e);
      submit.disabled = false;
    }
  });
}

// ---- Deleting one's own account -------------------------------------------------

function wireDeleteAccount() {
  const field = $('community-delete-account-confirm');
  const submit = $('community-delete-account-submit');
  const status = $('community-delete-account-status');
  $('community-delete-account-btn').addEventListener('click', () => {
    field.value = '';
    status.textContent = '';
    submit.disabled = true;
    showModal('community-delete-account-modal');
  });
  field.addEventListener('input', () => {
    submit.disabled = field.value.trim() !== DELETE_WORD;
  });
  submit.addEventListener('click', async () => {
    const user = state.user;
    if (!user || field.value.trim() !== DELETE_WORD) return;
    submit.disabled = true;
    const { db, FieldValue } = ctx;
    // What this attempt archived, to put back when a later step fails.
    const archived = [];
    try {
      status.textContent = T.archiving;
      const mine = await db.collection('plugins').where('authorUid', '==', user.uid).get();
      // A plugin a moderator archived stays as it is.
      const shown = mine.docs.filter((d) => (d.data() || {}).archived !== true);
      await writeInBatches(db, shown, (batch, d) =>
        batch.update(d.ref, {
          archived: true,
          archivedBy: user.uid,
          archivedAt: FieldValue.serverTimestamp(),
          archiveReason: 'account_deleted',
        }), { committed: (part) => archived.push(...part) },
      );
      status.textContent = T.deletingAccount;
      // The service removes the user document with the account.
      await user.delete();
      hideModal('community-delete-account-modal');
      for (const p of state.plugins) {
        if (p.data.authorUid === user.uid) p.data = { ...p.data, archived: true, archiveReason: 'account_deleted' };
      }
      redrawGrid();
    } catch (e) {
      await restoreArchived(archived);
      status.textContent = T.error + errorText(e);
      submit.disabled = false;
    }
  });
}

// Gives plugins back the archive fields they had before a failed account deletion.
async function restoreArchived(docs) {
  const { db, FieldValue } = ctx;
  try {
    await writeInBatches(db, docs, (batch, d) => {
      const before = d.data() || {};
      const fields = {};
      for (const k of ['archived', 'archivedBy', 'archivedAt', 'archiveReason']) {
        fields[k] = Object.prototype.hasOwnProperty.call(before, k) ? before[k] : FieldValue.delete();
      }
      batch.update(d.ref, fields);
    });
  } catch (e) {
    console.error(T.restoreError, e);
  }
}

runTermsGate().catch((e) => console.error('[Community] terms gate:', e));
