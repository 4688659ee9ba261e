// Plugin host of the page: the registry, loading and hot reload of plugins, their
// interceptors and listeners. Plugin code runs in the page itself; every failure of
// a plugin function the host calls is logged with the plugin id and skipped.
import { invoke, listen } from './bridge.js';
import { createClientApi } from './plugin-api.js';
import { scopeCss, attrSelector } from './plugin-style.js';

// Keyed by plugin id with no prototype: no id reaches the prototype or an inherited member.
window.__brimblePlugins = Object.create(null);
window.__brimbleEcho = null;

const DOCK_ZONES = ['top', 'bottom', 'left', 'right', 'input-top'];

const registry = () => window.__brimblePlugins;
const tag = (id, what) => '[' + id + '] ' + what;
const own = (obj, key) => obj !== null && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key);

// Dotted versions by their first three numbers; missing or non-numeric parts are 0.
export function compareSemver(a, b) {
  const parts = (v) => {
    const s = v === undefined || v === null || v === '' ? '0.0.0' : String(v);
    const p = s.split('.');
    const out = [];
    for (let i = 0; i < 3; i++) {
      const n = Number(p[i]);
      out.push(p[i] === undefined || p[i].trim() === '' || Number.isNaN(n) ? 0 : n);
    }
    return out;
  };
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < 3; i++) {
    if (x[i] < y[i]) return -1;
    if (x[i] > y[i]) return 1;
  }
  return 0;
}

// ---- Registry entries ------------------------------------------------------------

function freshEntry(manifest) {
  return {
    manifest,
    client: null,
    scriptEl: null,
    panelEl: null,
    registeredFunctions: {},
    interceptors: { outgoing: [], incoming: [] },
    eventHandlers: { line: [], gmcp: [] },
    busSubscriptions: {},
    timers: [],
    triggers: [],
    contextActions: [],
    unloadHandlers: [],
    _disabled: false,
  };
}

function inertEntry(manifest, disabled) {
  const e = freshEntry(manifest);
  delete e.contextActions;
  if (disabled) e._disabled = true;
  return e;
}

// The manifest as the backend answers it: every key present, absent values null.
export function normalizeManifest(m) {
  const panel = m.panel && typeof m.panel === 'object' ? m.panel : null;
  const orNull = (v) => (v === undefined ? null : v);
  return {
    id: m.id,
    name: m.name,
    version: m.version,
    author: orNull(m.author),
    description: orNull(m.description),
    main: m.main === undefined || m.main === null ? 'index.js' : m.main,
    panel: panel && {
      html: panel.html,
      css: orNull(panel.css),
      title: panel.title,
      default_dock: orNull(panel.default_dock),
      default_width: orNull(panel.default_width),
      default_height: orNull(panel.default_height),
      no_dock: panel.no_dock === true,
    },
    settings: orNull(m.settings),
    permissions: Array.isArray(m.permissions) ? m.permissions : [],
    builtin: m.builtin === true,
    load_order: Number.isInteger(m.load_order) ? m.load_order : 0,
    minClientVersion: orNull(m.minClientVersion),
  };
}

// The manifest without the page's own flags, for telling whether it changed.
function manifestKey(m) {
  return JSON.stringify(m, (k, v) => (k === '_disabled' || k === '_versionBlocked' ? undefined : v));
}

let appVersion = null;
function applicationVersion() {
  if (!appVersion) appVersion = invoke('get_app_version').then(String, () => '0.0.0');
  return appVersion;
}

async function tooNew(manifest) {
  const min = manifest.minClientVersion;
  if (typeof min !== 'string' || min === '') return false;
  const running = await applicationVersion();
  if (compareSemver(running, min) >= 0) return false;
  console.warn(tag(manifest.id, 'requires Brimble v' + min + ', running v' + running + '; not loaded'));
  return true;
}

// ---- DOM pieces of a plugin ------------------------------------------------------

function elementsWith(attr, id) {
  return [...document.querySelectorAll('[' + attr + ']')].filter((el) => el.getAttribute(attr) === id);
}

function panelContainer(id) {
  return document.querySelector(attrSelector('data-plugin-panel', id));
}

function makePanelContainer(id, hidden) {
  const el = document.createElement('div');
  el.className = 'plugin-panel-content';
  el.setAttribute('data-plugin-panel', id);
  el.setAttribute('data-plugin', id);
  if (hidden) el.style.display = 'none';
  document.body.appendChild(el);
  return el;
}

