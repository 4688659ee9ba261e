// The Helpers window in the page: lists, editors, action rows, Delete All and saving.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, plain, until, settle, scriptAsk } from './page-kit.js';
import { sampleProfile } from './fake-bridge.js';

export const trigger = (o = {}) => ({
  id: '11111111-1111-4111-8111-' + String(o.n ?? 1).padStart(12, '0'),
  name: 'T', pattern: 'p', is_regex: false, group: '', enabled: true, sort_order: 0, actions: [],
  response_delay_enabled: false, response_delay_min_ms: 0, response_delay_max_ms: 0, color_match: null, ...o,
});
const uuid = (n) => '22222222-2222-4222-8222-' + String(n).padStart(12, '0');

async function helpers(profileOverrides = {}, fake = {}) {
  const profile = sampleProfile(profileOverrides);
  const k = await startPage({ fake: { profiles: [profile], settings: { last_profile_id: profile.id }, ...fake } });
  const saved = () => k.bridge.callsOf('save_profile').map((c) => c.args.profile);
  const rows = (id) => [...k.$(id).querySelectorAll('.automation-row')];
  const open = () => k.click('automation-btn');
  const press = (id) => k.$(id).click();
  const tab = (name) => k.document.querySelector(`.automation-tab[data-tab="${name}"]`).click();
  open();
  return { ...k, saved, rows, open, press, tab };
}

test('without a profile the Helpers window does not open; the palette command opens it too', async () => {
  const k = await startPage();
  k.click('automation-btn');
  assert.ok(k.$('automation-modal').classList.contains('hidden'));
  assert.deepEqual(k.messages(), ['Select a profile first to open Helpers.']);
  const cmd = k.module('keyboard-manager.js').getCommand('automation');
  assert.deepEqual([cmd.name, cmd.category], ['Open Helpers', 'General']);
  cmd.action();
  assert.equal(k.messages().length, 2);
});

test('tabs: one panel at a time, the chosen tab kept when the window opens again', async () => {
  const k = await helpers();
  assert.ok(!k.$('automation-modal').classList.contains('hidden'));
  const shown = () => [...k.document.querySelectorAll('.automation-panel:not(.hidden)')].map((p) => p.dataset.panel);
  assert.deepEqual(shown(), ['triggers']);
  k.document.querySelector('.automation-tab[data-tab="timers"]').click();
  assert.deepEqual(shown(), ['timers']);
  k.document.querySelector('#automation-modal .modal-close').click();
  assert.ok(k.$('automation-modal').classList.contains('hidden'));
  k.open();
  assert.deepEqual(shown(), ['timers']);
  assert.equal(k.document.querySelector('.automation-tab.current').textContent, 'Timers');
});

