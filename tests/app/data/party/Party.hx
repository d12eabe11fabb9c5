// The party test: a small game-like movie that the real program plays under a virtual display and a
// newcomer sees first. It draws a title in an embedded font, gradient and bitmap fills, a button, a
// list the arrow keys move through once Tab has focused it, an animation that settles after a fixed
// number of frames, a sound on the S key and a save entry written and read back through the shell's
// "Save" service. Every line it traces starts with "party: ". Nothing it draws depends on the clock or
// on chance, so the same inputs give the same frames.
import flash.Lib;
import flash.display.BitmapData;
import flash.display.GradientType;
import flash.display.MovieClip;
import flash.display.Shape;
import flash.display.SimpleButton;
import flash.display.Sprite;
import flash.events.Event;
import flash.events.FocusEvent;
import flash.events.KeyboardEvent;
import flash.events.MouseEvent;
import flash.external.ExternalInterface;
import flash.geom.Matrix;
import flash.media.Sound;
import flash.media.SoundChannel;
import flash.text.Font;
import flash.text.TextField;
import flash.text.TextFieldAutoSize;
import flash.text.TextFormat;

@:font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "a-zA-Z0-9 .:!")
class PartySans extends Font {}

@:bitmap("tile.png")
class Tile extends BitmapData {}

@:sound("beep.wav")
class Beep extends Sound {}

class Party extends MovieClip {
    static inline var ANIMATION_FRAMES = 45;
    static inline var KEY_S = 83;
    static var FRUITS = ["Apple", "Banana", "Cherry", "Damson"];

    var fontName:String;
    var frames = 0;
    var ball:Shape;
    var spinner:Shape;
    var list:Sprite;
    var highlight:Shape;
    var border:Shape;
    var selected = 0;
    var focused = false;
    var clicks = 0;
    var sounds = 0;
    var saveState = "waiting";
    var status:TextField;
    var save:Dynamic;

    static function main() {
        Lib.current.addChild(new Party());
    }

    static function say(text:String) {
        Lib.trace("party: " + text);
    }

    public function new() {
        super();
        Font.registerFont(PartySans);
        fontName = new PartySans().fontName;
        say("start font " + fontName);
        addEventListener(Event.ADDED_TO_STAGE, onStage);
    }

    function label(text:String, size:Int, color:Int, x:Float, y:Float):TextField {
        var field = new TextField();
        field.embedFonts = true;
        field.selectable = false;
        field.mouseEnabled = false;
        field.autoSize = TextFieldAutoSize.LEFT;
        field.defaultTextFormat = new TextFormat(fontName, size, color);
        field.text = text;
        field.x = x;
        field.y = y;
        return field;
    }

    function onStage(_) {
        removeEventListener(Event.ADDED_TO_STAGE, onStage);
        stage.stageFocusRect = false;
        say("stage " + stage.stageWidth + "x" + stage.stageHeight);

        // Backdrop: a vertical gradient over the whole stage.
        var back = new Shape();
        var m = new Matrix();
        m.createGradientBox(1280, 720, Math.PI / 2, 0, 0);
        back.graphics.beginGradientFill(GradientType.LINEAR, [0x1b2440, 0x3a2150], [1, 1], [0, 255], m);
        back.graphics.drawRect(0, 0, 1280, 720);
        back.graphics.endFill();
        addChild(back);

        addChild(label("Party Test", 72, 0xfff4d0, 60, 30));

        // A linear gradient, a radial gradient and a repeated bitmap.
        var shapes = new Shape();
        var g = shapes.graphics;
        m = new Matrix();
        m.createGradientBox(320, 160, 0, 60, 170);
        g.lineStyle(4, 0xffffff);
        g.beginGradientFill(GradientType.LINEAR, [0xff5050, 0xffd040, 0x40c0ff], [1, 1, 1], [0, 128, 255], m);
        g.drawRoundRect(60, 170, 320, 160, 40, 40);
        g.endFill();
        m = new Matrix();
        m.createGradientBox(180, 180, 0, 420, 160);
        g.lineStyle();
        g.beginGradientFill(GradientType.RADIAL, [0xffffff, 0x50e070, 0x104020], [1, 1, 1], [0, 100, 255], m);
        g.drawCircle(510, 250, 90);
        g.endFill();
        var tile = new Tile(0, 0);
        say("tile " + tile.width + "x" + tile.height);
        g.lineStyle(2, 0x000000);
        g.beginBitmapFill(tile, null, true, false);
        g.drawRect(640, 170, 256, 160);
        g.endFill();
        addChild(shapes);

        makeButton();
        makeList();

        // The animation: a ball runs along a track and a square turns, then both settle.
        var track = new Shape();
        track.graphics.lineStyle(2, 0x8090b0);
        track.graphics.moveTo(60, 640);
        track.graphics.lineTo(60 + ANIMATION_FRAMES * 10, 640);
        addChild(track);
        ball = new Shape();
        ball.graphics.beginFill(0xffa030);
        ball.graphics.drawCircle(0, 0, 18);
        ball.graphics.endFill();
        ball.x = 60;
        ball.y = 640;
        addChild(ball);
        spinner = new Shape();
        spinner.graphics.beginFill(0xe05080);
        spinner.graphics.drawRect(-30, -30, 60, 60);
        spinner.graphics.endFill();
        spinner.x = 600;
        spinner.y = 640;
        addChild(spinner);

        status = label("", 24, 0xd0e0ff, 60, 380);
        addChild(status);
        showStatus();

        addEventListener(Event.ENTER_FRAME, onFrame);
        stage.addEventListener(KeyboardEvent.KEY_DOWN, onStageKey);
    }

