// The compiler's view of the runtime's class (see Event.as).
package flash.events {
public class ProgressEvent extends Event {
    public function ProgressEvent(type:String, bubbles:Boolean = false, cancelable:Boolean = false,
                                  bytesLoaded:Number = 0, bytesTotal:Number = 0) {
        super(type, bubbles, cancelable);
    }
    public function get bytesLoaded():Number { return 0; }
    public function set bytesLoaded(v:Number):void {}
}
}
