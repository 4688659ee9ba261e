// Panel layout: dock zones with columns, slots and groups, floating windows, drags,
// splitters, presets and the stored layout. The rules without a DOM live in
// layout-state.js and layout-geometry.js; this module keeps the live state and the
// elements that picture it. Elements are always found by comparing dataset values.
import { withSettings, readSettings } from './settings-store.js';
import {
  ZONES,
  isZone,
  isVertical,
  isObject,
  defaultLayoutState,
  BUILTIN_PRESETS,
  presetIdFor,
  isUsablePreset,
  migrateLayout,
  windowEntry,
  columnEntries,
  floatingEntry,
  textList,
  newGroupId,
  groupOf,
  groupMode,
  activeMember,
  normalizeGroups,
  removeFromGroups,
  restoreGroups,
  groupSummary,
  createStack,
} from './layout-state.js';
import {
  grownZoneSize,
  shrunkZoneSize,
  clampZoneSizes,
  slotSplitterSizes,
  columnSplitterSizes,
  zoneHandleResize,
  fixedFlex,
  growFlex,
  clampToViewport as clampRect,
  snapDrag,
  snapResize,
  magneticAxis,
  slotSplitPosition,
  insertionIndex,
  SNAP_THRESHOLD,
} from './layout-geometry.js';

const TAG = '[layout]';
const DRAG_THRESHOLD = 15;
const PADDING = 20;
const COLUMN_SPLIT_THRESHOLD = 20;
const BAND = 36;
const DEFAULT_FLOAT = { w: 350, h: 300 };

const TEXT = {
  collapse: 'Collapse',
  expand: 'Expand',
  undock: 'Undock',
  dock: 'Dock to sidebar',
  close: 'Close',
  toTabs: 'Show these panels as tabs',
  toSplit: 'Show these panels side by side',
};
const GLYPH = { down: '\u25BC', right: '\u25B6', undock: '\u21F1', dock: '\u25A3', close: '\u00D7', tabs: '\u25A4', split: '\u25A6' };

let layoutState = defaultLayoutState();
// Places of panels the restored layout named but that cannot show now (a disabled
// plugin, one that failed to load): pluginId → { zone, columnIndex, entry } or
// { floating }. The autosave keeps them, and the panel goes back there when it comes.
let keptPlaces = new Map();
let customPresets = {};
let saveTimer = null;
const stack = createStack();

// ---- Registry and elements -------------------------------------------------------

function registry() {
  const r = window.__brimblePlugins;
  return r && typeof r === 'object' ? r : {};
}
function entryOf(id) {
  const r = registry();
  return typeof id === 'string' && Object.prototype.hasOwnProperty.call(r, id) ? r[id] : null;
}
function panelDef(id) {
  const e = entryOf(id);
  return e && isObject(e.manifest) && isObject(e.manifest.panel) ? e.manifest.panel : null;
}
const isNoDock = (id) => !!(panelDef(id) && panelDef(id).no_dock);
const isPlaceable = (id) => !!entryOf(id) && !isNoDock(id);
// Disabled and version-blocked plugins have no panel to show: a restore skips them.
function isRestorable(id) {
  const e = entryOf(id);
  return isPlaceable(id) && e._disabled !== true && e.client !== null;
}

export function panelTitle(id) {
  const e = entryOf(id);
  const m = e && isObject(e.manifest) ? e.manifest : {};
  const t = isObject(m.panel) && typeof m.panel.title === 'string' ? m.panel.title.trim() : '';
  if (t) return t;
  if (typeof m.name === 'string' && m.name) return m.name;
  return String(id);
}

const byData = (root, selector, key, value) => {
  if (!root) return null;
  for (const el of root.querySelectorAll(selector)) if (el.dataset[key] === value) return el;
  return null;
};
const panelElement = (id) => byData(document, '.plugin-panel-content', 'pluginPanel', id);
const dockWindowElement = (id, root = document) => byData(root, '.dock-window', 'dockWindow', id);
const floatingElement = (id) => byData(document, '.floating-window', 'floating', id);
const zoneElement = (z) => document.getElementById('dock-' + z);
const childOf = (el, cls) => (el ? [...el.children].find((c) => c.classList.contains(cls)) || null : null);
const colIndexOf = (colEl) => {
  const n = parseInt(colEl && colEl.dataset.columnIndex, 10);
  return Number.isNaN(n) ? 0 : n;
};
const contains = (r, x, y) => x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
const px = (n) => n + 'px';

function el(tag, cls, attrs = {}) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'text') e.textContent = v;
    else e.setAttribute(k, v);
  }
  return e;
}

function parkPanel(panel) {
  if (!panel) return;
  panel.style.display = 'none';
  document.body.appendChild(panel);
}

function placePanel(id, body) {
  const panel = panelElement(id);
  if (!panel) return;
  panel.style.display = '';
  panel.classList.add('active');
  body.appendChild(panel);
}

// Document-level move and release handlers for one drag. A move that reports no
// button held (the release happened outside the window) ends the drag there.
function documentDrag(onMove, onEnd, cursor) {
  const body = document.body;
  const before = cursor ? [body.style.cursor, body.style.userSelect] : null;
  if (cursor) {
    body.style.cursor = cursor;
    body.style.userSelect = 'none';
  }
  const move = (ev) => {
    if ((ev.buttons & 1) === 0) {
      up(ev);
      return;
    }
    onMove(ev);
  };
  const up = (ev) => {
    stop();
    onEnd(ev);
  };
  const stop = () => {
    document.removeEventListener('mousemove', move);
    document.removeEventListener('mouseup', up);
    if (before) [body.style.cursor, body.style.userSelect] = before;
  };
  document.addEventListener('mousemove', move);
  document.addEventListener('mouseup', up);
  return stop;
}

function notAnId(id) {
  if (typeof id === 'string' && id) return false;
  console.warn(TAG, 'not a plugin id:', id);
  return true;
}

// ---- State helpers -----------------------------------------------------------------

function removeFromAllZones(id) {
  for (const z of ZONES) {
    for (const col of layoutState.zones[z].columns) {
      col.windows = col.windows.filter((w) => w !== id);
      removeFromGroups(col, id);
    }
  }
}

function removeFromFloating(id) {
  layoutState.floating = layoutState.floating.filter((f) => f.pluginId !== id);
}

function zoneWindowCount(z) {
  if (!isZone(z)) return 0;
  return layoutState.zones[z].columns.reduce((n, c) => n + c.windows.length, 0);
}

export function getPanelIndex(id, z) {
  if (!isZone(z)) return -1;
  const col = layoutState.zones[z].columns.find((c) => c.windows.includes(id));
  return col ? col.windows.indexOf(id) : -1;
}

export function getPluginZone(id) {
  return ZONES.find((z) => layoutState.zones[z].columns.some((c) => c.windows.includes(id))) || null;
}

export function isFloating(id) {
  return layoutState.floating.some((f) => f.pluginId === id);
}

const setZoneSizeStyle = (z, size) => {
  const zEl = zoneElement(z);
  if (zEl) zEl.style[isVertical(z) ? 'width' : 'height'] = px(size);
};

// ---- Zones, columns and dock windows -------------------------------------------

function ensureColumnContainer(z) {
  const zEl = zoneElement(z);
  if (!zEl) return null;
  let c = childOf(zEl, 'dock-columns');
  if (!c) {
    c = el('div', 'dock-columns');
    const handle = childOf(zEl, 'dock-resize');
    if (handle) zEl.insertBefore(c, handle);
    else zEl.appendChild(c);
  }
  return c;
}

function newColumnElement(z, i) {
  const col = el('div', 'dock-column');
  col.dataset.columnIndex = String(i);
  const rec = layoutState.zones[z].columns[i];
  if (rec && rec.flex) col.style.flex = rec.flex;
  return col;
}

function newColumnSplitter(z) {
  const s = el('div', 'dock-column-splitter');
  initColumnSplitterDrag(s, z);
  return s;
}

function newSplitter(z, inGroup) {
  const s = el('div', 'dock-splitter');
  initSplitterDrag(s, z, inGroup);
  return s;
}

