// The window closed from outside ends the program quietly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  WAIT, canDriveDialogs, privateFolders, programWindows, programsWithHome, startProgram, stopPrivateProgram, waitFor,
} from './harness.mjs';

test('its X window destroyed: the program ends with no critical on standard error', async (t) => {
  if (!(await canDriveDialogs())) return t.skip('no display or no xdotool');
  const own = await privateFolders('brimble-close-');
  const run = await startProgram({ env: own.env, accept: true });
  try {
    const [pid] = await programsWithHome(own.home);
    assert.ok(pid, 'the program runs');
    const [win] = await programWindows();
    assert.ok(win, 'the program has a window');
    execFileSync('/usr/bin/xdotool', ['windowclose', win]);
    await waitFor('the program to end', async () => !(await programsWithHome(own.home)).includes(pid), WAIT);
    const criticals = run.driver.stderr().split('\n').filter((l) => l.includes('CRITICAL'));
    assert.deepEqual(criticals, []);
  } finally {
    await stopPrivateProgram({ ...run, top: own.top });
  }
});
