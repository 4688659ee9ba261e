// Layout state rules with no DOM: zones, the stored document and its older forms,
// presets, groups, and the floating windows' stacking order.

export const ZONES = ['top', 'bottom', 'left', 'right', 'input-top'];
export const VERTICAL_ZONES = ['left', 'right'];
export const DEFAULT_SIZES = { top: 200, bottom: 200, left: 250, right: 300, 'input-top': 160 };

export const isZone = (name) => ZONES.includes(name);
export const isVertical = (name) => VERTICAL_ZONES.includes(name);
export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const flexOf = (v) => (typeof v === 'string' ? v : null);

export function defaultLayoutState() {
  const zones = {};
  for (const z of ZONES) zones[z] = { columns: [{ windows: [], flex: null }], size: DEFAULT_SIZES[z] };
  return { zones, floating: [], hiddenPanels: [] };
}

const presetZone = (size, windows = []) => ({ columns: [{ windows, flex: null }], size });
const fw = (pluginId, x, y, width, height) => ({ pluginId, x, y, width, height });

export const BUILTIN_PRESETS = [
  {
    id: 'floating',
    name: 'Floating',
    builtin: true,
    zones: { top: presetZone(200), bottom: presetZone(200), left: presetZone(250), right: presetZone(300) },
    floating: [
      fw('builtin-map', 50, 50, 400, 400),
      fw('builtin-vitals', 470, 50, 300, 200),
      fw('builtin-chat', 470, 270, 300, 300),
      fw('builtin-search', 50, 470, 400, 250),
    ],
    hiddenPanels: [
      'builtin-display-size',
      'builtin-favorites',
      'builtin-inventory',
      'builtin-jobs',
      'builtin-missions',
      'builtin-shop',
      'builtin-skills',
      'builtin-timers',
    ],
  },
  {
    id: 'docked-right',
    name: 'Docked Right',
    builtin: true,
    zones: {
      top: presetZone(200),
      bottom: presetZone(200),
      left: presetZone(250),
      right: presetZone(350, ['builtin-map', 'builtin-vitals', 'builtin-chat', 'builtin-search']),
    },
    floating: [],
  },
  {
    id: 'combat',
    name: 'Combat',
    builtin: true,
    zones: {
      top: presetZone(200),
      bottom: presetZone(150, ['builtin-vitals']),
      left: presetZone(250),
      right: presetZone(300, ['builtin-chat']),
    },
    floating: [fw('builtin-map', 50, 50, 400, 400)],
  },
];

// "My Layout!" → "custom-my-layout-".
export function presetIdFor(name) {
  return 'custom-' + String(name).toLowerCase().replace(/[^a-z0-9]+/g, '-');
}

// A stored preset is usable when it has a name and a zones object.
export function isUsablePreset(p) {
  return isObject(p) && typeof p.name === 'string' && isObject(p.zones);
}

// Brings older stored zone forms up to date, in place. Zone entries that are not
// objects are dropped. Answers false when the document has no usable zones object.
export function migrateLayout(doc) {
  if (!isObject(doc) || !isObject(doc.zones)) return false;
  for (const name of Object.keys(doc.zones)) {
    const z = doc.zones[name];
    if (!isObject(z)) {
      delete doc.zones[name];
      continue;
    }
    if ('panels' in z && !('windows' in z) && !('columns' in z)) {
      z.windows = z.panels;
      delete z.panels;
      delete z.activePanel;
    }
    if ('windows' in z && !('columns' in z)) {
      z.columns = [{ windows: z.windows }];
      delete z.windows;
    }
    if (!('columns' in z)) z.columns = [{ windows: [] }];
  }
  if (!('top' in doc.zones)) doc.zones.top = { columns: [{ windows: [] }], size: 200 };
  return true;
}

// A window entry as {pluginId, flex, collapsed}, or null when it names no plugin.
export function windowEntry(e) {
  if (typeof e === 'string') return e ? { pluginId: e, flex: null, collapsed: false } : null;
  if (isObject(e) && typeof e.pluginId === 'string' && e.pluginId) {
    return { pluginId: e.pluginId, flex: flexOf(e.flex), collapsed: e.collapsed === true };
  }
  return null;
}

// The column entries of a zone entry: `columns`, else one column of `windows`, else of `panels`.
export function columnEntries(zoneEntry) {
  if (!isObject(zoneEntry)) return [];
  const asList = (v) => (Array.isArray(v) ? v : []);
  if (Array.isArray(zoneEntry.columns)) return zoneEntry.columns.map((c) => (isObject(c) ? c : { windows: [] }));
  if ('windows' in zoneEntry) return [{ windows: asList(zoneEntry.windows) }];
  if ('panels' in zoneEntry) return [{ windows: asList(zoneEntry.panels) }];
  return [];
}

