// The flash.ui classes on a movie of the movie root: the key constants, the lock keys after key
// events, mouse 0's cursor, hiding and showing through the user event handler, multitouch over a
// fake interface, and the context-menu classes that show no menu.
#include "tests/fx/as3/classes/flash/system/PlayerClassesFixture.h"

#include "fx/DeviceStates.h"
#include "fx/MovieTypes.h"
#include "fx/as3/classes/Vector.h"
#include "fx/load/States.h"

#include <cstdint>
#include <string>
#include <vector>

namespace PlayerTest
{
namespace
{

// Keeps only the type of each user event, in order of arrival, so a test can compare the whole
// sequence in one step.
class RecordingHandler final : public Fx::UserEventHandler
{
public:
    void HandleEvent(Fx::Movie*, const Fx::MovieUserEvent& event) override { Kinds.push_back(event.Type); }
    std::vector<uint32_t> Kinds;
};

// Stands in for the host's touch support. The test keeps its own pointer after installing the
// object and changes Mask and Accept through it, so later script reads and writes meet a different
// answer without a new SetState.
class FakeMultitouch final : public Fx::MultitouchState
{
public:
    uint32_t GetMaxTouchPoints() override { return 5; }
    uint32_t GetSupportedGestures() override { return Mask; }
    bool SetInputMode(uint32_t mode) override
    {
        // The mode is noted before the answer is given, so refused requests appear in Asked as
        // well.
        Asked.push_back(mode);
        return Accept;
    }
    // One bit per gesture: 0xF yields all four names, and 0x2 yields zoom alone.
    uint32_t Mask = 0xF;
    bool Accept = true;
    std::vector<uint32_t> Asked;
};

class UIClassesTest : public PlayerClassesFixture
{
protected:
    // Sends a key-down with no key-up after it. The codes used here are plain letters, so the lock
    // state a test reads afterwards can only come from the modifiers byte.
    void Key(uint32_t code, uint8_t modifiers)
    {
        Fx::HostEvent e;
        e.Type = Fx::HostEvent::KeyDown;
        e.Modifiers = modifiers;
        e.Key.KeyCode = code;
        e.Key.AsciiCode = 0;
        e.Key.WcharCode = 0;
        e.Key.KeyboardIndex = 0;
        Movie->HandleEvent(e);
        Play(2);
    }
    // Copies a script vector into strings, in index order. A value that is no vector fails the
    // EXPECT, and the store test in the loop then prevents a null access; the empty result alone
    // would look like an empty vector.
    std::vector<std::string> Strings(const Value& v)
    {
        std::vector<std::string> out;
        AS3::VectorAccess* store = AS3::Classes::AsAnyVector(v);
        EXPECT_NE(store, nullptr);
        for (uint32_t i = 0; store && i < store->GetSize(); ++i)
        {
            Value e;
            store->GetValue(i, e);
            out.push_back(Text(e));
        }
        return out;
    }
};

TEST_F(UIClassesTest, KeyConstants)
{
    const Value keyboard = ClassOf("flash.ui.Keyboard");
    // Values are compared as text, so numeric and string constants share one table. The STRING_
    // rows spell UTF-8 bytes: U+F726 splits into the bits 1111, 011100 and 100110, which gives EF
    // 9C A6.
    const struct
    {
        const char* Name;
        const char* Text;
    } cases[] = {
        {"A", "65"},
        {"Z", "90"},
        {"NUMBER_9", "57"},
        {"NUMPAD_0", "96"},
        {"F15", "126"},
        {"NUMPAD", "21"},
        {"COMMAND", "15"},
        {"QUOTE", "222"},
        {"KEYNAME_F35", "F35"},
        {"KEYNAME_SYSTEM", "Sys"},
        {"KEYNAME_PRINTSCREEN", "PrntScrn"},
        {"STRING_UPARROW", "\xEF\x9C\x80"},    // U+F700
        {"STRING_F1", "\xEF\x9C\x84"},         // U+F704
        {"STRING_F35", "\xEF\x9C\xA6"},        // U+F726
        {"STRING_MODESWITCH", "\xEF\x9D\x87"}, // U+F747
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Text(Get(keyboard, c.Name)), c.Text);
    }
    // Constants stay; the one slot is a plain variable.
    Set(keyboard, "A", Int(1));
    // The write must raise an error, not be dropped silently, and the read after it shows that 65
    // survived.
    EXPECT_EQ(Take().Class, "ReferenceError");
    EXPECT_EQ(Text(Get(keyboard, "A")), "65");
    EXPECT_TRUE(Get(keyboard, "CharCodeStrings").IsNull());
    const Value object = Value::ConstructObject(Vm().MakeObject().GetPtr());
    Set(keyboard, "CharCodeStrings", object);
    // Compares object identity, since the slot has to hold the very object that was stored and not
    // a copy.
    EXPECT_EQ(AS3::Classes::ObjectOf(Get(keyboard, "CharCodeStrings")), AS3::Classes::ObjectOf(object));
    EXPECT_EQ(Text(Call(keyboard, "isAccessible")), "false");
    EXPECT_EQ(Text(Get(ClassOf("flash.ui.KeyLocation"), "NUM_PAD")), "3");
}

TEST_F(UIClassesTest, LockKeysFollowTheLastKeyEvent)
{
    const Value keyboard = ClassOf("flash.ui.Keyboard");
    EXPECT_EQ(Text(Get(keyboard, "capsLock")), "false");
    Key(65, Fx::HostEvent::Mod_CapsLock);
    EXPECT_EQ(Text(Get(keyboard, "capsLock")), "true");
    EXPECT_EQ(Text(Get(keyboard, "numLock")), "false");
    // This event carries NumLock without CapsLock, so capsLock must drop back to false: each event
    // replaces the lock state and does not add to it. Shift is mixed in to show that another
    // modifier does not disturb the reading.
    Key(66, Fx::HostEvent::Mod_Shift | Fx::HostEvent::Mod_NumLock);
    EXPECT_EQ(Text(Get(keyboard, "capsLock")), "false");
    EXPECT_EQ(Text(Get(keyboard, "numLock")), "true");
}

TEST_F(UIClassesTest, CursorNamesAreExact)
{
    const Value mouse = ClassOf("flash.ui.Mouse");
    // Names match by exact case, and an unknown or empty one selects auto, type -1. The AUTO row
    // comes straight after arrow on purpose: a setter that ignored unknown names would still read
    // arrow with type 0 there.
    const struct
    {
        const char* Set;
        const char* Read;
        int32_t Type;
    } cases[] = {
        {"ibeam", "ibeam", 2}, {"button", "button", 3}, {"hand", "hand", 1},  {"auto", "auto", -1},
        {"arrow", "arrow", 0}, {"AUTO", "auto", -1},    {"Hand", "auto", -1}, {"", "auto", -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Set);
        Set(mouse, "cursor", Str(c.Set));
        EXPECT_EQ(Text(Get(mouse, "cursor")), c.Read);
        const Fx::MouseState* state = Movie->GetMouseStateAt(0);
        // The cast makes the comparison signed, so that auto can be written as -1 in the table.
        EXPECT_EQ(int32_t(state->CursorType), c.Type);
        EXPECT_EQ(state->ForcedCursor, c.Type);
    }
    EXPECT_EQ(Text(Get(ClassOf("flash.ui.MouseCursor"), "IBEAM")), "ibeam");
}

TEST_F(UIClassesTest, HideAndShowGoToTheUserEventHandler)
{
    const Value mouse = ClassOf("flash.ui.Mouse");
    // Empties the log first, so the comparison below sees the lines of hide and show and nothing
    // from the setup.
    TakeLog();
    Call(mouse, "hide");
    Call(mouse, "show");
    EXPECT_EQ(TakeLog(), "No user event handler interface is installed; Mouse.hide failed.\n"
                         "No user event handler interface is installed; Mouse.show failed.\n");

    Lodestone::Ptr<RecordingHandler> handler;
    handler.Adopt(new RecordingHandler);
    Movie->SetState(Fx::State_UserEventHandler, handler.GetPtr());
    Call(mouse, "hide");
    Call(mouse, "show");
    // The hide call arrives as 22 and the show call as 21, in the order the script made them.
    EXPECT_EQ(handler->Kinds, (std::vector<uint32_t>{22, 21}));
    EXPECT_EQ(TakeLog(), "");
    // Detaches the handler while the local pointer still holds it, so the movie is not left with a
    // handler belonging to a finished test.
    Movie->SetState(Fx::State_UserEventHandler, nullptr);
}

TEST_F(UIClassesTest, MultitouchWithoutAnInterfaceSupportsNothing)
{
    const Value multitouch = ClassOf("flash.ui.Multitouch");
    // With no interface to ask, the assignment changes nothing and the mode still reads none.
    Set(multitouch, "inputMode", Str("gesture"));
    EXPECT_EQ(Text(Get(multitouch, "inputMode")), "none");
    EXPECT_EQ(Text(Get(multitouch, "maxTouchPoints")), "0");
    // The result must be a real vector of length 0; a null would fail inside Strings.
    EXPECT_EQ(Strings(Get(multitouch, "supportedGestures")), std::vector<std::string>{});
    EXPECT_EQ(Text(Get(multitouch, "supportsGestureEvents")), "false");
    EXPECT_EQ(Text(Get(multitouch, "supportsTouchEvents")), "false");
}

TEST_F(UIClassesTest, MultitouchOverItsInterface)
{
    Lodestone::Ptr<FakeMultitouch> fake;
    fake.Adopt(new FakeMultitouch);
    Movie->SetState(Fx::MultitouchState::StateType, fake.GetPtr());
    const Value multitouch = ClassOf("flash.ui.Multitouch");
    EXPECT_EQ(Text(Get(multitouch, "maxTouchPoints")), "5");
    EXPECT_EQ(Text(Get(multitouch, "supportsTouchEvents")), "true");
    EXPECT_EQ(Text(Get(multitouch, "supportsGestureEvents")), "true");
    EXPECT_EQ(Strings(Get(multitouch, "supportedGestures")),
              (std::vector<std::string>{"pan", "rotate", "swipe", "zoom"}));
    // The mask changes after a first read, which proves that the gestures are asked for again on
    // each get and not remembered.
    fake->Mask = 0x2;
    EXPECT_EQ(Strings(Get(multitouch, "supportedGestures")), std::vector<std::string>{"zoom"});
    // Two reads are two vectors.
    EXPECT_NE(AS3::Classes::ObjectOf(Get(multitouch, "supportedGestures")),
              AS3::Classes::ObjectOf(Get(multitouch, "supportedGestures")));

    for (const char* mode : {"touchPoint", "gesture", "mixed", "none", "MIXED"})
        Set(multitouch, "inputMode", Str(mode));
    // The modes map to touchPoint 1, gesture 2, mixed 3 and none 0. The last 0 comes from MIXED: a
    // name in the wrong case is passed on as none.
    EXPECT_EQ(fake->Asked, (std::vector<uint32_t>{1, 2, 3, 0, 0}));
    // The loop ended on none, so a distinct mode is stored first; otherwise the refusal below
    // could not be told from a reset.
    Set(multitouch, "inputMode", Str("mixed"));
    EXPECT_EQ(Text(Get(multitouch, "inputMode")), "mixed");
    // A refused mode is not stored.
    fake->Accept = false;
    Set(multitouch, "inputMode", Str("gesture"));
    EXPECT_EQ(Text(Get(multitouch, "inputMode")), "mixed");
    Movie->SetState(Fx::MultitouchState::StateType, nullptr);
}

TEST_F(UIClassesTest, ContextMenusHandOutFreshObjects)
{
    const Value menu = New("flash.ui.ContextMenu");
    TakeLog();
    const Value first = Get(menu, "builtInItems");
    const Value second = Get(menu, "builtInItems");
    ASSERT_NE(AS3::Classes::ObjectOf(first), nullptr);
    // Each read builds a new object. That is why clearing zoom on the first one below does not
    // show in the next read from the menu.
    EXPECT_NE(AS3::Classes::ObjectOf(first), AS3::Classes::ObjectOf(second));
    for (const char* flag : {"forwardAndBack", "loop", "play", "print", "quality", "rewind", "save", "zoom"})
        EXPECT_EQ(Text(Get(first, flag)), "true") << flag;
    Set(first, "zoom", Bool(false));
    EXPECT_EQ(Text(Get(Get(menu, "builtInItems"), "zoom")), "true");
    TakeLog();

    // The getter logs that it is not implemented but still returns something with a length of 0,
    // so a script that reads customItems can go on.
    const Value custom = Get(menu, "customItems");
    EXPECT_EQ(Text(Get(custom, "length")), "0");
    Set(menu, "customItems", custom);
    Call(menu, "hideBuiltInItems");
    EXPECT_EQ(TakeLog(), "The method instance::ContextMenu::customItemsGet() is not implemented\n"
                         "The method instance::ContextMenu::customItemsSet() is not implemented\n"
                         "The method instance::ContextMenu::hideBuiltInItems() is not implemented\n");

    const Value clipboard = New("flash.ui.ContextMenuClipboardItems");
    EXPECT_EQ(Text(Get(clipboard, "paste")), "false");
    EXPECT_EQ(Text(Get(clipboard, "selectAll")), "true");

    const Value item = New("flash.ui.ContextMenuItem", {Str("Caption"), Bool(true)});
    // Construction with arguments must raise nothing; reading the caption afterwards only adds a
    // log line.
    EXPECT_EQ(Take(), Thrown{});
    (void)Get(item, "caption");
    EXPECT_EQ(TakeLog(), "The method caption() is not implemented\n");
}

} // namespace
} // namespace PlayerTest
