// The compiler's view of the runtime's class (see Event.as).
package flash.events {
public class KeyboardEvent extends Event {
    public function KeyboardEvent(type:String, bubbles:Boolean = true, cancelable:Boolean = false,
                                  charCode:uint = 0, keyCode:uint = 0, keyLocation:uint = 0) {
        super(type, bubbles, cancelable);
    }
    public function get charCode():uint { return 0; }
    public function get keyLocation():uint { return 0; }
}
}
