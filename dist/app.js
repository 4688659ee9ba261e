// The application module: wires the page's controls, keeps the page-wide state and
// runs start-up. Its last statement starts init().
import { invoke, errorText } from './bridge.js';
import {
  loadAllPlugins,
  runIncomingInterceptors,
  runOutgoingInterceptors,
  dispatchLineEvent,
  dispatchGmcpEvent,
} from './plugin-loader.js';
import { registerCommand, loadKeybindings } from './keyboard-manager.js';
import { initCommandPalette, toggle as togglePalette } from './command-palette.js';
import {
  getThemes,
  getCurrentTheme,
  applyTheme,
  loadTheme,
  saveThemePreference,
  openThemeEditor,
} from './theme-manager.js';
import { withSettings } from './settings-store.js';
import {
  initLayout,
  loadSavedLayout,
  applyDefaultLayout,
  getPresets,
  loadPreset,
  saveCustomPreset,
  deleteCustomPreset,
  isFloating,
  floatPanel,
  dockPanel,
  addPanelToZone,
  getPluginZone,
  getPanelIndex,
} from './layout-manager.js';
import {
  esc,
  uuidv4,
  strayKeyGoesToInput,
  parseUpdateOffer,
  updateBannerModel,
  outdatedPluginNames,
  pluginUpdateText,
} from './page-util.js';
import { showModal, hideModal, anyModalOpen, wireModals } from './modal.js';

// ---- Page-wide state ----------------------------------------------------------

let connected = false;
let userPausedScroll = false;
let commandHistory = [];
let historyIndex = -1;
let keepLastCommand = false;
let commandEcho = false;
let commandEchoColor = '#888888';
let serverEchoActive = false;
const MAX_OUTPUT_LINES = 5000;
let activeProfile = null;
let logActive = false;
let logFilePath = null;
let logEnabled = false;
let logAutoStart = false;
let logFormat = 'html';
let logTimestamps = false;
let logSentCommands = false;
let logFolder = '';

const DISCLAIMER_KEY = 'brimble-disclaimer-accepted';

// ---- Output -------------------------------------------------------------------

function appendSystemMessage(text) {
  const out = document.getElementById('game-output');
  if (!out) return;
  const line = document.createElement('div');
  line.className = 'game-line system-message';
  line.textContent = String(text);
  out.appendChild(line);
  out.scrollTop = out.scrollHeight;
}

// ---- Profiles -----------------------------------------------------------------

async function loadProfiles() {
  const select = document.getElementById('profile-select');
  try {
    const profiles = await invoke('get_profiles');
    if (select) {
      select.replaceChildren();
      const none = document.createElement('option');
      none.value = '';
      none.textContent = '-- No Profile --';
      select.appendChild(none);
      for (const p of profiles || []) {
        const opt = document.createElement('option');
        opt.value = p.id;
        opt.textContent = p.name + ' (' + p.host + ':' + p.port + ')';
        select.appendChild(opt);
      }
    }
    const settings = await invoke('get_settings');
    const lastId = settings ? settings.last_profile_id : null;
    if (lastId && select) {
      select.value = lastId;
      if (select.value === lastId) await selectProfile(lastId);
    }
  } catch (e) {
    console.error('Failed to load profiles:', e);
  }
}

async function selectProfile(id) {
  if (!id) {
    activeProfile = null;
    return;
  }
  try {
    activeProfile = await invoke('load_profile', { id });
  } catch (e) {
    appendSystemMessage('Failed to load profile: ' + errorText(e));
    activeProfile = null;
  }
}

function applyProfileLayout(profile) {
  if (!profile || !profile.default_layout_id) return;
  if (typeof window.__brimbleLoadPreset !== 'function' || typeof window.__brimbleGetPresets !== 'function') return;
  const presets = window.__brimbleGetPresets() || [];
  if (!presets.some((p) => p && p.id === profile.default_layout_id)) {
    appendSystemMessage('[Brimble] Default layout for this profile is missing; current layout kept.');
    return;
  }
  try {
    window.__brimbleLoadPreset(profile.default_layout_id);
  } catch (e) {
    appendSystemMessage('[Brimble] Failed to apply default layout: ' + errorText(e));
  }
}

// ---- Features that fill themselves in later ----------------------------------
// Start-up calls these in its fixed order; each does nothing until its feature
// lands, so start-up still runs end to end.