function ensureColumnElement(z, i) {
  const container = ensureColumnContainer(z);
  if (!container) return null;
  const found = [...container.children].find((c) => c.classList.contains('dock-column') && c.dataset.columnIndex === String(i));
  if (found) return found;
  if (childOf(container, 'dock-column')) container.appendChild(newColumnSplitter(z));
  const col = newColumnElement(z, i);
  container.appendChild(col);
  return col;
}

const hasSlot = (parent) => [...parent.children].some((c) => c.classList.contains('dock-window') || c.classList.contains('dock-group'));

function collapseButtonLook(btn, collapsed) {
  if (btn) [btn.textContent, btn.title] = collapsed ? [GLYPH.right, TEXT.expand] : [GLYPH.down, TEXT.collapse];
}

function setDockCollapsed(win, on) {
  const btn = win.querySelector('.dock-window-collapse');
  if (on) {
    win._flexBeforeCollapse = win.style.flex || '';
    win.classList.add('collapsed');
    win.style.flex = '0 0 auto';
  } else {
    win.classList.remove('collapsed');
    win.style.flex = win._flexBeforeCollapse || '';
    win._flexBeforeCollapse = undefined;
  }
  collapseButtonLook(btn, on);
}

function buildDockWindow(id, z, ci, flex, collapsed) {
  if (!zoneElement(z)) return;
  const col = ensureColumnElement(z, ci);
  if (!col) return;
  const win = el('div', 'dock-window');
  win.dataset.dockWindow = id;
  const titlebar = el('div', 'dock-window-titlebar');
  titlebar.appendChild(el('span', 'dock-window-title', { text: panelTitle(id) }));
  const collapseBtn = el('button', 'dock-window-collapse', { title: TEXT.collapse, text: GLYPH.down });
  const undockBtn = el('button', 'dock-window-undock', { title: TEXT.undock, text: GLYPH.undock });
  titlebar.append(collapseBtn, undockBtn);
  const body = el('div', 'dock-window-body');
  win.append(titlebar, body);
  if (flex) win.style.flex = flex;
  placePanel(id, body);
  collapseBtn.addEventListener('click', () => {
    setDockCollapsed(win, !win.classList.contains('collapsed'));
    autoSaveLayout();
  });
  if (collapsed) {
    setDockCollapsed(win, true);
    win._flexBeforeCollapse = flex || '';
  }
  undockBtn.addEventListener('click', () => floatPanel(id));
  initDockWindowTitlebarDrag(titlebar, id, z);
  injectPendingTitlebarButtons(id, titlebar);
  if (hasSlot(col)) col.appendChild(newSplitter(z, false));
  col.appendChild(win);
}

function removeDockWindow(id) {
  const win = dockWindowElement(id);
  if (!win) return;
  const col = win.closest('.dock-column');
  const group = win.parentElement && win.parentElement.classList.contains('dock-group') ? win.parentElement : null;
  parkPanel(panelElement(id));
  const prev = win.previousElementSibling;
  const next = win.nextElementSibling;
  if (prev && prev.classList.contains('dock-splitter')) prev.remove();
  else if (next && next.classList.contains('dock-splitter')) next.remove();
  win.remove();
  if (group) collapseGroupElement(group);
  if (col && !col.querySelector('.dock-window')) {
    const zEl = col.closest('.dock-zone');
    if (zEl && zEl.id.startsWith('dock-')) cleanupEmptyColumns(zEl.id.slice(5));
  }
}

function cleanupEmptyColumns(z) {
  if (!isZone(z)) return;
  const zone = layoutState.zones[z];
  let removed = 0;
  for (let i = zone.columns.length - 1; i >= 0 && zone.columns.length > 1; i--) {
    if (zone.columns[i].windows.length === 0) {
      zone.columns.splice(i, 1);
      removed += 1;
    }
  }
  if (!removed) return;
  zone.size = shrunkZoneSize(zone.size, isVertical(z), removed);
  setZoneSizeStyle(z, zone.size);
  rebuildColumnStructure(z);
}

function rebuildColumnStructure(z) {
  const zEl = zoneElement(z);
  const zone = layoutState.zones[z];
  const container = zEl && childOf(zEl, 'dock-columns');
  if (!zEl || !zone || !container) return;
  const windows = new Map();
  for (const w of container.querySelectorAll('.dock-window')) windows.set(w.dataset.dockWindow, w);
  container.replaceChildren();
  zone.columns.forEach((rec, i) => {
    if (i > 0) container.appendChild(newColumnSplitter(z));
    const col = newColumnElement(z, i);
    container.appendChild(col);
    const groupEls = new Map();
    for (const id of rec.windows) {
      const win = windows.get(id);
      if (!win) continue;
      const g = groupOf(rec, id);
      if (g) {
        let gEl = groupEls.get(g.id);
        if (!gEl) {
          if (hasSlot(col)) col.appendChild(newSplitter(z, false));
          gEl = el('div', 'dock-group');
          gEl.dataset.dockGroup = g.id;
          if (g.flex) gEl.style.flex = g.flex;
          col.appendChild(gEl);
          groupEls.set(g.id, gEl);
        } else if (groupMode(g) !== 'tabs') {
          gEl.appendChild(newSplitter(z, true));
        }
        gEl.appendChild(win);
      } else {
        if (hasSlot(col)) col.appendChild(newSplitter(z, false));
        col.appendChild(win);
      }
    }
  });
  renderGroupChrome(z);
}

// Zones hidden by a toggle command stay hidden through later layout changes, until they
// are toggled again or a panel is docked into them.
const toggledOff = new Set();

export function toggleZoneShown(z) {
  const zEl = zoneElement(z);
  if (!zEl) return;
  const hide = !zEl.classList.contains('hidden');
  if (hide) toggledOff.add(z);
  else toggledOff.delete(z);
  zEl.classList.toggle('hidden', hide);
}

// The zones are shown at their sizes clamped to this window; the layout keeps the sizes
// it was given, so one start in a small window does not shrink them for good.
function updateAllZoneVisibility() {
  const sizes = {};
  for (const z of ZONES) sizes[z] = layoutState.zones[z].size;
  const clamped = clampZoneSizes(sizes, window.innerWidth, window.innerHeight);
  for (const z of ZONES) {
    const zEl = zoneElement(z);
    if (!zEl) continue;
    if (zoneWindowCount(z) > 0 && !toggledOff.has(z)) {
      zEl.classList.remove('hidden');
      setZoneSizeStyle(z, clamped[z]);
    } else {
      zEl.classList.add('hidden');
    }
  }
}

export function addPanelToZone(id, z, opts = {}) {
  const o = isObject(opts) ? opts : {};
  if (notAnId(id)) return;
  if (!isZone(z)) {
    console.warn(TAG, 'no such dock zone:', z);
    return;
  }
  toggledOff.delete(z);
  if (isNoDock(id)) return;
  removeFromAllZones(id);
  removeDockWindow(id);
  removeFloatingWindow(id);
  removeFromFloating(id);
  const zone = layoutState.zones[z];
  let ci = Number.isInteger(o.columnIndex) ? o.columnIndex : 0;
  if (o.newColumn) {
    const at = Math.max(0, Math.min(zone.columns.length, o.newColumn === 'before' ? ci : ci + 1));
    zone.columns.splice(at, 0, { windows: [], flex: null });
    ci = at;
    const axis = isVertical(z) ? window.innerWidth : window.innerHeight;
    zone.size = grownZoneSize(zone.size, isVertical(z), axis);
    setZoneSizeStyle(z, zone.size);
    rebuildColumnStructure(z);
  }
  ci = Math.max(0, Math.min(zone.columns.length - 1, ci));
  const list = zone.columns[ci].windows;
  const before = Number.isInteger(o.index) && o.index >= 0 && o.index < list.length;
  if (before) list.splice(o.index, 0, id);
  else list.push(id);
  buildDockWindow(id, z, ci, typeof o.flex === 'string' ? o.flex : null, o.collapsed === true);
  if (before) rebuildColumnStructure(z);
  updateAllZoneVisibility();
  if (o.save !== false) autoSaveLayout();
}

// ---- Titlebar buttons ------------------------------------------------------------

