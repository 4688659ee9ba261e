import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  esc,
  ownText,
  uuidv4,
  strayKeyGoesToInput,
  parseUpdateOffer,
  updateBannerModel,
  outdatedPluginNames,
  pluginUpdateText,
} from '../../dist/page-util.js';

test('esc writes element content and leaves quotes alone', () => {
  const cases = [
    ['<b>hi</b>', '&lt;b&gt;hi&lt;/b&gt;'],
    ['a & b', 'a &amp; b'],
    ['&lt;', '&amp;lt;'],
    ['"quoted" \'single\'', '"quoted" \'single\''],
    ['no\u00a0break', 'no&nbsp;break'],
    [null, ''],
    [undefined, ''],
    [42, '42'],
    [false, 'false'],
    ['', ''],
  ];
  for (const [input, want] of cases) assert.equal(esc(input), want, JSON.stringify(input));
});

test('ownText copies every text exactly, whatever its characters', () => {
  const line = 'x'.repeat(70000) + 'é\u2028\u0000"\\\ud800 \udfff😀\x1b[1m';
  for (const s of ['', 'a', line, line.slice(5, 69990), line.slice(69995), '\ud83d', '\u00ff'.repeat(3)]) assert.equal(ownText(s), s);
});

test('uuidv4 has the version-4 shape and varies', () => {
  const seen = new Set();
  const variants = new Set();
  for (let i = 0; i < 2000; i++) {
    const id = uuidv4();
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(id.length, 36);
    for (const pos of [9, 14, 19, 24]) assert.equal(id[pos - 1], '-');
    assert.equal(id[14], '4');
    variants.add(id[19]);
    seen.add(id);
  }
  assert.equal(seen.size, 2000);
  assert.deepEqual([...variants].sort(), ['8', '9', 'a', 'b']);
});

test('stray typing rule', () => {
  const button = { id: 'connect-btn', tagName: 'BUTTON' };
  const body = { id: '', tagName: 'BODY' };
  const cases = [
    // key, modifiers, focused element, modal open, moves focus
    ['a', {}, button, false, true],
    ['A', { shiftKey: true }, button, false, true],
    ['1', {}, body, false, true],
    [' ', {}, button, false, true],
    ['é', {}, null, false, true],
    ['a', { ctrlKey: true }, button, false, false],
    ['x', { altKey: true }, button, false, false],
    ['v', { metaKey: true }, button, false, false],
    ['F5', {}, button, false, false],
    ['Enter', {}, button, false, false],
    ['Shift', { shiftKey: true }, button, false, false],
    ['a', {}, button, true, false],
    ['a', {}, { id: 'command-input', tagName: 'INPUT' }, false, false],
    ['a', {}, { id: 'output-search-input', tagName: 'INPUT' }, false, false],
    ['a', {}, { id: 'profile-select', tagName: 'SELECT' }, false, false],
    ['a', {}, { id: 'notes', tagName: 'TEXTAREA' }, false, false],
  ];
  for (const [key, mods, el, modal, want] of cases) {
    const ev = { key, ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, ...mods };
    assert.equal(strayKeyGoesToInput(ev, el, modal), want, `${key} ${JSON.stringify(mods)} on ${el && el.tagName} modal=${modal}`);
  }
});

test('update offer parsing and banner model', () => {
  assert.equal(parseUpdateOffer(null), null);
  assert.equal(parseUpdateOffer(''), null);
  assert.equal(parseUpdateOffer('{"update_available":false,"latest_version":"2.0.0"}'), null);
  assert.equal(parseUpdateOffer('{"update_available":"yes"}'), null);
  assert.equal(parseUpdateOffer('null'), null);
  assert.throws(() => parseUpdateOffer('not json'));

  const full = parseUpdateOffer(
    '{"changelog_url":"https://x.test/c","download_url":"https://x.test/d","latest_version":"2.1.0","update_available":true}',
  );
  assert.deepEqual(updateBannerModel(full), {
    text: 'A new version of Brimble Desktop is available (v2.1.0)',
    changelogUrl: 'https://x.test/c',
    downloadUrl: 'https://x.test/d',
  });
  const elsewhere = updateBannerModel({ update_available: true, latest_version: '2', changelog_url: 'file:///c', download_url: 'HTTPS://x.test/d' });
  assert.deepEqual([elsewhere.changelogUrl, elsewhere.downloadUrl], [null, null], 'no link the program will not open');
  const bare = updateBannerModel({ update_available: true, latest_version: null, changelog_url: null, download_url: '' });
  assert.deepEqual(bare, { text: 'A new version of Brimble Desktop is available (v?)', changelogUrl: null, downloadUrl: null });
  assert.equal(updateBannerModel({ update_available: true, latest_version: '' }).text, 'A new version of Brimble Desktop is available (v?)');
});

test('outdated plugins from the catalogue', () => {
  const cmp = (a, b) => {
    const p = (v) => v.split('.').map(Number);
    const [x, y] = [p(a), p(b)];
    for (let i = 0; i < 3; i++) if ((x[i] || 0) !== (y[i] || 0)) return (x[i] || 0) < (y[i] || 0) ? -1 : 1;
    return 0;
  };
  const installed = { alpha: '1.0.0', beta: '2.0.0', gamma: '1.5.0', delta: '0.1.0' };
  const docs = [
    { pluginId: 'alpha', version: '1.0.1', name: 'Alpha' }, // newer: listed
    { pluginId: 'beta', version: '2.0.0', name: 'Beta' }, // equal: not listed
    { pluginId: 'gamma', version: '1.4.9', name: 'Gamma' }, // older: not listed
    { pluginId: 'omega', version: '9.0.0', name: 'Omega' }, // not installed
    { pluginId: 'delta', version: '0.2.0', archived: true }, // archived, no name: id shown
    { pluginId: 'alpha', name: 'No version' },
    { version: '5.0.0', name: 'No id' },
    { pluginId: '__proto__', version: '9.9.9' },
    null,
  ];
  assert.deepEqual(outdatedPluginNames(installed, docs, cmp), ['Alpha', 'delta']);
  assert.deepEqual(outdatedPluginNames({}, docs, cmp), []);

  assert.equal(pluginUpdateText(['delta']), 'Plugin update available: delta');
  assert.equal(pluginUpdateText(['a', 'b', 'c']), '3 plugin updates available');
  assert.equal(pluginUpdateText(['a', 'b']), '2 plugin updates available');
});
