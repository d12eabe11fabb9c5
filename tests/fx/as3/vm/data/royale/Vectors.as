// Vector edges traced from script initialisation: storage and index names, the conversion call and
// type application, the members per element type, and the sorts.
package {
import flash.display.Sprite;

public class Vectors extends Sprite {
    public function Vectors() {
    }
}
}

import split.Shape;

function err(f:Function):String {
    try {
        f();
        return "none";
    } catch (e:Error) {
        return e.toString();
    }
    return "";
}

// storage and element access
var vs:Vector.<String> = new Vector.<String>();
vs.length = 3;
var vn:Vector.<Number> = new Vector.<Number>();
vn.length = 3;
trace("grown", vs[0], vs[2] === null, vs.join("|"), vn.join("|"));
var vi:Vector.<int> = new Vector.<int>();
vi[0] = 5;
trace("write", vi.length, err(function():void { vi[2] = 1; }), vi.length);
var fixed:Vector.<int> = new Vector.<int>(2, true);
trace("fixed", fixed.length, fixed.fixed, err(function():void { fixed[2] = 1; }),
      err(function():void { fixed.length = 3; }), err(function():void { fixed.push(1); }));
fixed.fixed = false;
fixed.push(7);
trace("unfixed", fixed.join(","), fixed.fixed);
trace("read", err(function():void { var x:int = vi[1]; }), 1 in vi, 0 in vi);
var d:Vector.<int> = Vector.<int>([1, 2, 3]);
trace("delete", delete d[0], d.join(","), delete d[5], d.length);
var df:Vector.<int> = new Vector.<int>(3, true);
trace("delete fixed", delete df[0], df.length, df.fixed);
var named:Vector.<int> = Vector.<int>([0, 1, 2, 3]);
named["2"] = 20;
trace("index names", named["2"], named["2.00"], named["02"], named[2]);
named["2.5"] = 7;
named["x"] = 8;
named["-1"] = 9;
trace("plain names", named["2.5"], named["x"], named["-1"], named.length);
var objects:Vector.<Object> = new Vector.<Object>();
trace("object names", err(function():void { objects["x"] = 1; }), err(function():void { objects["2.5"] = 1; }),
      err(function():void { objects["-1"] = 1; }));
var keys:Array = [];
for (var k:* in Vector.<String>(["a", "b"])) keys.push(k + ":" + (k is uint));
var values:Array = [];
for each (var v:* in Vector.<String>(["a", "b"])) values.push(v);
trace("enumerate", keys.join(","), values.join(","));
var coerced:Vector.<int> = new Vector.<int>();
var s12:* = "12";
var sx:* = "x";
coerced[0] = s12;
coerced[1] = sx;
var shapes:Vector.<Shape> = new Vector.<Shape>();
var plain:* = {};
trace("coerce", coerced.join(","), err(function():void { shapes[0] = plain; }), shapes.length);

// the conversion call and type application
var converted:Vector.<int> = Vector.<int>([1, "2", 3.7]);
var five:* = 5;
trace("convert", converted.join(","), Vector.<int>(converted) === converted, err(function():void { Vector.<int>(five); }),
      Vector.<int>(null));
var strings:Vector.<String> = Vector.<String>([1, null]);
trace("convert strings", strings.length, strings[0], strings[1] === null);
var numbers:Vector.<Number> = Vector.<Number>(converted);
numbers[0] = 0.5;
trace("convert copies", numbers.join(","), converted.join(","));
var VI:* = Vector.<int>;
trace("convert count", err(function():void { VI(); }), err(function():void { VI([1], [2]); }));
trace("classes", Vector.<Shape> === Vector.<Shape>, Vector.<*> === Vector.<Object>, Vector.<int> === Vector.<uint>,
      new Vector.<Shape>() is Vector.<Shape>, new Vector.<int>() is Vector.<uint>);
trace("class names", String(Vector.<Shape>), String(Vector.<Vector.<int>>), String(Vector.<int>));

// callbacks
var three:Vector.<int> = Vector.<int>([1, 2, 3]);
var empty:Vector.<int> = new Vector.<int>();
trace("every empty", empty.every(function(x:int, i:uint, o:Vector.<int>):Boolean { return false; }, null),
      three.every(null, null), three.some(null, null), three.filter(null, null).length, three.map(null, null).length);
