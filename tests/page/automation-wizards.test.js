// The trigger wizard, the trigger catalogue, the alias wizard and the cookbook in the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, plain, seg, until, settle } from './page-kit.js';
import { sampleProfile } from './fake-bridge.js';
import { TRIGGER_CATALOG } from '../../dist/trigger-catalog.js';

async function page(profileOverrides = {}, opts = {}) {
  const profile = sampleProfile(profileOverrides);
  const k = await startPage({ fake: { profiles: [profile], settings: { last_profile_id: profile.id } }, ...opts });
  const saved = () => k.bridge.callsOf('save_profile').map((c) => c.args.profile);
  const press = (id) => k.$(id).click();
  const radio = (name, value) => {
    const r = k.document.querySelector(`input[name="${name}"][value="${value}"]`);
    r.checked = true;
    r.dispatchEvent(new k.window.Event('change'));
  };
  const type = (id, text) => {
    k.$(id).value = text;
    k.$(id).dispatchEvent(new k.window.Event('input'));
  };
  const visible = (id) => !k.$(id).classList.contains('hidden');
  return { ...k, saved, press, radio, type, visible };
}

test('trigger wizard from a line: seeded text, captured line, coloured phrase, create', async () => {
  const k = await page();
  const line = [seg('> '), seg('The troll', { fg: '#ff0000' }), seg(' hits you.  ')];
  k.window.openTriggerWizardFromLine(line);
  assert.ok(k.visible('trigger-wizard-modal'));
  assert.equal(k.$('tw-text').value, '> The troll hits you.');
  assert.equal(k.$('tw-preview').textContent, '"> The troll hits you."');
  assert.ok(k.visible('tw-captured-wrap'));
  const spans = [...k.$('tw-captured').children];
  assert.deepEqual(spans.map((s) => [s.textContent, s.classList.contains('clickable')]), [['> ', false], ['The troll', true], [' hits you.  ', false]]);
  assert.deepEqual([k.$('tw-color').value, k.$('tw-color-on').checked], ['#ff0000', false]);
  spans[1].click();
  assert.deepEqual([k.document.querySelector('input[name="tw-mode"]:checked').value, k.$('tw-text').value, k.$('tw-color-on').checked, k.$('tw-color-hex').textContent], ['contains', 'The troll', true, '#ff0000']);
  assert.equal(k.$('tw-preview').textContent, 'Any line containing "The troll"');
  assert.ok(!k.visible('tw-back'));
  k.press('tw-next');
  k.radio('tw-kind', 'command');
  assert.ok(k.visible('tw-opt-command') && !k.visible('tw-opt-highlight'));
  k.$('tw-command').value = ' flee ';
  k.press('tw-next');
  assert.equal(k.$('tw-next').textContent, 'Create Trigger');
  assert.equal(k.$('tw-summary').textContent, 'Match: Contains "The troll"' + 'Action: Send command —  flee ', 'the command as typed');
  assert.equal(k.$('tw-name').value, 'The troll');
  k.press('tw-next');
  await k.quiet();
  const t = plain(k.saved().at(-1).triggers[0]);
  assert.deepEqual([t.name, t.pattern, t.is_regex, t.actions, t.color_match], ['The troll', 'The troll', true, [{ type: 'SendCommand', command: 'flee' }], { fg: '#ff0000', bg: null }]);
  assert.ok(!k.visible('trigger-wizard-modal'));
  assert.equal(k.messages().at(-1), 'Trigger created: The troll');
  assert.equal(k.$('triggers-list').querySelectorAll('.automation-row').length, 1);
});

