// The compiler's view of the runtime's class (see Event.as).
package flash.events {
public class MouseEvent extends Event {
    public function MouseEvent(type:String, bubbles:Boolean = true, cancelable:Boolean = false) {
        super(type, bubbles, cancelable);
    }
    public function get ctrlKey():Boolean { return false; }
    public function set ctrlKey(v:Boolean):void {}
    public function get commandKey():Boolean { return false; }
    public function get controlKey():Boolean { return false; }
    public function get stageX():Number { return 0; }
}
}
