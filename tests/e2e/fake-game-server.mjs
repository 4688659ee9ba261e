// A small scripted game server for the end-to-end tests: on 127.0.0.1 only, it sends
// its greeting to every client and keeps what the clients send.
// With `mxp` (Latin-1 text), the greeting is followed by IAC WILL MXP, and `mxp` is sent
// once the client has answered IAC DO MXP. `onData(text, socket)`, when given, sees
// everything that client has sent so far (Latin-1) after each read.
import net from 'node:net';
import { WAIT } from './harness.mjs';

const WILL_MXP = Buffer.from([255, 251, 91]);
const DO_MXP = Buffer.from([255, 253, 91]);

// A GMCP message carrying `text`, as the game sends it.
export const gmcp = (text) => `\xff\xfa\xc9${text}\xff\xf0`;

export async function startFakeGameServer(greeting, { mxp, onData } = {}) {
  const received = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    let mine = Buffer.alloc(0);
    let mxpSent = mxp === undefined;
    socket.on('data', (d) => {
      received.push(d);
      mine = Buffer.concat([mine, d]);
      if (onData) onData(mine.toString('latin1'), socket);
      if (mxpSent) return;
      if (mine.includes(DO_MXP)) {
        mxpSent = true;
        socket.write(Buffer.from(mxp, 'latin1'));
      }
    });
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    socket.write(Buffer.from(greeting, 'latin1'));
    if (mxp !== undefined) socket.write(WILL_MXP);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const bytes = () => Buffer.concat(received).toString('latin1');
  // The command text alone: telnet's subnegotiations (GMCP, which the client may send at any
  // moment) and its other IAC sequences taken out.
  const commands = () => bytes().replace(/\xff\xfa[\s\S]*?\xff\xf0/g, '').replace(/\xff[\xfb-\xfe][\s\S]|\xff[\xf0-\xfa]/g, '');
  return {
    port: server.address().port,
    bytes,
    commands,
    // Sends `text` to every connected client.
    send(text) {
      for (const s of sockets) s.write(Buffer.from(text, 'latin1'));
    },
    // Ends every client's connection; the server goes on listening.
    drop() {
      for (const s of sockets) s.destroy();
    },
    // Until the bytes received so far contain `text` (or the time is up); with `{ commands:
    // true }`, the command text alone.
    async waitFor(text, ms = WAIT, { commands: only = false } = {}) {
      const seen = () => (only ? commands() : bytes()).includes(text);
      const end = Date.now() + ms;
      while (Date.now() < end) {
        if (seen()) return true;
        await new Promise((r) => setTimeout(r, 20));
      }
      return seen();
    },
    close: () => new Promise((resolve) => {
      for (const s of sockets) s.destroy();
      server.close(() => resolve());
    }),
  };
}
