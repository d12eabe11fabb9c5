// ES5 twin of typedfields.js for duktape (scripts/bench as3): the same steps in the language duktape
// reads (var for let and const, a constructor function for a class), the same trace.
function TypedFields() { this.x = 0; this.y = 0; }
function run(n) {
  var p = new TypedFields();
  for (var i = 0; i < n; i++) {
    p.x = (p.x + i) % 1000003;
    p.y = (p.y + p.x * 3) % 1000003;
  }
  return p.x + p.y;
}
console.log(run(10000000));
