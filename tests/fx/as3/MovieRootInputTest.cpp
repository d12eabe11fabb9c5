// Mouse, key and focus events of the movie root from host input through the movie's queue, on a
// written movie of nested timeline sprites: the script objects' listeners record what reaches them
// as its target.
//
// Stage twips are window pixels here (the movie is NestedSpritesMovie.h's).
#include "fx/as3/MovieRoot.h"

#include "fx/RecordPlaybackState.h"
#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/AvmSpriteBinding.h"
#include "fx/as3/AvmStage.h"
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/lodestone/fx/LodestoneClasses.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/core/Sprite.h"
#include "fx/load/DrawingContext.h"
#include "fx/load/States.h"
#include "tests/fx/as3/NestedSpritesMovie.h"
#include "tests/fx/as3/ScriptMovieFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using ScriptValue = Lodestone::Fx::AS3::Value;

namespace
{

// What the listeners heard, in the order of the calls. The input helpers clear it before they act
// and return it as one string, so an expected text covers one input and nothing before it.
std::vector<std::string> Heard;
// Keyed by the address of the script object. Listen fills it, and an object that was never named
// shows up as "?" in the expected texts.
std::map<const AS3::Object*, std::string> Names;
// Runs inside a listener before it records (a script that changes the display list).
std::function<void(const std::string& who, const std::string& type)> DuringEvent;

std::string NameOf(const AS3::Object* object)
{
    auto found = Names.find(object);
    return found == Names.end() ? "?" : found->second;
}

// The listener of the pointer, key and focus tests. It writes "who:type", and adds ">other" when a
// mouse or focus event names a related object.
void Record(const AS3::ThunkInfo&, AS3::VM&, const ScriptValue&, ScriptValue&, unsigned argc,
            const ScriptValue* argv)
{
    auto* event = argc ? dynamic_cast<AS3::instance::Event*>(AS3::Classes::ObjectOf(argv[0])) : nullptr;
    // A bubbling event also calls the listeners of the target's ancestors. Those calls have a
    // CurrentTarget that differs from the Target and are dropped, so a press on a gives
    // "a:mouseDown" once and not again for outer.
    if (!event || event->Target.GetPtr() != event->CurrentTarget.GetPtr()) return;
    const std::string who = NameOf(event->Target.GetPtr());
    const std::string type = event->Type.ToCStr();
    std::string text = who + ":" + type;
    // A missing related object adds nothing. That is how the tests tell a pointer coming from
    // nowhere, "a:mouseOver", from one coming from b, "a:mouseOver>b".
    if (auto* mouse = dynamic_cast<AS3::instance::MouseEvent*>(event); mouse && mouse->RelatedObject)
        text += ">" + NameOf(mouse->RelatedObject.GetPtr());
    if (auto* focus = dynamic_cast<AS3::instance::FocusEvent*>(event); focus && focus->RelatedObject)
        text += ">" + NameOf(focus->RelatedObject.GetPtr());
    Heard.push_back(text);
    // The event is already in the list when the hook runs, so whatever the hook sets off is listed
    // after it.
    if (DuringEvent) DuringEvent(who, type);
}
constexpr AS3::ThunkInfo RecordInfo = {
    Record, nullptr, "record", nullptr, AS3::ThunkFlags(AS3::ThunkInfo::Accessor_Method, 0, 1), nullptr};

// Adds the text of a text event after "=", so "field:link=abc" shows both the event and what it
// carries. Events of other classes, such as change, get no "=".
void RecordText(const AS3::ThunkInfo&, AS3::VM&, const ScriptValue&, ScriptValue&, unsigned argc,
                const ScriptValue* argv)
{
    auto* event = argc ? dynamic_cast<AS3::instance::Event*>(AS3::Classes::ObjectOf(argv[0])) : nullptr;
    if (!event) return;
    std::string text = NameOf(event->Target.GetPtr()) + ":" + event->Type.ToCStr();
    if (auto* typed = dynamic_cast<AS3::instance::TextEvent*>(event))
        text += std::string("=") + typed->Text.ToCStr();
    Heard.push_back(text);
}
constexpr AS3::ThunkInfo TextInfo = {
    RecordText, nullptr, "text", nullptr, AS3::ThunkFlags(AS3::ThunkInfo::Accessor_Method, 0, 1), nullptr};

// The class of a text event with the extension class's controller and button.
void RecordTextClass(const AS3::ThunkInfo&, AS3::VM&, const ScriptValue&, ScriptValue&, unsigned argc,
                     const ScriptValue* argv)
{
    auto* event = argc ? dynamic_cast<AS3::instance::TextEvent*>(AS3::Classes::ObjectOf(argv[0])) : nullptr;
    if (!event) return;
    std::string text = std::string(event->Type.ToCStr()) + ":";
    // The class can be told apart only by this cast, since both classes use the same event types.
    // Controller 2 and button 0 give "textInput:TextEventEx/2/0".
    if (auto* ex = dynamic_cast<AS3::instance::TextEventEx*>(event))
        text += "TextEventEx/" + std::to_string(ex->ControllerIdx) + "/" + std::to_string(ex->ButtonIdx);
    else
        text += "TextEvent";
    Heard.push_back(text);
}
constexpr AS3::ThunkInfo TextClassInfo = {
    RecordTextClass, nullptr, "textClass", nullptr, AS3::ThunkFlags(AS3::ThunkInfo::Accessor_Method, 0, 1),
    nullptr};

// A text field as the link notices see it: every character carries Url.
class FakeTextField final : public InteractiveObject, public AS3::TextFieldLinks
{
public:
    // The field gives itself a text field binding and then registers as that binding's source of
    // links, so a link click or hover asks this object for the URL and the selection.
    FakeTextField(AS3::ScriptRoot* root, DisplayObjectBase* parent)
        : InteractiveObject(nullptr, root, parent, 99)
    {
        Flags |= Flag_DisplayObject;
        // The binding is built inside the field's own storage and is not a heap block of its own,
        // so nobody may delete it.
        auto* binding = new (BindingStorage) AS3::AvmTextFieldBinding(this);
        SetBinding(binding);
        binding->SetLinks(this);
    }
    AS3::AvmTextFieldBinding* Binding() const { return static_cast<AS3::AvmTextFieldBinding*>(GetBinding()); }
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    int GetType() const override { return Type_TextField; }
    bool HasSelectionExtent() const override { return Selected; }
    bool HasLinkFormats() const override { return true; }
    // Answers position 0 for any pointer, so a click or hover always finds a character and the
    // tests need no text layout.
    bool GetCharUnderPointer(unsigned, uint32_t* position) const override
    {
        *position = 0;
        return true;
    }
    String GetUrlAt(uint32_t) const override { return String(Url.c_str()); }

