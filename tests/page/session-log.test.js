// The pure rules of the settings dialog's features: log line forms and file names, the
// changelog renderer, the stored scale, the output grid and the wipe's confirmation word.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  getLogTimestamp,
  segmentsToHtml,
  segmentsToPlain,
  segmentsToAnsi,
  formatLogLine,
  formatLogCommand,
  pushLogLine,
  logFileName,
} from '../../dist/session-log.js';
import { renderChangelogMarkdown } from '../../dist/changelog.js';
import { uiScaleFrom, gameFontSizeFrom, gridSize } from '../../dist/display-prefs.js';
import { wipeConfirmed } from '../../dist/wipe-dialog.js';
import { seg } from './page-kit.js';

const E = '\x1b';

test('the three forms of a game line', () => {
  const cases = [
    // [segments, html, plain, ansi]
    [[seg('a <b> & c')], 'a &lt;b&gt; &amp; c', 'a <b> & c', 'a <b> & c'],
    [[seg('x', { bg: '#123456' })], '<span style="background-color: #123456">x</span>', 'x', 'x'],
    [[seg('x', { bg: '#aa0000' })], '<span style="background-color: #aa0000">x</span>', 'x', `${E}[41mx${E}[0m`],
    [[seg('hit', { fg: '#ff5555', bold: true })], '<span style="color: #ff5555" class="bold">hit</span>', 'hit', `${E}[1;91mhit${E}[0m`],
    [[seg('deep', { fg: '#123456' })], '<span style="color: #123456">deep</span>', 'deep', `${E}[38;2;18;52;86mdeep${E}[0m`],
    [[seg('up', { fg: '#FF5555', underline: true, italic: true })], '<span style="color: #FF5555" class="italic underline">up</span>', 'up', `${E}[3;4;91mup${E}[0m`],
    [[seg('a', { fg: '#aa0000' }), seg('b'), seg('c', { fg: '#ffffff', bg: '#0000aa' })],
      '<span style="color: #aa0000">a</span>b<span style="color: #ffffff; background-color: #0000aa">c</span>', 'abc',
      `${E}[31ma${E}[0mb${E}[97;44mc${E}[0m`],
    // Colours of any other shape (a plugin may return anything) add nothing.
    [[seg('bad', { fg: 'red" onmouseover="x', bg: '#12345g' })], 'bad', 'bad', 'bad'],
    [[seg('nan', { fg: '#1g2h3i' })], 'nan', 'nan', 'nan'],
    [[seg('bold', { fg: 'url(x)', bold: true })], '<span class="bold">bold</span>', 'bold', `${E}[1mbold${E}[0m`],
    [[{ text: null }, 'stray', { text: 7 }], '7', '7', '7'],
    [[], '', '', ''],
    // One colour in several looks on a line.
    [[seg('a', { fg: '#aa0000' }), seg('b', { fg: '#aa0000', bold: true }), seg('c', { fg: '#aa0000', bg: '#0000aa' }), seg('d', { bg: '#aa0000' })],
      '<span style="color: #aa0000">a</span><span style="color: #aa0000" class="bold">b</span>'
        + '<span style="color: #aa0000; background-color: #0000aa">c</span><span style="background-color: #aa0000">d</span>', 'abcd',
      `${E}[31ma${E}[0m${E}[1;31mb${E}[0m${E}[31;44mc${E}[0m${E}[41md${E}[0m`],
  ];
  // Twice: the second time each look has been seen.
  for (let pass = 0; pass < 2; pass++) {
    for (const [segments, html, plain, ansi] of cases) {
      const what = JSON.stringify(segments);
      assert.equal(segmentsToHtml(segments), html, what);
      assert.equal(segmentsToPlain(segments), plain, what);
      assert.equal(segmentsToAnsi(segments), ansi, what);
    }
  }
});

