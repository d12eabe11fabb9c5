// Array edges traced from script initialisation: construction, the members, index names, holes,
// the text forms and the sorts.
package {
import flash.display.Sprite;

public class Arrays extends Sprite {
    public function Arrays() {
    }
}
}

function show(a:Array):String {
    var parts:Array = [];
    for (var i:int = 0; i < a.length; i++) {
        parts.push(i in a ? String(a[i]) : "_");
    }
    return a.length + ":" + parts.join(" ");
}

function rangeError(f:Function):String {
    try {
        f();
        return "none";
    } catch (e:Error) {
        return e.toString();
    }
    return "";
}

var x:* = 3;
trace("ctor", show(new Array(x)), show(new Array("3")), show(new Array(1, 2)), show(Array(2)));
trace("ctor errors", rangeError(function():void { new Array(3.5); }), rangeError(function():void { new Array(-1); }),
      rangeError(function():void { new Array(NaN); }), rangeError(function():void { new Array(4294967296); }));
var a:Array = [1, 2];
trace("concat", show(a.concat([3], [4])), a.concat([3], [4])[2] is Array, show(a.concat([3, 4])), show(a.concat()));
trace("indexOf", [1, 2, 3, 4, 5].indexOf(1, -100), [1, 2, 3, 2].lastIndexOf(2), [1, 2, 3, 2].indexOf(2, 2));
var calls:Array = [];
trace("every", [].every(function(v:*, i:uint, o:Array):Boolean { return false; }),
      [1, 2].every(function(v:*, i:uint, o:Array):* { return 1; }),
      show([1, 2, 3].filter(function(v:*, i:uint, o:Array):* { return v == 2 ? true : 1; })),
      show([1, 2, 3].map(function(v:*, i:uint, o:Array):* { return v * 10; })),
      [1, 2].some(function(v:*, i:uint, o:Array):Boolean { return v == 2; }));
try {
    var each:Array = [1, 2, 3];
    each.forEach(function(v:*, i:uint, o:Array):void { calls.push(v); if (v == 2) throw new Error("stop"); });
} catch (e:Error) {
    trace("forEach stopped after", calls.join(","), e.message);
}
var ten:Array = new Array(10);
var removed:Array = ten.splice(0, 1);
var kept:Array = [1, 2, 3];
trace("splice", show(removed), ten.length, kept.splice(), show(kept), show([1, 2, 3, 4].splice(1, 2)),
      show([1, 2, 3].splice(1, -2)));
var sp:Array = [1, 2, 3, 4];
sp.splice(1, 1, "a", "b");
trace("splice insert", show(sp), show([1, 2, 3].slice()), show([1, 2, 3, 4].slice(-2)), show([1, 2, 3].slice(1, -1)));
trace("join", [1, null, undefined, 2].join(), [1, 2].join(undefined), [1, undefined, null, "x"].join(","), [].join());
var holes:Array = [];
holes[3] = "d";
holes[1] = "b";
trace("holes", show(holes), 1 in holes, 0 in holes, 4 in holes, holes.length);
var d:Array = ["a", "b", "c"];
trace("delete", delete d[5], d.length, delete d[1], d.length, show(d));
var names:Array = [];
names["2"] = "s";
names[1.0] = "n";
names["01"] = "p";
names["-1"] = "m";
names[0] = "z";
trace("names", show(names), names["01"], names["-1"], names.length);
var props:Array = ["a", "b"];
props["p"] = "q";
var seen:Array = [];
for (var k:* in props) seen.push(k);
trace("for-in", seen.join(","));
var vals:Array = [];
for each (var v:* in props) vals.push(v);
trace("for-each", vals.join(","));
var len:Array = [1, 2, 3, 4];
len.length = 2;
trace("length", show(len), len.pop(), len.shift(), show(len), [].pop(), [].shift(), [].length);
trace("unshift push", [3].unshift(1, 2), [1].push(2, 3), show([1, 2, 3].reverse()));
var r:Array = [1, 2, 3, 4, 5, 6];
r[7] = 8;
r.reverse();
trace("sparse reverse", show(r), 1 in r);
var untyped:* = [5, 6];
untyped.push(7);
trace("untyped", untyped.join("-"), untyped.length, Array.prototype.join.call([8, 9], "+"));
trace("toString", [1, [2, 3]].toString(), String([4, 5]), [1, 2].toLocaleString());
trace("constants", Array.CASEINSENSITIVE, Array.DESCENDING, Array.UNIQUESORT, Array.RETURNINDEXEDARRAY, Array.NUMERIC);
// sorts
trace("sort", ["b", "B", "a"].sort(), ["b", "B", "a"].sort(Array.CASEINSENSITIVE), [10, 9, 1].sort(), [10, 9, 1].sort(Array.NUMERIC));
trace("sort desc", [10, 9, 1].sort(Array.NUMERIC | Array.DESCENDING), ["a", "c", "b"].sort(Array.DESCENDING));
trace("unique", [1, 2, 1].sort(Array.UNIQUESORT), [3, 1, 2].sort(Array.UNIQUESORT));
var c:Array = ["c", "a", "b"];
trace("indexed", c.sort(Array.RETURNINDEXEDARRAY), c);
var gaps:Array = [];
gaps[0] = 3;
gaps[3] = 1;
gaps.length = 5;
gaps.sort();
trace("gaps", show(gaps));
trace("fn", [3, 1, 2].sort(function(p:*, q:*):Number { return p - q; }), [3, 1, 2].sort(function(p:*, q:*):Number { return q - p; }));
trace("fn zero", [3, 1, 2].sort(function(p:*, q:*):Number { return 0; }));
trace("undefined keys", [undefined, "b", "a"].sort(), [2, undefined, 1].sort(Array.NUMERIC));
var grow:Array = [3, 1, 2];
grow.sort(function(p:*, q:*):Number { for (var j:int = 0; j < 1000; j++) grow.push(j); return p - q; });
trace("pushing comparator", grow.length, grow[0], grow[1], grow[2]);
var shrink:Array = [3, 1, 2, 5, 4];
shrink.sort(function(p:*, q:*):Number { shrink.length = 0; return p - q; });
trace("emptying comparator", shrink.length, shrink.join(","));
var thrown:String = "";
try {
    var sorted:Array = [3, 1, 2];
    sorted.sort(function(p:*, q:*):Number { throw new Error("cmp"); });
} catch (e:Error) {
    thrown = e.message;
}
trace("throwing comparator", thrown);
var recs:Array = [{x: 2, y: "a"}, {x: 1, y: "b"}, {x: 2, y: "c"}, {x: 1, y: "a"}];
recs.sortOn(["x", "y"], [Array.NUMERIC, Array.DESCENDING]);
var out:Array = [];
for each (var o:Object in recs) out.push(o.x + o.y);
trace("sortOn", out.join(","));
recs.sortOn("y");
out = [];
for each (o in recs) out.push(o.x + o.y);
trace("sortOn one", out.join(","), [{x: 1}].sortOn([]), recs.sortOn("x", Array.RETURNINDEXEDARRAY | Array.NUMERIC));
var evil:Array = [1, {toString: function():String { evil.length = 0; return "o"; }}, 3];
trace("emptying toString", evil.join("|"), evil.length);
