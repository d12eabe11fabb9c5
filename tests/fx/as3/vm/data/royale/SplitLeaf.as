// The second half: a subclass of the first half's class.
package {
import split.Circle;
public class SplitLeaf {
    public var circle:Circle = new Circle();
}
}