function registerBuiltinCommands() {}
function initThemeSelector() {}
async function loadScaleSettings() {}
async function loadPlayerSettings() {}
async function loadCustomTitles() {}
async function loadLogSettings() {}
const autoLogin = {
  async start(profile) {
    void profile;
  },
  reset() {},
  processLine(text) {
    void text;
  },
};

// ---- Disclaimer ---------------------------------------------------------------

function disclaimerAccepted() {
  try {
    const v = localStorage.getItem(DISCLAIMER_KEY);
    return typeof v === 'string' && v !== '';
  } catch {
    return false;
  }
}

function showDisclaimer() {
  const modal = document.getElementById('disclaimer-modal');
  if (!modal) return Promise.resolve();
  const content = document.getElementById('disclaimer-content');
  Promise.resolve()
    .then(() => fetch('disclaimer.html'))
    .then((r) => {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.text();
    })
    .then((html) => {
      if (!content) return;
      // Our own asset, so it goes in as markup.
      content.innerHTML = html;
      for (const a of content.querySelectorAll('a[href]')) {
        a.addEventListener('click', (ev) => {
          ev.preventDefault();
          invoke('open_external_url', { url: a.href }).catch(() => {});
        });
      }
    })
    .catch(() => {
      if (content) content.textContent = 'Failed to load disclaimer.';
    });
  showModal('disclaimer-modal');
  return new Promise((resolve) => {
    const agree = document.getElementById('disclaimer-agree-btn');
    if (!agree) return;
    agree.addEventListener(
      'click',
      () => {
        try {
          localStorage.setItem(DISCLAIMER_KEY, '1');
        } catch {
          // still let the user in this time
        }
        hideModal('disclaimer-modal');
        resolve();
      },
      { once: true },
    );
  });
}

// ---- Banners ------------------------------------------------------------------

function openExternal(url) {
  invoke('open_external_url', { url }).catch(() => {});
}

function bannerLink(id, label, onClick) {
  const a = document.createElement('a');
  a.id = id;
  a.href = '#';
  a.textContent = label;
  a.addEventListener('click', (ev) => {
    ev.preventDefault();
    onClick();
  });
  return a;
}

function dismissButton(id, banner) {
  const btn = document.createElement('button');
  btn.id = id;
  btn.textContent = '\u00d7';
  btn.addEventListener('click', () => banner.remove());
  return btn;
}

function buildUpdateBanner(offer) {
  const model = updateBannerModel(offer);
  const banner = document.createElement('div');
  banner.id = 'update-banner';
  const text = document.createElement('span');
  text.textContent = model.text;
  banner.appendChild(text);
  if (model.changelogUrl) {
    banner.appendChild(bannerLink('update-changelog-link', 'See Changes', () => openExternal(model.changelogUrl)));
  }
  if (model.downloadUrl) {
    banner.appendChild(bannerLink('update-download-link', 'Download Update', () => openExternal(model.downloadUrl)));
  }
  banner.appendChild(dismissButton('update-dismiss-btn', banner));
  return banner;
}

function openCommunitySection() {
  const sidebar = document.querySelector('.settings-sidebar');
  const main = document.querySelector('.settings-main');
  if (sidebar && main) {
    for (const el of sidebar.querySelectorAll('.settings-nav-item')) el.classList.remove('active');
    for (const el of main.querySelectorAll('.settings-section-content')) el.classList.remove('active');
    const nav = sidebar.querySelector('[data-settings-section="community-section"]');
    if (nav) nav.classList.add('active');
    const section = document.getElementById('community-section');
    if (section) section.classList.add('active');
    if (typeof window.__communityRefresh === 'function') window.__communityRefresh();
  }
  showModal('settings-modal');
}

function buildPluginUpdateBanner(names) {
  const banner = document.createElement('div');
  banner.id = 'plugin-update-banner';
  const text = document.createElement('span');
  text.textContent = pluginUpdateText(names);
  banner.appendChild(text);
  banner.appendChild(
    bannerLink('plugin-update-browse-link', 'Open Community', () => {
      try {
        openCommunitySection();
      } finally {
        banner.remove();
      }
    }),
  );
  banner.appendChild(dismissButton('plugin-update-dismiss-btn', banner));
  return banner;
}

async function offerUpdate() {
  try {
    const offer = parseUpdateOffer(await invoke('get_update_info'));
    if (offer) document.body.prepend(buildUpdateBanner(offer));
  } catch {
    // no offer: no banner, no message
  }
}

