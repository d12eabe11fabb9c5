// ES5 twin of stringkeys.js for duktape (scripts/bench as3): the same steps in the language duktape
// reads (var for let and const, a constructor function for a class), the same trace.
function run(n) {
  var o = {};
  for (var i = 0; i < n; i++) o["k" + i] = i;
  var sum = 0;
  for (var i = 0; i < n; i++) sum += o["k" + i];
  return sum;
}
console.log(run(300000));
