// The compiler's view of the runtime's class (see Event.as).
package flash.events {
public class FocusEvent extends Event {
    public function FocusEvent(type:String, bubbles:Boolean = true, cancelable:Boolean = false) {
        super(type, bubbles, cancelable);
    }
}
}
