// flash.system and flash.ui edges traced from script initialisation. The player library declares
// neither package, so the program is compiled without strict checks and names no type of theirs.
package {
import flash.display.Sprite;

public class SystemUI extends Sprite {
    public function SystemUI() {
    }
}
}

import flash.system.*;
import flash.ui.*;
import flash.utils.*;

function codes(s:String):String {
    var out:Array = [];
    for (var i:int = 0; i < s.length; ++i)
        out.push(s.charCodeAt(i).toString(16));
    return out.join(" ");
}

// Keys: codes, names and the private-use strings.
trace(Keyboard.A, Keyboard.NUMBER_0, Keyboard.NUMPAD_9, Keyboard.F15, Keyboard.NUMPAD, Keyboard.COMMAND);
trace(Keyboard.KEYNAME_F35, Keyboard.KEYNAME_SYSTEM, Keyboard.KEYNAME_MODESWITCH);
trace(codes(Keyboard.STRING_UPARROW), codes(Keyboard.STRING_F1), codes(Keyboard.STRING_MODESWITCH));
trace(Keyboard.capsLock, Keyboard.numLock, Keyboard.isAccessible(), Keyboard.CharCodeStrings);
trace(KeyLocation.STANDARD, KeyLocation.LEFT, KeyLocation.RIGHT, KeyLocation.NUM_PAD);

// The cursor: exact names only.
for each (var name:String in ["ibeam", "button", "AUTO", "Hand", "hand", "arrow", MouseCursor.AUTO]) {
    Mouse.cursor = name;
    trace(name, Mouse.cursor);
}
Mouse.hide();
Mouse.show();

// No multitouch interface in a headless run.
Multitouch.inputMode = MultitouchInputMode.GESTURE;
trace(Multitouch.inputMode, Multitouch.maxTouchPoints, Multitouch.supportedGestures.length,
      Multitouch.supportsGestureEvents, Multitouch.supportsTouchEvents);

// Context menus show nothing and hand out fresh objects.
var menu:* = new ContextMenu();
var items:* = menu.builtInItems;
items.zoom = false;
trace(items == menu.builtInItems, menu.builtInItems.zoom, items.zoom, menu.customItems.length);
var clip:* = new ContextMenuClipboardItems();
trace(clip.copy, clip.paste, clip.selectAll);

// The player's description of itself.
trace(Capabilities.version, Capabilities.os, Capabilities.manufacturer, Capabilities.playerType);
trace(Capabilities.screenResolutionX, "[" + Capabilities.language + "]", Capabilities.hasIME);

// Domains: a new wrapper on every read, the same classes through each.
var a:* = ApplicationDomain.currentDomain;
var b:* = ApplicationDomain.currentDomain;
trace(a == b, a.getDefinition("flash.display.Sprite") == b.getDefinition("flash.display::Sprite"));
trace(a.getDefinition("no.such.Thing"), a.hasDefinition("no.such.Thing"), a.hasDefinition("SystemUI"));
trace(new ApplicationDomain().parentDomain.hasDefinition("SystemUI"));
var context:* = new LoaderContext(true, a);
trace(context.checkPolicyFile, context.applicationDomain == a, context.securityDomain);

// Both forms of the multi-byte escapes.
trace(escapeMultiByte("a \u00e9\u20ac"), codes(unescapeMultiByte("%u20AC%E9")), "[" + unescapeMultiByte("a%zz") + "]");
System.useCodePage = true;
trace(escapeMultiByte("a \u00e9"), codes(unescapeMultiByte("%C3%A9")), "[" + unescapeMultiByte("a%zzb") + "]");
System.useCodePage = false;
trace(System.totalMemory > 0);
