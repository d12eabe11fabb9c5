// Dictionary and Proxy edges traced from script initialisation. The player library declares no
// flash.utils classes: the program compiles against the stubs (those of XML too), which stay out of
// the movie, and without strict checks, as the ByteArray stub declares no members.
package {
import flash.display.Sprite;

public class UtilsEdges extends Sprite {
    public function UtilsEdges() {
    }
}
}

import flash.utils.*;

// Every routed operation is logged with the type and text of the name it was given.
class Recorder extends Proxy {
    public var declared:String = "declared";
    public var log:Array = [];

    public function method(a:int):String {
        return "method " + a;
    }
    private function describe(name:*):String {
        if (name is QName) return "QName " + QName(name).uri + "::" + QName(name).localName;
        return typeof(name) + " " + name;
    }
    override flash_proxy function getProperty(name:*):* {
        log.push("get " + describe(name));
        return "value of " + name;
    }
    override flash_proxy function setProperty(name:*, value:*):void {
        log.push("set " + describe(name) + " = " + value);
    }
    override flash_proxy function hasProperty(name:*):Boolean {
        log.push("has " + describe(name));
        return String(name) == "yes";
    }
    override flash_proxy function deleteProperty(name:*):Boolean {
        log.push("delete " + describe(name));
        return String(name) == "yes";
    }
    override flash_proxy function callProperty(name:*, ...rest):* {
        log.push("call " + describe(name) + " with " + rest.length + " argument(s): [" + rest[0] + "]");
        return rest[0] is Array;
    }
    override flash_proxy function getDescendants(name:*):* {
        log.push("descendants " + describe(name));
        return <list><kid>1</kid><kid>2</kid></list>.kid;
    }
    override flash_proxy function nextNameIndex(index:int):int {
        log.push("next index after " + index);
        return index < 2 ? index + 1 : 0;
    }
    override flash_proxy function nextName(index:int):String {
        return "name" + index;
    }
    override flash_proxy function nextValue(index:int):* {
        return index * 10;
    }
}

// Only getProperty: the rest of the protocol falls to the base methods.
class OnlyGet extends Proxy {
    override flash_proxy function getProperty(name:*):* {
        return "got " + name;
    }
}

// A getProperty that reads itself through the proxy again: the recursion has to end in an error.
class SelfReader extends Proxy {
    override flash_proxy function getProperty(name:*):* {
        return this[name];
    }
}

function errorOf(f:Function):String {
    try {
        return "no error: " + f();
    } catch (e:Error) {
        return Object(e).constructor + " " + e.errorID;
    }
    return "";
}

function count(d:Object):int {
    var n:int = 0;
    for (var k:* in d)
        ++n;
    return n;
}

// ---- Proxy
var recorder:Recorder = new Recorder();
var p:* = recorder;
trace(p.declared, p.method(2));
p.declared = "changed";
trace(p.declared, recorder.log.length);
trace(p.foo, p[3], p["bar"]);
p.foo = 1;
p[7] = "seven";
trace("yes" in p, "no" in p, delete p.yes, delete p.no);
trace(p.f(1, 2), p.g());
var kids:* = p..kid;
trace(kids.length(), kids[1]);
var names:Array = [];
for (var n:* in p)
    names.push(n);
var values:Array = [];
for each (var v:* in p)
    values.push(v);
trace(names, values);
trace(recorder.log.join("\n"));

var onlyGet:* = new OnlyGet();
trace(onlyGet.x);
trace(errorOf(function():* { onlyGet.x = 1; }));
trace(errorOf(function():* { return "x" in onlyGet; }));
trace(errorOf(function():* { return delete onlyGet.x; }));
trace(errorOf(function():* { return onlyGet.f(); }));
trace(errorOf(function():* { for (var k:* in onlyGet) {} return "enumerated"; }));
trace(errorOf(function():* { return new SelfReader().x; }));

// ---- Dictionary
var d:Dictionary = new Dictionary();
d[1] = "int";
d["1"] = "string";
d["01"] = "leading zero";
d[1.0] = "number";
d["1.00"] = "point zeros";
trace(count(d), d[1], d["1"]);
for (var key:* in d)
    trace(typeof(key), key);
d[-1] = "minus int";
d["-1"] = "minus string";
d["a"] = "a";
d["A"] = "A";
trace(count(d), d[-1], d["-1"], d["a"], d["A"]);
d[0] = "zero";
d[-0] = "minus zero";
trace(count(d), d[0]);
var nans:Dictionary = new Dictionary();
for (var i:int = 0; i < 10; ++i)
    nans[NaN] = i;
trace(count(nans), nans[NaN]);
var o1:Object = {};
var o2:Object = {};
var byObject:Dictionary = new Dictionary(true);
byObject[o1] = "first";
byObject[o2] = "second";
byObject[null] = "null";
byObject[undefined] = "undefined";
trace(count(byObject), byObject[o1], byObject[o2], byObject[null], byObject[undefined], o1 in byObject);
trace(delete byObject[{}], delete byObject[o1], count(byObject), byObject[o1]);

// Insertions during a for-in over the same dictionary: the walk ends and never sees a removed entry.
var growing:Dictionary = new Dictionary();
growing["start"] = 0;
var added:int = 0;
var seen:int = 0;
for (var g:* in growing) {
    ++seen;
    while (added < 1000)
        growing[{}] = ++added;
}
trace(count(growing), seen > 0);

// Object encoding keeps the entries of strong and weak dictionaries.
for each (var weak:Boolean in [false, true]) {
    var source:Dictionary = new Dictionary(weak);
    source[1] = "one";
    source["text"] = "text";
    source[o1] = "object";
    var bytes:* = new ByteArray();
    bytes.writeObject([source, o1]);
    bytes.position = 0;
    var back:Array = bytes.readObject();
    var copy:Dictionary = back[0];
    trace(weak, count(copy), copy[1], copy["text"], copy[back[1]], copy is Dictionary);
}

var fresh:* = new ByteArray();
trace(Endian.BIG_ENDIAN, Endian.BIG_ENDIAN == fresh.endian);
