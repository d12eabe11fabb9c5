// What the class library serves a compiled program: script subclasses of Error and of Object, members
// added to a prototype, apply and call, the global functions and constants, and Number formatting.
package {

public class Globals {
    // The package functions by runtime-qualified names: the compiler is given no declarations of them.
    namespace net = "flash.net";
    namespace utils = "flash.utils";
    namespace top = "";

    public function Globals() {
        Shape.prototype.area = function():Number {
            return this.w * this.h;
        };
        var s:Shape = new Shape(2, 3);
        trace(s.area(), s.hasOwnProperty("w"), Object.prototype.isPrototypeOf(s));
        trace(join.apply(null, [1, "two", null]), join.call(s, 4, 5), join.length);
        trace(escape("a b"), unescape("%41"), encodeURIComponent("#/"), decodeURI("%2F"));
        trace(isNaN(parseInt("z")), isFinite(parseFloat("1e3")), top::isXMLName("a.b"));
        trace((3.14159).toFixed(2), (1234.5).toExponential(1), (0.000123).toPrecision(2), (255).toString(16));
        trace(int.MAX_VALUE, uint.MIN_VALUE, Number.MAX_VALUE, NaN, Infinity, -Infinity, undefined);
        try {
            throw new Oops("bad", 7);
        } catch (e:Oops) {
            trace(e.name, e.message, e["errorID"], e.extra);
        }
        try {
            throw new Nested("deep");
        } catch (e:Error) {
            trace(e is Oops, e.toString());
        }
        trace(utils::getQualifiedClassName(s), utils::getDefinitionByName("Globals") === Globals, utils::getTimer() >= 0);
        net::registerClassAlias("shape", Shape);
        utils::setTimeout(join, 1, "later");
    }

    public static function join(... rest):String {
        return rest.join(",");
    }
}
}

class Oops extends Error {
    public var extra:int = 3;

    public function Oops(message:String, id:int) {
        super(message, id);
        name = "Oops";
    }
}

class Nested extends Oops {
    public function Nested(message:String) {
        super(message, 9);
    }
}

dynamic class Shape extends Object {
    public var w:Number;
    public var h:Number;

    public function Shape(w:Number, h:Number) {
        this.w = w;
        this.h = h;
    }
}