function injectPendingTitlebarButtons(id, titlebar) {
  const e = entryOf(id);
  const requests = e && Array.isArray(e.titlebarButtons) ? e.titlebarButtons : [];
  if (!titlebar || !requests.length) return;
  for (const r of requests) {
    if (!isObject(r)) continue;
    const key = id + '::' + r.id;
    if ([...titlebar.querySelectorAll('button')].some((b) => b.dataset.titlebarBtn === key)) continue;
    const b = document.createElement('button');
    b.dataset.titlebarBtn = key;
    if (r.className) b.className = r.className;
    b.title = r.title || '';
    // Plugins give the icon as text or markup; plugin code is trusted like the panel's own HTML.
    b.innerHTML = r.icon == null ? '' : String(r.icon);
    b.style.cssText = 'background:none;border:none;color:var(--text-muted);font-size:14px;cursor:pointer;padding:0 4px;line-height:1';
    b.addEventListener('click', (ev) => {
      ev.stopPropagation();
      if (typeof r.onClick === 'function') r.onClick(ev);
    });
    const first = titlebar.querySelector('button');
    if (first) titlebar.insertBefore(b, first);
    else titlebar.appendChild(b);
  }
}

function refreshTitlebarButtons(id) {
  const panel = panelElement(id);
  const win = panel && panel.closest('.dock-window, .floating-window');
  const titlebar = win && childOf(win, win.classList.contains('dock-window') ? 'dock-window-titlebar' : 'floating-titlebar');
  if (titlebar) injectPendingTitlebarButtons(id, titlebar);
}

// ---- Groups ----------------------------------------------------------------------

function groupRecordOf(gEl, z) {
  const zone = layoutState.zones[z];
  const col = zone && zone.columns[colIndexOf(gEl.closest('.dock-column'))];
  return col && Array.isArray(col.groups) ? col.groups.find((g) => g.id === gEl.dataset.dockGroup) || null : null;
}

function collapseGroupElement(gEl) {
  const wins = [...gEl.children].filter((c) => c.classList.contains('dock-window'));
  if (wins.length > 1) return;
  if (wins.length === 1) {
    wins[0].style.flex = gEl.style.flex || '';
    wins[0].classList.remove('tab-active');
    gEl.parentNode.insertBefore(wins[0], gEl);
  }
  const prev = gEl.previousElementSibling;
  if (!wins.length && prev && prev.classList.contains('dock-splitter')) prev.remove();
  gEl.remove();
}

function renderGroupChrome(z) {
  const zEl = zoneElement(z);
  if (!zEl) return;
  for (const gEl of zEl.querySelectorAll('.dock-group')) {
    const g = groupRecordOf(gEl, z);
    if (!g) continue;
    const tabs = groupMode(g) === 'tabs';
    gEl.classList.toggle('tabs', tabs);
    let toggle = childOf(gEl, 'dock-group-toggle');
    if (!toggle) {
      toggle = el('button', 'dock-group-toggle');
      toggle.addEventListener('click', (ev) => {
        ev.stopPropagation();
        const rec = groupRecordOf(gEl, z);
        setGroupMode(gEl, z, rec && groupMode(rec) === 'tabs' ? 'split' : 'tabs');
      });
      gEl.appendChild(toggle);
    }
    [toggle.textContent, toggle.title] = tabs ? [GLYPH.split, TEXT.toSplit] : [GLYPH.tabs, TEXT.toTabs];
    let strip = childOf(gEl, 'dock-tabstrip');
    const shown = activeMember(g);
    if (!tabs) {
      if (strip) strip.remove();
    } else {
      if (!strip) strip = el('div', 'dock-tabstrip');
      if (gEl.firstElementChild !== strip) gEl.insertBefore(strip, gEl.firstElementChild);
      strip.replaceChildren();
      for (const m of g.members) {
        const t = el('button', 'dock-tab' + (m === shown ? ' active' : ''), { text: panelTitle(m), title: panelTitle(m) });
        t.dataset.tab = m;
        t.addEventListener('click', (ev) => {
          ev.stopPropagation();
          setActiveTab(gEl, z, m);
        });
        strip.appendChild(t);
      }
      strip.appendChild(toggle);
    }
    for (const w of gEl.querySelectorAll('.dock-window')) w.classList.toggle('tab-active', tabs && w.dataset.dockWindow === shown);
  }
}

function setGroupMode(gEl, z, mode) {
  const g = groupRecordOf(gEl, z);
  if (!g) return;
  g.mode = mode === 'tabs' ? 'tabs' : 'split';
  console.log(TAG + ' group', g.id, g.mode, g.members.join('+'));
  if (g.mode === 'tabs' && !g.members.includes(g.active)) g.active = g.members[0];
  rebuildColumnStructure(z);
  autoSaveLayout();
}

function setActiveTab(gEl, z, id) {
  const g = groupRecordOf(gEl, z);
  if (!g || !g.members.includes(id) || g.active === id) return;
  g.active = id;
  renderGroupChrome(z);
  autoSaveLayout();
}

// ---- Indicators --------------------------------------------------------------------

const indicators = {};
function indicator(key, cls) {
  if (!indicators[key] || !indicators[key].isConnected) {
    indicators[key] = el('div', cls);
    indicators[key].style.display = 'none';
    document.body.appendChild(indicators[key]);
  }
  return indicators[key];
}
const getReorderIndicator = () => indicator('reorder', 'dock-reorder-indicator');
const hideEl = (e) => {
  if (e) e.style.display = 'none';
};

function showReorderIndicator(x, y, width, height) {
  const r = getReorderIndicator();
  Object.assign(r.style, { left: px(x), top: px(y), width: px(width), height: px(height), display: 'block' });
}
const hideReorderIndicator = () => hideEl(indicators.reorder);

function showSlotSplitIndicator(t) {
  const o = indicator('slot', 'slot-split-overlay');
  const r = t.rect;
  const line = '2px solid var(--accent)';
  Object.assign(o.style, { borderTop: '', borderRight: '', borderBottom: '', borderLeft: '', display: 'block' });
  if (t.isVertical) {
    const half = r.width / 2;
    Object.assign(o.style, { left: px(t.position === 'before' ? r.left : r.left + half), top: px(r.top), width: px(half), height: px(r.height) });
    o.style[t.position === 'before' ? 'borderRight' : 'borderLeft'] = line;
  } else {
    const half = r.height / 2;
    Object.assign(o.style, { left: px(r.left), top: px(t.position === 'before' ? r.top : r.top + half), width: px(r.width), height: px(half) });
    o.style[t.position === 'before' ? 'borderBottom' : 'borderTop'] = line;
  }
}
function hideSlotSplitIndicator() {
  const o = indicators.slot;
  if (!o) return;
  Object.assign(o.style, { display: 'none', borderTop: '', borderRight: '', borderBottom: '', borderLeft: '' });
}

function showSplitIndicator(x, y, size, vertical) {
  const s = indicator('split', 'column-split-indicator');
  if (vertical) Object.assign(s.style, { left: px(x - 2), top: px(y), width: '4px', height: px(size) });
  else Object.assign(s.style, { left: px(x), top: px(y - 2), width: px(size), height: '4px' });
  s.style.display = 'block';
}
function hideSplitIndicator() {
  hideEl(indicators.split);
  columnSplitTarget = null;
}

let highlighted = null;
function highlightColumn(colEl) {
  if (highlighted === colEl) return;
  unhighlightColumn();
  colEl.classList.add('drop-target');
  highlighted = colEl;
}
function unhighlightColumn() {
  if (highlighted) highlighted.classList.remove('drop-target');
  highlighted = null;
}

// ---- Docked window drag ------------------------------------------------------------

const rectOf = (e) => {
  const r = e.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
};

