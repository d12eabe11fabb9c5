// The compiler's view of the runtime's Sprite: the player library the compiler ships declares no
// display classes, and the programs' main classes extend this one. Left out of every movie (-externs):
// the runtime's own class is the one the movies get.
package flash.display {
public class Sprite {
    public function Sprite() {
    }
}
}
