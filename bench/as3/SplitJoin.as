// Split and join: a string of at least BENCH::size characters built by += from numbered words, split
// on spaces and joined with commas; the piece count, the joined length and two pieces are the checksum.
package {
import flash.display.Sprite;

public class SplitJoin extends Sprite {
    public function SplitJoin() {
    }

    public function run(n:int):String {
        var s:String = "";
        var i:int = 0;
        while (s.length < n) {
            s += "w" + (i % 1000) + " ";
            i++;
        }
        var pieces:Array = s.split(" ");
        var joined:String = pieces.join(",");
        return pieces.length + " " + joined.length + " " + pieces[1] + " " + pieces[pieces.length - 2];
    }
}
}

import SplitJoin;

trace(new SplitJoin().run(BENCH::size));
