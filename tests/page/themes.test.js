// Themes: data, applying, loading and the theme editor.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, plain } from './page-kit.js';
import { BUILTIN_THEMES, customThemeId, safeEntries, pickerValue, isThemeVariable } from '../../dist/theme-data.js';

const rootStyle = (p) => p.document.documentElement.style;
// The theme variables set on the root element (the display preferences set others there).
const inline = (p) => {
  const s = rootStyle(p);
  const out = {};
  for (let i = 0; i < s.length; i++) if (isThemeVariable(s[i])) out[s[i]] = s.getPropertyValue(s[i]);
  return out;
};

test('slugs, theme values and picker values', () => {
  for (const [name, want] of [
    ['My Theme', { name: 'My Theme', id: 'custom-my-theme' }],
    ['', { name: 'Custom', id: 'custom-custom' }],
    ['  Dark Blue!  ', { name: 'Dark Blue!', id: 'custom-dark-blue-' }],
  ]) assert.deepEqual(customThemeId(name), want);
  assert.deepEqual(
    safeEntries({
      '--accent': '#abc',
      '--bg-primary': 'url(https://example.org/x.png)',
      'background': 'red',
      '--ui-scale': '3',
      '--game-font-family': 'serif',
      '--border': 'rgb(1, 2, 3)',
      '--danger': 'hsl(0 50% 50%)',
      '--text-primary': 'rebeccapurple',
      '--connected': 'var(--x)',
      '--disconnected': 'red; --ui-scale: 9',
      '--bg-input': 12,
    }),
    [
      ['--accent', '#abc'],
      ['--border', 'rgb(1, 2, 3)'],
      ['--danger', 'hsl(0 50% 50%)'],
      ['--text-primary', 'rebeccapurple'],
    ],
  );
  for (const [v, want] of [['#666', '#666666'], ['#ABCDEF', '#abcdef'], ['#11223344', '#112233'], ['rgb(255, 0, 16)', '#ff0010'], ['red', '#000000']]) {
    assert.equal(pickerValue(v), want, v);
  }
  assert.equal(Object.keys(BUILTIN_THEMES).length, 21);
  assert.equal(Object.keys(BUILTIN_THEMES)[20], 'greyscale');
});

test('greyscale then midnight, an unknown id, and the page functions', async () => {
  const p = await startPage();
  assert.deepEqual(inline(p), plain(BUILTIN_THEMES.midnight.variables), 'no stored theme: Midnight applied');
  p.window.__brimbleApplyTheme('greyscale');
  assert.equal(rootStyle(p).getPropertyValue('--border-hover'), '#4a4a4a');
  p.window.__brimbleApplyTheme('midnight');
  assert.equal(rootStyle(p).getPropertyValue('--border-hover'), '', 'back to the stylesheet default');
  p.window.__brimbleApplyTheme('no-such-theme');
  assert.equal(p.window.__brimbleGetCurrentTheme(), 'midnight');
  await p.quiet();
  assert.equal(p.bridge.state.settings.theme, 'midnight');
  assert.equal(Object.keys(p.window.__brimbleGetThemes()).length, 21);
});

test('stored data: an unknown theme, wrong shapes, unsafe values', async () => {
  const p = await startPage({ fake: { settings: { theme: 'custom-gone' } } });
  assert.equal(p.window.__brimbleGetCurrentTheme(), 'custom-gone');
  assert.deepEqual(inline(p), {}, 'nothing applied');
  p.window.__brimbleOpenThemeEditor();
  assert.equal(p.$('te-vars').children.length, 0);

  const arr = await startPage({ fake: { settings: { theme: 'nord', custom_themes: [{ name: 'x' }] } } });
  assert.equal(arr.window.__brimbleGetCurrentTheme(), 'nord');
  arr.window.__brimbleApplyTheme('dracula');
  await arr.quiet();
  assert.deepEqual(plain(arr.bridge.state.settings.custom_themes), [{ name: 'x' }], 'kept in storage');

  const stored = {
    'custom-evil': { name: 'Evil', builtin: false, variables: { '--bg-primary': 'url(x)', '--ui-scale': '4', '--accent': '#123456', color: 'red' } },
    'custom-broken': 'not a theme',
    midnight: { name: 'Fake', variables: {} },
  };
  const q = await startPage({ fake: { settings: { theme: 'custom-evil', custom_themes: stored } } });
  assert.deepEqual(inline(q), { '--accent': '#123456' });
  assert.deepEqual(Object.keys(q.window.__brimbleGetThemes()).slice(20), ['greyscale', 'custom-evil']);
  assert.equal(q.window.__brimbleGetThemes().midnight.name, 'Midnight', 'a built-in cannot be replaced');
  q.window.__brimbleApplyTheme('nord');
  await q.quiet();
  assert.deepEqual(plain(q.bridge.state.settings.custom_themes), plain(stored), 'skipped entries stay stored');
  assert.deepEqual(q.consoleErrors, []);
});

