/*
 * Expands one list of name and text pairs into an enum and a matching text table, so an enumerator
 * is at once the position of its text and of its ready-made string. StringManager keeps those
 * strings in a raw block inside itself: the constructor has the runtime manager fill the block
 * from the table, GetBuiltin reads it by index, and the destructor hands it back for release. The
 * Create functions keep no state here and forward to that same runtime manager, which must
 * therefore exist before a StringManager is built.
 */
#pragma once
// The script side's string front end: the builtin names addressed by index, and the entry points
// through which script code interns strings. Every ASString returned carries one reference.
//
// Threading: the movie's script thread. Ownership: the manager holds one reference to each builtin
// string and to the runtime string manager, and releases them when it dies.
#include "fx/ASString.h"

#include <array>
#include <cstddef>

namespace Lodestone::Fx::AS3
{

// The first argument becomes part of an enumerator, the second is the string's text. Position sets
// the index, so an entry inserted in the middle raises the value of those after it, in the enum
// and the text table alike. Name and text may differ: comma stands for a punctuation mark, and the
// underscore of void_ shows up in Builtin_void_ but not in the text. objectOpen ends in a space,
// so whatever is appended to it needs none in front.
#define LS_AS3_BUILTIN_STRINGS(X)                                                                            \
    X(empty_, "")                                                                                            \
    X(undefined, "undefined")                                                                                \
    X(null, "null")                                                                                          \
    X(void_, "void")                                                                                         \
    X(true_, "true")                                                                                         \
    X(false_, "false")                                                                                       \
    X(boolean, "boolean")                                                                                    \
    X(number, "number")                                                                                      \
    X(string, "string")                                                                                      \
    X(function, "function")                                                                                  \
    X(object, "object")                                                                                      \
    X(xml, "xml")                                                                                            \
    X(unknown, "unknown")                                                                                    \
    X(hitArea, "hitArea")                                                                                    \
    X(comma, ",")                                                                                            \
    X(zero, "0")                                                                                             \
    X(NaN, "NaN")                                                                                            \
    X(Infinity, "Infinity")                                                                                  \
    X(minusInfinity, "-Infinity")                                                                            \
    X(objectOpen, "[object ")                                                                                \
    X(bracketClose, "]")                                                                                     \
    X(namespace_, "namespace")                                                                               \
    X(global, "global")                                                                                      \
    X(length, "length")                                                                                      \
    X(toString, "toString")                                                                                  \
    X(valueOf, "valueOf")                                                                                    \
    X(Class, "Class")                                                                                        \
    X(Date, "Date")                                                                                          \
    X(activate, "activate")                                                                                  \
    X(added, "added")                                                                                        \
    X(addedToStage, "addedToStage")                                                                          \
    X(removed, "removed")                                                                                    \
    X(removedFromStage, "removedFromStage")                                                                  \
    X(deactivate, "deactivate")                                                                              \
    X(enterFrame, "enterFrame")                                                                              \
    X(frameConstructed, "frameConstructed")                                                                  \
    X(exitFrame, "exitFrame")                                                                                \
    X(timer, "timer")                                                                                        \
    X(timerComplete, "timerComplete")                                                                        \
    X(complete, "complete")                                                                                  \
    X(progress, "progress")                                                                                  \
    X(ioError, "ioError")                                                                                    \
    X(socketData, "socketData")                                                                              \
    X(open, "open")                                                                                          \
    X(close, "close")                                                                                        \
    X(init, "init")                                                                                          \
    X(render, "render")                                                                                      \
    X(resize, "resize")                                                                                      \
    X(mouseCursorChange, "mouseCursorChange")                                                                \
    X(click, "click")                                                                                        \
    X(doubleClick, "doubleClick")                                                                            \
    X(mouseDown, "mouseDown")                                                                                \
    X(mouseMove, "mouseMove")                                                                                \
    X(mouseOut, "mouseOut")                                                                                  \
    X(mouseOver, "mouseOver")                                                                                \
    X(mouseUp, "mouseUp")                                                                                    \
    X(mouseWheel, "mouseWheel")                                                                              \
    X(rollOut, "rollOut")                                                                                    \
    X(rollOver, "rollOver")                                                                                  \
    X(keyDown, "keyDown")                                                                                    \
    X(keyUp, "keyUp")                                                                                        \
    X(gamePadAnalogChange, "gamePadAnalogChange")                                                            \
    X(update, "update")                                                                                      \
    X(status, "status")                                                                                      \
    X(textInput, "textInput")                                                                                \
    X(change, "change")                                                                                      \
    X(scroll, "scroll")

// Without explicit values the enumerators count up from 0: Builtin_empty_ is 0, Builtin_void_ is 3
// and Builtin_scroll is 66. Builtin_Count has to stay last, because its value, 67, is the number
// of entries and sizes both the text table and the string storage.
enum BuiltinType : unsigned
{
// Uses the name and drops the text. The comma belongs to the expansion, so Builtin_Count can
// follow the list directly.
#define LS_AS3_BUILTIN_ENUM(name, text) Builtin_##name,
    LS_AS3_BUILTIN_STRINGS(LS_AS3_BUILTIN_ENUM)
#undef LS_AS3_BUILTIN_ENUM
        Builtin_Count
};

// The same list expanded to its texts alone, which keeps BuiltinNames[i] in step with enumerator
// i; BuiltinNames[Builtin_void_], for instance, is entry 3, "void". Being inline, it is one array
// shared by all includers, and its static lifetime lets a manager hold a plain pointer to it.
inline constexpr std::array<const char*, Builtin_Count> BuiltinNames = {
#define LS_AS3_BUILTIN_TEXT(name, text) text,
    LS_AS3_BUILTIN_STRINGS(LS_AS3_BUILTIN_TEXT)
#undef LS_AS3_BUILTIN_TEXT
};
// The enum and the table cannot drift apart, as both come from the list. This pins the count
// itself: adding or removing an entry stops the build until the number is changed too.
static_assert(Builtin_Count == 67, "the builtin name table has 67 entries");

class StringManager
{
public:
    // runtimeManager must not be null, because the constructor body calls through it at once to
    // create the builtins.
    explicit StringManager(ASStringManager* runtimeManager);
    // Releases the builtins explicitly, since the raw storage runs no ASString destructors by
    // itself. References obtained from GetBuiltin end here.
    ~StringManager();
    // A default copy would duplicate the storage byte by byte without taking references, and both
    // destructors would then release the same strings.
    StringManager(const StringManager&) = delete;
    StringManager& operator=(const StringManager&) = delete;

