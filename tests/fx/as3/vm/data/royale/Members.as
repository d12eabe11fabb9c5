// What the Haxe compiler does not emit: const traits (instance, static and file level), private and
// protected members, and a namespace constant.
package {

public class Members {
    public static const LIMIT:int = 7;
    public static const RATIO:Number = 0.5;
    private static const SECRET:String = "s";
    public namespace extra = "http://example.org/extra";

    public const id:uint = 3000000000;
    private var count:int = 0;
    protected var label:String;

    public function Members() {
        label = GREETING;
        bump(LIMIT);
    }

    private function bump(n:int = 1):void {
        count += n;
    }

    protected function describe():String {
        return label + count + SECRET + RATIO;
    }

    extra function tagged():Boolean {
        return true;
    }
}
}

const GREETING:String = "hello";
