// A Socket.IO 0.9 server on 127.0.0.1 with an ephemeral port. Prints "PORT <n>" once listening,
// answers every "msg" event with an "echo" event carrying the same arguments, and ends when its
// standard input closes or it is signalled.
const http = require('http');
const sio = require('socket.io');

const server = http.createServer();
const io = sio.listen(server, { log: false });
io.set('transports', ['websocket']);

io.sockets.on('connection', (socket) => {
  socket.on('msg', (...args) => socket.emit('echo', ...args));
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write('PORT ' + server.address().port + '\n');
});

process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
