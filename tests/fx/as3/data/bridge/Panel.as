// A dynamic clip the host attaches by class name: sticky variables land on it.
package {
import flash.display.Sprite;

public dynamic class Panel extends Sprite {
    public var title:String = "";
}
}
