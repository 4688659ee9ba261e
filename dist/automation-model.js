// The automation records as the Helpers window writes them, and what its lists show.
// No DOM here: the views hand in the fields' texts and get records or a field error.

// The action kinds of the action list editor, in selector order. `field`: the one text
// field of the kind (null: its own controls), whose placeholder is its name unless given.
export const ACTION_TYPES = [
  { type: 'SendCommand', label: 'Send Command', field: 'command' },
  { type: 'Highlight', label: 'Highlight', field: null },
  { type: 'PlaySound', label: 'Play Sound', field: 'path', placeholder: 'path to sound file' },
  { type: 'StartTimer', label: 'Start Timer', field: 'timer_name' },
  { type: 'StopTimer', label: 'Stop Timer', field: 'timer_name' },
  { type: 'LocalMessage', label: 'Local Message', field: 'message' },
  { type: 'SpeakText', label: 'Speak Text', field: 'text' },
  { type: 'RunScript', label: 'Run Script', field: 'function_name' },
  { type: 'ShowNotification', label: 'Desktop Notification', field: null },
];

export const HIGHLIGHT_DEFAULT_FG = '#ffff00';
export const HIGHLIGHT_DEFAULT_BG = '#000000';

export const SOUND_FILTERS = [{ name: 'Audio', extensions: ['wav', 'mp3', 'ogg', 'flac', 'aac', 'm4a'] }];

export const TEXTS = {
  noProfile: 'Select a profile first to open Helpers.',
  saveFailed: 'Failed to save profile: ',
  soundError: 'Sound error: ',
  selectSound: 'Select Sound File',
  discardTitle: 'Unsaved Changes',
  discardQuestion: 'Discard the changes made in this editor?',
};

// The four lists: their empty line and the "Delete All" texts.
export const LISTS = {
  triggers: { empty: 'No triggers configured', plural: 'triggers', title: 'Delete All Triggers' },
  aliases: { empty: 'No aliases configured', plural: 'aliases', title: 'Delete All Aliases' },
  timers: { empty: 'No timers configured', plural: 'timers', title: 'Delete All Timers' },
  vitals_triggers: { empty: 'No vitals triggers configured', plural: 'vitals triggers', title: 'Delete All Vitals Triggers' },
};

export function deleteAllQuestion(list, count) {
  return 'Delete all ' + count + ' ' + LISTS[list].plural + '? This cannot be undone.';
}

export function deleteAllMessage(list, count) {
  return 'Deleted all ' + count + ' ' + LISTS[list].plural + '.';
}

// A field the backend's record reader would refuse. The editor shows `message` and
// stays open, so the page copy never holds a value that makes every later save fail.
export class FieldError extends Error {
  constructor(field, message) {
    super(message);
    this.field = field;
  }
}

export const U32_MAX = 4294967295;

// A whole-number field: empty or not a number gives `fallback`; a fraction, a negative
// number or one above `max` is refused.
export function readWholeNumber(text, { field, label, max = Number.MAX_SAFE_INTEGER, fallback = 0 }) {
  const t = String(text ?? '').trim();
  if (t === '') return fallback;
  const n = Number(t);
  if (Number.isNaN(n)) return fallback;
  if (!Number.isInteger(n) || n < 0 || n > max) {
    throw new FieldError(field, label + ': enter a whole number from 0 to ' + max + '.');
  }
  return n;
}

// A decimal field: not a number gives `fallback`, and so does 0 when `zeroIsUnset`.
export function readDecimal(text, fallback, zeroIsUnset = false) {
  const n = parseFloat(String(text ?? ''));
  if (!Number.isFinite(n)) return fallback;
  if (zeroIsUnset && n === 0) return fallback;
  return n;
}

// How a stored decimal shows in its field: a zero or missing value as the default.
export function decimalShown(value, fallback, zeroIsUnset = false) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return String(fallback);
  if (zeroIsUnset && value === 0) return String(fallback);
  return String(value);
}

const trim = (v) => String(v ?? '').trim();

// f: {name, pattern, isRegex, group, enabled, delayEnabled, delayMin, delayMax, actions}
export function triggerFromEditor(f, edited, newId) {
  const min = readWholeNumber(f.delayMin, { field: 'delayMin', label: 'Min (ms)' });
  const max = readWholeNumber(f.delayMax, { field: 'delayMax', label: 'Max (ms)' });
  return {
    id: edited ? edited.id : newId,
    name: trim(f.name),
    pattern: String(f.pattern ?? ''),
    is_regex: !!f.isRegex,
    group: trim(f.group),
    enabled: !!f.enabled,
    sort_order: edited && Number.isInteger(edited.sort_order) ? edited.sort_order : 0,
    actions: f.actions,
    response_delay_enabled: !!f.delayEnabled,
    response_delay_min_ms: min,
    response_delay_max_ms: max,
    color_match: edited && edited.color_match ? edited.color_match : null,
  };
}