test('the four lists: empty lines, names, summaries, tags, dimmed rows; a toggle saves without opening the editor', async () => {
  const empty = await helpers();
  const tabs = ['triggers', 'aliases', 'timers', 'vitals'];
  assert.deepEqual(
    tabs.map((t) => (empty.tab(t), empty.$(t + '-list').textContent)),
    ['No triggers configured', 'No aliases configured', 'No timers configured', 'No vitals triggers configured'],
  );
  const k = await helpers({
    triggers: [trigger({ name: '', pattern: '<b>x</b>', group: 'Combat' }), trigger({ n: 2, name: 'Off', enabled: false })],
    aliases: [{ id: uuid(1), name: '', pattern: 'kb', is_regex: false, expansion: 'kill bandits', group: '', enabled: true, sort_order: 0 }],
    timers: [{ id: uuid(2), name: 'Shield', group: 'G', duration_secs: 2.5, is_repeating: true, enabled: true }],
    vitals_triggers: [{ id: uuid(3), name: 'Low', field: 'GP', comparison: 'GreaterThanOrEqual', value: 80, is_percentage: true, enabled: true, actions: [], cooldown_secs: 0 }],
  });
  for (const t of tabs) k.tab(t);
  k.tab('triggers');
  const show = (id) => k.rows(id).map((r) => [r.querySelector('.automation-row-name').textContent, r.querySelector('.automation-row-summary').textContent, r.querySelector('.automation-group-tag')?.textContent ?? null, r.classList.contains('disabled')]);
  assert.deepEqual(show('triggers-list'), [['<b>x</b>', '<b>x</b>', 'Combat', false], ['Off', 'p', null, true]]);
  assert.equal(k.$('triggers-list').querySelector('b'), null, 'patterns go in as text');
  assert.deepEqual(show('aliases-list'), [['kb', 'kb \u2192 kill bandits', null, false]]);
  assert.deepEqual(show('timers-list'), [['Shield', '2.5s (repeat)', 'G', false]]);
  assert.deepEqual(show('vitals-list'), [['Low', 'GP >= 80%', null, false]]);

  k.rows('triggers-list')[0].querySelector('.automation-toggle').click();
  await k.quiet();
  assert.equal(k.saved().at(-1).triggers[0].enabled, false);
  assert.ok(k.rows('triggers-list')[0].classList.contains('disabled'));
  assert.ok(k.$('trigger-editor-modal').classList.contains('hidden'), 'the toggle does not open the editor');
  k.rows('triggers-list')[1].querySelector('.automation-row-summary').click();
  assert.ok(!k.$('trigger-editor-modal').classList.contains('hidden'));
  assert.equal(k.$('tg-title').textContent, 'Edit Trigger');
});

test('a long list goes in blocks of rows; each row still toggles and edits its own record', async () => {
  const k = await helpers({ triggers: Array.from({ length: 120 }, (_, n) => trigger({ n, name: 'T' + n })) });
  const blocks = [...k.$('triggers-list').children];
  assert.deepEqual(blocks.map((b) => b.querySelectorAll('.automation-row').length), [50, 50, 20]);
  assert.deepEqual(blocks.map((b) => b.style.getPropertyValue('--rows')), ['', '', '20'], 'the short block sizes itself while unseen');
  for (const n of [49, 50, 119]) k.rows('triggers-list')[n].querySelector('.automation-toggle').click();
  await k.quiet();
  const off = k.saved().at(-1).triggers.flatMap((t, n) => (t.enabled ? [] : [[n, t.name]]));
  assert.deepEqual(off, [[49, 'T49'], [50, 'T50'], [119, 'T119']]);
  assert.deepEqual([49, 50, 119].map((n) => k.rows('triggers-list')[n].classList.contains('disabled')), [true, true, true]);
  k.rows('triggers-list')[101].querySelector('.automation-row-summary').click();
  assert.equal(k.$('tg-name').value, 'T101');
});

