// The application module: wires the page's controls, keeps the page-wide state and
// runs start-up. Its last statement starts init().
import { invoke, invokeText, listen, errorText, lineTextOf, lineRunsOf, inOrder, dialog } from './bridge.js';
import {
  loadAllPlugins,
  hasIncomingInterceptors,
  runIncomingInterceptors,
  runOutgoingInterceptors,
  dispatchLineEvent,
  dispatchGmcpEvent,
  announceHiddenLine,
} from './plugin-loader.js';
import { registerCommand, loadKeybindings } from './keyboard-manager.js';
import { registerBuiltinCommands } from './builtin-commands.js';
import { initCommandPalette, toggle as togglePalette } from './command-palette.js';
import { loadTheme, openThemeEditor } from './theme-manager.js';
import { initThemeSelector, publishThemeFunctions } from './theme-selector.js';
import { withSettings, inSettingsOrder } from './settings-store.js';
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
import { initResetLayout } from './reset-layout.js';
import { createDeferredFeatures } from './deferred-features.js';
import { disclaimerAccepted, showDisclaimer, DISCLAIMER_TEXTS } from './disclaimer.js';
import {
  esc,
  uuidv4,
  oncePerOpening,
  strayKeyGoesToInput,
  parseUpdateOffer,
  updateBannerModel,
  outdatedPluginNames,
  pluginUpdateText,
  bannerLink,
} from './page-util.js';
import { showModal, hideModal, anyModalOpen, wireModals } from './modal.js';
import { createOutputView } from './output-view.js';
import { createLinkRules } from './output-links.js';
import { createContextMenus } from './context-menus.js';
import { createPlayerSettings } from './player-names.js';
import { installTriggerAddButton } from './trigger-add-button.js';
import { createAutoLogin } from './auto-login.js';
import { pushHistory } from './command-input.js';
import {
  DEFAULT_GAME_HOST,
  DEFAULT_PORT,
  summaryLabel,
  titleChosenProfile,
  PROFILE_SWITCH_TITLE,
  profileSwitchQuestion,
  profileSwitchedMessage,
  profileFromFields,
  layoutOptions,
  layoutUpdateState,
  suggestedPresetName,
} from './profiles.js';
import { createSessionLogging } from './session-logging.js';
import { segmentsToPlain } from './session-log.js';
import { createSettingsDialog } from './settings-dialog.js';
import { wireGameSetup } from './game-setup.js';
import { loadScaleSettings as applyStoredPreferences, publishPreferenceApi } from './display-prefs.js';
import { initWipeLocalData } from './wipe-dialog.js';
import { createAudioWake } from './audio-wake.js';
import { createPluginStart } from './plugin-start.js';

// ---- Page-wide state ----------------------------------------------------------

let connected = false;
let commandHistory = [];
let historyIndex = -1;
// Input-line preferences: set from the settings at start-up and by a settings panel.
const prefs = { keepLastCommand: false, commandEcho: false };
let serverEchoActive = false;
let activeProfile = null;

const $ = (id) => document.getElementById(id);

// ---- Output -------------------------------------------------------------------
// The view keeps userPausedScroll, showAnsiDebug and commandEchoColor.

const menus = createContextMenus({
  doc: document,
  isConnected: () => connected,
  send: (command) => sendToMud(command, true),
  input: () => $('command-input'),
});

const outputView = createOutputView({
  output: $('game-output'),
  button: $('scroll-to-bottom'),
  isConnected: () => connected,
  inOrder,
  rules: createLinkRules({
    doc: document,
    invoke,
    isConnected: () => connected,
    send: (command) => sendToMud(command, true),
    showPlayerMenu: menus.showPlayerMenu,
    showMxpMenu: menus.showMxpMenu,
    currentExits: () => window.__brimbleCurrentExits,
    plugins: () => window.__brimblePlugins,
    notice: (text) => outputView.appendNotice(text),
  }),
});

const playerSettings = createPlayerSettings({ invoke, withSettings, view: outputView });
playerSettings.install(window);
const { loadPlayerSettings, loadCustomTitles } = playerSettings;
installTriggerAddButton(document);

function appendSystemMessage(text) {
  outputView.appendSystemMessage(text);
}

function echoSentCommand(cmd) {
  outputView.echoSentCommand(cmd);
}

function scrollToBottom() {
  outputView.scrollToBottom();
}

// Puts queued output into the pane now (it otherwise lands on the next frame).
export function flushOutput() {
  outputView.flush();
}

window.__brimbleEcho = (message) => appendSystemMessage(message);

