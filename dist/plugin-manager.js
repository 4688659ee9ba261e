// The plugin manager: the "Plugins" section of the settings dialog, one card per
// plugin of the registry, with enable/disable, show, reload, remove, README and the
// install from a folder. Every outcome is a system line in the output.
import { invoke, dialog, errorText } from './bridge.js';
import { withSettings } from './settings-store.js';
import { showModal } from './modal.js';
import { loadAllPlugins, enablePlugin, unloadPlugin, reloadPlugin } from './plugin-loader.js';
import { unhidePanel, floatPanel, isFloating, getPluginZone } from './layout-manager.js';
import { renderPluginDoc, pluginAvatarColor } from './plugin-doc.js';
import { FEEDBACK_URL } from './site-links.js';
import { el } from './page-util.js';
import { setCatalogueOrigin } from './plugin-origins.js';

const T = {
  heading: 'Installed Plugins',
  install: '+ Install',
  trouble: 'Having trouble with a plugin? ',
  feedback: 'Send feedback',
  empty: 'No plugins installed',
  noDescription: 'No description',
  builtin: 'Built-in',
  user: 'User',
  more: 'More',
  moreTitle: 'About this plugin',
  show: 'Show',
  showTitle: 'Show Panel',
  reload: 'Reload',
  remove: 'Remove',
  tooNew: (v) => 'Requires Brimble v' + v + ' or higher',
  toggleTitle: (disabled) => (disabled ? 'Enable' : 'Disable') + ' plugin',
  confirmBuiltin: (name) =>
    '"' + name + '" is a core built-in plugin. Disabling it may prevent ' +
    'GMCP data (vitals, room info, etc.) from being received and could cause ' +
    'other features to stop working.',
  confirmDisable: (name) => 'Are you sure you want to disable "' + name + '"?',
  confirmRemove: (name) => 'Remove plugin "' + name + '"?',
  toggleFailed: 'Plugin toggle failed: ',
  cannotReload: 'Cannot reload disabled plugin: ',
  reloaded: 'Reloaded: ',
  reloadFailed: 'Reload failed: ',
  visible: (name) => name + ' is already visible.',
  showing: 'Showing: ',
  removed: 'Removed: ',
  removeFailed: 'Remove failed: ',
  pickTitle: 'Select Plugin Folder',
  installing: 'Installing plugin from: ',
  installed: (m) => 'Installed plugin: ' + m.name + ' (' + m.id + ') v' + m.version,
  active: (m) => 'Plugin "' + m.name + '" is now active.',
  installError: 'Install error: ',
  installFailed: 'Install failed: ',
};

// Plugin id → text of its README.md, refilled at every redraw.
export const pluginReadmeCache = new Map();

const registry = () => window.__brimblePlugins || {};
const $ = (id) => document.getElementById(id);

function message(text) {
  if (typeof window.__brimbleEcho === 'function') window.__brimbleEcho(text);
}

// The settings dialog's sidebar lists a section per enabled no_dock panel.
function rebuildSidebar() {
  if (typeof window.__brimbleBuildSettingsSidebar === 'function') window.__brimbleBuildSettingsSidebar();
}

const present = (v) => v !== undefined && v !== null && v !== '';
const label = (m) => (present(m.name) ? String(m.name) : String(m.id));

function button(cls, text, title, onClick) {
  const b = el('button', cls, text);
  b.type = 'button';
  b.title = title;
  b.addEventListener('click', (ev) => {
    ev.stopPropagation();
    onClick();
  });
  return b;
}

