package lookup {
public class Derived extends Base implements Speaker {
    private var mine:int = 20;

    public function Derived() {
        super();
    }

    override public function name():String {
        return "derived:" + super.name();
    }

    public function baseName():String {
        return super.name() + grow(mine);
    }

    public function speak(word:String):String {
        return word + mine;
    }

    override inside function secret():int {
        return super.inside::secret() + mine;
    }
}
}
