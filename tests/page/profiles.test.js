import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startPage, plain, until, scriptAsk } from './page-kit.js';
import { sampleProfile } from './fake-bridge.js';
import { profileFromFields, intField, layoutOptions, layoutUpdateState, suggestedPresetName, DEFAULT_GAME_HOST } from '../../dist/profiles.js';

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const OTHER_ID = '0b0b0b0b-0b0b-4b0b-8b0b-0b0b0b0b0b0b';

const modalOpen = (p) => !p.$('profile-modal').classList.contains('hidden');
const options = (p) => [...p.$('profile-select').options].map((o) => o.textContent);

function fields(p) {
  const v = (id) => p.$(id).value;
  return {
    title: p.$('profile-modal-title').textContent,
    name: v('prof-name'),
    host: v('prof-host'),
    port: v('prof-port'),
    autoConnect: p.$('prof-auto-connect').checked,
    delay: v('prof-delay'),
    autoLogin: p.$('prof-auto-login').checked,
    charName: v('prof-char-name'),
    password: v('prof-password'),
    layout: v('prof-layout'),
    deleteShown: !p.$('prof-delete-btn').classList.contains('hidden'),
  };
}

function fill(p, values) {
  for (const [id, v] of Object.entries(values)) {
    const el = p.$(id);
    if (el.type === 'checkbox') el.checked = v;
    else el.value = v;
  }
}

// Opens the editor for the active profile and waits until it shows.
async function openEdit(p) {
  p.click('edit-profile-btn');
  await until(() => modalOpen(p) || p.messages().includes('No profile selected.'));
}

async function save(p) {
  const shown = p.messages().length;
  p.click('prof-save-btn');
  // Only a failure shown by this save counts.
  await until(() => !modalOpen(p) || p.messages().slice(shown).some((m) => m.startsWith('Failed to save profile: ')));
  // The list is refilled and the saved profile activated after the editor closes.
  await p.quiet();
}

test('form fields to a Profile record', () => {
  const empty = profileFromFields('id', { name: '  ', host: '  ', port: '', delay: 'x', characterName: ' ', layout: '' }, null);
  assert.deepEqual(empty, {
    id: 'id', name: 'Unnamed', host: '', port: 4242, auto_connect: false, auto_login: false, character_name: null,
    default_layout_id: null, inter_command_delay_ms: 0, triggers: [], aliases: [], timers: [], vitals_triggers: [],
  });
  const lists = { triggers: [{ id: 't' }], aliases: [{ id: 'a' }], timers: [], vitals_triggers: [{ id: 'v' }] };
  const full = profileFromFields('id', { name: ' Main ', host: ' h ', port: '23abc', autoConnect: true, delay: '250', autoLogin: true, characterName: ' Bob ', layout: 'L1' }, lists);
  assert.deepEqual(
    [full.name, full.host, full.port, full.auto_connect, full.auto_login, full.character_name, full.default_layout_id, full.inter_command_delay_ms],
    ['Main', 'h', 23, true, true, 'Bob', 'L1', 250],
  );
  assert.equal(full.triggers, lists.triggers);
  for (const [text, want] of [['0', 4242], ['70000', 70000], ['-1', -1], [' 42', 42], ['4.9', 4], ['', 4242], ['abc', 4242]]) {
    assert.equal(intField(text, 4242), want, text);
  }
});

test('default layout options and the update button', () => {
  const presets = [
    { id: 'b1', name: 'Classic', builtin: true },
    { id: 'c1', name: 'Mine', builtin: false },
  ];
  const texts = (r) => r.options.map((o) => (o.disabled ? '!' : '') + o.text);
  assert.deepEqual(texts(layoutOptions(presets, null)), ['\u2014 None (keep current layout) \u2014', 'Classic (built-in)', 'Mine']);
  const missing = layoutOptions(presets, 'gone');
  assert.deepEqual(texts(missing).at(-1), '!\u2014 missing: gone \u2014');
  assert.equal(missing.value, 'gone');
  assert.deepEqual(layoutOptions(undefined, '').options.length, 1);
  const st = (v) => {
    const s = layoutUpdateState(presets, v);
    return [s.enabled, s.title];
  };
  assert.deepEqual(st('c1'), [true, 'Overwrite "Mine" with the current layout']);
  assert.deepEqual(st('b1'), [false, 'Built-in presets cannot be modified \u2014 use Save as new']);
  assert.deepEqual(st('gone'), [false, 'Built-in presets cannot be modified \u2014 use Save as new']);
  assert.deepEqual(st(''), [false, 'Select a custom preset to update, or use Save as new']);
  assert.equal(suggestedPresetName(' Bob ', 'Main'), 'Bob layout');
  assert.equal(suggestedPresetName('', ' Main '), 'Main layout');
  assert.equal(suggestedPresetName('', ''), 'Profile layout');
});