export function detectSlotSplit(mx, my, z, excludeId) {
  const zEl = zoneElement(z);
  if (!zEl) return null;
  const vertical = isVertical(z);
  for (const col of zEl.querySelectorAll('.dock-column')) {
    for (const w of col.querySelectorAll('.dock-window')) {
      const id = w.dataset.dockWindow;
      if (!id || id === excludeId) continue;
      const r = rectOf(w);
      if (!contains(r, mx, my)) continue;
      const position = vertical
        ? slotSplitPosition(my - r.top, r.height, mx - r.left, r.width)
        : slotSplitPosition(mx - r.left, r.width, my - r.top, r.height);
      if (!position) return null;
      return { zone: z, columnIndex: colIndexOf(col), targetPluginId: id, position, rect: r, isVertical: vertical };
    }
  }
  return null;
}

function handOver(id, win, start, mv, noDock, snapOnly) {
  const r = rectOf(win);
  floatPanel(id, {
    x: r.left,
    y: r.top,
    width: r.width,
    height: r.height,
    startDrag: true,
    startMouseX: start.x,
    startMouseY: start.y,
    currentMouseX: mv.clientX,
    currentMouseY: mv.clientY,
    noDock,
    snapOnly,
  });
}

function initDockWindowTitlebarDrag(titlebar, id, z) {
  titlebar.addEventListener('mousedown', (ev) => {
    if (ev.target instanceof Element && ev.target.closest('button')) return;
    const win = titlebar.closest('.dock-window');
    const zEl = zoneElement(z);
    if (!win || !zEl) return;
    ev.preventDefault();
    const start = { x: ev.clientX, y: ev.clientY };
    const srcColEl = win.closest('.dock-column');
    const srcCol = colIndexOf(srcColEl);
    const srcRec = layoutState.zones[z].columns[srcCol];
    const sourceWinIdx = srcRec ? srcRec.windows.indexOf(id) : -1;
    const d = { thresholdMet: false, reorderMode: false, dropColIdx: -1, dropWinIdx: -1, slotTarget: null };
    const vertical = isVertical(z);
    const clearLook = () => {
      hideReorderIndicator();
      hideSlotSplitIndicator();
      win.classList.remove('reorder-dragging');
    };
    const stop = documentDrag(
      (mv) => {
        if (!d.thresholdMet) {
          if (Math.abs(mv.clientX - start.x) + Math.abs(mv.clientY - start.y) <= DRAG_THRESHOLD) return;
          d.thresholdMet = true;
        }
        const zr = rectOf(zEl);
        const inside = mv.clientX >= zr.left - PADDING && mv.clientX <= zr.right + PADDING && mv.clientY >= zr.top - PADDING && mv.clientY <= zr.bottom + PADDING;
        if (mv.altKey || mv.shiftKey || !inside) {
          d.slotTarget = null;
          clearLook();
          stop();
          if (mv.altKey || mv.shiftKey) handOver(id, win, start, mv, mv.altKey, mv.shiftKey);
          else handOver(id, win, start, mv, false, false);
          return;
        }
        // Reads first (slot, column, windows), then the indicator writes.
        const t = detectSlotSplit(mv.clientX, mv.clientY, z, id);
        let line = null;
        if (!t) {
          const target = [...zEl.querySelectorAll('.dock-column')].find((c) => contains(rectOf(c), mv.clientX, mv.clientY)) || srcColEl;
          if (target) {
            const cr = rectOf(target);
            const rects = [...target.querySelectorAll('.dock-window')].map(rectOf);
            const idx = insertionIndex(vertical ? mv.clientY : mv.clientX, rects.map((r) => (vertical ? [r.top, r.height] : [r.left, r.width])));
            d.dropColIdx = colIndexOf(target);
            d.dropWinIdx = idx;
            const near = vertical ? 'top' : 'left';
            const far = vertical ? 'bottom' : 'right';
            let at;
            if (idx === 0) at = cr[near];
            else if (idx >= rects.length) at = rects[rects.length - 1][far];
            else at = (rects[idx - 1][far] + rects[idx][near]) / 2;
            line = vertical ? [cr.left, at - 1.5, cr.width, 3] : [at - 1.5, cr.top, 3, cr.height];
          }
        }
        if (!d.reorderMode) {
          d.reorderMode = true;
          win.classList.add('reorder-dragging');
        }
        d.slotTarget = t;
        if (t) {
          showSlotSplitIndicator(t);
          hideReorderIndicator();
          return;
        }
        hideSlotSplitIndicator();
        if (line) showReorderIndicator(...line);
      },
      (up) => {
        clearLook();
        if (!d.thresholdMet || !d.reorderMode) return;
        if (d.slotTarget) {
          const r = rectOf(win);
          applySlotSplit(id, d.slotTarget, { x: r.left + up.clientX - start.x, y: r.top + up.clientY - start.y, width: r.width, height: r.height });
          return;
        }
        reorder(id, z, srcCol, sourceWinIdx, d.dropColIdx, d.dropWinIdx);
      },
    );
  });
}

function reorder(id, z, srcCol, srcIdx, dstCol, dstIdx) {
  if (dstCol < 0) return;
  if (dstCol === srcCol && (dstIdx === srcIdx || dstIdx === srcIdx + 1)) return;
  const zone = layoutState.zones[z];
  const src = zone.columns[srcCol];
  const dst = zone.columns[dstCol];
  if (!src || !dst || srcIdx < 0 || src.windows[srcIdx] !== id) return;
  src.windows.splice(srcIdx, 1);
  removeFromGroups(src, id);
  const at = dstCol === srcCol && dstIdx > srcIdx ? dstIdx - 1 : dstIdx;
  dst.windows.splice(Math.min(at, dst.windows.length), 0, id);
  if (src.windows.length === 0 && zone.columns.length > 1) zone.columns.splice(zone.columns.indexOf(src), 1);
  rebuildColumnStructure(z);
  autoSaveLayout();
}

// `at` is where the panel floats when its target has left the zone meanwhile.
export function applySlotSplit(id, t, at) {
  if (!t || !isZone(t.zone) || id === t.targetPluginId) return;
  removeFromAllZones(id);
  removeDockWindow(id);
  removeFloatingWindow(id);
  removeFromFloating(id);
  const zone = layoutState.zones[t.zone];
  const ci = zone.columns.findIndex((c) => c.windows.includes(t.targetPluginId));
  if (ci < 0) {
    floatPanel(id, isObject(at) ? { x: at.x, y: at.y, width: at.width, height: at.height } : undefined);
    return;
  }
  const col = zone.columns[ci];
  const ti = col.windows.indexOf(t.targetPluginId);
  const before = t.position === 'before';
  addPanelToZone(id, t.zone, { columnIndex: ci, index: before ? ti : ti + 1, save: false });
  const g = groupOf(col, t.targetPluginId);
  if (g) {
    const k = g.members.indexOf(t.targetPluginId);
    g.members.splice(before ? k : k + 1, 0, id);
  } else {
    // The new group takes the target's slot size; the target fills the group.
    const targetWin = dockWindowElement(t.targetPluginId, zoneElement(t.zone));
    const flex = targetWin && targetWin.style.flex && !targetWin.classList.contains('collapsed') ? targetWin.style.flex : null;
    if (flex) targetWin.style.flex = '';
    if (!Array.isArray(col.groups)) col.groups = [];
    col.groups.push({ id: newGroupId(), members: before ? [id, t.targetPluginId] : [t.targetPluginId, id], flex });
  }
  normalizeGroups(col);
  rebuildColumnStructure(t.zone);
  updateAllZoneVisibility();
  autoSaveLayout();
}

// ---- Dock targets of a floating drag -------------------------------------------------

let columnSplitTarget = null;
let columnDockTarget = null;
let slotSplitTarget = null;