// The section's toolbar, list and feedback line, made once inside "plugins-section".
function ensureSection() {
  const list = $('plugin-manager-list');
  if (list) return list;
  const section = $('plugins-section');
  if (!section) return null;
  const bar = el('div', 'plugin-manager-toolbar');
  bar.appendChild(el('h3', null, T.heading));
  const install = el('button', 'btn-primary', T.install);
  install.id = 'install-plugin-btn';
  install.type = 'button';
  install.addEventListener('click', () => {
    installFromFolder();
  });
  bar.appendChild(install);
  const fresh = el('div', 'plugin-manager-list');
  fresh.id = 'plugin-manager-list';
  const help = el('p', 'plugin-feedback', T.trouble);
  const link = el('a', null, T.feedback);
  link.href = '#';
  link.addEventListener('click', (ev) => {
    ev.preventDefault();
    invoke('open_external_url', { url: FEEDBACK_URL }).catch(() => {});
  });
  help.appendChild(link);
  section.append(bar, fresh, help);
  return fresh;
}

function cardOf(list, id) {
  for (const c of list.querySelectorAll('.plugin-card')) if (c.dataset.pluginCard === id) return c;
  return null;
}

function buildCard(id, entry, disabledIds) {
  const m = entry.manifest;
  const blocked = m._versionBlocked === true;
  const disabled = entry._disabled === true || disabledIds.includes(id);
  const name = label(m);
  const card = el('div', 'plugin-card' + (disabled || blocked ? ' plugin-card-off' : ''));
  card.dataset.pluginCard = id;

  const avatar = el('div', 'plugin-avatar', (Array.from(present(m.name) ? String(m.name) : '?')[0] || '?').toUpperCase());
  avatar.style.background = pluginAvatarColor(present(m.name) ? m.name : m.id);
  const body = el('div', 'plugin-card-body');
  const head = el('div', 'plugin-card-header');
  head.appendChild(el('span', 'plugin-name', name));
  head.appendChild(el('span', 'plugin-version', 'v' + (present(m.version) ? m.version : '?')));
  head.appendChild(m.builtin === true ? el('span', 'plugin-badge badge-builtin', T.builtin) : el('span', 'plugin-badge badge-user', T.user));
  const more = button('plugin-more-btn hidden', T.more, T.moreTitle, () => openReadme(id, m));
  head.appendChild(more);
  body.appendChild(head);
  body.appendChild(el('div', 'plugin-desc', present(m.description) ? String(m.description) : T.noDescription));
  if (blocked) body.appendChild(el('div', 'plugin-warning', T.tooNew(m.minClientVersion)));

  const actions = el('div', 'plugin-card-actions');
  const toggle = el('label', 'plugin-toggle');
  toggle.title = T.toggleTitle(disabled);
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.checked = !disabled && !blocked;
  box.disabled = blocked;
  box.addEventListener('change', () => {
    onToggle(id, box);
  });
  toggle.append(box, el('span', 'plugin-toggle-slider'));
  actions.appendChild(toggle);
  if (entry.panelEl && !disabled && !blocked) actions.appendChild(button('plugin-show-btn', T.show, T.showTitle, () => onShow(id)));
  actions.appendChild(button('plugin-reload-btn', T.reload, T.reload, () => onReload(id)));
  if (m.builtin !== true) actions.appendChild(button('plugin-remove-btn', T.remove, T.remove, () => onRemove(id)));
  card.append(avatar, body, actions);
  return card;
}

// (Re)draws the card list; README probes reveal "More" buttons as they answer.
export async function renderPluginManager() {
  const list = ensureSection();
  if (!list) return;
  let settings = null;
  try {
    settings = await invoke('get_settings');
  } catch {
    settings = null;
  }
  const disabledIds = settings && Array.isArray(settings.disabled_plugins) ? settings.disabled_plugins : [];
  const reg = registry();
  const entries = Object.keys(reg)
    .filter((id) => reg[id] && reg[id].manifest)
    .map((id) => [id, reg[id]]);
  entries.sort(([, a], [, b]) => {
    const ba = a.manifest.builtin === true;
    const bb = b.manifest.builtin === true;
    if (ba !== bb) return ba ? -1 : 1;
    return String(a.manifest.name ?? '').localeCompare(String(b.manifest.name ?? ''));
  });
  list.replaceChildren();
  for (const [id, entry] of entries) list.appendChild(buildCard(id, entry, disabledIds));
  if (Object.keys(reg).length === 0) list.appendChild(el('div', 'plugin-empty', T.empty));
  for (const [id] of entries) {
    invoke('get_plugin_file', { pluginId: id, fileName: 'README.md' }).then(
      (text) => {
        if (typeof text !== 'string' || text.trim() === '') return;
        pluginReadmeCache.set(id, text);
        const card = cardOf(list, id);
        const more = card && card.querySelector('.plugin-more-btn');
        if (more) more.classList.remove('hidden');
      },
      () => {},
    );
  }
}

