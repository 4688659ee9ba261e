import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule } from './harness.js';
import { createFakeBridge, sampleProfile } from './fake-bridge.js';

test('invoke hands over command and arguments and always fails with plain text', async () => {
  const bridge = createFakeBridge();
  const { ns } = await loadModule('bridge.js', { bridge });
  assert.equal(await ns.invoke('get_app_version'), '1.16.0');
  assert.equal(await ns.invoke('open_external_url', { url: 'https://x.test/' }), null);
  assert.deepEqual(bridge.calls.slice(0, 2), [
    { cmd: 'get_app_version', args: undefined },
    { cmd: 'open_external_url', args: { url: 'https://x.test/' } },
  ]);
  await assert.rejects(ns.invoke('open_external_url', { url: 'file:///etc/passwd' }), (e) => e === 'Only http/https URLs are allowed');

  // As through the shell, a call carries its arguments as they were when it was made.
  const profile = sampleProfile({ name: 'Sent' });
  const saved = ns.invoke('save_profile', { profile });
  profile.name = 'Changed after';
  await saved;
  assert.equal((await ns.invoke('load_profile', { id: profile.id })).name, 'Sent');
  assert.equal(bridge.callsOf('save_profile')[0].args.profile.name, 'Sent');

  // A shell that throws or rejects with an Error still yields a string.
  bridge.handle('get_changelog', () => {
    throw new Error('CHANGELOG.md not found');
  });
  await assert.rejects(ns.invoke('get_changelog'), (e) => e === 'CHANGELOG.md not found');
  bridge.core.invoke = () => {
    throw new TypeError('postMessage failed');
  };
  await assert.rejects(ns.invoke('get_settings'), (e) => e === 'postMessage failed');
});

test('without the shell global, calls reject instead of throwing', async () => {
  const { ns, window } = await loadModule('bridge.js');
  delete window.__BRIMBLE__;
  const p = ns.invoke('get_settings');
  assert.ok(p instanceof window.Promise || typeof p.then === 'function');
  await assert.rejects(p, (e) => typeof e === 'string');
  await assert.rejects(ns.listen('mud-status', () => {}), (e) => typeof e === 'string');
  await assert.rejects(ns.dialog.open({ directory: true }), (e) => typeof e === 'string');
});

test('listen delivers payloads until unlistened; dialogs pass their options', async () => {
  const bridge = createFakeBridge({ dialog: { open: '/home/me/plugins', ask: true } });
  const { ns } = await loadModule('bridge.js', { bridge });
  const got = [];
  const unlisten = await ns.listen('mud-status', (ev) => got.push(ev.payload));
  bridge.emit('mud-status', 'connected');
  unlisten();
  bridge.emit('mud-status', 'disconnected');
  assert.deepEqual(got, ['connected']);

  assert.equal(await ns.dialog.open({ title: 'Pick', directory: true, multiple: false }), '/home/me/plugins');
  assert.equal(await ns.dialog.ask('Delete all?', { title: 'Helpers', kind: 'warning' }), true);
  assert.deepEqual(bridge.callsOf('dialog.open')[0].args, [{ title: 'Pick', directory: true, multiple: false }]);
  assert.deepEqual(bridge.callsOf('dialog.ask')[0].args, ['Delete all?', { title: 'Helpers', kind: 'warning' }]);
  assert.equal(typeof ns.notification().sendNotification, 'function');
});
