// Session-log lines and file names, with no DOM: the three line forms (HTML, plain
// text, ANSI), the time stamp and the name of a new log file.
import { escHtml, escHtmlJson, jsonBody } from './page-util.js';
import { sgrCodes } from './output-view.js';

export { escHtml };

const two = (n) => String(n).padStart(2, '0');

export function getLogTimestamp(now = new Date()) {
  return '[' + two(now.getHours()) + ':' + two(now.getMinutes()) + ':' + two(now.getSeconds()) + ']';
}

// Plugins may hand back any segment: only "#" and six hex digits reach a style.
const HEX6 = /^#[0-9a-fA-F]{6}$/;
const hexColour = (v) => (typeof v === 'string' && HEX6.test(v) ? v : null);
const textOf = (s) => (s && s.text !== undefined && s.text !== null ? String(s.text) : '');
const list = (segments) => (Array.isArray(segments) ? segments : []);
const flagsOf = (s) => (s.bold ? 1 : 0) | (s.italic ? 2 : 0) | (s.underline ? 4 : 0);

// What a look (colours and bold, italic, underline) opens with in a form, made once per
// look: a flood repeats a few looks on every line. Keyed by the colours as they came.
function looks(make) {
  const LOOKS = 1024;
  let byFg = new Map();
  let count = 0;
  return (fg, bg, flags) => {
    let byBg = byFg.get(fg);
    if (byBg === undefined) byFg.set(fg, (byBg = new Map()));
    let opens = byBg.get(bg);
    if (opens === undefined) {
      if (++count > LOOKS) {
        byFg = new Map([[fg, (byBg = new Map())]]);
        count = 1;
      }
      byBg.set(bg, (opens = []));
    }
    let open = opens[flags];
    if (open === undefined) open = opens[flags] = make(hexColour(fg), hexColour(bg), flags);
    return open;
  };
}

function spanLook(fg, bg, flags) {
  let style = fg ? 'color: ' + fg : '';
  if (bg) style = style ? style + '; background-color: ' + bg : 'background-color: ' + bg;
  let cls = flags & 1 ? 'bold' : '';
  if (flags & 2) cls = cls ? cls + ' italic' : 'italic';
  if (flags & 4) cls = cls ? cls + ' underline' : 'underline';
  if (!style && !cls) return '';
  let open = '<span';
  if (style) open += ' style="' + style + '"';
  if (cls) open += ' class="' + cls + '"';
  return open + '>';
}

// A colour that is no "#" and six hex digits adds no parameter.
function sgrLook(fg, bg, flags) {
  const codes = sgrCodes({ bold: flags & 1, italic: flags & 2, underline: flags & 4, fg, bg });
  return codes ? '\x1b[' + codes + 'm' : '';
}

const spanOpen = looks(spanLook);
const sgrOpen = looks(sgrLook);
const spanOpenJson = looks((fg, bg, flags) => jsonBody(spanLook(fg, bg, flags)));
const sgrOpenJson = looks((fg, bg, flags) => jsonBody(sgrLook(fg, bg, flags)));
const RESET = '\x1b[0m';

// Each form pushes a line's pieces onto `parts` and answers their length: a log joins
// the pieces of many lines at once, cheaper than a text per line. A segment with a
// look is `open` + text + `close`.
function pushRuns(parts, segments, openOf, close, textFor) {
  let n = 0;
  for (const s of list(segments)) {
    const text = textFor(textOf(s));
    const open = s && typeof s === 'object' ? openOf(s.fg, s.bg, flagsOf(s)) : '';
    if (open) {
      parts.push(open, text, close);
      n += open.length + text.length + close.length;
    } else {
      parts.push(text);
      n += text.length;
    }
  }
  return n;
}

const asIs = (text) => text;
const noLook = () => '';
const pushHtml = (parts, segments) => pushRuns(parts, segments, spanOpen, '</span>', escHtml);
const pushPlain = (parts, segments) => pushRuns(parts, segments, noLook, '', asIs);
const pushAnsi = (parts, segments) => pushRuns(parts, segments, sgrOpen, RESET, asIs);
// The same pieces as they stand inside a JSON string, for a call that goes encoded.
const pushHtmlJson = (parts, segments) => pushRuns(parts, segments, spanOpenJson, '</span>', escHtmlJson);
const pushPlainJson = (parts, segments) => pushRuns(parts, segments, noLook, '', jsonBody);
const pushAnsiJson = (parts, segments) => pushRuns(parts, segments, sgrOpenJson, jsonBody(RESET), jsonBody);
const FORMS = { html: pushHtml, plain: pushPlain };
const JSON_FORMS = { html: pushHtmlJson, plain: pushPlainJson };

const joined = (push, ...args) => {
  const parts = [];
  push(parts, ...args);
  return parts.join('');
};

export const segmentsToHtml = (segments) => joined(pushHtml, segments);
export const segmentsToPlain = (segments) => joined(pushPlain, segments);
export const segmentsToAnsi = (segments) => joined(pushAnsi, segments);

// One logged game line in `format` ("html", "plain", anything else ANSI), behind the
// time-stamp prefix (empty without time stamps), pushed onto `parts`; with `json`, its
// pieces as they stand inside a JSON string (see jsonBody).
export function pushLogLine(parts, format, segments, prefix = '', json = false) {
  let lead = format !== 'html' ? prefix : prefix ? '<span class="ts">' + escHtml(prefix) + '</span>' : '';
  if (json) lead = jsonBody(lead);
  if (lead) parts.push(lead);
  const push = (json ? JSON_FORMS : FORMS)[format] ?? (json ? pushAnsiJson : pushAnsi);
  return lead.length + push(parts, segments);
}

export const formatLogLine = (format, segments, prefix = '') => joined(pushLogLine, format, segments, prefix);

// One logged typed command.
export function formatLogCommand(format, cmd, prefix = '') {
  const text = String(cmd);
  if (format === 'html') {
    return (prefix ? '<span class="ts">' + escHtml(prefix) + '</span>' : '') + '<span class="sent">&gt; ' + escHtml(text) + '</span>';
  }
  return prefix + '> ' + text;
}

export function logExtension(format) {
  if (format === 'html') return 'html';
  if (format === 'ansi') return 'log';
  return 'txt';
}

// The character as the log names it: "session" without one.
export function logCharacter(name) {
  return typeof name === 'string' && name !== '' ? name : 'session';
}

// The character inside a file name: the backend takes one name, not a path.
export function fileSafeCharacter(name) {
  // eslint-disable-next-line no-control-regex
  return logCharacter(name).replace(/[/\\\u0000-\u001f\u007f]/g, '-');
}

// character_YYYY-MM-DD_HH-MM.ext; `taken` holds names already used in the folder,
// which get "-2", "-3"… after the time: the backend opens no log over an existing file.
export function logFileName(character, format, now = new Date(), taken = new Set()) {
  const stem =
    fileSafeCharacter(character) +
    '_' +
    now.getFullYear() +
    '-' +
    two(now.getMonth() + 1) +
    '-' +
    two(now.getDate()) +
    '_' +
    two(now.getHours()) +
    '-' +
    two(now.getMinutes());
  const ext = '.' + logExtension(format);
  let name = stem + ext;
  for (let n = 2; taken.has(name); n++) name = stem + '-' + n + ext;
  return name;
}
