// The first half of a hierarchy split over two blocks: the base class.
package {
import split.Shape;
public class SplitBase {
    public var shape:Shape = new Shape(3);
}
}
