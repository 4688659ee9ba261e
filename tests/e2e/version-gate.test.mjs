// A version the service blocks: the gate's box stands over the program's window (which
// start-up otherwise shows only once the page is loading), and closing it ends the program.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import { test } from 'node:test';
import { canDriveDialogs, dialogKey, driveNamedDialog, privateFolders, program, programWindows } from './harness.mjs';

const VERSION_PORT = Number(process.env.BRIMBLE_VERSION_PORT || 8765);
const BLOCKED = '{"valid":false,"message":"This build has been withdrawn."}';
const BOX_TITLE = 'Brimble Desktop \u2014 Version Blocked';

test('a blocked version: its box over the program\'s window, status 0 once it is closed',
  { skip: !(await canDriveDialogs()) && 'needs a display and xdotool' }, async () => {
    const server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(BLOCKED);
    });
    server.listen(VERSION_PORT, '127.0.0.1');
    await once(server, 'listening');
    const { top, env } = await privateFolders('brimble-gate-');
    const proc = spawn(program, [], { env: { ...process.env, ...env }, stdio: 'ignore' });
    const exited = once(proc, 'exit');
    try {
      await driveNamedDialog(BOX_TITLE, []);
      const names = (await programWindows()).map((w) => execFileSync('xdotool', ['getwindowname', w]).toString().trim());
      assert.ok(names.includes(BOX_TITLE), names.join(' | '));
      assert.ok(names.some((n) => n !== BOX_TITLE), `the program's window is not shown under the box: ${names.join(' | ')}`);
      await driveNamedDialog(BOX_TITLE, [dialogKey('Return')]);
      const [code] = await exited;
      assert.equal(code, 0);
    } finally {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGKILL');
        await exited;
      }
      await new Promise((r) => server.close(r));
      fs.rmSync(top, { recursive: true, force: true });
    }
  });