    std::string Url;
    bool Selected = false;

private:
    // The base destroys the binding in place.
    alignas(AS3::AvmTextFieldBinding) unsigned char BindingStorage[sizeof(AS3::AvmTextFieldBinding)];
};

// Takes the place of the host's browser: the URLs are kept and nothing is opened.
class Navigator final : public UrlNavigator
{
public:
    void NavigateToUrl(const String& url) override { Opened.push_back(url.ToCStr()); }
    std::vector<std::string> Opened;
};

struct Point
{
    float X, Y;
};
// One point for each place the pointer tests need. OverOuter lies on outer but on neither of its
// children, and Nowhere lies on none of the sprites.
constexpr Point OverA{200, 200}, OverB{1000, 200}, OverOuter{1800, 200}, OverOther{4200, 200},
    Nowhere{8000, 6000};

// Opens the nested movie and puts a named listener on the four sprites and the Stage. Time and
// input come only from the test: the clock is written by SetClock and the frames run inside the
// helpers.
class MovieRootInputTest : public LsTest::ScriptMovieFixture
{
protected:
    void SetUp() override
    {
        ScriptMovieFixture::SetUp();
        Heard.clear();
        Names.clear();
        DuringEvent = nullptr;
        // Extras is read here, so a derived fixture has to set it in its constructor, which runs
        // before SetUp.
        ASSERT_TRUE(Open(LsTest::NestedMovie(Extras)));
        Movie->SetState(State_AS3Support, Support.GetPtr());
        // In playback mode the movie takes its time from values written to this object.
        // Double-click times are therefore exact and do not depend on how fast the test runs.
        Clock.Adopt(new RecordPlaybackState(RecordPlaybackState::Mode_Playback));
        Movie->SetState(RecordPlaybackState::StateType, Clock.GetPtr());
        SetClock(1000);
        Play(1);
        ASSERT_NE(Root().GetVM(), nullptr);
        Viewport v;
        // The buffer and the viewport have the same size, which keeps one stage twip equal to one
        // window pixel for the points above.
        v.BufferWidth = v.Width = 11000, v.BufferHeight = v.Height = 8000;
        Movie->SetViewport(v);
        Movie->HandleEvent(MovieFocus());
        Sprite* main = Root().GetAvmStage()->GetRootChild();
        ASSERT_NE(main, nullptr);
        Outer = Child(main, 1);
        Other = Child(main, 2);
        ASSERT_TRUE(Outer && Other);
        A = Child(static_cast<Sprite*>(Outer), 1);
        B = Child(static_cast<Sprite*>(Outer), 2);
        ASSERT_TRUE(A && B);
        // The first pair fixes the element type of the list, and the braces after it are converted
        // to that type.
        for (auto [object, name] : {std::pair{Outer, "outer"},
                                    {A, "a"},
                                    {B, "b"},
                                    {Other, "other"},
                                    {static_cast<DisplayObject*>(Root().GetAvmStage()), "stage"}})
            Listen(object, name);
    }
    void TearDown() override
    {
        // Order matters: the hook goes first so that closing the movie cannot run a test's lambda,
        // then the movie closes, and only then is the clock it reads from released.
        DuringEvent = nullptr;
        Close();
        Clock.Clear();
        ScriptMovieFixture::TearDown();
    }

