// E4X edges traced from script initialisation: reads by name, attribute and index, descendant
// searches, filters, in and delete, the members of XML and XMLList, the settings, the XMLList
// constructor's fragments and describeType's skeleton.
package {
import flash.display.Sprite;

public class XMLEdges extends Sprite {
    public function XMLEdges() {
    }
}
}

import flash.utils.describeType;

function err(f:Function):String {
    try {
        f();
        return "none";
    } catch (e:Error) {
        return e.toString();
    }
    return "";
}

XML.prettyPrinting = false;
var x:XML = <game><level id="1"><item type="boss">B</item><item type="imp">I</item></level>
    <level id="2"><item type="imp">J</item></level></game>;
trace("ids", x.level.@id.toXMLString().split("\n").join(","), x.level[1].@id);
trace("descendants", x..item.length(), x..@type.length(), x.descendants("item")[2]);
trace("filter", x..item.(@type == "boss").toXMLString());
trace("in", "level" in x, "missing" in x, "0" in x, "1" in x);
trace("index", x[0] == x, x[1], x.child(0).@id);
var t:XML = <a>b</a>;
trace("text b", t.b.length(), t.*.length(), t.text()[0].nodeKind(), t.text()[0].name());
x.level[0].appendChild(<item type="key">K</item>);
trace("append", x.level[0].item.length(), x.level[0].item[2].@type);
delete x.level[1];
trace("delete", x.level.length());
var attrs:XMLList = x.level[0].item.@type;
delete attrs[0];
trace("delete attribute", x.level[0].item[0].toXMLString());
var e:XML = <e/>;
e.made = "v";
trace("assign", e.toXMLString());
trace("length", t.length(), x.level.length(), new XMLList().length());
trace("members", t.nodeKind(), t.localName(), t.hasSimpleContent(), x.hasComplexContent(), t.childIndex());
trace("propertyIsEnumerable", t.propertyIsEnumerable("0"), t.propertyIsEnumerable("1"));
trace("1508", err(function():void { t.attribute(undefined); }), err(function():void { t.child(null); }));
trace("1117", err(function():void { t.setLocalName("1a"); }), t.localName());
t.setLocalName("a");
var two:XMLList = new XMLList("<p/><q/>");
trace("1086", err(function():void { two.appendChild(<z/>); }), two.toXMLString().split("\n").join(","));
trace("list text", new XMLList("a<b/>;<c/>").length(), new XMLList("  x  ").toString() == "x");
trace("settings", XML.settings().prettyIndent, XML.defaultSettings().ignoreComments);
XML.setSettings({prettyIndent: 4.5});
trace("prettyIndent", XML.prettyIndent);
XML.setSettings();
trace("restored", XML.prettyPrinting, XML.prettyIndent);
XML.prettyPrinting = false;
trace("contains", x.contains(x), t.contains("b"));
trace("namespace", new XML("<n xmlns:p='u'><p:m/></n>").namespace("p"));
var d:XML = describeType(null);
trace("describe null", d.@name, d.@isFinal, d.children().length());
