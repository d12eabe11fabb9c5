package split {
public class Shape {
    public var sides:int;
    public function Shape(n:int = 0) {
        sides = n;
    }
    public function area():Number {
        return 0;
    }
}
}
