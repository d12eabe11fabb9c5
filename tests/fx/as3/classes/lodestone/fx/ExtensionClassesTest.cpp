// The runtime's own script package on a movie of the movie root: the extension switch and what it
// gates, cursors per mouse, edge anti-aliasing, focus groups and simulated focus keys, the display
// extras, SystemEx, the IME style and requests over a fake manager, the event classes, and the
// runtime's input events while the switch is on.
#include "tests/render/support/SizedImage.h"
#include "tests/fx/as3/classes/flash/system/PlayerClassesFixture.h"

#include "fx/MovieTypes.h"
#include "fx/as3/classes/flash/display/BitmapData.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/text/TextField.h"
#include "fx/as3/classes/lodestone/fx/ExtTextField.h"
#include "fx/as3/classes/lodestone/fx/LodestoneClasses.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/TextField.h"
#include "fx/load/ImageResource.h"
#include "fx/load/States.h"
#include "fx/media/IMEState.h"
#include "fx/text/ImageDesc.h"
#include "render/Matrix2x4.h"
#include "render/drawable/DrawableImageContext.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/media/IdleIMEState.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace PlayerTest
{
namespace
{

using LsTest::SizedImage;

// Stands in for the host and keeps the mouse index and cursor kind of each cursor event in order
// of arrival. Events of other types are dropped, so the whole vector can be compared with the
// expected calls.
class RecordingHandler final : public Fx::UserEventHandler
{
public:
    void HandleEvent(Fx::Movie*, const Fx::MovieUserEvent& event) override
    {
        if (event.Type == 23) Cursors.push_back({event.MouseIndex, event.CursorKind});
    }
    std::vector<std::pair<uint32_t, uint32_t>> Cursors;
};

// An input method manager with fixed answers that differ from the empty ones given without a
// manager. Messages are kept with the sprite they came with, the command and the text joined by a
// bar.
class FakeIme final : public LsTest::IdleIMEState
{
public:
    std::u16string GetCompositionString() const override { return u"\u304b\u306a"; }
    std::string GetOSVersion() const override { return "Test OS 1"; }
    void SendLangBarMessage(Fx::DisplayObject* sprite, const char* command, const char* message) override
    {
        Sent.push_back({sprite, std::string(command) + "|" + message});
    }
    std::vector<std::pair<Fx::DisplayObject*, std::string>> Sent;
};

// The largest uint, -1 if it is ever taken as signed. It serves as an index far out of range and
// as a colour with all bits set, so a signed comparison or a narrowing on the way shows up.
constexpr uint32_t Huge = 0xFFFFFFFFu;

// A text field that records what TextFieldEx asks of it.
class FakeTextField final : public AS3::Instance, public AS3::ExtTextField
{
public:
    explicit FakeTextField(AS3::InstanceTraits& traits) : Instance(traits) {}
    unsigned GetAlignment() const override { return Alignment; }
    void SetAlignment(unsigned bits) override { Alignment = bits; }
    bool GetVerticalAutoSize() const override { return VAutoSize; }
    // Logs a relayout just on the change from off to on. Setting it again while on, or switching
    // it off, leaves no word in the log, which the expected logs of the auto-size cases rely on.
    void SetVerticalAutoSize(bool on) override
    {
        if (on && !VAutoSize) Log += "relayout ";
        VAutoSize = on;
    }
    unsigned GetTextAutoSize() const override { return TextAutoSize; }
    void SetTextAutoSize(unsigned mode) override { TextAutoSize = mode; }
    // Each logged word ends with a space, so the calls made by one setter read as a single string
    // in call order, such as "reformat dirty ". Expected strings must keep the trailing space.
    void RequestReformat() override { Log += "reformat "; }
    void MarkDirty() override { Log += "dirty "; }
    // The enum value is the index, unchecked: Flag and Selection must each stay below the four
    // slots of their arrays.
    bool GetFlag(Flag flag) const override { return Flags[int(flag)]; }
    void SetFlag(Flag flag, bool on) override { Flags[int(flag)] = on; }
    bool IsBidirectionalActive() const override { return BidiLayout; }
    bool HasEditor() const override { return Editor; }
    uint32_t GetSelectionColor(Selection which) const override { return Colors[int(which)]; }
    void SetSelectionColor(Selection which, uint32_t color) override { Colors[int(which)] = color; }
    bool HasStyleSheet() const override { return StyleSheet; }
    void AppendHtml(const char* html) override { Log += std::string("html:") + html + " "; }
    void ClearImageSubstitutions() override { Log += "clear "; }
    // Records just the index. The parameter is an Object reference, so elements that are no
    // objects have to be filtered out by the caller.
    void AddImageSubstitution(AS3::Object&, uint32_t index) override
    {
        Log += "#" + std::to_string(index) + " ";
    }
    void UpdateImageSubstitution(const char* id, AS3::Object*) override
    {
        Log += std::string("update:") + id + " ";
    }
    // The name that the refusal message of setImageSubstitutions begins with.
    String GetInstanceName() const override { return String("field1"); }
    // Script errors go into the same log as the other calls, so a refused argument also shows that
    // nothing else was asked of the field.
    void LogScriptError(const char* text) override { Log += std::string(text) + " "; }

    unsigned Alignment = 0, TextAutoSize = 0;
    bool VAutoSize = false, BidiLayout = false, Editor = false, StyleSheet = false;
    bool Flags[4] = {};
    uint32_t Colors[4] = {};
    std::string Log;
};
// Declared ahead because the class record and its factory refer to each other: the record stores
// the factory's address and the factory builds from the record.
AS3::ClassTraits* MakeFakeTextField(AS3::VM& vm);
// The instance size must be that of FakeTextField itself, as the traits below place an object of
// this type.
const AS3::TypeInfo FakeTextFieldType =
    AS3::Classes::NativeType(0, "FakeTextField", "test", &AS3::Classes::ObjectType, sizeof(FakeTextField));
const AS3::ClassInfo FakeTextFieldInfo = AS3::Classes::NativeInfo(FakeTextFieldType, MakeFakeTextField);
AS3::ClassTraits* MakeFakeTextField(AS3::VM& vm)
{
    return AS3::BuildNativeClass<AS3::ClassTraits, LsTest::PlacedInstanceTraits<FakeTextField>,
                                 AS3::Classes::NativeClass>(vm, FakeTextFieldInfo);
}
// The null entry ends the list for RegisterClassTable.
const AS3::ClassInfo* const FakeClasses[] = {&FakeTextFieldInfo, nullptr};

// A host function that hands its first argument back to the test.
class Listener final : public Fx::FunctionHandler
{
public:
    explicit Listener(std::function<void(const Fx::Value&)> body) : Body(std::move(body)) {}
    // Reads the first argument without checking the count, so the function must be registered
    // where the caller passes one, as event dispatch does. The bodies used here capture locals of
    // the test by reference, which is why each test removes its listener before it returns.
    void Call(const Params& params) override { Body(params.pArgs[0]); }
    std::function<void(const Fx::Value&)> Body;
};

class ExtensionClassesTest : public PlayerClassesFixture
{
protected:
    // The base class goes first, since the class lookups need the running machine it prepares.
    void SetUp() override
    {
        PlayerClassesFixture::SetUp();
        Ext = ClassOf("lodestone.fx.Extensions");
        Focus = ClassOf("lodestone.fx.FocusManager");
    }
    // The two class values are released before the base class takes the movie down, so that no
    // script reference is left to outlive the machine.
    void TearDown() override
    {
        Ext.SetNull();
        Focus.SetNull();
        PlayerClassesFixture::TearDown();
    }
    // Goes through the script property, as content would. The switch starts off, so a test that
    // needs the gated members has to turn it on itself.
    void Switch(bool on) { Set(Ext, "enabled", Bool(on)); }
    // Makes a value of the uint kind, so Huge reaches the callee as 4294967295 and not as -1.
    static Value UInt(uint32_t u)
    {
        Value v;
        v.SetUInt32(u);
        return v;
    }
    // A tab-enabled sprite with a 20 x 20 pixel square at (x, y), on the main timeline.
    Value Box(double x, double y)
    {
        Value s = New("flash.display.Sprite");
        Value g = Get(s, "graphics");
        Call(g, "beginFill", {Int(0xFF0000)});
        Call(g, "drawRect", {Num(0), Num(0), Num(20), Num(20)});
        Set(s, "x", Num(x));
        Set(s, "y", Num(y));
        Set(s, "tabEnabled", Bool(true));
        Set(s, "buttonMode", Bool(true));
        Call(MainTimeline(), "addChild", {s});
        return s;
    }
    // An unchecked downcast: v must belong to a sprite or another interactive object, not to a
    // plain shape.
    Fx::InteractiveObject* Interactive(const Value& v)
    {
        return static_cast<Fx::InteractiveObject*>(RuntimeOf(v));
    }
    // Compares identity, not content. A null or non-object first value gives false even when both
    // are null, so a lookup that finds nothing can't pass as a match.
    bool Same(const Value& a, const Value& b)
    {
        return AS3::Classes::ObjectOf(a) && AS3::Classes::ObjectOf(a) == AS3::Classes::ObjectOf(b);
    }

    Value Ext, Focus;
};

TEST_F(ExtensionClassesTest, SwitchGatesItsMembers)
{
    Movie->SetControllerCount(3);
    EXPECT_EQ(Text(Get(Ext, "enabled")), "false");
    EXPECT_EQ(Text(Get(Ext, "isLodestone")), "true");
    EXPECT_EQ(Text(Get(Ext, "numControllers")), "0");
    // Ignored while the switch is off. The movie's flag is checked directly, because the script
    // getter reads false in that state whatever is stored.
    Set(Ext, "noInvisibleAdvance", Bool(true));
    EXPECT_FALSE(Movie->Flags & Fx::MovieImpl::Flag_NoInvisibleAdvance);

    Switch(true);
    EXPECT_EQ(Text(Get(Ext, "isLodestone")), "true");
    EXPECT_EQ(Text(Get(Ext, "numControllers")), "3");
    Set(Ext, "noInvisibleAdvance", Bool(true));
    EXPECT_EQ(Text(Get(Ext, "noInvisibleAdvance")), "true");
    Switch(false);
    // Switching off hides the stored value without clearing it: the getter reads false here and
    // true again once the switch is back on, with no write in between.
    EXPECT_EQ(Text(Get(Ext, "noInvisibleAdvance")), "false");
    EXPECT_EQ(Text(Get(Ext, "numControllers")), "0");
    Switch(true);
    EXPECT_EQ(Text(Get(Ext, "noInvisibleAdvance")), "true");

    // The drawable-image context's flag: ignored and false while off.
    Set(Ext, "disableBlockingBitmapDataAPI", Bool(true));
    EXPECT_TRUE(Movie->GetDrawableImageContext()->IsBlockingAPIDisabled());
    Switch(false);
    EXPECT_EQ(Text(Get(Ext, "disableBlockingBitmapDataAPI")), "false");
    // This write comes while the switch is off and must be lost, so the value read after switching
    // on is still the earlier true.
    Set(Ext, "disableBlockingBitmapDataAPI", Bool(false));
    Switch(true);
    EXPECT_EQ(Text(Get(Ext, "disableBlockingBitmapDataAPI")), "true");

    const struct
    {
        const char* Name;
        const char* Text;
    } constants[] = {
        {"EDGEAA_INHERIT", "0"}, {"EDGEAA_ON", "1"}, {"EDGEAA_OFF", "2"}, {"EDGEAA_DISABLE", "3"}};
    for (const auto& c : constants)
        EXPECT_EQ(Text(Get(Ext, c.Name)), c.Text) << c.Name;
}

TEST_F(ExtensionClassesTest, CursorTypesPerMouse)
{
    // Six mice make 5 the last valid index; the cases cover the first and the last of them.
    Movie->SetMouseCursorCount(6);
    // Names are matched exactly, so both the unknown "pointer" and the capitalised "Hand" are
    // stored as -1 and read back as "auto". Each case uses a mouse of its own, so no result
    // depends on the one before.
    const struct
    {
        const char* Name;
        uint32_t Mouse;
        const char* Read;
        int32_t Stored;
    } cases[] = {
        {"hand", 0, "hand", 1},   {"ibeam", 5, "ibeam", 2},   {"button", 2, "button", 3},
        {"arrow", 1, "arrow", 0}, {"pointer", 3, "auto", -1}, {"Hand", 4, "auto", -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Call(Ext, "setMouseCursorType", {Str(c.Name), UInt(c.Mouse)});
        EXPECT_EQ(Text(Call(Ext, "getMouseCursorType", {UInt(c.Mouse)})), c.Read);
        // The cast lets the stored kind be compared with -1. The current and the forced cursor
        // must both take the new kind.
        EXPECT_EQ(int32_t(Movie->GetMouseStateAt(c.Mouse)->CursorType), c.Stored);
        EXPECT_EQ(Movie->GetMouseStateAt(c.Mouse)->ForcedCursor, c.Stored);
    }
    // Past the six mice: nothing stored, read as auto.
    Call(Ext, "setMouseCursorType", {Str("hand"), UInt(6)});
    // 6 is the first index past the end, and Huge would be -1 if it were treated as signed.
    for (uint32_t mouse : {6u, 7u, Huge})
        EXPECT_EQ(Text(Call(Ext, "getMouseCursorType", {UInt(mouse)})), "auto");
}

TEST_F(ExtensionClassesTest, CursorChangeGoesToTheHostUnlessAListenerPrevents)
{
    Lodestone::Ptr<RecordingHandler> host;
    host.Adopt(new RecordingHandler);
    Movie->SetState(Fx::State_UserEventHandler, host.GetPtr());
    std::vector<std::string> heard;
    bool prevent = false;
    Lodestone::Ptr<Listener> handler;
    // Receives the event as a host value and turns it back into a script value, since its
    // properties are read through the script side. prevent is captured by reference, so the same
    // listener first lets a change through and later stops one.
    handler.Adopt(new Listener(
        [&](const Fx::Value& arg)
        {
            Value event;
            Root().FxValue2ASValue(arg, event);
            heard.push_back(Text(Get(event, "type")) + " " + Text(Get(event, "cursor")) + " " +
                            Text(Get(event, "mouseIdx")));
            if (prevent) Call(event, "preventDefault");
        }));
    Fx::Value function;
    Root().CreateFunction(&function, handler.GetPtr(), nullptr);
    Value listener;
    Root().FxValue2ASValue(function, listener);
    Call(Stage(), "addEventListener", {Str("mouseCursorChange"), listener});

    Call(Ext, "setMouseCursorType", {Str("hand"), UInt(0)}); // off: straight to the host
    Switch(true);
    // With the switch on the stage hears of the change first, and the host gets it because the
    // listener did not prevent it.
    Call(Ext, "setMouseCursorType", {Str("ibeam"), UInt(0)});
    prevent = true;
    Call(Ext, "setMouseCursorType", {Str("pointer"), UInt(0)});
    // The first call, made with the switch off, raised no event. The third was heard as "auto",
    // since "pointer" is unknown, and was prevented, so the host's list ends with the ibeam: {0,
    // 1} for the hand and {0, 2} for the ibeam.
    EXPECT_EQ(heard, (std::vector<std::string>{"mouseCursorChange ibeam 0", "mouseCursorChange auto 0"}));
    EXPECT_EQ(host->Cursors, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {0, 2}}));
    // Stored whatever the listener did.
    EXPECT_EQ(Movie->GetMouseStateAt(0)->ForcedCursor, -1);
    // The listener's body refers to locals of this test, so it is removed from the stage and its
    // value released before they go. The host handler is taken off the movie for the same reason.
    Call(Stage(), "removeEventListener", {Str("mouseCursorChange"), listener});
    listener.SetNull();
    Movie->SetState(Fx::State_UserEventHandler, nullptr);
}

TEST_F(ExtensionClassesTest, EdgeAAModes)
{
    const Value shape = SquareAt(0);
    Fx::DisplayObject* object = RuntimeOf(shape);
    // The mode sits in the node's flags shifted left by two: 1 gives 4, 2 gives 8 and 3 gives 12.
    // The cases run in order on one shape, so 0 must clear the 8 left by the case before. 7 must
    // do the same: a mere mask would turn it into mode 3.
    const struct
    {
        uint32_t Set;
        uint32_t Read;
        uint16_t Bits;
    } cases[] = {{1, 1, 4}, {3, 3, 12}, {2, 2, 8}, {0, 0, 0}, {2, 2, 8}, {7, 0, 0}, {Huge, 0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Set);
        Call(Ext, "setEdgeAAMode", {shape, UInt(c.Set)});
        EXPECT_EQ(Text(Call(Ext, "getEdgeAAMode", {shape})), std::to_string(c.Read));
        EXPECT_EQ(object->GetRenderNode()->GetReadOnlyData()->Flags & Render::NodeFlag_EdgeAAMask, c.Bits);
    }
    // A null object is ignored by the setter and reads as 0. Take() equal to an empty Thrown means
    // that no script error was raised.
    Call(Ext, "setEdgeAAMode", {Null(), UInt(1)});
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(Text(Call(Ext, "getEdgeAAMode", {Null()})), "0");
}

TEST_F(ExtensionClassesTest, VisibleRectInPixels)
{
    Movie->SetViewport(640, 360, 0, 0, 640, 360);
    const Lodestone::Render::RectF r = Movie->GetVisibleFrameRect();
    const Value rect = Get(Ext, "visibleRect");
    // The movie gives two corners, the script rectangle a corner and a size. Widening x2 and y2
    // first makes the subtraction run in double, so the expected values match those a script would
    // see.
    EXPECT_EQ(Fields(rect), Fields(Geom("flash.geom.Rectangle", {double(r.x1), double(r.y1),
                                                                 double(r.x2) - r.x1, double(r.y2) - r.y1})));
    // Each read returns a new object, so a script that changes the rectangle it got does not
    // change the next answer.
    EXPECT_NE(AS3::Classes::ObjectOf(rect), AS3::Classes::ObjectOf(Get(Ext, "visibleRect")));
}

TEST_F(ExtensionClassesTest, TopMostEntityThroughTheMainMovieMatrix)
{
    const Value box = Box(0, 0);
    Play(1);
    // The box covers 0 to 20 pixels on both axes, so 15 hits it and 25 lies outside.
    EXPECT_TRUE(Same(Call(Ext, "getTopMostEntity", {Num(15), Num(15)}), box));
    EXPECT_FALSE(Same(Call(Ext, "getTopMostEntity", {Num(25), Num(25)}), box));
    // The mouse's own position, in stage twips already.
    Movie->SetMouseCursorCount(2);
    // 200 twips are 10 pixels, inside the box. The position is set directly on the mouse's state,
    // without an input event.
    Movie->GetMouseStateAt(1)->X = Movie->GetMouseStateAt(1)->Y = 200;
    EXPECT_TRUE(Same(Call(Ext, "getMouseTopMostEntity", {Bool(true), UInt(1)}), box));
    // An index past the movie's mice answers null instead of reading another mouse's position.
    EXPECT_EQ(Text(Call(Ext, "getMouseTopMostEntity", {Bool(true), UInt(6)})), "null");
    EXPECT_EQ(Text(Call(Ext, "getMouseTopMostEntity", {Bool(true), UInt(Huge)})), "null");
}

TEST_F(ExtensionClassesTest, TopMostEntityOnAScaledMainMovie)
{
    // Twice its size, the main movie shows the box on the stage at (12, 12)-(52, 52) pixels.
    const Value box = Box(6, 6);
    // The box is 6 to 26 pixels in the main movie's own space and is doubled on the stage. Were
    // the matrix left out, the point (10, 10) would be looked up at 10 stage pixels and miss the
    // box, which starts at 12.
    Movie->MainMovie->SetMatrix(Render::Matrix2x4::Scaling(2, 2));
    Play(1);
    // (10, 10) of the main movie is the stage's (400, 400) twips.
    EXPECT_TRUE(Same(Call(Ext, "getTopMostEntity", {Num(10), Num(10)}), box));
    // 25 becomes 50 stage pixels, just inside the edge at 52; 30 becomes 60 and misses.
    EXPECT_TRUE(Same(Call(Ext, "getTopMostEntity", {Num(25), Num(25)}), box));
    EXPECT_FALSE(Same(Call(Ext, "getTopMostEntity", {Num(30), Num(30)}), box));
}

TEST_F(ExtensionClassesTest, ControllerGroupsAndMasks)
{
    // The cases build on each other. Assigning group 5 makes six groups, 0 to 5, and moving
    // controller 3 down to group 2 does not lower that count. Controllers and groups both end at
    // 15, so 16 is refused and leaves the count alone.
    const struct
    {
        uint32_t Controller, Group;
        const char* Result;
        uint32_t GroupsAfter;
    } cases[] = {
        {3, 5, "true", 6},     {3, 2, "true", 6}, {16, 0, "false", 6}, {0, 16, "false", 6},
        {Huge, 1, "false", 6}, {0, 1, "true", 6}, {2, 1, "true", 6},
    };
    Switch(true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Controller) + " " + std::to_string(c.Group));
        EXPECT_EQ(Text(Call(Focus, "setControllerFocusGroup", {UInt(c.Controller), UInt(c.Group)})),
                  c.Result);
        EXPECT_EQ(Text(Get(Focus, "numFocusGroups")), std::to_string(c.GroupsAfter));
    }
    // Controllers 0 and 2 ended up in group 1, so bits 0 and 2 are set: 1 + 4 = 5. Controller 16
    // does not exist and reads as group 0.
    EXPECT_EQ(Text(Call(Focus, "getControllerMaskByFocusGroup", {UInt(1)})), "5");
    EXPECT_EQ(Text(Call(Focus, "getControllerFocusGroup", {UInt(3)})), "2");
    EXPECT_EQ(Text(Call(Focus, "getControllerFocusGroup", {UInt(16)})), "0");

    const Value box = Box(0, 0);
    // The mask keeps its low 16 bits, one for each possible group, so 0x10003 is stored as 3.
    Call(Focus, "setFocusGroupMask", {box, UInt(0x10003)});
    EXPECT_EQ(Text(Call(Focus, "getFocusGroupMask", {box})), "3");
    EXPECT_EQ(Text(Call(Focus, "getFocusGroupMask", {Null()})), "0");
    Call(Focus, "setFocusGroupMask", {Null(), UInt(1)});
    EXPECT_EQ(Take(), Thrown{});

    // Off: neutral answers, nothing changes.
    Switch(false);
    EXPECT_EQ(Text(Call(Focus, "setControllerFocusGroup", {UInt(4), UInt(7)})), "false");
    // The count can still be read while off. It stays 6, which shows that the refused call had no
    // effect: a stored group 7 would have made it 8.
    EXPECT_EQ(Text(Get(Focus, "numFocusGroups")), "6");
    EXPECT_EQ(Text(Call(Focus, "getControllerMaskByFocusGroup", {UInt(1)})), "0");
    EXPECT_EQ(Text(Call(Focus, "getFocusGroupMask", {box})), "0");
    Call(Focus, "setFocusGroupMask", {box, UInt(8)});
    // Checked on the runtime object, because the script getter answers 0 while off and could not
    // tell an ignored write from a stored one.
    EXPECT_EQ(Interactive(box)->GetFocusGroupMask(), 3);
}

