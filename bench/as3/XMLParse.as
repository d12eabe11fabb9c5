// XML: a document of at least BENCH::size characters parsed, then its descendants named v read and
// summed; the item count, the sum and one name are the checksum.
package {
import flash.display.Sprite;

public class XMLParse extends Sprite {
    public function XMLParse() {
    }

    public function run(n:int):String {
        var parts:Array = ["<root>"];
        var length:int = 0;
        for (var i:int = 0; length < n; i++) {
            var item:String = "<item id=\"" + i + "\"><name>n" + (i % 100) + "</name><v>" + (i % 977) + "</v></item>";
            parts.push(item);
            length += item.length;
        }
        parts.push("</root>");
        var x:XML = new XML(parts.join(""));
        var values:XMLList = x..v;
        var sum:Number = 0;
        for (var j:int = 0; j < values.length(); j++) {
            sum += Number(values[j]);
        }
        return x.item.length() + " " + sum + " " + x.item[5].name;
    }
}
}

import XMLParse;

trace(new XMLParse().run(BENCH::size));