test('no profiles: only "-- No Profile --"; Connect and Edit say what is missing', async () => {
  const p = await startPage();
  assert.deepEqual(options(p), ['-- No Profile --']);
  p.click('connect-btn');
  await openEdit(p);
  assert.deepEqual(p.messages(), ['Please select or create a profile first.', 'No profile selected.']);
  assert.equal(modalOpen(p), false);
  assert.equal(p.bridge.callsOf('connect').length, 0);

  // A last profile whose file is gone: nothing chosen, nothing activated.
  const q = await startPage({ fake: { profiles: [sampleProfile({ id: OTHER_ID })], settings: { last_profile_id: sampleProfile().id } } });
  assert.equal(q.$('profile-select').selectedIndex, -1);
  assert.equal(q.bridge.callsOf('load_profile').length, 0);
});

test('create, connect, disconnect: the password is stored before connecting and the new profile is active', async () => {
  const p = await startPage({ fake: { profiles: [sampleProfile({ id: OTHER_ID, name: 'Other' })], settings: { last_profile_id: OTHER_ID } } });
  p.click('new-profile-btn');
  assert.deepEqual(fields(p), {
    title: 'New Profile', name: '', host: DEFAULT_GAME_HOST, port: '4242', autoConnect: false, delay: '0',
    autoLogin: false, charName: '', password: '', layout: '', deleteShown: false,
  });
  assert.equal(p.$('prof-host').placeholder, DEFAULT_GAME_HOST);
  fill(p, { 'prof-name': ' Home ', 'prof-host': ' 127.0.0.1 ', 'prof-port': '4000', 'prof-auto-login': true, 'prof-char-name': ' Bob ', 'prof-password': ' pa;ss ' });
  await save(p);
  const saved = p.bridge.callsOf('save_profile')[0].args.profile;
  assert.match(saved.id, UUID_RE);
  assert.deepEqual(plain({ ...saved, id: 'x' }), {
    id: 'x', name: 'Home', host: '127.0.0.1', port: 4000, auto_connect: false, auto_login: true, character_name: 'Bob',
    default_layout_id: null, inter_command_delay_ms: 0, triggers: [], aliases: [], timers: [], vitals_triggers: [],
  });
  assert.deepEqual(plain(p.bridge.callsOf('store_password')[0].args), { profileId: saved.id, password: ' pa;ss ' }, 'the password as typed');
  assert.equal(modalOpen(p), false);
  assert.deepEqual(options(p), ['-- No Profile --', 'Other (127.0.0.1:4242)', 'Home (127.0.0.1:4000)']);
  assert.equal(p.$('profile-select').value, saved.id);
  assert.equal(p.bridge.callsOf('load_profile').at(-1).args.id, saved.id);

  p.click('connect-btn');
  await until(() => p.messages().includes('Connected.'));
  const names = p.bridge.commandNames();
  assert.ok(names.indexOf('store_password') < names.lastIndexOf('get_password'));
  assert.ok(names.lastIndexOf('get_password') < names.indexOf('connect'), 'auto-login read the password before connecting');
  assert.deepEqual(plain(p.bridge.callsOf('connect')[0].args), { host: '127.0.0.1', port: 4000 });
  assert.equal(p.$('status-indicator').className, 'connected');
  p.click('disconnect-btn');
  await until(() => p.messages().includes('Disconnected.'));
  assert.deepEqual(p.messages(), ['Connecting to 127.0.0.1:4000...', 'Connected.', 'Auto-login: Waiting for login prompt...', 'Disconnected.']);
  assert.equal(p.$('status-indicator').className, 'disconnected');
  assert.equal(p.$('command-input').disabled, true);
});

