// Loads dist/index.html into jsdom and runs its scripts the way a browser does:
// plain scripts first, in document order, then the module scripts in tag order, each
// module graph evaluated inside the page's own global (so `window` is the page).
// Every call builds a fresh page with fresh module instances.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { after } from 'node:test';
import { JSDOM, VirtualConsole } from 'jsdom';
import { createFakeBridge } from './fake-bridge.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DIST = path.resolve(here, '../../dist');
const BASE = 'http://brimble.test/';

export const BRIDGE_GLOBAL = '__BRIMBLE__';

// Pages still open when a test file ends are closed, so their timers (the word list's
// save timer, an armed login's time-out) do not keep the process alive.
const openWindows = [];
after(() => {
  for (const w of openWindows.splice(0)) w.close();
});

function distPath(url) {
  const u = new URL(url);
  return path.join(DIST, decodeURIComponent(u.pathname));
}

// options:
//   bridge: a fake bridge (default: a new one from `fake`)
//   fake: options for createFakeBridge
//   storage: local-storage entries to set before the scripts run
//   globals: extra globals for the page (e.g. firebase, FIREBASE_CONFIG)
//   fetch: the page's fetch (default: serves files from dist/)
//   html: replacement markup (default: dist/index.html)
//   failImports: file names whose dynamic import fails, as a missing asset would
//   overrides: file name → module source used in place of that page module
//   runScripts: 'dangerously' also runs script elements the page inserts (plugins)
export async function loadPage(options = {}) {
  const consoleErrors = [];
  const virtualConsole = new VirtualConsole();
  const consoleWarnings = [];
  virtualConsole.on('error', (...args) => consoleErrors.push(args.map(String).join(' ')));
  virtualConsole.on('warn', (...args) => consoleWarnings.push(args.map(String).join(' ')));
  virtualConsole.on('jsdomError', (e) => consoleErrors.push('jsdom: ' + (e && e.message)));
  const html = options.html ?? fs.readFileSync(path.join(DIST, 'index.html'), 'utf8');
  const dom = new JSDOM(html, { url: BASE + 'index.html', runScripts: options.runScripts ?? 'outside-only', pretendToBeVisual: true, virtualConsole });
  const { window } = dom;
  openWindows.push(window);
  const context = dom.getInternalVMContext();

  const bridge = options.bridge ?? createFakeBridge(options.fake);
  window[BRIDGE_GLOBAL] = bridge;
  for (const [k, v] of Object.entries(options.storage || {})) window.localStorage.setItem(k, v);
  for (const [k, v] of Object.entries(options.globals || {})) window[k] = v;
  window.fetch =
    options.fetch ??
    (async (url) => {
      const file = distPath(new URL(url, window.location.href).href);
      if (!fs.existsSync(file)) return { ok: false, status: 404, text: async () => '' };
      const body = fs.readFileSync(file, 'utf8');
      return { ok: true, status: 200, text: async () => body };
    });

  const modules = new Map();
  const load = (url) => {
    let mod = modules.get(url);
    if (mod) return mod;
    // An override stands in for a page module; "name.js?real" still reaches the file.
    const u = new URL(url);
    const name = decodeURIComponent(u.pathname).slice(1);
    const override = !u.search && options.overrides && Object.prototype.hasOwnProperty.call(options.overrides, name);
    const source = override ? options.overrides[name] : fs.readFileSync(distPath(url), 'utf8');
    mod = new vm.SourceTextModule(source, {
      identifier: url,
      context,
      initializeImportMeta(meta) {
        meta.url = url;
      },
      importModuleDynamically: async (specifier, referrer) => {
        if ((options.failImports || []).some((name) => specifier.endsWith(name))) {
          throw new TypeError('Failed to fetch dynamically imported module: ' + specifier);
        }
        const dep = load(new URL(specifier, referrer.identifier).href);
        // A module imported before is linked already; a browser hands it back again.
        if (dep.status === 'unlinked') await dep.link(linker);
        await dep.evaluate();
        return dep;
      },
    });
    modules.set(url, mod);
    return mod;
  };
  const linker = (specifier, referrer) => load(new URL(specifier, referrer.identifier).href);

  const scripts = [...window.document.querySelectorAll('script[src]')];
  for (const s of scripts) {
    if (s.type === 'module') continue;
    const url = new URL(s.getAttribute('src'), BASE).href;
    // The build makes the community SDK scripts; without them the page runs as it would offline.
    if (!fs.existsSync(distPath(url))) continue;
    new vm.Script(fs.readFileSync(distPath(url), 'utf8'), { filename: url }).runInContext(context);
  }
  for (const s of scripts) {
    if (s.type !== 'module') continue;
    const mod = load(new URL(s.getAttribute('src'), BASE).href);
    await mod.link(linker);
    await mod.evaluate();
  }

  const moduleNamespace = (name) => modules.get(BASE + name)?.namespace;
  return {
    dom,
    window,
    document: window.document,
    bridge,
    consoleErrors,
    consoleWarnings,
    module: moduleNamespace,
    // The start-up promise of the application module.
    startup: moduleNamespace('app.js')?.startup,
    close: () => window.close(),
  };
}