trace("non-boolean", three.every(function(x:int, i:uint, o:Vector.<int>):* { return 1; }, null),
      three.some(function(x:int, i:uint, o:Vector.<int>):* { return 1; }, null),
      three.filter(function(x:int, i:uint, o:Vector.<int>):* { return 1; }, null).length,
      three.some(function(x:int, i:uint, o:Vector.<int>):* { return x == 2; }, null));
var notFunction:* = 5;
trace("not callable", err(function():void { three.every(notFunction, null); }), err(function():void { three.some(notFunction, null); }),
      err(function():void { three.forEach(notFunction, null); }));
var self:Function = function(x:int, i:uint, o:Vector.<int>):void { selfSeen = this === self; };
var selfSeen:Boolean = false;
three.forEach(self, null);
trace("this", selfSeen);
trace("map", three.map(function(x:int, i:uint, o:Vector.<int>):* { return "7"; }, null).join(","),
      three.map(function(x:int, i:uint, o:Vector.<int>):* { return {}; }, null).join(","),
      three.filter(function(x:int, i:uint, o:Vector.<int>):Boolean { return x != 2; }, null).join(","));
var shrinking:Vector.<int> = Vector.<int>([1, 2, 3, 4]);
var visited:Array = [];
trace("shrinking every", shrinking.every(function(x:int, i:uint, o:Vector.<int>):Boolean { visited.push(x); o.length = 1; return true; }, null),
      visited.join(","));
shrinking = Vector.<int>([1, 2, 3, 4]);
visited = [];
shrinking.forEach(function(x:int, i:uint, o:Vector.<int>):void { visited.push(x); if (i == 0) o.length = 0; }, null);
trace("emptying forEach", visited.join(","), shrinking.length);
shrinking = Vector.<int>([1, 2]);
trace("growing map", shrinking.map(function(x:int, i:uint, o:Vector.<int>):int { if (o.length < 4) o.push(x * 10); return x; }, null).join(","));

// push, unshift, concat, pop, shift, reverse
var pu:Vector.<int> = new Vector.<int>();
pu.push(1, sx, 3);
trace("push", pu.join(","), err(function():void { pu.unshift(1, sx); }), pu.join(","), pu.unshift(8, 9), pu.join(","));
var vu:Vector.<uint> = Vector.<uint>([1]);
trace("concat", err(function():void { three.concat([1]); }), err(function():void { three.concat(vu); }),
      err(function():void { three.concat(five); }), err(function():void { three.concat(null); }),
      three.concat(Vector.<int>([4, 5]), Vector.<int>([6])).join(","), three.concat() !== three, three.concat().join(","));
trace("pop", new Vector.<Number>().pop(), new Vector.<String>().pop() === "", new Vector.<int>().shift(),
      new Vector.<uint>().pop(), new Vector.<Object>().pop(), err(function():void { new Vector.<int>(0, true).pop(); }));
var nulls:Vector.<String> = new Vector.<String>(2);
trace("pop null", nulls.pop() === null, nulls.shift() === null, nulls.length);
trace("reverse", Vector.<String>(["a", "b", "c"]).reverse().join(","), Vector.<Object>([1, "b", null]).reverse().join(","),
      new Vector.<int>().reverse().length, Vector.<Number>([1.5, 2.5]).reverse().join(","));

// slice, splice, indexOf, lastIndexOf, join
function fiveOf():Vector.<int> {
    return Vector.<int>([1, 2, 3, 4, 5]);
}
trace("slice", fiveOf().slice(-2).join(","), fiveOf().slice(1, -1).join(","), fiveOf().slice(3, 1).length, fiveOf().slice().join(","));
var sp:Vector.<int> = fiveOf();
trace("splice", sp.splice(1).join(","), sp.join(","));
sp = fiveOf();
trace("splice last", sp.splice(-1, 1).join(","), sp.join(","));
sp = fiveOf();
trace("splice errors", err(function():void { sp.splice(2, 10); }), err(function():void { sp.splice(10, 0, 9); }), sp.join(","));
trace("splice before start", sp.splice(-10).length, sp.join(","));
trace("splice huge count", sp.splice(2, 0xFFFFFFFF).join(","), sp.join(","));
sp = fiveOf();
trace("splice insert", sp.splice(1, 2, 9, 8).join(","), sp.join(","), err(function():void { sp.splice(0, 1, sx); }), sp.join(","));
trace("splice fixed", err(function():void { new Vector.<int>(2, true).splice(0, 0); }));
trace("indexOf", fiveOf().indexOf(4, -2), fiveOf().indexOf(1, -2), Vector.<Object>([1, 2, 3, 4, 5]).indexOf(4, -2),
      Vector.<Number>([NaN]).indexOf(NaN), Vector.<String>(["a", "b"]).indexOf("b"));
