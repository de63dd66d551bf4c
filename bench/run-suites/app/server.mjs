// The app suite's server: the files of site/ on 127.0.0.1, and the little the pages ask of a
// back end that a folder of files cannot answer: a resource held back for a while (the slow
// page), an order saved from JSON (the form that fetches) and a sign-in that checks the
// member's password against the one the benchmark made up for this run (in the credential's
// variable, VELKOR_TEST_APP_MEMBER_PASSWORD). Prints "http://127.0.0.1:<port>/" once it listens.
//   node server.mjs
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const site = fileURLToPath(new URL('./site/', import.meta.url));
const password = process.env.VELKOR_TEST_APP_MEMBER_PASSWORD || '';
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };
let orders = 1040;

const send = (response, status, type, body) => {
  response.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
  response.end(body);
};
const json = (response, status, value) => send(response, status, 'application/json', JSON.stringify(value));
const body = (request) =>
  new Promise((resolve) => {
    let text = '';
    request.setEncoding('utf8');
    request.on('data', (piece) => { text += piece; });
    request.on('end', () => {
      try { resolve(JSON.parse(text)); } catch { resolve({}); }
    });
  });

async function file(response, path) {
  // An absolute path normalises to one below the root: ".." cannot climb out of site/.
  const inside = normalize(path);
  try {
    const data = await readFile(join(site, inside));
    send(response, 200, types[extname(inside)] || 'application/octet-stream', data);
  } catch {
    send(response, 404, 'text/plain', 'not found\n');
  }
}

const server = createServer(async (request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  let path = url.pathname;
  if (request.method === 'POST' && path === '/api/order') {
    const order = await body(request);
    orders += 1;
    return json(response, 200, { number: orders, item: String(order.item || ''), quantity: Number(order.quantity) || 1 });
  }
  if (request.method === 'POST' && path === '/api/signin') {
    const form = await body(request);
    if (password && form.password === password) return json(response, 200, { member: String(form.email || '') });
    return json(response, 401, { error: 'wrong email or password' });
  }
  if (request.method !== 'GET' && request.method !== 'HEAD') return send(response, 405, 'text/plain', 'no\n');
  // /late/<ms>/<file>: the file, once <ms> milliseconds (at most 5 s) have gone by.
  const late = /^\/late\/(\d+)(\/.*)$/.exec(path);
  if (late) {
    await new Promise((resolve) => setTimeout(resolve, Math.min(Number(late[1]), 5000)));
    path = late[2];
  }
  if (path.endsWith('/')) path += 'index.html';
  return file(response, path);
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`http://127.0.0.1:${server.address().port}/\n`);
});
