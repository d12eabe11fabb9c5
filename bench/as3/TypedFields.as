// Typed field reads and writes: two int fields of a sealed object updated BENCH::size times; their
// sum is the checksum (the untyped program does the same steps through `*`).
package {
import flash.display.Sprite;

public class TypedFields extends Sprite {
    public var x:int = 0;
    public var y:int = 0;

    public function TypedFields() {
    }

    public function run(n:int):int {
        var p:TypedFields = new TypedFields();
        for (var i:int = 0; i < n; i++) {
            p.x = (p.x + i) % 1000003;
            p.y = (p.y + p.x * 3) % 1000003;
        }
        return p.x + p.y;
    }
}
}

import TypedFields;

trace(new TypedFields().run(BENCH::size));