test('saving edge cases: all empty, port 0, a refused port, a failing password store', async () => {
  const p = await startPage();
  p.click('new-profile-btn');
  fill(p, { 'prof-host': '', 'prof-port': '0', 'prof-delay': '' });
  await save(p);
  const saved = p.bridge.callsOf('save_profile')[0].args.profile;
  assert.deepEqual([saved.name, saved.host, saved.port, saved.character_name, saved.inter_command_delay_ms, saved.default_layout_id], ['Unnamed', '', 4242, null, 0, null]);
  assert.deepEqual(plain(p.bridge.callsOf('delete_password')[0].args), { profileId: saved.id }, 'an empty field in a new profile deletes');
  assert.equal(p.$('profile-select').value, saved.id);

  p.click('new-profile-btn');
  fill(p, { 'prof-port': '70000', 'prof-password': 'pw' });
  await save(p);
  assert.equal(modalOpen(p), true, 'the editor stays open');
  assert.equal(p.$('prof-port').value, '70000', 'with its contents');
  assert.match(p.messages().at(-1), /^Failed to save profile: invalid args `profile`/);
  assert.equal(p.bridge.callsOf('store_password').length, 0, 'no password stored');

  p.bridge.fail('store_password', 'Failed to write credentials: Permission denied');
  fill(p, { 'prof-port': '23' });
  await save(p);
  assert.equal(modalOpen(p), false);
  assert.equal(p.messages().at(-1), 'Warning: Failed to store password: Failed to write credentials: Permission denied');
  assert.equal(p.bridge.state.profiles.length, 2);
  assert.equal(p.bridge.state.profiles[1].port, 23);
});

test('editing keeps the record lists; a new profile made while another is active gets empty ones', async () => {
  const lists = { triggers: [{ id: 't1' }], aliases: [{ id: 'a1' }], timers: [{ id: 'm1' }], vitals_triggers: [{ id: 'v1' }] };
  const profile = sampleProfile({ ...lists, character_name: 'Bob', auto_connect: true, inter_command_delay_ms: 300, default_layout_id: 'gone' });
  const p = await startPage({ fake: { profiles: [profile], settings: { last_profile_id: profile.id }, passwords: { [profile.id]: 'stored' } } });
  p.bridge.fail('connect', 'all connection attempts failed');
  await openEdit(p);
  assert.deepEqual(fields(p), {
    title: 'Edit Profile', name: 'Main', host: '127.0.0.1', port: '4242', autoConnect: true, delay: '300',
    autoLogin: false, charName: 'Bob', password: 'stored', layout: 'gone', deleteShown: true,
  });
  assert.equal(p.$('prof-layout').selectedOptions[0].disabled, true, 'a missing preset is shown disabled');
  assert.equal(p.$('prof-layout-update').disabled, true);
  fill(p, { 'prof-name': 'Renamed' });
  await save(p);
  const saved = p.bridge.callsOf('save_profile')[0].args.profile;
  assert.equal(saved.id, profile.id);
  assert.equal(saved.name, 'Renamed');
  assert.equal(saved.default_layout_id, 'gone', 'the link to a missing preset is kept');
  assert.deepEqual(plain([saved.triggers, saved.aliases, saved.timers, saved.vitals_triggers]), [[{ id: 't1' }], [{ id: 'a1' }], [{ id: 'm1' }], [{ id: 'v1' }]]);
  assert.deepEqual(plain(p.bridge.callsOf('store_password').at(-1).args), { profileId: profile.id, password: 'stored' });

  p.click('new-profile-btn');
  fill(p, { 'prof-name': 'Fresh' });
  await save(p);
  const fresh = p.bridge.callsOf('save_profile')[1].args.profile;
  assert.deepEqual(plain([fresh.triggers, fresh.aliases, fresh.timers, fresh.vitals_triggers]), [[], [], [], []]);
});

test('passwords: clearing the field deletes it; a password the editor could not read survives an empty field', async () => {
  const profile = sampleProfile();
  const p = await startPage({ fake: { profiles: [profile], settings: { last_profile_id: profile.id }, passwords: { [profile.id]: 'old' } } });
  await openEdit(p);
  assert.equal(p.$('prof-password').value, 'old');
  fill(p, { 'prof-password': '' });
  await save(p);
  assert.equal(p.bridge.state.passwords[profile.id], undefined, 'cleared and saved: deleted');

  p.bridge.state.passwords[profile.id] = 'kept';
  const unread = 'Stored passwords could not be read: they do not open with the key in /k. credentials.enc in /d is kept as it is.';
  p.bridge.fail('get_password', unread);
  await openEdit(p);
  assert.equal(p.$('prof-password').value, '', 'an unreadable password shows empty');
  assert.equal(p.$('prof-password-note').textContent, unread, 'the editor says why');
  assert.equal(p.$('prof-password-note').classList.contains('hidden'), false);
  assert.deepEqual(p.messages(), [], 'and no system message');
  await save(p);
  assert.equal(p.bridge.callsOf('delete_password').length, 1, 'no second delete');
  assert.equal(p.bridge.state.passwords[profile.id], 'kept');

  // A new password typed into that editor is still stored.
  await openEdit(p);
  fill(p, { 'prof-password': 'new' });
  await save(p);
  assert.equal(p.bridge.state.passwords[profile.id], 'new');
  p.bridge.fail('get_password', null);
  await openEdit(p);
  assert.equal(p.$('prof-password-note').classList.contains('hidden'), true, 'a read clears the note');
  fill(p, { 'prof-password': '' });
  await save(p);
  assert.equal(p.bridge.state.passwords[profile.id], undefined, 'a read, then emptied field deletes again');
});