TEST_F(ExtensionClassesTest, FocusKeySettings)
{
    // Both settings are two-bit fields in the movie's flags, reached by a shift. 1 means on and 0
    // not set.
    const struct
    {
        const char* Name;
        unsigned Shift;
    } settings[] = {{"alwaysEnableArrowKeys", Fx::MovieImpl::Flag_ArrowKeysModeShift},
                    {"disableFocusKeys", Fx::MovieImpl::Flag_FocusKeysDisabledShift}};
    for (const auto& s : settings)
    {
        SCOPED_TRACE(s.Name);
        Set(Focus, s.Name, Bool(true));
        EXPECT_EQ((Movie->Flags >> s.Shift) & 3, 0u);
        Switch(true);
        Set(Focus, s.Name, Bool(true));
        EXPECT_EQ((Movie->Flags >> s.Shift) & 3, 1u);
        EXPECT_EQ(Text(Get(Focus, s.Name)), "true");
        // With both bits set, writing false has to clear the whole field. Clearing the low bit
        // alone would leave 2, and the check for 0 below would fail.
        Movie->Flags |= 3u << s.Shift; // 3 reads as not set
        EXPECT_EQ(Text(Get(Focus, s.Name)), "false");
        Set(Focus, s.Name, Bool(false));
        EXPECT_EQ((Movie->Flags >> s.Shift) & 3, 0u);
        // The next setting begins with a write that must be ignored, so it needs the switch off
        // again.
        Switch(false);
    }
}

