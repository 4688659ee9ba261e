import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildPattern,
  previewText,
  summaryLines,
  defaultName,
  escapeText,
  addWord,
  buildTrigger,
  buildAction,
} from '../../dist/trigger-wizard-model.js';

const st = (mode, text, o = {}) => ({ mode, text, words: [], excludes: [], wordMode: 'any', ...o });
const hl = { kind: 'highlight', fg: '#ff0000', useFg: true, bg: '#ffff00', useBg: false, bold: false, wholeLine: true };

test('patterns by mode, with the escapes, compile and match their line', () => {
  const cases = [
    [st('exact', 'The magic circle fades.'), '^(?:> )?The magic circle fades\\.$', '> The magic circle fades.'],
    [st('exact', 'You feel more intelligent!'), '^(?:> )?You feel more intelligent!$', 'You feel more intelligent!'],
    [st('contains', '  swarm angrily around the '), 'swarm angrily around the', 'Bees swarm angrily around the hive.'],
    [st('contains', 'hits (hard)'), 'hits \\(hard\\)', 'The troll hits (hard) you.'],
    [st('starts', 'You lose interest in'), '^(?:> )?You lose interest in', 'You lose interest in the wall.'],
    [
      st('variable', 'The metallic network on your skin feels * stronger now.'),
      '^(?:> )?The metallic network on your skin feels .+ stronger now\\.$',
      'The metallic network on your skin feels much stronger now.',
    ],
    [st('exact', '*** ALERT ***'), '^(?:> )?\\*\\*\\* ALERT \\*\\*\\*$', '*** ALERT ***'],
    [st('contains', 'a+b ^ $5 {x} [y] | c\\d?'), 'a\\+b \\^ \\$5 \\{x\\} \\[y\\] \\| c\\\\d\\?', 'say a+b ^ $5 {x} [y] | c\\d?'],
    [st('wordlist', '', { words: ['orc', 'troll.'] }), '.*(?:orc|troll\\.)', 'an orc arrives'],
    [st('wordlist', '', { words: ['orc', 'troll'], wordMode: 'all' }), '(?=.*orc)(?=.*troll).*', 'the troll eats the orc'],
    [
      st('wordlist', '', { words: ['orc', 'troll'], excludes: ['dead'] }),
      '^(?!.*(?:dead))' + '.*(?:orc|troll)',
      'an orc arrives',
    ],
    [
      st('wordlist', '', { words: ['orc', 'troll'], excludes: ['dead'], wordMode: 'all' }),
      '^(?!.*(?:dead))(?=.*orc)(?=.*troll).*',
      'the troll eats the orc',
    ],
  ];
  for (const [s, want, line] of cases) {
    const p = buildPattern(s);
    assert.equal(p, want, JSON.stringify(s));
    assert.ok(new RegExp(p).test(line), p + ' on ' + line);
  }
  assert.ok(!new RegExp(buildPattern(cases[10][0])).test('a dead orc'), 'the exclude word keeps the line out');
  assert.ok(!new RegExp(buildPattern(cases[9][0])).test('an orc alone'), '"all" needs every word');
  assert.equal(escapeText('.+?^${}()|[]\\*'), '\\.\\+\\?\\^\\$\\{\\}\\(\\)\\|\\[\\]\\\\\\*');
});

test('previews for every mode, empty texts and word lists', () => {
  const cases = [
    [st('exact', '  '), 'Enter text above to see a preview'],
    [st('exact', ' Hi. '), '"Hi."'],
    [st('contains', 'orc'), 'Any line containing "orc"'],
    [st('starts', 'You'), 'Any line starting with "You"'],
    [st('variable', 'You kill * with *.'), '"You kill (anything) with (anything)."'],
    [st('wordlist', 'ignored'), 'Add words above to see a preview'],
    [st('wordlist', '', { words: ['orc', 'troll'] }), 'Lines containing any of: "orc", "troll"'],
    [st('wordlist', '', { words: ['orc'], wordMode: 'all', excludes: ['dead', 'ghost'] }), 'Lines containing all of: "orc" — excluding: "dead", "ghost"'],
  ];
  for (const [s, want] of cases) assert.equal(previewText(s), want);
});

test('word lists keep distinct trimmed words, one list at a time', () => {
  const words = [];
  const excludes = [];
  assert.equal(addWord(words, ' orc '), true);
  assert.equal(addWord(words, 'orc'), false);
  assert.equal(addWord(words, '   '), false);
  assert.equal(addWord(excludes, 'orc'), true, 'the same text may stand among the exclude words');
  assert.deepEqual([words, excludes], [['orc'], ['orc']]);
});

test('summaries and the default name', () => {
  const cases = [
    [st('exact', 'Hi'), hl, ['Match: Exact match "Hi"', 'Action: Highlight line — text: #ff0000']],
    [st('variable', 'a*'), { ...hl, useFg: false, bold: false }, ['Match: Pattern match "a*"', 'Action: Highlight line — default colors']],
    [st('starts', 'x'), { ...hl, useBg: true, bold: true }, ['Match: Starts with "x"', 'Action: Highlight line — text: #ff0000, bg: #ffff00, bold']],
    [st('contains', 'x'), { kind: 'command', command: 'flee' }, ['Match: Contains "x"', 'Action: Send command — flee']],
    [st('wordlist', '', { words: ['a', 'b'] }), { kind: 'message', message: '' }, ['Match: Word list "a, b"', 'Action: Show message — (none)']],
    [st('exact', 'x'), { kind: 'sound', sound: '/s.wav' }, ['Match: Exact match "x"', 'Action: Play sound — /s.wav']],
    [st('exact', 'x'), { kind: 'notify', notifyTitle: 'T', notifyBody: 'Up!' }, ['Match: Exact match "x"', 'Action: Desktop notification — Up!']],
  ];
  for (const [s, a, want] of cases) assert.deepEqual(summaryLines(s, a), want);
  const thirtyOne = 'abcdefghijklmnopqrstuvwxyz01234';
  assert.equal(thirtyOne.length, 31);
  assert.equal(defaultName(st('exact', thirtyOne)), 'abcdefghijklmnopqrstuvwxyz0123...');
  assert.equal(defaultName(st('exact', thirtyOne.slice(0, 30))), thirtyOne.slice(0, 30));
  assert.equal(defaultName(st('wordlist', '', { words: ['orc', 'troll'] })), 'orc, troll');
});

test('the record: one action, regex, colour condition, name falling back to the text', () => {
  const t = buildTrigger(st('exact', ' Hi. '), { ...hl, fg: '#FF0000' }, { id: 'i', name: '  ', group: ' G ', colour: '#aa0000' });
  assert.deepEqual(t, {
    id: 'i',
    name: 'Hi.',
    pattern: '^(?:> )?Hi\\.$',
    is_regex: true,
    group: 'G',
    enabled: true,
    sort_order: 0,
    actions: [{ type: 'Highlight', fg: '#ff0000', bg: null, bold: false, italic: false, highlight_entire_line: true }],
    response_delay_enabled: false,
    response_delay_min_ms: 0,
    response_delay_max_ms: 0,
    color_match: { fg: '#aa0000', bg: null },
  });
  assert.equal(buildTrigger(st('exact', 'x'), hl, { id: 'i', name: ' N ', group: '', colour: null }).color_match, null);
  assert.deepEqual(buildAction({ kind: 'notify', notifyTitle: ' T ', notifyBody: ' B ' }), { type: 'ShowNotification', title: 'T', body: 'B' });
  assert.deepEqual(buildAction({ kind: 'command', command: ' kill x;loot ' }), { type: 'SendCommand', command: 'kill x;loot' });
});
