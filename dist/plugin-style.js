// Scoping of a plugin panel's style sheet to its own container, and the attribute
// selectors that name a plugin. No DOM needed.

// A value as a double-quoted CSS string.
export function cssString(value) {
  let out = '"';
  for (const ch of String(value)) {
    const c = ch.codePointAt(0);
    if (ch === '"' || ch === '\\') out += '\\' + ch;
    else if (c === 0) out += '\ufffd';
    else if (c < 0x20 || c === 0x7f) out += '\\' + c.toString(16) + ' ';
    else out += ch;
  }
  return out + '"';
}

// `[name="value"]`, safe for any value.
export function attrSelector(name, value) {
  return '[' + name + '=' + cssString(value) + ']';
}

// At-rules whose blocks hold ordinary rules: those rules are scoped, the head is not.
const GROUPING = new Set(['media', 'supports', 'layer', 'container', 'document', 'scope', 'starting-style']);

// Splits a selector list at its top-level commas (not inside (), [] or strings).
export function splitSelectors(text) {
  const parts = [];
  let depth = 0;
  let quote = null;
  let cur = '';
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quote) {
      cur += ch;
      if (ch === '\\' && i + 1 < text.length) cur += text[++i];
      else if (ch === quote) quote = null;
      continue;
    }
    if (ch === '"' || ch === "'") quote = ch;
    else if (ch === '(' || ch === '[') depth++;
    else if ((ch === ')' || ch === ']') && depth > 0) depth--;
    else if (ch === ',' && depth === 0) {
      parts.push(cur);
      cur = '';
      continue;
    }
    cur += ch;
  }
  parts.push(cur);
  return parts;
}

// Index just past the end of a comment or string starting at i, else i.
function skipOpaque(css, i) {
  if (css[i] === '/' && css[i + 1] === '*') {
    const end = css.indexOf('*/', i + 2);
    return end < 0 ? css.length : end + 2;
  }
  const q = css[i];
  if (q === '"' || q === "'") {
    let j = i + 1;
    while (j < css.length && css[j] !== q && css[j] !== '\n') j += css[j] === '\\' ? 2 : 1;
    return Math.min(css.length, j + 1);
  }
  return i;
}

// Index of the "}" that closes the block whose "{" is at `open` (or the text's end).
function blockEnd(css, open) {
  let depth = 0;
  let i = open;
  while (i < css.length) {
    const j = skipOpaque(css, i);
    if (j !== i) {
      i = j;
      continue;
    }
    if (css[i] === '{') depth++;
    else if (css[i] === '}' && --depth === 0) return i;
    i++;
  }
  return css.length;
}

function atRuleName(prelude) {
  const m = /^@(-[a-z]+-)?([a-z-]+)/i.exec(prelude.trim());
  return m ? m[2].toLowerCase() : null;
}

// Rewrites a style sheet so that its rules reach only elements inside the
// container that carries data-plugin="<pluginId>".
export function scopeCss(css, pluginId) {
  const prefix = attrSelector('data-plugin', pluginId);
  const text = String(css);
  const scopeList = (sel) =>
    splitSelectors(sel.replace(/\/\*[\s\S]*?\*\//g, ''))
      .map((p) => p.trim())
      .map((p) => prefix + ' ' + p)
      .join(', ');

  // Scopes the rules of text[from, to); returns the rewritten text.
  const run = (from, to) => {
    let out = '';
    let start = from; // start of the current prelude
    let i = from;
    while (i < to) {
      const j = skipOpaque(text, i);
      if (j !== i) {
        i = j;
        continue;
      }
      const ch = text[i];
      if (ch === ';' || ch === '}') {
        // statement at-rules and stray text pass unchanged
        out += text.slice(start, i + 1);
        start = i + 1;
        i++;
        continue;
      }
      if (ch !== '{') {
        i++;
        continue;
      }
      const prelude = text.slice(start, i);
      const end = Math.min(blockEnd(text, i), to);
      const lead = prelude.match(/^\s*/)[0];
      const head = prelude.slice(lead.length);
      const close = end < to ? '}' : '';
      if (head.startsWith('@')) {
        const body = GROUPING.has(atRuleName(head)) ? run(i + 1, end) : text.slice(i + 1, end);
        out += prelude + '{' + body + close;
      } else {
        out += lead + scopeList(head) + ' {' + text.slice(i + 1, end) + close;
      }
      i = end + 1;
      start = i;
    }
    return out + text.slice(start, to);
  };
  return run(0, text.length);
}
