// Twin of Fib.as for node --jitless (scripts/bench): the same steps, the same trace.
class Fib { fib(n) { return n < 2 ? n : this.fib(n - 1) + this.fib(n - 2); } }
console.log(new Fib().fib(32));