test('deleting: asks first, deletes the password then the profile, clears the active profile', async () => {
  const profile = sampleProfile();
  const other = sampleProfile({ id: OTHER_ID, name: 'Other' });
  const p = await startPage({ fake: { profiles: [profile, other], settings: { last_profile_id: profile.id }, passwords: { [profile.id]: 'pw', [OTHER_ID]: 'keep' } } });
  const asked = [];
  let answer = false;
  p.window.confirm = (q) => {
    asked.push(q);
    return answer;
  };
  await openEdit(p);
  p.click('prof-delete-btn');
  await p.quiet();
  assert.deepEqual(asked, ['Delete this profile?']);
  assert.equal(p.bridge.callsOf('delete_profile').length, 0);
  assert.equal(modalOpen(p), true);

  answer = true;
  p.bridge.fail('delete_password', 'Failed to write credentials: Disk full');
  p.click('prof-delete-btn');
  await until(() => p.messages().length === 1);
  assert.deepEqual(p.messages(), ['Failed to delete profile: Failed to write credentials: Disk full']);
  assert.equal(p.bridge.callsOf('delete_profile').length, 0, 'the profile stays when its password could not be deleted');
  assert.equal(modalOpen(p), true);

  p.bridge.fail('delete_password', null);
  p.click('prof-delete-btn');
  await until(() => !modalOpen(p));
  await p.quiet();
  const names = p.bridge.commandNames();
  assert.ok(names.lastIndexOf('delete_password') < names.indexOf('delete_profile'));
  assert.deepEqual(Object.keys(p.bridge.state.passwords), [OTHER_ID]);
  assert.deepEqual(options(p), ['-- No Profile --', 'Other (127.0.0.1:4242)']);
  assert.equal(p.$('profile-select').selectedIndex, -1, 'no entry chosen: the last profile is gone');
  p.click('connect-btn');
  await p.quiet();
  assert.equal(p.messages().at(-1), 'Please select or create a profile first.');
});

test('choosing in the list activates; "-- No Profile --" only forgets the page copy; failures are shown', async () => {
  const profile = sampleProfile();
  const p = await startPage({ fake: { profiles: [profile], settings: {} } });
  const select = p.$('profile-select');
  select.value = profile.id;
  select.dispatchEvent(new p.window.Event('change'));
  await until(() => p.bridge.callsOf('load_profile').length === 1);
  await p.quiet();
  p.click('connect-btn');
  await until(() => p.messages().includes('Connected.'));
  select.value = '';
  select.dispatchEvent(new p.window.Event('change'));
  await openEdit(p);
  assert.equal(p.messages().at(-1), 'No profile selected.');
  assert.equal(p.bridge.callsOf('load_profile').length, 1, 'nothing sent to the backend');
  assert.equal(p.bridge.state.connected, true, 'the connection stays');

  p.bridge.fail('load_profile', 'Failed to read profile: Permission denied');
  select.value = profile.id;
  select.dispatchEvent(new p.window.Event('change'));
  await until(() => p.messages().at(-1) === 'Failed to load profile: Failed to read profile: Permission denied');

  p.bridge.fail('disconnect', 'not connected');
  p.click('disconnect-btn');
  await until(() => p.messages().at(-1) === 'Disconnect error: not connected');
});

test('Connect clicked while the profile just chosen still loads connects that profile', async () => {
  const a = sampleProfile({ name: 'A' });
  const b = sampleProfile({ id: OTHER_ID, name: 'B', host: '127.0.0.2', port: 4000 });
  // The profile active before the choice: none, or another one.
  for (const before of [null, a]) {
    const p = await startPage({ fake: { profiles: [a, b], settings: before ? { last_profile_id: before.id } : {} } });
    await p.quiet();
    const held = p.bridge.hold('load_profile');
    const select = p.$('profile-select');
    select.value = b.id;
    select.dispatchEvent(new p.window.Event('change'));
    await until(() => held.waiting === 1);
    p.click('connect-btn');
    held.release();
    await until(() => p.bridge.callsOf('connect').length === 1 || p.messages().includes('Please select or create a profile first.'));
    assert.deepEqual(plain(p.bridge.callsOf('connect').map((c) => c.args)), [{ host: '127.0.0.2', port: 4000 }], before ? 'after A' : 'after none');
    p.close();
  }
});