publishPreferenceApi({
  prefs,
  outputView,
  layout: { getPresets, loadPreset, saveCustomPreset, deleteCustomPreset },
});

// ---- Session logging and the settings dialog ---------------------------------

const sessionLog = createSessionLogging({
  invoke,
  invokeText,
  message: (text) => appendSystemMessage(text),
  character: () => (activeProfile ? activeProfile.character_name : null),
});
// The shell calls this when the window is asked to close, and closes it when the promise
// settles (or after a short wait): the log gets the lines and commands the page was handed.
window.__brimbleBeforeClose = () => new Promise((done) => inOrder(done)).then(() => sessionLog.flushForExit());

const loadLogSettings = () => sessionLog.loadLogSettings();
const loadScaleSettings = (read) => applyStoredPreferences({ invoke, prefs, outputView, read });

// The plugin manager draws into the Plugins section once it is there; its module (which
// also publishes the README renderer) loads after the first view, or here if that is sooner.
function renderPluginManager() {
  import('./plugin-manager.js')
    .then(() => {
      const render = window.renderPluginManager || window.__brimbleRenderPluginManager;
      if (typeof render === 'function') return render();
    })
    .catch((e) => console.error('[settings] plugin manager failed:', e));
}

const settingsDialog = createSettingsDialog({
  invoke,
  showModal,
  wireGameSetup: () =>
    wireGameSetup({
      send: (cmd) => sendToMud(cmd, true),
      isConnected: () => connected,
      server: () => connectedTo,
      ask: askUser,
      message: (text) => appendSystemMessage(text),
      errorText,
    }),
  onOpen: () => {
    renderPluginManager();
    loadLogSettings();
  },
});
window.__brimbleBuildSettingsSidebar = () => settingsDialog.buildSettingsSidebar();

// ---- Features that fill themselves in later ----------------------------------
// Start-up calls these in its fixed order; each does nothing until its feature
// lands, so start-up still runs end to end.


// ---- Sending ------------------------------------------------------------------

// The one last step of every command the page sends. `literal`: the text is one game
// command as it is (a secret, or text of the game's own links and menus): the backend
// neither splits, trims nor expands it, nor takes it for a client command.
function sendToMud(command, literal = false) {
  if (typeof window.__brimbleDispatchCommand === 'function') {
    try {
      window.__brimbleDispatchCommand(command);
    } catch {
      // listeners report their own failures
    }
  }
  return invoke('send_command', literal ? { command, literal: true } : { command });
}

// Typed commands and automatic-login replies. A `hidden` text (typed while the game hides
// the echo, or the stored password) goes out as it is, and no plugin sees it.
async function sendCommand(command, unlogged = false, hidden = false) {
  outputView.resume();
  // The log has the command where the pane shows its echo.
  if (!serverEchoActive && unlogged !== true) inOrder(() => sessionLog.logSentCommand(command));
  try {
    if (hidden) {
      announceHiddenLine();
      await invoke('send_command', { command, literal: true, hidden: true });
      return;
    }
    const out = runOutgoingInterceptors(command);
    if (out === null) return;
    await sendToMud(out);
  } catch (e) {
    appendSystemMessage('Send error: ' + errorText(e));
  }
}

const autoLogin = createAutoLogin({
  invoke,
  sendCommand: (cmd, unlogged, hidden) => sendCommand(cmd, unlogged, hidden),
  message: (text) => appendSystemMessage(text),
});

// ---- Command input ------------------------------------------------------------

function onCommandKeyDown(ev) {
  const input = ev.currentTarget;
  const tc = window.TabComplete;
  if (ev.key === 'Tab' && tc) {
    ev.preventDefault();
    tc.handleTab(input, ev.shiftKey);
    return;
  }
  if (tc) tc.resetCycle();
  if (ev.key === 'Enter') {
    const cmd = input.value;
    if (cmd !== '') autoLogin.typed();
    // While the server owns the echo the text is a secret: kept out of the history,
    // the echo and the log, and sent as it is.
    const secret = serverEchoActive;
    if (!secret) pushHistory(commandHistory, cmd);
    if (prefs.commandEcho && !secret && cmd !== '') echoSentCommand(cmd);
    sendCommand(cmd, false, secret);
    if (prefs.keepLastCommand && !secret && cmd !== '') {
      historyIndex = 0;
      setTimeout(() => input.select(), 0);
    } else {
      historyIndex = -1;
      input.value = '';
    }
  } else if (ev.key === 'ArrowUp') {
    ev.preventDefault();
    if (historyIndex < commandHistory.length - 1) {
      historyIndex += 1;
      input.value = commandHistory[historyIndex];
      setTimeout(() => {
        const end = input.value.length;
        input.setSelectionRange(end, end);
      }, 0);
    }
  } else if (ev.key === 'ArrowDown') {
    ev.preventDefault();
    if (historyIndex > 0) {
      historyIndex -= 1;
      input.value = commandHistory[historyIndex];
    } else {
      historyIndex = -1;
      input.value = '';
    }
  }
}