test('trigger wizard: reset, word lists, steps, the kept name, the sample', async () => {
  const k = await page();
  k.click('automation-btn');
  k.press('trigger-wizard-btn');
  assert.deepEqual(
    [k.$('tw-preview').textContent, k.$('tw-fg').value, k.$('tw-use-fg').checked, k.$('tw-bg').value, k.$('tw-use-bg').checked, k.$('tw-whole').checked, k.visible('tw-captured-wrap'), k.$('tw-color').value],
    ['Enter text above to see a preview', '#ff0000', true, '#ffff00', false, true, false, '#ffffff'],
  );
  k.press('tw-next');
  assert.equal(k.document.activeElement, k.$('tw-text'), 'no text: stays on step 1');
  k.radio('tw-mode', 'wordlist');
  assert.equal(k.$('tw-preview').textContent, 'Add words above to see a preview');
  k.press('tw-next');
  assert.equal(k.document.activeElement, k.$('tw-word'));
  for (const w of [' orc ', 'orc', '', 'troll']) {
    k.$('tw-word').value = w;
    k.$('tw-word').dispatchEvent(new k.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  }
  k.$('tw-exclude').value = 'orc';
  k.press('tw-exclude-add');
  assert.deepEqual([...k.$('tw-words').querySelectorAll('.wizard-tag > span')].map((s) => s.textContent), ['orc', 'troll']);
  assert.equal(k.$('tw-preview').textContent, 'Lines containing any of: "orc", "troll" — excluding: "orc"');
  k.$('tw-excludes').querySelector('button').click();
  assert.equal(k.$('tw-preview').textContent, 'Lines containing any of: "orc", "troll"');
  k.press('tw-next');
  k.$('tw-use-bg').checked = true;
  k.$('tw-use-bg').dispatchEvent(new k.window.Event('change'));
  assert.equal(k.$('tw-sample').style.backgroundColor, 'rgb(255, 255, 0)');
  assert.equal(k.$('tw-sample').textContent, 'Sample trigger text');
  k.press('tw-next');
  assert.equal(k.$('tw-name').value, 'orc, troll');
  k.press('tw-back');
  k.press('tw-back');
  k.radio('tw-mode', 'exact');
  k.type('tw-text', 'Something else');
  k.press('tw-next');
  k.press('tw-next');
  assert.equal(k.$('tw-name').value, 'orc, troll', 'a name filled on the first visit stays');
  k.press('tw-cancel');
  assert.ok(!k.visible('trigger-wizard-modal'));
  assert.equal(k.bridge.callsOf('save_profile').length, 0);
});

test('trigger wizard without a profile: "Select a profile first." and nothing stored', async () => {
  const k = await startPage();
  k.window.openTriggerWizardFromLine([seg('Hello')]);
  k.$('tw-next').click();
  k.$('tw-next').click();
  k.$('tw-next').click();
  await k.quiet();
  assert.deepEqual(k.messages(), ['Select a profile first.']);
  assert.ok(!k.$('trigger-wizard-modal').classList.contains('hidden'));
  assert.equal(k.bridge.callsOf('save_profile').length, 0);
});

test('catalogue: installed marks, partial select-all, counts, install messages', async () => {
  const kills = TRIGGER_CATALOG[0].rows;
  const k = await page({
    triggers: [{ id: '33333333-3333-4333-8333-000000000001', name: 'mine', pattern: kills[0].pattern, is_regex: true, group: '', enabled: true, sort_order: 0, actions: [], response_delay_enabled: false, response_delay_min_ms: 0, response_delay_max_ms: 0, color_match: null }],
  });
  k.click('automation-btn');
  k.press('trigger-catalog-btn');
  assert.ok(k.visible('trigger-catalog-modal'));
  const cats = () => [...k.document.querySelectorAll('.catalog-category')];
  assert.equal(cats().length, 17);
  const first = cats()[0];
  assert.equal(first.querySelector('.catalog-count').textContent, '3 \u2022 1 installed');
  assert.equal(cats()[1].querySelector('.catalog-count').textContent, String(TRIGGER_CATALOG[1].rows.length));
  const rowEls = [...first.querySelectorAll('.catalog-row')];
  assert.deepEqual(rowEls.map((r) => [r.querySelector('.catalog-row-name').textContent, r.querySelector('input').disabled, r.classList.contains('installed')]), [
    ['Your Kill \u2713', true, true], ['Third-Party Kill', false, false], ['Your Death', false, false],
  ]);
  const sample = rowEls[2].querySelector('.catalog-sample');
  assert.deepEqual([sample.textContent, sample.style.color, sample.style.fontWeight], ['The troll deals the death blow to you.', 'red', 'bold']);
  assert.equal(rowEls[0].querySelector('.catalog-sample').textContent, 'You kill x .');

  const header = first.querySelector('.catalog-category-header');
  assert.ok(first.querySelector('.catalog-rows').classList.contains('hidden'));
  assert.equal(header.querySelector('.catalog-arrow').textContent, '\u25BC');
  header.querySelector('.catalog-category-name').click();
  assert.ok(!first.querySelector('.catalog-rows').classList.contains('hidden'));
  assert.equal(header.querySelector('.catalog-arrow').textContent, '\u25B2');

  const btn = k.$('catalog-install-btn');
  assert.deepEqual([btn.disabled, btn.textContent], [true, 'Select triggers to install']);
  const all = header.querySelector('.catalog-select-all');
  all.checked = true;
  all.dispatchEvent(new k.window.Event('change'));
  assert.deepEqual(rowEls.map((r) => r.querySelector('input').checked), [false, true, true], 'only the rows not installed');
  assert.deepEqual([btn.disabled, btn.textContent], [false, 'Install Selected (2)']);
  const one = cats()[2].querySelector('.catalog-row input');
  one.checked = true;
  one.dispatchEvent(new k.window.Event('change'));
  assert.equal(btn.textContent, 'Install Selected (3)');
  btn.click();
  await k.quiet();
  const stored = k.saved().at(-1).triggers;
  assert.deepEqual(stored.map((t) => [t.name, t.group]), [['mine', ''], ['Third-Party Kill', 'Kill Tracking'], ['Your Death', 'Kill Tracking'], [TRIGGER_CATALOG[2].rows[0].name, 'Feints & Dodges']]);
  assert.equal(stored[1].color_match, undefined, 'no colour condition');
  assert.deepEqual(plain(stored[2].actions), plain(kills[2].actions));
  assert.equal(k.messages().at(-1), 'Installed 3 triggers from the catalog.');
  assert.ok(cats()[0].querySelector('.catalog-select-all').disabled, 'every row of the category installed');
  assert.equal(btn.textContent, 'Select triggers to install');
  const next = cats()[3].querySelector('.catalog-row input');
  next.checked = true;
  next.dispatchEvent(new k.window.Event('change'));
  btn.click();
  await k.quiet();
  assert.equal(k.messages().at(-1), 'Installed 1 trigger from the catalog.');
  assert.equal(k.$('triggers-list').querySelectorAll('.automation-row').length, 5);
});

test('cookbook: Add, "kb" when "KB" exists, Wizard with three rows', async () => {
  const k = await page({ aliases: [{ id: '44444444-4444-4444-8444-000000000001', name: 'KB', pattern: 'KB', is_regex: false, expansion: 'x', group: '', enabled: true, sort_order: 0 }] });
  k.click('automation-btn');
  k.document.querySelector('.automation-tab[data-tab="guide"]').click();
  const row = (kw) => k.document.querySelector(`.cookbook-row[data-keyword="${kw}"]`);
  assert.equal(k.document.querySelectorAll('.cookbook-row').length, 11);
  assert.deepEqual([...k.document.querySelectorAll('.cookbook-group')].map((g) => g.textContent), ['Combat', 'Inventory', 'General', 'Magic', 'Healing', 'Travel']);
  assert.equal(row('kb').querySelector('.cookbook-add').textContent, 'Added');
  assert.equal(row('bs').querySelector('.cookbook-desc').textContent, 'Backstab a target \u00b7 type: bs beggar');
  row('kb').querySelector('.cookbook-add').click();
  await k.quiet();
  assert.equal(k.messages().at(-1), 'Alias "kb" already exists — open the Aliases tab to edit it.');
  assert.equal(k.bridge.callsOf('save_profile').length, 0);
  row('gt').querySelector('.cookbook-add').click();
  await k.quiet();
  assert.equal(k.messages().at(-1), 'Added alias "gt" → give $1$ to $2$');
  const a = k.saved().at(-1).aliases[1];
  assert.deepEqual([a.name, a.pattern, a.expansion, a.group, a.is_regex], ['gt', 'gt', 'give $1$ to $2$', 'General', false]);
  assert.equal(row('gt').querySelector('.cookbook-add').textContent, 'Added');
  row('patchup').querySelector('.cookbook-wizard').click();
  assert.ok(!k.$('alias-wizard-modal').classList.contains('hidden'));
  assert.equal(k.$('aw-keyword').value, 'patchup');
  assert.deepEqual([...k.$('aw-rows').querySelectorAll('input')].map((i) => i.value), ['get bandage from pack', 'apply bandage to me', 'put bandage in pack']);
});

test('alias wizard: steps, insert bar, suggested sample, one preview after fast typing, warning and switch, create', async () => {
  const k = await page();
  const previews = [];
  k.bridge.handle('preview_alias', (a) => {
    previews.push(plain(a));
    if (a.input === 'boom') throw 'bad pattern';
    return a.aliasDef.is_regex ? [] : ['give one to two'];
  });
  k.click('automation-btn');
  k.press('alias-wizard-btn');
  assert.deepEqual([k.$('aw-output').textContent, k.$('aw-rows').querySelectorAll('input').length, k.document.activeElement.id], ['Type a sample above to see what gets sent', 1, 'aw-keyword']);
  k.press('aw-next');
  assert.ok(k.$('aw-back').classList.contains('hidden'), 'still on step 1');
  k.$('aw-keyword').value = '  gt ';
  k.press('aw-next');
  assert.equal(k.$('aw-next').textContent, 'Next');
  k.press('aw-next');
  const rowsNow = () => [...k.$('aw-rows').querySelectorAll('input')];
  assert.equal(k.document.activeElement, rowsNow()[0], 'no command: focus on the first row');
  rowsNow()[0].value = 'give  to ';
  rowsNow()[0].focus();
  rowsNow()[0].setSelectionRange(5, 5);
  k.document.querySelector('.aw-insert[data-token-index="0"]').dispatchEvent(new k.window.MouseEvent('mousedown', { bubbles: true, cancelable: true }));
  assert.equal(rowsNow()[0].value, 'give $1$ to ');
  assert.equal(rowsNow()[0].selectionStart, 8);
  rowsNow()[0].setSelectionRange(rowsNow()[0].value.length, rowsNow()[0].value.length);
  k.document.querySelector('.aw-insert[data-token-index="1"]').dispatchEvent(new k.window.MouseEvent('mousedown', { bubbles: true, cancelable: true }));
  assert.equal(rowsNow()[0].value, 'give $1$ to $2$');
  k.press('aw-add-row');
  assert.equal(rowsNow().length, 2);
  rowsNow()[1].parentElement.querySelector('button').click();
  rowsNow()[0].parentElement.querySelector('button').click();
  assert.deepEqual(rowsNow().map((i) => i.value), [''], 'removing the last row leaves an empty one');
  rowsNow()[0].value = 'give $1$ to $2$';
  k.press('aw-next');
  assert.deepEqual([k.$('aw-name').value, k.$('aw-sample').value, k.$('aw-next').textContent], ['gt', 'gt one two', 'Create']);
  await until(() => previews.length === 1);
  await k.quiet();
  assert.deepEqual(previews[0].input, 'gt one two');
  assert.equal(previews[0].aliasDef.expansion, 'give $1$ to $2$');
  assert.equal(k.$('aw-output').textContent, '\u2192 give one to two');

  for (const t of ['g', 'gt', 'gt ', 'gt x', 'gt xy']) k.type('aw-sample', t);
  await settle(60);
  assert.equal(previews.length, 1, 'no request while typing');
  await until(() => previews.length === 2);
  await settle(200);
  assert.equal(previews.length, 2, 'one request after the last keystroke');
  assert.equal(previews[1].input, 'gt xy');

  k.type('aw-sample', 'boom');
  await until(() => k.$('aw-output').textContent === 'Preview error: bad pattern');

  k.press('aw-back');
  k.press('aw-back');
  k.radio('aw-type', 'regex');
  k.$('aw-keyword').value = '^gt \\w+$';
  k.press('aw-next');
  k.press('aw-next');
  k.type('aw-sample', 'mmbop one two');
  await until(() => k.$('aw-output').textContent === '(nothing sent)');
  assert.ok(!k.$('aw-warning').classList.contains('hidden'));
  assert.match(k.$('aw-warning').textContent, /^⚠ Regex mode: \$1, \$2… are capture groups/);
  k.press('aw-switch');
  assert.ok(k.$('aw-warning').classList.contains('hidden'));
  assert.equal(k.document.querySelector('input[name="aw-type"]:checked').value, 'keyword');
  await k.quiet();
  k.press('aw-next');
  await k.quiet();
  const a = plain(k.saved().at(-1).aliases[0]);
  assert.deepEqual([a.name, a.pattern, a.is_regex, a.expansion], ['gt', '^gt \\w+$', false, 'give $1$ to $2$']);
  assert.equal(k.messages().at(-1), 'Created alias "gt".');
  assert.ok(k.$('alias-wizard-modal').classList.contains('hidden'));
});

test('alias editor: keeps the pattern as typed, trims name and group', async () => {
  const k = await page();
  k.click('automation-btn');
  k.press('add-alias-btn');
  assert.equal(k.$('ae-title').textContent, 'New Alias');
  k.$('ae-name').value = ' Bandits ';
  k.$('ae-pattern').value = ' kb ';
  k.$('ae-expansion').value = 'kill bandits ';
  k.press('ae-save');
  await k.quiet();
  const a = plain(k.saved().at(-1).aliases[0]);
  delete a.id;
  assert.deepEqual(a, { name: 'Bandits', pattern: ' kb ', is_regex: false, expansion: 'kill bandits ', group: '', enabled: true, sort_order: 0 });
});