function styleElement(id, create) {
  const found = document.head.querySelector('style' + attrSelector('data-plugin-style', id));
  if (found || !create) return found;
  const el = document.createElement('style');
  el.setAttribute('data-plugin-style', id);
  document.head.appendChild(el);
  return el;
}

function removePanelPieces(id, entry) {
  if (entry.panelEl) entry.panelEl.remove();
  const stray = panelContainer(id);
  if (stray) stray.remove();
  for (const el of elementsWith('data-dock-window', id)) el.remove();
  for (const el of elementsWith('data-floating', id)) el.remove();
  const style = styleElement(id, false);
  if (style) style.remove();
  entry.panelEl = null;
}

function injectScript(id, entry, source) {
  if (entry.scriptEl) entry.scriptEl.remove();
  const el = document.createElement('script');
  el.setAttribute('data-plugin', id);
  el.textContent = '(function(client) {\n' + source + '\n})(window.__brimblePlugins[' + JSON.stringify(id) + '].client);';
  document.body.appendChild(el);
  entry.scriptEl = el;
}

async function loadPanel(id, entry, panel) {
  let html;
  try {
    html = await invoke('get_plugin_file', { pluginId: id, fileName: panel.html });
  } catch (e) {
    console.error(tag(id, 'Failed to load panel:'), e);
    return;
  }
  let css = '';
  if (typeof panel.css === 'string' && panel.css !== '') {
    try {
      css = await invoke('get_plugin_file', { pluginId: id, fileName: panel.css });
    } catch {
      css = '';
    }
  }
  if (entry._disabled) return;
  entry.loadedFiles[panel.html] = html;
  if (typeof panel.css === 'string' && panel.css !== '') entry.loadedFiles[panel.css] = css;
  const el = panelContainer(id) || makePanelContainer(id, true);
  if (css) styleElement(id, true).textContent = scopeCss(css, id);
  el.innerHTML = html;
  entry.panelEl = el;
}

async function runMain(id, entry) {
  let source;
  try {
    source = await invoke('get_plugin_file', { pluginId: id, fileName: entry.manifest.main || 'index.js' });
  } catch (e) {
    console.error(tag(id, 'Failed to load main script:'), e);
    return;
  }
  if (entry._disabled) return;
  entry.loadedFiles[entry.manifest.main || 'index.js'] = source;
  injectScript(id, entry, source);
}

// Client, panel and main script for an entry that is already in the registry. A plugin
// disabled while its files are being read stays down, so each step looks again.
async function bringUp(id, entry) {
  if (entry._disabled) return;
  entry.loadedFiles = {};
  entry.client = createClientApi(id, entry);
  if (entry.manifest.panel) await loadPanel(id, entry, entry.manifest.panel);
  await runMain(id, entry);
}

async function loadOne(manifest) {
  const id = manifest.id;
  if (await tooNew(manifest)) {
    manifest._versionBlocked = true;
    registry()[id] = inertEntry(manifest, false);
    return;
  }
  const entry = freshEntry(manifest);
  registry()[id] = entry;
  await bringUp(id, entry);
}

// Runs the unload handlers, then forgets the plugin's code: script, timers, lists.
function tearDownCode(id, entry) {
  const handlers = entry.unloadHandlers || [];
  for (const fn of handlers) {
    try {
      fn();
    } catch (e) {
      console.error(tag(id, 'unload handler error:'), e);
    }
  }
  entry.unloadHandlers = [];
  if (entry.scriptEl) entry.scriptEl.remove();
  entry.scriptEl = null;
  for (const t of entry.timers || []) {
    if (t.repeat) clearInterval(t.handle);
    else clearTimeout(t.handle);
  }
  entry.timers = [];
  entry.eventHandlers = { line: [], gmcp: [] };
  entry.interceptors = { outgoing: [], incoming: [] };
  entry.busSubscriptions = {};
  entry.triggers = [];
  entry.registeredFunctions = {};
  entry.contextActions = [];
}

// One plugin's loads and reloads run one after another, never two at once; a
// reload asked for while another reload still waits its turn joins that one, and so
// does a change event's.
const queues = new Map();
function queued(id, kind, job) {
  const q = queues.get(id) || { tail: Promise.resolve(), waiting: null, kind: null };
  queues.set(id, q);
  if (q.waiting && q.kind === kind && kind !== 'load') return q.waiting;
  const run = q.tail.then(() => {
    if (q.waiting === run) q.waiting = null;
    return job();
  });
  q.waiting = run;
  q.kind = kind;
  q.tail = run.then(
    () => undefined,
    () => undefined,
  );
  return run;
}

