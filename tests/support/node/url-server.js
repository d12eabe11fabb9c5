// Loopback HTTP(S) server for the URL request tests. Prints "PORT <n>" once listening on 127.0.0.1,
// then one "REQ <json>" line per request once its body has arrived: method, path, raw headers in
// order, body length, SHA-256 and (up to 64 KB) the body in base64, and how many requests for the
// same path were running at that moment.
//   node url-server.js [--tls cert.pem key.pem] [--files dir]
// Routes: /get, /echo (any method: the body back), /status/<code>, /empty, /slow?ms=N,
// /large?bytes=N, /file/<name> (from --files), /hold (answered only once /release is asked for, which
// answers every held request and then itself with their count).
'use strict';
const http = require('http');
const https = require('https');
const fs = require('fs');
const path = require('path');
const crypto = require('crypto');

const args = process.argv.slice(2);
let tls = null;
let filesDir = null;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--tls') { tls = { cert: fs.readFileSync(args[i + 1]), key: fs.readFileSync(args[i + 2]) }; i += 2; }
  else if (args[i] === '--files') { filesDir = args[++i]; }
}

const running = new Map();
const held = [];

function pattern(n) {
  const b = Buffer.allocUnsafe(n);
  for (let i = 0; i < n; i++) b[i] = (i * 7 + 3) & 255;
  return b;
}
const largeCache = new Map();

function handle(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const chunks = [];
  running.set(url.pathname, (running.get(url.pathname) || 0) + 1);
  const inflight = running.get(url.pathname);
  let finished = false;
  const done = () => {
    if (finished) return;
    finished = true;
    running.set(url.pathname, running.get(url.pathname) - 1);
  };
  res.on('finish', done);
  res.on('close', done);
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    const report = {
      method: req.method, path: url.pathname, headers: req.rawHeaders, length: body.length,
      sha256: crypto.createHash('sha256').update(body).digest('hex'),
      body: body.length <= 65536 ? body.toString('base64') : null, inflight,
    };
    process.stdout.write('REQ ' + JSON.stringify(report) + '\n');
    reply(url, req, res, body);
  });
}

function reply(url, req, res, body) {
  const p = url.pathname;
  if (p === '/get') return res.end('hello from get');
  if (p === '/echo') return res.end(body);
  if (p === '/empty') return res.end();
  if (p.startsWith('/status/')) { res.statusCode = Number(p.slice(8)); return res.end('error page ' + res.statusCode); }
  if (p === '/slow') {
    const ms = Number(url.searchParams.get('ms') || 200);
    res.write('slow ');
    return setTimeout(() => res.end('body'), ms);
  }
  if (p === '/hold') {
    res.write('held ');
    return held.push(res);
  }
  if (p === '/release') {
    const n = held.length;
    for (const r of held.splice(0)) r.end('body');
    return res.end(String(n));
  }
  if (p === '/large') {
    const n = Number(url.searchParams.get('bytes') || 0);
    if (!largeCache.has(n)) largeCache.set(n, pattern(n));
    res.setHeader('Content-Length', n);
    return res.end(largeCache.get(n));
  }
  if (p.startsWith('/file/') && filesDir) {
    const name = path.basename(decodeURIComponent(p.slice(6)));
    return fs.readFile(path.join(filesDir, name), (err, data) => {
      if (err) { res.statusCode = 404; return res.end(); }
      res.end(data);
    });
  }
  res.statusCode = 404;
  res.end();
}

const server = tls ? https.createServer(tls, handle) : http.createServer(handle);
server.listen(0, '127.0.0.1', () => process.stdout.write('PORT ' + server.address().port + '\n'));
// The test ends the server by pid; a closed standard input ends it too.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
