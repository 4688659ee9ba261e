// The real program against hostile input from page scripts and the file system: every
// call gets an answer and the program still answers get_app_version afterwards.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startHttpService } from '../support/http-service.mjs';
import { inPage, startProgram, stopPrivateProgram } from './harness.mjs';

const B = 'window.__BRIMBLE__';

describe('hostile input in the real program', () => {
  let service;
  let web;
  let driver;
  let session;
  let scratch;

  const call = (cmd, args) => inPage(session, `return ${B}.core.invoke(arguments[0], arguments[1])`, cmd, args || {});
  const alive = async () => assert.deepEqual(await call('get_app_version'), { ok: true, value: '1.16.0' });

  before(async () => {
    web = await startHttpService();
    ({ service, driver, session } = await startProgram());
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'brimble-hostile-'));
  });

  after(async () => {
    await stopPrivateProgram({ session, driver, service, top: scratch });
    if (web) await web.close();
  });

  test('the commands that work on the blocking pool answer, repeatedly', async () => {
    for (let round = 0; round < 3; round++) {
      const page = await call('wiki_fetch_page', { url: `${web.url}/wiki/Harbour_Gate` });
      assert.equal(page.ok, true, JSON.stringify(page));
      assert.equal(page.value.title, 'Harbour_Gate');
      assert.equal(page.value.url, `${web.url}/wiki/Harbour_Gate`);

      const saved = await call('wiki_save_page', { url: `${web.url}/wiki/Harbour_Gate` });
      assert.equal(saved.ok, true, JSON.stringify(saved));
      assert.match(saved.value.html, /<img[^>]*src="data:image\/png;base64,/);

      const posted = await call('http_post_form', { url: `${web.url}/form`, fields: { name: 'Ansel Vor', note: 'a b&c' } });
      assert.deepEqual(posted, { ok: true, value: { status: 201, body: 'name=Ansel+Vor&note=a+b%26c' } });

      // No changelog ships with a build tree and the wiki address is not reachable here:
      // both answer with their error text instead of taking the program down.
      const changelog = await call('get_changelog');
      assert.equal(typeof changelog.value, 'string', JSON.stringify(changelog));
      const search = await call('wiki_search', { query: 'harbour gate' });
      assert.ok(search.ok ? Array.isArray(search.value) : typeof search.value === 'string', JSON.stringify(search));
      await alive();
    }
    assert.ok(web.requests.includes('GET /dot.png'));
  });

  test('an argument nested 30,000 deep is refused before it is converted', async () => {
    const r = await inPage(session, `
      let d = 0;
      for (let i = 0; i < 30000; i++) d = [d];
      return ${B}.core.invoke('get_app_version', { x: d }).catch((e) => 'refused: ' + e);`);
    assert.deepEqual(r, { ok: true, value: 'refused: invalid args `x` for command `get_app_version`: recursion limit exceeded' });
    // The shell's own commands write payloads back out: the same limit holds there.
    const emitted = await inPage(session, `
      let d = 0;
      for (let i = 0; i < 30000; i++) d = [d];
      return ${B}.event.emit('hostile-deep', d).then(() => 'emitted', (e) => 'refused: ' + e);`);
    assert.deepEqual(emitted, { ok: true, value: 'refused: invalid args `payload` for command `emit`: recursion limit exceeded' });
    await alive();
  });

  test('settings the next start could not read are refused', async () => {
    const r = await inPage(session, `
      const s = await ${B}.core.invoke('get_settings');
      let d = 0;
      for (let i = 0; i < 130; i++) d = [d];
      const refusal = await ${B}.core.invoke('save_settings', { newSettings: { ...s, layout: d } }).catch((e) => 'refused: ' + e);
      const after = await ${B}.core.invoke('get_settings');
      return { refusal, same: JSON.stringify(after) === JSON.stringify(s) };`);
    // The argument is one level deeper than the file would be, so its own limit refuses it first.
    assert.deepEqual(r, { ok: true, value: {
      refusal: 'refused: invalid args `newSettings` for command `save_settings`: recursion limit exceeded', same: true } });
    await alive();
  });

  test('shell commands bound what they read and compute', async () => {
    const fifo = path.join(scratch, 'picture.png');
    execFileSync('mkfifo', [fifo]);
    assert.deepEqual(await call('plugin:image|from_path', { path: fifo }),
      { ok: false, type: 'string', isError: false, value: 'failed to read image: not a regular file' });
    await alive();

    const long = await inPage(session, `
      return ${B}.core.invoke('plugin:path|normalize', { path: '../'.repeat(3500000) }).catch((e) => 'refused: ' + e);`);
    assert.deepEqual(long, { ok: true,
      value: 'refused: invalid args `path` for command `normalize`: path text longer than 65536 bytes' });
    await alive();

    const far = await call('plugin:window|monitor_from_point', { x: 1e308, y: -1e308 });
    assert.equal(far.ok, true, JSON.stringify(far));
    await alive();
  });

  test('an error quoting a cut-off character is still UTF-8', async () => {
    const r = await call('get_profile', { id: 'é' + 'a'.repeat(34) });
    assert.deepEqual(r, { ok: false, type: 'string', isError: false,
      value: 'invalid args `id` for command `get_profile`: UUID parsing failed: invalid character `é` at 1' });
    await alive();
  });
});
