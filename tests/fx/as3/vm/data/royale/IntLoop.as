// A typed integer loop for the interpreter's figures: run(n) sums (s + i * 7) % 1000003 over n steps.
package {

public class IntLoop {
    public function IntLoop() {
    }

    public function run(n:int):int {
        var s:int = 0;
        for (var i:int = 0; i < n; i++) {
            s = (s + i * 7) % 1000003;
        }
        return s;
    }
}
}
