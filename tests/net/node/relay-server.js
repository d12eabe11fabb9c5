// A test relay service on 127.0.0.1.
//
// Room requests ("/room", "/room/<id>") on an ephemeral HTTP port (and HTTPS with --tls), answered
// with a body the test chooses; "/socket.io/1" on the same port answers a canned handshake and
// upgrades there are refused (for handshake-parsing tests). The Socket.IO 0.9 server itself runs on
// 38202 (and 38203 over TLS): it answers "CreateRoom" with a Result when asked to, echoes
// "SendMessageToRoomOwner" as a "CustomerMessage" Event, and obeys commands.
//
// Arguments: [--tls CERT KEY] [--heartbeat-interval S] [--heartbeat-timeout S] [--base-port N]
// Standard output: "ROOM_PORT n", "ROOMS_PORT n" (with --tls), "READY", then one line per thing seen:
//   ROOM <path> | UPGRADE <path> | HANDSHAKE <path> (room port) | CONNECTION | MSG <json args> | HEARTBEAT |
//   AUTH | DISCONNECT <reason> | OK <n> (after the n-th command)
// Standard input: one JSON command per line:
//   {"cmd":"room","body":TEXT,"delayMs":N}   reply to later room requests
//   {"cmd":"handshake","body":TEXT,"delayMs":N,"mode":M} canned reply of "/socket.io/1" on the room
//        port; mode "silent" never answers, "endless" sends a body without end (prints
//        "BODY_SENT n" when the client goes), "stall" sends the headers and one byte, then nothing
//   {"cmd":"upgrade","accept":BOOL}          accept WebSocket upgrades on the room port as a raw peer
//        (prints "RAWOPEN"; then "CLIENT_TEXT <text, cut at 200>", "CLIENT_CLOSE <status|none>",
//        "CLIENT_PING", "CLIENT_PONG <payload>", "CLIENT_END" for what the client sends)
//   {"cmd":"frame","b0":N,"text":T|"hex":H|"fill":N,"repeat":N,"headerOnly":BOOL,"length":N}
//        write frames (first byte b0, unmasked) to every raw peer: the payload is the text, the
//        bytes of the hex string or N bytes of 'a'; headerOnly writes only the header (with
//        "length" as its payload length)
//   {"cmd":"authDelay","ms":N}               hold the Socket.IO handshake (prints "AUTH" when it arrives)
//   {"cmd":"autoCreate","roomId":TEXT|null}  answer CreateRoom with success and this room id (or not)
//   {"cmd":"emit","args":[...]}              emit "msg" with these arguments to every client
//   {"cmd":"raw","text":TEXT}                write a raw packet to every client
//   {"cmd":"disconnect"}                     disconnect packet ("0::") to every client
//   {"cmd":"close"}                          close every client's connection without a packet
// Ends when standard input closes or when it is signalled.
const fs = require('fs');
const http = require('http');
const https = require('https');
const readline = require('readline');
const sio = require('socket.io');
const Transport = require('socket.io/lib/transport');

const argv = process.argv.slice(2);
let tls = null;
let heartbeatInterval = 25;
let heartbeatTimeout = 60;
let basePort = 38202;
for (let i = 0; i < argv.length; ++i) {
  if (argv[i] === '--tls') { tls = { cert: fs.readFileSync(argv[i + 1]), key: fs.readFileSync(argv[i + 2]) }; i += 2; }
  else if (argv[i] === '--heartbeat-interval') heartbeatInterval = Number(argv[++i]);
  else if (argv[i] === '--heartbeat-timeout') heartbeatTimeout = Number(argv[++i]);
  else if (argv[i] === '--base-port') basePort = Number(argv[++i]);
}

const out = (line) => process.stdout.write(line + '\n');
// A client that vanishes mid-connection must not end the relay.
process.on('uncaughtException', (err) => out('ERROR ' + err.message));

let roomBody = JSON.stringify({ server: '127.0.0.1' });
let roomDelayMs = 0;
let handshakeBody = '';
let handshakeDelayMs = 0;
let handshakeMode = '';
let acceptUpgrades = false;
const rawPeers = new Set();
let autoCreateRoomId = 'room-1';
let authDelayMs = 0;