TEST_F(ExtensionClassesTest, MoveAndFindFocus)
{
    // Three boxes from left to right, 100 pixels apart, so that tab order and arrow direction
    // agree and each step has one expected target.
    const Value a = Box(0, 0), b = Box(100, 0), c = Box(200, 0);
    Play(1);
    Switch(true);
    Call(Focus, "setFocus", {a, UInt(0)});
    EXPECT_TRUE(Same(Call(Focus, "getFocus", {UInt(0)}), a));

    EXPECT_TRUE(Same(Call(Focus, "moveFocus", {Str("tab")}), b));
    EXPECT_TRUE(Same(Call(Focus, "getFocus", {UInt(0)}), b));
    EXPECT_TRUE(Same(Call(Focus, "moveFocus", {Str("shifttab")}), a));
    // The null second argument stands for no explicit start, so the search goes from the focused
    // box a and ends at b, its neighbour to the right.
    EXPECT_TRUE(Same(Call(Focus, "moveFocus", {Str("right"), Null(), Bool(false), UInt(0)}), b));

    TakeLog();
    // Key names are case-sensitive. An unknown one is logged, answers null and leaves the focus
    // where it was, on b. TakeLog before the call drops earlier output so that the message can be
    // compared whole.
    EXPECT_EQ(Text(Call(Focus, "moveFocus", {Str("Tab")})), "null");
    EXPECT_EQ(TakeLog(), "moveFocus - invalid string id for key: 'Tab'\n");
    EXPECT_TRUE(Same(Call(Focus, "getFocus", {UInt(0)}), b));

    // findFocus moves nothing; at the right edge it wraps to the smallest left edge.
    Call(Focus, "setFocus", {c, UInt(0)});
    EXPECT_TRUE(Same(Call(Focus, "findFocus", {Str("left")}), b));
    // The third argument allows wrapping. From c, the rightmost box, "right" finds nothing without
    // it and comes round to a with it.
    EXPECT_EQ(Text(Call(Focus, "findFocus", {Str("right"), Null(), Bool(false)})), "null");
    EXPECT_TRUE(Same(Call(Focus, "findFocus", {Str("right"), Null(), Bool(true)}), a));
    EXPECT_TRUE(Same(Call(Focus, "findFocus", {Str("tab"), Null(), Bool(true)}), a));
    // The fourth argument replaces the current focus as the starting point: from a the next tab
    // stop is b, although c has the focus.
    EXPECT_TRUE(Same(Call(Focus, "findFocus", {Str("tab"), Null(), Bool(true), a}), b));
    EXPECT_EQ(Text(Call(Focus, "findFocus", {Str("Tab"), Null(), Bool(true)})), "null");
    EXPECT_TRUE(Same(Call(Focus, "getFocus", {UInt(0)}), c));

    // Off: moveFocus answers null and moves nothing; setFocus and getFocus still work.
    Switch(false);
    EXPECT_EQ(Text(Call(Focus, "moveFocus", {Str("tab")})), "null");
    EXPECT_EQ(Text(Call(Focus, "findFocus", {Str("tab")})), "null");
    Call(Focus, "setFocus", {a, UInt(0)});
    EXPECT_TRUE(Same(Call(Focus, "getFocus", {UInt(0)}), a));
}

