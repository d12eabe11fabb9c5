// The host value bridge's test movie: members, children, arrays, byte arrays, functions and errors
// that the host reads, writes and calls through its value interface only.
package {
import flash.display.Sprite;

public class Bridge extends Sprite {
    public var count:Number = 3;
    public var score:int = 42;
    public var data:Object = {a: {b: {c: 7}}};
    public var list:Array = [1, 2, 3];
    public var letters:Array = ["a", "b", "c", "d"];
    public var mixed:Array = [1, 2.5, "x", null];
    public var words:Array = ["caf\u00e9", "\ud83d\ude00"];
    public var smile:String = "a\ud83d\ude00b";
    public var empty:String = "";
    public var nothing:String = null;
    public var bytes:Bytes = new Bytes();
    public var bad:Object = {valueOf: function():* {
        throw new Error("no value");
    }};
    public var dyn:Members = new Members();
    public var received:String = "";
    public var hostCalls:int = 0;
    public static const panelClass:Class = Panel;
    // What the benchmarks read: a path three members deep, and strings of 1 KB and of 1 byte.
    public var a:Object = {b: {c: 7}};
    public var kilo:String = "";
    public var one:String = "x";
    // The host installs its JSON service's functions here.
    public var jsonService:Object = {};

    public function Bridge() {
        while (kilo.length < 1024) {
            kilo += "0123456789abcdef";
        }
        dyn.x = 1;
        dyn.y = "two";
    }

    public function add3(a:int, b:Number, c:String):String {
        return a + "|" + b + "|" + c;
    }

    public function sum(a:Number, b:Number, c:Number):Number {
        return a + b + c;
    }

    // Calls back the host function f with script values and keeps what it answered.
    public function callHost(f:Function):* {
        var answer:* = f(1, "two");
        hostCalls++;
        received = String(answer);
        return answer;
    }

    public function fail():void {
        throw new Error("boom");
    }

    public function describe(... args):String {
        var s:String = "";
        for (var i:int = 0; i < args.length; i++) {
            var a:* = args[i];
            s += (a === null ? "null" : a === undefined ? "undefined" : typeof a + ":" + String(a)) + ";";
        }
        return s;
    }

    public function useJson():String {
        var parsed:Object = jsonService.deserializeNative('{"a":[1,2],"b":"c"}');
        return jsonService.serializeNative({n: 1.5, s: "x", l: [1, 2], o: {t: true}}) + "|" + parsed.b +
            parsed.a.length;
    }

    public function dropJson():void {
        jsonService = null;
    }

    public function get readOnly():int {
        return 5;
    }
}
}

dynamic class Members {
    public var plain:int = 1;
    public const fixed:String = "k";
    public function get ro():int {
        return 2;
    }
    public function get rw():int {
        return 3;
    }
    public function set rw(v:int):void {
    }
    public function method():void {
    }
}

import flash.utils.ByteArray;

class Bytes extends ByteArray {
}