// Client heartbeats are told to the test.
const onMessage = Transport.prototype.onMessage;
Transport.prototype.onMessage = function (packet) {
  if (packet && packet.type === 'heartbeat') out('HEARTBEAT');
  return onMessage.call(this, packet);
};

function roomHandler(req, res) {
  if (req.url.startsWith('/socket.io/1')) {
    out('HANDSHAKE ' + req.url);
    const body = handshakeBody;
    if (handshakeMode === 'silent') return;
    if (handshakeMode === 'stall') {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.write('a');
      return;
    }
    if (handshakeMode === 'endless') {
      let sent = 0;
      let done = false;
      const chunk = Buffer.alloc(65536, 'a');
      const pump = () => {
        while (!done && res.write(chunk)) sent += chunk.length;
      };
      res.on('drain', () => { sent += chunk.length; pump(); });
      res.on('close', () => { done = true; out('BODY_SENT ' + sent); });
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      pump();
      return;
    }
    setTimeout(() => {
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end(body);
    }, handshakeDelayMs);
    return;
  }
  out('ROOM ' + req.url);
  const body = roomBody;
  setTimeout(() => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(body);
  }, roomDelayMs);
}

function refuseUpgrade(req, socket) {
  out('UPGRADE ' + req.url);
  if (!acceptUpgrades) { socket.destroy(); return; }
  const key = req.headers['sec-websocket-key'] || '';
  const accept = require('crypto').createHash('sha1')
    .update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
               'Sec-WebSocket-Accept: ' + accept + '\r\n\r\n');
  rawPeers.add(socket);
  out('RAWOPEN');
  let pending = Buffer.alloc(0);
  socket.on('data', (data) => {
    pending = Buffer.concat([pending, data]);
    for (;;) {
      if (pending.length < 2) return;
      const op = pending[0] & 0x0f;
      const masked = (pending[1] & 0x80) !== 0;
      let len = pending[1] & 0x7f;
      let at = 2;
      if (len === 126) { if (pending.length < 4) return; len = pending.readUInt16BE(2); at = 4; }
      else if (len === 127) { if (pending.length < 10) return; len = Number(pending.readBigUInt64BE(2)); at = 10; }
      const keyAt = at;
      if (masked) at += 4;
      if (pending.length < at + len) return;
      const payload = Buffer.from(pending.subarray(at, at + len));
      if (masked) for (let i = 0; i < len; ++i) payload[i] ^= pending[keyAt + (i & 3)];
      pending = pending.subarray(at + len);
      if (op === 1) out('CLIENT_TEXT ' + payload.toString('utf8').slice(0, 200).replace(/\n/g, '\\n'));
      else if (op === 8) out('CLIENT_CLOSE ' + (len >= 2 ? payload.readUInt16BE(0) : 'none'));
      else if (op === 9) out('CLIENT_PING');
      else if (op === 10) out('CLIENT_PONG ' + payload.toString('utf8'));
    }
  });
  socket.on('error', () => {});
  socket.on('end', () => socket.end()); // upgraded sockets are half-open: end ours too
  socket.on('close', () => { rawPeers.delete(socket); out('CLIENT_END'); });
}

function rawFrame(c) {
  let payload;
  if (typeof c.text === 'string') payload = Buffer.from(c.text, 'utf8');
  else if (typeof c.hex === 'string') payload = Buffer.from(c.hex, 'hex');
  else payload = Buffer.alloc(Number(c.fill) || 0, 'a');
  const length = c.headerOnly ? Number(c.length) || 0 : payload.length;
  let header;
  if (length < 126) header = Buffer.from([c.b0, length]);
  else if (length < 65536) { header = Buffer.alloc(4); header[0] = c.b0; header[1] = 126; header.writeUInt16BE(length, 2); }
  else { header = Buffer.alloc(10); header[0] = c.b0; header[1] = 127; header.writeBigUInt64BE(BigInt(length), 2); }
  const frame = c.headerOnly ? header : Buffer.concat([header, payload]);
  const repeat = Number(c.repeat) || 1;
  for (const socket of rawPeers) for (let i = 0; i < repeat; ++i) socket.write(frame);
}

