// Calls for the interpreter's figures: a recursive fib, and a two-argument method called in a loop.
class Calls {
    public function new() {}

    public function fib(n:Int):Int {
        return n < 2 ? n : fib(n - 1) + fib(n - 2);
    }

    public function mix(a:Int, b:Int):Int {
        return (a * 31 + b) % 65521;
    }

    public function loop(n:Int):Int {
        var s = 0;
        for (i in 0...n)
            s = mix(s, i);
        return s;
    }

    static function main() {
        var c = new Calls();
        c.loop(c.fib(5));
    }
}
