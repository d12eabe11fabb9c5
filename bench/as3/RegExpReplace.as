// RegExp replaces: a text of at least BENCH::size characters rewritten by three global replaces (a
// capture group, a literal pattern, a character class); the lengths are the checksum.
package {
import flash.display.Sprite;

public class RegExpReplace extends Sprite {
    public function RegExpReplace() {
    }

    public function run(n:int):String {
        var parts:Array = [];
        var length:int = 0;
        for (var i:int = 0; length < n; i++) {
            var line:String = "item " + i + " costs " + (i * 7 % 1000) + " coins, abcabc;\n";
            parts.push(line);
            length += line.length;
        }
        var text:String = parts.join("");
        var a:String = text.replace(/\d+ coins/g, "[n]");
        var b:String = a.replace(/abc/g, "x");
        var c:String = b.replace(/[aeiou]+/g, "");
        return text.length + " " + a.length + " " + b.length + " " + c.length;
    }
}
}

import RegExpReplace;

trace(new RegExpReplace().run(BENCH::size));
