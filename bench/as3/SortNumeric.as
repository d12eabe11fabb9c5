// Numeric sort: BENCH::size pseudo-random numbers sorted with Array.NUMERIC;
// the first, middle and last elements and a weighted sum of a sample are the checksum.
package {
import flash.display.Sprite;

public class SortNumeric extends Sprite {
    public function SortNumeric() {
    }

    public function run(n:int):String {
        var a:Array = [];
        var x:Number = 1;
        for (var i:int = 0; i < n; i++) {
            x = (x * 16807) % 2147483647;
            a.push(x % 1000000);
        }
        a.sort(Array.NUMERIC);
        var check:Number = 0;
        for (i = 0; i < n; i += 97) {
            check = (check + a[i] * (i % 13)) % 1000000007;
        }
        return a[0] + " " + a[n >> 1] + " " + a[n - 1] + " " + check;
    }
}
}

import SortNumeric;

trace(new SortNumeric().run(BENCH::size));