// ---- Backend events -----------------------------------------------------------

let speedwalkHideTimer = null;
const audio = createAudioWake(window);
const wakeBluetooth = audio.wakeBluetooth;

function onGameLine(p) {
  // A line from the shell tells its text and runs: its segments are made only where
  // they are read (most of a flood's lines never reach the pane).
  const told = lineTextOf(p);
  const runs = told === undefined ? undefined : lineRunsOf(p);
  const received = () => (Array.isArray(p.segments) ? p.segments : []);
  const text = told ?? segmentsToPlain(received());
  if (window.TabComplete && typeof window.TabComplete.feedLine === 'function') window.TabComplete.feedLine(text);
  const intercepted = hasIncomingInterceptors();
  const res = intercepted ? runIncomingInterceptors({ text, segments: received() }) : undefined;
  // The automatic login reads every line, hidden ones too; its words come after the line.
  if (res === null) {
    autoLogin.processLine(text);
    return;
  }
  if (!intercepted && runs !== undefined) {
    outputView.queueLineOf(text.length, runs, received, p.line_id);
    if (sessionLog.isLogging()) sessionLog.logLine(received());
    autoLogin.processLine(text);
    dispatchLineEvent(text, received);
    return;
  }
  const shown = res && Array.isArray(res.segments) ? res.segments : received();
  outputView.queueLine(shown, p.line_id);
  sessionLog.logLine(shown);
  autoLogin.processLine(text);
  // Joined again: an interceptor may have changed the segments in place.
  dispatchLineEvent(intercepted ? segmentsToPlain(shown) : text, shown);
}

function handleGmcp(module, jsonData) {
  let value;
  try {
    value = JSON.parse(jsonData);
  } catch {
    console.log('GMCP [' + module + ']: ' + jsonData);
    dispatchGmcpEvent(module, jsonData);
    return;
  }
  console.log('GMCP [' + module + ']:', value);
  dispatchGmcpEvent(module, value);
}

function onTriggerMatches(p) {
  if (p && Array.isArray(p.results)) outputView.highlightLine(p.line_id, p.results);
}

function setDisconnected(message) {
  connected = false;
  serverEchoActive = false;
  const input = $('command-input');
  input.type = 'text';
  // The end of a connection that an attempt under way replaces: the bar still shows the attempt.
  $('status-indicator').className = connectAttempt ? 'connecting' : 'disconnected';
  $('connect-btn').disabled = connectAttempt !== null;
  $('disconnect-btn').disabled = true;
  input.disabled = true;
  autoLogin.connectionDown();
  appendSystemMessage(message);
  sessionLog.onConnectionDown().catch((e) => console.error('[log] stop failed:', e));
}

function onMudStatus(value) {
  if (value === 'connected') {
    connected = true;
    $('status-indicator').className = 'connected';
    $('connect-btn').disabled = true;
    $('disconnect-btn').disabled = false;
    const input = $('command-input');
    input.disabled = false;
    input.focus();
    appendSystemMessage('Connected.');
    autoLogin.connectionUp();
    sessionLog.onConnected().catch((e) => console.error('[log] start failed:', e));
  } else if (value === 'disconnected') {
    setDisconnected('Disconnected.');
  } else if (value === 'connection-lost') {
    setDisconnected('Connection to the MUD was lost.');
  }
}

function onEchoMode(active) {
  serverEchoActive = active === true;
  $('command-input').type = serverEchoActive ? 'password' : 'text';
}

