// Layout geometry with no DOM: zone bounds, splitter limits, viewport clamp and
// snapping. Viewport sizes are passed in.

export const ZONE_GROWTH = { vertical: 250, horizontal: 200 };
export const ZONE_SHRINK_FLOOR = { vertical: 200, horizontal: 150 };
export const SLOT_MIN = 40;
export const COLUMN_MIN = 60;
export const ZONE_HANDLE_MIN = { width: 150, height: 80 };
export const SNAP_THRESHOLD = 12;
export const ATTRACT = 40;
export const STICKY = 60;
export const FLOAT_MIN = { w: 200, h: 60 };

const kind = (vertical) => (vertical ? 'vertical' : 'horizontal');

// A zone's size after a column is added: grown, capped at 60 % of its axis.
export function grownZoneSize(size, vertical, axis) {
  return Math.min(size + ZONE_GROWTH[kind(vertical)], Math.floor(axis * 0.6));
}

// A zone's size after `removed` empty columns were dropped.
export function shrunkZoneSize(size, vertical, removed) {
  return Math.max(size - ZONE_GROWTH[kind(vertical)] * removed, ZONE_SHRINK_FLOOR[kind(vertical)]);
}

// The floors give way in a small window, so the output keeps at least 35 % of each axis.
function clampPair(a, b, axis, wantedFloor) {
  const one = Math.floor(axis * 0.45);
  const cap = Math.floor(axis * 0.65);
  const floor = Math.min(wantedFloor, Math.floor(cap / 2));
  const fix = (s) => Math.max(Math.min(s, one), floor);
  let x = fix(a);
  let y = fix(b);
  if (x + y > cap) {
    const f = cap / (x + y);
    x = Math.max(Math.floor(x * f), floor);
    y = Math.max(Math.floor(y * f), floor);
  }
  return [x, y];
}

// Zone sizes held within their shares of the viewport (width W, height H).
export function clampZoneSizes(sizes, W, H) {
  const out = { ...sizes };
  [out.top, out.bottom] = clampPair(sizes.top, sizes.bottom, H, 120);
  [out.left, out.right] = clampPair(sizes.left, sizes.right, W, 200);
  out['input-top'] = Math.max(Math.min(sizes['input-top'], Math.floor(H * 0.45)), Math.min(120, Math.floor(H * 0.45)));
  return out;
}

// Slot and group splitters: each neighbour at least 40 px, on its own.
export function slotSplitterSizes(prev, next, delta) {
  return [Math.max(SLOT_MIN, prev + delta), Math.max(SLOT_MIN, next - delta)];
}

// Column splitters: each neighbour at least 60 px, the pair's total kept.
export function columnSplitterSizes(prev, next, delta) {
  const lo = COLUMN_MIN - prev;
  const hi = next - COLUMN_MIN;
  const d = Math.max(lo, Math.min(hi, delta));
  const a = prev + d;
  return [a, prev + next - a];
}

// Zone handle: the zone's new size and, with several columns, their grow factors.
export function zoneHandleResize(start, delta, dimension, axis, columnSizes) {
  const size = Math.max(ZONE_HANDLE_MIN[dimension], Math.min(Math.floor(axis * 0.6), start + delta));
  const total = columnSizes.reduce((s, v) => s + v, 0);
  const columns = columnSizes.length > 1 && total > 0 ? columnSizes.map((c) => Math.max(COLUMN_MIN, Math.round((size * c) / total))) : null;
  return { size, columns };
}

export const fixedFlex = (px) => '0 0 ' + px + 'px';
export const growFlex = (px) => px + ' 1 0px';

// At least 40 px of the window inside horizontally, its title bar reachable vertically.
export function clampToViewport(x, y, w, h, W, H) {
  return { x: Math.max(40 - w, Math.min(W - 40, x)), y: Math.max(0, Math.min(H - 24, y)) };
}

// The nearest edge within threshold (inclusive), first of equals; else val.
export function snapTo(val, edges, threshold) {
  let best = val;
  let bestDist = Infinity;
  for (const e of edges) {
    const d = Math.abs(e - val);
    if (d < threshold + 1 && d < bestDist) {
      best = e;
      bestDist = d;
    }
  }
  return best;
}

function snapAxis(pos, size, edges, threshold) {
  const near = snapTo(pos, edges, threshold);
  const far = snapTo(pos + size, edges, threshold);
  const nd = Math.abs(near - pos);
  const fd = Math.abs(far - (pos + size));
  const nearOk = near !== pos || edges.includes(pos);
  const farOk = far !== pos + size || edges.includes(pos + size);
  if (nearOk && (!farOk || nd <= fd)) return { pos: near, guide: near };
  if (farOk) return { pos: far - size, guide: far };
  return { pos, guide: null };
}

export function snapDrag(x, y, w, h, edges, threshold = SNAP_THRESHOLD) {
  const sx = snapAxis(x, w, edges.x, threshold);
  const sy = snapAxis(y, h, edges.y, threshold);
  return { x: sx.pos, y: sy.pos, guideX: sx.guide, guideY: sy.guide };
}

export function snapResize(x, y, w, h, edges, threshold = SNAP_THRESHOLD) {
  let guideX = null;
  let guideY = null;
  const r = snapTo(x + w, edges.x, threshold);
  if (r !== x + w || edges.x.includes(x + w)) {
    w = r - x;
    guideX = r;
  }
  const b = snapTo(y + h, edges.y, threshold);
  if (b !== y + h || edges.y.includes(y + h)) {
    h = b - y;
    guideY = b;
  }
  return { w: Math.max(FLOAT_MIN.w, w), h: Math.max(FLOAT_MIN.h, h), guideX, guideY };
}

export function findNearestEdge(pos, size, edges) {
  let best = null;
  for (const e of edges) {
    const d = Math.abs(pos - e);
    if (!best || d < best.dist) best = { edge: e, dist: d, snappedPos: e };
  }
  for (const e of edges) {
    const d = Math.abs(pos + size - e);
    if (!best || d < best.dist) best = { edge: e, dist: d, snappedPos: e - size };
  }
  return best;
}

// One axis of the magnetic move. `stuck` is {pos, guide} while held, else null.
export function magneticAxis(stuck, pos, size, edges) {
  if (stuck && Math.abs(pos - stuck.pos) < STICKY) return { pos: stuck.pos, guide: stuck.guide, stuck };
  const n = findNearestEdge(pos, size, edges);
  if (n && n.dist <= ATTRACT) {
    const held = { pos: n.snappedPos, guide: n.edge };
    return { pos: held.pos, guide: held.guide, stuck: held };
  }
  return { pos, guide: null, stuck: null };
}

// Where a pointer falls in a docked window, for a slot split: null, "before" or "after".
// `along`/`across` are the pointer's offsets and the window's lengths on each axis.
export function slotSplitPosition(alongOffset, alongLength, acrossOffset, acrossLength) {
  const f = alongOffset / alongLength;
  if (!(f >= 0.3 && f <= 0.7)) return null;
  if (acrossLength / 2 < 60) return null;
  return acrossOffset / acrossLength < 0.5 ? 'before' : 'after';
}

// Reorder insertion index: the first window whose midpoint lies beyond the pointer.
export function insertionIndex(pointer, spans) {
  const i = spans.findIndex(([start, length]) => pointer < start + length / 2);
  return i < 0 ? spans.length : i;
}