test('editor: rows, preview then cancel, save, delete', async () => {
  const p = await startPage();
  const before = inline(p);
  p.window.__brimbleOpenThemeEditor();
  const modal = p.$('theme-editor-modal');
  assert.ok(!modal.classList.contains('hidden'));
  assert.ok(p.$('te-delete').classList.contains('hidden'));
  const pickers = [...p.$('te-vars').querySelectorAll('input[type="color"]')];
  assert.equal(pickers.length, 13);
  assert.equal(pickers[0].parentElement.textContent, 'Background');
  const muted = pickers.find((x) => x.dataset.var === '--text-muted');
  assert.equal(muted.value, '#666666');

  pickers[0].value = '#ff0000';
  p.click('te-preview');
  assert.equal(rootStyle(p).getPropertyValue('--bg-primary'), '#ff0000');
  assert.equal(p.window.__brimbleGetCurrentTheme(), 'midnight');
  p.click('te-cancel');
  assert.ok(modal.classList.contains('hidden'));
  assert.deepEqual(inline(p), before, 'the preview is undone');

  let refreshed = 0;
  const refresh = p.window.__brimbleRefreshThemeSelector;
  p.window.__brimbleRefreshThemeSelector = () => {
    refreshed++;
    refresh();
  };
  p.window.__brimbleOpenThemeEditor();
  p.$('te-vars').querySelector('input').value = '#00ff00';
  p.$('te-name').value = ' My Theme ';
  p.click('te-save');
  assert.ok(modal.classList.contains('hidden'));
  assert.equal(p.window.__brimbleGetCurrentTheme(), 'custom-my-theme');
  assert.equal(rootStyle(p).getPropertyValue('--bg-primary'), '#00ff00');
  await p.quiet();
  const saved = p.bridge.settingsSaves().map((c) => c.args.newSettings);
  assert.equal(saved.length, 2, 'two cycles: custom themes, then both keys');
  assert.equal(saved[0].theme, null);
  assert.equal(p.bridge.state.settings.theme, 'custom-my-theme');
  const stored = p.bridge.state.settings.custom_themes['custom-my-theme'];
  assert.equal(stored.name, 'My Theme');
  assert.equal(stored.builtin, false);
  assert.equal(stored.variables['--text-muted'], '#666666');
  assert.equal(refreshed, 1);

  // Reopened on the custom theme: its name, the delete button; delete goes to Midnight.
  p.window.__brimbleOpenThemeEditor();
  assert.equal(p.$('te-name').value, 'My Theme');
  assert.ok(!p.$('te-delete').classList.contains('hidden'));
  p.click('te-delete');
  await p.quiet();
  assert.equal(p.window.__brimbleGetCurrentTheme(), 'midnight');
  assert.equal(p.bridge.state.settings.theme, 'midnight');
  assert.deepEqual(plain(p.bridge.state.settings.custom_themes), {});
  assert.equal(refreshed, 2);
  assert.deepEqual(inline(p), before);

  // A click on the backdrop closes without saving.
  p.window.__brimbleOpenThemeEditor();
  modal.dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  assert.ok(modal.classList.contains('hidden'));
});

test('the theme drop-downs', async () => {
  const html = (await import('node:fs')).readFileSync(new URL('../../dist/index.html', import.meta.url), 'utf8').replace(
    '<div class="spacer"></div>',
    '<select id="theme-select"></select><select id="st-theme-select"></select><div class="spacer"></div>',
  );
  const p = await startPage({ html, fake: { settings: { theme: 'nord' } } });
  const sel = p.$('theme-select');
  assert.equal(sel.options.length, 22);
  assert.equal(sel.value, 'nord');
  assert.equal(sel.options[21].textContent, 'Edit Theme...');
  assert.equal(p.$('st-theme-select').options.length, 21);
  sel.value = 'copper';
  sel.dispatchEvent(new p.window.Event('change'));
  await p.quiet();
  assert.equal(p.bridge.state.settings.theme, 'copper');
  sel.value = '__edit__';
  sel.dispatchEvent(new p.window.Event('change'));
  assert.ok(!p.$('theme-editor-modal').classList.contains('hidden'));
  assert.equal(sel.value, 'copper');
});

test('a failing settings read at start-up: Midnight, start-up goes on', async () => {
  const p = await startPage({ fake: { fail: { get_settings: 'Failed to read settings: denied' } } });
  assert.equal(p.window.__brimbleGetCurrentTheme(), 'midnight');
  assert.deepEqual(inline(p), plain(BUILTIN_THEMES.midnight.variables));
});