function layoutApi() {
  const l = window.__brimbleLayout;
  return l && typeof l === 'object' ? l : null;
}

// A panel with no remembered place: floating, or docked right without floating.
function placeAnew(layout, id) {
  if (typeof layout.floatPanel === 'function') layout.floatPanel(id);
  else if (typeof layout.addPanelToZone === 'function') layout.addPanelToZone(id, 'right', {});
}

// ---- Loading ---------------------------------------------------------------------

async function disabledList() {
  try {
    const s = await invoke('get_settings');
    return s && Array.isArray(s.disabled_plugins) ? s.disabled_plugins : [];
  } catch {
    return [];
  }
}

// Loads every installed plugin, one after another. Called again after an install,
// it keeps live plugins whose manifest is unchanged, hot-reloads changed ones and
// loads new ones. `mark(id)` is awaited before each plugin runs: start-up keeps on disk
// which plugin is loading.
export async function loadAllPlugins({ mark = null } = {}) {
  let manifests;
  try {
    manifests = await invoke('get_plugins');
  } catch (e) {
    console.error('Failed to load plugins:', e);
    return;
  }
  if (!Array.isArray(manifests)) manifests = [];
  const disabled = await disabledList();
  for (const manifest of manifests) {
    if (!manifest || typeof manifest.id !== 'string') continue;
    const id = manifest.id;
    manifest._disabled = disabled.includes(id);
    const old = own(registry(), id) ? registry()[id] : null;
    if (manifest._disabled) {
      if (old && old.client) unloadPlugin(id);
      const entry = inertEntry(manifest, true);
      if (old) {
        entry.titlebarButtons = old.titlebarButtons;
        entry.layoutSnapshot = old.layoutSnapshot;
      }
      registry()[id] = entry;
      continue;
    }
    if (old && old.client && manifestKey(old.manifest) === manifestKey(manifest)) continue;
    if (mark) await mark(id);
    if (old && old.client) {
      await reloadPlugin(id);
      continue;
    }
    await queued(id, 'load', () => loadOne(manifest));
  }
}

// ---- Unload, enable, reload --------------------------------------------------------

export function unloadPlugin(pluginId) {
  if (!own(registry(), pluginId)) return;
  const entry = registry()[pluginId];
  tearDownCode(pluginId, entry);
  removePanelPieces(pluginId, entry);
  entry._disabled = true;
  entry.client = null;
}

export async function enablePlugin(pluginId) {
  if (!own(registry(), pluginId)) return;
  // A live plugin is torn down first, so it never runs twice.
  if (registry()[pluginId].client) unloadPlugin(pluginId);
  const manifest = registry()[pluginId].manifest;
  registry()[pluginId]._disabled = false;
  manifest._disabled = false;
  delete manifest._versionBlocked;
  await queued(pluginId, 'load', () => loadOne(manifest));
  const entry = registry()[pluginId];
  const layout = layoutApi();
  if (entry && entry.panelEl && layout && !(entry.manifest.panel && entry.manifest.panel.no_dock)) placeAnew(layout, pluginId);
}

async function readManifest(id) {
  const text = await invoke('get_plugin_file', { pluginId: id, fileName: 'manifest.json' });
  const m = JSON.parse(text);
  if (!m || typeof m !== 'object' || Array.isArray(m)) throw 'manifest.json is not an object';
  return normalizeManifest(m);
}

async function hotReload(pluginId) {
  if (!own(registry(), pluginId)) return;
  const entry = registry()[pluginId];
  if (entry._disabled) return;
  tearDownCode(pluginId, entry);
  const layout = layoutApi();
  const call = (name, ...args) => (layout && typeof layout[name] === 'function' ? layout[name](...args) : undefined);
  const zone = call('getPluginZone', pluginId) || null;
  const index = zone ? call('getPanelIndex', pluginId, zone) : undefined;
  const floated = call('isFloating', pluginId) === true;
  removePanelPieces(pluginId, entry);
  entry.client = null;
  try {
    const manifest = await readManifest(pluginId);
    if (entry._disabled) return;
    manifest._disabled = false;
    entry.manifest = manifest;
    if (await tooNew(manifest)) {
      manifest._versionBlocked = true;
      return;
    }
    await bringUp(pluginId, entry);
  } catch (e) {
    console.error(tag(pluginId, 'hot reload failed:'), e);
    return;
  }
  if (entry.panelEl && layout) {
    if (floated && typeof layout.floatPanel === 'function') layout.floatPanel(pluginId);
    else if (zone && typeof layout.addPanelToZone === 'function') {
      layout.addPanelToZone(pluginId, zone, Number.isInteger(index) && index >= 0 ? { index } : {});
    } else placeAnew(layout, pluginId);
  }
  console.log(tag(pluginId, 'hot reloaded'));
}