function onSpeedwalkProgress(p) {
  if (!p) return;
  if (speedwalkHideTimer !== null) {
    clearTimeout(speedwalkHideTimer);
    speedwalkHideTimer = null;
  }
  $('speedwalk-bar').classList.remove('hidden');
  const label = $('speedwalk-label');
  const fill = $('speedwalk-fill');
  const cur = p.current_step;
  const total = p.total_steps;
  label.textContent = 'Speedwalk: ' + cur + '/' + total;
  fill.style.width = (total > 0 ? (cur / total) * 100 : 0) + '%';
  const hideLater = () => {
    speedwalkHideTimer = setTimeout(() => {
      speedwalkHideTimer = null;
      $('speedwalk-bar').classList.add('hidden');
    }, 2000);
  };
  if (p.finished === true) {
    label.textContent = 'Speedwalk: Complete (' + total + ' steps)';
    fill.style.width = '100%';
    hideLater();
  } else if (p.cancelled === true) {
    label.textContent = 'Speedwalk: Cancelled at ' + cur + '/' + total;
    hideLater();
  }
}

async function onPlaySound(path) {
  if (typeof path !== 'string' || path === '') return;
  try {
    await wakeBluetooth();
    const url = await invoke('read_sound_file', { path });
    const audio = new Audio(url);
    try {
      await audio.play();
    } catch (e) {
      console.error('Sound playback error:', e);
    }
  } catch (e) {
    console.error('Sound error:', e);
  }
}

async function onSpeakText(text) {
  if (typeof text !== 'string' || text === '') return;
  const synth = window.speechSynthesis;
  if (!synth) {
    console.warn('SpeakText: window.speechSynthesis not available in this webview');
    return;
  }
  try {
    await wakeBluetooth();
    synth.cancel();
    if (synth.getVoices().length === 0) {
      await new Promise((resolve) => {
        const t = setTimeout(done, 1000);
        function done() {
          clearTimeout(t);
          synth.removeEventListener('voiceschanged', done);
          resolve();
        }
        synth.addEventListener('voiceschanged', done);
      });
    }
    const u = new SpeechSynthesisUtterance(text);
    u.lang = 'en-US';
    u.rate = 1.0;
    u.volume = 1.0;
    u.onerror = (e) => console.error('SpeechSynthesis error:', e);
    synth.speak(u);
  } catch (e) {
    console.error('SpeakText failed:', e);
  }
}

const EVENT_HANDLERS = {
  'mud-output': (p) => {
    if (!p) return;
    if (p.type === 'line') onGameLine(p);
    else if (p.type === 'gmcp') handleGmcp(p.module, p.data);
  },
  'trigger-matches': onTriggerMatches,
  'mud-status': onMudStatus,
  'echo-mode': onEchoMode,
  'local-echo': (p) => {
    const text = p === undefined || p === null ? '' : String(p);
    appendSystemMessage(text);
    dispatchLineEvent(text, []);
  },
  'local-message': (p) => appendSystemMessage(p),
  'command-sent': () => {},
  'speedwalk-progress': onSpeedwalkProgress,
  'timer-event': (p) => {
    if (p && p.type === 'timer-warning') appendSystemMessage('[Timer Warning: ' + p.name + ']');
  },
  'play-sound': (p) => {
    onPlaySound(p);
  },
  'speak-text': (p) => {
    onSpeakText(p);
  },
  'vitals-update': (p) => console.log('Vitals update:', p),
};

for (const [name, handler] of Object.entries(EVENT_HANDLERS)) {
  listen(name, (ev) => handler(ev ? ev.payload : undefined)).catch((e) => console.error('[events] listen ' + name + ' failed:', e));
}

// ---- Profiles -----------------------------------------------------------------

let editingProfileId = null;
// The record the editor opened: a switch to another profile may land while it is open.
let editingProfile = null;
// The editor could not read the stored password: an empty field then says
// nothing about it, and saving must not delete it.
let editorPasswordUnread = false;
// Save and Delete share one run per opening of the editor: a second click makes no second
// profile, and a Save while a delete waits does not bring the deleted profile back.
const profileAction = oncePerOpening();

// `early`: start-up's reads, already in flight.
async function loadProfiles(early = null) {
  const select = $('profile-select');
  try {
    const profiles = await (early ? early.profiles : invoke('get_profiles'));
    if (select) {
      select.replaceChildren();
      const none = document.createElement('option');
      none.value = '';
      none.textContent = '-- No Profile --';
      select.appendChild(none);
      for (const p of profiles || []) {
        const opt = document.createElement('option');
        opt.value = p.id;
        opt.textContent = summaryLabel(p);
        select.appendChild(opt);
      }
    }
    const settings = await (early ? early.settings : invoke('get_settings'));
    const lastId = settings ? settings.last_profile_id : null;
    if (lastId && select) {
      select.value = lastId;
      if (select.value === lastId) await selectProfile(lastId);
    }
    if (select) titleChosenProfile(select);
  } catch (e) {
    console.error('Failed to load profiles:', e);
  }
}