async function offerPluginUpdates() {
  /* global firebase, FIREBASE_CONFIG */
  if (typeof firebase === 'undefined' || typeof FIREBASE_CONFIG === 'undefined') return;
  try {
    if (!firebase.apps || firebase.apps.length === 0) firebase.initializeApp(FIREBASE_CONFIG);
    const [installed, snapshot] = await Promise.all([
      invoke('get_installed_versions'),
      firebase.firestore().collection('plugins').get(),
    ]);
    if (!installed || !snapshot) return;
    const compare = window.__brimbleCompareSemver;
    if (typeof compare !== 'function') return;
    const docs = snapshot.docs.map((d) => d.data());
    const names = outdatedPluginNames(installed, docs, compare);
    if (names.length === 0) return;
    const banner = buildPluginUpdateBanner(names);
    const updateBanner = document.getElementById('update-banner');
    if (updateBanner) updateBanner.after(banner);
    else document.body.prepend(banner);
  } catch {
    // catalogue unreachable: no banner, no message
  }
}

// ---- Start-up -----------------------------------------------------------------

// Each step absorbs its own failures so start-up always reaches the last step.
async function step(name, fn) {
  try {
    await fn();
  } catch (e) {
    console.error('[startup] ' + name + ' failed:', e);
  }
}

// Started now, not waited for.
function background(name, fn) {
  const report = (e) => console.error('[startup] ' + name + ' failed:', e);
  try {
    Promise.resolve(fn()).catch(report);
  } catch (e) {
    report(e);
  }
}

async function autoConnect() {
  const p = activeProfile;
  if (!p || p.auto_connect !== true) return;
  if (p.auto_login === true && p.character_name) await autoLogin.start(p);
  appendSystemMessage('Auto-connecting to ' + p.host + ':' + p.port + '...');
  try {
    await invoke('connect', { host: p.host, port: p.port });
  } catch (e) {
    appendSystemMessage('Auto-connect failed: ' + errorText(e));
    autoLogin.reset();
    return;
  }
  applyProfileLayout(p);
}

async function init() {
  await step('disclaimer', async () => {
    if (!disclaimerAccepted()) await showDisclaimer();
  });
  await step('update offer', offerUpdate);
  await step('plugin updates', offerPluginUpdates);
  await step('commands', async () => {
    registerBuiltinCommands();
    initCommandPalette();
    await loadKeybindings();
  });
  await step('appearance', async () => {
    await loadTheme();
    initThemeSelector();
    await loadScaleSettings();
    background('player settings', loadPlayerSettings);
    background('custom titles', loadCustomTitles);
    background('log settings', loadLogSettings);
  });
  await step('layout engine', async () => {
    background('layout', initLayout);
    window.__brimbleLayout = { addPanelToZone, getPluginZone, getPanelIndex, floatPanel, dockPanel, isFloating };
  });
  await step('profiles', loadProfiles);
  await step('plugins', loadAllPlugins);
  await step('layout', async () => {
    let restored = false;
    try {
      restored = await loadSavedLayout();
    } catch {
      restored = false;
    }
    if (!restored) {
      applyDefaultLayout();
      const marks = await import('./coaching-marks.js');
      background('coaching marks', marks.maybeShowCoachingMarks);
    }
  });
  await step('auto-connect', autoConnect);
}

// ---- Globals and handlers wired at load ---------------------------------------

window.__brimbleLayout = null;
window.__brimbleGetPresets = getPresets;
window.__brimbleLoadPreset = loadPreset;
window.__brimbleSaveCustomPreset = saveCustomPreset;
window.__brimbleDeleteCustomPreset = deleteCustomPreset;

window.__brimbleRegisterCommand = function (pluginId, opts) {
  const o = opts || {};
  return registerCommand({
    id: 'plugin:' + pluginId + ':' + (o.id || o.name),
    name: o.name,
    category: o.category || 'Plugins',
    action: o.action,
    defaultShortcut: o.defaultShortcut || o.shortcut || null,
  });
};

wireModals();

document.addEventListener('keydown', (ev) => {
  if (!strayKeyGoesToInput(ev, document.activeElement, anyModalOpen())) return;
  const input = document.getElementById('command-input');
  if (input) input.focus();
});

export const startup = init();
