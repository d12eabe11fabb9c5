package {
import flash.display.Sprite;
import flash.events.Event;

public class StatusWindow extends Sprite {
    public var IsStatusWindow:Boolean = true;

    public function StatusWindow() {
        for each (var type:String in ["SetCurrentLanguage", "SetConversionStatus", "RemoveStatusWindow"]) {
            this["addEventListener"](type, received);
        }
    }

    // DisplayStatusWindow is listened for only when a test asks, to show that nothing is built
    // without a listener.
    public function listenForDisplay():void {
        this["addEventListener"]("DisplayStatusWindow", received);
    }

    private function received(e:Event):void {
        trace("statusWindow " + e.type + " " + e.bubbles + " " + e.cancelable + " " + e["message"]);
    }
}
}
