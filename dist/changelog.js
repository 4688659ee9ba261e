// The changelog's small Markdown: release headings, section headings and one-level
// lists with bold and code spans. Everything else is dropped; markup is shown as text.
import { escHtml } from './page-util.js';

const RELEASE = /^## \[(.+?)\]\s*-\s*(.+)/;
const SKIPPED = ['All notable', 'Format follows', 'Versioning follows'];

function inline(text) {
  return escHtml(text)
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/`(.+?)`/g, '<code style="background:var(--bg-hover);padding:1px 4px;border-radius:3px;font-size:0.95em">$1</code>');
}

export function renderChangelogMarkdown(md) {
  const out = [];
  let listOpen = false;
  const closeList = () => {
    if (listOpen) out.push('</ul>');
    listOpen = false;
  };
  for (const line of String(md ?? '').split('\n')) {
    if (/^# /.test(line)) continue;
    if (SKIPPED.some((p) => line.startsWith(p))) continue;
    if (line.trim() === '') {
      closeList();
      continue;
    }
    const release = RELEASE.exec(line);
    if (release) {
      closeList();
      out.push(
        '<h2>' +
          escHtml(release[1]) +
          ' <span style="font-weight:400;color:var(--text-muted);font-size:0.85em">\u2014 ' +
          escHtml(release[2]) +
          '</span></h2>',
      );
    } else if (line.startsWith('### ')) {
      closeList();
      out.push('<h3>' + escHtml(line.slice(4)) + '</h3>');
    } else if (line.startsWith('- ')) {
      if (!listOpen) out.push('<ul>');
      listOpen = true;
      out.push('<li>' + inline(line.slice(2)) + '</li>');
    } else if (/^\s{2,}/.test(line) && listOpen) {
      const last = out.length - 1;
      if (out[last].endsWith('</li>')) out[last] = out[last].slice(0, -5) + ' ' + inline(line.trim()) + '</li>';
    }
  }
  closeList();
  return out.join('\n');
}
