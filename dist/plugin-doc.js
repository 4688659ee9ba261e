// README rendering and plugin avatars, for the plugin manager and the community
// catalogue. No DOM needed.
import { esc } from './page-util.js';

// Escaped text with `code` spans and **bold**.
function inline(text) {
  const parts = String(text).split('`');
  let out = '';
  for (let i = 0; i < parts.length; i++) {
    // An unpaired backtick stays a backtick.
    if (i % 2 === 1 && i < parts.length - 1) out += '<code>' + esc(parts[i]) + '</code>';
    else out += (i % 2 === 1 ? '`' : '') + esc(parts[i]).replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>');
  }
  return out;
}

// A README as markup: "# " title lines dropped, "##"/"###" headings, "-"/"*"
// bullets with indented continuation lines, paragraphs; every text escaped.
export function renderPluginDoc(markdown) {
  const lines = String(markdown === undefined || markdown === null ? '' : markdown).split(/\r?\n/);
  const out = [];
  let para = [];
  let items = null;
  const endPara = () => {
    if (para.length) out.push('<p>' + inline(para.join(' ')) + '</p>');
    para = [];
  };
  const endList = () => {
    if (items) out.push('<ul>' + items.map((t) => '<li>' + inline(t) + '</li>').join('') + '</ul>');
    items = null;
  };
  for (const raw of lines) {
    const line = raw.trimEnd();
    if (line.trim() === '') {
      endPara();
      endList();
      continue;
    }
    if (/^#\s/.test(line)) {
      endPara();
      endList();
      continue;
    }
    const heading = /^(#{2,3})\s+(.*)$/.exec(line);
    if (heading) {
      endPara();
      endList();
      const tag = heading[1].length === 2 ? 'h3' : 'h4';
      out.push('<' + tag + '>' + inline(heading[2]) + '</' + tag + '>');
      continue;
    }
    const bullet = /^[-*]\s+(.*)$/.exec(line);
    if (bullet) {
      endPara();
      if (!items) items = [];
      items.push(bullet[1]);
      continue;
    }
    if (items && /^\s/.test(line)) {
      items[items.length - 1] += ' ' + line.trim();
      continue;
    }
    endList();
    para.push(line.trim());
  }
  endPara();
  endList();
  return out.join('\n');
}

const AVATAR_COLOURS = ['#e06c75', '#61afef', '#98c379', '#c678dd', '#e5c07b', '#56b6c2', '#d19a66', '#be5046', '#7f8fa6', '#3fb68b'];

// One of ten fixed colours, by a 32-bit rolling hash of the name.
export function pluginAvatarColor(name) {
  let h = 0;
  const s = String(name === undefined || name === null ? '' : name);
  for (let i = 0; i < s.length; i++) h = (Math.imul(h, 31) + s.charCodeAt(i)) | 0;
  return AVATAR_COLOURS[Math.abs(h) % 10];
}