test('a look keeps its form however many others came between', () => {
  const colour = (i) => '#' + i.toString(16).padStart(6, '0');
  const line = (i) => [seg('x', { fg: colour(i), bg: i % 3 ? null : '#0000aa', bold: i % 2 === 1 })];
  const html = (i) => `<span style="color: ${colour(i)}${i % 3 ? '' : '; background-color: #0000aa'}"${i % 2 ? ' class="bold"' : ''}>x</span>`;
  for (let i = 0; i < 3000; i++) assert.equal(segmentsToHtml(line(i)), html(i));
  for (const i of [0, 1, 2, 1500, 2999]) assert.equal(segmentsToHtml(line(i)), html(i));
});

test('time stamps and commands in each form', () => {
  const at = new Date(2025, 2, 7, 9, 5, 3);
  assert.equal(getLogTimestamp(at), '[09:05:03]');
  const ts = getLogTimestamp(at) + ' ';
  const line = [seg('a<b', { bold: true })];
  const cases = [
    ['html', ts, '<span class="ts">[09:05:03] </span><span class="bold">a&lt;b</span>', '<span class="ts">[09:05:03] </span><span class="sent">&gt; kill &lt;orc&gt;</span>'],
    ['html', '', '<span class="bold">a&lt;b</span>', '<span class="sent">&gt; kill &lt;orc&gt;</span>'],
    ['plain', ts, '[09:05:03] a<b', '[09:05:03] > kill <orc>'],
    ['plain', '', 'a<b', '> kill <orc>'],
    ['ansi', ts, `[09:05:03] ${E}[1ma<b${E}[0m`, '[09:05:03] > kill <orc>'],
    ['something', '', `${E}[1ma<b${E}[0m`, '> kill <orc>'],
  ];
  for (const [format, prefix, wantLine, wantCmd] of cases) {
    assert.equal(formatLogLine(format, line, prefix), wantLine, format + prefix);
    assert.equal(formatLogCommand(format, 'kill <orc>', prefix), wantCmd, format + prefix);
  }
  // No segments: the prefix alone, or an empty line.
  assert.equal(formatLogLine('html', [], ts), '<span class="ts">[09:05:03] </span>');
  assert.equal(formatLogLine('plain', [], ts), '[09:05:03] ');
  assert.equal(formatLogLine('ansi', [], ''), '');
});

test('a line pushed for a call is its text inside a JSON string', () => {
  const ts = '[09:05:03] ';
  const lines = [
    [seg('say "hi" \\ there', { fg: '#aa0000' }), seg('\ttab\u0001\u001f\u007f', { bold: true })],
    [seg('<a href="x">&</a>', { bg: '#0000aa', italic: true })],
    // Lone surrogates, either half, and a pair split over two segments.
    [seg('hi \ud800 lo \udfff'), seg('pair \ud83d'), seg('\ude00 end', { underline: true })],
    [seg('plain words, no escape', { fg: '#ffffff', bg: '#aa0000' })],
    [],
  ];
  for (const format of ['html', 'plain', 'ansi']) {
    for (const prefix of ['', ts]) {
      for (const line of lines) {
        const what = format + prefix + JSON.stringify(line);
        const parts = [];
        const n = pushLogLine(parts, format, line, prefix, true);
        const body = parts.join('');
        assert.equal(n, body.length, what);
        assert.equal(JSON.parse('"' + body + '"'), formatLogLine(format, line, prefix), what);
        // No control character or surrogate as it is: the shell's message is UTF-8.
        assert.doesNotMatch(body, /[\u0000-\u001f\ud800-\udfff]/, what);
      }
    }
  }
});

