// String keys: BENCH::size keys "k" + i stored into a dynamic object, then read back and summed.
package {
import flash.display.Sprite;

public class StringKeys extends Sprite {
    public function StringKeys() {
    }

    public function run(n:int):Number {
        var o:Object = {};
        var i:int;
        for (i = 0; i < n; i++) {
            o["k" + i] = i;
        }
        var sum:Number = 0;
        for (i = 0; i < n; i++) {
            sum += o["k" + i];
        }
        return sum;
    }
}
}

import StringKeys;

trace(new StringKeys().run(BENCH::size));