export function reloadPlugin(pluginId) {
  if (!own(registry(), pluginId) || registry()[pluginId]._disabled) return Promise.resolve();
  return queued(pluginId, 'reload', () => hotReload(pluginId));
}

// ---- Interceptors and dispatchers ------------------------------------------------

// An entry put in the registry by other code may lack the lists a loaded plugin has.
const NONE = Object.freeze([]);
const listOf = (holder, key) => (own(holder, key) && Array.isArray(holder[key]) ? holder[key] : NONE);
const interceptorsOf = (e, kind) => listOf(e.interceptors, kind);

// Runs one interceptor list of every live plugin over a value: null or false drops
// it, a result that `replaces` accepts becomes the value, a throw is logged.
function intercept(kind, value, replaces, what) {
  let cur = value;
  const reg = registry();
  for (const id in reg) {
    const e = reg[id];
    if (!e || !e.client) continue;
    const list = interceptorsOf(e, kind);
    for (let i = 0; i < list.length; i++) {
      let r;
      try {
        r = list[i](cur);
      } catch (err) {
        console.error(tag(id, what), err);
        continue;
      }
      if (r === null || r === false) return null;
      if (replaces(r)) cur = r;
    }
  }
  return cur;
}

const anyResult = (r) => r !== undefined;
const textResult = (r) => typeof r === 'string';

// Whether any live plugin could change an incoming line.
export function hasIncomingInterceptors() {
  const reg = registry();
  for (const id in reg) {
    const e = reg[id];
    if (e && e.client && interceptorsOf(e, 'incoming').length) return true;
  }
  return false;
}

export function runIncomingInterceptors(data) {
  return intercept('incoming', data, anyResult, 'incoming interceptor error:');
}

export function runOutgoingInterceptors(command) {
  return intercept('outgoing', command, textResult, 'outgoing interceptor error:');
}

// Calls each handler of one event of every live plugin; a throw is logged.
function fire(event, arg, what, more) {
  const reg = registry();
  for (const id in reg) {
    const e = reg[id];
    if (!e || !e.client) continue;
    const list = listOf(e.eventHandlers, event);
    for (let i = 0; i < list.length; i++) {
      try {
        if (more === undefined) list[i](arg);
        else list[i](arg, more);
      } catch (err) {
        console.error(tag(id, what), err);
      }
    }
  }
}

export function dispatchCommandEvent(command) {
  fire('command', command, 'command handler error:');
}

// What plugins learn of a line the game hides (a password): that it was sent, never its
// text. Interceptors and command handlers get the empty text and this second argument;
// what an interceptor answers is not used, as it could only guess at the line.
export const HIDDEN_LINE = Object.freeze({ hidden: true });

export function announceHiddenLine() {
  const reg = registry();
  for (const id in reg) {
    const e = reg[id];
    if (!e || !e.client) continue;
    const list = interceptorsOf(e, 'outgoing');
    for (let i = 0; i < list.length; i++) {
      try {
        list[i]('', HIDDEN_LINE);
      } catch (err) {
        console.error(tag(id, 'outgoing interceptor error:'), err);
      }
    }
  }
  fire('command', '', 'command handler error:', HIDDEN_LINE);
}

// `segments`: the line's segments, or a function that answers them, called only when a
// line handler is there to read them.
export function dispatchLineEvent(text, segments) {
  const reg = registry();
  let line = null;
  for (const id in reg) {
    const e = reg[id];
    if (!e || !e.client) continue;
    const handlers = listOf(e.eventHandlers, 'line');
    if (handlers.length) {
      if (!line) line = { text, segments: typeof segments === 'function' ? segments() : segments };
      for (let i = 0; i < handlers.length; i++) {
        try {
          handlers[i](line);
        } catch (err) {
          console.error(tag(id, 'line handler error:'), err);
        }
      }
    }
    const triggers = listOf(e, 'triggers');
    for (let i = 0; i < triggers.length; i++) {
      const t = triggers[i];
      try {
        const p = t.pattern;
        const hit = p instanceof RegExp ? p.test(text) : typeof p === 'string' ? text.includes(p) : false;
        if (hit) t.action(text);
      } catch (err) {
        console.error(tag(id, 'trigger error:'), err);
      }
    }
  }
}