trace("lastIndexOf", Vector.<int>([1, 2, 1]).lastIndexOf(1), Vector.<int>([1, 2, 1]).lastIndexOf(1, -2),
      empty.lastIndexOf(0), Vector.<Object>([1, 2, 1]).lastIndexOf(1, -1), Vector.<Object>([1, 2, 1]).lastIndexOf(1));
var withNull:Vector.<String> = Vector.<String>(["a", null]);
trace("join", three.join(""), three.join(), withNull.toString(), withNull.toLocaleString(), String(Vector.<Number>([0.5, 1])));

// sorts
trace("sort ints", Vector.<int>([10, 9, 1]).sort(0).join(","), Vector.<int>([10, 9, 1]).sort(Array.NUMERIC).join(","),
      Vector.<int>([10, 9, 1]).sort(Array.NUMERIC | Array.DESCENDING).join(","));
trace("sort strings", Vector.<String>(["b", "A", "a"]).sort(0).join(","),
      Vector.<String>(["b", "A", "a"]).sort(Array.CASEINSENSITIVE).join(","),
      Vector.<String>(["10", "9", "1"]).sort(Array.NUMERIC).join(","));
var dup:Vector.<int> = Vector.<int>([3, 1, 3]);
var distinct:Vector.<int> = Vector.<int>([3, 1, 2]);
trace("unique", dup.sort(Array.UNIQUESORT), dup.join(","), distinct.sort(Array.UNIQUESORT) === distinct, distinct.join(","));
var fixedSort:Vector.<int> = Vector.<int>([3, 1, 2]);
fixedSort.fixed = true;
var indexed:* = fixedSort.sort(Array.RETURNINDEXEDARRAY | Array.NUMERIC);
trace("indexed", indexed.join(","), indexed is Vector.<int>, indexed !== fixedSort, fixedSort.join(","));
trace("fixed in place", fixedSort.sort(Array.NUMERIC) === fixedSort, fixedSort.join(","));
trace("comparator", Vector.<int>([3, 1, 2]).sort(function(p:int, q:int):Number { return p - q; }).join(","),
      Vector.<int>([3, 1, 2]).sort(function(p:int, q:int):Number { return 0; }).join(","),
      Vector.<Object>(["b", 1, "a"]).sort(null).join(","), Vector.<Object>(["b", 1, "a"]).sort(undefined).join(","));
var emptying:Vector.<int> = Vector.<int>([5, 4, 3, 2, 1, 9, 8, 7, 6, 10, 12, 11]);
emptying.sort(function(p:int, q:int):Number { emptying.length = 0; return p - q; });
trace("emptying comparator", emptying.length, emptying.join(","));
var pushing:Vector.<int> = Vector.<int>([3, 1, 2]);
pushing.sort(function(p:int, q:int):Number { pushing.push(0); return p - q; });
trace("pushing comparator", pushing.join(","));
var throwing:Vector.<int> = Vector.<int>([3, 1, 2]);
trace("throwing comparator", err(function():void { throwing.sort(function(p:int, q:int):Number { throw new Error("cmp"); }); }),
      throwing.join(","));
var evil:Vector.<Object> = Vector.<Object>([1, {toString: function():String { evil.length = 0; return "o"; }}, 3]);
trace("emptying toString", evil.join("|"), evil.length);
var setter:Vector.<int> = Vector.<int>([1]);
var emptier:Object = {valueOf: function():int { setter.length = 0; return 4; }};
trace("emptying valueOf", err(function():void { setter[0] = emptier; }), setter.length);
