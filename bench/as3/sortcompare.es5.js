// ES5 twin of sortcompare.js for duktape (scripts/bench as3): the same steps in the language duktape
// reads (var for let and const, a constructor function for a class), the same trace.
function run(n) {
  var a = [];
  var x = 1;
  for (var i = 0; i < n; i++) {
    x = (x * 16807) % 2147483647;
    a.push(x % 1000000);
  }
  a.sort(function (p, q) { return p - q; });
  var check = 0;
  for (var i = 0; i < n; i += 97) check = (check + a[i] * (i % 13)) % 1000000007;
  return a[0] + " " + a[n >> 1] + " " + a[n - 1] + " " + check;
}
console.log(run(200000));
