package split {
public class Circle extends Shape {
    public var radius:Number = 1;
    override public function area():Number {
        return 3.14159 * radius * radius;
    }
}
}
