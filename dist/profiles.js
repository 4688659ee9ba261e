// Pure helpers of the profile list and the profile editor.

// The host a new profile starts with: the game this client is made for.
export const DEFAULT_GAME_HOST = 'mud.ombrelund.example';
export const DEFAULT_PORT = 4242;
export const SAMPLE_CHARACTER = 'Thistlewick';

export function summaryLabel(p) {
  return p.name + ' (' + p.host + ':' + p.port + ')';
}

// Another profile made active while connected: its automation works on the open
// connection, which stays with the server it was opened to.
export const PROFILE_SWITCH_TITLE = 'Change Profile';

export function profileSwitchQuestion(fromLabel, toLabel, server) {
  return (
    'You are connected to ' + server + ' with ' + fromLabel + '. Making ' + toLabel +
    ' the active profile puts its triggers and aliases to work on this connection in place of the current ones, ' +
    'and stops the current timers; the connection stays open. Change the profile?'
  );
}

export function profileSwitchedMessage(toLabel, server) {
  return 'Active profile: ' + toLabel + '. Its triggers and aliases now work on the connection to ' + server + '.';
}

// The list of profiles has one width and cuts a long label: its tooltip gives the chosen
// entry's label whole.
export function titleChosenProfile(select) {
  const chosen = select.selectedOptions[0];
  select.title = chosen ? chosen.textContent : '';
}

// An integer read in base 10 from the start of the field; 0 or no number gives
// `fallback`.
export function intField(text, fallback) {
  const n = parseInt(String(text ?? ''), 10);
  return Number.isNaN(n) || n === 0 ? fallback : n;
}

// The whole Profile record from the editor's fields.
// fields: { name, host, port, autoConnect, delay, autoLogin, characterName, layout }
// lists: { triggers, aliases, timers, vitals_triggers } or null for empty lists
export function profileFromFields(id, fields, lists) {
  const name = String(fields.name ?? '').trim();
  const charName = String(fields.characterName ?? '').trim();
  const layout = String(fields.layout ?? '');
  const l = lists || {};
  return {
    id,
    name: name === '' ? 'Unnamed' : name,
    host: String(fields.host ?? '').trim(),
    port: intField(fields.port, DEFAULT_PORT),
    auto_connect: fields.autoConnect === true,
    auto_login: fields.autoLogin === true,
    character_name: charName === '' ? null : charName,
    default_layout_id: layout === '' ? null : layout,
    inter_command_delay_ms: intField(fields.delay, 0),
    triggers: Array.isArray(l.triggers) ? l.triggers : [],
    aliases: Array.isArray(l.aliases) ? l.aliases : [],
    timers: Array.isArray(l.timers) ? l.timers : [],
    vitals_triggers: Array.isArray(l.vitals_triggers) ? l.vitals_triggers : [],
  };
}

// The options of the default-layout select and the value chosen in it.
export function layoutOptions(presets, selectedId) {
  const list = Array.isArray(presets) ? presets : [];
  const options = [{ value: '', text: '\u2014 None (keep current layout) \u2014', disabled: false }];
  for (const p of list) {
    options.push({ value: p.id, text: p.name + (p.builtin ? ' (built-in)' : ''), disabled: false });
  }
  const sel = selectedId === null || selectedId === undefined ? '' : String(selectedId);
  if (sel !== '' && !list.some((p) => p.id === sel)) {
    options.push({ value: sel, text: '\u2014 missing: ' + sel + ' \u2014', disabled: true });
  }
  return { options, value: sel };
}

// Whether "Update selected" is enabled for the chosen value, and its title.
export function layoutUpdateState(presets, value) {
  const list = Array.isArray(presets) ? presets : [];
  const preset = list.find((p) => p.id === value);
  if (preset && !preset.builtin) {
    return { enabled: true, title: 'Overwrite "' + preset.name + '" with the current layout', preset };
  }
  if (value) return { enabled: false, title: 'Built-in presets cannot be modified \u2014 use Save as new', preset: preset || null };
  return { enabled: false, title: 'Select a custom preset to update, or use Save as new', preset: null };
}

export function suggestedPresetName(characterName, profileName) {
  const c = String(characterName ?? '').trim();
  const n = String(profileName ?? '').trim();
  return (c || n || 'Profile') + ' layout';
}
