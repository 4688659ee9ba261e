// A map query that never ends, in the real program: other commands are answered while it
// runs, it ends with an error, and closing the window ends the program during one.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { inPage, privateFolders, programsWithHome, root, startProgram, stopPrivateProgram, waitFor } from './harness.mjs';

const B = 'window.__BRIMBLE__';

describe('a map query that never ends in the real program', () => {
  let run = {};
  let top;
  let home;
  let dbFile;

  before(async () => {
    let env;
    ({ top, home, env } = await privateFolders('brimble-e2e-endless-map-'));
    dbFile = path.join(top, 'endless.db');
    execFileSync('sqlite3', [dbFile], { input: readFileSync(path.join(root, 'tests/fixtures/zarn/endless.sql')) });
    run = await startProgram({ env });
  });

  after(() => stopPrivateProgram({ ...run, top }));

  test('other commands are answered while it runs, and it ends with an error', async () => {
    const r = await inPage(run.session, `
      const [file] = arguments;
      await ${B}.core.invoke('set_zarn_db_path', { path: file });
      let settled = false;
      const slow = ${B}.core.invoke('zarn_lookup_room_prefix', { prefix: 'zz' }).then(
        (v) => ({ ok: true, v }), (e) => ({ ok: false, e })).finally(() => { settled = true; });
      const settings = await ${B}.core.invoke('get_settings');
      const pendingAtSettings = !settled;
      const profiles = await ${B}.core.invoke('get_profiles');
      const pendingAtProfiles = !settled;
      return { path: settings.zarn_db_path, profiles, pendingAtSettings, pendingAtProfiles, slow: await slow };
    `, dbFile);
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.deepEqual(r.value, {
      path: dbFile, profiles: [], pendingAtSettings: true, pendingAtProfiles: true,
      slow: { ok: false, e: 'Map query took too long' },
    });
  });

  test('closing the window ends the program while it runs', async () => {
    const [pid] = await programsWithHome(home);
    assert.ok(pid, 'the program is found by its HOME');
    const r = await inPage(run.session, `
      let settled = false;
      ${B}.core.invoke('zarn_lookup_room_prefix', { prefix: 'zz' }).finally(() => { settled = true; });
      await ${B}.core.invoke('get_app_version');
      setTimeout(() => window.close(), 0);
      return settled;
    `);
    assert.deepEqual(r, { ok: true, value: false });
    // Far more than an ending needs, far less than the query's own bound on a busy machine.
    await waitFor('the program to end', async () => !(await programsWithHome(home)).includes(pid), 10000);
  });
});
