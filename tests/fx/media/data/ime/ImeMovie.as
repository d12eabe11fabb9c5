// The IME movie the IME manager's tests load: a root with Init and the methods the host invokes,
// a language bar and a status window that trace the notifications they get.
package {
import flash.display.Sprite;

public dynamic class ImeMovie extends Sprite {
    public var langBar:LangBar = new LangBar();
    public var statusWindow:StatusWindow = new StatusWindow();
    public var panel:Object = {inner: {Three: function(x:*):void {
        trace("Three " + x);
    }}, Two: function(x:*):void {
        trace("Two " + x);
    }};
    public var missing:Object = null;

    public function ImeMovie() {
        this["addChild"](langBar);
        this["addChild"](statusWindow);
    }

    public function Init():void {
        trace("Init " + (typeof this["SendIMEMessage"]));
    }

    public function One(x:*):void {
        trace("One " + x);
    }
}
}
