// Breadth for loading: an interface extending another, a three-level hierarchy, an enum with
// arguments, generic classes, static initialisers, a map and closures.
interface Named {
    function label():String;
}

interface Counted extends Named {
    function count():Int;
}

enum Token {
    Word(text:String);
    Number(value:Float);
    End;
}

class Base implements Counted {
    public static var instances = 0;
    var items:Array<String>;

    public function new() {
        items = [];
        instances++;
    }

    public function label():String return "base";

    public function count():Int return items.length;
}

class Middle extends Base {
    public var weight:Float = 1.5;

    override public function label():String return "middle";
}

class Leaf extends Middle {
    public static final TAG = "leaf";

    override public function count():Int return super.count() + 1;
}

class Box<T> {
    public var value:T;

    public function new(v:T) value = v;

    public function map<U>(f:T->U):Box<U> return new Box(f(value));
}

class Breadth {
    static var table = new Map<String, Int>();

    static function describe(t:Token):String {
        return switch (t) {
            case Word(s): s;
            case Number(v): Std.string(v);
            case End: "end";
        }
    }

    static function main() {
        var nodes:Array<Counted> = [new Base(), new Middle(), new Leaf()];
        var total = 0;
        for (n in nodes) {
            total += n.count();
            table.set(n.label(), total);
        }
        var box = new Box(21).map(function(x) return x * 2);
        var add = (k:Int) -> k + total;
        trace(describe(Word("w")) + describe(Number(2)) + describe(End) + box.value + add(1) + Leaf.TAG);
    }
}