const CACHE_OF = { 'room.info': 'room', 'char.vitals': 'char', 'char.info': 'char' };

export function dispatchGmcpEvent(module, data) {
  const reg = registry();
  const cache = own(CACHE_OF, module) ? CACHE_OF[module] : null;
  // Only objects merge; a payload that did not parse leaves the caches alone.
  if (cache && data !== null && typeof data === 'object' && !Array.isArray(data)) {
    for (const id in reg) {
      const c = reg[id] && reg[id].client;
      if (c && c[cache] && typeof c[cache] === 'object') Object.assign(c[cache], data);
    }
  }
  fire('gmcp', { module, data }, 'gmcp handler error:');
}

export function dispatchRunScript(functionName) {
  const reg = registry();
  for (const id in reg) {
    const e = reg[id];
    if (!e || !own(e.registeredFunctions, functionName)) continue;
    const fn = e.registeredFunctions[functionName];
    if (typeof fn !== 'function') continue;
    try {
      fn();
    } catch (err) {
      console.error(tag(id, 'RunScript "' + functionName + '" error:'), err);
    }
    return;
  }
  console.warn('RunScript: no plugin registered function ' + JSON.stringify(String(functionName)));
}

// ---- Page functions for plugins and the shell ------------------------------------------

window.__brimbleRegisterPanel = function (pluginId, opts) {
  if (!own(registry(), pluginId)) return;
  const entry = registry()[pluginId];
  const o = opts && typeof opts === 'object' ? opts : {};
  const el = panelContainer(pluginId) || makePanelContainer(pluginId, false);
  if (o.html !== undefined && o.html !== null) el.innerHTML = String(o.html);
  entry.panelEl = el;
  const layout = layoutApi();
  if (!layout) return;
  if (DOCK_ZONES.includes(o.dock) && typeof layout.addPanelToZone === 'function') layout.addPanelToZone(pluginId, o.dock, {});
  else placeAnew(layout, pluginId);
};

window.__brimbleCompareSemver = compareSemver;

window.__brimbleGetContextActions = function (kind) {
  const out = [];
  const reg = registry();
  for (const id in reg) {
    const list = reg[id] && reg[id].contextActions;
    if (!Array.isArray(list)) continue;
    for (const a of list) if (a && a.type === kind) out.push(a);
  }
  return out;
};

window.__brimbleDispatchCommand = dispatchCommandEvent;

const onEvent = (name, fn) =>
  listen(name, (ev) => fn(ev ? ev.payload : undefined)).catch((e) => console.error('[plugins] listen ' + name + ' failed:', e));
// The watcher also reports the files that an install has just written and loaded: a
// live plugin whose manifest and loaded files still read the same is not run again.
async function unchangedSinceLoad(id) {
  const entry = own(registry(), id) ? registry()[id] : null;
  if (!entry || !entry.client || !entry.loadedFiles) return false;
  const loaded = entry.loadedFiles;
  const m = entry.manifest;
  const names = [m.main || 'index.js', m.panel && m.panel.html, m.panel && m.panel.css].filter((n) => typeof n === 'string' && n !== '');
  try {
    if (manifestKey(await readManifest(id)) !== manifestKey(normalizeManifest(m))) return false;
    for (const name of names) {
      if (!own(loaded, name)) return false;
      if ((await invoke('get_plugin_file', { pluginId: id, fileName: name })) !== loaded[name]) return false;
    }
  } catch {
    return false;
  }
  return entry.loadedFiles === loaded;
}

onEvent('plugin-changed', (p) => {
  if (!p || typeof p.plugin_id !== 'string') return;
  const id = p.plugin_id;
  if (!own(registry(), id) || registry()[id]._disabled) return;
  queued(id, 'change', async () => {
    if (!(await unchangedSinceLoad(id))) await hotReload(id);
  });
});
onEvent('run-script', (p) => {
  if (p && p.function_name !== undefined) dispatchRunScript(p.function_name);
});

export { createClientApi };
