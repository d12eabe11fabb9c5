// A typed integer loop for the interpreter's figures: run(n) sums (s + i * 7) % 1000003 over n steps.
class IntLoop {
    public function new() {}

    public function run(n:Int):Int {
        var s = 0;
        for (i in 0...n)
            s = (s + i * 7) % 1000003;
        return s;
    }

    static function main() {
        new IntLoop().run(10);
    }
}
