package lookup {
public interface Speaker {
    function speak(word:String):String;
}
}
