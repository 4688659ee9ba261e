// The trigger wizard's patterns, previews, summary and record, without a DOM.

export const MODE_NAMES = {
  exact: 'Exact match',
  contains: 'Contains',
  starts: 'Starts with',
  variable: 'Pattern match',
  wordlist: 'Word list',
};

export const ACTION_NAMES = {
  highlight: 'Highlight line',
  command: 'Send command',
  message: 'Show message',
  sound: 'Play sound',
  notify: 'Desktop notification',
};

export const TEXTS = {
  enterText: 'Enter text above to see a preview',
  addWords: 'Add words above to see a preview',
  sample: 'Sample trigger text',
  noProfile: 'Select a profile first.',
  created: 'Trigger created: ',
};

export const PROMPT = '^(?:> )?';
const NAME_MAX = 30;

// Regular-expression characters get a backslash. The asterisk too: outside "variable"
// mode it means the text itself, and a bare "*" at the start would not compile.
export function escapeText(text) {
  return String(text).replace(/[.+?^${}()|[\]\\*]/g, '\\$&');
}

const quoted = (words) => words.map((w) => '"' + w + '"').join(', ');

// s: {mode, text, words, excludes, wordMode}
export function previewText(s) {
  if (s.mode === 'wordlist') {
    if (s.words.length === 0) return TEXTS.addWords;
    let p = 'Lines containing ' + (s.wordMode === 'all' ? 'all of: ' : 'any of: ') + quoted(s.words);
    if (s.excludes.length > 0) p += ' \u2014 excluding: ' + quoted(s.excludes);
    return p;
  }
  const t = String(s.text).trim();
  if (t === '') return TEXTS.enterText;
  if (s.mode === 'contains') return 'Any line containing "' + t + '"';
  if (s.mode === 'starts') return 'Any line starting with "' + t + '"';
  if (s.mode === 'variable') return '"' + t.split('*').join('(anything)') + '"';
  return '"' + t + '"';
}

export function buildPattern(s) {
  if (s.mode === 'wordlist') {
    const words = s.words.map(escapeText);
    let p = '';
    if (s.excludes.length > 0) p += '^(?!.*(?:' + s.excludes.map(escapeText).join('|') + '))';
    if (s.wordMode === 'all') p += words.map((w) => '(?=.*' + w + ')').join('') + '.*';
    else p += '.*(?:' + words.join('|') + ')';
    return p;
  }
  const t = String(s.text).trim();
  if (s.mode === 'variable') return PROMPT + t.split('*').map(escapeText).join('.+') + '$';
  const e = escapeText(t);
  if (s.mode === 'contains') return e;
  if (s.mode === 'starts') return PROMPT + e;
  return PROMPT + e + '$';
}

// The text the summary and the default name stand for.
export function matchText(s) {
  return s.mode === 'wordlist' ? s.words.join(', ') : String(s.text).trim();
}

export function defaultName(s) {
  const t = matchText(s);
  return t.length > NAME_MAX ? t.slice(0, NAME_MAX) + '...' : t;
}

// a: {kind, fg, useFg, bg, useBg, bold, wholeLine, command, message, sound, notifyTitle, notifyBody}
export function buildAction(a) {
  const tr = (v) => String(v ?? '').trim();
  switch (a.kind) {
    case 'command':
      return { type: 'SendCommand', command: tr(a.command) };
    case 'message':
      return { type: 'LocalMessage', message: tr(a.message) };
    case 'sound':
      return { type: 'PlaySound', path: tr(a.sound) };
    case 'notify':
      return { type: 'ShowNotification', title: tr(a.notifyTitle), body: tr(a.notifyBody) };
    default:
      return {
        type: 'Highlight',
        fg: a.useFg ? String(a.fg).toLowerCase() : null,
        bg: a.useBg ? String(a.bg).toLowerCase() : null,
        bold: !!a.bold,
        italic: false,
        highlight_entire_line: !!a.wholeLine,
      };
  }
}

export function actionDetail(a) {
  if (a.kind === 'highlight' || !ACTION_NAMES[a.kind]) {
    const parts = [];
    if (a.useFg) parts.push('text: ' + a.fg);
    if (a.useBg) parts.push('bg: ' + a.bg);
    if (a.bold) parts.push('bold');
    return parts.length ? parts.join(', ') : 'default colors';
  }
  const v = { command: a.command, message: a.message, sound: a.sound, notify: a.notifyBody }[a.kind];
  return v === undefined || v === null || String(v) === '' ? '(none)' : String(v);
}

// The two lines of step 3's summary.
export function summaryLines(s, a) {
  const kind = ACTION_NAMES[a.kind] ? a.kind : 'highlight';
  return [
    'Match: ' + MODE_NAMES[s.mode] + ' "' + matchText(s) + '"',
    'Action: ' + ACTION_NAMES[kind] + ' \u2014 ' + actionDetail(a),
  ];
}

// Whether the match step has what the pattern needs.
export function hasMatch(s) {
  return s.mode === 'wordlist' ? s.words.length > 0 : String(s.text).trim() !== '';
}

// Adds a trimmed word to one list; false when empty or already there.
export function addWord(list, word) {
  const w = String(word ?? '').trim();
  if (w === '' || list.includes(w)) return false;
  list.push(w);
  return true;
}

// s: the match state; a: the action state; colour: the condition's colour or null.
export function buildTrigger(s, a, { id, name, group, colour }) {
  const n = String(name ?? '').trim();
  return {
    id,
    name: n === '' ? matchText(s) : n,
    pattern: buildPattern(s),
    is_regex: true,
    group: String(group ?? '').trim(),
    enabled: true,
    sort_order: 0,
    actions: [buildAction(a)],
    response_delay_enabled: false,
    response_delay_min_ms: 0,
    response_delay_max_ms: 0,
    color_match: colour ? { fg: colour, bg: null } : null,
  };
}
