// ES5 twin of untypedfields.js for duktape (scripts/bench as3): the same steps in the language duktape
// reads (var for let and const, a constructor function for a class), the same trace.
function run(n) {
  var o = {x: 0, y: 0};
  for (var i = 0; i < n; i++) {
    o.x = (o.x + i) % 1000003;
    o.y = (o.y + o.x * 3) % 1000003;
  }
  return o.x + o.y;
}
console.log(run(10000000));
