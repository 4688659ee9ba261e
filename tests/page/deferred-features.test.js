// The Helpers window and the community catalogue load after the first view; a click
// before that loads the window there and opens it once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, until, ACCEPTED, RECORDING_PLUGIN_LOADER } from './harness.js';
import { sampleProfile } from './fake-bridge.js';

async function start(opts = {}) {
  const p = await loadPage({ storage: ACCEPTED, overrides: { 'plugin-loader.js': RECORDING_PLUGIN_LOADER }, ...opts });
  const $ = (id) => p.document.getElementById(id);
  const messages = () => {
    p.module('app.js').flushOutput();
    return [...p.document.querySelectorAll('#game-output > .system-message')].map((e) => e.textContent);
  };
  const click = (id) => $(id).dispatchEvent(new p.window.MouseEvent('click', { bubbles: true, cancelable: true }));
  return { ...p, $, messages, click };
}

test('a click on Helpers before its modules are in opens the window once; its dialogs close as before', async () => {
  const bare = await start();
  assert.equal(bare.$('automation-modal'), null, 'built before the first view');
  bare.click('automation-btn');
  await bare.startup;
  await until(() => bare.messages().length > 0);
  bare.click('automation-btn');
  assert.deepEqual(bare.messages(), ['Select a profile first to open Helpers.', 'Select a profile first to open Helpers.']);

  const profile = sampleProfile();
  const p = await start({ fake: { profiles: [profile], settings: { last_profile_id: profile.id } } });
  await p.startup;
  p.click('automation-btn');
  assert.ok(!p.$('automation-modal').classList.contains('hidden'));
  p.document.querySelector('#automation-modal .modal-close').click();
  assert.ok(p.$('automation-modal').classList.contains('hidden'));
  p.click('automation-btn');
  p.$('automation-modal').dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  assert.ok(p.$('automation-modal').classList.contains('hidden'), 'a click on the backdrop closes it');
  assert.deepEqual(p.consoleErrors, []);
});

test('start-up brings them in; one that fails to load is reported, the others still come', async () => {
  const p = await start();
  await p.startup;
  assert.ok(p.$('automation-modal'), 'the Helpers window');
  assert.equal(typeof p.window.__brimbleRenderPluginDoc, 'function', 'the plugin manager');
  assert.ok(p.$('community-terms-gate').textContent.length > 0 || !p.$('community-main').classList.contains('hidden'), 'the catalogue ran');

  const broken = await start({ failImports: ['automation.js'] });
  await broken.startup;
  assert.equal(broken.$('automation-modal'), null);
  assert.ok(!broken.$('community-terms-gate').classList.contains('hidden') || !broken.$('community-main').classList.contains('hidden'));
  assert.ok(broken.consoleErrors.some((e) => e.includes('[startup] helpers failed')), broken.consoleErrors.join('\n'));
  // A click tries again.
  broken.click('automation-btn');
  await until(() => broken.consoleErrors.filter((e) => e.includes('[startup] helpers failed')).length === 2);
});