    // index is not checked and must be below Builtin_Count, which is itself a BuiltinType value
    // but names no string. The result refers into this object's storage, so a caller that needs
    // the string for longer than the manager lives has to take its own copy.
    const ASString& GetBuiltin(BuiltinType index) const { return Builtins()[index]; }
    // The pointer is borrowed: pManager's reference keeps the object alive while this manager
    // exists.
    ASStringManager* GetStringManager() const { return pManager.GetPtr(); }

    // The node keeps the caller's text (not copied); it must outlive the string.
    ASString CreateConstString(const char* text) const { return pManager->CreateConstString(text); }
    // A null text gives the empty string.
    ASString CreateString(const char* text) const { return pManager->CreateString(text); }
    // Takes the length from the caller, unlike CreateString, which gets nothing but the pointer.
    ASString CreateStringN(const char* text, size_t size) const
    {
        return pManager->CreateStringN(text, size);
    }
    // The char16_t pointer together with the length selects the wide overload of the runtime
    // manager's CreateString.
    ASString CreateStringW(const char16_t* text, size_t length) const
    {
        return pManager->CreateString(text, length);
    }
    // Selects the overload that takes a String, so the text does not pass through a bare char
    // pointer.
    ASString CreateStringFromString(const String& text) const { return pManager->CreateString(text); }
    // Asks the runtime manager for the empty string it provides instead of going through
    // CreateString.
    ASString CreateEmptyString() const { return pManager->GetEmptyString(); }
    // The String-typed null: an empty text distinct from the empty string.
    ASString CreateNullString() const { return pManager->GetNullString(); }

private:
    // The cast is valid only between the constructor's CreateBuiltinStrings call and the
    // destructor's ReleaseStrings call, the span in which the bytes hold ASString objects.
    const ASString* Builtins() const { return reinterpret_cast<const ASString*>(BuiltinStorage); }
    // Gives the constructor and destructor a writable view of the same block; the public interface
    // exposes it only as const.
    ASString* Builtins() { return reinterpret_cast<ASString*>(BuiltinStorage); }

    // Raw bytes rather than an ASString array, so that creating and releasing the elements is left
    // to the runtime manager. alignas is required because an unsigned char array alone could start
    // at an address unsuitable for ASString.
    alignas(ASString) unsigned char BuiltinStorage[Builtin_Count * sizeof(ASString)];
    // Initialized before the constructor body and destroyed after the destructor body, so both can
    // call through it while handling the storage.
    Ptr<ASStringManager> pManager;
    // Points at BuiltinNames, the table the constructor reads the texts from; it is not owned.
    const std::array<const char*, Builtin_Count>* pNames;
};

} // namespace Lodestone::Fx::AS3
