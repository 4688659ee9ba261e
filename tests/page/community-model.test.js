import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  isModerator, isAdmin, isSuperAdmin, requirementPrefix, stripRequirementPrefix, writeInBatches,
} from '../../dist/community-model.js';

test('role predicates', () => {
  const table = [
    ['user', false, false, false],
    ['moderator', true, false, false],
    ['admin', true, true, false],
    ['superadmin', true, true, true],
    [undefined, false, false, false],
    ['Admin', false, false, false],
  ];
  for (const [role, mod, admin, sup] of table) {
    assert.deepEqual([isModerator(role), isAdmin(role), isSuperAdmin(role)], [mod, admin, sup], String(role));
  }
});

test('the requirement prefix is stripped with or without the plus, and only at the start', () => {
  assert.equal(requirementPrefix('1.10.9'), '\u26A0 Requires Brimble v1.10.9+ \u2014 ');
  const table = [
    [requirementPrefix('1.10.9') + 'Maps rooms', 'Maps rooms'],
    ['\u26A0 Requires Brimble v2.0.0 \u2014 Maps rooms', 'Maps rooms'],
    ['Maps rooms \u26A0 Requires Brimble v2.0.0+ \u2014 x', 'Maps rooms \u26A0 Requires Brimble v2.0.0+ \u2014 x'],
    ['Requires Brimble v2.0.0+ \u2014 no sign', 'Requires Brimble v2.0.0+ \u2014 no sign'],
    [null, ''],
    [42, '42'],
  ];
  for (const [stored, shown] of table) assert.equal(stripRequirementPrefix(stored), shown);
});

test('writes are cut into batches of 400 committed one after the other', async () => {
  const commits = [];
  let open = 0;
  const db = {
    batch() {
      const writes = [];
      return {
        update: (id) => writes.push(id),
        async commit() {
          open += 1;
          assert.equal(open, 1, 'one batch in flight');
          await new Promise((r) => setTimeout(r, 1));
          commits.push(writes.length);
          open -= 1;
        },
      };
    },
  };
  const items = Array.from({ length: 450 }, (_, i) => i);
  assert.equal(await writeInBatches(db, items, (b, i) => b.update(i)), 450);
  assert.deepEqual(commits, [400, 50]);
  assert.equal(await writeInBatches(db, [], () => {}), 0);
  assert.deepEqual(commits, [400, 50], 'nothing to write commits nothing');
});

test('a refused batch stops the rest; only the batches that went through are reported', async () => {
  let commits = 0;
  const db = { batch: () => ({ update() {}, commit: async () => { commits += 1; if (commits === 2) throw new Error('permission-denied'); } }) };
  const committed = [];
  const items = Array.from({ length: 900 }, (_, i) => i);
  await assert.rejects(writeInBatches(db, items, (b) => b.update(), { committed: (part) => committed.push(...part) }), /permission-denied/);
  assert.equal(commits, 2);
  assert.deepEqual(committed, items.slice(0, 400));
});
