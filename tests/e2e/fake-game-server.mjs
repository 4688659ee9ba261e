// A small scripted game server for the end-to-end tests: on 127.0.0.1 only, it sends
// its greeting to every client and keeps what the clients send.
import net from 'node:net';
import { WAIT } from './harness.mjs';

export async function startFakeGameServer(greeting) {
  const received = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('data', (d) => received.push(d));
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    socket.write(Buffer.from(greeting, 'latin1'));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const bytes = () => Buffer.concat(received).toString('latin1');
  return {
    port: server.address().port,
    bytes,
    // Sends `text` to every connected client.
    send(text) {
      for (const s of sockets) s.write(Buffer.from(text, 'latin1'));
    },
    // Until the bytes received so far contain `text` (or the time is up).
    async waitFor(text, ms = WAIT) {
      const end = Date.now() + ms;
      while (Date.now() < end) {
        if (bytes().includes(text)) return true;
        await new Promise((r) => setTimeout(r, 20));
      }
      return bytes().includes(text);
    },
    close: () => new Promise((resolve) => {
      for (const s of sockets) s.destroy();
      server.close(() => resolve());
    }),
  };
}