// The Helpers window follows the page copy of the active profile.
function setActiveProfile(profile) {
  activeProfile = profile;
  deferredFeatures.profileChanged();
}

// The latest choice of profile while it is being loaded ({id, done}): Connect waits for a
// choice of another profile than the active one, so that a click right after it connects
// the profile the list shows.
let profileLoading = null;

function selectProfile(id) {
  const loading = { id, done: loadChosenProfile(id) };
  profileLoading = loading;
  loading.done.finally(() => {
    if (profileLoading === loading) profileLoading = null;
  }).catch(() => {});
  return loading.done;
}

// The server of the open connection (the last one dialled).
let connectedTo = { host: '', port: 0 };
const serverText = () => connectedTo.host + ':' + connectedTo.port;

// A yes-or-no question in the shell's own box (the page's when that is unavailable).
async function askUser(question, title) {
  try {
    return (await dialog.ask(question, { title, kind: 'warning' })) === true;
  } catch {
    return window.confirm(question);
  }
}

// Before another profile becomes active: an open editor's unsaved changes, and a live
// connection whose automation would change, are asked about first. Answers true at
// once when there is nothing to ask, else a promise of the answer.
function mayActivate(id, label) {
  if ((activeProfile ? activeProfile.id : '') === id) return true;
  const live = () => connected && activeProfile && id;
  const editors = deferredFeatures.mayChangeProfile();
  if (editors === true && !live()) return true;
  return (async () => {
    if (!(await editors)) return false;
    // No profile leaves the backend's automation as it is.
    if (!live()) return true;
    return askUser(profileSwitchQuestion(summaryLabel(activeProfile), label, serverText()), PROFILE_SWITCH_TITLE);
  })();
}

// Makes a profile active and, while connected, says what that did to the session.
async function switchTo(id, label) {
  const live = connected;
  await selectProfile(id);
  if (live && connected && activeProfile && activeProfile.id === id) appendSystemMessage(profileSwitchedMessage(label, serverText()));
}

function keepActiveShown() {
  const select = $('profile-select');
  select.value = activeProfile ? activeProfile.id : '';
  titleChosenProfile(select);
}

async function loadChosenProfile(id) {
  let profile = null;
  if (id) {
    try {
      profile = await inSettingsOrder(() => invoke('load_profile', { id }));
    } catch (e) {
      appendSystemMessage('Failed to load profile: ' + errorText(e));
    }
  }
  setActiveProfile(profile);
}

function presetList() {
  if (typeof window.__brimbleGetPresets !== 'function') return [];
  const list = window.__brimbleGetPresets();
  return Array.isArray(list) ? list : [];
}

function populateLayoutDropdown(selectedId) {
  const select = $('prof-layout');
  if (!select) return;
  const { options, value } = layoutOptions(presetList(), selectedId);
  select.replaceChildren();
  for (const o of options) {
    const opt = document.createElement('option');
    opt.value = o.value;
    opt.textContent = o.text;
    if (o.disabled) opt.disabled = true;
    select.appendChild(opt);
  }
  select.value = value;
  updateLayoutUpdateButtonState();
}

function updateLayoutUpdateButtonState() {
  const select = $('prof-layout');
  const btn = $('prof-layout-update');
  if (!select || !btn) return;
  const st = layoutUpdateState(presetList(), select.value);
  btn.disabled = !st.enabled;
  btn.title = st.title;
}

function applyProfileLayout(profile) {
  if (!profile || !profile.default_layout_id) return;
  if (typeof window.__brimbleLoadPreset !== 'function' || typeof window.__brimbleGetPresets !== 'function') return;
  if (!presetList().some((p) => p && p.id === profile.default_layout_id)) {
    appendSystemMessage('[Brimble] Default layout for this profile is missing; current layout kept.');
    return;
  }
  try {
    window.__brimbleLoadPreset(profile.default_layout_id);
  } catch (e) {
    appendSystemMessage('[Brimble] Failed to apply default layout: ' + errorText(e));
  }
}

function fillEditor(values) {
  $('prof-name').value = values.name;
  $('prof-host').value = values.host;
  $('prof-port').value = values.port;
  $('prof-auto-connect').checked = values.autoConnect;
  $('prof-delay').value = values.delay;
  $('prof-auto-login').checked = values.autoLogin;
  $('prof-char-name').value = values.characterName;
  $('prof-password').value = values.password;
  showPasswordNote('');
}

