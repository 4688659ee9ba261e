// Stand-in for the wiki and for form targets, on 127.0.0.1 with a free port.
//
//   const svc = await startHttpService();  // svc.url is "http://127.0.0.1:PORT"
//
// GET /wiki/NAME  a wiki page titled NAME, with one image given by absolute address
// GET /dot.png    a 1 x 1 PNG
// POST /form      answers 201 with the request body as text
// Anything else gets 404. svc.requests lists "METHOD PATH" of every request.
import { once } from 'node:events';
import http from 'node:http';

const dot = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

export async function startHttpService() {
  const requests = [];
  let base = '';
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(`${req.method} ${url.pathname}`);
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      if (req.method === 'GET' && url.pathname.startsWith('/wiki/')) {
        const name = decodeURIComponent(url.pathname.slice(6));
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        res.end(`<html><head><title>${name} - Ombrelund MUD Wiki</title></head>` +
          `<body><p>${name}</p><img src="${base}/dot.png"></body></html>`);
      } else if (req.method === 'GET' && url.pathname === '/dot.png') {
        res.writeHead(200, { 'Content-Type': 'image/png' });
        res.end(dot);
      } else if (req.method === 'POST' && url.pathname === '/form') {
        res.writeHead(201, { 'Content-Type': 'text/plain' });
        res.end(Buffer.concat(chunks));
      } else {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('not found\n');
      }
    });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  base = `http://127.0.0.1:${server.address().port}`;
  return { url: base, requests, close: () => new Promise((r) => server.close(r)) };
}
