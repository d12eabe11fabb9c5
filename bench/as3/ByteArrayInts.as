// ByteArray: BENCH::size ints written with writeInt, read back with readInt and summed; the length
// and the sum are the checksum.
package {
import flash.display.Sprite;
import flash.utils.ByteArray;

public class ByteArrayInts extends Sprite {
    public function ByteArrayInts() {
    }

    public function run(n:int):String {
        var b:* = new ByteArray(); // untyped: the compile-time stub declares no members
        for (var i:int = 0; i < n; i++) {
            b.writeInt(i * 2654435 - 1000000);
        }
        b.position = 0;
        var sum:Number = 0;
        for (i = 0; i < n; i++) {
            sum += b.readInt();
        }
        return b.length + " " + sum;
    }
}
}

import ByteArrayInts;

trace(new ByteArrayInts().run(BENCH::size));
