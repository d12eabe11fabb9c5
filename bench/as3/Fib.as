// Recursive calls: fib(BENCH::size) through a typed receiver, traced as the checksum.
package {
import flash.display.Sprite;

public class Fib extends Sprite {
    public function Fib() {
    }

    public function fib(n:int):int {
        return n < 2 ? n : fib(n - 1) + fib(n - 2);
    }
}
}

import Fib;

trace(new Fib().fib(BENCH::size));
