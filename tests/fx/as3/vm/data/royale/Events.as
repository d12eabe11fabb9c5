// Event and EventDispatcher edges traced from script initialisation.
package {
import flash.display.Sprite;

public class Events extends Sprite {
    public function Events() {
    }
}
}

import flash.events.*;

function err(f:Function):String {
    try {
        f();
        return "none";
    } catch (e:Error) {
        return e.toString();
    }
    return "";
}

class Tagged extends Event {
    public var tag:String;
    public function Tagged(type:String, tag:String) {
        super(type, true, true);
        this.tag = tag;
    }
    override public function clone():Event {
        return new Tagged(type, tag + "+");
    }
}

class Plain extends Event {
    public function Plain(type:String) {
        super(type);
    }
}

var calls:Array = [];
function l1(e:Event):void { calls.push(1); }
function l2(e:Event):void { calls.push(2); }
function l3(e:Event):void { calls.push(3); }
function l4(e:Event):void { calls.push(4); }

var d:EventDispatcher = new EventDispatcher();
d.addEventListener("x", l1);
d.addEventListener("x", l2, false, 5);
d.addEventListener("x", l3);
d.addEventListener("x", l4, false, 5);
d.addEventListener("x", l1, false, 9);
trace("priorities", d.dispatchEvent(new Event("x")), calls.join(","));
d.removeEventListener("x", l2, true);
calls = [];
d.dispatchEvent(new Event("x"));
trace("capture removal", calls.join(","));
trace("queries", d.hasEventListener("x"), d.willTrigger("x"), d.hasEventListener("y"), d.willTrigger("y"));

// The list is copied before the calls: a removed listener still runs, an added one waits.
var d1:EventDispatcher = new EventDispatcher();
calls = [];
d1.addEventListener("s", function(e:Event):void {
    calls.push("a");
    d1.removeEventListener("s", l2);
    d1.addEventListener("s", l3);
});
d1.addEventListener("s", l2);
d1.dispatchEvent(new Event("s"));
trace("snapshot", calls.join(","));
calls = [];
d1.dispatchEvent(new Event("s"));
trace("next dispatch", calls.join(","));

calls = [];
var d2:EventDispatcher = new EventDispatcher();
d2.addEventListener("s", function(e:Event):void { calls.push("a"); e.stopImmediatePropagation(); });
d2.addEventListener("s", function(e:Event):void { calls.push("b"); });
d2.dispatchEvent(new Event("s"));
trace("stop immediate", calls.join(","));

// A dispatched event goes out again as a copy.
var seen:Array = [];
var d3:EventDispatcher = new EventDispatcher();
d3.addEventListener("y", function(e:Event):void { seen.push(e); });
var ev:Event = new Event("y", true, true);
ev.stopPropagation();
d3.dispatchEvent(ev);
d3.dispatchEvent(ev);
trace("redispatch", seen[0] == ev, seen[1] == ev, seen[1].type, seen[1].target == d3, seen[1].cancelable);

var tags:Array = [];
d3.addEventListener("z", function(e:Event):void { tags.push(Tagged(e).tag); });
var t:Tagged = new Tagged("z", "t");
d3.dispatchEvent(t);
d3.dispatchEvent(t);
trace("script clone", tags.join(","));
var p:Plain = new Plain("w");
trace("plain clone", p.clone() is Plain, p.clone() is Event, p.clone().type);

var E:Class = Event;
trace("errors", err(function():void { new E(); }), err(function():void { d.dispatchEvent(null); }),
      err(function():void { new KeyboardEvent("keyPress"); }));
var ep:Object = EventPhase;
trace("phases", EventPhase.CAPTURING_PHASE, EventPhase.AT_TARGET, EventPhase.BUBBLING_PHASE,
      err(function():void { ep.AT_TARGET = 5; }));
var q:Event = new Event("q");
trace("format", q.formatToString("Q"), q.formatToString("Q", "type"),
      q.formatToString("Q", "type", "type", "type", "type", "type", "type", "type", "type", "type"),
      err(function():void { q.formatToString("Q", "nothing"); }));
trace("null type", new Event(null).type, new Event(null).toString());
var k:KeyboardEvent = new KeyboardEvent("keyUp", true, false, 65);
trace("key", k.charCode, k.keyLocation, k.bubbles, new FocusEvent("focusIn").bubbles, new MouseEvent("click").bubbles);
var m:MouseEvent = new MouseEvent("click");
m.ctrlKey = true;
trace("mouse", m.commandKey, m.controlKey, m.stageX, m.toString());
var pe:ProgressEvent = new ProgressEvent("progress", false, false, 5000000000);
trace("progress", pe.bytesLoaded);
pe.bytesLoaded = 5000000000;
trace("progress set", pe.bytesLoaded);
pe.bytesLoaded = -1;
trace("progress negative", pe.bytesLoaded == 18446744073709551615);

// A listener's error is reported and the dispatching script goes on; its later listeners do not run.
var d4:EventDispatcher = new EventDispatcher();
d4.addEventListener("t", function(e:Event):void { throw new Error("inside"); });
d4.addEventListener("t", function(e:Event):void { trace("not reached"); }, false, -1);
trace("throwing listener", d4.dispatchEvent(new Event("t")));

// A listener dispatching to itself ends at the stack limit, reported once.
var depth:int = 0;
var d5:EventDispatcher = new EventDispatcher();
d5.addEventListener("r", function(e:Event):void {
    depth++;
    d5.dispatchEvent(new Event("r"));
});
d5.dispatchEvent(new Event("r"));
trace("recursion", depth > 100, depth <= 1024);