function openReadme(id, m) {
  const title = $('plugin-readme-title');
  const body = $('plugin-readme-body');
  if (title) title.textContent = label(m) + (present(m.version) ? ' v' + m.version : '');
  // The renderer escapes every text of the README.
  if (body) body.innerHTML = renderPluginDoc(pluginReadmeCache.get(id) || '');
  showModal('plugin-readme-modal');
}

async function onToggle(id, box) {
  const entry = registry()[id];
  if (!entry) return;
  const on = box.checked;
  const m = entry.manifest;
  if (!on) {
    const question = m.builtin === true ? T.confirmBuiltin(label(m)) : T.confirmDisable(label(m));
    if (!window.confirm(question)) {
      box.checked = true;
      return;
    }
  }
  try {
    await withSettings((s) => {
      const list = Array.isArray(s.disabled_plugins) ? s.disabled_plugins : [];
      if (on) s.disabled_plugins = list.filter((x) => x !== id);
      else s.disabled_plugins = list.includes(id) ? list : list.concat([id]);
    });
    if (on) await enablePlugin(id);
    else unloadPlugin(id);
    await renderPluginManager();
    rebuildSidebar();
  } catch (e) {
    message(T.toggleFailed + errorText(e));
  }
}

async function onReload(id) {
  const entry = registry()[id];
  if (!entry) return;
  if (entry._disabled === true) {
    message(T.cannotReload + label(entry.manifest));
    return;
  }
  try {
    await reloadPlugin(id);
    message(T.reloaded + label(entry.manifest));
    rebuildSidebar();
  } catch (e) {
    message(T.reloadFailed + errorText(e));
  }
}

function onShow(id) {
  const entry = registry()[id];
  if (!entry) return;
  const name = label(entry.manifest);
  if (isFloating(id) || getPluginZone(id)) {
    message(T.visible(name));
    return;
  }
  unhidePanel(id);
  floatPanel(id);
  message(T.showing + name);
}

async function onRemove(id) {
  const entry = registry()[id];
  if (!entry || entry.manifest.builtin === true) return;
  const name = label(entry.manifest);
  if (!window.confirm(T.confirmRemove(name))) return;
  try {
    unloadPlugin(id);
    await invoke('uninstall_plugin', { pluginId: id });
    setCatalogueOrigin(id, null);
    delete registry()[id];
    pluginReadmeCache.delete(id);
    await renderPluginManager();
    rebuildSidebar();
    message(T.removed + name);
  } catch (e) {
    message(T.removeFailed + errorText(e));
  }
}

// "+ Install": a plugin folder picked in the folder dialog.
export async function installFromFolder() {
  let picked;
  try {
    picked = await dialog.open({ directory: true, multiple: false, title: T.pickTitle });
  } catch (e) {
    message(T.installFailed + errorText(e));
    return;
  }
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (typeof path !== 'string' || path === '') return;
  message(T.installing + path);
  try {
    const m = await invoke('install_plugin', { sourceDir: path });
    setCatalogueOrigin(m.id, null);
    message(T.installed(m));
    await loadAllPlugins();
    await renderPluginManager();
    message(T.active(m));
  } catch (e) {
    message(T.installError + errorText(e));
  }
}

window.__brimbleRenderPluginManager = renderPluginManager;
window.__brimbleRenderPluginDoc = renderPluginDoc;
