// ES5 twin of bytearrayints.js for duktape (scripts/bench as3): the same steps in the language duktape
// reads (var for let and const, a constructor function for a class), the same trace.
function Bytes() { this.buf = new ArrayBuffer(16); this.view = new DataView(this.buf); this.length = 0; this.position = 0; }
Bytes.prototype.writeInt = function (v) {
    if (this.position + 4 > this.buf.byteLength) {
      var grown = new ArrayBuffer(this.buf.byteLength * 2);
      new Uint8Array(grown).set(new Uint8Array(this.buf));
      this.buf = grown;
      this.view = new DataView(grown);
    }
    this.view.setInt32(this.position, v);
    this.position += 4;
    if (this.position > this.length) this.length = this.position;
};
Bytes.prototype.readInt = function () { var v = this.view.getInt32(this.position); this.position += 4; return v; };
function run(n) {
  var b = new Bytes();
  for (var i = 0; i < n; i++) b.writeInt(i * 2654435 - 1000000);
  b.position = 0;
  var sum = 0;
  for (var i = 0; i < n; i++) sum += b.readInt();
  return b.length + " " + sum;
}
console.log(run(1000000));