test('trigger editor: trims name and group, keeps the pattern, empty delays are 0; editing keeps the colour condition; delete', async () => {
  const wizardMade = trigger({ name: 'Red', sort_order: 4, color_match: { fg: '#aa0000', bg: null }, is_regex: true });
  const k = await helpers({ triggers: [wizardMade] });
  k.press('add-trigger-btn');
  assert.equal(k.$('tg-title').textContent, 'New Trigger');
  assert.deepEqual([k.$('tg-enabled').checked, k.$('tg-delay-min').value, k.$('tg-delete').classList.contains('hidden')], [true, '0', true]);
  k.$('tg-name').value = '  Attack ';
  k.$('tg-pattern').value = '  (\\w+) attacks you';
  k.$('tg-group').value = ' Combat ';
  k.$('tg-regex').checked = true;
  k.$('tg-delay-min').value = '';
  k.$('tg-delay-max').value = '';
  k.press('tg-add-action');
  k.$('tg-actions').querySelector('.action-text').value = ' kill $1 ';
  k.press('tg-save');
  await k.quiet();
  const made = plain(k.saved().at(-1).triggers[1]);
  assert.match(made.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  delete made.id;
  assert.deepEqual(made, {
    name: 'Attack', pattern: '  (\\w+) attacks you', is_regex: true, group: 'Combat', enabled: true, sort_order: 0,
    actions: [{ type: 'SendCommand', command: ' kill $1 ' }],
    response_delay_enabled: false, response_delay_min_ms: 0, response_delay_max_ms: 0, color_match: null,
  });
  assert.ok(k.$('trigger-editor-modal').classList.contains('hidden'));
  assert.equal(k.rows('triggers-list').length, 2);

  k.rows('triggers-list')[0].click();
  assert.equal(k.$('tg-name').value, 'Red');
  k.$('tg-name').value = 'Red alert';
  k.press('tg-save');
  await k.quiet();
  const edited = k.saved().at(-1).triggers[0];
  assert.deepEqual([edited.id, edited.name, edited.sort_order, plain(edited.color_match)], [wizardMade.id, 'Red alert', 4, { fg: '#aa0000', bg: null }]);

  k.rows('triggers-list')[1].click();
  k.press('tg-delete');
  await k.quiet();
  assert.deepEqual(k.saved().at(-1).triggers.map((t) => t.name), ['Red alert']);

  k.rows('triggers-list')[0].click();
  k.$('tg-name').value = 'discarded';
  k.press('tg-cancel');
  assert.equal(k.bridge.callsOf('save_profile').length, 3, 'cancel saves nothing');
});

test('a number the backend would refuse keeps the editor open and names the field; nothing is stored', async () => {
  const k = await helpers({ triggers: [trigger()], timers: [{ id: uuid(1), name: 'T', duration_secs: 3, max_repeat_count: 2, enabled: true, actions: [], warning_actions: [] }] });
  k.rows('triggers-list')[0].click();
  k.$('tg-delay-min').value = '-5';
  k.press('tg-save');
  await k.quiet();
  assert.ok(!k.$('trigger-editor-modal').classList.contains('hidden'));
  assert.match(k.$('tg-error').textContent, /^Min \(ms\): /);
  assert.equal(k.document.activeElement, k.$('tg-delay-min'));
  assert.equal(k.bridge.callsOf('save_profile').length, 0);
  k.$('tg-delay-min').value = '5';
  k.press('tg-save');
  await k.quiet();
  assert.equal(k.saved().at(-1).triggers[0].response_delay_min_ms, 5);

  k.tab('timers');
  k.rows('timers-list')[0].click();
  k.$('tm-max-repeats').value = '4294967296';
  k.press('tm-save');
  await k.quiet();
  assert.match(k.$('tm-error').textContent, /^Max repeats: /);
  assert.equal(k.bridge.callsOf('save_profile').length, 1);
  assert.equal(k.saved().at(-1).timers[0].max_repeat_count, 2, 'the page copy keeps the stored count');
});

test('action rows: new rows, type switches show defaults, untouched named colours are kept, picked ones replace them', async () => {
  const named = { type: 'Highlight', fg: 'deepskyblue', bg: null, bold: true, italic: false, highlight_entire_line: true };
  const upper = { type: 'Highlight', fg: '#1E90FF', bg: '#D1EF01', bold: false, italic: false, highlight_entire_line: false };
  const k = await helpers({ triggers: [trigger({ actions: [named, upper, { type: 'ShowNotification', title: '', body: 'Up' }] })] });
  k.rows('triggers-list')[0].click();
  const rows = () => [...k.$('tg-actions').querySelectorAll('.action-row')];
  assert.deepEqual(rows().map((r) => r.querySelector('.action-type').value), ['Highlight', 'Highlight', 'ShowNotification']);
  assert.deepEqual([...rows()[0].querySelectorAll('.action-colour-note')].map((n) => n.textContent), ['deepskyblue', 'none']);
  assert.equal(rows()[1].querySelector('.action-fg').value, '#1e90ff');
  assert.equal(rows()[2].querySelector('.action-body').placeholder, 'Message');

  k.press('tg-add-action');
  const fresh = rows()[3];
  assert.deepEqual([fresh.querySelector('.action-type').value, fresh.querySelector('.action-text').value, fresh.querySelector('.action-text').placeholder], ['SendCommand', '', 'command']);
  fresh.querySelector('.action-remove').click();
  assert.equal(rows().length, 3);

  // Switching a loaded Highlight away and back forgets what it was loaded with.
  const sel = rows()[1].querySelector('.action-type');
  sel.value = 'SendCommand';
  sel.dispatchEvent(new k.window.Event('change'));
  sel.value = 'Highlight';
  sel.dispatchEvent(new k.window.Event('change'));
  const r1 = rows()[1];
  assert.deepEqual([r1.querySelector('.action-fg').value, r1.querySelector('.action-bg').value, r1.querySelector('.action-bold').checked, r1.querySelector('.action-line').checked], ['#ffff00', '#000000', false, false]);

  const bg = rows()[0].querySelector('.action-bg');
  bg.value = '#112233';
  bg.dispatchEvent(new k.window.Event('input'));
  k.press('tg-save');
  await k.quiet();
  assert.deepEqual(plain(k.saved().at(-1).triggers[0].actions), [
    { type: 'Highlight', fg: 'deepskyblue', bg: '#112233', bold: true, italic: false, highlight_entire_line: true },
    { type: 'Highlight', fg: '#ffff00', bg: '#000000', bold: false, italic: false, highlight_entire_line: false },
    { type: 'ShowNotification', title: '', body: 'Up' },
  ]);
  k.rows('triggers-list')[0].click();
  k.press('tg-save');
  await k.quiet();
  assert.deepEqual(plain(k.saved().at(-1).triggers[0].actions[0]).fg, 'deepskyblue', 'an untouched row saves as loaded');
});

test('Delete All: asks with the count, does nothing on an empty list or "no", falls back to the confirmation box', async () => {
  const two = [trigger(), trigger({ n: 2 })];
  const k = await helpers({ triggers: two, timers: [] }, { dialog: { ask: true } });
  k.press('delete-all-timer-btn');
  await k.quiet();
  assert.equal(k.bridge.callsOf('dialog.ask').length, 0, 'an empty list asks nothing');
  k.press('delete-all-trigger-btn');
  await k.quiet();
  assert.deepEqual(plain(k.bridge.callsOf('dialog.ask')[0].args), ['Delete all 2 triggers? This cannot be undone.', { title: 'Delete All Triggers', kind: 'warning' }]);
  assert.deepEqual(k.saved().at(-1).triggers, []);
  assert.equal(k.$('triggers-list').textContent, 'No triggers configured');
  assert.equal(k.messages().at(-1), 'Deleted all 2 triggers.');

  const f = await helpers({ aliases: [{ id: uuid(1), name: 'a', pattern: 'a', is_regex: false, expansion: 'b', group: '', enabled: true, sort_order: 0 }] });
  f.bridge.dialog.ask = () => Promise.reject('dialogs are not available');
  const asked = [];
  f.window.confirm = (q) => {
    asked.push(q);
    return asked.length > 1;
  };
  f.press('delete-all-alias-btn');
  await f.quiet();
  assert.equal(f.bridge.callsOf('save_profile').length, 0, '"no" ends it');
  f.press('delete-all-alias-btn');
  await f.quiet();
  assert.deepEqual(asked, ['Delete all 1 aliases? This cannot be undone.', 'Delete all 1 aliases? This cannot be undone.']);
  assert.deepEqual(f.saved().at(-1).aliases, []);
});

test('a refused save leaves the change in the list and says why', async () => {
  const k = await helpers();
  k.bridge.fail('save_profile', 'invalid args `profile` for command `save_profile`: response_delay_min_ms');
  k.press('add-trigger-btn');
  k.$('tg-pattern').value = 'x';
  k.press('tg-save');
  await k.quiet();
  assert.equal(k.rows('triggers-list').length, 1);
  assert.equal(k.messages().at(-1), 'Failed to save profile: invalid args `profile` for command `save_profile`: response_delay_min_ms');
});

test('a toggle dims its row while the save is out, keeps its box, and a refused save keeps the change', async () => {
  const k = await helpers({ triggers: [trigger(), trigger({ n: 2 })] });
  const release = [];
  k.bridge.handle('save_profile', () => new Promise((r) => release.push(r)));
  const box = k.rows('triggers-list')[1].querySelector('.automation-toggle');
  box.click();
  await until(() => release.length === 1);
  assert.deepEqual(k.rows('triggers-list').map((r) => r.classList.contains('disabled')), [false, true]);
  assert.equal(k.rows('triggers-list')[1].querySelector('.automation-toggle'), box, 'the box is not drawn anew');
  release.shift()(null);
  k.bridge.handle('save_profile', null);
  await k.quiet();

  k.bridge.fail('save_profile', 'Failed to write profile: No space left on device (os error 28)');
  box.click();
  await k.quiet();
  assert.equal(k.messages().at(-1), 'Failed to save profile: Failed to write profile: No space left on device (os error 28)');
  assert.deepEqual([box.checked, k.rows('triggers-list')[1].classList.contains('disabled')], [true, false]);
  k.bridge.fail('save_profile', null);
  k.rows('triggers-list')[0].querySelector('.automation-toggle').click();
  await k.quiet();
  assert.deepEqual(k.saved().at(-1).triggers.map((t) => t.enabled), [false, true], 'the next save stores the refused change too');
});

test('saves run one at a time, each sending the copy as it is then', async () => {
  const k = await helpers({ triggers: [trigger(), trigger({ n: 2 })] });
  const seen = [];
  const release = [];
  k.bridge.handle('save_profile', (a) => {
    seen.push(a.profile.triggers.map((t) => t.enabled));
    return new Promise((r) => release.push(r));
  });
  k.rows('triggers-list')[0].querySelector('.automation-toggle').click();
  k.rows('triggers-list')[1].querySelector('.automation-toggle').click();
  await until(() => seen.length === 1);
  assert.equal(k.bridge.callsOf('save_profile').length, 1, 'the second save waits for the first');
  release.shift()(null);
  await until(() => seen.length === 2);
  release.shift()(null);
  await k.quiet();
  assert.deepEqual(seen, [[false, false], [false, false]]);
});

test('sound rows: Browse offers the audio files, Test plays or says "Sound error: "', async () => {
  const k = await helpers({ triggers: [trigger({ actions: [{ type: 'PlaySound', path: '' }] })] }, { dialog: { open: '/home/me/bell.wav' } });
  const played = [];
  k.window.Audio = function (url) {
    return { play: () => (played.push(url), Promise.resolve()) };
  };
  k.rows('triggers-list')[0].click();
  const row = k.$('tg-actions').querySelector('.action-row');
  assert.equal(row.querySelector('.action-text').placeholder, 'path to sound file');
  row.querySelector('.action-test').click();
  await k.quiet();
  assert.equal(k.bridge.callsOf('read_sound_file').length, 0, 'an empty path does nothing');
  row.querySelector('.action-browse').click();
  await k.quiet();
  assert.deepEqual(plain(k.bridge.callsOf('dialog.open')[0].args[0]), {
    title: 'Select Sound File', multiple: false, directory: false,
    filters: [{ name: 'Audio', extensions: ['wav', 'mp3', 'ogg', 'flac', 'aac', 'm4a'] }],
  });
  assert.equal(row.querySelector('.action-text').value, '/home/me/bell.wav');
  row.querySelector('.action-test').click();
  await k.quiet();
  assert.deepEqual(played, ['data:audio/wav;base64,UklGRgAAAABXQVZF']);
  k.bridge.fail('read_sound_file', 'Failed to read sound file: No such file or directory (os error 2)');
  row.querySelector('.action-test').click();
  await k.quiet();
  assert.equal(k.messages().at(-1), 'Sound error: Failed to read sound file: No such file or directory (os error 2)');
});

test('timer editor: defaults for a new timer, hidden fields and the warning kept as loaded', async () => {
  const warn = [{ type: 'LocalMessage', message: 'soon' }, { type: 'SendCommand', command: 'cast' }];
  const loaded = {
    id: uuid(5), name: 'Shield', group: '', enabled: true, sort_order: 3, duration_secs: 0, is_random_duration: true,
    min_duration_secs: 2, max_duration_secs: 9, is_repeating: false, max_repeat_count: 0, auto_start_on_connect: true,
    actions: [], warning_enabled: true, warning_offset_secs: 3, warning_actions: warn, warning_message: 'old', warning_sound: '/w.wav',
  };
  const k = await helpers({ timers: [loaded] });
  k.tab('timers');
  k.press('add-timer-btn');
  assert.deepEqual(
    [k.$('tm-title').textContent, k.$('tm-duration').value, k.$('tm-max-repeats').value, k.$('tm-enabled').checked, k.$('tm-min-duration').value, k.$('tm-warning-offset').value],
    ['New Timer', '10', '0', true, '5', '5'],
  );
  k.$('tm-name').value = ' Fresh ';
  k.$('tm-duration').value = '';
  k.$('tm-max-repeats').value = '';
  k.press('tm-save');
  await k.quiet();
  const fresh = k.saved().at(-1).timers[1];
  assert.deepEqual([fresh.name, fresh.duration_secs, fresh.max_repeat_count, fresh.warning_message, fresh.warning_sound], ['Fresh', 10, 0, '', null]);

  k.rows('timers-list')[0].click();
  assert.equal(k.$('tm-duration').value, '10', 'a stored zero shows as the default');
  k.$('tm-name').value = 'Shield 2';
  k.press('tm-save');
  await k.quiet();
  const t = plain(k.saved().at(-1).timers[0]);
  assert.deepEqual(
    [t.name, t.sort_order, t.is_random_duration, t.min_duration_secs, t.max_duration_secs, t.warning_enabled, t.warning_offset_secs, t.warning_actions, t.warning_message, t.warning_sound, t.auto_start_on_connect],
    ['Shield 2', 3, true, 2, 9, true, 3, warn, 'old', '/w.wav', true],
  );
});

test('vitals editor: selectors, symbols and the percentage summary', async () => {
  const k = await helpers();
  k.tab('vitals');
  k.press('add-vitals-btn');
  assert.deepEqual([...k.$('ve-comparison').options].map((o) => [o.value, o.textContent]), [
    ['LessThan', '<'], ['LessThanOrEqual', '<='], ['GreaterThan', '>'], ['GreaterThanOrEqual', '>='], ['Equal', '=='],
  ]);
  assert.deepEqual([...k.$('ve-field').options].map((o) => o.value), ['HP', 'GP', 'XP', 'Burden']);
  assert.deepEqual([k.$('ve-field').value, k.$('ve-comparison').value, k.$('ve-value').value, k.$('ve-enabled').checked], ['HP', 'LessThan', '0', true]);
  k.$('ve-name').value = 'Focus';
  k.$('ve-field').value = 'GP';
  k.$('ve-comparison').value = 'GreaterThanOrEqual';
  k.$('ve-value').value = '80';
  k.$('ve-percentage').checked = true;
  k.press('ve-add-action');
  k.$('ve-actions').querySelector('.action-text').value = 'meditate';
  k.press('ve-save');
  await k.quiet();
  const v = plain(k.saved().at(-1).vitals_triggers[0]);
  delete v.id;
  assert.deepEqual(v, { name: 'Focus', field: 'GP', comparison: 'GreaterThanOrEqual', value: 80, is_percentage: true, enabled: true, actions: [{ type: 'SendCommand', command: 'meditate' }], cooldown_secs: 0 });
  assert.equal(k.rows('vitals-list')[0].querySelector('.automation-row-summary').textContent, 'GP >= 80%');
});

// Profiles A and B, A active, with the Helpers window's helpers; `choose(id)` picks one in the list.
async function twoProfiles() {
  const OTHER = '0b0b0b0b-0b0b-4b0b-8b0b-0b0b0b0b0b0b';
  const a = sampleProfile({ name: 'A', triggers: [trigger({ name: 'A one' }), trigger({ n: 2, name: 'A two' })] });
  const b = sampleProfile({ id: OTHER, name: 'B', triggers: [trigger({ n: 3, name: 'B one' })] });
  const k = await startPage({ fake: { profiles: [a, b], settings: { last_profile_id: a.id } } });
  await k.quiet();
  const choose = (id) => {
    k.$('profile-select').value = id;
    k.$('profile-select').dispatchEvent(new k.window.Event('change'));
  };
  const names = () => [...k.$('triggers-list').querySelectorAll('.automation-row-name')].map((e) => e.textContent);
  const stored = (id) => plain(k.bridge.state.profiles.find((p) => p.id === id));
  return { ...k, a, b, choose, names, stored, saved: () => k.bridge.callsOf('save_profile').map((c) => c.args.profile) };
}

test('a profile switch that lands while the Helpers window is open: redrawn, its editor closed, clicks act on what it shows', async () => {
  const k = await twoProfiles();
  // The switch waits behind a slow connect; the window opens on A meanwhile.
  const held = k.bridge.hold('load_profile');
  k.choose(k.b.id);
  await until(() => held.waiting === 1);
  k.click('automation-btn');
  assert.deepEqual(k.names(), ['A one', 'A two']);
  k.$('triggers-list').querySelectorAll('.automation-row')[1].click();
  assert.equal(k.$('tg-name').value, 'A two');
  held.release();
  await k.quiet();
  assert.deepEqual(k.names(), ['B one']);
  assert.ok(k.$('trigger-editor-modal').classList.contains('hidden'), "A's record is no longer edited");
  assert.ok(!k.$('automation-modal').classList.contains('hidden'));

  k.$('triggers-list').querySelector('.automation-toggle').click();
  await k.quiet();
  assert.deepEqual(plain(k.saved().map((p) => [p.id, p.triggers.map((t) => t.enabled)])), [[k.b.id, [false]]]);
  assert.deepEqual(k.stored(k.a.id), plain(k.a), 'A is untouched');

  // A switch that fails leaves no profile, which the window needs: it closes.
  k.bridge.fail('load_profile', 'Failed to read profile: Permission denied');
  k.choose(k.a.id);
  await k.quiet();
  assert.ok(k.$('automation-modal').classList.contains('hidden'));
});

test('changes made on a profile before a switch lands are saved to that profile', async () => {
  const k = await twoProfiles();
  k.click('automation-btn');
  const held = k.bridge.hold('save_profile');
  const toggles = () => k.$('triggers-list').querySelectorAll('.automation-toggle');
  toggles()[0].click();
  toggles()[1].click();
  await until(() => held.waiting === 1);
  k.$('triggers-list').querySelector('.automation-row-name').click();
  k.$('tg-name').value = 'A first';
  k.$('tg-save').click();
  k.choose(k.b.id);
  await until(() => k.names()[0] === 'B one' || k.bridge.state.settings.last_profile_id === k.b.id);
  await settle();
  // An editor opened on B meanwhile is not closed by A's save when it ends.
  k.$('triggers-list').querySelector('.automation-row-name').click();
  held.release();
  await k.quiet();
  assert.deepEqual(k.saved().map((p) => p.id), [k.a.id, k.a.id, k.a.id]);
  assert.deepEqual(k.stored(k.a.id).triggers.map((t) => [t.name, t.enabled]), [['A first', false], ['A two', false]]);
  assert.deepEqual(k.stored(k.b.id), plain(k.b), 'B is untouched');
  assert.deepEqual([k.$('trigger-editor-modal').classList.contains('hidden'), k.$('tg-name').value], [false, 'B one']);
});

test('Save or Create clicked twice while the first save waits stores one record', async () => {
  const dialogs = [
    ['trigger editor', 'triggers', 'add-trigger-btn', (k) => (k.$('tg-pattern').value = 'x'), 'tg-save'],
    ['alias editor', 'aliases', 'add-alias-btn', (k) => (k.$('ae-pattern').value = 'kb'), 'ae-save'],
    ['timer editor', 'timers', 'add-timer-btn', (k) => (k.$('tm-name').value = 'T'), 'tm-save'],
    ['vitals editor', 'vitals_triggers', 'add-vitals-btn', (k) => (k.$('ve-name').value = 'V'), 've-save'],
    ['trigger wizard', 'triggers', 'trigger-wizard-btn', (k) => {
      k.$('tw-text').value = 'x';
      k.press('tw-next');
      k.press('tw-next');
    }, 'tw-next'],
    ['alias wizard', 'aliases', 'alias-wizard-btn', (k) => {
      k.$('aw-keyword').value = 'gt';
      k.press('aw-next');
      k.$('aw-rows').querySelector('input').value = 'give';
      k.press('aw-next');
    }, 'aw-next'],
  ];
  for (const [name, list, opener, fill, save] of dialogs) {
    const k = await helpers();
    k.press(opener);
    fill(k);
    const held = k.bridge.hold('save_profile');
    k.press(save);
    k.press(save);
    await until(() => held.waiting === 1);
    held.release();
    await k.quiet();
    assert.equal(k.bridge.state.profiles[0][list].length, 1, name);
    assert.equal(k.saved().length, 1, name);
    k.close();
  }
});

test('an editor with unsaved changes asks before a click beside it, its close button or a profile switch closes it', async () => {
  const k = await twoProfiles();
  k.click('automation-btn');
  const { answers, asked } = scriptAsk(k);
  const editor = k.$('trigger-editor-modal');
  const isOpen = () => !editor.classList.contains('hidden');
  const backdrop = () => editor.dispatchEvent(new k.window.MouseEvent('click', { bubbles: true }));
  const closeButton = () => editor.querySelector('.modal-close').click();
  const edit = () => {
    k.$('triggers-list').querySelector('.automation-row-name').click();
    assert.ok(isOpen());
  };

  edit();
  backdrop();
  assert.equal(isOpen(), false, 'unchanged: closes at once');
  assert.deepEqual(asked, []);

  const question = ['Discard the changes made in this editor?', 'Unsaved Changes'];
  for (const [close, answer, staysOpen] of [[backdrop, false, true], [closeButton, false, true], [closeButton, true, false]]) {
    if (!isOpen()) edit();
    k.$('tg-name').value = 'A renamed';
    asked.length = 0;
    answers.push(answer);
    close();
    await k.quiet();
    assert.deepEqual(asked, [question]);
    assert.equal(isOpen(), staysOpen, close.name + ' answered ' + answer);
    if (staysOpen) assert.equal(k.$('tg-name').value, 'A renamed');
  }

  // A profile switch: kept edits keep the profile; discarded ones let it change.
  edit();
  k.$('tg-name').value = 'A renamed';
  asked.length = 0;
  answers.push(false);
  k.choose(k.b.id);
  await k.quiet();
  assert.deepEqual(asked, [question]);
  assert.deepEqual([k.$('profile-select').value, isOpen(), k.bridge.callsOf('load_profile').length], [k.a.id, true, 1]);
  answers.push(true);
  k.choose(k.b.id);
  await k.quiet();
  assert.deepEqual([k.$('profile-select').value, isOpen(), k.names()], [k.b.id, false, ['B one']]);

  // Saved edits ask nothing.
  edit();
  k.$('tg-name').value = 'B renamed';
  asked.length = 0;
  k.$('tg-save').click();
  k.choose(k.a.id);
  await k.quiet();
  assert.deepEqual(asked, []);
  assert.equal(k.$('profile-select').value, k.a.id);
  assert.deepEqual(k.stored(k.b.id).triggers.map((t) => t.name), ['B renamed']);
});
