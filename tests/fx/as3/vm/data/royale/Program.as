// What loading a compiled block registers: an interface and its implementation, static and instance
// constants, optional parameters of every constant kind, rest parameters and arguments, typed and
// untyped catches, a nested function and a class in an extension package.
package {

import lodestone.fx.test.Probe;

public class Program {
    public static const LIMIT:int = 7;
    public static var created:uint = 0;
    public const name:String = "program";
    private var greeter:IGreeter;

    public function Program() {
        greeter = new Greeter();
        created++;
        new Probe();
    }

    public function options(i:int = -3, u:uint = 4000000000, n:Number = 2.5, s:String = "text",
                            yes:Boolean = true, no:Boolean = false, o:Object = null, any:* = undefined):String {
        return "" + i + u + n + s + yes + no + o + any;
    }

    public function rest(first:int, ...others):int {
        return first + others.length;
    }

    public function count():int {
        return arguments.length;
    }

    public function guarded(n:int):String {
        try {
            if (n > 1) throw new Oops("big");
            return greeter.greet("x");
        } catch (e:Oops) {
            return e.text;
        } catch (other) {
            return String(other);
        }
        return "";
    }

    public function outer(n:int):Function {
        var total:int = n;
        function inner(k:int):int {
            total += k;
            return total;
        }
        return inner;
    }
}
}

interface IGreeter {
    function greet(who:String):String;
}

class Oops {
    public var text:String;
    public function Oops(t:String) {
        text = t;
    }
}

class Greeter implements IGreeter {
    public static const PREFIX:String = "hello ";
    public function greet(who:String):String {
        return PREFIX + who;
    }
}