// Reads only: which target the pointer asks for, and the indicator to show.
function planDockTarget(mx, my, draggedId) {
  for (const z of ['left', 'right', 'top', 'bottom', 'input-top']) {
    const zEl = zoneElement(z);
    if (!zEl || zEl.classList.contains('hidden') || zoneWindowCount(z) === 0) continue;
    if (!contains(rectOf(zEl), mx, my)) continue;
    const container = childOf(zEl, 'dock-columns');
    const cols = container ? [...container.children].filter((c) => c.classList.contains('dock-column')) : [];
    if (!cols.length) continue;
    const slot = detectSlotSplit(mx, my, z, draggedId);
    if (slot) return { slot };
    const first = rectOf(cols[0]);
    const lastEl = cols[cols.length - 1];
    const last = rectOf(lastEl);
    const lastIdx = colIndexOf(lastEl);
    const T = COLUMN_SPLIT_THRESHOLD;
    const split = (position, columnIndex, line) => ({ split: { zone: z, position, columnIndex }, line });
    if (z === 'right' && mx < first.left + T) return split('before', 0, [first.left, first.top, first.height, true]);
    if (z === 'left' && mx > last.right - T) return split('after', lastIdx, [last.right, last.top, last.height, true]);
    if (z === 'top' && my > last.bottom - T) return split('after', lastIdx, [last.left, last.bottom, last.width, false]);
    if (z === 'bottom' && my < first.top + T) return split('before', 0, [first.left, first.top, first.width, false]);
    if (z === 'input-top' && mx > last.right - T) return split('after', lastIdx, [last.right, last.top, last.height, true]);
    if (isVertical(z)) {
      const splitters = [...container.children].filter((c) => c.classList.contains('dock-column-splitter'));
      for (let i = 0; i < splitters.length; i++) {
        const r = rectOf(splitters[i]);
        const cx = r.left + r.width / 2;
        if (Math.abs(cx - mx) < T) return split('after', i, [cx, r.top, r.height, true]);
      }
    }
    const join = cols.find((c) => {
      const r = rectOf(c);
      return isVertical(z) ? mx >= r.left && mx <= r.right : my >= r.top && my <= r.bottom;
    });
    if (join) return { dock: { zone: z, columnIndex: colIndexOf(join) }, colEl: join };
  }
  return {};
}

function applyDockTarget(plan) {
  columnSplitTarget = columnDockTarget = slotSplitTarget = null;
  hideSlotSplitIndicator();
  unhighlightColumn();
  if (plan.slot) {
    slotSplitTarget = plan.slot;
    showSlotSplitIndicator(plan.slot);
    hideSplitIndicator();
  } else if (plan.split) {
    showSplitIndicator(...plan.line);
    columnSplitTarget = plan.split;
  } else if (plan.dock) {
    columnDockTarget = plan.dock;
    highlightColumn(plan.colEl);
    hideSplitIndicator();
  } else {
    hideSplitIndicator();
  }
}

export function checkColumnSplit(mx, my, draggedId) {
  applyDockTarget(planDockTarget(mx, my, draggedId));
}

function clearDockTargets() {
  hideDropZones();
  hideSplitIndicator();
  hideSlotSplitIndicator();
  unhighlightColumn();
  columnSplitTarget = columnDockTarget = slotSplitTarget = null;
}

// ---- Edge bands ------------------------------------------------------------------

const dropZonesElement = () => document.getElementById('drop-zones');
const bands = () => {
  const dz = dropZonesElement();
  return dz ? [...dz.querySelectorAll('.drop-indicator')] : [];
};

export function positionInputTopDropIndicator() {
  const game = document.getElementById('game-area');
  const input = document.getElementById('input-bar');
  const band = bands().find((b) => b.dataset.zone === 'input-top');
  if (!game || !input || !band) return;
  const g = rectOf(game);
  const top = rectOf(input).top - BAND;
  Object.assign(band.style, { left: px(g.left), width: px(g.width), top: px(top), height: px(BAND) });
}

export function showDropZones() {
  const dz = dropZonesElement();
  if (!dz) return;
  positionInputTopDropIndicator();
  dz.classList.remove('hidden');
}

export function hideDropZones() {
  const dz = dropZonesElement();
  if (!dz) return;
  dz.classList.add('hidden');
  for (const b of bands()) b.classList.remove('active');
}

export function updateDropZoneHighlights(mx, my) {
  for (const b of bands()) b.classList.toggle('active', contains(rectOf(b), mx, my));
}

export function getDropZone(mx, my) {
  const b = bands().find((x) => contains(rectOf(x), mx, my));
  return b ? b.dataset.zone || null : null;
}

// The decision at a default-mode release; true when the panel was docked.
function releaseToDock(id, mx, my) {
  const split = columnSplitTarget;
  const slot = slotSplitTarget;
  const dock = columnDockTarget;
  const band = split || slot || dock ? null : getDropZone(mx, my);
  const fwEl = floatingElement(id);
  const at = fwEl ? { x: parseFloat(fwEl.style.left), y: parseFloat(fwEl.style.top), width: fwEl.offsetWidth, height: fwEl.offsetHeight } : null;
  clearDockTargets();
  clearSnapGuides();
  const leaveFloating = () => {
    removeFloatingWindow(id);
    removeFromFloating(id);
  };
  if (split) {
    leaveFloating();
    addPanelToZone(id, split.zone, { columnIndex: split.columnIndex, newColumn: split.position });
  } else if (slot) {
    leaveFloating();
    applySlotSplit(id, slot, at);
  } else if (dock) {
    leaveFloating();
    addPanelToZone(id, dock.zone, { columnIndex: dock.columnIndex });
  } else if (band) {
    dockPanel(id, band);
  } else {
    return false;
  }
  return true;
}

// ---- Splitters and zone handles --------------------------------------------------

const isSlotEl = (e) => !!e && (e.classList.contains('dock-window') || e.classList.contains('dock-group'));

function setSlotFlex(slot, z, flex) {
  slot.style.flex = flex;
  if (slot.classList.contains('dock-group')) {
    const g = groupRecordOf(slot, z);
    if (g) g.flex = flex;
  }
}

function setColumnFlex(colEl, z, flex) {
  colEl.style.flex = flex;
  const rec = layoutState.zones[z].columns[colIndexOf(colEl)];
  if (rec) rec.flex = flex;
}

// A splitter between two neighbours: `accept` checks them, `limit` gives their new
// sizes for a pointer delta and `write` puts one size on an element.
function initPairDrag(splitter, accept, alongY, limit, write) {
  splitter.addEventListener('mousedown', (ev) => {
    const prev = splitter.previousElementSibling;
    const next = splitter.nextElementSibling;
    if (!accept(prev) || !accept(next)) return;
    const coord = (e) => (alongY ? e.clientY : e.clientX);
    const size = (e) => (alongY ? rectOf(e).height : rectOf(e).width);
    const start = coord(ev);
    const a = size(prev);
    const b = size(next);
    ev.preventDefault();
    documentDrag(
      (mv) => {
        const [na, nb] = limit(a, b, coord(mv) - start);
        write(prev, na);
        write(next, nb);
      },
      () => autoSaveLayout(),
      alongY ? 'row-resize' : 'col-resize',
    );
  });
}

function initSplitterDrag(splitter, z, inGroup) {
  initPairDrag(splitter, isSlotEl, isVertical(z) !== !!inGroup, slotSplitterSizes, (e, n) => setSlotFlex(e, z, fixedFlex(n)));
}

function initColumnSplitterDrag(splitter, z) {
  const isColumn = (e) => !!e && e.classList.contains('dock-column');
  initPairDrag(splitter, isColumn, !isVertical(z), columnSplitterSizes, (e, n) => setColumnFlex(e, z, growFlex(n)));
}

function setupResize(dockId, side, dimension) {
  const zEl = document.getElementById(dockId);
  const handle = zEl && childOf(zEl, 'dock-resize');
  if (!handle) return;
  const z = dockId.slice(5);
  handle.addEventListener('mousedown', (ev) => {
    ev.preventDefault();
    const widths = dimension === 'width';
    const coord = (e) => (widths ? e.clientX : e.clientY);
    const sign = side === 'left' || side === 'top' ? -1 : 1;
    const start = coord(ev);
    const startSize = widths ? rectOf(zEl).width : rectOf(zEl).height;
    const cols = [...zEl.querySelectorAll('.dock-column')];
    const colSizes = cols.map((c) => (widths ? rectOf(c).width : rectOf(c).height));
    documentDrag(
      (mv) => {
        const axis = widths ? window.innerWidth : window.innerHeight;
        const r = zoneHandleResize(startSize, sign * (coord(mv) - start), dimension, axis, colSizes);
        zEl.style[dimension] = px(r.size);
        if (r.columns) cols.forEach((c, i) => setColumnFlex(c, z, growFlex(r.columns[i])));
        layoutState.zones[z].size = r.size;
      },
      () => autoSaveLayout(),
      widths ? 'col-resize' : 'row-resize',
    );
  });
}

