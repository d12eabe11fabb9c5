// ES5 twin of fib.js for duktape (scripts/bench as3): the same steps in the language duktape
// reads (var for let and const, a constructor function for a class), the same trace.
function Fib() {}
Fib.prototype.fib = function (n) { return n < 2 ? n : this.fib(n - 1) + this.fib(n - 2); };
console.log(new Fib().fib(32));
