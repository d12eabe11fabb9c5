// The compiler's view of the runtime's NetStream; left out of every movie (-externs).
package flash.net {
public class NetStream {
    public function NetStream(connection:Object = null, ... rest) {
    }
}
}