    static DisplayObject* Child(Sprite* parent, int32_t depth)
    {
        return parent->GetDisplayList().GetDisplayObjectAtDepth(depth);
    }
    // Registers for the target and bubble phase only. A failed assertion in here ends just this
    // helper, not the test that called it.
    void Listen(DisplayObject* object, const char* name)
    {
        AS3::Object* script = object->GetBinding()->GetScriptObject(true);
        auto* target = dynamic_cast<AS3::instance::EventDispatcher*>(script);
        ASSERT_NE(target, nullptr) << name;
        Names[script] = name;
        ScriptValue listener;
        listener.SetFlags(ScriptValue::kThunk);
        listener.GetPayload().W0.pThunk = &RecordInfo;
        AS3::StringManager& strings = Root().GetVM()->GetStringManager();
        for (const char* type :
             {"rollOver", "rollOut", "mouseOver", "mouseOut", "mouseDown", "mouseUp", "click", "doubleClick",
              "mouseWheel", "focusIn", "focusOut", "keyDown", "keyUp"})
            target->AddEventListener(strings.CreateString(type), listener, false, 0, false);
    }
    // The playback state takes its values as text, so the milliseconds are written as a decimal
    // string.
    void SetClock(uint64_t ms) { Clock->WriteValue("timer", std::to_string(ms).c_str()); }
    static HostEvent MovieFocus()
    {
        HostEvent e;
        e.Type = HostEvent::SetFocus;
        return e;
    }
    // One host event, then a frame that drains it; what the listeners heard, space-separated.
    std::string Input(uint32_t type, Point p, uint32_t button = 0, float wheel = 0)
    {
        Heard.clear();
        HostEvent e;
        e.Type = type;
        e.Mouse = {p.X, p.Y, wheel, button, 0};
        Movie->HandleEvent(e);
        // HandleEvent only queues the input. The listeners are called when this frame drains the
        // queue.
        Movie->Advance(Movie->FrameTime, 0, false);
        return Joined();
    }
    std::string Move(Point p) { return Input(HostEvent::MouseMove, p); }
    std::string Key(uint32_t type, uint32_t code)
    {
        Heard.clear();
        HostEvent e;
        e.Type = type;
        // Only the key code is set, so these keys carry no character and no modifiers.
        e.Key = {code, 0, 0, 0};
        Movie->HandleEvent(e);
        Movie->Advance(Movie->FrameTime, 0, false);
        return Joined();
    }
    // Runs no frame, because ChangeFocus calls the listeners before it returns. A null object
    // takes the focus away.
    std::string Focus(DisplayObject* object)
    {
        Heard.clear();
        Movie->ChangeFocus(static_cast<InteractiveObject*>(object), 0, MovieImpl::FocusMethod_Keyboard);
        return Joined();
    }
    // Nothing heard gives an empty string, which the tests use to say that an input reached
    // nobody.
    static std::string Joined()
    {
        std::string out;
        for (const std::string& h : Heard)
            out += (out.empty() ? "" : " ") + h;
        return out;
    }
    std::string Down(Point p, uint32_t button = 0) { return Input(HostEvent::MouseDown, p, button); }
    std::string Up(Point p, uint32_t button = 0) { return Input(HostEvent::MouseUp, p, button); }
    void EnableDoubleClick(DisplayObject* object)
    {
        object->GetBinding()->ToAvmInteractiveObj()->SetDoubleClickEnabled(true);
    }
    void EnableExtensions() { AS3::ContentVM::Of(*Root().GetVM())->SetExtensions(true); }

    Ptr<RecordPlaybackState> Clock;
    // Plain pointers that own nothing. A test that removes one of these objects sets its pointer
    // to null so that it is not used afterwards.
    DisplayObject *Outer = nullptr, *Other = nullptr, *A = nullptr, *B = nullptr;
    bool Extras = false;
};

// Runs its tests on the variant of the movie that NestedMovie builds when Extras is set.
class MovieRootExtrasInputTest : public MovieRootInputTest
{
protected:
    MovieRootExtrasInputTest() { Extras = true; }
};

} // namespace

TEST_F(MovieRootInputTest, RollAndOverEventsFollowThePointerThroughTheTree)
{
    // Each step starts from where the one before left the pointer, so the steps cannot be
    // reordered.
    struct Step
    {
        Point To;
        const char* Expected;
    };
    // One move is reported in a fixed order: rollOut from the innermost object outward, mouseOut,
    // rollOver from the innermost outward, then mouseOver. Roll events go to each object entered
    // or left. Over and out events go only to the innermost one and name the object on the other
    // side of the move.
    const Step steps[] = {
        // In from nowhere: the whole chain rolls over, innermost first.
        {OverA, "a:rollOver outer:rollOver a:mouseOver"},
        // Child to parent: only the child rolls out.
        {OverOuter, "a:rollOut a:mouseOut>outer outer:mouseOver>a"},
        // Parent to child: only the child rolls over.
        {OverB, "outer:mouseOut>b b:rollOver b:mouseOver>outer"},
        // Siblings: the common parent stays rolled over.
        {OverA, "b:rollOut b:mouseOut>a a:rollOver a:mouseOver>b"},
        {OverOther, "a:rollOut outer:rollOut a:mouseOut>other other:rollOver other:mouseOver>a"},
        {Nowhere, "other:rollOut other:mouseOut"},
        {Nowhere, ""},
    };
    for (const Step& s : steps)
        EXPECT_EQ(Move(s.To), s.Expected) << s.To.X;
}