test('Connect shows the attempt at once, and clicks during it start no second one', async () => {
  const a = sampleProfile({ name: 'A' });
  const b = sampleProfile({ id: OTHER_ID, name: 'B', host: '127.0.0.2', port: 4000 });
  const bar = (p) => [p.$('status-indicator').className, p.$('connect-btn').disabled];
  for (const outcome of ['connected', 'failed']) {
    const p = await startPage({ fake: { profiles: [a, b], settings: { last_profile_id: a.id } } });
    await p.quiet();
    if (outcome === 'failed') p.bridge.fail('connect', 'connection attempts timed out');
    // Behind an attempt that holds the backend, the chosen profile's load waits.
    const held = p.bridge.hold('load_profile');
    const select = p.$('profile-select');
    select.value = b.id;
    select.dispatchEvent(new p.window.Event('change'));
    await until(() => held.waiting === 1);
    p.click('connect-btn');
    assert.deepEqual(bar(p), ['connecting', true], 'at once');
    p.$('connect-btn').disabled = false;
    p.click('connect-btn');
    p.click('connect-btn');
    held.release();
    await until(() => p.bridge.callsOf('connect').length === 1);
    await p.quiet();
    assert.equal(p.bridge.callsOf('connect').length, 1, outcome);
    assert.deepEqual(bar(p), outcome === 'connected' ? ['connected', true] : ['disconnected', false], outcome);
    p.close();
  }
});

test('the default layout row: presets, update and save as new', async () => {
  const profile = sampleProfile({ character_name: 'Bob', default_layout_id: 'c1' });
  const p = await startPage({ fake: { profiles: [profile], settings: { last_profile_id: profile.id } } });
  const presets = [
    { id: 'b1', name: 'Classic', builtin: true },
    { id: 'c1', name: 'Mine', builtin: false },
  ];
  const saves = [];
  p.window.__brimbleGetPresets = () => presets;
  p.window.__brimbleSaveCustomPreset = async (name) => {
    saves.push(name);
    let preset = presets.find((x) => x.name === name && !x.builtin);
    if (!preset) presets.push((preset = { id: 'c' + presets.length, name, builtin: false }));
    return preset.id;
  };
  const prompts = [];
  p.window.prompt = (q, def) => {
    prompts.push([q, def]);
    return '  Raid  ';
  };
  await openEdit(p);
  assert.equal(p.$('prof-layout').value, 'c1');
  assert.equal(p.$('prof-layout-update').disabled, false);
  assert.equal(p.$('prof-layout-update').title, 'Overwrite "Mine" with the current layout');
  p.click('prof-layout-update');
  await until(() => p.messages().length === 1);
  assert.deepEqual(p.messages(), ['[Brimble] Updated layout preset "Mine".']);

  p.$('prof-layout').value = 'b1';
  p.$('prof-layout').dispatchEvent(new p.window.Event('change'));
  assert.equal(p.$('prof-layout-update').disabled, true);
  p.click('prof-layout-save');
  await until(() => saves.length === 2);
  await p.quiet();
  assert.deepEqual(prompts, [['Name for this layout preset:', 'Bob layout']]);
  assert.deepEqual(saves, ['Mine', 'Raid']);
  assert.equal(p.$('prof-layout').value, 'c2', 'the new preset is chosen');
  await save(p);
  assert.equal(p.bridge.callsOf('save_profile')[0].args.profile.default_layout_id, 'c2');

  // Connecting applies the profile's preset after the connection is up.
  const loaded = [];
  p.window.__brimbleLoadPreset = (id) => loaded.push(id);
  p.click('connect-btn');
  await until(() => loaded.length === 1);
  assert.deepEqual(loaded, ['c2']);

  delete p.window.__brimbleSaveCustomPreset;
  await openEdit(p);
  p.click('prof-layout-save');
  await until(() => p.messages().at(-1) === 'Layout manager not ready.');
});

