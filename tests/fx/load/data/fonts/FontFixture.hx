@:font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "a-zA-Z0-9")
class EmbeddedSans extends flash.text.Font {}

class FontFixture {
    static function main() {
        flash.text.Font.registerFont(EmbeddedSans);
    }
}