TEST_F(ExtensionClassesTest, ControllersPastFifteenReadAsNothing)
{
    const Value a = Box(0, 0);
    const Value clip = New("flash.display.Sprite");
    Call(MainTimeline(), "addChild", {clip});
    Switch(true);
    // Controller 0 gets a focus first as a witness. If 16 were cut down to four bits it would
    // become 0, and the setFocus with null below would clear this focus.
    Call(Focus, "setFocus", {a, UInt(0)});
    for (uint32_t controller : {16u, 255u, Huge})
    {
        SCOPED_TRACE(controller);
        Call(Focus, "setFocus", {Null(), UInt(controller)});
        Call(Focus, "setModalClip", {clip, UInt(controller)});
        EXPECT_EQ(Text(Call(Focus, "getFocus", {UInt(controller)})), "null");
        EXPECT_EQ(Text(Call(Focus, "getModalClip", {UInt(controller)})), "null");
        EXPECT_EQ(Text(Call(Focus, "moveFocus", {Str("tab"), Null(), Bool(false), UInt(controller)})),
                  "null");
        EXPECT_EQ(Text(Call(Focus, "findFocus",
                            {Str("tab"), Null(), Bool(true), Null(), Bool(false), UInt(controller)})),
                  "null");
        EXPECT_EQ(Take(), Thrown{});
    }
    EXPECT_TRUE(Same(Call(Focus, "getFocus", {UInt(0)}), a));
    EXPECT_EQ(Text(Call(Focus, "getModalClip", {UInt(0)})), "null");
    // The same calls with a valid index do work, which shows that the nulls in the loop come from
    // the index and not from the clip. Setting null removes the modal clip.
    Call(Focus, "setModalClip", {clip, UInt(0)});
    EXPECT_TRUE(Same(Call(Focus, "getModalClip", {UInt(0)}), clip));
    Call(Focus, "setModalClip", {Null(), UInt(0)});
    EXPECT_EQ(Text(Call(Focus, "getModalClip", {UInt(0)})), "null");
}

