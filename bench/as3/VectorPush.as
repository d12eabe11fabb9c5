// Vector growth: BENCH::size ints pushed onto an empty Vector.<int>, then summed; the length and the
// sum are the checksum.
package {
import flash.display.Sprite;

public class VectorPush extends Sprite {
    public function VectorPush() {
    }

    public function run(n:int):String {
        var v:Vector.<int> = new Vector.<int>();
        for (var i:int = 0; i < n; i++) {
            v.push(i % 1000);
        }
        var sum:Number = 0;
        for (i = 0; i < v.length; i++) {
            sum += v[i];
        }
        return v.length + " " + sum;
    }
}
}

import VectorPush;

trace(new VectorPush().run(BENCH::size));
