// Typed int arithmetic: s = (s + i * 7) % 1000003 over BENCH::size steps, traced as the checksum.
package {
import flash.display.Sprite;

public class IntLoop extends Sprite {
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

import IntLoop;

trace(new IntLoop().run(BENCH::size));
