// ES5 twin of vectorpush.js for duktape (scripts/bench as3): the same steps in the language duktape
// reads (var for let and const, a constructor function for a class), the same trace.
function run(n) {
  var v = [];
  for (var i = 0; i < n; i++) v.push(i % 1000);
  var sum = 0;
  for (var i = 0; i < v.length; i++) sum += v[i];
  return v.length + " " + sum;
}
console.log(run(1000000));