test('a settings write in flight when a profile is chosen keeps the choice for the next start', async () => {
  const a = sampleProfile();
  const b = sampleProfile({ id: OTHER_ID, name: 'Other' });
  const writers = [
    ['player colours', (w) => w.__brimbleSetPlayerColors([{ label: 'x', fg: '#ff0000', bold: false }]), (s) => s.player_colors.length === 1],
    ['layout preset', (w) => w.__brimbleSaveCustomPreset('Mine'), (s) => 'custom-mine' in s.custom_layouts],
  ];
  for (const [name, write, wrote] of writers) {
    const p = await startPage({ fake: { profiles: [a, b], settings: { last_profile_id: a.id } } });
    await p.quiet();
    const select = p.$('profile-select');
    // The user picks the other profile right when the backend answers the writer's read.
    let picked = false;
    p.bridge.handle('get_settings', (args, fake) => {
      if (!picked) {
        picked = true;
        select.value = b.id;
        select.dispatchEvent(new p.window.Event('change'));
      }
      return JSON.parse(JSON.stringify(fake.state.settings));
    });
    write(p.window);
    await until(() => p.bridge.callsOf('load_profile').at(-1)?.args.id === b.id);
    await p.quiet();
    assert.equal(p.bridge.state.settings.last_profile_id, b.id, name);
    assert.ok(wrote(p.bridge.state.settings), name + ': its own change is stored too');
    p.close();
  }
});

test('a switch that lands while the editor is open: the edited profile keeps its own lists', async () => {
  const listsOf = (tag) => ({ triggers: [{ id: tag + 't' }], aliases: [{ id: tag + 'a' }], timers: [{ id: tag + 'm' }], vitals_triggers: [{ id: tag + 'v' }] });
  const a = sampleProfile({ name: 'A', ...listsOf('A') });
  const b = sampleProfile({ id: OTHER_ID, name: 'B', ...listsOf('B') });
  // How the switch to B ends: loaded, or refused.
  for (const failure of [null, 'Failed to read profile: Permission denied']) {
    const p = await startPage({ fake: { profiles: [a, b], settings: { last_profile_id: a.id } } });
    await p.quiet();
    // Behind a slow connect attempt the activation waits.
    const held = p.bridge.hold('load_profile');
    const select = p.$('profile-select');
    select.value = b.id;
    select.dispatchEvent(new p.window.Event('change'));
    await until(() => held.waiting === 1);
    await openEdit(p);
    assert.equal(p.$('prof-name').value, 'A', 'the editor shows the profile still active');
    if (failure) p.bridge.fail('load_profile', failure);
    held.release();
    await p.quiet();
    p.bridge.fail('load_profile', null);
    fill(p, { 'prof-name': 'A renamed' });
    await save(p);
    const saved = plain(p.bridge.callsOf('save_profile')[0].args.profile);
    assert.deepEqual(
      [saved.id, saved.name, saved.triggers, saved.aliases, saved.timers, saved.vitals_triggers],
      [a.id, 'A renamed', ...Object.values(listsOf('A'))],
      String(failure),
    );
    assert.deepEqual(plain(p.bridge.state.profiles[1]), b, 'B is untouched');
    p.close();
  }
});

test('Save clicked again while the first save waits stores one new profile; a late save leaves a later opening open', async () => {
  const p = await startPage();
  p.click('new-profile-btn');
  fill(p, { 'prof-name': 'Home' });
  const held = p.bridge.hold('save_profile');
  p.click('prof-save-btn');
  await until(() => held.waiting === 1);
  p.click('prof-save-btn');
  held.release();
  await until(() => !modalOpen(p));
  await p.quiet();
  assert.equal(p.bridge.callsOf('save_profile').length, 1);
  assert.deepEqual(p.bridge.state.profiles.map((x) => x.name), ['Home']);

  // Cancelled and opened anew while the save waits: the late save does not close it.
  const again = p.bridge.hold('save_profile');
  p.click('new-profile-btn');
  fill(p, { 'prof-name': 'Second' });
  p.click('prof-save-btn');
  await until(() => again.waiting === 1);
  p.click('prof-cancel-btn');
  p.click('new-profile-btn');
  again.release();
  await until(() => p.bridge.state.profiles.length === 2);
  await p.quiet();
  assert.equal(modalOpen(p), true, 'the later opening stays open');
  assert.equal(p.$('prof-name').value, '', 'with its own fields');
});

