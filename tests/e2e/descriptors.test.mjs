// What a program started by the real program inherits: with a game connection open,
// open_external_url starts a stand-in xdg-open that lists its descriptors.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { WAIT, inPage, startProgram, stopPrivateProgram } from './harness.mjs';

const B = 'window.__BRIMBLE__';

describe('descriptors of started programs', () => {
  let service;
  let driver;
  let session;
  let game;
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'brimble-fake-bin-'));
  const listing = path.join(bin, 'fds');
  const fake = path.join(bin, 'xdg-open');

  before(async () => {
    // The shell lists its own descriptors; find runs as its child and writes the list.
    fs.writeFileSync(fake, `#!/bin/sh
find /proc/$$/fd -mindepth 1 -fprintf "${listing}.part" '%f %l\\n' && mv "${listing}.part" "${listing}"
`, { mode: 0o755 });
    ({ game, service, driver, session } = await startProgram({ greeting: 'Welcome\r\n', env: { PATH: `${bin}:${process.env.PATH}` } }));
  });

  after(() => stopPrivateProgram({ session, driver, service, game, top: bin }));

  test('with a game connection open, xdg-open gets only 0-2', async () => {
    const r = await inPage(session, `
      const connected = await ${B}.core.invoke('connect', { host: '127.0.0.1', port: arguments[0] });
      const opened = await ${B}.core.invoke('open_external_url', { url: 'https://example.invalid/page' });
      return { connected, opened };
    `, game.port);
    assert.deepEqual(r, { ok: true, value: { connected: null, opened: null } });
    const end = Date.now() + WAIT;
    while (!fs.existsSync(listing) && Date.now() < end) await new Promise((res) => setTimeout(res, 50));
    const fds = fs.readFileSync(listing, 'utf8').trim().split('\n').map((l) => l.split(' '))
      .filter(([, target]) => target !== fake) // the shell's own handle on its script
      .map(([fd, target]) => `${fd} ${target}`);
    assert.deepEqual(fds.map((l) => l.split(' ')[0]).sort(), ['0', '1', '2'], fds.join('\n'));
    await inPage(session, `return ${B}.core.invoke('disconnect')`);
  });
});
