// The plugin commands from the page in the real program: a folder install, the stored
// values, the file watcher's "plugin-changed", zipping, and the community download of
// that archive and of a README from the stand-in community service on the accepted prefix.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { WAIT, inPage, startProgram, stopPrivateProgram } from './harness.mjs';
import { downloadUrl } from '../support/community-service.mjs';

const B = 'window.__BRIMBLE__';

const invoke = (session, command, args) =>
  inPage(session, `return ${B}.core.invoke(arguments[0], arguments[1])`, command, args ?? {});

describe('plugin commands in the real program', () => {
  let service;
  let driver;
  let session;
  // On the build's default accepted prefix (BRIMBLE_COMMUNITY_PREFIXES).
  let community;
  const src = fs.mkdtempSync(path.join(os.tmpdir(), 'brimble-e2e-plugin-'));

  before(async () => {
    ({ service, community, driver, session } = await startProgram({ community: true }));
  });

  after(() => stopPrivateProgram({ session, driver, service, community, top: src }));

  const manifest = { id: 'e2e-backend', name: 'E2E backend', version: '1.0.0', main: 'main.js' };
  const full = {
    id: 'e2e-backend', name: 'E2E backend', version: '1.0.0', author: null, description: null, main: 'main.js',
    panel: null, settings: null, permissions: [], builtin: false, load_order: 0, minClientVersion: null,
  };

  test('install from a folder, list, read a file, store values', async () => {
    fs.writeFileSync(path.join(src, 'manifest.json'), JSON.stringify(manifest));
    fs.writeFileSync(path.join(src, 'main.js'), 'export default 1;\n');
    fs.writeFileSync(path.join(src, 'README.md'), '# E2E\n');
    assert.deepEqual(await invoke(session, 'install_plugin', { sourceDir: src }), { ok: true, value: full });
    const list = await invoke(session, 'get_plugins');
    assert.ok(list.ok);
    assert.deepEqual(list.value.find((m) => m.id === 'e2e-backend'), full);
    const versions = await invoke(session, 'get_installed_versions');
    assert.equal(versions.value['e2e-backend'], '1.0.0');
    assert.deepEqual(await invoke(session, 'get_plugin_file', { pluginId: 'e2e-backend', fileName: 'main.js' }),
      { ok: true, value: 'export default 1;\n' });
    assert.deepEqual(await invoke(session, 'get_plugin_file', { pluginId: '../e2e-backend', fileName: 'main.js' }),
      { ok: false, type: 'string', isError: false, value: 'Invalid plugin ID' });

    const value = { n: 1.5, list: [true, null, 'é'] };
    assert.deepEqual(await invoke(session, 'plugin_storage_set', { pluginId: 'e2e-backend', key: 'k', value }), { ok: true, value: null });
    assert.deepEqual(await invoke(session, 'plugin_storage_get', { pluginId: 'e2e-backend', key: 'k' }), { ok: true, value });
    assert.deepEqual(await invoke(session, 'plugin_storage_delete', { pluginId: 'e2e-backend', key: 'k' }), { ok: true, value: null });
    assert.deepEqual(await invoke(session, 'plugin_storage_get', { pluginId: 'e2e-backend', key: 'k' }), { ok: true, value: null });
  });

  test('a changed script reaches the page as "plugin-changed"', async () => {
    const r = await inPage(session, `
      const got = [];
      const unlisten = await ${B}.event.listen('plugin-changed', (e) => got.push(e.payload));
      await ${B}.core.invoke('plugin_storage_set', { pluginId: 'e2e-backend', key: 'quiet', value: 1 });
      window.__e2eChanged = got;
      window.__e2eUnlisten = unlisten;
      return true;`);
    assert.ok(r.ok, JSON.stringify(r));
    // The watcher's first look at a plugins folder only learns what is there, so a change
    // made before it has looked is never news: change the script again until one is reported.
    const seen = () => session.executeScript('return window.__e2eChanged.some((p) => p.plugin_id === "e2e-backend")');
    const end = Date.now() + WAIT;
    for (let round = 2; !(await seen()); round++) {
      assert.ok(Date.now() < end, 'no plugin-changed came');
      fs.writeFileSync(path.join(src, 'main.js'), `export default ${round};\n`);
      assert.ok((await invoke(session, 'install_plugin', { sourceDir: src })).ok);
      await session.wait(seen, 3000).catch(() => {});  // a scan every 2 s
    }
    fs.writeFileSync(path.join(src, 'main.js'), 'export default 2;\n');
    assert.ok((await invoke(session, 'install_plugin', { sourceDir: src })).ok);
    const got = await session.executeScript('window.__e2eUnlisten(); return window.__e2eChanged');
    // The install rewrote all three files; a tick names the first it meets. Stored values never.
    const mine = got.filter((p) => p.plugin_id === 'e2e-backend');
    assert.ok(mine.length >= 1);
    for (const p of mine) assert.ok(['main.js', 'manifest.json', 'README.md'].includes(p.file_name), JSON.stringify(p));
  });

  test('zip, remove, and install the archive back from the storage service', async () => {
    const zipped = await invoke(session, 'zip_plugin', { pluginId: 'e2e-backend' });
    assert.ok(zipped.ok && Array.isArray(zipped.value), JSON.stringify(zipped).slice(0, 200));
    const bytes = Buffer.from(zipped.value);
    assert.equal(bytes.subarray(0, 2).toString(), 'PK');
    const file = (p) => downloadUrl(community.url, p);
    community.store.files.set('plugins/e2e-backend/e2e-backend-v1.0.0.zip', { body: bytes, contentType: 'application/zip' });
    community.store.files.set('plugins/e2e-backend/README.md', { body: Buffer.from('# From the service é\n'), contentType: 'text/markdown' });

    assert.deepEqual(await invoke(session, 'uninstall_plugin', { pluginId: 'e2e-backend' }), { ok: true, value: null });
    assert.equal((await invoke(session, 'get_installed_versions')).value['e2e-backend'], undefined);

    assert.deepEqual(await invoke(session, 'install_community_plugin', { url: file('plugins/e2e-backend/e2e-backend-v1.0.0.zip') }), { ok: true, value: full });
    assert.deepEqual(await invoke(session, 'get_plugin_file', { pluginId: 'e2e-backend', fileName: 'main.js' }),
      { ok: true, value: 'export default 2;\n' });
    assert.deepEqual(await invoke(session, 'fetch_community_readme', { url: file('plugins/e2e-backend/README.md') }),
      { ok: true, value: '# From the service é\n' });
    assert.deepEqual(await invoke(session, 'install_community_plugin', { url: file('plugins/e2e-backend/none.zip') }),
      { ok: false, type: 'string', isError: false, value: 'Download failed with status: 404 Not Found' });
    for (const command of ['install_community_plugin', 'fetch_community_readme']) {
      assert.deepEqual(await invoke(session, command, { url: 'https://elsewhere.example/x' }),
        { ok: false, type: 'string', isError: false, value: 'URL must be a Firebase Storage URL' });
    }
    assert.deepEqual(await invoke(session, 'uninstall_plugin', { pluginId: 'e2e-backend' }), { ok: true, value: null });
  });
});
