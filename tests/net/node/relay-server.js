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
//   {"cmd":"handshake","body":TEXT,"delayMs":N} canned reply of "/socket.io/1" on the room port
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
  socket.destroy();
}

const servers = [];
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
  servers.push(new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  }));
}

const roomServer = http.createServer(roomHandler);
roomServer.on('upgrade', refuseUpgrade);
listen(roomServer, 0);
let roomsServer = null;
if (tls) {
  roomsServer = https.createServer(tls, roomHandler);
  roomsServer.on('upgrade', refuseUpgrade);
  listen(roomsServer, 0);
}
const ioServer = http.createServer();
attachIo(ioServer);
listen(ioServer, basePort);
if (tls) {
  const ioTlsServer = https.createServer(tls);
  attachIo(ioTlsServer);
  listen(ioTlsServer, basePort + 1);
}

Promise.all(servers).then((ports) => {
  out('ROOM_PORT ' + ports[0]);
  if (tls) out('ROOMS_PORT ' + ports[1]);
  out('READY');
}, (err) => {
  out('FAILED ' + err.message);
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
      break;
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