function initResizeHandles() {
  setupResize('dock-left', 'right', 'width');
  setupResize('dock-right', 'left', 'width');
  setupResize('dock-top', 'bottom', 'height');
  setupResize('dock-bottom', 'top', 'height');
  setupResize('dock-input-top', 'top', 'height');
}

// ---- Floating windows --------------------------------------------------------------

export function clampToViewport(x, y, w, h) {
  return clampRect(x, y, w, h, window.innerWidth, window.innerHeight);
}

function edgesOf(e, edges) {
  const r = rectOf(e);
  edges.x.push(r.left, r.right);
  edges.y.push(r.top, r.bottom);
}

export function getSnapEdges(excludeId) {
  const edges = { x: [0, window.innerWidth], y: [0, window.innerHeight] };
  for (const z of ZONES) {
    const zEl = zoneElement(z);
    if (!zEl || zEl.classList.contains('hidden') || rectOf(zEl).width === 0) continue;
    edgesOf(zEl, edges);
    for (const c of zEl.querySelectorAll('.dock-column')) edgesOf(c, edges);
    for (const w of zEl.querySelectorAll('.dock-window')) edgesOf(w, edges);
  }
  const game = document.getElementById('game-area');
  if (game) edgesOf(game, edges);
  for (const f of document.querySelectorAll('.floating-window')) if (f.dataset.floating !== excludeId) edgesOf(f, edges);
  return edges;
}

let activeGuides = [];
function showSnapGuides(gx, gy, bold) {
  clearSnapGuides();
  const add = (cls, prop, v) => {
    const g = el('div', 'snap-guide ' + cls);
    g.style[prop] = px(v);
    if (bold) {
      g.style[cls === 'snap-guide-x' ? 'width' : 'height'] = '2px';
      g.style.opacity = '0.8';
    }
    document.body.appendChild(g);
    activeGuides.push(g);
  };
  if (gx != null) add('snap-guide-x', 'left', gx);
  if (gy != null) add('snap-guide-y', 'top', gy);
}
function clearSnapGuides() {
  for (const g of activeGuides) g.remove();
  activeGuides = [];
}

function restack() {
  for (const id of stack.ids()) {
    const f = floatingElement(id);
    if (f) f.style.zIndex = String(stack.zIndex(id));
  }
}
function raise(id) {
  stack.raise(id);
  restack();
}

const recordOf = (id) => layoutState.floating.find((f) => f.pluginId === id) || null;

function setFloatingCollapsed(fEl, id, on) {
  const btn = fEl.querySelector('.floating-collapse-btn');
  if (on) {
    fEl._savedHeight = fEl.style.height || px(fEl.offsetHeight);
    fEl.classList.add('collapsed');
    fEl.style.height = 'auto';
  } else {
    fEl.classList.remove('collapsed');
    fEl.style.height = fEl._savedHeight || '200px';
  }
  collapseButtonLook(btn, on);
  const rec = recordOf(id);
  if (rec) rec.collapsed = on;
}

function createFloatingWindow(fw, hand) {
  const id = fw.pluginId;
  const c = clampToViewport(fw.x, fw.y, fw.width, fw.height);
  const fEl = el('div', 'floating-window');
  fEl.dataset.floating = id;
  Object.assign(fEl.style, { left: px(c.x), top: px(c.y), width: px(fw.width), height: px(fw.height) });
  const titlebar = el('div', 'floating-titlebar');
  titlebar.appendChild(el('span', 'floating-title', { text: panelTitle(id) }));
  const collapseBtn = el('button', 'floating-collapse-btn', { title: TEXT.collapse, text: GLYPH.down });
  const dockBtn = el('button', 'floating-dock-btn', { title: TEXT.dock, text: GLYPH.dock });
  const closeBtn = el('button', 'floating-close-btn', { title: TEXT.close, text: GLYPH.close });
  titlebar.append(collapseBtn, dockBtn, closeBtn);
  const body = el('div', 'floating-body');
  const grip = el('div', 'floating-resize-handle');
  fEl.append(titlebar, body, grip);
  placePanel(id, body);
  fEl.addEventListener('mousedown', () => raise(id));
  injectPendingTitlebarButtons(id, titlebar);
  titlebar.addEventListener('mousedown', (ev) => {
    if (ev.target instanceof Element && ev.target.closest('button')) return;
    ev.preventDefault();
    if (!ev.altKey) showDropZones();
    startFloatingMove(fEl, id, ev.clientX, ev.clientY, parseFloat(fEl.style.left), parseFloat(fEl.style.top), ev.altKey, ev.shiftKey);
  });
  grip.addEventListener('mousedown', (ev) => {
    ev.preventDefault();
    ev.stopPropagation();
    startFloatingResize(fEl, id, ev);
  });
  dockBtn.addEventListener('click', () => dockPanel(id, 'right'));
  closeBtn.addEventListener('click', () => {
    console.log(TAG, 'closing panel', id);
    hidePanel(id);
  });
  collapseBtn.addEventListener('click', () => {
    setFloatingCollapsed(fEl, id, !fEl.classList.contains('collapsed'));
    autoSaveLayout();
  });
  if (fw.collapsed === true) {
    fEl.classList.add('collapsed');
    fEl._savedHeight = px(fw.height);
    fEl.style.height = 'auto';
    collapseButtonLook(collapseBtn, true);
  }
  document.body.appendChild(fEl);
  raise(id);
  if (hand) {
    const nx = c.x + (hand.currentMouseX - hand.startMouseX);
    const ny = c.y + (hand.currentMouseY - hand.startMouseY);
    fEl.style.left = px(nx);
    fEl.style.top = px(ny);
    if (!hand.noDock) showDropZones();
    startFloatingMove(fEl, id, hand.startMouseX, hand.startMouseY, c.x, c.y, !!hand.noDock, !!hand.snapOnly);
  }
  return fEl;
}

function startFloatingMove(fEl, id, startX, startY, origX, origY, noDock, snapOnly) {
  const d = { noDock, snapOnly, stuckX: null, stuckY: null };
  documentDrag(
    (mv) => {
      d.noDock = mv.altKey;
      d.snapOnly = mv.shiftKey;
      const nx = origX + (mv.clientX - startX);
      const ny = origY + (mv.clientY - startY);
      if (d.noDock) {
        clearSnapGuides();
        clearDockTargets();
        Object.assign(fEl.style, { left: px(nx), top: px(ny) });
      } else if (d.snapOnly) {
        // Reads first, then writes.
        const edges = getSnapEdges(id);
        const w = fEl.offsetWidth;
        const h = fEl.offsetHeight;
        const ax = magneticAxis(d.stuckX, nx, w, edges.x);
        const ay = magneticAxis(d.stuckY, ny, h, edges.y);
        d.stuckX = ax.stuck;
        d.stuckY = ay.stuck;
        clearDockTargets();
        Object.assign(fEl.style, { left: px(ax.pos), top: px(ay.pos) });
        showSnapGuides(ax.guide, ay.guide, true);
      } else {
        const edges = getSnapEdges(id);
        const s = snapDrag(nx, ny, fEl.offsetWidth, fEl.offsetHeight, edges, SNAP_THRESHOLD);
        const plan = planDockTarget(mv.clientX, mv.clientY, id);
        const dz = dropZonesElement();
        const hits = dz && !dz.classList.contains('hidden') ? bands().map((b) => contains(rectOf(b), mv.clientX, mv.clientY)) : null;
        Object.assign(fEl.style, { left: px(s.x), top: px(s.y) });
        showSnapGuides(s.guideX, s.guideY, false);
        showDropZones();
        if (hits) bands().forEach((b, i) => b.classList.toggle('active', hits[i]));
        else updateDropZoneHighlights(mv.clientX, mv.clientY);
        applyDockTarget(plan);
      }
    },
    (up) => {
      const free = d.noDock || d.snapOnly || up.altKey || up.shiftKey;
      if (!free && releaseToDock(id, up.clientX, up.clientY)) return;
      clearDockTargets();
      clearSnapGuides();
      const c = clampToViewport(parseFloat(fEl.style.left), parseFloat(fEl.style.top), fEl.offsetWidth, fEl.offsetHeight);
      Object.assign(fEl.style, { left: px(c.x), top: px(c.y) });
      const rec = recordOf(id);
      if (rec) [rec.x, rec.y] = [c.x, c.y];
      autoSaveLayout();
    },
  );
}