    function buttonFace(fill:Int, text:String):Sprite {
        var face = new Sprite();
        face.graphics.lineStyle(3, 0xffffff);
        face.graphics.beginFill(fill);
        face.graphics.drawRoundRect(0, 0, 240, 90, 24, 24);
        face.graphics.endFill();
        face.addChild(label(text, 32, 0xffffff, 40, 22));
        return face;
    }

    function makeButton() {
        var hit = new Shape();
        hit.graphics.beginFill(0);
        hit.graphics.drawRect(0, 0, 240, 90);
        hit.graphics.endFill();
        var button = new SimpleButton(buttonFace(0x3060c0, "Press"), buttonFace(0x40a060, "Hover"),
            buttonFace(0xc04040, "Down"), hit);
        button.x = 960;
        button.y = 200;
        button.tabIndex = 2;
        button.addEventListener(MouseEvent.MOUSE_OVER, function(_) say("button over"));
        button.addEventListener(MouseEvent.MOUSE_DOWN, function(_) say("button down"));
        button.addEventListener(MouseEvent.CLICK, function(_) {
            clicks++;
            say("button clicked " + clicks);
            showStatus();
        });
        addChild(button);
    }

    function makeList() {
        list = new Sprite();
        list.x = 960;
        list.y = 340;
        list.graphics.beginFill(0x202838);
        list.graphics.drawRect(0, 0, 240, 200);
        list.graphics.endFill();
        highlight = new Shape();
        highlight.graphics.beginFill(0x5070d0);
        highlight.graphics.drawRect(0, 0, 240, 50);
        highlight.graphics.endFill();
        list.addChild(highlight);
        for (i in 0...FRUITS.length)
            list.addChild(label(FRUITS[i], 28, 0xffffff, 20, i * 50 + 8));
        border = new Shape();
        list.addChild(border);
        list.tabEnabled = true;
        list.tabIndex = 1;
        list.focusRect = false;
        list.addEventListener(FocusEvent.FOCUS_IN, function(_) {
            focused = true;
            say("list focused");
            showList();
        });
        list.addEventListener(FocusEvent.FOCUS_OUT, function(_) {
            focused = false;
            say("list lost focus");
            showList();
        });
        list.addEventListener(KeyboardEvent.KEY_DOWN, onListKey);
        // A click picks the row under the pointer; listening for it also makes the list take the
        // keyboard focus as a button does.
        list.addEventListener(MouseEvent.CLICK, function(e:MouseEvent) {
            var row = Std.int(e.localY / 50);
            if (row < 0 || row >= FRUITS.length) return;
            selected = row;
            say("list clicked " + FRUITS[selected]);
            showList();
        });
        addChild(list);
        showList();
    }

    function showList() {
        highlight.y = selected * 50;
        border.graphics.clear();
        border.graphics.lineStyle(4, focused ? 0xffe040 : 0x607090);
        border.graphics.drawRect(0, 0, 240, 200);
        showStatus();
    }

    function onListKey(e:KeyboardEvent) {
        var next = selected;
        if (e.keyCode == 40) next = selected + 1; // down
        if (e.keyCode == 38) next = selected - 1; // up
        if (next < 0 || next >= FRUITS.length || next == selected) return;
        selected = next;
        say("list selected " + FRUITS[selected]);
        showList();
    }

    function onStageKey(e:KeyboardEvent) {
        if (e.keyCode != KEY_S) return;
        var beep = new Beep();
        var channel:SoundChannel = beep.play();
        sounds++;
        say("sound played " + sounds + " length " + Math.round(beep.length) + " ms channel "
            + (channel != null));
        showStatus();
    }

    function showStatus() {
        if (status == null) return;
        status.text = "List: " + FRUITS[selected] + (focused ? " focused" : "") + "   Clicks: " + clicks
            + "   Sounds: " + sounds + "   Save: " + saveState;
    }

    function onFrame(_) {
        frames++;
        ball.x = 60 + frames * 10;
        spinner.rotation = frames;
        if (frames < ANIMATION_FRAMES) return;
        removeEventListener(Event.ENTER_FRAME, onFrame);
        say("animation done after " + frames + " frames");
        startSave();
    }

    // The shell's save service: the object gets the native methods, prepareDone arrives later.
    function startSave() {
        save = {};
        save.prepareDone = onPrepared;
        ExternalInterface.call("InitializeNativeOverride", "Save", save);
        say("save service " + (save.prepareNative != null ? "installed" : "missing"));
        if (save.prepareNative == null) {
            saveState = "missing";
            showStatus();
            return;
        }
        save.prepareNative();
    }

    function onPrepared(ok:Bool) {
        say("save prepared " + ok);
        if (!ok) {
            saveState = "failed";
            showStatus();
            return;
        }
        var before:Dynamic = save.loadObjectNative("party");
        var visits = before == null ? 1 : Std.int(before.visits) + 1;
        say("save read " + (before == null ? "nothing" : "visits " + before.visits));
        save.saveObjectNative("party", {visits: visits, name: "party test"});
        var back:Dynamic = save.loadObjectNative("party");
        say("save loaded visits " + back.visits + " name " + back.name);
        saveState = "ok";
        showStatus();
        say("ready");
    }
}
