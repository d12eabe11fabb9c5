/*
 * Turns one list of names into two things that must agree: an unsigned enumerator for each name
 * and a compile-time table of texts, where the enumerator is the index of its text. Both are made
 * from the same list macros, expanded with a different X each time, so a name is added or moved in
 * one place and its number and text follow together. A second, short list is numbered straight
 * after the first. Other code picks a name by enumerator, as the broadcaster does when it asks the
 * script globals for Builtin_listeners. A static check at the end pins the size of the first list
 * and the edge of the class range.
 */
#pragma once
// The fixed names of the older script engine, interned once per movie by its script globals and
// used by index; indices 1 to 45 are the built-in class ids.
#include <array>

namespace Lodestone::Fx::AS2
{

// The fixed names, in index order; indices 1 to 45 are the class ids.
#define LS_AS2_BUILTIN_NAMES(X)                                                                              \
    X(Empty, "")                                                                                             \
    X(Object, "Object")                                                                                      \
    X(Array, "Array")                                                                                        \
    X(String, "String")                                                                                      \
    X(Number, "Number")                                                                                      \
    X(Boolean, "Boolean")                                                                                    \
    X(MovieClip, "MovieClip")                                                                                \
    X(Function, "Function")                                                                                  \
    X(Sound, "Sound")                                                                                        \
    X(Button, "Button")                                                                                      \
    X(TextField, "TextField")                                                                                \
    X(Color, "Color")                                                                                        \
    X(Transform, "Transform")                                                                                \
    X(Matrix, "Matrix")                                                                                      \
    X(Point, "Point")                                                                                        \
    X(Rectangle, "Rectangle")                                                                                \
    X(ColorTransform, "ColorTransform")                                                                      \
    X(capabilities, "capabilities")                                                                          \
    X(Stage, "Stage")                                                                                        \
    X(AsBroadcaster, "AsBroadcaster")                                                                        \
    X(Date, "Date")                                                                                          \
    X(Selection, "Selection")                                                                                \
    X(IME, "IME")                                                                                            \
    X(XML, "XML")                                                                                            \
    X(XMLNode, "XMLNode")                                                                                    \
    X(Math, "Math")                                                                                          \
    X(Key, "Key")                                                                                            \
    X(Mouse, "Mouse")                                                                                        \
    X(ExternalInterface, "ExternalInterface")                                                                \
    X(MovieClipLoader, "MovieClipLoader")                                                                    \
    X(BitmapData, "BitmapData")                                                                              \
    X(LoadVars, "LoadVars")                                                                                  \
    X(TextFormat, "TextFormat")                                                                              \
    X(StyleSheet, "StyleSheet")                                                                              \
    X(NetConnection, "NetConnection")                                                                        \
    X(NetStream, "NetStream")                                                                                \
    X(Video, "Video")                                                                                        \
    X(BitmapFilter, "BitmapFilter")                                                                          \
    X(DropShadowFilter, "DropShadowFilter")                                                                  \
    X(GlowFilter, "GlowFilter")                                                                              \
    X(BlurFilter, "BlurFilter")                                                                              \
    X(BevelFilter, "BevelFilter")                                                                            \
    X(ColorMatrixFilter, "ColorMatrixFilter")                                                                \
    X(TextSnapshot, "TextSnapshot")                                                                          \
    X(SharedObject, "SharedObject")                                                                          \
    X(LocManager, "LocManager")                                                                              \
    X(unknown, "<unknown>")                                                                                  \
    X(badType, "<bad type>")                                                                                 \
    X(angleUndefined, "<undefined>")                                                                         \
    X(dot, ".")                                                                                              \
    X(dotDot, "..")                                                                                          \
    X(undefined, "undefined")                                                                                \
    X(null, "null")                                                                                          \
    X(true, "true")                                                                                          \
    X(false, "false")                                                                                        \
    X(string, "string")                                                                                      \
    X(number, "number")                                                                                      \
    X(boolean, "boolean")                                                                                    \
    X(movieclip, "movieclip")                                                                                \
    X(object, "object")                                                                                      \
    X(function, "function")                                                                                  \
    X(this, "this")                                                                                          \
    X(super, "super")                                                                                        \
    X(global, "_global")                                                                                     \
    X(root, "_root")                                                                                         \
    X(parent, "_parent")                                                                                     \
    X(level0, "_level0")                                                                                     \
    X(level0Dot, "_level0.")                                                                                 \
    X(arguments, "arguments")                                                                                \
    X(callee, "callee")                                                                                      \
    X(caller, "caller")                                                                                      \
    X(fxExtensions, "fxExtensions")                                                                          \
    X(noInvisibleAdvance, "noInvisibleAdvance")                                                              \
    X(continueAnimation, "continueAnimation")                                                                \
    X(NaN, "NaN")                                                                                            \
    X(Infinity, "Infinity")                                                                                  \
    X(minusInfinity, "-Infinity")                                                                            \
    X(prototype, "prototype")                                                                                \
    X(proto, "__proto__")                                                                                    \
    X(constructor, "constructor")                                                                            \
    X(constructorInternal, "__constructor__")                                                                \
    X(listeners, "_listeners")                                                                               \
    X(resolve, "__resolve")                                                                                  \
    X(typeFunction, "[type Function]")                                                                       \
    X(typeObject, "[type Object]")                                                                           \
    X(objectObject, "[object Object]")                                                                       \
    X(toString, "toString")                                                                                  \
    X(valueOf, "valueOf")                                                                                    \
    X(onSetFocus, "onSetFocus")                                                                              \
    X(onKillFocus, "onKillFocus")                                                                            \
    X(INVALID, "INVALID")                                                                                    \
    X(onPress, "onPress")                                                                                    \
    X(onRelease, "onRelease")                                                                                \
    X(onReleaseOutside, "onReleaseOutside")                                                                  \
    X(onRollOver, "onRollOver")                                                                              \
    X(onRollOut, "onRollOut")                                                                                \
    X(onDragOver, "onDragOver")                                                                              \
    X(onDragOut, "onDragOut")                                                                                \
    X(atKeyPress, "@keyPress@")                                                                              \
    X(atInitialize, "@initialize@")                                                                          \
    X(onLoad, "onLoad")                                                                                      \
    X(onUnload, "onUnload")                                                                                  \
    X(onEnterFrame, "onEnterFrame")                                                                          \
    X(onMouseDown, "onMouseDown")                                                                            \
    X(onMouseUp, "onMouseUp")                                                                                \
    X(onMouseMove, "onMouseMove")                                                                            \
    X(onMouseWheel, "onMouseWheel")                                                                          \
    X(onKeyDown, "onKeyDown")                                                                                \
    X(onKeyUp, "onKeyUp")                                                                                    \
    X(onData, "onData")                                                                                      \
    X(onConstruct, "onConstruct")                                                                            \
    X(onLoadStart, "onLoadStart")                                                                            \
    X(onLoadError, "onLoadError")                                                                            \
    X(onLoadProgress, "onLoadProgress")                                                                      \
    X(onLoadInit, "onLoadInit")                                                                              \
    X(onSockClose, "onSockClose")                                                                            \
    X(onSockConnect, "onSockConnect")                                                                        \
    X(onSockData, "onSockData")                                                                              \
    X(onSockXML, "onSockXML")                                                                                \
    X(onXMLLoad, "onXMLLoad")                                                                                \
    X(onXMLData, "onXMLData")                                                                                \
    X(onPressAux, "onPressAux")                                                                              \
    X(onReleaseAux, "onReleaseAux")                                                                          \
    X(onReleaseOutsideAux, "onReleaseOutsideAux")                                                            \
    X(onDragOverAux, "onDragOverAux")                                                                        \
    X(onDragOutAux, "onDragOutAux")                                                                          \
    X(width, "width")                                                                                        \
    X(height, "height")                                                                                      \
    X(useHandCursor, "useHandCursor")                                                                        \
    X(x, "x")                                                                                                \
    X(y, "y")                                                                                                \
    X(xMin, "xMin")                                                                                          \
    X(xMax, "xMax")                                                                                          \
    X(yMin, "yMin")                                                                                          \
    X(yMax, "yMax")                                                                                          \
    X(hitArea, "hitArea")                                                                                    \
    X(setCursorType, "setCursorType")                                                                        \
    X(LEFT, "LEFT")                                                                                          \
    X(RIGHT, "RIGHT")                                                                                        \
    X(MIDDLE, "MIDDLE")                                                                                      \
    X(ARROW, "ARROW")                                                                                        \
    X(HAND, "HAND")                                                                                          \
    X(IBEAM, "IBEAM")                                                                                        \
    X(Digit0, "0")                                                                                           \
    X(Digit1, "1")                                                                                           \
    X(Digit2, "2")                                                                                           \
    X(Digit3, "3")                                                                                           \
    X(Digit4, "4")                                                                                           \
    X(Digit5, "5")                                                                                           \
    X(Digit6, "6")                                                                                           \
    X(Digit7, "7")                                                                                           \
    X(rendererString, "rendererString")                                                                      \
    X(rendererFloat, "rendererFloat")                                                                        \
    X(disableBatching, "disableBatching")                                                                    \
    X(Amp, "Amp")                                                                                            \
    X(length, "length")                                                                                      \
    X(normal, "normal")                                                                                      \
    X(normal2, "normal")                                                                                     \
    X(layer, "layer")                                                                                        \
    X(multiply, "multiply")                                                                                  \
    X(screen, "screen")                                                                                      \
    X(lighten, "lighten")                                                                                    \
    X(darken, "darken")                                                                                      \
    X(difference, "difference")                                                                              \
    X(add, "add")                                                                                            \
    X(subtract, "subtract")                                                                                  \
    X(invert, "invert")                                                                                      \
    X(alpha, "alpha")                                                                                        \
    X(erase, "erase")                                                                                        \
    X(overlay, "overlay")                                                                                    \
    X(hardlight, "hardlight")                                                                                \
    X(Sun, "Sun")                                                                                            \
    X(Mon, "Mon")                                                                                            \
    X(Tue, "Tue")                                                                                            \
    X(Wed, "Wed")                                                                                            \
    X(Thu, "Thu")                                                                                            \
    X(Fri, "Fri")                                                                                            \
    X(Sat, "Sat")

// Texts the value conversions use beyond the fixed names.
#define LS_AS2_EXTRA_NAMES(X)                                                                                \
    X(property, "[property]")                                                                                \
    X(resolveHandler, "[resolveHandler]")

// The enum is unscoped, so an enumerator serves as an array index without a cast, and its
// enumerators land in the namespace itself, where the Builtin_ prefix keeps them apart. The prefix
// also makes identifiers of ids that are keywords, such as true, false and this. Ids are
// case-sensitive: Builtin_Object is 1, a class, while Builtin_object is 59, the plain text
// "object"; Builtin_String is 3 and Builtin_string is 55. An id need not spell its text either:
// Builtin_proto stands for "__proto__" and Builtin_dot for ".", so check the list before choosing
// one.
enum BuiltinName : unsigned
{
// Makes one enumerator of one list entry and ignores the text: X(Array, "Array") becomes
// Builtin_Array followed by a comma. The comma belongs to the expansion because the list has no
// separators of its own. Since id is an operand of ##, it is pasted as written and not expanded
// first, so a macro called INVALID in some other header would not alter Builtin_INVALID. Ids must
// differ even where texts are equal: "normal" is listed twice, at 156 and 157, and the second
// entry is therefore called normal2. Repeating an id would not compile.
#define LS_AS2_NAME_ENUM(id, text) Builtin_##id,
    // No entry has an initializer, so the numbering starts at 0 with Builtin_Empty and rises by
    // one in list order: Object is 1, Array is 2, listeners is 81 and Sat is 177.
    // Builtin_FixedCount comes directly after the last name and so takes 178, the number of fixed
    // names with the empty one included. Position is value here: a name inserted before listeners
    // would move it to 82 and shift every later name as well. Code that uses the enumerators
    // follows when it is rebuilt, but a number written out by hand would then select a different
    // name.
    LS_AS2_BUILTIN_NAMES(LS_AS2_NAME_ENUM) Builtin_FixedCount,
    // Steps the implicit numbering back by one. An enumerator without an initializer takes the
    // previous value plus one, so without this line the first extra would follow
    // Builtin_FixedCount at 178 and become 179. The table of texts has no such gap and holds
    // "[property]" at 178, so each extra would then read the text one place too far on. With this
    // value at 177 the next enumerator is 178 and the two agree again. It names no text of its
    // own: it equals Builtin_Sat, which an enum allows, though one switch could not have both as
    // cases.
    Builtin_BeforeExtras = Builtin_FixedCount - 1,
    // The extras carry on from the fixed names: Builtin_property is 178, Builtin_resolveHandler is
    // 179, and Builtin_Count is 180, the size of the table. Builtin_FixedCount and
    // Builtin_property are thus the same number, so a test for less than Builtin_FixedCount
    // accepts the fixed names alone, while less than Builtin_Count accepts the extras too. A new
    // extra belongs at the end of its list, where it renumbers no other name and leaves the
    // checked fixed count as it is. Builtin_Count has to stay behind the last list, or the table
    // would get more texts than it has room for.
    LS_AS2_EXTRA_NAMES(LS_AS2_NAME_ENUM) Builtin_Count,
#undef LS_AS2_NAME_ENUM
    // An alias for an existing index, which adds no name and comes after Builtin_Count so that it
    // cannot disturb the count. The digits stand side by side in rising order, from 143 for "0" to
    // 150 for "7", so the name of digit n is at Builtin_Digit0 + n, and this bound is inclusive.
    // For n = 5 that gives 148, the text "5". The sum holds only for 0 to 7: n = 8 gives 151,
    // which is "rendererString". Keep the eight entries together and in order, and move this alias
    // if the run is ever made longer.
    Builtin_DigitLast = Builtin_Digit7,
    // The class range begins at 1 because index 0 is the empty text, which is no class.
    // Builtin_LastClass - Builtin_FirstClass + 1 gives the number of classes, 45, and an id less
    // Builtin_FirstClass gives a position counted from zero: 0 for Object, 1 for Array, 44 for
    // LocManager. A class id is also the index of the class's name, so id 30 finds "BitmapData" in
    // the table with no further mapping. Do not mix these ids with the ObjectType_ values, which
    // are numbered separately: BitmapData is 30 here, but type 26 as an object.
    Builtin_FirstClass = Builtin_Object,
    // Inclusive, so a loop over the classes must run while the id is less than or equal to it.
    // Entries from 46 on are not classes, even where only the case of a letter differs:
    // Builtin_Function is 7 and in the range, Builtin_function is 60 and outside it. A new class
    // goes inside the range. Put right after LocManager, it would take 46 and this alias would
    // have to move to it; unknown would become 47 and every later name would rise by one. Added
    // further down the list, it would fail any test against this range.
    Builtin_LastClass = Builtin_LocManager,
};

// Indexed by BuiltinName, so the two lists must be expanded here in the same order as in the enum,
// fixed names first. The size is given and not deduced: too many texts would fail to compile,
// while too few would leave null pointers at the end. The entries point to string literals, which
// are zero-terminated and live as long as the program, so a pointer may be kept and must not be
// freed. Being inline, the table is one object however many source files include it. Texts are not
// unique: a search for "normal" stops at 156 and never reaches 157.
inline constexpr std::array<const char*, Builtin_Count> BuiltinTexts = {
#define LS_AS2_NAME_TEXT(id, text) text,
    LS_AS2_BUILTIN_NAMES(LS_AS2_NAME_TEXT) LS_AS2_EXTRA_NAMES(LS_AS2_NAME_TEXT)
#undef LS_AS2_NAME_TEXT
};
// Stops the build when the fixed list changes size or the class range moves. 178 covers the
// indices 0 to 177, and the other two numbers say that the classes end at 45 with unknown directly
// behind them. A name added after unknown changes only the first number, to 179; a new class at
// the end of the range changes all three, to 179, 46 and 47. The extras are not covered. Totals
// and edges are checked, not order: exchanging Array and String would still build, yet 2 and 3
// would then mean each other's class, so compare any stored ids by hand.
static_assert(Builtin_FixedCount == 178 && Builtin_LastClass == 45 && Builtin_unknown == 46);

} // namespace Lodestone::Fx::AS2