function startFloatingResize(fEl, id, ev) {
  const startX = ev.clientX;
  const startY = ev.clientY;
  const origW = fEl.offsetWidth;
  const origH = fEl.offsetHeight;
  documentDrag(
    (mv) => {
      const left = parseFloat(fEl.style.left);
      const top = parseFloat(fEl.style.top);
      const r = snapResize(left, top, origW + (mv.clientX - startX), origH + (mv.clientY - startY), getSnapEdges(id));
      Object.assign(fEl.style, { width: px(r.w), height: px(r.h) });
      showSnapGuides(r.guideX, r.guideY, false);
    },
    () => {
      const rec = recordOf(id);
      if (rec) {
        rec.width = Math.round(fEl.offsetWidth);
        rec.height = Math.round(fEl.offsetHeight);
      }
      clearSnapGuides();
      autoSaveLayout();
    },
  );
}

function removeFloatingWindow(id) {
  const fEl = floatingElement(id);
  if (!fEl) return;
  parkPanel(panelElement(id));
  fEl.remove();
  stack.remove(id);
  restack();
}

const randomPlace = () => ({ x: 100 + 200 * Math.random(), y: 100 + 100 * Math.random() });

export function floatPanel(id, opts) {
  if (notAnId(id)) return;
  if (isNoDock(id)) return;
  const o = isObject(opts) ? opts : {};
  removeFromAllZones(id);
  removeDockWindow(id);
  updateAllZoneVisibility();
  const hand = o.startDrag === true ? o : null;
  const rec = recordOf(id);
  if (rec) {
    if (floatingElement(id)) return;
    createFloatingWindow(rec, hand);
    autoSaveLayout();
    return;
  }
  // A panel coming back without a place asked for goes where the layout last had it.
  const kept = !hand && o.x === undefined ? keptPlaces.get(id) : undefined;
  keptPlaces.delete(id);
  if (kept && kept.zone) {
    const cols = layoutState.zones[kept.zone].columns.length;
    addPanelToZone(id, kept.zone, { columnIndex: Math.min(kept.columnIndex, cols - 1), flex: kept.entry.flex, collapsed: kept.entry.collapsed });
    return;
  }
  if (kept && kept.floating) {
    const back = { ...kept.floating };
    layoutState.floating.push(back);
    createFloatingWindow(back);
    autoSaveLayout();
    return;
  }
  const num = (v) => typeof v === 'number' && Number.isFinite(v);
  const place = randomPlace();
  const fw = {
    pluginId: id,
    x: num(o.x) ? o.x : place.x,
    y: num(o.y) ? o.y : place.y,
    width: num(o.width) && o.width > 0 ? o.width : DEFAULT_FLOAT.w,
    height: num(o.height) && o.height > 0 ? o.height : DEFAULT_FLOAT.h,
  };
  layoutState.floating.push(fw);
  createFloatingWindow(fw, hand);
  autoSaveLayout();
}

export function dockPanel(id, zoneName) {
  const z = zoneName === undefined || zoneName === null ? 'right' : zoneName;
  if (!isZone(z)) {
    console.warn(TAG, 'no such dock zone:', z);
    return;
  }
  removeFloatingWindow(id);
  removeFromFloating(id);
  addPanelToZone(id, z, { columnIndex: layoutState.zones[z].columns.length - 1 });
}

export function movePanel(id, targetZone) {
  addPanelToZone(id, targetZone);
}

export function hidePanel(id) {
  if (notAnId(id)) return;
  removeFloatingWindow(id);
  removeFromFloating(id);
  removeFromAllZones(id);
  removeDockWindow(id);
  if (!layoutState.hiddenPanels.includes(id)) layoutState.hiddenPanels.push(id);
  updateAllZoneVisibility();
  autoSaveLayout();
}

export function unhidePanel(id) {
  layoutState.hiddenPanels = layoutState.hiddenPanels.filter((h) => h !== id);
}

// ---- The layout document -----------------------------------------------------------

export function getLayoutState() {
  const zones = {};
  for (const z of ZONES) {
    const zEl = zoneElement(z);
    const container = zEl && childOf(zEl, 'dock-columns');
    const columns = layoutState.zones[z].columns.map((rec, i) => {
      const colEl = container && [...container.children].find((c) => c.classList.contains('dock-column') && c.dataset.columnIndex === String(i));
      const entry = {
        windows: rec.windows.map((id) => {
          const win = zEl && dockWindowElement(id, zEl);
          if (!win) return { pluginId: id, flex: null, collapsed: false };
          if (win.classList.contains('collapsed')) return { pluginId: id, flex: win._flexBeforeCollapse || null, collapsed: true };
          return { pluginId: id, flex: win.style.flex || null, collapsed: false };
        }),
        flex: (colEl && colEl.style.flex) || null,
      };
      if (Array.isArray(rec.groups) && rec.groups.length) {
        entry.groups = rec.groups.map((g) => {
          const gEl = colEl && byData(colEl, '.dock-group', 'dockGroup', g.id);
          const out = { id: g.id, members: g.members.slice(), flex: (gEl && gEl.style.flex) || null };
          if (groupMode(g) === 'tabs') {
            out.mode = 'tabs';
            out.active = activeMember(g);
          }
          return out;
        });
      }
      return entry;
    });
    zones[z] = { columns, size: layoutState.zones[z].size };
  }
  const floating = layoutState.floating.map((rec) => {
    const out = { ...rec };
    const fEl = floatingElement(rec.pluginId);
    if (fEl) {
      const num = (v, fallback) => (Number.isFinite(parseFloat(v)) ? parseFloat(v) : fallback);
      out.x = num(fEl.style.left, rec.x);
      out.y = num(fEl.style.top, rec.y);
      out.width = num(fEl.style.width, rec.width);
      out.height = fEl.classList.contains('collapsed') ? rec.height : num(fEl.style.height, rec.height);
    }
    return out;
  });
  const pluginStates = {};
  for (const [id, e] of Object.entries(registry())) {
    const get = e && e.layoutSnapshot && e.layoutSnapshot.get;
    if (typeof get !== 'function') continue;
    try {
      pluginStates[id] = JSON.parse(JSON.stringify(get()) ?? 'null');
    } catch (err) {
      console.error('layoutSnapshot.get failed for', id, err);
    }
  }
  return { zones, floating, hiddenPanels: layoutState.hiddenPanels.slice(), pluginStates };
}

function clearAll() {
  for (const z of ZONES) {
    layoutState.zones[z].columns = [{ windows: [], flex: null }];
    const container = ensureColumnContainer(z);
    if (!container) continue;
    for (const w of container.querySelectorAll('.dock-window')) parkPanel(panelElement(w.dataset.dockWindow));
    container.replaceChildren();
  }
  for (const f of document.querySelectorAll('.floating-window')) {
    parkPanel(panelElement(f.dataset.floating));
    f.remove();
    stack.remove(f.dataset.floating);
  }
  layoutState.floating = [];
}

// An installed plugin that cannot show its panel now keeps the first place the layout gives it.
const keepsPlace = (id) => !!entryOf(id) && !isNoDock(id) && !isRestorable(id) && !keptPlaces.has(id);