test('a delete that ends after the editor was opened anew leaves that opening open', async () => {
  const profile = sampleProfile();
  const p = await startPage({ fake: { profiles: [profile], settings: { last_profile_id: profile.id } } });
  p.window.confirm = () => true;
  await openEdit(p);
  const held = p.bridge.hold('delete_profile');
  p.click('prof-delete-btn');
  await until(() => held.waiting === 1);
  p.click('prof-cancel-btn');
  p.click('new-profile-btn');
  fill(p, { 'prof-name': 'Typed meanwhile' });
  held.release();
  await until(() => p.bridge.state.profiles.length === 0);
  await p.quiet();
  assert.equal(modalOpen(p), true, 'the later opening stays open');
  assert.equal(p.$('prof-name').value, 'Typed meanwhile');
});

test('deleting a profile that is no longer the active one keeps the active profile', async () => {
  const a = sampleProfile({ name: 'A' });
  const b = sampleProfile({ id: OTHER_ID, name: 'B', host: '127.0.0.2' });
  const p = await startPage({ fake: { profiles: [a, b], settings: { last_profile_id: a.id } } });
  await p.quiet();
  p.window.confirm = () => true;
  await openEdit(p);
  assert.equal(p.$('prof-name').value, 'A');
  // The switch to B lands while the editor still shows A.
  const select = p.$('profile-select');
  select.value = b.id;
  select.dispatchEvent(new p.window.Event('change'));
  await until(() => p.bridge.callsOf('load_profile').at(-1)?.args.id === b.id);
  await p.quiet();
  // The list's reload re-reads B behind a slow connect attempt.
  const held = p.bridge.hold('load_profile');
  p.click('prof-delete-btn');
  await until(() => held.waiting === 1);
  assert.deepEqual(p.bridge.state.profiles.map((x) => x.name), ['B']);
  p.click('connect-btn');
  await until(() => p.bridge.callsOf('connect').length === 1 || p.messages().includes('Please select or create a profile first.'));
  assert.deepEqual(plain(p.bridge.callsOf('connect').map((c) => c.args)), [{ host: '127.0.0.2', port: 4242 }], 'B stays active');
  held.release();
  await p.quiet();
  assert.equal(select.value, b.id);
});

test('a save that ends after the editor was reopened stores or deletes the password of its own opening', async () => {
  const cases = [
    // [what the saving opening does, what the later opening does, the stored password after]
    { name: 'a typed password', stored: 'old', typed: 'mine', later: { new: true, typed: 'other' }, want: 'mine' },
    { name: 'a password the editor could not read', stored: 'kept', unread: true, later: { new: true }, want: 'kept' },
    { name: 'a cleared field', stored: 'old', typed: '', later: { unread: true }, want: undefined },
  ];
  for (const c of cases) {
    const profile = sampleProfile();
    const p = await startPage({ fake: { profiles: [profile], settings: { last_profile_id: profile.id }, passwords: { [profile.id]: c.stored } } });
    if (c.unread) p.bridge.fail('get_password', 'Failed to read credentials: Input/output error');
    await openEdit(p);
    p.bridge.fail('get_password', null);
    if (c.typed !== undefined) fill(p, { 'prof-password': c.typed });
    const held = p.bridge.hold('save_profile');
    p.click('prof-save-btn');
    await until(() => held.waiting === 1);
    p.click('prof-cancel-btn');
    if (c.later.unread) p.bridge.fail('get_password', 'Failed to read credentials: Input/output error');
    if (c.later.new) p.click('new-profile-btn');
    else await openEdit(p);
    if (c.later.typed !== undefined) fill(p, { 'prof-password': c.later.typed });
    held.release();
    await until(() => p.bridge.callsOf('load_profile').length >= 2);
    await p.quiet();
    assert.equal(p.bridge.state.passwords[profile.id], c.want, c.name);
    assert.equal(modalOpen(p), true, c.name + ': the later opening stays open');
    p.close();
  }
});

test('Save and Delete of one opening: while one waits, a click on either does nothing', async () => {
  const cases = [
    { first: 'prof-delete-btn', hold: 'delete_profile', then: 'prof-delete-btn', deleted: true },
    { first: 'prof-delete-btn', hold: 'delete_profile', then: 'prof-save-btn', deleted: true },
    { first: 'prof-save-btn', hold: 'save_profile', then: 'prof-delete-btn', deleted: false },
  ];
  for (const c of cases) {
    const name = `${c.first} then ${c.then}`;
    const profile = sampleProfile();
    const p = await startPage({ fake: { profiles: [profile], settings: { last_profile_id: profile.id }, passwords: { [profile.id]: 'pw' } } });
    let asked = 0;
    p.window.confirm = () => ++asked > 0;
    await openEdit(p);
    const held = p.bridge.hold(c.hold);
    p.click(c.first);
    await until(() => held.waiting === 1);
    p.click(c.then);
    held.release();
    await until(() => !modalOpen(p));
    await p.quiet();
    assert.deepEqual(p.messages(), [], name);
    assert.equal(asked, c.deleted ? 1 : 0, name + ': asked');
    assert.equal(p.bridge.callsOf('delete_profile').length, c.deleted ? 1 : 0, name);
    assert.equal(p.bridge.callsOf('save_profile').length, c.deleted ? 0 : 1, name);
    assert.deepEqual(p.bridge.state.profiles.map((x) => x.id), c.deleted ? [] : [profile.id], name);
    assert.deepEqual(Object.keys(p.bridge.state.passwords), c.deleted ? [] : [profile.id], name);
    p.close();
  }
});

