// The compiler's view of the runtime's Video, which the player library the compiler ships does not
// declare; left out of every movie (-externs). Movies using it are compiled without strict checks,
// so their members need no declarations here.
package flash.media {
public class Video {
    public function Video(... size) {
    }
}
}
