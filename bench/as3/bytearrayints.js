// Twin of ByteArrayInts.as for node --jitless (scripts/bench): a growable big-endian byte buffer
// with writeInt/readInt, the same steps, the same trace.
class Bytes {
  constructor() { this.buf = new ArrayBuffer(16); this.view = new DataView(this.buf); this.length = 0; this.position = 0; }
  writeInt(v) {
    if (this.position + 4 > this.buf.byteLength) {
      const grown = new ArrayBuffer(this.buf.byteLength * 2);
      new Uint8Array(grown).set(new Uint8Array(this.buf));
      this.buf = grown;
      this.view = new DataView(grown);
    }
    this.view.setInt32(this.position, v);
    this.position += 4;
    if (this.position > this.length) this.length = this.position;
  }
  readInt() { const v = this.view.getInt32(this.position); this.position += 4; return v; }
}
function run(n) {
  const b = new Bytes();
  for (let i = 0; i < n; i++) b.writeInt(i * 2654435 - 1000000);
  b.position = 0;
  let sum = 0;
  for (let i = 0; i < n; i++) sum += b.readInt();
  return b.length + " " + sum;
}
console.log(run(1000000));
