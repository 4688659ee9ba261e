import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule } from './harness.js';
import { createFakeBridge } from './fake-bridge.js';

async function store(fakeOpts) {
  const bridge = createFakeBridge(fakeOpts);
  const page = await loadModule('settings-store.js', { bridge });
  return { ...page, withSettings: page.ns.withSettings, readSettings: page.ns.readSettings, inSettingsOrder: page.ns.inSettingsOrder };
}

test('concurrent cycles each see the previous write, in call order', async () => {
  const { withSettings, bridge } = await store();
  // Started in the same moment: without the queue both would read the same record
  // and the later write would undo the earlier one.
  const results = await Promise.all([
    withSettings((s) => {
      s.theme = 'ember';
    }),
    withSettings((s) => {
      s.log_folder = '/tmp/logs';
    }),
    withSettings((s) => {
      s.custom_titles = [...(s.custom_titles || []), 'first'];
    }),
    withSettings((s) => {
      s.custom_titles = [...(s.custom_titles || []), 'second'];
    }),
  ]);
  assert.deepEqual(results, [undefined, undefined, undefined, undefined]);
  assert.equal(bridge.state.settings.theme, 'ember');
  assert.equal(bridge.state.settings.log_folder, '/tmp/logs');
  assert.deepEqual(bridge.state.settings.custom_titles, ['first', 'second']);
  // Strictly alternating read, write, read, write.
  assert.deepEqual(bridge.commandNames(), [
    'get_settings', 'save_settings', 'get_settings', 'save_settings',
    'get_settings', 'save_settings', 'get_settings', 'save_settings',
  ]);
});

test('a throwing mutation writes nothing, logs, rejects and does not hold up the next cycle', async () => {
  const page = await store({ settings: { theme: 'midnight' } });
  const boom = new page.window.Error('bad mutation');
  const failed = page.withSettings((s) => {
    s.theme = 'half-done';
    throw boom;
  });
  const next = page.withSettings((s) => {
    s.log_format = 'plain';
  });
  await assert.rejects(failed, (e) => e === boom);
  await next;
  assert.equal(page.bridge.state.settings.theme, 'midnight');
  assert.equal(page.bridge.state.settings.log_format, 'plain');
  assert.equal(page.bridge.callsOf('save_settings').length, 1);
  assert.ok(page.consoleErrors.some((l) => l.startsWith('[settings] write failed:') && l.includes('bad mutation')), page.consoleErrors.join('\n'));
});

test('a failing save rejects that cycle only; the one queued behind it lands', async () => {
  const page = await store();
  let saves = 0;
  page.bridge.handle('save_settings', (args, fake) => {
    saves += 1;
    if (saves === 1) throw 'Failed to write settings: disk full';
    fake.state.settings = { ...fake.state.settings, ...args.newSettings };
    return null;
  });
  const first = page.withSettings((s) => {
    s.theme = 'lost';
  });
  const second = page.withSettings((s) => {
    s.keybindings = { 'focus-input': 'Ctrl+K' };
  });
  await assert.rejects(first, (e) => e === 'Failed to write settings: disk full');
  await second;
  assert.equal(page.bridge.state.settings.theme, null);
  assert.deepEqual(page.bridge.state.settings.keybindings, { 'focus-input': 'Ctrl+K' });
  assert.ok(page.consoleErrors.some((l) => l.includes('[settings] write failed:') && l.includes('disk full')));
});

test('a failing read rejects with the backend text and writes nothing', async () => {
  const page = await store();
  page.bridge.fail('get_settings', 'state unavailable');
  await assert.rejects(page.withSettings(() => {}), (e) => e === 'state unavailable');
  assert.equal(page.bridge.callsOf('save_settings').length, 0);
  page.bridge.fail('get_settings', null);
  await page.withSettings((s) => {
    s.theme = 'after';
  });
  assert.equal(page.bridge.state.settings.theme, 'after');
});

test('removing a key stores it as null; objects come back sorted by key', async () => {
  const page = await store({ settings: { layout: { zones: { top: [] } } } });
  await page.withSettings((s) => {
    delete s.layout;
    s.custom_layouts = { zeta: { name: 'Z' }, alpha: { name: 'A', b: 1, a: 2 } };
  });
  const s = await page.readSettings();
  assert.equal(s.layout, null);
  assert.deepEqual(Object.keys(s.custom_layouts), ['alpha', 'zeta']);
  assert.deepEqual(Object.keys(s.custom_layouts.alpha), ['a', 'b', 'name']);
  assert.equal(page.bridge.callsOf('save_settings').length, 1);
});

test('a job in settings order waits for the cycle ahead, answers its value, and a failing one holds up nothing', async () => {
  const page = await store();
  const names = () => page.bridge.commandNames();
  const write = page.withSettings((s) => {
    s.theme = 'ember';
  });
  const job = page.inSettingsOrder(async () => {
    const seen = names().slice();
    return { seen, answer: await page.readSettings() };
  });
  const failing = page.inSettingsOrder(() => Promise.reject('Failed to read profile: gone'));
  const after = page.withSettings((s) => {
    s.log_format = 'plain';
  });
  await write;
  const { seen, answer } = await job;
  assert.deepEqual(seen, ['get_settings', 'save_settings'], 'the cycle ahead had written');
  assert.equal(answer.theme, 'ember');
  await assert.rejects(failing, (e) => e === 'Failed to read profile: gone');
  await after;
  assert.equal(page.bridge.state.settings.log_format, 'plain');
});