// f: {name, pattern, isRegex, expansion, group, enabled}
export function aliasFromEditor(f, edited, newId) {
  return {
    id: edited ? edited.id : newId,
    name: trim(f.name),
    pattern: String(f.pattern ?? ''),
    is_regex: !!f.isRegex,
    expansion: String(f.expansion ?? ''),
    group: trim(f.group),
    enabled: !!f.enabled,
    sort_order: edited && Number.isInteger(edited.sort_order) ? edited.sort_order : 0,
  };
}

export const TIMER_DEFAULTS = { duration: 10, min: 5, max: 15, warningOffset: 5 };

// f: {name, group, enabled, duration, isRandom, minDuration, maxDuration, repeating,
//     maxRepeats, autoStart, actions, warningEnabled, warningOffset, warningActions}
// The warning's message and sound have no control: they are kept as loaded.
export function timerFromEditor(f, edited, newId) {
  const d = TIMER_DEFAULTS;
  return {
    id: edited ? edited.id : newId,
    name: trim(f.name),
    group: trim(f.group),
    enabled: !!f.enabled,
    sort_order: edited && Number.isInteger(edited.sort_order) ? edited.sort_order : 0,
    duration_secs: readDecimal(f.duration, d.duration, true),
    is_random_duration: !!f.isRandom,
    min_duration_secs: readDecimal(f.minDuration, d.min, true),
    max_duration_secs: readDecimal(f.maxDuration, d.max, true),
    is_repeating: !!f.repeating,
    max_repeat_count: readWholeNumber(f.maxRepeats, { field: 'maxRepeats', label: 'Max repeats', max: U32_MAX }),
    auto_start_on_connect: !!f.autoStart,
    actions: f.actions,
    warning_enabled: !!f.warningEnabled,
    warning_offset_secs: readDecimal(f.warningOffset, d.warningOffset, true),
    warning_actions: f.warningActions,
    warning_message: edited && typeof edited.warning_message === 'string' ? edited.warning_message : '',
    warning_sound: edited && typeof edited.warning_sound === 'string' ? edited.warning_sound : null,
  };
}

export const VITALS_FIELDS = ['HP', 'GP', 'XP', 'Burden'];
export const COMPARISONS = [
  { value: 'LessThan', symbol: '<' },
  { value: 'LessThanOrEqual', symbol: '<=' },
  { value: 'GreaterThan', symbol: '>' },
  { value: 'GreaterThanOrEqual', symbol: '>=' },
  { value: 'Equal', symbol: '==' },
];

// f: {name, field, comparison, value, isPercentage, enabled, actions, cooldown}
export function vitalsFromEditor(f, edited, newId) {
  return {
    id: edited ? edited.id : newId,
    name: trim(f.name),
    field: f.field,
    comparison: f.comparison,
    value: readDecimal(f.value, 0),
    is_percentage: !!f.isPercentage,
    enabled: !!f.enabled,
    actions: f.actions,
    cooldown_secs: readDecimal(f.cooldown, 0),
  };
}

const text = (v) => (v === null || v === undefined ? '' : String(v));

// What one list row shows: {name, summary, group}.
export function triggerRow(t) {
  return { name: text(t.name) || text(t.pattern), summary: text(t.pattern), group: text(t.group) };
}

export function aliasRow(a) {
  return {
    name: text(a.name) || text(a.pattern),
    summary: text(a.pattern) + ' \u2192 ' + text(a.expansion),
    group: text(a.group),
  };
}

export function timerRow(t) {
  return {
    name: text(t.name),
    summary: text(t.duration_secs) + 's' + (t.is_repeating ? ' (repeat)' : ''),
    group: text(t.group),
  };
}

export function comparisonSymbol(c) {
  const found = COMPARISONS.find((x) => x.value === c);
  return found ? found.symbol : text(c);
}

export function vitalsRow(v) {
  return {
    name: text(v.name),
    summary: text(v.field) + ' ' + comparisonSymbol(v.comparison) + ' ' + text(v.value) + (v.is_percentage ? '%' : ''),
    group: '',
  };
}