test('log file names', () => {
  const at = new Date(2025, 2, 7, 9, 5, 59);
  const cases = [
    ['Mara', 'ansi', 'Mara_2025-03-07_09-05.log'],
    ['Mara', 'html', 'Mara_2025-03-07_09-05.html'],
    ['Mara', 'plain', 'Mara_2025-03-07_09-05.txt'],
    ['Mara', 'other', 'Mara_2025-03-07_09-05.txt'],
    [null, 'html', 'session_2025-03-07_09-05.html'],
    ['', 'html', 'session_2025-03-07_09-05.html'],
    ['../a/b', 'plain', '..-a-b_2025-03-07_09-05.txt'],
    ['a\\b\u0000c\nd\u007f', 'plain', 'a-b-c-d-_2025-03-07_09-05.txt'],
    ['Åsa Ünal', 'plain', 'Åsa Ünal_2025-03-07_09-05.txt'],
  ];
  for (const [who, format, want] of cases) assert.equal(logFileName(who, format, at), want, String(who));
  assert.equal(logFileName('Mara', 'html', new Date(2025, 11, 31, 23, 0)), 'Mara_2025-12-31_23-00.html');
  // A second log in the same minute gets a name of its own: the backend opens no log over a file.
  const taken = new Set(['Mara_2025-03-07_09-05.log', 'Mara_2025-03-07_09-05-2.log']);
  assert.equal(logFileName('Mara', 'ansi', at, taken), 'Mara_2025-03-07_09-05-3.log');
  assert.equal(logFileName('Mara', 'html', at, taken), 'Mara_2025-03-07_09-05.html');
});

test('the changelog renderer', () => {
  const md = [
    '# Changelog',
    'All notable changes are listed here.',
    'Format follows a common convention.',
    'Versioning follows semantic versioning.',
    '## [1.16.0] - 2026-12-01',
    '### Added',
    '- Session **logs** in `html` form',
    '  continued here',
    '- <script>alert(1)</script>',
    '',
    '- after a blank line',
    '## Unreleased',
    'a paragraph',
    '   an indented line after a paragraph',
    '### Fixed & <b>',
    '  indented with no list open',
    '- a ** b and `` c',
  ].join('\n');
  const want = [
    '<h2>1.16.0 <span style="font-weight:400;color:var(--text-muted);font-size:0.85em">\u2014 2026-12-01</span></h2>',
    '<h3>Added</h3>',
    '<ul>',
    '<li>Session <strong>logs</strong> in <code style="background:var(--bg-hover);padding:1px 4px;border-radius:3px;font-size:0.95em">html</code> form continued here</li>',
    '<li>&lt;script&gt;alert(1)&lt;/script&gt;</li>',
    '</ul>',
    '<ul>',
    // Dropped lines leave the list open: the indented line continues its item.
    '<li>after a blank line an indented line after a paragraph</li>',
    '</ul>',
    '<h3>Fixed &amp; &lt;b&gt;</h3>',
    '<ul>',
    '<li>a ** b and `` c</li>',
    '</ul>',
  ].join('\n');
  assert.equal(renderChangelogMarkdown(md), want);
  assert.equal(renderChangelogMarkdown(''), '');
  assert.equal(renderChangelogMarkdown('## [x] -   y z\n- one'), '<h2>x <span style="font-weight:400;color:var(--text-muted);font-size:0.85em">\u2014 y z</span></h2>\n<ul>\n<li>one</li>\n</ul>');
});

test('stored scale and font size', () => {
  const scales = [[0.69, 1], [0.7, 0.7], [1.6, 1.6], [1.61, 1], [0, 1], [null, 1], [undefined, 1], [1.25, 1.25], ['1.2', 1], [NaN, 1], [Infinity, 1], [-1, 1]];
  for (const [v, want] of scales) assert.equal(uiScaleFrom(v), want, String(v));
  const sizes = [[0, 14], [null, 14], [16, 16], [11.5, 11.5], ['18', 14], [8, 8], [32, 32], [7.9, 14], [32.5, 14], [5000, 14], [-14, 14], [Infinity, 14]];
  for (const [v, want] of sizes) assert.equal(gameFontSizeFrom(v), want, String(v));
});

test('the output grid in characters', () => {
  // 960 px wide, 12 px of padding each side, 8.4 px characters: 111 columns.
  assert.deepEqual(gridSize(960, 400, 24, 24, 8.4, 18), { cols: 111, rows: 20 });
  assert.deepEqual(gridSize(960, 400, 24, 24, 0, 0), { cols: 0, rows: 0 });
});

test('the wipe asks for the word DELETE', () => {
  const cases = [[' DELETE ', true], ['DELETE', true], ['\tDELETE\n', true], ['DELETE.', false], ['delete', false], ['Delete', false], ['', false], [null, false]];
  for (const [text, want] of cases) assert.equal(wipeConfirmed(text), want, JSON.stringify(text));
});
