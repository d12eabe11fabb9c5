// The baseline of the relay round-trip measurement: the Socket.IO 0.9 client for Node.js creates a
// room on the test relay (127.0.0.1:38202), then sends N "SendMessageToRoomOwner" actions one after
// the other, each waiting for its "CustomerMessage" event. Prints "MEDIAN_US <microseconds>".
// Arguments: [N] (default 1000)
const io = require('socket.io-client');

const count = Number(process.argv[2]) || 1000;
const socket = io.connect('http://127.0.0.1:38202', { transports: ['websocket'], 'force new connection': true });
const times = [];
let roomId = '';
let started = 0;

function action(name, fields) {
  return Object.assign({}, fields, { type: 'Action', action: name, userId: 'node', appId: 'bench' });
}

function next() {
  if (times.length === count) {
    times.sort((a, b) => a - b);
    process.stdout.write('MEDIAN_US ' + times[Math.floor(count / 2)].toFixed(1) + '\n');
    socket.disconnect();
    process.exit(0);
  }
  started = process.hrtime.bigint();
  socket.emit('msg', action('SendMessageToRoomOwner', { roomId: roomId, message: { n: times.length } }));
}

socket.on('connect', () => socket.emit('msg', action('CreateRoom', { options: null })));
socket.on('msg', (envelope) => {
  if (envelope.type === 'Result' && envelope.action === 'CreateRoom') {
    roomId = envelope.roomId;
    next();
  } else if (envelope.type === 'Event' && envelope.event === 'CustomerMessage') {
    times.push(Number(process.hrtime.bigint() - started) / 1000);
    next();
  }
});
socket.on('error', (e) => { process.stdout.write('ERROR ' + e + '\n'); process.exit(1); });
setTimeout(() => { process.stdout.write('ERROR timeout\n'); process.exit(1); }, 30000);
