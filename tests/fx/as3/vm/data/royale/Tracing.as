// Top-level code that prints what each comment states, one trace per line: loops, a switch, a
// try/catch, closures, for-in and accessors. The tracer's program test compares the output.
package {

public class Tracing {
    private var _size:int = 2;

    public function Tracing() {
    }

    public function get size():int {
        return _size;
    }

    public function set size(v:int):void {
        _size = v * 2;
    }
}
}

import Tracing;

var total:int = 0;
for (var i:int = 0; i < 10; i++) {
    total += i;
}
trace("loop " + total); // loop 45

var n:Number = 0.5;
while (n < 4) {
    n = n * 2;
}
trace("while " + n); // while 4

function name(k:*):String {
    switch (k) {
    case 0: return "zero";
    case 1: return "one";
    case 2: return "two";
    default: return "many";
    }
}
trace("switch " + name(1) + " " + name(2) + " " + name(7)); // switch one two many

function lookup(k:int):String {
    var s:String;
    switch (k) {
    case 0: s = "a"; break;
    case 1: s = "b"; break;
    case 2: s = "c"; break;
    default: s = "?";
    }
    return s;
}
trace("dense " + lookup(0) + lookup(2) + lookup(9)); // dense ac?

try {
    throw new Error("boom");
} catch (e:Error) {
    trace("caught " + e.message); // caught boom
} finally {
    trace("finally"); // finally
}

function counter():Function {
    var c:int = 0;
    return function():int {
        c++;
        return c;
    };
}
var next:Function = counter();
next();
next();
trace("closure " + next()); // closure 3

var o:Object = {x: 1, y: 2};
var count:int = 0;
var sum:int = 0;
for (var key:String in o) {
    count++;
    sum += o[key];
}
trace("for-in " + count + " " + sum); // for-in 2 3

var t:Tracing = new Tracing();
t.size = 5;
trace("accessor " + t.size); // accessor 10

function returns():int {
    return 7;
}
returns();
trace("returns " + returns()); // returns 7
