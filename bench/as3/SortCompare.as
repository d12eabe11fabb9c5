// Sort with a compare function: BENCH::size pseudo-random numbers sorted by a script comparator;
// the first, middle and last elements and a weighted sum of a sample are the checksum.
package {
import flash.display.Sprite;

public class SortCompare extends Sprite {
    public function SortCompare() {
    }

    public function run(n:int):String {
        var a:Array = [];
        var x:Number = 1;
        for (var i:int = 0; i < n; i++) {
            x = (x * 16807) % 2147483647;
            a.push(x % 1000000);
        }
        a.sort(function (p:Number, q:Number):Number { return p - q; });
        var check:Number = 0;
        for (i = 0; i < n; i += 97) {
            check = (check + a[i] * (i % 13)) % 1000000007;
        }
        return a[0] + " " + a[n >> 1] + " " + a[n - 1] + " " + check;
    }
}
}

import SortCompare;

trace(new SortCompare().run(BENCH::size));
