import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TRIGGER_CATALOG, patternToExample, rowSample } from '../../dist/trigger-catalog.js';
import { CATALOG_LINES, CATALOG_MISSES } from '../support/catalog-lines.js';

const rows = TRIGGER_CATALOG.flatMap((c) => c.rows.map((r) => ({ ...r, category: c.name })));

test('the categories in order, with their icons', () => {
  assert.deepEqual(
    TRIGGER_CATALOG.map((c) => c.name + ' ' + c.icon),
    [
      'Kill Tracking \u2620\uFE0F',
      'Backstab & Ambush \u{1F5E1}\uFE0F',
      'Feints & Dodges \u{1F6E1}\uFE0F',
      'Special Attacks \u2694\uFE0F',
      'QXT Shield \u{1F535}',
      'VQK Skin Shield \u{1FAA8}',
      'JVQ Insect Shield \u{1F41B}',
      'XQZ Floater \u{1F52E}',
      'KJZ & Major Shield \u2728',
      'Hazards & Warnings \u26A0\uFE0F',
      'Drowning \u{1F30A}',
      'Item Fumbling \u{1F4E6}',
      'Spells & Effects \u{1F504}',
      'Combat Status \u{1F4A2}',
      'World Events \u{1F30D}',
      'Witch \u{1F9D9}',
      'SS Brindlemoor \u{1F6A2}',
    ],
  );
});

test('every row matches its line, names and patterns are distinct, one whole-line highlight each', () => {
  assert.equal(new Set(rows.map((r) => r.name)).size, rows.length);
  assert.equal(new Set(rows.map((r) => r.pattern)).size, rows.length);
  for (const r of rows) {
    const line = CATALOG_LINES[r.name];
    assert.ok(line, 'a line for ' + r.name);
    assert.ok(new RegExp(r.pattern).test(line), r.name + ': ' + r.pattern + ' on ' + line);
    assert.equal(r.is_regex, true);
    assert.equal(r.actions.length, 1);
    const a = r.actions[0];
    assert.equal(a.type, 'Highlight');
    assert.equal(a.italic, false);
    assert.equal(a.highlight_entire_line, true);
  }
  for (const [name, line] of Object.entries(CATALOG_MISSES)) {
    assert.ok(!new RegExp(rows.find((r) => r.name === name).pattern).test(line), name + ' must not take ' + line);
  }
});

test('the rows given whole', () => {
  const byName = Object.fromEntries(rows.map((r) => [r.name, r]));
  const whole = [
    ['Your Kill', '^(?:> )?You kill (?:(?:\\w+\\b\\W*?){1,8})\\.$', 'deepskyblue', null, false],
    ['Third-Party Kill', '^(?:> )?(?:(?!You )(?:\\w+\\b\\W*?){1,8}) deals the death blow to (?:(?!you |you,)(?:\\w+\\b\\W*?){1,8})\\.$', 'darkcyan', null, false],
    ['Your Death', '^(?:> )?(?:(?!You )(?:\\w+\\b\\W*?){1,8}) deals the death blow to you\\.$', 'red', null, true],
    ['QXT Break (You)', '^(?:> )?There is a sudden white flash\\.  Your magical shield has broken\\.$', 'black', 'red', true],
    ['QXT Break (Other)', '^(?:> )?There is a sudden white flash around ((?!a passing wizard).+)\\.$', 'black', 'cyan', false],
    ['JVQ Stacked', '(?:fly into the swarm surrounding you|gather around you victoriously)\\.$', 'black', 'lime', false],
    ['Monster Attacks You', 'lunges towards you from|reaches for you from|strikes forward swiftly at you', 'black', 'red', true],
    ['Mock Resisted', '^.+ is unaffected by your mockery\\.$', 'crimson', null, false],
    ['Item Snatched (Simple)', '^(?:> )?[A-Za-z](?:\\w+\\b\\W*?){1,9} snatches .+? from you\\.$', 'black', 'yellow', false],
    ['Gap in Exits', '^(?:> )?There are .+ obvious exits?: .*gap.*', 'black', 'lime', false],
    ['Vessel Empty', ' is less than 1/100 full\\.$', 'black', 'yellow', false],
    ['Lungs Heavy (Stage 1)', '^(?:> )?Your lungs feel a bit heavy\\.$', 'black', '#D1EF01', false],
  ];
  for (const [name, pattern, fg, bg, bold] of whole) {
    const r = byName[name];
    assert.equal(r.pattern, pattern, name);
    assert.deepEqual([r.actions[0].fg, r.actions[0].bg, r.actions[0].bold], [fg, bg, bold], name);
    assert.equal(r.provisional, undefined, name + ' is given whole');
  }
  const drowning = TRIGGER_CATALOG.find((c) => c.name === 'Drowning').rows;
  assert.deepEqual(
    drowning.map((r) => [r.name, r.actions[0].fg, r.actions[0].bg, r.actions[0].bold]),
    [
      ['Sinking!', 'black', 'red', true],
      ['Lungs Heavy (Stage 1)', 'black', '#D1EF01', false],
      ['Lungs Very Heavy (Stage 2)', 'black', '#E7CB0A', false],
      ['Lungs Bursting (Stage 3)', 'black', '#E6730B', false],
      ['Burning Lungs (Stage 4)', 'black', '#EA2806', false],
      ['Agony Lungs (Stage 5)', 'black', 'red', true],
    ],
  );
  assert.equal(byName['Third-Party Kill'].example, 'The troll deals the death blow to the goblin.');
  assert.equal(byName['Your Death'].example, 'The troll deals the death blow to you.');
  assert.equal(byName['Mock Resisted'].example, 'The troll is unaffected by your mockery.');
});

test('patternToExample', () => {
  const byName = Object.fromEntries(rows.map((r) => [r.name, r]));
  assert.equal(rowSample(byName['Worm Frenzy']), 'You excite the worm sword into a frenzy!');
  assert.equal(rowSample(byName['JVQ Incompatible/Maxed']).startsWith("don't seem to get along with"), true);
  const cases = [
    [byName['Your Kill'].pattern, 'You kill x .'],
    ["^(?:> )?(?:don't seem to get along with|are full)$", "don't seem to get along with"],
    ['^(?:> )?  Hello\\!$', 'Hello!'],
    ['(?P<who>\\w+) says (?:hi|hello)?\\.', 'x says hi.'],
    ['^\\d+ coins? (?:drop|fall)\\s+here\\.$', '0 coins drop here.'],
    ['^You see [a-z]+ (?!not ).*$', 'You see .*'],
    ['a....b', 'a...b'],
    ['^$', '^$'],
    ['^(?:> )?(?:(?!You )(?:\\w+\\b\\W*?){1,8}) falls\\.$', 'x falls.'],
  ];
  for (const [p, want] of cases) assert.equal(patternToExample(p), want, p);
});
