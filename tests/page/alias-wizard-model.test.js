import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildAlias, suggestedSample, needsRegexWarning, cookbookGroups, ALIAS_COOKBOOK, hasAliasFor } from '../../dist/alias-wizard-model.js';

test('three rows, one empty and one with a semicolon inside: two commands, the semicolon as text', () => {
  const a = buildAlias({ keyword: '  gt ', isRegex: false, rows: [' get all ', '   ', 'say hi; there'], name: '', group: ' G ' }, 'id-1');
  assert.deepEqual(a, {
    id: 'id-1',
    name: 'gt',
    pattern: 'gt',
    is_regex: false,
    expansion: 'get all;say hi\\; there',
    group: 'G',
    enabled: true,
    sort_order: 0,
  });
  assert.equal(buildAlias({ keyword: 'x', isRegex: true, rows: ['a'], name: ' Mine ', group: '' }, 'i').name, 'Mine');
  assert.equal(buildAlias({ keyword: 'x', isRegex: true, rows: ['a'], name: '', group: '' }, 'i').is_regex, true);
});

test('suggested samples', () => {
  const cases = [
    ['gt', ['give $1$ to $2$'], 'gt one two'],
    ['pp', ['put $*$ in pack'], 'pp one two'],
    ['pp', ['put ${*} in pack'], 'pp one two'],
    ['kb', ['kill bandits'], 'kb'],
    [' prot ', ['perform major shield on ${1:me}'], 'prot one'],
    ['c', ['${if1:A:B}'], 'c'],
    ['n', ['say $9$', 'say $3'], 'n one two three four five six seven eight nine'],
  ];
  for (const [k, rows, want] of cases) assert.equal(suggestedSample(k, rows), want, k + ' ' + rows);
});

test('the regex warning: regex mode, a positional token, no capturing group', () => {
  const cases = [
    [true, '^l (\\w+)$', 'look at $1 in pack', false],
    [true, '^l \\w+$', 'look at $1 in pack', true],
    [true, '^l (?:\\w+)$', 'look at ${1:me}', true],
    [true, '^l \\w+$', 'put ${*} away', true],
    [true, '^l \\w+$', 'look at $0', false],
    [false, '^l \\w+$', 'look at $1', false],
  ];
  for (const [regex, p, e, want] of cases) assert.equal(needsRegexWarning(regex, p, e), want, p + ' ' + e);
});

test('the cookbook: eleven recipes, headings where the group changes, keywords matched without case', () => {
  assert.equal(ALIAS_COOKBOOK.length, 11);
  assert.deepEqual(cookbookGroups().map((g) => [g.group, g.recipes.length]), [
    ['Combat', 3], ['Inventory', 2], ['General', 1], ['Magic', 3], ['Healing', 1], ['Travel', 1],
  ]);
  assert.equal(hasAliasFor({ aliases: [{ pattern: 'KB' }] }, 'kb'), true);
  assert.equal(hasAliasFor({ aliases: [{ pattern: 'kbb' }] }, 'kb'), false);
  assert.equal(hasAliasFor(null, 'kb'), false);
});
