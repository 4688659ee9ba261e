// One program per data folder, in the real program: a second start on the same folder raises
// the running window and ends; a start on a data folder of its own runs beside it.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  WAIT, canDriveDialogs, inPage, privateFolders, program, programWindows, programsWithHome, startProgram,
  stopPrivateProgram, waitFor, within,
} from './harness.mjs';

const start = (env) => spawn(program, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });

describe('one program per data folder', () => {
  let run = {};
  let top, home, env;
  const others = [];

  before(async () => {
    ({ top, home, env } = await privateFolders('brimble-single-'));
    run = await startProgram({ env });
  });

  after(async () => {
    for (const { child, folders } of others) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await once(child, 'exit');
      }
      if (folders) fs.rmSync(folders.top, { recursive: true, force: true });
    }
    await stopPrivateProgram({ ...run, top });
  });

  test('a second start on the same data folder raises the running window and ends', async (t) => {
    const [first] = await programsWithHome(home);
    assert.ok(first, 'the running program is found by its HOME');
    // Minimised first where a window manager can do it, so the raise can be seen.
    let win = null;
    if (await canDriveDialogs()) {
      win = await waitFor('the program\'s window', async () => (await programWindows())[0], WAIT);
      execFileSync('/usr/bin/xdotool', ['windowminimize', win]);
      const hidden = await waitFor('the window to be minimised', async () => !(await programWindows()).includes(win), 10000)
        .catch(() => false);
      if (!hidden) {
        t.diagnostic('the window could not be minimised: the raise is not checked');
        win = null;
      }
    }
    const second = start(env);
    others.push({ child: second, folders: null });
    let said = '';
    second.stderr.on('data', (d) => { said += d; });
    const [code] = await within(once(second, 'exit'), WAIT, 'the second start to end');
    assert.equal(code, 0, said);
    assert.deepEqual(await programsWithHome(home), [first], 'the first program is the only one');
    assert.deepEqual(await inPage(run.session, 'return document.readyState'), { ok: true, value: 'complete' });
    if (win) await waitFor('the running window to come back', async () => (await programWindows()).includes(win), WAIT);
  });

  test('a start on a data folder of its own runs beside the first', async () => {
    const folders = await privateFolders('brimble-single-other-');
    const child = start(folders.env);
    others.push({ child, folders });
    // Past start-up: it made its data folder, and it still runs.
    await waitFor('the second program\'s data folder', () => fs.existsSync(path.join(folders.dataDir, 'plugins')), WAIT);
    assert.equal(child.exitCode, null, 'the second program runs');
    assert.equal((await programsWithHome(home)).length, 1, 'the first one too');
  });
});