// Why the stored password could not be read (a store that does not open): the field stays
// empty and saving it empty deletes nothing.
function showPasswordNote(text) {
  $('prof-password-note').textContent = text;
  $('prof-password-note').classList.toggle('hidden', text === '');
}

function openNewProfile() {
  profileAction.opened();
  editingProfileId = null;
  editingProfile = null;
  editorPasswordUnread = false;
  $('profile-modal-title').textContent = 'New Profile';
  fillEditor({
    name: '',
    host: DEFAULT_GAME_HOST,
    port: String(DEFAULT_PORT),
    autoConnect: false,
    delay: '0',
    autoLogin: false,
    characterName: '',
    password: '',
  });
  populateLayoutDropdown(null);
  $('prof-delete-btn').classList.add('hidden');
  showModal('profile-modal');
}

async function openEditProfile() {
  const p = activeProfile;
  if (!p) {
    appendSystemMessage('No profile selected.');
    return;
  }
  profileAction.opened();
  editingProfileId = p.id;
  editingProfile = p;
  $('profile-modal-title').textContent = 'Edit Profile';
  fillEditor({
    name: p.name ?? '',
    host: p.host ?? '',
    port: String(p.port ?? ''),
    autoConnect: p.auto_connect === true,
    delay: String(p.inter_command_delay_ms ?? 0),
    autoLogin: p.auto_login === true,
    characterName: p.character_name ?? '',
    password: '',
  });
  populateLayoutDropdown(p.default_layout_id ?? null);
  editorPasswordUnread = false;
  try {
    const pw = await invoke('get_password', { profileId: p.id });
    $('prof-password').value = typeof pw === 'string' ? pw : '';
  } catch (e) {
    editorPasswordUnread = true;
    $('prof-password').value = '';
    showPasswordNote(errorText(e));
  }
  $('prof-delete-btn').classList.remove('hidden');
  showModal('profile-modal');
}

// current(): the editor is still in the opening the click came in. Everything is read from
// the editor before the first wait: a later opening refills it.
async function saveProfileFromEditor(current) {
  const id = editingProfileId || uuidv4();
  // The edited profile's own lists: the page copy that the Helpers window edits while it
  // is active, else the record the editor opened.
  const lists = !editingProfileId ? null : activeProfile && activeProfile.id === editingProfileId ? activeProfile : editingProfile;
  const profile = profileFromFields(
    id,
    {
      name: $('prof-name').value,
      host: $('prof-host').value,
      port: $('prof-port').value,
      autoConnect: $('prof-auto-connect').checked,
      delay: $('prof-delay').value,
      autoLogin: $('prof-auto-login').checked,
      characterName: $('prof-char-name').value,
      layout: $('prof-layout') ? $('prof-layout').value : '',
    },
    lists,
  );
  const password = $('prof-password').value;
  const passwordUnread = editorPasswordUnread;
  try {
    await invoke('save_profile', { profile });
  } catch (e) {
    appendSystemMessage('Failed to save profile: ' + errorText(e));
    return;
  }
  if (password !== '') {
    try {
      await invoke('store_password', { profileId: id, password });
    } catch (e) {
      appendSystemMessage('Warning: Failed to store password: ' + errorText(e));
    }
  } else if (!passwordUnread) {
    try {
      await invoke('delete_password', { profileId: id });
    } catch {
      // a stale password is no reason to stop the save
    }
  }
  if (current()) hideModal('profile-modal');
  await loadProfiles();
  if (!(await mayActivate(id, summaryLabel(profile)))) {
    keepActiveShown();
    return;
  }
  $('profile-select').value = id;
  titleChosenProfile($('profile-select'));
  await switchTo(id, summaryLabel(profile));
}

async function deleteProfileFromEditor(current) {
  const id = editingProfileId;
  if (!id) return;
  if (!window.confirm('Delete this profile?')) return;
  try {
    await invoke('delete_password', { profileId: id });
    await invoke('delete_profile', { id });
  } catch (e) {
    appendSystemMessage('Failed to delete profile: ' + errorText(e));
    return;
  }
  if (current()) hideModal('profile-modal');
  // The editor may show a profile no longer active: a switch landed while it was open.
  if (activeProfile && activeProfile.id === id) setActiveProfile(null);
  await loadProfiles();
}