TEST_F(ExtensionClassesTest, DisplayExtras)
{
    const Value dex = ClassOf("lodestone.fx.DisplayObjectEx");
    const Value iex = ClassOf("lodestone.fx.InteractiveObjectEx");
    const Value shape = SquareAt(0);
    EXPECT_EQ(Text(Call(dex, "getRendererString", {shape})), "");
    EXPECT_EQ(Text(Call(dex, "getRendererFloat", {shape})), "0");
    Call(dex, "setRendererString", {shape, Str("glass")});
    Call(dex, "disableBatching", {shape, Bool(true)});
    Call(dex, "setRendererFloat", {shape, Num(0.1)});
    EXPECT_EQ(Text(Call(dex, "getRendererString", {shape})), "glass");
    EXPECT_EQ(Text(Call(dex, "isBatchingDisabled", {shape})), "true");
    // The value is stored as a float, so 0.1 comes back as the nearest float widened to double,
    // which is not equal to the double 0.1.
    EXPECT_EQ(Number(Call(dex, "getRendererFloat", {shape})), double(0.1f));
    Call(dex, "setInvertedMask", {shape, Bool(true)});
    EXPECT_EQ(Text(Call(dex, "getInvertedMask", {shape})), "true");
    // The mask setting must also arrive in the render node's flags; the script getter alone would
    // not show that.
    EXPECT_TRUE(RuntimeOf(shape)->GetRenderNode()->GetReadOnlyData()->Flags & 0x8000);
    Call(dex, "setInvertedMask", {shape, Bool(false)});
    EXPECT_EQ(Text(Call(dex, "getInvertedMask", {shape})), "false");

    const Value box = Box(0, 0);
    Call(iex, "setHitTestDisable", {box, Bool(true)});
    EXPECT_EQ(Text(Call(iex, "getHitTestDisable", {box})), "true");
    // (5, 5) lies inside the box, so null comes from the disabled hit test. Enabling it again
    // below makes the same point find the box.
    EXPECT_EQ(Text(Call(Ext, "getTopMostEntity", {Num(5), Num(5)})), "null");
    Call(iex, "setHitTestDisable", {box, Bool(false)});
    EXPECT_TRUE(Same(Call(Ext, "getTopMostEntity", {Num(5), Num(5)}), box));

    // Set twice on purpose: a repeated true must change nothing, and the single false below has to
    // undo both, so the setting is a state and not a count.
    Call(iex, "setTopmostLevel", {box, Bool(true)});
    Call(iex, "setTopmostLevel", {box, Bool(true)});
    EXPECT_EQ(Text(Call(iex, "getTopmostLevel", {box})), "true");
    Call(iex, "setTopmostLevel", {box, Bool(false)});
    EXPECT_EQ(Text(Call(iex, "getTopmostLevel", {box})), "false");

    for (const char* getter : {"getHitTestDisable", "getTopmostLevel"})
        EXPECT_EQ(Text(Call(iex, getter, {Null()})), "false");
    Call(iex, "setHitTestDisable", {Null(), Bool(true)});
    Call(dex, "setRendererString", {Null(), Str("x")});
    EXPECT_EQ(Text(Call(dex, "getRendererString", {Null()})), "");
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(ExtensionClassesTest, SystemExAnswers)
{
    const Value sys = ClassOf("lodestone.fx.SystemEx");
    EXPECT_EQ(Text(Call(sys, "getStackTrace")), "null");
    EXPECT_EQ(Text(Call(sys, "describeType", {sys})), "");
    EXPECT_EQ(Text(Get(sys, "REPORT_ONLY_ANON_OBJ_ADDRESSES")), "8");
    // The alpha is clamped to 0 to 1, with NaN as 0, then scaled to a byte and truncated: 0.5
    // gives 127.5 and so 127, 0.999 gives 254.745 and so 254.
    const struct
    {
        double Alpha;
        uint32_t Byte;
    } alphas[] = {{0.5, 127}, {1, 255}, {2, 255}, {0, 0}, {-1, 0}, {std::nan(""), 0}, {0.999, 254}};
    for (const auto& a : alphas)
    {
        SCOPED_TRACE(a.Alpha);
        Call(sys, "setBackgroundAlpha", {Num(a.Alpha)});
        // The movie gives the alpha back as a float fraction of 255. Rounding removes the small
        // error of that division, so the byte can be compared exactly.
        EXPECT_EQ(std::lround(Movie->GetBackgroundAlpha() * 255.0f), a.Byte);
    }
    // The machine's output follows the movie's flag.
    ASSERT_NE(Vm().GetOutputSink(), nullptr);
    Set(sys, "actionVerbose", Bool(true));
    EXPECT_EQ(Text(Get(sys, "actionVerbose")), "true");
    EXPECT_TRUE(Vm().GetOutputSink()->IsVerbose());
    Set(sys, "actionVerbose", Bool(false));
    EXPECT_EQ(Text(Get(sys, "actionVerbose")), "false");
    EXPECT_FALSE(Vm().GetOutputSink()->IsVerbose());
    // Called with and without its argument, since both forms have to be accepted. Just the absence
    // of an error is checked.
    Call(sys, "printObjectsReport");
    Call(sys, "printObjectsReport", {Bool(false)});
    EXPECT_EQ(Take(), Thrown{});
    EXPECT_EQ(Text(Get(Call(sys, "getCodeFileNames"), "length")),
              std::to_string(Vm().GetLoadedFileList().GetSize()));
    // The system domain's own classes; the user domain below it lists only what its blocks defined.
    auto names = [&](const Value& domain)
    {
        std::set<std::string> out;
        std::stringstream text(Text(Call(sys, "getApplicationDomainClasses", {domain})));
        for (std::string name; std::getline(text, name, ',');)
            out.insert(name);
        return out;
    };
    // A null domain stands for the system domain here. Its list is sampled, while the user
    // domain's list below is compared whole, so a native class that leaked into it would fail the
    // test.
    const std::set<std::string> system = names(Null());
    EXPECT_TRUE(system.count("Object") && system.count("flash.display.Sprite"));
    const std::set<std::string> user = names(Get(ClassOf("flash.system.ApplicationDomain"), "currentDomain"));
    EXPECT_EQ(user, (std::set<std::string>{"Main", "OfDisplayObject", "OfInteractiveObject",
                                           "OfDisplayObjectContainer", "OfSprite"}));
}

TEST_F(ExtensionClassesTest, IMEStyleRecord)
{
    const Value ime = ClassOf("lodestone.fx.IMEEx");
    const char* fields[] = {"textColor",
                            "selectedTextColor",
                            "fontSize",
                            "backgroundColor",
                            "selectedBackgroundColor",
                            "indexBackgroundColor",
                            "selectedIndexBackgroundColor",
                            "readingWindowTextColor",
                            "readingWindowBackgroundColor",
                            "readingWindowFontSize"};
    Value style = Call(ime, "getIMECandidateListStyle");
    // -1 marks a field that has not been set, so the getter returns a complete style object before
    // anything was stored.
    for (const char* f : fields)
        EXPECT_EQ(Text(Get(style, f)), "-1") << f;

    // The top byte tells the two colour fields apart: textColor drops it and reads back 0x123456,
    // while readingWindowTextColor keeps all 32 bits.
    Set(style, "textColor", Int(0x7F123456));
    Set(style, "readingWindowTextColor", Int(0x7F123456));
    Set(style, "fontSize", Int(12));
    Call(ime, "setIMECandidateListStyle", {style});
    style = Call(ime, "getIMECandidateListStyle");
    EXPECT_EQ(Text(Get(style, "textColor")), std::to_string(0x123456));
    EXPECT_EQ(Text(Get(style, "readingWindowTextColor")), std::to_string(0x7F123456));
    EXPECT_EQ(Text(Get(style, "fontSize")), "12");
    // A field left alone in the stored style still reads -1; storing some fields does not turn the
    // others into 0.
    EXPECT_EQ(Text(Get(style, "backgroundColor")), "-1");

    // A fresh style has all its fields unset, and storing it replaces the whole record. Were the
    // fields merged, the earlier colours and font size would survive.
    Call(ime, "setIMECandidateListStyle", {New("lodestone.fx.IMECandidateListStyle")});
    style = Call(ime, "getIMECandidateListStyle");
    for (const char* f : fields)
        EXPECT_EQ(Text(Get(style, f)), "-1") << f;
    Call(ime, "setIMECandidateListStyle", {Null()});
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(ExtensionClassesTest, IMERequestsGoToTheManager)
{
    const Value ime = ClassOf("lodestone.fx.IMEEx");
    const Value sprite = Box(0, 0);
    // Without a manager the two queries answer with empty strings and the message is dropped
    // without an error. It must not turn up later in the manager installed below.
    EXPECT_EQ(Text(Call(ime, "GetCompositionString")), "");
    EXPECT_EQ(Text(Call(ime, "GetOSVersion")), "");
    Call(ime, "SendLangBarMessage", {sprite, Str("SetIMEName"), Str("kana")});

    Lodestone::Ptr<FakeIme> fake;
    fake.Adopt(new FakeIme);
    Movie->SetState(Fx::State_IMEManager, fake.GetPtr());
    // The manager's UTF-16 text arrives as UTF-8: U+304B becomes E3 81 8B and U+306A becomes E3 81
    // AA.
    EXPECT_EQ(Text(Call(ime, "GetCompositionString")), "\xE3\x81\x8B\xE3\x81\xAA");
    EXPECT_EQ(Text(Call(ime, "GetOSVersion")), "Test OS 1");
    Call(ime, "SendLangBarMessage", {sprite, Str("SetIMEName"), Str("kana")});
    // A message for a null sprite is dropped, so just the one before it has reached the manager.
    Call(ime, "SendLangBarMessage", {Null(), Str("SetIMEName"), Str("kana")});
    ASSERT_EQ(fake->Sent.size(), 1u);
    EXPECT_EQ(fake->Sent[0].first, RuntimeOf(sprite));
    EXPECT_EQ(fake->Sent[0].second, "SetIMEName|kana");
    // Takes the manager off the movie before the test's own reference goes.
    Movie->SetState(Fx::State_IMEManager, nullptr);
}

TEST_F(ExtensionClassesTest, TextFieldExRefusesANullField)
{
    const Value tfx = ClassOf("lodestone.fx.TextFieldEx");
    EXPECT_EQ(Text(Get(tfx, "VALIGN_CENTER")), "center");
    EXPECT_EQ(Text(Get(tfx, "TEXTAUTOSZ_SHRINK")), "shrink");
    for (bool on : {false, true})
    {
        Switch(on);
        // Called with the field alone, even where a member takes more arguments. The answer must
        // still be 1507, the null argument error, and it must be the same with the switch on and
        // off, so the null check comes before both.
        for (const char* member : {"appendHtml", "getVerticalAlign", "setImageSubstitutions",
                                   "getForceVector", "setSelectionTextColor", "updateImageSubstitution"})
        {
            SCOPED_TRACE(member);
            Call(tfx, member, {Null()});
            EXPECT_EQ(Take(), (Thrown{"ArgumentError", 1507}));
        }
    }
}

TEST_F(ExtensionClassesTest, EventClasses)
{
    const Value pad = ClassOf("lodestone.fx.GamePad");
    EXPECT_EQ(Text(Call(pad, "supportsAnalogEvents")), "true");
    EXPECT_EQ(Text(Get(pad, "PAD_A")), std::to_string(0xFF02));
    EXPECT_EQ(Text(Get(pad, "PAD_PLUS")), std::to_string(0xFF0F));
    EXPECT_EQ(Text(Get(pad, "PAD_LT")), std::to_string(0xFF1C));

    // The code is a required third argument: two arguments raise 1063, the argument count error,
    // and three are enough.
    New("lodestone.fx.GamePadAnalogEvent", {Bool(true), Bool(false)});
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 1063}));
    Value analog = New("lodestone.fx.GamePadAnalogEvent", {Bool(true), Bool(false), UInt(0xFF02)});
    EXPECT_EQ(Text(Get(analog, "type")), "gamePadAnalogChange");
    EXPECT_EQ(Text(Get(analog, "code")), std::to_string(0xFF02));
    EXPECT_EQ(Text(Get(analog, "bubbles")), "true");
    EXPECT_EQ(Text(Get(analog, "cancelable")), "false");
    // The order is bubbles, cancelable, code, controller, x and y. The seventh argument is
    // accepted and leaves no trace in the printed event. The type is not an argument; the class
    // supplies it.
    analog = New("lodestone.fx.GamePadAnalogEvent",
                 {Bool(false), Bool(true), UInt(1), UInt(3), Num(0.5), Num(-0.25), Str("extra")});
    EXPECT_EQ(Text(Call(analog, "toString")),
              "[GamePadAnalogEvent type=\"gamePadAnalogChange\" bubbles=false "
              "cancelable=true eventPhase=2 code=1 controllerIdx=3 xvalue=0.5 "
              "yvalue=-0.25]");
    const Value analogCopy = Call(analog, "clone");
    // Comparing the printed forms covers type, flags, phase, code, controller and both axis values
    // at once.
    EXPECT_EQ(Text(Call(analogCopy, "toString")), Text(Call(analog, "toString")));

    Value mouse = New("lodestone.fx.MouseEventEx", {Str("click")});
    Set(mouse, "buttonIdx", UInt(1));
    Set(mouse, "mouseIdx", UInt(4));
    Set(mouse, "nestingIdx", UInt(2));
    // The copy keeps mouseIdx, while buttonIdx and nestingIdx read 0 in it. The classes in the
    // table below do carry their index over to the copy.
    const Value mouseCopy = Call(mouse, "clone");
    EXPECT_EQ(Text(Get(mouseCopy, "mouseIdx")), "4");
    EXPECT_EQ(Text(Get(mouseCopy, "buttonIdx")), "0");
    EXPECT_EQ(Text(Get(mouseCopy, "nestingIdx")), "0");
    EXPECT_EQ(Text(Get(ClassOf("lodestone.fx.MouseEventEx"), "MIDDLE_BUTTON")), "2");

    const struct
    {
        const char* Class;
        const char* Field;
    } indexed[] = {{"lodestone.fx.FocusEventEx", "controllerIdx"},
                   {"lodestone.fx.KeyboardEventEx", "controllerIdx"},
                   {"lodestone.fx.TextEventEx", "controllerIdx"},
                   {"lodestone.fx.TextEventEx", "buttonIdx"}};
    for (const auto& c : indexed)
    {
        SCOPED_TRACE(c.Class);
        Value e = New(c.Class, {Str("keyDown")});
        EXPECT_EQ(Text(Get(e, c.Field)), "0");
        Set(e, c.Field, UInt(7));
        EXPECT_EQ(Text(Get(Call(e, "clone"), c.Field)), "7");
    }

    Value cursor = New("lodestone.fx.MouseCursorEvent", {Str("mouseCursorChange")});
    EXPECT_EQ(Text(Get(cursor, "cancelable")), "true");
    EXPECT_EQ(Text(Get(cursor, "bubbles")), "false");
    Set(cursor, "cursor", Str("hand"));
    Set(cursor, "mouseIdx", UInt(3));
    // For this class the copy comes back with an empty cursor and mouse 0, so code that needs them
    // has to read the event it was given.
    const Value cursorCopy = Call(cursor, "clone");
    EXPECT_EQ(Text(Get(cursorCopy, "cursor")), "");
    EXPECT_EQ(Text(Get(cursorCopy, "mouseIdx")), "0");
    EXPECT_EQ(
        Text(Get(New("lodestone.fx.MouseCursorEvent", {Str("x"), Bool(true), Bool(false)}), "cancelable")),
        "false");

    Value ime = New("lodestone.fx.IMEEventEx", {Str("SetIMEName")});
    EXPECT_EQ(Text(Get(ime, "message")), "");
    Set(ime, "message", Str("kana"));
    EXPECT_EQ(Text(Get(Call(ime, "clone"), "message")), "");
    EXPECT_EQ(Text(Get(ClassOf("lodestone.fx.IMEEventEx"), "SET_IMENAME")), "SetIMEName");
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(ExtensionClassesTest, RuntimeEventsCarryIndexesWhileTheSwitchIsOn)
{
    AS3::ContentVM* content = AS3::ContentVM::Of(Vm());
    ASSERT_NE(content, nullptr);
    Fx::EventId key;
    key.Id = Fx::HostEvent::KeyDown;
    key.KeyCode = 65;
    key.ControllerIndex = 3;
    // Copied from the key event, so it also carries controller index 3, which a mouse event
    // reports as its mouse index.
    Fx::EventId click = key;
    click.Id = 0x1000001;
    click.ButtonIndex = 1;
    const Fx::ASString type = Vm().GetStringManager().CreateConstString("keyDown");
    // Off comes first, then on, over the same inputs, so the class of the created event can depend
    // on the switch alone.
    for (bool on : {false, true})
    {
        SCOPED_TRACE(on);
        Switch(on);
        auto k = content->CreateKeyboardEventObject(key, type, nullptr);
        auto m = content->CreateMouseEventObject(click, type, nullptr);
        auto f = content->CreateFocusEventObject(type, nullptr, 5, false, 0);
        // The cast gives null for the plain event classes, so a non-null result tells that the
        // extended class was created. The three must all follow the switch.
        auto* kx = dynamic_cast<AS3::instance::KeyboardEventEx*>(k.GetPtr());
        auto* mx = dynamic_cast<AS3::instance::MouseEventEx*>(m.GetPtr());
        auto* fx = dynamic_cast<AS3::instance::FocusEventEx*>(f.GetPtr());
        ASSERT_TRUE(k && m && f);
        EXPECT_EQ(kx != nullptr, on);
        EXPECT_EQ(mx != nullptr, on);
        EXPECT_EQ(fx != nullptr, on);
        if (!on) continue;
        EXPECT_EQ(kx->ControllerIdx, 3u);
        EXPECT_EQ(mx->MouseIdx, 3u);
        EXPECT_EQ(mx->ButtonIdx, 1u);
        EXPECT_EQ(fx->ControllerIdx, 5u);
        // Mouse cursor events are made here with the switch on. The hand and mouse 2 must arrive
        // in the fields, and the event must be cancelable so that a listener can stop the change.
        auto c = content->CreateMouseCursorEventObject(Vm().GetStringManager().CreateConstString("hand"), 2);
        auto* cx = dynamic_cast<AS3::instance::MouseCursorEvent*>(c.GetPtr());
        ASSERT_NE(cx, nullptr);
        EXPECT_STREQ(cx->Cursor.ToCStr(), "hand");
        EXPECT_EQ(cx->MouseIdx, 2u);
        EXPECT_TRUE(cx->Cancelable());
    }
}

