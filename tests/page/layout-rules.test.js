import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  clampZoneSizes,
  grownZoneSize,
  shrunkZoneSize,
  slotSplitterSizes,
  columnSplitterSizes,
  zoneHandleResize,
  clampToViewport,
  snapTo,
  snapDrag,
  snapResize,
  findNearestEdge,
  magneticAxis,
  slotSplitPosition,
  insertionIndex,
} from '../../dist/layout-geometry.js';
import {
  presetIdFor,
  migrateLayout,
  restoreGroups,
  normalizeGroups,
  removeFromGroups,
  groupSummary,
  activeMember,
  createStack,
  newGroupId,
  isUsablePreset,
  floatingEntry,
  windowEntry,
} from '../../dist/layout-state.js';

const sizes = (o) => ({ top: 200, bottom: 200, left: 250, right: 300, 'input-top': 160, ...o });

test('zone clamps: one-zone cap, floors, pair cap, input-top alone', () => {
  // [sizes, W, H, expected subset]
  const cases = [
    // a new column on a 300 px right zone in a 1000 px window: 550 → 450, then the pair cap
    [sizes({ right: grownZoneSize(300, true, 1000) }), 1000, 800, { left: 232, right: 417 }],
    [sizes({ left: 50, right: 100 }), 1000, 800, { left: 200, right: 200 }],
    [sizes({ top: 10, bottom: 5 }), 1000, 800, { top: 120, bottom: 120 }],
    [sizes({ top: 300, bottom: 300 }), 1000, 800, { top: 260, bottom: 260 }],
    [sizes({ 'input-top': 900 }), 1000, 800, { 'input-top': 360 }],
    [sizes({ 'input-top': 10 }), 1000, 800, { 'input-top': 120 }],
    // a small window: the floors give way, so the output keeps 35 % of each axis
    [sizes({ left: 250, right: 250 }), 400, 800, { left: 130, right: 130 }],
    [sizes({ left: 50, right: 0 }), 420, 260, { left: 136, right: 136 }],
    [sizes({ top: 200, bottom: 200, 'input-top': 160 }), 420, 260, { top: 84, bottom: 84, 'input-top': 117 }],
  ];
  for (const [input, W, H, want] of cases) {
    const got = clampZoneSizes(input, W, H);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${JSON.stringify(input)} ${W}x${H} ${k}`);
  }
  assert.equal(grownZoneSize(300, true, 1000), 550);
  assert.equal(grownZoneSize(550, true, 1000), 600);
  assert.equal(grownZoneSize(160, false, 700), 360);
  assert.equal(shrunkZoneSize(550, true, 1), 300);
  assert.equal(shrunkZoneSize(300, true, 1), 200);
  assert.equal(shrunkZoneSize(500, false, 3), 150);
});

test('splitter limits', () => {
  const cases = [
    [slotSplitterSizes, 100, 200, -80, [40, 280]],
    [slotSplitterSizes, 100, 200, 30, [130, 170]],
    [slotSplitterSizes, 100, 50, 30, [130, 40]],
    [columnSplitterSizes, 100, 200, -80, [60, 240]],
    [columnSplitterSizes, 100, 200, 500, [240, 60]],
    [columnSplitterSizes, 100, 200, 20, [120, 180]],
    // pair too small for both limits: the lower one wins
    [columnSplitterSizes, 50, 50, 0, [60, 40]],
  ];
  for (const [fn, a, b, d, want] of cases) assert.deepEqual(fn(a, b, d), want, `${fn.name}(${a}, ${b}, ${d})`);

  assert.deepEqual(zoneHandleResize(400, 200, 'width', 1200, [100, 300]), { size: 600, columns: [150, 450] });
  assert.deepEqual(zoneHandleResize(300, -1000, 'width', 1200, [300]), { size: 150, columns: null });
  assert.deepEqual(zoneHandleResize(300, 1000, 'width', 1000, [300]), { size: 600, columns: null });
  assert.deepEqual(zoneHandleResize(300, 100, 'height', 1000, []), { size: 400, columns: null });
  assert.deepEqual(zoneHandleResize(200, -300, 'height', 1000, [10, 190]), { size: 80, columns: [60, 76] });
  // zone 150/450 from the splitter table: the zone floor and the column share
  assert.deepEqual(zoneHandleResize(300, -400, 'width', 1000, [100, 200]).size, 150);
  assert.deepEqual(zoneHandleResize(300, 400, 'width', 750, [100, 200]).size, 450);
});

test('clampToViewport keeps 40 px in reach and the title bar on screen', () => {
  const W = 1280;
  const H = 800;
  const cases = [
    [[-1000, 100, 350, 300], { x: -310, y: 100 }],
    [[100, -50, 350, 300], { x: 100, y: 0 }],
    [[100, H - 10, 350, 300], { x: 100, y: H - 24 }],
    [[W + 500, 100, 350, 300], { x: W - 40, y: 100 }],
    [[10.5, 20.25, 350, 300], { x: 10.5, y: 20.25 }],
  ];
  for (const [[x, y, w, h], want] of cases) assert.deepEqual(clampToViewport(x, y, w, h, W, H), want, `${x},${y}`);
  // a viewport smaller than the bounds: the lower bound wins
  assert.deepEqual(clampToViewport(0, 0, 10, 10, 20, 10), { x: 30, y: 0 });
});

test('default snapping: nearer side wins, near side on a tie, none beyond 12 px', () => {
  const edges = (x, y = []) => ({ x, y });
  const cases = [
    // left edge 5 px away, right edge 3 px away: the right side snaps
    [[105, 0, 100, 50], edges([100, 208]), { x: 108, guideX: 208 }],
    // equal distances: the left side snaps
    [[104, 0, 100, 50], edges([100, 208]), { x: 100, guideX: 100 }],
    // nothing within 12 px: follows the pointer, no guide
    [[150, 0, 100, 50], edges([100, 400]), { x: 150, guideX: null }],
    // exactly 12 px still snaps, 13 does not
    [[112, 0, 100, 50], edges([100]), { x: 100, guideX: 100 }],
    [[113, 0, 100, 50], edges([100]), { x: 113, guideX: null }],
    // right side onto the viewport edge
    [[1170, 0, 100, 50], edges([0, 1280]), { x: 1180, guideX: 1280 }],
  ];
  for (const [[x, y, w, h], e, want] of cases) {
    const got = snapDrag(x, y, w, h, e);
    assert.equal(got.x, want.x, `x ${x}`);
    assert.equal(got.guideX, want.guideX, `guide ${x}`);
    assert.equal(got.guideY, null);
  }
  assert.equal(snapTo(50, [40, 60], 12), 40);
  assert.equal(snapTo(50, [30], 12), 50);
  const r = snapResize(0, 0, 120, 30, edges([125], [35]));
  assert.deepEqual(r, { w: 200, h: 60, guideX: 125, guideY: 35 });
  assert.deepEqual(snapResize(10, 10, 500, 300, edges([], [])), { w: 500, h: 300, guideX: null, guideY: null });
});

test('magnetic mode: caught within 40, held until 60, also at position 0', () => {
  const edges = [0, 500];
  let m = magneticAxis(null, 240, 100, edges);
  assert.deepEqual([m.pos, m.guide], [240, null]);
  m = magneticAxis(null, 40, 100, edges);
  assert.deepEqual([m.pos, m.guide], [0, 0], 'caught at 40 px');
  m = magneticAxis(m.stuck, 59, 100, edges);
  assert.deepEqual([m.pos, m.guide], [0, 0], 'held at 59 px');
  m = magneticAxis(m.stuck, 60, 100, edges);
  assert.deepEqual([m.pos, m.guide], [60, null], 'released at 60 px');
  // far side: 500 - 100 = 400
  m = magneticAxis(null, 380, 100, edges);
  assert.deepEqual([m.pos, m.guide], [400, 500]);
  assert.deepEqual(findNearestEdge(10, 100, [0, 120]), { edge: 0, dist: 10, snappedPos: 0 }, 'near side wins a tie');
  assert.deepEqual(findNearestEdge(10, 100, [0, 115]), { edge: 115, dist: 5, snappedPos: 15 });
  assert.equal(findNearestEdge(10, 100, []), null);
});

test('slot split position and insertion index', () => {
  const cases = [
    [[150, 300, 50, 300], 'before'],
    [[150, 300, 250, 300], 'after'],
    [[75, 300, 50, 300], null],
    [[225, 300, 50, 300], null],
    // a 110 px wide column never splits
    [[150, 300, 20, 110], null],
    [[90, 300, 60, 120], 'after'],
  ];
  for (const [args, want] of cases) assert.equal(slotSplitPosition(...args), want, JSON.stringify(args));
  const spans = [[0, 100], [104, 100], [208, 100]];
  assert.deepEqual([10, 49, 51, 160, 290, 999].map((p) => insertionIndex(p, spans)), [0, 0, 1, 2, 3, 3]);
});

test('preset ids: names differing in case or punctuation share one', () => {
  assert.equal(presetIdFor('My Layout!'), 'custom-my-layout-');
  assert.equal(presetIdFor('my layout'), 'custom-my-layout');
  assert.equal(presetIdFor('MY   LAYOUT!!'), 'custom-my-layout-');
  assert.equal(presetIdFor('Été'), 'custom--t-');
  assert.ok(isUsablePreset({ name: 'x', zones: {} }));
  for (const bad of [null, [], 'x', { name: 'x' }, { name: 3, zones: {} }, { name: 'x', zones: [] }]) assert.ok(!isUsablePreset(bad));
});

test('migration of the three stored forms', () => {
  const doc = {
    zones: {
      left: { panels: ['a', 'b'], activePanel: 'a', size: 260 },
      right: { windows: ['c', { pluginId: 'd', flex: '0 0 120px', collapsed: true }], size: 320 },
      bottom: { columns: [{ windows: [{ pluginId: 'e', flex: null, collapsed: false }], flex: '2 1 0px' }], size: 180 },
      junk: 'not a zone',
    },
  };
  assert.equal(migrateLayout(doc), true);
  assert.deepEqual(doc.zones.left, { columns: [{ windows: ['a', 'b'] }], size: 260 });
  assert.deepEqual(doc.zones.right, { columns: [{ windows: ['c', { pluginId: 'd', flex: '0 0 120px', collapsed: true }] }], size: 320 });
  assert.deepEqual(doc.zones.bottom.columns[0].flex, '2 1 0px');
  assert.deepEqual(doc.zones.top, { columns: [{ windows: [] }], size: 200 }, 'a missing top zone is added');
  assert.ok(!('input-top' in doc.zones) && !('junk' in doc.zones));
  const empty = { zones: { left: { size: 1 } } };
  migrateLayout(empty);
  assert.deepEqual(empty.zones.left.columns, [{ windows: [] }]);
  for (const bad of [null, 'x', [], { zones: null }, { zones: [] }, {}]) assert.equal(migrateLayout(bad), false);

  assert.deepEqual(windowEntry('a'), { pluginId: 'a', flex: null, collapsed: false });
  assert.deepEqual(windowEntry({ pluginId: 'a', flex: 7, collapsed: 'yes' }), { pluginId: 'a', flex: null, collapsed: false });
  for (const bad of [null, 3, '', {}, { pluginId: 5 }]) assert.equal(windowEntry(bad), null);
  assert.equal(floatingEntry({ pluginId: 'a', x: '1', y: 0, width: 1, height: 1 }), null);
  assert.equal(floatingEntry({ pluginId: 'a', x: NaN, y: 0, width: 1, height: 1 }), null);
});

test('group restore: shared member, lone survivor, lost active, bad entries', () => {
  const ids = ['a', 'b', 'c', 'd'];
  const placeable = (id) => id !== 'd';
  let n = 0;
  const makeId = () => 'new' + ++n;
  const { groups, dropped } = restoreGroups(
    [
      { id: 'g1', members: ['a', 'b'], flex: '0 0 200px', mode: 'tabs', active: 'b' },
      { id: 'g2', members: ['b', 'c'] }, // b already claimed: only c survives
      { members: ['c', 'd'] }, // d not placeable
      { id: 'g4', members: ['c', 'x'] }, // x not in the column
      'junk',
      { id: 'g5' },
    ],
    ids,
    placeable,
    makeId,
  );
  assert.deepEqual(groups, [{ id: 'g1', members: ['a', 'b'], flex: '0 0 200px', mode: 'tabs', active: 'b' }]);
  assert.equal(dropped, 5);

  const lost = restoreGroups([{ members: ['a', 'c', 'd'], mode: 'tabs', active: 'd' }], ids, placeable, makeId);
  assert.deepEqual(lost.groups, [{ id: 'new1', members: ['a', 'c'], flex: null, mode: 'tabs', active: 'a' }]);

  const col = { windows: ['a', 'b', 'c'], groups: [{ id: 'g', members: ['a', 'b'], mode: 'tabs', active: 'b' }, { id: 'h', members: ['c'] }] };
  normalizeGroups(col);
  assert.deepEqual(col.groups.map((g) => g.id), ['g']);
  removeFromGroups(col, 'b');
  assert.ok(!('groups' in col), 'a group left with one member dissolves');
  assert.equal(activeMember({ members: ['a', 'b'], active: 'z' }), 'a');
  assert.equal(activeMember({ members: [] }), null);
  assert.match(newGroupId(), /^g\d+-[0-9a-z]{0,5}$/);
  assert.notEqual(newGroupId(), newGroupId());
});

test('group summary', () => {
  assert.equal(groupSummary({ zones: {} }), 'no groups');
  const doc = {
    zones: {
      right: { columns: [{ windows: [] }, { windows: ['a', 'b', 'c'], groups: [{ id: 'g', members: ['a', 'b'], mode: 'tabs', active: 'b' }, { id: 'h', members: ['b', 'c'] }] }] },
    },
  };
  assert.equal(groupSummary(doc), 'right/col1 [tabs] a+b active=b | right/col1 [split] b+c');
});

test('stacking: 5,000 presses keep every z-index below 3000, the last pressed on top', () => {
  const stack = createStack();
  const ids = ['a', 'b', 'c', 'd', 'e'];
  for (const id of ids) stack.raise(id);
  assert.equal(stack.zIndex('a'), 1001);
  for (let i = 0; i < 5000; i++) {
    const id = ids[(i * 7) % ids.length];
    stack.raise(id);
    const values = ids.map((x) => stack.zIndex(x));
    assert.ok(values.every((v) => v > 1000 && v <= 1005), `press ${i}: ${values}`);
    assert.equal(Math.max(...values), stack.zIndex(id));
  }
  stack.remove('c');
  assert.equal(stack.zIndex('c'), null);
  assert.deepEqual(new Set(ids.filter((x) => x !== 'c').map((x) => stack.zIndex(x))), new Set([1001, 1002, 1003, 1004]));
});