async function updateSelectedLayout() {
  if (typeof window.__brimbleSaveCustomPreset !== 'function' || typeof window.__brimbleGetPresets !== 'function') {
    appendSystemMessage('Layout manager not ready.');
    return;
  }
  const st = layoutUpdateState(presetList(), $('prof-layout').value);
  if (!st.preset || st.preset.builtin) return;
  try {
    const newId = await window.__brimbleSaveCustomPreset(st.preset.name);
    populateLayoutDropdown(newId);
    appendSystemMessage('[Brimble] Updated layout preset "' + st.preset.name + '".');
  } catch (e) {
    appendSystemMessage('Failed to update layout: ' + errorText(e));
  }
}

async function saveLayoutAsNew() {
  if (typeof window.__brimbleSaveCustomPreset !== 'function') {
    appendSystemMessage('Layout manager not ready.');
    return;
  }
  const suggestion = suggestedPresetName($('prof-char-name').value, $('prof-name').value);
  const answer = window.prompt('Name for this layout preset:', suggestion);
  if (answer === null || answer === undefined || String(answer).trim() === '') return;
  try {
    const newId = await window.__brimbleSaveCustomPreset(String(answer).trim());
    populateLayoutDropdown(newId);
  } catch (e) {
    appendSystemMessage('Failed to save layout: ' + errorText(e));
  }
}

// Arm the automatic login (or end the last one), announce, connect; the backend reports
// "connected" before it answers, so the layout comes after the connected state.
async function connectProfile(profile, announce, failure) {
  await autoLogin.start(profile);
  connectedTo = { host: profile.host, port: profile.port };
  appendSystemMessage(announce + serverText() + '...');
  try {
    await invoke('connect', { host: profile.host, port: profile.port });
  } catch (e) {
    appendSystemMessage(failure + errorText(e));
    autoLogin.reset();
    return;
  }
  applyProfileLayout(profile);
}

// The connect attempt under way, if any: the bar shows it at once, and a click meanwhile
// starts no second one.
let connectAttempt = null;

function attemptConnect(run) {
  if (connectAttempt) return connectAttempt;
  $('connect-btn').disabled = true;
  $('status-indicator').className = 'connecting';
  const attempt = (async () => {
    try {
      await run();
    } finally {
      connectAttempt = null;
      if (!connected) {
        $('connect-btn').disabled = false;
        $('status-indicator').className = 'disconnected';
      }
    }
  })();
  connectAttempt = attempt;
  return attempt;
}

function onConnectClick() {
  return attemptConnect(async () => {
    const loading = profileLoading;
    if (loading && loading.id !== (activeProfile ? activeProfile.id : null)) await loading.done.catch(() => {});
    if (!activeProfile) {
      appendSystemMessage('Please select or create a profile first.');
      return;
    }
    await connectProfile(activeProfile, 'Connecting to ', 'Connection failed: ');
  });
}

async function onDisconnectClick() {
  autoLogin.disarm();
  try {
    await invoke('disconnect');
  } catch (e) {
    appendSystemMessage('Disconnect error: ' + errorText(e));
  }
}

function wireControls() {
  const input = $('command-input');
  input.addEventListener('keydown', onCommandKeyDown);
  $('connect-btn').addEventListener('click', () => {
    onConnectClick();
  });
  $('disconnect-btn').addEventListener('click', () => {
    onDisconnectClick();
  });
  $('profile-select').addEventListener('change', (ev) => {
    const select = ev.currentTarget;
    const v = select.value;
    const chosen = select.selectedOptions[0];
    const label = chosen ? chosen.textContent : '';
    titleChosenProfile(select);
    const go = (yes) => {
      if (!yes) keepActiveShown();
      else if (v) switchTo(v, label);
      else setActiveProfile(null);
    };
    const may = mayActivate(v, label);
    if (may === true) go(true);
    else may.then(go);
  });
  $('new-profile-btn').addEventListener('click', openNewProfile);
  $('edit-profile-btn').addEventListener('click', () => {
    openEditProfile();
  });
  $('prof-save-btn').addEventListener('click', () => {
    profileAction.run(saveProfileFromEditor);
  });
  $('prof-delete-btn').addEventListener('click', () => {
    profileAction.run(deleteProfileFromEditor);
  });
  $('prof-cancel-btn').addEventListener('click', () => hideModal('profile-modal'));
  $('prof-layout').addEventListener('change', updateLayoutUpdateButtonState);
  $('prof-layout-update').addEventListener('click', () => {
    updateSelectedLayout();
  });
  $('prof-layout-save').addEventListener('click', () => {
    saveLayoutAsNew();
  });
  $('speedwalk-cancel-btn').addEventListener('click', () => {
    invoke('speedwalk_cancel_cmd').catch((e) => appendSystemMessage('Cancel error: ' + errorText(e)));
  });
  // The audio context may only start from a user gesture.
  document.addEventListener('click', () => audio.unlock(), { once: true });
  document.addEventListener('keydown', () => audio.unlock(), { once: true });
}

