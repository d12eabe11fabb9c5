// The compiler's view of the runtime's ByteArray, which the player library the compiler ships does
// not declare; left out of the movie (-externs): the runtime's own class is the one it gets.
package flash.utils {
public class ByteArray {
    public function ByteArray() {
    }
}
}