TEST_F(ExtensionClassesTest, KeysOfTwoControllersMoveTheirOwnFocus)
{
    const Value a = Box(0, 0), b = Box(100, 0), c = Box(200, 0);
    Play(1);
    Switch(true);
    std::vector<std::string> heard;
    Lodestone::Ptr<Listener> handler;
    handler.Adopt(new Listener(
        [&](const Fx::Value& arg)
        {
            Value event;
            Root().FxValue2ASValue(arg, event);
            // Tells the two keyboard event classes apart by their native type. The plain one has
            // no controllerIdx, which then reads as undefined.
            const bool ex = dynamic_cast<AS3::instance::KeyboardEventEx*>(AS3::Classes::ObjectOf(event));
            heard.push_back(std::string(ex ? "Ex " : "plain ") + Text(Get(event, "keyCode")) + " " +
                            Text(Get(event, "controllerIdx")));
        }));
    Fx::Value function;
    Root().CreateFunction(&function, handler.GetPtr(), nullptr);
    Value listener;
    Root().FxValue2ASValue(function, listener);
    Call(Stage(), "addEventListener", {Str("keyDown"), listener});

    // Puts controller 1 into focus group 1 while controller 0 stays in group 0. The two setFocus
    // calls below can then hold a focus each instead of replacing one another's.
    EXPECT_EQ(Text(Call(Focus, "setControllerFocusGroup", {UInt(1), UInt(1)})), "true");
    Call(Focus, "setFocus", {a, UInt(0)});
    Call(Focus, "setFocus", {c, UInt(1)});
    // Sends a full press and release of key code 9, Tab, from one keyboard, then plays a frame so
    // that the movie works through the input before the test looks at the focus.
    auto tab = [&](uint32_t keyboard)
    {
        Fx::HostEvent e;
        e.Type = Fx::HostEvent::KeyDown;
        e.Modifiers = 0;
        e.Key.KeyCode = 9;
        e.Key.AsciiCode = 0;
        e.Key.WcharCode = 0;
        e.Key.KeyboardIndex = keyboard;
        Movie->HandleEvent(e);
        e.Type = Fx::HostEvent::KeyUp;
        Movie->HandleEvent(e);
        Play(1);
    };
    tab(0);
    tab(1);
    // Controller 0 steps from a to b. Controller 1 starts on the last box, c, and wraps round to
    // a, so each key moved the focus of its own group.
    EXPECT_TRUE(Same(Call(Focus, "getFocus", {UInt(0)}), b));
    EXPECT_TRUE(Same(Call(Focus, "getFocus", {UInt(1)}), a));
    EXPECT_EQ(heard, (std::vector<std::string>{"Ex 9 0", "Ex 9 1"}));

    Switch(false);
    tab(0);
    // With the switch off the same key still reaches the listener, now as a plain event.
    EXPECT_EQ(heard.back(), "plain 9 undefined");
    Call(Stage(), "removeEventListener", {Str("keyDown"), listener});
    listener.SetNull();
}

