package lookup {
public final class Shouter implements Speaker {
    public function speak(word:String):String {
        return word + "!";
    }
}
}