// A floating record with finite numbers, or null.
export function floatingEntry(r) {
  if (!isObject(r) || typeof r.pluginId !== 'string' || !r.pluginId) return null;
  const nums = ['x', 'y', 'width', 'height'].map((k) => r[k]);
  if (!nums.every((n) => typeof n === 'number' && Number.isFinite(n))) return null;
  const out = { pluginId: r.pluginId, x: r.x, y: r.y, width: r.width, height: r.height };
  if (typeof r.collapsed === 'boolean') out.collapsed = r.collapsed;
  return out;
}

export const textList = (v) => (Array.isArray(v) ? v.filter((s) => typeof s === 'string') : []);

// ---- Groups --------------------------------------------------------------------

let groupCounter = 0;
export function newGroupId() {
  groupCounter += 1;
  return 'g' + groupCounter + '-' + Math.random().toString(36).slice(2, 7);
}

export function groupOf(col, pluginId) {
  if (!col || !Array.isArray(col.groups)) return null;
  return col.groups.find((g) => Array.isArray(g.members) && g.members.includes(pluginId)) || null;
}

export const groupMode = (g) => (g && g.mode === 'tabs' ? 'tabs' : 'split');

export function activeMember(g) {
  if (!g || !Array.isArray(g.members) || g.members.length === 0) return null;
  return g.members.includes(g.active) ? g.active : g.members[0];
}

export function normalizeGroups(col) {
  if (!col) return;
  const kept = (Array.isArray(col.groups) ? col.groups : []).filter((g) => g && Array.isArray(g.members) && g.members.length > 1);
  for (const g of kept) {
    if (groupMode(g) === 'tabs' && !g.members.includes(g.active)) g.active = g.members[0];
  }
  if (kept.length) col.groups = kept;
  else delete col.groups;
}

export function removeFromGroups(col, pluginId) {
  if (!col || !Array.isArray(col.groups)) return;
  for (const g of col.groups) g.members = g.members.filter((m) => m !== pluginId);
  normalizeGroups(col);
}

// Stored groups of one column → records to attach. A member survives when it is one of
// the column's ids, placeable and not claimed by an earlier group.
export function restoreGroups(stored, columnIds, placeable, makeId = newGroupId) {
  const groups = [];
  let dropped = 0;
  const claimed = new Set();
  for (const s of Array.isArray(stored) ? stored : []) {
    if (!isObject(s) || !Array.isArray(s.members)) {
      dropped += 1;
      continue;
    }
    const members = [];
    for (const m of s.members) {
      if (typeof m === 'string' && columnIds.includes(m) && placeable(m) && !claimed.has(m) && !members.includes(m)) members.push(m);
    }
    if (members.length < 2) {
      dropped += 1;
      continue;
    }
    for (const m of members) claimed.add(m);
    const g = { id: typeof s.id === 'string' && s.id ? s.id : makeId(), members, flex: flexOf(s.flex) };
    if (s.mode === 'tabs') {
      g.mode = 'tabs';
      g.active = members.includes(s.active) ? s.active : members[0];
    }
    groups.push(g);
  }
  return { groups, dropped };
}

// "right/col0 [tabs] a+b active=b | …", or "no groups".
export function groupSummary(doc) {
  const items = [];
  const zones = isObject(doc && doc.zones) ? doc.zones : {};
  for (const z of ZONES) {
    columnEntries(zones[z]).forEach((col, i) => {
      for (const g of Array.isArray(col.groups) ? col.groups : []) {
        if (!isObject(g) || !Array.isArray(g.members)) continue;
        let item = z + '/col' + i + ' [' + (g.mode || 'split') + '] ' + g.members.join('+');
        if (g.active) item += ' active=' + g.active;
        items.push(item);
      }
    });
  }
  return items.length ? items.join(' | ') : 'no groups';
}

// ---- Stacking ------------------------------------------------------------------

export const FLOATING_Z_BASE = 1000;

// Floating windows bottom to top. Values are renumbered on every change so they stay
// within BASE+1 … BASE+count, well below the palette and dialogs.
export function createStack() {
  const order = [];
  return {
    raise(id) {
      const i = order.indexOf(id);
      if (i >= 0) order.splice(i, 1);
      order.push(id);
    },
    remove(id) {
      const i = order.indexOf(id);
      if (i >= 0) order.splice(i, 1);
    },
    zIndex(id) {
      const i = order.indexOf(id);
      return i < 0 ? null : FLOATING_Z_BASE + 1 + i;
    },
    ids: () => order.slice(),
  };
}