TEST_F(ExtensionClassesTest, AnalogGamePadInputReachesTheStageWhileTheSwitchIsOn)
{
    std::vector<std::string> heard;
    Lodestone::Ptr<Listener> handler;
    handler.Adopt(new Listener(
        [&](const Fx::Value& arg)
        {
            Value event;
            Root().FxValue2ASValue(arg, event);
            heard.push_back(Text(Call(event, "toString")));
        }));
    Fx::Value function;
    Root().CreateFunction(&function, handler.GetPtr(), nullptr);
    Value listener;
    Root().FxValue2ASValue(function, listener);
    Call(Stage(), "addEventListener", {Str("gamePadAnalogChange"), listener});
    // Feeds one stick position through the movie's event entry and plays a frame so that it is
    // dispatched.
    auto stick = [&](float x, float y)
    {
        Fx::HostEvent e;
        e.Type = Fx::HostEvent::GamePadAnalog;
        e.Analog.Code = 0xFF1B;
        e.Analog.ControllerIndex = 2;
        e.Analog.X = x;
        e.Analog.Y = y;
        Movie->HandleEvent(e);
        Play(1);
    };
    stick(0.25f, -0.5f);
    Switch(true);
    stick(0.5f, 1.0f);
    // One entry for two inputs: the first came while the switch was off and was not delivered.
    // 65307 is the code 0xFF1B, and 0.5 and 1 are exact as floats, so they print without rounding
    // noise.
    EXPECT_EQ(heard,
              (std::vector<std::string>{"[GamePadAnalogEvent type=\"gamePadAnalogChange\" bubbles=true "
                                        "cancelable=false eventPhase=2 code=65307 controllerIdx=2 "
                                        "xvalue=0.5 yvalue=1]"}));
    Call(Stage(), "removeEventListener", {Str("gamePadAnalogChange"), listener});
    listener.SetNull();
}

TEST_F(ExtensionClassesTest, TextFieldExOverItsField)
{
    // The fake class must be known to the machine before New can find it by name.
    Vm().RegisterClassTable(FakeClasses);
    const Value tfx = ClassOf("lodestone.fx.TextFieldEx");
    const Value field = New("test.FakeTextField");
    auto* tf = dynamic_cast<FakeTextField*>(AS3::Classes::ObjectOf(field));
    ASSERT_NE(tf, nullptr);
    // Clears the log before the call, so the returned string holds just what this one setter asked
    // of the field.
    auto step = [&](const char* member, const Value& arg)
    {
        tf->Log.clear();
        Call(tfx, member, {field, arg});
        return tf->Log;
    };

    // Off: the setters that need the switch change nothing.
    EXPECT_EQ(step("setVerticalAlign", Str("center")), "");
    EXPECT_EQ(step("appendHtml", Str("<b>x</b>")), "");
    Switch(true);
    // The rows run in order on one field. Alignment and auto-size share the alignment bits, so
    // "bottom" set through auto-size also changes the alignment read. A reformat is logged when
    // those bits change. "middle" is unknown and does nothing, but an unknown auto-size name still
    // marks the field dirty, and "Top" after "none" switches auto-size on with the alignment left
    // at none, so both getters read "none".
    const struct
    {
        const char* Member;
        const char* Arg;
        const char* Log;
        const char* VAlign;
        const char* VAutoSize;
    } cases[] = {
        {"setVerticalAlign", "center", "reformat dirty ", "center", "none"},
        {"setVerticalAlign", "middle", "", "center", "none"},
        {"setVerticalAutoSize", "bottom", "relayout reformat dirty ", "bottom", "bottom"},
        {"setVerticalAlign", "top", "reformat dirty ", "top", "top"},
        {"setVerticalAutoSize", "sideways", "dirty ", "top", "top"},
        {"setVerticalAutoSize", "none", "reformat dirty ", "none", "none"},
        {"setVerticalAutoSize", "Top", "relayout dirty ", "none", "none"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.Member) + " " + c.Arg);
        EXPECT_EQ(step(c.Member, Str(c.Arg)), c.Log);
        EXPECT_EQ(Text(Call(tfx, "getVerticalAlign", {field})), c.VAlign);
        EXPECT_EQ(Text(Call(tfx, "getVerticalAutoSize", {field})), c.VAutoSize);
    }
    // "Fit" is unknown because of its capital and leaves the mode of the step before, which was
    // "fit". The order of the list matters for that.
    for (const char* mode : {"shrink", "fit", "Fit", "none"})
    {
        step("setTextAutoSize", Str(mode));
        EXPECT_EQ(Text(Call(tfx, "getTextAutoSize", {field})), std::string(mode) == "Fit" ? "fit" : mode);
    }

    // The flags work with the switch off and ask for no re-layout.
    Switch(false);
    EXPECT_EQ(step("setForceVector", Bool(true)), "");
    EXPECT_EQ(Text(Call(tfx, "getForceVector", {field})), "1");
    step("setForceVector", Bool(false));
    EXPECT_EQ(Text(Call(tfx, "getForceVector", {field})), "0");
    // The script property is stored the other way round: enabling the input method clears the
    // IMEDisabled flag.
    step("setIMEEnabled", Bool(false));
    EXPECT_TRUE(tf->Flags[int(AS3::ExtTextField::Flag::IMEDisabled)]);
    step("setIMEEnabled", Bool(true));
    EXPECT_FALSE(tf->Flags[int(AS3::ExtTextField::Flag::IMEDisabled)]);
    step("setNoTranslate", Bool(true));
    EXPECT_EQ(Text(Call(tfx, "getNoTranslate", {field})), "true");
    // The getter tells whether a bidirectional layout is active, not whether the flag was set, so
    // it turns true just after BidiLayout does.
    step("setBidirectionalTextEnabled", Bool(true));
    EXPECT_EQ(Text(Call(tfx, "getBidirectionalTextEnabled", {field})), "false"); // no bidirectional layout
    tf->BidiLayout = true;
    EXPECT_EQ(Text(Call(tfx, "getBidirectionalTextEnabled", {field})), "true");

    // Selection colours: none without an editor, stored unchanged with one, 0 while off.
    Switch(true);
    step("setSelectionBkgColor", UInt(Huge));
    EXPECT_EQ(Text(Call(tfx, "getSelectionBkgColor", {field})), "0");
    tf->Editor = true;
    step("setSelectionBkgColor", UInt(Huge));
    // The top bit is set, so the colour has to travel as unsigned the whole way. The colour that
    // no step has set reads 0 even with an editor.
    step("setInactiveSelectionTextColor", UInt(0x80123456));
    EXPECT_EQ(Text(Call(tfx, "getSelectionBkgColor", {field})), std::to_string(Huge));
    EXPECT_EQ(Text(Call(tfx, "getInactiveSelectionTextColor", {field})), std::to_string(0x80123456u));
    EXPECT_EQ(Text(Call(tfx, "getSelectionTextColor", {field})), "0");
    Switch(false);
    EXPECT_EQ(Text(Call(tfx, "getSelectionBkgColor", {field})), "0");

    // HTML: appended on, refused with a style sheet.
    Switch(true);
    EXPECT_EQ(step("appendHtml", Str("<b>x</b>")), "html:<b>x</b> dirty ");
    tf->StyleSheet = true;
    EXPECT_EQ(step("appendHtml", Str("<b>y</b>")), "");

    // Substitutions: null clears, an object is #0, an Array its stored non-null elements in
    // index order, anything else an error naming the field.
    const std::string refused =
        "field1.setImageSubstitutions() failed: parameter should be either 'null', object or array ";
    // The number at index 2 is passed over like the null at index 1, and the second object keeps
    // its own index, so the log reads "#0 #3 ".
    Value array = New("Array");
    Call(array, "push", {New("Object"), Null(), Num(3), New("Object")});
    // One element in an array of length 4294967295. Walking the length would take over four
    // billion steps, so the setter has to visit the stored elements instead.
    Value sparse = New("Array");
    Set(sparse, "length", UInt(Huge));
    Set(sparse, "7", New("Object"));
    const struct
    {
        Value Arg;
        std::string Log;
    } substitutions[] = {
        {Null(), "clear dirty "}, {Value(), "clear dirty "}, {New("Object"), "#0 "}, {array, "#0 #3 "},
        {sparse, "#7 "},          {Bool(true), refused},     {Num(5), refused},      {Str("img"), refused},
    };
    for (const auto& c : substitutions)
    {
        SCOPED_TRACE(c.Log);
        EXPECT_EQ(step("setImageSubstitutions", c.Arg), c.Log);
    }
    tf->Log.clear();
    Call(tfx, "updateImageSubstitution", {field, Str("star"), Null()});
    EXPECT_EQ(tf->Log, "update:star ");

    // A value that is no text field reads as nothing.
    EXPECT_EQ(Text(Call(tfx, "getVerticalAlign", {New("Object")})), "none");
    EXPECT_EQ(Take(), Thrown{});
}

