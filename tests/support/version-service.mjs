#!/usr/bin/env node
// Stand-in for the version-check service, on 127.0.0.1 only.
//
//   node tests/support/version-service.mjs [--port N] [--reply JSON | --reply-file PATH] [--status N]
//
// Answers GET /version-check-desktop.php (any query) with the reply body, as given, and the
// status (default 200); any other path gets 404. --port 0 picks a free port. The first line
// on standard output is "version service on http://127.0.0.1:PORT". A reply file is read
// again for every request, so it can be edited while the service runs.
import fs from 'node:fs';
import http from 'node:http';

function usage(msg) {
  if (msg) process.stderr.write(`[version-service] ${msg}\n`);
  process.stderr.write(
    'usage: version-service.mjs [--port N] [--reply JSON | --reply-file PATH] [--status N]\n');
  process.exit(2);
}

let port = 8765;
let reply = '{"valid":true}';
let replyFile = null;
let status = 200;
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  const key = args[i];
  const value = args[i + 1];
  if (value === undefined) usage(`${key} needs a value`);
  i++;
  switch (key) {
    case '--port': port = Number(value); break;
    case '--reply': reply = value; break;
    case '--reply-file': replyFile = value; break;
    case '--status': status = Number(value); break;
    default: usage(`unknown option ${key}`);
  }
}
if (!Number.isInteger(port) || port < 0 || port > 65535) usage('bad port');
if (!Number.isInteger(status) || status < 100 || status > 999) usage('bad status');
if (replyFile !== null) fs.readFileSync(replyFile);  // fail at start, not at the first request

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  process.stderr.write(`[version-service] ${req.method} ${req.url}\n`);
  if (req.method !== 'GET' || url.pathname !== '/version-check-desktop.php') {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found\n');
    return;
  }
  let body;
  try {
    body = replyFile !== null ? fs.readFileSync(replyFile) : Buffer.from(reply, 'utf8');
  } catch (e) {
    res.writeHead(500, { 'Content-Type': 'text/plain' });
    res.end(`cannot read reply file: ${e.message}\n`);
    return;
  }
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(body);
});

server.on('error', (e) => {
  process.stderr.write(`[version-service] ${e.message}\n`);
  process.exit(1);
});
server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`version service on http://127.0.0.1:${server.address().port}\n`);
});

for (const sig of ['SIGINT', 'SIGTERM']) {
  process.on(sig, () => {
    server.close();
    process.exit(0);
  });
}
