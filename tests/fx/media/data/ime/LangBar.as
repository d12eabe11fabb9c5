package {
import flash.display.Sprite;
import flash.events.Event;

public dynamic class LangBar extends Sprite {
    // Only its presence counts: false still marks the language bar.
    public var isLanguageBar:Boolean = false;
    public var button:Sprite = new Sprite();

    public function LangBar() {
        this["addChild"](button);
        for each (var type:String in ["SetSupportedLanguages", "SetSupportedIMENames", "SetCurrentInputLanguage",
                                      "SetIMEName"]) {
            this["addEventListener"](type, received);
        }
    }

    private function received(e:Event):void {
        trace("langBar " + e.type + " " + e.bubbles + " " + e.cancelable + " " + e["message"]);
    }
}
}
