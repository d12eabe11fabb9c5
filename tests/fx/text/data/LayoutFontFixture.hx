@:font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", " -~\u00A0-\u00FF\u2022\u0300-\u036F")
class LayoutSans extends flash.text.Font {}

class LayoutFontFixture {
    static function main() {
        flash.text.Font.registerFont(LayoutSans);
    }
}