// The same members on a field the movie made: what they change in the field, its view and its editor.
TEST_F(ExtensionClassesTest, TextFieldExOnARealField)
{
    using Render::Text::DocumentView;
    const Value tfx = ClassOf("lodestone.fx.TextFieldEx");
    const Value field = New("flash.text.TextField");
    Set(field, "name", Str("label"));
    Fx::TextField* tf = AS3::Classes::TextFieldOf(field);
    ASSERT_NE(tf, nullptr);
    DocumentView* view = tf->GetDocumentView();
    ASSERT_NE(view, nullptr);
    // Puts the field in front of the given arguments. It handles none, one or two of them; a
    // longer list would lose the rest.
    auto call = [&](const char* member, std::initializer_list<Value> rest)
    {
        const Value* r = rest.begin();
        if (rest.size() == 0) return Call(tfx, member, {field});
        if (rest.size() == 1) return Call(tfx, member, {field, r[0]});
        return Call(tfx, member, {field, r[0], r[1]});
    };
    Switch(true);

    // The alignment bits are the view's, shared with vertical auto-size; text auto-size is its fit mode.
    const struct
    {
        const char* Member;
        const char* Arg;
        unsigned VAlign;
        bool AutoY;
        unsigned Fit;
    } settings[] = {
        {"setVerticalAlign", "bottom", 2, false, 0},  {"setVerticalAutoSize", "center", 3, true, 0},
        {"setVerticalAutoSize", "none", 0, false, 0}, {"setTextAutoSize", "shrink", 0, false, 1},
        {"setTextAutoSize", "fit", 0, false, 2},      {"setTextAutoSize", "none", 0, false, 0},
    };
    for (const auto& c : settings)
    {
        SCOPED_TRACE(std::string(c.Member) + " " + c.Arg);
        // Clears the relayout marks left by the row before, so a pending format after the call can
        // come from this setter alone. The cast brings the complement, computed as an int, back to
        // the byte the flags are stored in.
        view->StateFlags &=
            uint8_t(~(DocumentView::State_PartialRelayout | DocumentView::State_FullRelayout));
        call(c.Member, {Str(c.Arg)});
        EXPECT_EQ(view->GetVerticalAlignment(), c.VAlign);
        EXPECT_EQ((view->Flags & DocumentView::View_AutoSizeY) != 0, c.AutoY);
        EXPECT_EQ(view->GetAutoFitMode(), c.Fit);
        EXPECT_TRUE(view->IsFormatPending());
    }

    // Flags of the field; bidirectional text has no layout here.
    call("setNoTranslate", {Bool(true)});
    call("setIMEEnabled", {Bool(false)});
    EXPECT_TRUE(tf->HasTextFieldFlag(Fx::TextField::Flag_NoTranslate));
    EXPECT_FALSE(tf->IsImeEnabled());
    call("setIMEEnabled", {Bool(true)});
    EXPECT_FALSE(tf->HasTextFieldFlag(Fx::TextField::Flag_ImeDisabled));
    call("setForceVector", {Bool(true)});
    EXPECT_EQ(Text(call("getForceVector", {})), "1");
    call("setBidirectionalTextEnabled", {Bool(true)});
    EXPECT_EQ(Text(call("getBidirectionalTextEnabled", {})), "false");

    // Selection colours live in the editor of an input field.
    Set(field, "type", Str("input"));
    // Fetched after the type became "input", since the editor belongs to an input field. The
    // colours are then checked on the editor itself.
    Render::Text::TextEditor* editor = tf->GetEditor();
    ASSERT_NE(editor, nullptr);
    call("setSelectionBkgColor", {UInt(0x80FF0000u)});
    call("setInactiveSelectionTextColor", {UInt(0x12345678u)});
    EXPECT_EQ(editor->FocusedSelectionBackground, 0x80FF0000u);
    EXPECT_EQ(editor->UnfocusedSelectionText, 0x12345678u);
    EXPECT_EQ(Text(call("getSelectionBkgColor", {})), std::to_string(0x80FF0000u));

    // HTML goes after the text, with its formats; a style sheet refuses it.
    Set(field, "text", Str("ab"));
    call("appendHtml", {Str("<b>cd</b>")});
    EXPECT_EQ(Text(Get(field, "text")), "abcd");
    // In "abcd" index 2 is the first appended letter and bold, while index 1 belongs to the old
    // text and must not have become bold.
    EXPECT_TRUE(Get(Call(field, "getTextFormat", {Int(2)}), "bold").ToBoolean());
    EXPECT_FALSE(Get(Call(field, "getTextFormat", {Int(1)}), "bold").ToBoolean());
    EXPECT_TRUE(tf->HasTextFieldFlag(Fx::TextField::Flag_Html));
    Set(field, "styleSheet", New("flash.text.StyleSheet"));
    call("appendHtml", {Str("ef")});
    EXPECT_EQ(Text(Get(field, "text")), "abcd");
    Set(field, "styleSheet", Null());
    EXPECT_EQ(Take(), Thrown{});

    // Substitutions: one descriptor per element in the view's list and, with an id, the id table.
    auto bitmap = [&](int w, int h)
    {
        // The script bitmap is made 1 by 1 and then given an image of the wanted size. The image
        // is returned along with it, so that later checks can compare the descriptor's image by
        // address.
        Value b = New("flash.display.BitmapData", {Num(1), Num(1)});
        auto* record = dynamic_cast<AS3::instance::BitmapData*>(AS3::Classes::ObjectOf(b));
        Lodestone::Ptr<Render::Image> image;
        image.Adopt(new SizedImage({uint32_t(w), uint32_t(h)}));
        Lodestone::Ptr<Fx::ImageResource> resource;
        resource.Adopt(new Fx::ImageResource(image.GetPtr()));
        if (record) record->AttachImage(resource.GetPtr(), nullptr);
        return std::make_pair(b, image);
    };
    const auto [smile, smileImage] = bitmap(20, 10);
    const auto [wink, winkImage] = bitmap(8, 8);
    auto element = [&](const char* text, const Value& image, const char* id)
    {
        Value e = New("Object");
        Set(e, "subString", Str(text));
        Set(e, "image", image);
        // Without an id the property is left out altogether. Such a substitution goes into the
        // view's list but can't be found by id.
        if (id) Set(e, "id", Str(id));
        return e;
    };
    Value list = New("Array");
    // The third text has 16 characters, one over the limit, so it is refused by its index, #2,
    // while the two before it are kept.
    Call(list, "push",
         {element(":)", smile, "smile"), element(";)", wink, nullptr),
          element("long text here!!", wink, nullptr)});
    call("setImageSubstitutions", {list});
    EXPECT_EQ(TakeLog(),
              "label.setImageSubstitutions() failed for #2 element - length of subString should not "
              "exceed 15 characters\n");
    ASSERT_EQ(view->GetImageSubstitutionCount(), 2u);
    Render::Text::ImageDesc* named = tf->FindImageSubstitution(String("smile"));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->pImage.GetPtr(), smileImage.GetPtr());
    // The descriptor measures in twips: 20 pixels of width times 20 gives 400.
    EXPECT_FLOAT_EQ(named->ScreenWidth, 400);
    const char16_t smileKey[] = u":)";
    // Looking up the text must give the same descriptor as looking up the id, so both tables share
    // one object. The length 2 leaves out the terminator.
    EXPECT_EQ(view->FindImageSubstitution(smileKey, 2, nullptr), named);

    // Update by id: exact text only; a new image in place, null removes the substitution.
    call("updateImageSubstitution", {Str("Smile"), Null()});
    EXPECT_EQ(view->GetImageSubstitutionCount(), 2u);
    call("updateImageSubstitution", {Str("smile"), wink});
    // The update changes the descriptor in place, so the pointer fetched earlier still shows the
    // new image. Once the next call has removed the substitution, named must not be used any more.
    EXPECT_EQ(named->pImage.GetPtr(), winkImage.GetPtr());
    call("updateImageSubstitution", {Str("smile"), Null()});
    EXPECT_EQ(view->GetImageSubstitutionCount(), 1u);
    EXPECT_EQ(tf->FindImageSubstitution(String("smile")), nullptr);

    // Another kind is refused by name; null clears both tables.
    call("setImageSubstitutions", {Num(5)});
    EXPECT_EQ(TakeLog(),
              "label.setImageSubstitutions() failed: parameter should be either 'null', object or array\n");
    EXPECT_EQ(view->GetImageSubstitutionCount(), 1u);
    // A single object is added to what is there: the unnamed wink substitution remains, which
    // makes two.
    call("setImageSubstitutions", {element(":(", smile, "sad")});
    EXPECT_EQ(view->GetImageSubstitutionCount(), 2u);
    call("setImageSubstitutions", {Null()});
    EXPECT_EQ(view->GetImageSubstitutionCount(), 0u);
    EXPECT_EQ(tf->FindImageSubstitution(String("sad")), nullptr);

    // Another display object is no text field: neutral answers, nothing thrown.
    const Value sprite = New("flash.display.Sprite");
    EXPECT_EQ(Text(Call(tfx, "getForceVector", {sprite})), "0");
    EXPECT_EQ(Text(Call(tfx, "getVerticalAutoSize", {sprite})), "none");
    // The sprite is turned away before the argument is looked at, so the number 5, refused with a
    // message on a real field, logs nothing here.
    Call(tfx, "setImageSubstitutions", {sprite, Num(5)});
    EXPECT_EQ(TakeLog(), "");
    EXPECT_EQ(Take(), Thrown{});
}

} // namespace
} // namespace PlayerTest
