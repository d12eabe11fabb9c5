// Members the property lookup and the calling path must find through the names the compiler writes:
// sealed and dynamic classes, an accessor pair and a getter and setter in different namespaces,
// protected, private and custom-namespace members, overrides with super calls, an interface call,
// members added to a prototype at run time, `with`, closures, and default and rest arguments.
package {

import lookup.Base;
import lookup.Derived;
import lookup.Loose;
import lookup.Shouter;
import lookup.Speaker;
import lookup.inside;

public class Lookup {
    public function Lookup() {
        Loose.prototype.shared = 11;
        Loose.prototype.twice = function(n:int):int { return n * 2; };
    }

    public function accessors(d:Derived):int {
        d.size = 5;
        d.inside::level = 9;
        return d.size + d.level;
    }

    public function overrides(d:Derived):String {
        return d.name() + "," + d.baseName();
    }

    public function speak(s:Speaker):String {
        return s.speak("hi");
    }

    public function shout():String {
        return speak(new Shouter());
    }

    public function custom(d:Derived):int {
        use namespace inside;
        return d.secret() + d.inside::hidden;
    }

    public function prototypes(l:Loose):int {
        l.own = 1;
        return l.own + l.shared + l.twice(3);
    }

    public function withScope(o:Object):int {
        with (o) {
            return own + shared;
        }
    }

    public function counter(start:int):Function {
        var total:int = start;
        return function(step:int = 1, ...more):int {
            total += step + more.length;
            return total;
        };
    }

    public function defaults(a:int, b:String = "b", c:Number = 1.5, ...rest):String {
        return a + b + c + rest.length;
    }
}
}
