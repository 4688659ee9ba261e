// A run that cannot start what it needs fails with the reason instead of waiting: the
// version-check port held by another program, a driver that never listens, a driver that
// never opens the session.
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { once } from 'node:events';
import { test } from 'node:test';
import { openProgram, startDriver, startProgram, startVersionService } from './harness.mjs';

const VERSION_PORT = Number(process.env.BRIMBLE_VERSION_PORT || 8765);

async function holdPort(port, onConnection) {
  const server = net.createServer(onConnection);
  server.listen(port, '127.0.0.1');
  await once(server, 'listening');
  const sockets = new Set();
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  return () => {
    for (const s of sockets) s.destroy();
    return new Promise((r) => server.close(r));
  };
}

test('the version-check port held by a program that is not the stand-in', async () => {
  const cases = [
    ['silent', () => {}, /did not answer within 5 s/],
    ['another reply', (s) => s.end('HTTP/1.1 200 OK\r\nContent-Length: 15\r\nConnection: close\r\n\r\n{"valid":false}'), /answered "\{\\"valid\\":false\}"/],
    ['not http', (s) => s.end('SSH-2.0\r\n'), /asking it failed/],
  ];
  for (const [name, onConnection, cause] of cases) {
    const release = await holdPort(VERSION_PORT, onConnection);
    try {
      await assert.rejects(startProgram(), (e) => {
        assert.match(e.message, new RegExp(`version-check port 127\\.0\\.0\\.1:${VERSION_PORT} is held by another program`), name);
        assert.match(e.message, cause, name);
        return true;
      });
    } finally {
      await release();
    }
  }
  // A stand-in already there is used as it is.
  const standIn = http.createServer((req, res) => res.end('{"valid":true}'));
  standIn.listen(VERSION_PORT, '127.0.0.1');
  await once(standIn, 'listening');
  try {
    const shared = await startVersionService();
    await shared.close();
  } finally {
    await new Promise((r) => standIn.close(r));
  }
});

test('a driver that cannot start, exits at once, or never opens a session', async () => {
  await assert.rejects(startDriver({ command: ['/nonexistent/driver'] }),
    /WebDriver \/nonexistent\/driver did not start: it could not be started: spawn \/nonexistent\/driver ENOENT/);
  await assert.rejects(startDriver({ command: [process.execPath, '-e', 'console.error("no display"); process.exit(3)', '--'] }),
    /did not start: it exited with status 3 before listening on \d+; it said: no display/);

  // Listens, takes the request and never answers it.
  const mute = `const s = require('node:net').createServer(() => {});
    s.listen(Number(process.argv.find((a) => a.startsWith('--port=')).slice(7)), '127.0.0.1');
    console.error('mute driver up');`;
  const driver = await startDriver({ command: [process.execPath, '-e', mute, '--'] });
  try {
    await assert.rejects(openProgram(driver, { ms: 3000 }),
      /the driver did not start \S*brimble and open its page \(waited 3 s\); the driver said: mute driver up/);
  } finally {
    await driver.stop();
  }
});
