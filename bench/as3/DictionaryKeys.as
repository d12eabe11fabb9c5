// Object keys: BENCH::size fresh objects used as keys of a Dictionary, then every value read back
// through its key and summed; the count and the sum are the checksum.
package {
import flash.display.Sprite;
import flash.utils.Dictionary;

public class DictionaryKeys extends Sprite {
    public function DictionaryKeys() {
    }

    public function run(n:int):String {
        var d:Dictionary = new Dictionary();
        var keys:Array = [];
        var i:int;
        for (i = 0; i < n; i++) {
            var k:Object = {};
            keys.push(k);
            d[k] = i;
        }
        var sum:Number = 0;
        for (i = 0; i < n; i++) {
            sum += d[keys[i]];
        }
        return keys.length + " " + sum;
    }
}
}

import DictionaryKeys;

trace(new DictionaryKeys().run(BENCH::size));
