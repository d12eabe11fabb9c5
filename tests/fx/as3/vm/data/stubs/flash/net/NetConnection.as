// The compiler's view of the runtime's NetConnection; left out of every movie (-externs).
package flash.net {
public class NetConnection {
    public function NetConnection() {
    }
}
}
