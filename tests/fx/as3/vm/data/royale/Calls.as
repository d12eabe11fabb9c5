// Calls for the interpreter's figures: a recursive fib, and a two-argument method called in a loop.
package {

public class Calls {
    public function Calls() {
    }

    public function fib(n:int):int {
        return n < 2 ? n : fib(n - 1) + fib(n - 2);
    }

    public function mix(a:int, b:int):int {
        return (a * 31 + b) % 65521;
    }

    public function loop(n:int):int {
        var s:int = 0;
        for (var i:int = 0; i < n; i++) {
            s = mix(s, i);
        }
        return s;
    }
}
}