// ---- Banners ------------------------------------------------------------------

function openExternal(url) {
  invoke('open_external_url', { url }).catch(() => {});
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
  settingsDialog.buildSettingsSidebar();
  settingsDialog.showSection('community-section');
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

async function offerUpdate(answer) {
  try {
    const offer = parseUpdateOffer(await answer);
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

// A performance mark at the first frame that shows what start-up just filled in.
const PROFILES_SHOWN_MARK = 'brimble-profiles-shown';
function markShown(name, detail) {
  const perf = window.performance;
  if (!perf || typeof perf.mark !== 'function' || typeof window.requestAnimationFrame !== 'function') return;
  window.requestAnimationFrame(() => perf.mark(name, { detail }));
}

function profileListDetail() {
  const select = $('profile-select');
  return select ? { options: select.options.length, chosen: select.value } : null;
}

// A page loaded again during a connection has learnt of it by now: it keeps it.
async function autoConnect() {
  const p = activeProfile;
  if (!p || p.auto_connect !== true || connected) return;
  await attemptConnect(() => connectProfile(p, 'Auto-connecting to ', 'Auto-connect failed: '));
}

// The reads of start-up that depend on nothing, all sent at once; each step takes its
// answer when it comes to it, so the profile list does not wait for round trips of
// the steps before it.
function startupReads() {
  const read = (command) => {
    const answer = invoke(command);
    answer.catch(() => {}); // each step reports its own failures
    return answer;
  };
  return { updateInfo: read('get_update_info'), profiles: read('get_profiles'), settings: read('get_settings') };
}

// The plugin-update check of start-up, which runs beside the later steps.
export let pluginUpdateCheck = Promise.resolve();

async function init() {
  await step('disclaimer', async () => {
    if (disclaimerAccepted()) return;
    if (!(await showDisclaimer())) appendSystemMessage(DISCLAIMER_TEXTS.notRemembered);
  });
  const early = startupReads();
  // The catalogue answers over the network: its banner takes its place (below the update
  // banner) whenever it comes, and nothing else waits for it.
  pluginUpdateCheck = step('plugin updates', offerPluginUpdates);
  await step('update offer', () => offerUpdate(early.updateInfo));
  await step('commands', () => {
    registerBuiltinCommands({ togglePalette, openThemeEditor, message: appendSystemMessage });
    initCommandPalette();
  });
  // Keybindings, theme and scale take the settings read at the start, with no round trip
  // of their own.
  const settingsRead = () => early.settings;
  await Promise.all([
    step('keybindings', () => loadKeybindings(settingsRead)),
    step('appearance', async () => {
      await loadTheme(settingsRead);
      initThemeSelector();
      await loadScaleSettings(settingsRead);
    }),
  ]);
  background('player settings', loadPlayerSettings);
  background('custom titles', loadCustomTitles);
  background('log settings', loadLogSettings);
  await step('layout engine', async () => {
    background('layout', initLayout);
    window.__brimbleLayout = { addPanelToZone, getPluginZone, getPanelIndex, floatPanel, dockPanel, isFloating };
  });
  await step('profiles', () => loadProfiles(early));
  markShown(PROFILES_SHOWN_MARK, profileListDetail());
  // The Helpers window and the catalogue load beside the later steps.
  const deferred = deferredFeatures.loadAll();
  await step('plugins', () => pluginStart.start());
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
  await step('deferred features', () => deferred);
}

const pluginStart = createPluginStart({ invoke, loadAllPlugins, withSettings, errorText, doc: document });

// ---- Globals and handlers wired at load ---------------------------------------

window.__brimbleLayout = null;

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

// ---- Helpers window and community catalogue ------------------------------------

const deferredFeatures = createDeferredFeatures({
  getProfile: () => activeProfile,
  message: appendSystemMessage,
  uuidv4,
  showModal,
  hideModal,
  report: (name, e) => console.error('[startup] ' + name + ' failed:', e),
});

publishThemeFunctions();
wireModals();
wireControls();
initResetLayout();
sessionLog.wireLogControls();
settingsDialog.wire();
initWipeLocalData();

document.addEventListener('keydown', (ev) => {
  if (!strayKeyGoesToInput(ev, document.activeElement, anyModalOpen())) return;
  const input = document.getElementById('command-input');
  if (input) input.focus();
});

export const startup = init();