test("the list's tooltip is the chosen entry's whole label: at start, on a choice, after a save", async () => {
  const other = sampleProfile({ id: OTHER_ID, name: 'Other', host: 'a-very-long-host-name-for-the-realm.example' });
  const p = await startPage({ fake: { profiles: [sampleProfile(), other], settings: { last_profile_id: OTHER_ID } } });
  const select = p.$('profile-select');
  assert.equal(select.title, 'Other (a-very-long-host-name-for-the-realm.example:4242)');
  for (const [value, label] of [[sampleProfile().id, 'Main (127.0.0.1:4242)'], ['', '-- No Profile --']]) {
    select.value = value;
    select.dispatchEvent(new p.window.Event('change'));
    assert.equal(select.title, label);
  }
  p.click('new-profile-btn');
  fill(p, { 'prof-name': 'Home', 'prof-host': 'mud.example', 'prof-port': '4000' });
  await save(p);
  assert.equal(select.title, 'Home (mud.example:4000)');
});

test('while connected, making another profile active (chosen or new) says what it does and asks first', async () => {
  const a = sampleProfile({ name: 'A' });
  const b = sampleProfile({ id: OTHER_ID, name: 'B', host: '127.0.0.2', port: 4000 });
  const p = await startPage({ fake: { profiles: [a, b], settings: { last_profile_id: a.id } } });
  await p.quiet();
  const { answers, asked } = scriptAsk(p);
  const select = p.$('profile-select');
  const choose = async (id) => {
    select.value = id;
    select.dispatchEvent(new p.window.Event('change'));
    await p.quiet();
  };
  const loads = () => p.bridge.callsOf('load_profile').map((c) => c.args.id);

  // Not connected: no question.
  await choose(b.id);
  await choose(a.id);
  assert.deepEqual(asked, []);
  p.click('connect-btn');
  await until(() => p.messages().includes('Connected.'));
  const before = loads().length;

  const question = (to) => [
    'You are connected to 127.0.0.1:4242 with A (127.0.0.1:4242). Making ' + to + ' the active profile puts its triggers and aliases ' +
      'to work on this connection in place of the current ones, and stops the current timers; the connection stays open. Change the profile?',
    'Change Profile',
  ];
  answers.push(false);
  await choose(b.id);
  assert.deepEqual(asked, [question('B (127.0.0.2:4000)')]);
  assert.deepEqual([select.value, select.title, loads().length], [a.id, 'A (127.0.0.1:4242)', before], '"no" keeps A');

  answers.push(true);
  await choose(b.id);
  assert.deepEqual(loads().slice(before), [b.id]);
  assert.equal(p.messages().at(-1), 'Active profile: B (127.0.0.2:4000). Its triggers and aliases now work on the connection to 127.0.0.1:4242.');
  assert.equal(p.bridge.state.connected, true);

  // A new profile saved while connected is stored; it becomes active only on "yes".
  asked.length = 0;
  answers.push(false);
  p.click('new-profile-btn');
  fill(p, { 'prof-name': 'Second game', 'prof-host': 'mud.example', 'prof-port': '4000' });
  await save(p);
  assert.deepEqual(asked, [[question('Second game (mud.example:4000)')[0].replace('with A (127.0.0.1:4242)', 'with B (127.0.0.2:4000)'), 'Change Profile']]);
  assert.ok(options(p).includes('Second game (mud.example:4000)'), 'saved');
  assert.equal(select.value, b.id, 'B stays active');
  assert.ok(loads().every((id) => id === a.id || id === b.id), 'the new profile is not loaded');

  // Choosing "-- No Profile --" leaves the session's automation alone and asks nothing.
  asked.length = 0;
  await choose('');
  assert.deepEqual(asked, []);
});
