// Page-wide helpers with no DOM dependency.

// A copy of a text that shares nothing with the text it came from. The script engine's
// slices, and slices of texts joined from them, keep the whole original alive: a few
// characters kept from a long line would hold all of it.
export function ownText(s) {
  return JSON.parse(JSON.stringify(s));
}

// Text as HTML element content. Quotes are left alone: never use the result
// inside an attribute value.
export function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/\u00a0/g, '&nbsp;');
}

// The three markup characters only: what logs and the changelog write.
const MARKUP = /[&<>]/;
const MARKUP_ALL = /[&<>]/g;
const ENTITY = { '&': '&amp;', '<': '&lt;', '>': '&gt;' };
export function escHtml(str) {
  const s = String(str);
  // Most game text holds none of them: one test, no copy.
  return MARKUP.test(s) ? s.replace(MARKUP_ALL, (c) => ENTITY[c]) : s;
}

// A text as it stands between the quotes of a JSON string, the same as JSON.stringify
// writes it (a lone surrogate as its \u escape). Most game text needs no escape: one
// test, no copy.
// eslint-disable-next-line no-control-regex
const JSON_SPECIAL = /["\\\u0000-\u001f\ud800-\udfff]/;
export function jsonBody(str) {
  const s = String(str);
  return JSON_SPECIAL.test(s) ? JSON.stringify(s).slice(1, -1) : s;
}

// escHtml, then jsonBody: text that needs neither is tested once.
// eslint-disable-next-line no-control-regex
const MARKUP_OR_JSON = /[&<>"\\\u0000-\u001f\ud800-\udfff]/;
export function escHtmlJson(str) {
  const s = String(str);
  return MARKUP_OR_JSON.test(s) ? jsonBody(escHtml(s)) : s;
}

// A banner's link: a click runs `onClick` and goes nowhere.
export function bannerLink(id, label, onClick, doc = document) {
  const a = doc.createElement('a');
  a.id = id;
  a.href = '#';
  a.textContent = label;
  a.addEventListener('click', (ev) => {
    ev.preventDefault();
    onClick();
  });
  return a;
}

// An element with a class and a text; the document is looked up only when called.
export function el(tag, cls, text, doc = document) {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Version-4 UUID text, lower case, from the ordinary pseudo-random generator.
export function uuidv4() {
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (c) => {
    const r = (Math.random() * 16) | 0;
    return (c === 'x' ? r : (r & 0x3) | 0x8).toString(16);
  });
}

// The Save, Create or Delete of a dialog, one run per opening: a click while the action it
// started still waits does nothing, where it would store the record a second time.
// run(job) calls job(current), current() telling whether the dialog is still in the opening
// the click came in, so that a save that ends late does not close a later opening.
export function oncePerOpening() {
  let opening = 0;
  let busy = -1;
  return {
    opened() {
      opening++;
    },
    async run(job) {
      if (busy === opening) return;
      const mine = (busy = opening);
      try {
        await job(() => mine === opening);
      } finally {
        if (busy === mine) busy = -1;
      }
    },
  };
}

const TEXT_FIELDS = new Set(['INPUT', 'SELECT', 'TEXTAREA']);

// Whether a key press outside any text field should move the focus to the
// command input, so that the character lands there.
export function strayKeyGoesToInput(key, activeElement, modalOpen) {
  if (modalOpen) return false;
  if (activeElement) {
    if (activeElement.id === 'command-input') return false;
    if (TEXT_FIELDS.has(String(activeElement.tagName).toUpperCase())) return false;
  }
  if (key.ctrlKey || key.altKey || key.metaKey) return false;
  return typeof key.key === 'string' && [...key.key].length === 1;
}

function nonEmptyText(v) {
  return typeof v === 'string' && v !== '';
}

// The update offer from its JSON text: the offer object when an update is
// offered, else null. Throws when the text is not JSON.
export function parseUpdateOffer(text) {
  if (!nonEmptyText(text)) return null;
  const offer = JSON.parse(text);
  if (!offer || typeof offer !== 'object' || offer.update_available !== true) return null;
  return offer;
}

// What the update banner shows for an offer.
export function updateBannerModel(offer) {
  const version = nonEmptyText(offer.latest_version) ? offer.latest_version : '?';
  // Only a link the program opens (http or https) gets one.
  const web = (u) => (nonEmptyText(u) && (u.startsWith('http://') || u.startsWith('https://')) ? u : null);
  return {
    text: 'A new version of Brimble Desktop is available (v' + version + ')',
    changelogUrl: web(offer.changelog_url),
    downloadUrl: web(offer.download_url),
  };
}

function present(v) {
  return v !== undefined && v !== null && v !== '';
}

// Display names of the installed plugins that the catalogue has newer versions of.
// `installed`: plugin id → installed version; `docs`: catalogue documents' data.
export function outdatedPluginNames(installed, docs, compare) {
  const names = [];
  for (const d of docs) {
    if (!d || typeof d !== 'object') continue;
    if (!present(d.pluginId) || !present(d.version)) continue;
    if (!Object.prototype.hasOwnProperty.call(installed, d.pluginId)) continue;
    const have = installed[d.pluginId];
    if (!present(have)) continue;
    if (compare(have, d.version) < 0) names.push(present(d.name) ? String(d.name) : String(d.pluginId));
  }
  return names;
}

export function pluginUpdateText(names) {
  return names.length === 1
    ? 'Plugin update available: ' + names[0]
    : names.length + ' plugin updates available';
}
