// The command palette: a search field over every registered command, grouped by
// category, run by Enter or a mouse press.
import { getCommands, executeCommand, formatKeyCombo } from './keyboard-manager.js';
import { rankCommands, paletteRows } from './palette-rank.js';
import { el } from './page-util.js';

const TEXTS = {
  placeholder: 'Type a command...',
  empty: 'No matching commands',
};

let palette = null;
let input = null;
let list = null;
let filteredCommands = [];
let selectedIndex = 0;
let visible = false;

function build() {
  palette = el('div');
  palette.id = 'command-palette';
  palette.className = 'hidden';
  const backdrop = el('div', 'cp-backdrop');
  const container = el('div', 'cp-container');
  input = el('input', 'cp-input');
  input.type = 'text';
  input.placeholder = TEXTS.placeholder;
  input.autocomplete = 'off';
  input.spellcheck = false;
  list = el('div', 'cp-list');
  container.append(input, list);
  palette.append(backdrop, container);
  document.body.appendChild(palette);
  backdrop.addEventListener('click', hide);
  input.addEventListener('input', filter);
  input.addEventListener('keydown', onKey);
  list.addEventListener('mousedown', onListMouseDown);
  list.addEventListener('mouseover', onListMouseOver);
}

function runSelected() {
  const cmd = filteredCommands[selectedIndex];
  if (!cmd) return;
  hide();
  executeCommand(cmd.id);
}

function onKey(ev) {
  if (ev.key === 'Escape') {
    ev.preventDefault();
    hide();
  } else if (ev.key === 'ArrowDown') {
    ev.preventDefault();
    if (selectedIndex < filteredCommands.length - 1) selectedIndex++;
    render();
  } else if (ev.key === 'ArrowUp') {
    ev.preventDefault();
    if (selectedIndex > 0) selectedIndex--;
    render();
  } else if (ev.key === 'Enter') {
    ev.preventDefault();
    runSelected();
  }
}

function filter() {
  filteredCommands = rankCommands(getCommands(), input.value);
  selectedIndex = 0;
  render();
}

// Rows carry their position; one pair of listeners on the list serves them all.
function itemAt(target) {
  const item = target && target.closest ? target.closest('.cp-item') : null;
  return item && list.contains(item) ? item : null;
}

function onListMouseDown(ev) {
  const item = itemAt(ev.target);
  if (!item) return;
  ev.preventDefault();
  selectedIndex = Number(item.dataset.index);
  runSelected();
}

function onListMouseOver(ev) {
  const item = itemAt(ev.target);
  if (!item || item.classList.contains('selected')) return;
  for (const other of list.querySelectorAll('.cp-item.selected')) other.classList.remove('selected');
  item.classList.add('selected');
  selectedIndex = Number(item.dataset.index);
}

let scrollFrame = null;
function scrollLater(item) {
  const go = () => {
    scrollFrame = null;
    if (item.isConnected && typeof item.scrollIntoView === 'function') item.scrollIntoView({ block: 'nearest' });
  };
  if (typeof window.requestAnimationFrame !== 'function') return go();
  if (scrollFrame !== null) window.cancelAnimationFrame(scrollFrame);
  scrollFrame = window.requestAnimationFrame(go);
}

// A command's row is built once and reused while its name and shortcut stay the same,
// so a keystroke only reorders rows instead of building hundreds.
const rowCache = new WeakMap();
function rowFor(cmd) {
  const name = String(cmd.name ?? '');
  const shortcut = formatKeyCombo(cmd.shortcut);
  let row = rowCache.get(cmd);
  if (!row || row.name !== name || row.shortcut !== shortcut) {
    const item = el('div', 'cp-item');
    item.appendChild(el('span', 'cp-item-name', name));
    if (shortcut) item.appendChild(el('span', 'cp-item-shortcut', shortcut));
    row = { item, name, shortcut };
    rowCache.set(cmd, row);
  }
  return row.item;
}

function render() {
  if (filteredCommands.length === 0) {
    list.replaceChildren(el('div', 'cp-empty', TEXTS.empty));
    return;
  }
  const nodes = [];
  let selected = null;
  for (const row of paletteRows(filteredCommands)) {
    if (row.header !== undefined) {
      nodes.push(el('div', 'cp-category', row.header));
      continue;
    }
    const { cmd, index } = row;
    const item = rowFor(cmd);
    item.className = index === selectedIndex ? 'cp-item selected' : 'cp-item';
    item.dataset.index = String(index);
    nodes.push(item);
    if (index === selectedIndex) selected = item;
  }
  list.replaceChildren(...nodes);
  // Scrolled with the next frame's layout rather than forcing one now.
  if (selected) scrollLater(selected);
}

export function initCommandPalette() {
  if (!palette) build();
}

export function show() {
  if (!palette) build();
  visible = true;
  palette.classList.remove('hidden');
  input.value = '';
  filter();
  input.focus();
}

export function hide() {
  if (!palette) return;
  visible = false;
  palette.classList.add('hidden');
  const cmd = document.getElementById('command-input');
  if (cmd && !cmd.disabled) cmd.focus();
}

export function toggle() {
  if (visible) hide();
  else show();
}

export function isVisible() {
  return visible;
}
