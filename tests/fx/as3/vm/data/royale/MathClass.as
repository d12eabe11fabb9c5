// Math edges traced from script initialisation.
package {
import flash.display.Sprite;

public class MathClass extends Sprite {
    public function MathClass() {
    }
}
}

function err(f:Function):String {
    try {
        f();
        return "none";
    } catch (e:Error) {
        return e.toString();
    }
    return "";
}

trace("constants", Math.LN10, Math.E, Math.LN2, Math.LOG10E, Math.LOG2E, Math.PI, Math.SQRT1_2, Math.SQRT2);
trace("abs", 1 / Math.abs(-0), Math.abs(-3.5), Math.abs(NaN));
trace("round", Math.round(-2.5), Math.round(2.5), Math.round(NaN), Math.round(0.49999999999999994), 1 / Math.round(-0.4));
trace("atan2", Math.atan2(Infinity, -Infinity) == 0.75 * Math.PI, Math.atan2(-Infinity, 5) == -0.5 * Math.PI, Math.atan2(1, 1));
trace("pow", Math.pow(NaN, 0), Math.pow(1, Infinity), Math.pow(1, NaN), Math.pow(-1, Infinity), Math.pow(2, 10));
trace("max", Math.max(), Math.min(), Math.max(1, NaN, 3), Math.min(NaN, 1), 1 / Math.max(0, -0), 1 / Math.min(-0, 0));
trace("max strings", Math.max("10", "9"), Math.max(1, "2"), Math.max("7"), Math.min(3, 1, 2), Math.max(3, 1, 2));
trace("direct", Math.floor(-1.5), Math.ceil(-1.5), Math.sqrt(-1), Math.log(0), Math.sqrt(16), Math.exp(0), Math.cos(0));
var r:Number = Math.random();
trace("random", r >= 0 && r <= 1);
var m:* = Math;
trace("call", err(function():void { m(1); }), err(function():void { new m(); }));
