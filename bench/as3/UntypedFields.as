// Untyped property access: the typed program's steps on a dynamic object read and written as o.x and
// o.y, so both trace the same checksum.
package {
import flash.display.Sprite;

public class UntypedFields extends Sprite {
    public function UntypedFields() {
    }

    public function run(n:int):int {
        var o:* = {x: 0, y: 0};
        for (var i:int = 0; i < n; i++) {
            o.x = (o.x + i) % 1000003;
            o.y = (o.y + o.x * 3) % 1000003;
        }
        return o.x + o.y;
    }
}
}

import UntypedFields;

trace(new UntypedFields().run(BENCH::size));
