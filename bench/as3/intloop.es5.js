// ES5 twin of intloop.js for duktape (scripts/bench as3): the same steps in the language duktape
// reads (var for let and const, a constructor function for a class), the same trace.
function run(n) {
  var s = 0;
  for (var i = 0; i < n; i++) s = (s + i * 7) % 1000003;
  return s;
}
console.log(run(10000000));