function restoreZone(z, entry) {
  const zone = layoutState.zones[z];
  if (typeof entry.size === 'number' && Number.isFinite(entry.size) && entry.size !== 0) zone.size = entry.size;
  const cols = columnEntries(entry);
  if (!cols.length) return;
  zone.columns = cols.map((c) => ({ windows: [], flex: typeof c.flex === 'string' ? c.flex : null }));
  const pending = [];
  cols.forEach((c, i) => {
    const windows = (Array.isArray(c.windows) ? c.windows : []).map(windowEntry);
    const ids = windows.filter(Boolean).map((w) => w.pluginId);
    const { groups, dropped } = restoreGroups(c.groups, ids, isRestorable);
    if (dropped) console.warn(TAG, 'zone', z, 'column', i, 'dropped', dropped, 'unusable group(s)');
    if (groups.length) pending.push([i, groups]);
    for (const w of windows) {
      if (w && keepsPlace(w.pluginId)) keptPlaces.set(w.pluginId, { zone: z, columnIndex: i, entry: w });
      if (!w || !isRestorable(w.pluginId)) continue;
      addPanelToZone(w.pluginId, z, { columnIndex: i, flex: w.flex, collapsed: w.collapsed, save: false });
    }
  });
  // Docking strips a panel from every group, so groups attach after all windows exist.
  for (const [i, groups] of pending) {
    const col = zone.columns[i];
    for (const g of groups) g.members = g.members.filter((m) => col.windows.includes(m));
    col.groups = groups;
    normalizeGroups(col);
  }
  const before = zone.columns.length;
  if (before > 1) {
    zone.columns = zone.columns.filter((c) => c.windows.length > 0);
    if (!zone.columns.length) zone.columns = [{ windows: [], flex: null }];
  }
  if (pending.length || zone.columns.length !== before) {
    rebuildColumnStructure(z);
    if (pending.length) console.log(TAG, 'restored groups in', z, groupSummary({ zones: { [z]: { columns: zone.columns } } }));
  }
}

export function applyLayout(doc) {
  if (!isObject(doc)) {
    console.warn(TAG, 'not a layout document:', doc);
    return;
  }
  console.log(TAG + ' applying layout \u2014', groupSummary(doc));
  layoutState.hiddenPanels = textList(doc.hiddenPanels);
  keptPlaces = new Map();
  clearAll();
  const zones = isObject(doc.zones) ? doc.zones : {};
  for (const z of Object.keys(zones)) {
    if (!isZone(z)) continue;
    if (!isObject(zones[z])) {
      console.warn(TAG, 'skipping zone entry', z);
      continue;
    }
    restoreZone(z, zones[z]);
  }
  for (const raw of Array.isArray(doc.floating) ? doc.floating : []) {
    const rec = floatingEntry(raw);
    if (!rec) {
      console.warn(TAG, 'skipping floating entry', raw);
      continue;
    }
    if (!isRestorable(rec.pluginId)) {
      if (keepsPlace(rec.pluginId)) keptPlaces.set(rec.pluginId, { floating: rec });
      continue;
    }
    if (isFloating(rec.pluginId)) continue;
    removeFromAllZones(rec.pluginId);
    removeDockWindow(rec.pluginId);
    layoutState.floating.push(rec);
    createFloatingWindow(rec);
  }
  updateAllZoneVisibility();
  const states = isObject(doc.pluginStates) ? doc.pluginStates : {};
  for (const [id, value] of Object.entries(states)) {
    const e = entryOf(id);
    const apply = e && e.layoutSnapshot && e.layoutSnapshot.apply;
    if (typeof apply !== 'function') continue;
    try {
      apply(value);
    } catch (err) {
      console.error('layoutSnapshot.apply failed for', id, err);
    }
  }
}

function addMissingPlugins() {
  const placed = new Set(layoutState.floating.map((f) => f.pluginId));
  for (const z of ZONES) for (const c of layoutState.zones[z].columns) for (const id of c.windows) placed.add(id);
  for (const id of Object.keys(registry())) {
    const p = panelDef(id);
    if (!p || p.no_dock || !isRestorable(id) || placed.has(id) || layoutState.hiddenPanels.includes(id)) continue;
    const fw = { pluginId: id, ...randomPlace(), width: DEFAULT_FLOAT.w, height: DEFAULT_FLOAT.h };
    layoutState.floating.push(fw);
    createFloatingWindow(fw);
  }
  autoSaveLayout();
}

// The layout document with the kept places of panels not placed now.
function withKeptPlaces(doc) {
  const placed = new Set([...layoutState.hiddenPanels, ...doc.floating.map((f) => f.pluginId)]);
  for (const z of ZONES) for (const c of doc.zones[z].columns) for (const w of c.windows) placed.add(w.pluginId);
  for (const [id, kept] of keptPlaces) {
    if (placed.has(id)) continue;
    if (kept.floating) doc.floating.push({ ...kept.floating });
    else {
      const cols = doc.zones[kept.zone].columns;
      cols[Math.min(kept.columnIndex, cols.length - 1)].windows.push({ ...kept.entry });
    }
  }
  return doc;
}

export function autoSaveLayout() {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
  if (window.__brimbleSuppressLayoutSave === true) return;
  saveTimer = setTimeout(() => {
    saveTimer = null;
    if (window.__brimbleSuppressLayoutSave === true) return;
    const doc = withKeptPlaces(getLayoutState());
    console.log(TAG + ' autosave \u2014', groupSummary(doc));
    withSettings((s) => {
      s.layout = doc;
    }).catch(() => {});
  }, 1000);
}

export async function loadSavedLayout() {
  try {
    const settings = await readSettings();
    const doc = settings && settings.layout;
    if (!isObject(doc) || !('zones' in doc)) return false;
    if (!migrateLayout(doc)) {
      console.warn(TAG, 'stored layout cannot be used');
      return false;
    }
    applyLayout(doc);
    addMissingPlugins();
    return true;
  } catch (err) {
    console.warn(TAG, 'stored layout not restored:', err);
    return false;
  }
}

export function applyDefaultLayout() {
  loadPreset('floating');
}

export function getPresets() {
  const list = BUILTIN_PRESETS.map((p) => ({ id: p.id, name: p.name, builtin: true }));
  for (const [id, p] of Object.entries(customPresets)) if (isUsablePreset(p)) list.push({ id, name: p.name, builtin: false });
  return list;
}

export function loadPreset(id) {
  const builtin = BUILTIN_PRESETS.find((p) => p.id === id);
  const custom = Object.prototype.hasOwnProperty.call(customPresets, id) && isUsablePreset(customPresets[id]) ? customPresets[id] : null;
  const preset = builtin || custom;
  if (!preset) return;
  const doc = JSON.parse(JSON.stringify(preset));
  migrateLayout(doc);
  applyLayout(doc);
  addMissingPlugins();
  autoSaveLayout();
}

function writeCustomPresets() {
  const all = JSON.parse(JSON.stringify(customPresets));
  return withSettings((s) => {
    s.custom_layouts = all;
  });
}

export async function saveCustomPreset(name) {
  if (typeof name !== 'string' || !name.trim()) {
    console.warn(TAG, 'preset name must be a non-empty text:', name);
    return null;
  }
  const id = presetIdFor(name);
  const doc = getLayoutState();
  console.log(TAG + ' saving preset', name, id, groupSummary(doc));
  customPresets[id] = { name, zones: doc.zones, floating: doc.floating, hiddenPanels: doc.hiddenPanels, pluginStates: doc.pluginStates };
  await writeCustomPresets();
  return id;
}

export async function deleteCustomPreset(id) {
  if (typeof id === 'string' && Object.prototype.hasOwnProperty.call(customPresets, id)) delete customPresets[id];
  await writeCustomPresets();
}

let initialised = false;
export async function initLayout() {
  if (!initialised) {
    initialised = true;
    for (const z of ZONES) ensureColumnContainer(z);
    initResizeHandles();
    window.addEventListener('resize', () => {
      for (const f of document.querySelectorAll('.floating-window')) {
        const c = clampToViewport(parseFloat(f.style.left) || 0, parseFloat(f.style.top) || 0, f.offsetWidth, f.offsetHeight);
        Object.assign(f.style, { left: px(c.x), top: px(c.y) });
      }
    });
  }
  try {
    const s = await readSettings();
    customPresets = s && isObject(s.custom_layouts) ? { ...s.custom_layouts } : {};
  } catch {
    customPresets = {};
  }
}

window.__brimbleAutoSaveLayout = autoSaveLayout;
window.__brimbleFloatPanel = floatPanel;
window.__brimbleRefreshTitlebarButtons = refreshTitlebarButtons;
