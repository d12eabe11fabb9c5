package lookup {
public class Base {
    protected var stored:int = 1;
    private var mine:int = 2;
    inside var hidden:int = 3;
    internal var levelValue:int = 0;

    public function Base() {
    }

    public function name():String {
        return "base";
    }

    public function get size():int {
        return stored;
    }

    public function set size(v:int):void {
        stored = v;
    }

    // The getter is public, the setter in a namespace of our own.
    public function get level():int {
        return levelValue;
    }

    inside function set level(v:int):void {
        levelValue = v + mine;
    }

    protected function grow(n:int):int {
        return stored + n;
    }

    inside function secret():int {
        return mine;
    }
}
}
