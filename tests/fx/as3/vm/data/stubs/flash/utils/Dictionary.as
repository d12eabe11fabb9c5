// The compiler's view of the runtime's Dictionary (see Proxy.as).
package flash.utils {
public dynamic class Dictionary {
    public function Dictionary(weakKeys:Boolean = false) {
    }
}
}