// Loads one module graph from dist/ in a fresh jsdom page without index.html's scripts.
export async function loadModule(name, options = {}) {
  const page = await loadPage({ ...options, html: options.html ?? '<!DOCTYPE html><html><body></body></html>' });
  const { window } = page;
  const context = page.dom.getInternalVMContext();
  const cache = new Map();
  const load = (url) => {
    let mod = cache.get(url);
    if (mod) return mod;
    mod = new vm.SourceTextModule(fs.readFileSync(distPath(url), 'utf8'), { identifier: url, context });
    cache.set(url, mod);
    return mod;
  };
  const linker = (specifier, referrer) => load(new URL(specifier, referrer.identifier).href);
  const mod = load(BASE + name);
  await mod.link(linker);
  await mod.evaluate();
  return { ...page, window, ns: mod.namespace };
}

// Lets timers and promise callbacks run until `cond()` holds (or fails after `ms`, a last
// guard that a loaded machine never reaches).
export async function until(cond, ms = 10000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('condition not met in time: ' + cond);
    await new Promise((r) => setTimeout(r, 2));
  }
}

export const settle = (ms = 20) => new Promise((r) => setTimeout(r, ms));

// A value as plain data, so what the page's realm made compares with deepEqual.
export const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

// The plugin ids of a stored layout's zone, one list a column.
export const columnIds = (doc, zone) => doc.zones[zone].columns.map((c) => c.windows.map((w) => w.pluginId));

// index.html with extra markup placed after the page's own dialogs, before the scripts.
export function indexWith(extra) {
  const html = fs.readFileSync(path.join(DIST, 'index.html'), 'utf8');
  const at = html.indexOf('<script');
  return html.slice(0, at) + extra + '\n  ' + html.slice(at);
}

export const ACCEPTED = { 'brimble-disclaimer-accepted': '1' };

// A plugin host that runs the interceptors and records the dispatches that tests put
// on window.__testPlugins; everything else is the page's own plugin loader.
export const RECORDING_PLUGIN_LOADER = `
export * from './plugin-loader.js?real';
const hooks = (window.__testPlugins = { incoming: [], outgoing: [], lines: [], gmcp: [], commands: [] });
export function hasIncomingInterceptors() {
  return hooks.incoming.length > 0;
}
export function runIncomingInterceptors(data) {
  let d = data;
  for (const f of hooks.incoming) {
    d = f(d);
    if (d === null) return null;
  }
  return d;
}
export function runOutgoingInterceptors(command) {
  let c = command;
  for (const f of hooks.outgoing) {
    c = f(c);
    if (c === null) return null;
  }
  return c;
}
export function dispatchLineEvent(text, segments) {
  hooks.lines.push({ text, segments });
}
export function dispatchGmcpEvent(module, data) {
  hooks.gmcp.push({ module, data });
}
window.__brimbleDispatchCommand = (c) => hooks.commands.push(c);
export function announceHiddenLine() {
  hooks.commands.push({ hidden: true });
}
`;

// Registry entries and panel elements for layout tests, as the plugin loader makes
// them. Self-contained: the browser tests inject its source. Each entry is
// {id, title, name, noDock, noPanel, disabled, blocked, text}.
export function installTestPanels(win, specs) {
  const doc = win.document;
  win.__brimblePlugins = win.__brimblePlugins || {};
  for (const s of specs || []) {
    const inert = !!(s.disabled || s.blocked);
    let panel = null;
    if (!s.noPanel && !inert) {
      panel = doc.createElement('div');
      panel.className = 'plugin-panel-content';
      panel.dataset.pluginPanel = s.id;
      panel.dataset.plugin = s.id;
      panel.textContent = s.text || 'Panel ' + s.id;
      panel.style.display = 'none';
      doc.body.appendChild(panel);
    }
    const manifest = { id: s.id, name: s.name || s.id };
    if (!s.noPanel) manifest.panel = { title: s.title === undefined ? s.id.toUpperCase() : s.title, no_dock: !!s.noDock };
    win.__brimblePlugins[s.id] = {
      manifest,
      panelEl: panel,
      client: inert ? null : {},
      _disabled: !!s.disabled,
      titlebarButtons: [],
    };
  }
}

// A plugin host whose loadAllPlugins installs window.__testPanels (see installTestPanels).
export const PANEL_PLUGIN_LOADER =
  RECORDING_PLUGIN_LOADER +
  `
export async function loadAllPlugins() {
  (${installTestPanels.toString()})(window, window.__testPanels);
}
`;

// Fake-bridge options for installed plugins. Each spec is {id, src (the main script),
// html, css (panel files; a panel is declared when html is given), files (more
// files), and any manifest keys}.
export function pluginFake(specs, extra = {}) {
  const plugins = [];
  const pluginFiles = {};
  for (const s of specs) {
    const { src, html, css, files, title, ...keys } = s;
    const manifest = { name: s.id, version: '1.0.0', ...keys };
    if (html !== undefined) manifest.panel = { html: 'panel.html', css: css !== undefined ? 'panel.css' : null, title: title || s.id, ...(keys.panel || {}) };
    const f = { 'manifest.json': JSON.stringify(manifest), ...(files || {}) };
    if (src !== undefined) f[manifest.main || 'index.js'] = src;
    if (html !== undefined) f['panel.html'] = html;
    if (css !== undefined) f['panel.css'] = css;
    plugins.push(manifest);
    pluginFiles[s.id] = f;
  }
  return { plugins, pluginFiles, ...extra };
}
