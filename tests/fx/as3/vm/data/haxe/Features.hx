// Features the ABC reader must see from a real compiler: classes and an interface, a typed Vector,
// switch, try/catch with two handlers, optional parameters, property accessors and XML.
import flash.Vector;

interface Shape {
    function area():Float;
}

class Rect implements Shape {
    @:flash.property public var width(get, set):Float;
    var w:Float;
    var h:Float;
    static inline var UNIT = 1.0;
    public static final ORIGIN = "origin";

    public function new(w:Float = 1.0, ?h:Float, label:String = "rect") {
        this.w = w;
        this.h = h == null ? UNIT : h;
    }

    function get_width():Float return w;

    function set_width(v:Float):Float return w = v;

    public function area():Float return w * h;
}

class Square extends Rect {
    public function new(side:Float) {
        super(side, side);
    }

    override public function area():Float return width * width;
}

class Features {
    static function classify(n:Int):String {
        return switch (n) {
            case 0: "zero";
            case 1 | 2: "small";
            case 3: "three";
            case 4: "four";
            default: "many";
        }
    }

    static function risky(n:Int, ?strict:Bool = true):Int {
        try {
            if (n < 0) throw "negative";
            if (n > 100) throw new flash.errors.RangeError("big");
            return n * 2;
        } catch (e:flash.errors.RangeError) {
            return -2;
        } catch (e:String) {
            return -1;
        }
    }

    static function main() {
        var shapes = new Vector<Shape>();
        shapes.push(new Rect(2, 3));
        shapes.push(new Square(4));
        var total = 0.0;
        for (s in shapes) total += s.area();
        var x = new flash.xml.XML("<a><b id='1'>text</b></a>");
        trace(classify(Std.int(total)) + " " + risky(5) + " " + x.toXMLString() + " " + Rect.ORIGIN);
    }
}
