import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { program } from './harness.mjs';

test('without a display the program exits with status 101 and one diagnostic line', () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const r = spawnSync(program, [], { env, encoding: 'utf8', timeout: 20000 });
  assert.equal(r.status, 101);
  const lines = r.stderr.split('\n').filter((l) => l.length > 0);
  assert.equal(lines.length, 1, r.stderr);
  assert.match(lines[0], /^\[shell\] cannot open the display/);
  assert.equal(r.stdout, '');
});