const sockets = new Set();
const managers = [];

function attachIo(server) {
  const io = sio.listen(server, { log: false });
  io.set('transports', ['websocket']);
  io.set('heartbeat interval', heartbeatInterval);
  io.set('heartbeat timeout', heartbeatTimeout);
  io.set('authorization', (data, done) => {
    out('AUTH');
    setTimeout(() => done(null, true), authDelayMs);
  });
  io.sockets.on('connection', (socket) => {
    sockets.add(socket);
    out('CONNECTION');
    socket.on('disconnect', (reason) => { sockets.delete(socket); out('DISCONNECT ' + reason); });
    socket.on('msg', (...args) => {
      out('MSG ' + JSON.stringify(args));
      const action = args[0];
      if (!action || typeof action !== 'object') return;
      if (action.action === 'CreateRoom' && autoCreateRoomId !== null) {
        socket.emit('msg', { type: 'Result', action: 'CreateRoom', success: true, roomId: autoCreateRoomId });
      } else if (action.action === 'SendMessageToRoomOwner') {
        socket.emit('msg', { type: 'Event', event: 'CustomerMessage', roomId: action.roomId,
                             userId: action.userId, message: action.message });
      }
    });
  });
  managers.push(io);
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });
}

const roomServer = http.createServer(roomHandler);
roomServer.on('upgrade', refuseUpgrade);
let roomsServer = null;
if (tls) {
  roomsServer = https.createServer(tls, roomHandler);
  roomsServer.on('upgrade', refuseUpgrade);
}
const ioServer = http.createServer();
attachIo(ioServer);
let ioTlsServer = null;
if (tls) {
  ioTlsServer = https.createServer(tls);
  attachIo(ioTlsServer);
}

// The fixed ports first: the ephemeral room ports must not take them.
Promise.all([listen(ioServer, basePort)].concat(tls ? [listen(ioTlsServer, basePort + 1)] : []))
  .then(() => Promise.all([listen(roomServer, 0)].concat(tls ? [listen(roomsServer, 0)] : [])))
  .then((ports) => {
    out('ROOM_PORT ' + ports[0]);
    if (tls) out('ROOMS_PORT ' + ports[1]);
    out('READY');
  }, (err) => {
    // The code (EADDRINUSE when another process holds a fixed port) lets the test start it again.
    out('FAILED ' + (err.code || '') + ' ' + err.message);
    process.exit(1);
  });

let commandCount = 0;
function each(fn) {
  for (const socket of Array.from(sockets)) fn(socket);
}
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  let c;
  try { c = JSON.parse(line); } catch (e) { c = {}; }
  switch (c.cmd) {
    case 'room':
      if (typeof c.body === 'string') roomBody = c.body;
      roomDelayMs = Number(c.delayMs) || 0;
      break;
    case 'handshake':
      handshakeBody = String(c.body);
      handshakeDelayMs = Number(c.delayMs) || 0;
      handshakeMode = c.mode ? String(c.mode) : '';
      break;
    case 'upgrade': acceptUpgrades = !!c.accept; break;
    case 'frame': rawFrame(c); break;
    case 'authDelay': authDelayMs = Number(c.ms) || 0; break;
    case 'autoCreate': autoCreateRoomId = c.roomId === undefined ? null : c.roomId; break;
    case 'emit': each((s) => s.emit.apply(s, ['msg'].concat(c.args || []))); break;
    case 'raw': each((s) => { const t = s.manager.transports[s.id]; if (t) t.write(String(c.text)); }); break;
    case 'disconnect': each((s) => s.disconnect()); break;
    case 'close': each((s) => { const t = s.manager.transports[s.id]; if (t) t.close(); }); break;
    default: break;
  }
  out('OK ' + (++commandCount));
});
process.stdin.on('end', () => process.exit(0));