TEST_F(MovieRootInputTest, PressesReleasesAndClicks)
{
    // Puts the pointer over a before the table starts, so the roll and over events of arriving are
    // not part of the first step.
    Move(OverA);
    struct Step
    {
        // The action is stored and not run while the table is built. The loop runs it in its turn,
        // so every input meets the state the earlier ones left.
        std::function<std::string()> Act;
        const char* Expected;
    };
    const Step steps[] = {
        {[&] { return Down(OverA); }, "a:mouseDown"},
        {[&] { return Up(OverA); }, "a:mouseUp a:click"},
        // Within 300 ms in the same cell, without doubleClickEnabled: a second click.
        {[&] { return Down(OverA); }, "a:mouseDown"},
        {[&] { return Up(OverA); }, "a:mouseUp a:click"},
        // Released over another object: mouseUp there, no click anywhere.
        {[&] { return Down(OverA); }, "a:mouseDown"},
        {[&] { return Move(OverOther); },
         "a:rollOut outer:rollOut a:mouseOut>other other:rollOver other:mouseOver>a"},
        {[&] { return Up(OverOther); }, "other:mouseUp"},
        // Without the extension flag only the primary button is looked at.
        {[&] { return Down(OverOther, 1); }, ""},
        {[&] { return Up(OverOther, 1); }, ""},
        // The wheel over nothing goes to the Stage.
        {[&] { return Move(Nowhere); }, "other:rollOut other:mouseOut"},
        {[&] { return Input(HostEvent::MouseWheel, Nowhere, 0, 3); }, "stage:mouseWheel"},
        {[&] { return Down(Nowhere); }, "stage:mouseDown"},
        {[&] { return Up(Nowhere); }, "stage:mouseUp stage:click"},
    };
    for (size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(steps[i].Act(), steps[i].Expected) << "step " << i;
}

TEST_F(MovieRootInputTest, MouseEnabledAndMouseChildrenChooseWhoTakesAPress)
{
    // The script's mouseEnabled (clear = 0x1000) and mouseChildren (clear = 0x2000) bits.
    constexpr uint32_t MouseOff = 0x1000, ChildrenOff = 0x2000;
    // The flags of outer and a are set together for one press. With both refusing the mouse, the
    // hit on a is handed to outer, then to the main timeline, which does not take it, and the
    // Stage hears the press.
    struct Case
    {
        const char* Name;
        uint32_t OuterFlags, AFlags;
        Point At;
        const char* Expected;
    };
    const Case cases[] = {
        {"a takes no mouse: its container does", 0, MouseOff, OverA, "outer:mouseDown"},
        {"outer keeps the mouse from its children", ChildrenOff, 0, OverA, "outer:mouseDown"},
        {"children still take it under a container that does not", MouseOff, 0, OverA, "a:mouseDown"},
        // The main timeline takes no hit handed up: the pointer is over no entity.
        {"handed up past outer to the main timeline", MouseOff, MouseOff, OverA, "stage:mouseDown"},
        {"outer's own square, outer taking no mouse", MouseOff, 0, OverOuter, "stage:mouseDown"},
        {"both bits off on outer", MouseOff | ChildrenOff, 0, OverA, "stage:mouseDown"},
        {"nothing off", 0, 0, OverA, "a:mouseDown"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        static_cast<InteractiveObject*>(Outer)->InteractiveFlags |= c.OuterFlags;
        static_cast<InteractiveObject*>(A)->InteractiveFlags |= c.AFlags;
        Move(c.At);
        EXPECT_EQ(Down(c.At), c.Expected);
        Up(c.At);
        // The pointer leaves before the flags are restored, so the next case starts over nothing
        // and its move picks the target anew.
        Move(Nowhere);
        static_cast<InteractiveObject*>(Outer)->InteractiveFlags &= ~(MouseOff | ChildrenOff);
        static_cast<InteractiveObject*>(A)->InteractiveFlags &= ~(MouseOff | ChildrenOff);
    }
}

TEST_F(MovieRootInputTest, AMaskRefusingThePointHidesASpritesDrawing)
{
    // other's drawing reaches past its square; b is the mask, far from the point.
    DrawingContext* drawing = static_cast<Sprite*>(Other)->GetDrawingContext();
    ASSERT_NE(drawing, nullptr);
    // Draws a filled rectangle of 1200 by 400 in other's own coordinates, wider than its square.
    drawing->BeginSolidFill(0xFF000000);
    drawing->MoveTo(0, 0);
    drawing->LineTo(1200, 0);
    drawing->LineTo(1200, 400);
    drawing->LineTo(0, 400);
    drawing->LineTo(0, 0);
    drawing->EndFill();
    // other starts at x 4000, so x 5000 is 1000 inside it: past its square but within the 1200 of
    // the drawing.
    const Point overDrawing{OverOther.X + 800, OverOther.Y};
    Move(overDrawing);
    EXPECT_EQ(Down(overDrawing), "other:mouseDown");
    Up(overDrawing);
    Move(Nowhere);

    // With b as its mask, other can be hit only where b lies. The same point that reached other a
    // moment ago now falls through to the Stage.
    Other->SetMask(B, false);
    Move(overDrawing);
    EXPECT_EQ(Down(overDrawing), "stage:mouseDown");
}

TEST_F(MovieRootExtrasInputTest, AButtonHearsOnlyThePressesOverIt)
{
    // Depth 3 of the main timeline holds the button in this variant of the movie. SetUp does not
    // listen to it, so the test adds the listener itself.
    DisplayObject* button = Child(Root().GetAvmStage()->GetRootChild(), 3);
    ASSERT_NE(button, nullptr);
    Listen(button, "button");
    const Point overButton{14 * LsTest::NestedSquare + 200, 200};
    Move(OverA);
    EXPECT_EQ(Down(OverA), "a:mouseDown");
    EXPECT_EQ(Up(OverA), "a:mouseUp a:click");
    Move(overButton);
    // A button takes the focus on the press, before its mouseDown.
    EXPECT_EQ(Down(overButton), "button:focusIn button:mouseDown");
    EXPECT_EQ(Up(overButton), "button:mouseUp button:click");
}

TEST_F(MovieRootExtrasInputTest, TheMainTimelinesOwnSquareLetsThePointerThrough)
{
    // Presses where only other lies above the main timeline. If the timeline's own square took the
    // hit, the expected names would change.
    Move(OverOther);
    EXPECT_EQ(Down(OverOther), "other:mouseDown");
    EXPECT_EQ(Up(OverOther), "other:mouseUp other:click");
}

TEST_F(MovieRootInputTest, ATimelineLeafMovedByScriptIsPickedWhereItNowIs)
{
    // The script holds the leaf while it moves it, as addChild's argument.
    AS3::SPtr<AS3::Object> held(A->GetBinding()->GetScriptObject(false));
    // AddChild on the new parent takes the leaf out of outer by itself; the test does not call
    // RemoveChild first.
    static_cast<Sprite*>(Other)->GetAvmObjContainer()->AddChild(A);
    held = nullptr;
    ASSERT_EQ(A->Parent, Other);
    Move(OverOther);
    // The leaf keeps its own position, which now counts from other. It lies on top of other's
    // square there and takes the press.
    EXPECT_EQ(Down(OverOther), "a:mouseDown");
    Up(OverOther);
    Move(Nowhere);
    // Nothing of outer is left where a was.
    Move(OverA);
    EXPECT_EQ(Down(OverA), "stage:mouseDown");
}

TEST_F(MovieRootInputTest, WhileDraggingTheReleaseGoesToWhatIsUnderThePointer)
{
    Move(OverOther);
    Down(OverOther);
    // other is dragged but held in place by its bounds.
    DragState drag;
    // Left and right bounds are both 4000, and top and bottom are both 0. The sprite therefore
    // stays where it is however far the pointer travels, and cannot cover a.
    drag.Character = static_cast<InteractiveObject*>(Other);
    drag.Bound = 1;
    drag.BoundLeft = drag.BoundRight = OverOther.X - 200;
    drag.BoundTop = drag.BoundBottom = 0;
    drag.InitCenterDelta(false, 0);
    Movie->SetDragState(drag);
    Move(OverB);
    Move(OverA);
    // other took the press and a gets the release, so there is a mouseUp and no click. The drag
    // must not keep the release for the dragged object.
    EXPECT_EQ(Up(OverA), "a:mouseUp");
    Movie->StopDrag(0);
}

TEST_F(MovieRootInputTest, AMaskShapeIsNeverHitAndAMaskedShapeOnlyWithinItsMask)
{
    // other's square masks a's: neither is hit where it lies.
    DisplayObject* otherSquare = Child(static_cast<Sprite*>(Other), 1);
    DisplayObject* aSquare = Child(static_cast<Sprite*>(A), 1);
    ASSERT_TRUE(otherSquare && aSquare);
    // The mask is a timeline shape in another sprite. Being a mask takes it out of hit testing, so
    // a press on other's square finds nothing and goes to the Stage.
    aSquare->SetMask(otherSquare, false);
    Move(OverOther);
    EXPECT_EQ(Down(OverOther), "stage:mouseDown");
    Up(OverOther);
    Move(OverA);
    // The point lies in a's square but outside the mask, which is over at other. Neither a nor
    // outer takes the press.
    EXPECT_EQ(Down(OverA), "stage:mouseDown");
}

TEST_F(MovieRootInputTest, DoubleClicksPairReleasesInTimeAndPlace)
{
    EnableDoubleClick(A);
    Move(OverA);
    // Sets the clock before the press, so a press and its release share one time. Only what the
    // release causes is returned.
    const auto click = [&](uint64_t at, Point p = OverA)
    {
        SetClock(at);
        Down(p);
        return Up(p);
    };
    struct Step
    {
        uint64_t At;
        Point Where;
        const char* Expected;
    };
    // Two releases pair when they are at most 300 ms apart: 1000 and 1300 do, 1400 and 1701 are
    // 301 apart and do not. The release at 1800 comes 99 ms after the last one but 20 pixels to
    // the side, so it starts a new pair. Across the wrap of a 32-bit clock the difference is still
    // 200.
    const Step steps[] = {
        {1000, OverA, "a:mouseUp a:click"},
        {1300, OverA, "a:mouseUp a:doubleClick"},
        // A third release starts a new pair.
        {1400, OverA, "a:mouseUp a:click"},
        {1701, OverA, "a:mouseUp a:click"},
        // Another pixel cell.
        {1800, Point{OverA.X + 20, OverA.Y}, "a:mouseUp a:click"},
        {1900, Point{OverA.X + 20, OverA.Y}, "a:mouseUp a:doubleClick"},
        // The millisecond clock wraps between the two releases.
        {(uint64_t(1) << 32) - 100, OverA, "a:mouseUp a:click"},
        {(uint64_t(1) << 32) + 100, OverA, "a:mouseUp a:doubleClick"},
    };
    for (const Step& s : steps)
        EXPECT_EQ(click(s.At, s.Where), s.Expected) << s.At;
}

// The clock stays at 1000 throughout, so time never keeps two releases apart. The click of button
// 4 in between neither pairs with button 3 nor breaks the pair that button 3 has begun.
TEST_F(MovieRootInputTest, WithExtensionsEachButtonPairsOnlyWithItself)
{
    EnableExtensions();
    EnableDoubleClick(A);
    Move(OverA);
    EXPECT_EQ(Down(OverA, 3), "a:mouseDown");
    EXPECT_EQ(Up(OverA, 3), "a:mouseUp a:click");
    EXPECT_EQ(Down(OverA, 4), "a:mouseDown");
    EXPECT_EQ(Up(OverA, 4), "a:mouseUp a:click");
    EXPECT_EQ(Down(OverA, 3), "a:mouseDown");
    EXPECT_EQ(Up(OverA, 3), "a:mouseUp a:doubleClick");
}

TEST_F(MovieRootInputTest, OverCountsStayWithinTheMiceOverAnObject)
{
    // One mouse over a counts once on a and once on outer, because both are rolled over. Moving on
    // to b takes it off a only.
    Move(OverA);
    EXPECT_EQ(A->RollOverCount, 1);
    EXPECT_EQ(Outer->RollOverCount, 1);
    EXPECT_EQ(A->GetBinding()->ToAvmInteractiveObj()->GetMouseOverCount(), 1);
    Move(OverB);
    EXPECT_EQ(A->RollOverCount, 0);
    EXPECT_EQ(Outer->RollOverCount, 1);
    EXPECT_EQ(A->GetBinding()->ToAvmInteractiveObj()->GetMouseOverCount(), 0);
    // A count already at 0 stays there.
    B->RollOverCount = 0;
    // The pointer is still over b while its count was forced to 0. Leaving would lower it once
    // more, and the count must not go below 0.
    Move(Nowhere);
    EXPECT_EQ(B->RollOverCount, 0);
    EXPECT_EQ(Outer->RollOverCount, 0);
    ASSERT_NE(Root().GetMouseRecord(0), nullptr);
    EXPECT_TRUE(Root().GetMouseRecord(0)->RollOverChain.empty());
}

TEST_F(MovieRootInputTest, AListenerRemovingTheObjectsOfTheWalkEndsNothingEarly)
{
    Move(OverA);
    // The pointers are copied into the hook because the members are set to null before the move
    // that runs it.
    DuringEvent = [outer = Outer, a = A, b = B](const std::string& who, const std::string& type)
    {
        // Acts only on the first event of the walk, while the rest of the chain is still waiting
        // for its events.
        if (who != "a" || type != "rollOut") return;
        auto* container = outer->GetBinding()->ToAvmDisplayObjContainer();
        container->RemoveChild(a);
        container->RemoveChild(b);
    };
    // Nothing else holds the two sprites once they are removed, so the fixture must not keep
    // pointers to them.
    A = B = nullptr;
    // The walk goes on; the removed leaf hears nothing more and is nobody's related object.
    EXPECT_EQ(Move(OverOther), "a:rollOut outer:rollOut other:rollOver other:mouseOver");
    DuringEvent = nullptr;
    EXPECT_EQ(Move(Nowhere), "other:rollOut other:mouseOut");
}

// A leaf removed between two inputs leaves the chain no line of descent: the walk out still stops
// at the first entry on the new path.
TEST_F(MovieRootInputTest, ARemovedLeafOnTheChainRollsOutUpToTheNewPath)
{
    Move(OverA);
    (void)Outer->GetBinding()->ToAvmDisplayObjContainer()->RemoveChild(A);
    A = nullptr;
    // The removed leaf hears no rollOut. outer is still rolled over from before and is on the new
    // path, so it gets no second rollOver, and b's mouseOver names no related object.
    EXPECT_EQ(Move(OverB), "b:rollOver b:mouseOver");
    // outer rolls out only now, which shows that it had stayed in the chain when the leaf went
    // away.
    EXPECT_EQ(Move(Nowhere), "b:rollOut outer:rollOut b:mouseOut");
}

// A rollOut listener that has the mouse walked again: the inner walk settles the chain, and the
// outer one rolls nothing out or over a second time.
TEST_F(MovieRootInputTest, AWalkInsideARollOutSettlesTheChain)
{
    Move(OverA);
    bool walked = false;
    DuringEvent = [&](const std::string& who, const std::string& type)
    {
        // The inner walk may call this listener again. The flag is set before that walk starts, so
        // the walk is nested once and not without end.
        if (who != "a" || type != "rollOut" || walked) return;
        walked = true;
        Root().GenerateMouseEvents(0);
    };
    const std::string heard = Move(OverOther);
    DuringEvent = nullptr;
    ASSERT_TRUE(walked);
    // Each roll event once: the outer walk stops where the inner one left the chain.
    for (const std::string once : {"a:rollOut", "outer:rollOut", "other:rollOver"})
    {
        // Counts how often the event occurs and leaves its place in the list open, because the
        // inner walk's events fall between those of the outer one.
        size_t n = 0;
        for (size_t at = heard.find(once); at != std::string::npos; at = heard.find(once, at + 1))
            ++n;
        EXPECT_EQ(n, 1u) << once << " in " << heard;
    }
    // Only other is left to leave, so the two walks agreed on one chain.
    EXPECT_EQ(Move(Nowhere), "other:rollOut other:mouseOut");
}

TEST_F(MovieRootInputTest, MiceWithoutARecordAreIgnored)
{
    // The pointer rests on a, so a bad index wrongly taken for mouse 0 would have an object to
    // report on.
    Move(OverA);
    Heard.clear();
    // Records exist for mice 0 to 5. Index 6 is the first one past them and 255 lies far outside.
    Root().GenerateMouseEvents(255);
    Root().GenerateMouseEvents(6);
    Root().SetMouseCursorByName("hand", 255);
    EXPECT_TRUE(Heard.empty());
    EXPECT_EQ(Root().GetMouseRecord(6), nullptr);
}

TEST_F(MovieRootInputTest, KeysGoToTheFocusedObjectOrTheStage)
{
    EXPECT_EQ(Key(HostEvent::KeyDown, 65), "stage:keyDown");
    EXPECT_EQ(Focus(A), "a:focusIn");
    EXPECT_EQ(Key(HostEvent::KeyDown, 66), "a:keyDown");
    EXPECT_EQ(Key(HostEvent::KeyUp, 66), "a:keyUp");
    // The object losing the focus hears of it first, and each of the two events names the other
    // object as related.
    EXPECT_EQ(Focus(B), "a:focusOut>b b:focusIn>a");
    // A focus group that handled the key keeps it from the scripts.
    Heard.clear();
    EventRecord key;
    key.EventId = EventRecord::Id_KeyDown;
    key.KeyCode = 67;
    key.ControllerIndex = 0;
    // The last argument is a bit mask of the focus groups that have already handled the key. With
    // the bit of controller 0's group set, no listener hears the key; with 0 the focused object
    // does.
    Root().OnKeyDown(nullptr, key, 1u << Movie->GetControllerFocusGroup(0));
    EXPECT_TRUE(Heard.empty());
    Root().OnKeyDown(nullptr, key, 0);
    EXPECT_EQ(Joined(), "b:keyDown");
    EXPECT_EQ(Focus(nullptr), "b:focusOut");
    EXPECT_EQ(Key(HostEvent::KeyDown, 68), "stage:keyDown");
}

TEST_F(MovieRootInputTest, RemovingTheFocusedObjectOrAnAncestorDropsTheFocus)
{
    auto* main = static_cast<Sprite*>(Root().GetAvmStage()->GetRootChild());
    auto* outer = static_cast<Sprite*>(Outer);
    struct Case
    {
        const char* Name;
        DisplayObject* Focused;
        Sprite* From;
        DisplayObject* Removed;
        bool Dropped;
    };
    // In this order: each case leaves its removed object out.
    const Case cases[] = {
        {"a sibling", A, outer, B, false},
        {"its ancestor", A, main, Outer, true},
        {"the focused object", Other, main, Other, true},
    };
    for (const Case& c : cases)
    {
        // Every case sets the focus anew, so one that dropped it does not affect the next.
        Focus(c.Focused);
        ASSERT_EQ(Movie->GetFocusedCharacter(0).GetPtr(), c.Focused) << c.Name;
        // The returned reference keeps the removed object alive to the end of the loop body, so
        // its pointer can still be compared.
        Ptr<DisplayObject> removed = c.From->GetAvmObjContainer()->RemoveChild(c.Removed);
        ASSERT_EQ(removed.GetPtr(), c.Removed) << c.Name;
        EXPECT_EQ(Movie->GetFocusedCharacter(0).GetPtr(), c.Dropped ? nullptr : c.Focused) << c.Name;
    }
}

TEST_F(MovieRootInputTest, TabFollowsTheOrderAsItIsAtEachDrainAndSkipsClosedContainers)
{
    constexpr uint32_t ChildrenOff = 0x8000;
    auto* outer = static_cast<InteractiveObject*>(Outer);
    int16_t index = 1;
    // Gives a, b and other the tab indexes 1, 2 and 3.
    for (DisplayObject* o : {A, B, Other})
        static_cast<InteractiveObject*>(o)->TabIndex = index++;
    // Each key drained on its own, with no frame between: the order must still follow the scripts.
    auto tab = [&]
    {
        HostEvent e;
        e.Type = HostEvent::KeyDown;
        e.Key = {9, 9, 0, 0};
        Movie->HandleEvent(e);
        // Drains the key without running a frame. An order that was rebuilt only once per frame
        // would be out of date at the next key.
        Movie->ProcessInput();
        return Movie->GetFocusedCharacter(0).GetPtr();
    };
    ASSERT_EQ(tab(), A);
    // A container with tabChildren off keeps even its tab-indexed children out.
    outer->InteractiveFlags |= ChildrenOff;
    // The focus is on a and b would be next, but outer now closes off its children, so the key
    // moves on to other.
    EXPECT_EQ(tab(), Other);
    outer->InteractiveFlags &= ~ChildrenOff;
    // other is the last of the order, so the next key wraps around to a.
    EXPECT_EQ(tab(), A);
    EXPECT_EQ(tab(), B);
}

TEST_F(MovieRootInputTest, TabOrderFollowsVisibilityTheScriptsFlagsAndTheTabIndex)
{
    constexpr uint32_t On = 0x20, Set = 0x40, ChildrenOff = 0x8000;
    auto* a = static_cast<InteractiveObject*>(A);
    auto* outer = static_cast<InteractiveObject*>(Outer);
    // On and Set together enable the tab and either one alone disables it, even with a tab index
    // and button mode. With neither bit, button mode or a tab index decides. A hidden sprite is
    // out in any case. tabChildren off on the container disables a sprite without a tab index, but
    // not one that has it.
    struct Case
    {
        const char* Name;
        bool Visible;
        uint32_t Flags, OuterFlags;
        int16_t TabIndex;
        bool ButtonMode, Expected;
    };
    const Case cases[] = {
        {"plain sprite", true, 0, 0, 0, false, false},
        {"button mode", true, 0, 0, 0, true, true},
        {"tab index", true, 0, 0, 3, false, true},
        {"hidden", false, On | Set, 0, 3, true, false},
        {"tabEnabled true", true, On | Set, 0, 0, false, true},
        {"tabEnabled false over button mode", true, Set, 0, 0, true, false},
        {"half set", true, On, 0, 3, true, false},
        {"container's tabChildren off", true, On | Set, ChildrenOff, 0, false, false},
        {"tabChildren off, tab index", true, 0, ChildrenOff, 3, false, true},
    };
    for (const Case& c : cases)
    {
        // Every property a case depends on is written each time, so no case inherits anything from
        // the one before.
        a->SetVisible(c.Visible);
        a->InteractiveFlags = (a->InteractiveFlags & ~(On | Set)) | c.Flags;
        outer->InteractiveFlags = (outer->InteractiveFlags & ~ChildrenOff) | c.OuterFlags;
        a->TabIndex = c.TabIndex;
        static_cast<AS3::AvmSpriteBinding*>(A->GetBinding())->SetButtonMode(c.ButtonMode);
        EXPECT_EQ(a->IsTabEnabled(), c.Expected) << c.Name;
    }
    // The Stage itself takes part in neither tabbing nor focus, although it is an
    // InteractiveObject like the sprites.
    EXPECT_FALSE(static_cast<InteractiveObject*>(Root().GetAvmStage())->IsTabEnabled());
    EXPECT_FALSE(static_cast<InteractiveObject*>(Root().GetAvmStage())->IsFocusEnabled(1));
}

TEST_F(MovieRootInputTest, TextFieldNoticesBecomeTextEvents)
{
    Ptr<FakeTextField> field;
    // Made in the movie's heap and without a parent: the binding is called directly, so the field
    // need not be on the display list.
    field.Adopt(new (Movie->GetHeap()) FakeTextField(Movie->ScriptRoot.GetPtr(), nullptr));
    AS3::AvmTextFieldBinding* binding = field->Binding();
    ASSERT_TRUE(binding->CreateASInstance());
    // Keeps the script object alive until ReleaseAS3Obj at the end of the test; nothing on the
    // display list holds it.
    binding->PinAS3Obj();
    auto* script = dynamic_cast<AS3::instance::EventDispatcher*>(binding->GetAS3Obj());
    ASSERT_NE(script, nullptr);
    Names[script] = "field";
    ScriptValue listener;
    listener.SetFlags(ScriptValue::kThunk);
    listener.GetPayload().W0.pThunk = &TextInfo;
    AS3::StringManager& strings = Root().GetVM()->GetStringManager();
    for (const char* type :
         {"change", "scroll", "textInput", "link", "linkMouseOver", "linkMouseOut", "keyDown", "keyUp"})
        script->AddEventListener(strings.CreateString(type), listener, false, 0, false);
    Ptr<Navigator> navigator;
    navigator.Adopt(new Navigator);
    Movie->SetState(State_UrlNavigator, navigator.GetPtr());

    Heard.clear();
    binding->OnChanged();
    binding->OnScroll();
    EXPECT_TRUE(binding->OnTextInput(strings.CreateString("typed"), 0));
    EXPECT_EQ(Joined(), "field:change field:scroll field:textInput=typed");
    // The focused field's keys, as the field hands them over.
    Heard.clear();
    // The two ids are cast to one type because a braced list in a for loop needs elements of the
    // same type.
    for (const uint32_t id : {uint32_t(EventRecord::Id_KeyDown), uint32_t(EventRecord::Id_KeyUp)})
    {
        EventId key;
        key.Id = id;
        key.KeyCode = 65;
        key.ControllerIndex = 0;
        binding->OnKeyEvent(key);
    }
    EXPECT_EQ(Joined(), "field:keyDown field:keyUp");

    // A URL that begins with "event:" becomes a link event whose text is the rest, so "event:abc"
    // is heard as "link=abc". Another URL goes to the navigator and no listener hears it. With
    // text selected the click does neither.
    struct Case
    {
        const char* Url;
        bool Selected;
        const char* Heard;
        const char* Opened;
    };
    const Case cases[] = {
        {"event:abc", false, "field:link=abc", ""},
        {"event:", false, "field:link=", ""},
        {"http://example.invalid/", false, "", "http://example.invalid/"},
        // A selection drag is no link click.
        {"event:abc", true, "", ""},
        {"", false, "", ""},
    };
    EventId click;
    click.Id = 0x100000C;
    click.ControllerIndex = 0;
    for (const Case& c : cases)
    {
        Heard.clear();
        navigator->Opened.clear();
        field->Url = c.Url;
        field->Selected = c.Selected;
        binding->OnLinkClick(click);
        EXPECT_EQ(Joined(), c.Heard) << c.Url;
        // An empty list of opened URLs is compared as an empty string, so one column of the table
        // serves both outcomes.
        EXPECT_EQ(navigator->Opened.empty() ? "" : navigator->Opened[0], c.Opened) << c.Url;
    }

    // Link hover needs the extension classes.
    field->Url = "event:over";
    field->Selected = false;
    Heard.clear();
    // Hovers before the extensions are on and then again after, to show that the flag alone makes
    // the difference.
    binding->OnLinkHover(AS3::AvmTextField::Hover_Over, 0, 0);
    EXPECT_EQ(Joined(), "");
    EnableExtensions();
    binding->OnLinkHover(AS3::AvmTextField::Hover_Over, 0, 0);
    binding->OnLinkHover(AS3::AvmTextField::Hover_Out, 0, 0);
    // Neither over nor out: this call adds no event to the two expected below.
    binding->OnLinkHover(1, 0, 0);
    EXPECT_EQ(Joined(), "field:linkMouseOver=event:over field:linkMouseOut=event:over");
    binding->ReleaseAS3Obj();
}

TEST_F(MovieRootInputTest, TextEventsCarryTheirControllerWhileTheExtensionsAreOn)
{
    Ptr<FakeTextField> field;
    field.Adopt(new (Movie->GetHeap()) FakeTextField(Movie->ScriptRoot.GetPtr(), nullptr));
    AS3::AvmTextFieldBinding* binding = field->Binding();
    ASSERT_TRUE(binding->CreateASInstance());
    binding->PinAS3Obj();
    auto* script = dynamic_cast<AS3::instance::EventDispatcher*>(binding->GetAS3Obj());
    ASSERT_NE(script, nullptr);
    ScriptValue listener;
    listener.SetFlags(ScriptValue::kThunk);
    listener.GetPayload().W0.pThunk = &TextClassInfo;
    AS3::StringManager& strings = Root().GetVM()->GetStringManager();
    for (const char* type : {"textInput", "link", "linkMouseOver"})
        script->AddEventListener(strings.CreateString(type), listener, false, 0, false);
    field->Url = "event:go";
    EventId click;
    click.Id = 0x100000C;
    // The controllers differ, 2 for the typed text, 3 for the click and 4 for the hover, so a
    // value taken from the wrong notice would show.
    click.ControllerIndex = 3;
    click.ButtonIndex = 1;
    auto notices = [&]
    {
        Heard.clear();
        (void)binding->OnTextInput(strings.CreateString("t"), 2);
        (void)binding->OnLinkClick(click);
        binding->OnLinkHover(AS3::AvmTextField::Hover_Over, 0, 4);
        return Joined();
    };
    // Without the extensions both events are plain text events, and the hover sends nothing at
    // all.
    EXPECT_EQ(notices(), "textInput:TextEvent link:TextEvent");
    EnableExtensions();
    // Only the click brings a button, 1, and the other two report 0. The hover is heard now, with
    // its own controller.
    EXPECT_EQ(notices(), "textInput:TextEventEx/2/0 link:TextEventEx/3/1 linkMouseOver:TextEventEx/4/0");
    // Undoes PinAS3Obj before the field goes away.
    binding->ReleaseAS3Obj();
}
