// Sprite's flags, drag, hit area and graphics; SimpleButton's states; Shape, MorphShape, AVM1Movie,
// the version constants and the flash.errors classes, on a movie of the movie root.
#include "DisplayMovieFixture.h"

#include "fx/as3/classes/flash/display/Graphics.h"
#include "fx/core/ButtonObject.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"

namespace DisplayTest
{
namespace
{

using SpriteClass = DisplayMovieFixture;

// Each flag is written through the script property. For enabled and trackAsMenu the test then
// looks at the bits of the runtime object behind the value, so a binding that kept its own copy
// would fail. buttonMode is checked through the script property alone.
TEST_F(SpriteClass, FlagsAreTheInteractiveObjectsBitsAndButtonModeIsTheBindings)
{
    const Value sprite = New("flash.display.Sprite");
    const Value clip = New("flash.display.MovieClip");
    const Value button = New("flash.display.SimpleButton");
    // Take hands back what the script calls threw, and an empty Thrown means nothing did. One
    // check covers all three constructions, and it is an ASSERT because everything below uses the
    // objects.
    ASSERT_EQ(Take(), Thrown{});
    for (const Value& v : {sprite, button})
    {
        SCOPED_TRACE(Text(v));
        EXPECT_EQ(Text(Get(v, "useHandCursor")), "false");
        // Writing true and then false shows that the setter clears the flag as well as setting it,
        // and it leaves the object as it was found.
        for (bool set : {true, false})
        {
            Set(v, "useHandCursor", Bool(set));
            EXPECT_EQ(Text(Get(v, "useHandCursor")), set ? "true" : "false");
        }
    }
    // enabled is the same bit on buttons and clips, set from the start.
    for (const Value& v : {clip, button})
    {
        // The cast is unchecked, so this list may hold only values whose runtime object is an
        // InteractiveObject. The plain sprite is left out because enabled and trackAsMenu are
        // members of MovieClip and SimpleButton.
        auto* o = static_cast<Fx::InteractiveObject*>(RuntimeOf(v));
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(Text(Get(v, "enabled")), "true");
        Set(v, "enabled", Bool(false));
        EXPECT_EQ(o->InteractiveFlags & Fx::InteractiveObject::IFlag_Enabled, 0u);
        Set(v, "trackAsMenu", Bool(true));
        // The mask is compared with itself, so the other flags may hold any value. This is the bit
        // that a script write of trackAsMenu must set.
        EXPECT_EQ(o->InteractiveFlags & 0x4000u, 0x4000u);
    }
    EXPECT_EQ(Text(Get(sprite, "buttonMode")), "false");
    Set(sprite, "buttonMode", Bool(true));
    EXPECT_EQ(Text(Get(sprite, "buttonMode")), "true");
}

// The movie's own drag record is read after each call, because Sprite has no script property that
// shows a drag's bounds.
TEST_F(SpriteClass, StartDragBoundsInTwipsAndOneDragAtATime)
{
    const Value a = New("flash.display.Sprite");
    const Value b = New("flash.display.Sprite");
    // The first argument locks the centre to the pointer. The rectangle is x, y, width and height
    // in pixels, while the drag record holds edges in twips, 20 to a pixel. Right is (10 + 30) *
    // 20 = 800 and bottom is (20 + 40) * 20 = 1200.
    Call(a, "startDrag", {Bool(true), Geom("flash.geom.Rectangle", {10, 20, 30, 40})});
    ASSERT_EQ(Take(), Thrown{});
    Fx::DragState drag;
    Movie->GetDragState(0, &drag);
    EXPECT_EQ(drag.Character, RuntimeOf(a));
    EXPECT_EQ(drag.Bound, 1);
    EXPECT_EQ(drag.LockCenter, 1);
    EXPECT_EQ(drag.BoundLeft, 200.0f);
    EXPECT_EQ(drag.BoundTop, 400.0f);
    EXPECT_EQ(drag.BoundRight, 800.0f);
    EXPECT_EQ(drag.BoundBottom, 1200.0f);
    // The first sprite is still being dragged here, so this call must leave the record pointing at
    // it.
    Call(b, "startDrag");
    Movie->GetDragState(0, &drag);
    EXPECT_EQ(drag.Character, RuntimeOf(a)) << "a second drag is ignored";
    // The call is made on the sprite that is not dragging. It also clears the way for the next
    // startDrag, which would otherwise be ignored like the one before.
    Call(b, "stopDrag");
    EXPECT_FALSE(Movie->IsDragging(0)) << "stopDrag ends whatever drags";
    Call(b, "startDrag");
    Movie->GetDragState(0, &drag);
    EXPECT_EQ(drag.Character, RuntimeOf(b));
    // The same variable held Bound 1 from the first drag, so reading 0 shows that GetDragState
    // wrote the field for a drag without a rectangle too.
    EXPECT_EQ(drag.Bound, 0);
}

// One owner is kept through the whole test, so each assignment has to replace the area set before
// it, and the final null has to remove a real one.
TEST_F(SpriteClass, HitAreaReadsBackSpritesAndNull)
{
    const Value owner = New("flash.display.Sprite");
    for (const char* cls : {"flash.display.Sprite", "flash.display.MovieClip", "OfSprite"})
    {
        SCOPED_TRACE(cls);
        const Value area = New(cls);
        Set(owner, "hitArea", area);
        // Objects are compared by address, since two sprites could give the same text. The next
        // check follows the same link on the runtime side, so the script value and the runtime
        // pointer cannot drift apart unnoticed.
        EXPECT_EQ(AS3::Classes::ObjectOf(Get(owner, "hitArea")), AS3::Classes::ObjectOf(area));
        EXPECT_EQ(static_cast<Fx::Sprite*>(RuntimeOf(owner))->GetHitArea(), RuntimeOf(area));
    }
    // null must clear both sides: the getter reads null and the runtime sprite holds no area.
    Set(owner, "hitArea", Null());
    EXPECT_EQ(Text(Get(owner, "hitArea")), "null");
    EXPECT_EQ(static_cast<Fx::Sprite*>(RuntimeOf(owner))->GetHitArea(), nullptr);
}

// Sprite and Shape each expose graphics, so both are run through the same checks.
TEST_F(SpriteClass, GraphicsIsMadeOnceForTheDrawingContext)
{
    const Value sprite = New("flash.display.Sprite");
    const Value shape = New("flash.display.Shape");
    for (const Value& v : {sprite, shape})
    {
        SCOPED_TRACE(Text(v));
        const Value first = Get(v, "graphics");
        // dynamic_cast gives null when the getter returns an object of another class, so the
        // ASSERT below checks the type as well as the presence.
        auto* graphics = dynamic_cast<AS3::instance::Graphics*>(AS3::Classes::ObjectOf(first));
        ASSERT_NE(graphics, nullptr);
        // Both must point at one context. With a context of its own, the Graphics object would
        // take drawing calls that the runtime object does not see.
        EXPECT_EQ(graphics->GetContext(), RuntimeOf(v)->GetDrawingContext());
        // A second read must give the same object. A getter that built a new wrapper on each read
        // would pass the checks above and fail here.
        EXPECT_EQ(AS3::Classes::ObjectOf(Get(v, "graphics")), graphics);
    }
}

// The states are checked from both sides: what the script getters return, and what the runtime
// button's state lists hold.
TEST_F(SpriteClass, SimpleButtonStatesComeFromTheConstructorAndSetters)
{
    const Value a = New("flash.display.Sprite");
    const Value b = New("flash.display.Sprite");
    struct Case
    {
        const char* Name;
        std::vector<Value> Args;
        // Up and Over point at the sprites declared above the table, and nullptr means that the
        // state must read null. The sprites are shared by the rows, so a look can be handed to a
        // new button after an earlier one has used it.
        const Value* Up;
        const Value* Over;
    } cases[] = {
        {"two sprites", {a, b}, &a, &b},
        {"a text is skipped", {Str("x"), b}, nullptr, &b},
        {"none", {}, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        AS3::Class* cls =
            Vm().GetClassTraitsByName(Vm().GetStringManager().CreateConstString("flash.display.SimpleButton"),
                                      *Vm().GetUserAppDomain());
        ASSERT_NE(cls, nullptr);
        Value button;
        // The row is const and Construct takes a pointer to writable values, so the arguments are
        // copied. The count is the vector's size, so the last row really constructs with no
        // arguments instead of passing nulls.
        std::vector<Value> argv = c.Args;
        cls->Construct(button, unsigned(argv.size()), argv.data(), true);
        // A text where a display object belongs must not throw. It leaves its own state null, and
        // the argument after it keeps its place: {"x", b} gives a null upState and b as overState.
        ASSERT_EQ(Take(), Thrown{});
        EXPECT_EQ(AS3::Classes::ObjectOf(Get(button, "upState")),
                  c.Up ? AS3::Classes::ObjectOf(*c.Up) : nullptr);
        EXPECT_EQ(AS3::Classes::ObjectOf(Get(button, "overState")),
                  c.Over ? AS3::Classes::ObjectOf(*c.Over) : nullptr);
        // No row passes more than two arguments, so the third and fourth states stay null
        // throughout.
        EXPECT_EQ(Text(Get(button, "downState")), "null");
        EXPECT_EQ(Text(Get(button, "hitTestState")), "null");
        auto* runtime = static_cast<Fx::ButtonObject*>(RuntimeOf(button));
        ASSERT_NE(runtime, nullptr);
        if (c.Up)
        {
            // A state set by script is a list of exactly one entry, and that entry is the sprite's
            // own runtime object with no holder in between.
            ASSERT_EQ(runtime->States[Fx::ButtonObject::List_Up].Entries.GetSize(), 1u);
            EXPECT_EQ(runtime->States[Fx::ButtonObject::List_Up].Entries[0].Object.GetPtr(),
                      RuntimeOf(*c.Up));
        }
        // null clears the state and reads back null.
        Set(button, "upState", Null());
        EXPECT_EQ(Text(Get(button, "upState")), "null");
        // In the rows without an up sprite the list was empty already, so this also covers
        // clearing a state that was never set.
        EXPECT_EQ(runtime->States[Fx::ButtonObject::List_Up].Entries.GetSize(), 0u);
    }
}

TEST_F(SpriteClass, UnderAScrollRectangleASpriteAndAButtonMeasureOnlyTheirWindow)
{
    // Each holds the same 20-pixel square: the sprite as a child, the button as its up state.
    auto square = [&]
    {
        // Each call draws a new sprite, because a display object has one parent at a time and the
        // square is needed both in the sprite and in the button.
        const Value look = New("flash.display.Sprite");
        const Value graphics = Get(look, "graphics");
        Call(graphics, "beginFill", {Int(0xFF0000)});
        Call(graphics, "drawRect", {Num(0), Num(0), Num(20), Num(20)});
        return look;
    };
    const Value sprite = New("flash.display.Sprite");
    Call(sprite, "addChild", {square()});
    AS3::Class* cls = Vm().GetClassTraitsByName(
        Vm().GetStringManager().CreateConstString("flash.display.SimpleButton"), *Vm().GetUserAppDomain());
    ASSERT_NE(cls, nullptr);
    Value button;
    // One argument fills the up state alone, which is the look a button shows before any mouse
    // event.
    std::vector<Value> argv = {square()};
    cls->Construct(button, 1, argv.data(), true);
    ASSERT_EQ(Take(), Thrown{});
    struct Case
    {
        double X, Y, W, H;
        // The text is x, y, width and height, measured from the window's corner. For {15, 15, 10,
        // 10} the window spans 15 to 25 and the square ends at 20, so 5 by 5 remains at 0 0. For
        // {-10, -10, 50, 50} the square's corner lies 10 inside the window, which gives 10 10 20
        // 20.
        const char* Bounds;
    } cases[] = {
        {5, 5, 10, 10, "0 0 10 10"},       // inside the square: the whole window
        {15, 15, 10, 10, "0 0 5 5"},       // half over its corner: the part that shows
        {20, 0, 10, 10, "0 0 0 10"},       // touching its edge still overlaps
        {-10, -10, 50, 50, "10 10 20 20"}, // larger than it: the square where it sits in the window
    };
    for (const Value& object : {sprite, button})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(Text(object) + " " + c.Bounds);
            // Each row replaces the rectangle of the row before without clearing it first, so
            // bounds kept from an earlier window would show up as a wrong result.
            Set(object, "scrollRect", Geom("flash.geom.Rectangle", {c.X, c.Y, c.W, c.H}));
            // The object is its own target space, so its position in a parent plays no part in the
            // numbers.
            EXPECT_EQ(Fields(Call(object, "getBounds", {object})), c.Bounds);
        }
    for (const Value& object : {sprite, button})
    {
        // Taking the rectangle away must bring back the full 20 by 20 square, which shows that the
        // window limited the measuring and left the content alone.
        Set(object, "scrollRect", Null());
        EXPECT_EQ(Fields(Call(object, "getBounds", {object})), "0 0 20 20");
    }
}

TEST_F(SpriteClass, ASimpleButtonShowsTheLookTheMouseGivesIt)
{
    const Value up = New("flash.display.Sprite");
    const Value over = New("flash.display.Sprite");
    const Value down = New("flash.display.Sprite");
    AS3::Class* cls = Vm().GetClassTraitsByName(
        Vm().GetStringManager().CreateConstString("flash.display.SimpleButton"), *Vm().GetUserAppDomain());
    ASSERT_NE(cls, nullptr);
    Value button;
    std::vector<Value> argv = {up, over, down};
    // Arguments go by position: up, over, down. The hit-test state is left out, and the events are
    // sent straight to the button, so no hit test is needed to reach it.
    cls->Construct(button, unsigned(argv.size()), argv.data(), true);
    ASSERT_EQ(Take(), Thrown{});
    auto* runtime = static_cast<Fx::ButtonObject*>(RuntimeOf(button));
    ASSERT_NE(runtime, nullptr);
    // The look shown is the one whose object is the button's child; the others have no parent.
    auto shown = [&]
    {
        // The names of all attached looks are joined. Two looks attached at once would give a text
        // such as overdown, and none would give an empty one, so either mistake fails the
        // comparison.
        std::string s;
        for (const auto& [name, v] : {std::pair{"up", &up}, {"over", &over}, {"down", &down}})
            if (RuntimeOf(*v)->Parent == runtime) s += name;
        return s;
    };
    // The events of the script side's mouse walk, as it sends them to the object under the pointer.
    struct Step
    {
        uint32_t Event;
        const char* Shown;
    } steps[] = {{Fx::ButtonObject::Event_RollOver, "over"},
                 {Fx::ButtonObject::Event_MouseDown, "down"},
                 {Fx::ButtonObject::Event_MouseUp, "over"},
                 {Fx::ButtonObject::Event_MouseMove, "over"},
                 {Fx::ButtonObject::Event_RollOut, "up"},
                 {Fx::ButtonObject::Event_RollOver, "over"},
                 {Fx::ButtonObject::Event_MouseDown, "down"},
                 {Fx::ButtonObject::Event_ReleaseOutside, "up"},
                 // The script side's own kinds (mouseOver, click) leave the look as it is.
                 {Fx::ButtonObject::Event_RollOver, "over"},
                 {0x100000A, "over"},
                 {0x100000C, "over"}};
    // The steps share one button, so their order matters. MouseUp returns to over because the
    // pointer is still on the button, while ReleaseOutside goes straight from down to up. The last
    // RollOver moves the look away from up, so that a fallback to up on the two script-side codes
    // would be seen.
    for (const Step& step : steps)
    {
        Fx::EventId e;
        e.Id = step.Event;
        e.ControllerIndex = 0;
        runtime->OnEvent(e);
        EXPECT_EQ(shown(), step.Shown) << "after event " << step.Event;
    }
}

TEST_F(SpriteClass, AMainTimelineWithoutSceneDataHasNoScenesAndOneImplicitCurrentScene)
{
    // The fixture's movie carries no scene data, yet currentScene must still be an object with
    // readable members, even though the scenes array is empty.
    const Value main = MainTimeline();
    EXPECT_EQ(Number(Get(Get(main, "scenes"), "length")), 0);
    const Value scene = Get(main, "currentScene");
    EXPECT_EQ(Text(Get(scene, "name")), "");
    // The implicit scene spans the whole timeline, so its frame count equals totalFrames.
    EXPECT_EQ(Number(Get(scene, "numFrames")), Number(Get(main, "totalFrames")));
    EXPECT_EQ(Number(Get(Get(main, "currentLabels"), "length")), 0);
    Call(main, "gotoAndStop", {Int(1), Str("Any")});
    EXPECT_EQ(Take(), Thrown{}) << "numeric frames ignore the scene";
    // A text frame makes the scene name count, even when the text is made of digits: "1" with the
    // scene Any throws, while the integer 1 with the same scene does not.
    Call(main, "gotoAndStop", {Str("1"), Str("Any")});
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 2108})) << "no scene has a name";
}

TEST_F(SpriteClass, TimelineOnlyClassesConstantsAndErrors)
{
    for (const char* cls : {"flash.display.MorphShape", "flash.display.AVM1Movie"})
    {
        SCOPED_TRACE(cls);
        (void)New(cls);
        // 2012 is the error for a class that cannot be instantiated from script; such objects come
        // from the timeline or from a loader.
        EXPECT_EQ(Take(), (Thrown{"ArgumentError", 2012}));
    }
    struct Constant
    {
        const char* Class;
        const char* Name;
        double Value;
    } constants[] = {{"flash.display.SWFVersion", "FLASH1", 1},
                     {"flash.display.SWFVersion", "FLASH9", 9},
                     {"flash.display.ActionScriptVersion", "ACTIONSCRIPT2", 2},
                     {"flash.display.ActionScriptVersion", "ACTIONSCRIPT3", 3}};
    for (const Constant& c : constants)
    {
        SCOPED_TRACE(c.Name);
        // The constants are static, so the class object itself is wrapped as the value to read
        // from.
        const Value cls = Value::ConstructObject(Vm().GetClassTraitsByName(
            Vm().GetStringManager().CreateConstString(c.Class), *Vm().GetUserAppDomain()));
        EXPECT_EQ(Number(Get(cls, c.Name)), c.Value);
        // 42 differs from every value in the table, so a write that threw and still changed the
        // constant would be caught by the read after it.
        Set(cls, c.Name, Int(42));
        EXPECT_EQ(Take(), (Thrown{"ReferenceError", 1074}));
        EXPECT_EQ(Number(Get(cls, c.Name)), c.Value);
    }
    for (const char* cls : {"flash.errors.IllegalOperationError", "flash.errors.InvalidSWFError",
                            "flash.errors.ScriptTimeoutError", "flash.errors.StackOverflowError"})
    {
        SCOPED_TRACE(cls);
        // The arguments are the message and the id, and both must reach the properties that these
        // classes inherit from Error.
        const Value e = New(cls, {Str("m"), Int(5)});
        ASSERT_EQ(Take(), Thrown{});
        EXPECT_EQ(Text(Get(e, "message")), "m");
        EXPECT_EQ(Number(Get(e, "errorID")), 5);
        AS3::Class* error = Vm().GetClassTraitsByName(Vm().GetStringManager().CreateConstString("Error"),
                                                      *Vm().GetUserAppDomain());
        ASSERT_NE(error, nullptr);
        // The parent test compares instance traits, so it proves that the class derives from the
        // top-level Error and that a script's catch of Error would take it.
        EXPECT_TRUE(AS3::Traits::IsParentTypeOf(error->GetClassTraits().GetInstanceTraits(),
                                                AS3::Classes::ObjectOf(e)->GetTraits()));
    }
}

// A timeline button (depth 3) whose records, written down first, name one-frame sprites linked to
// classes whose constructors trace their names; its hit-test record names the square.
class TimelineButton : public DisplayMovieFixture
{
protected:
    std::vector<uint8_t> MovieBytes() override
    {
        return DisplayMovie({},
                            [](LsTest::SwfWriter& tags, std::vector<std::vector<uint8_t>>& blocks,
                               std::vector<std::pair<uint16_t, std::string>>& links)
                            {
                                std::vector<LsTest::ButtonRecordLayout> records;
                                // The first number is the record's state bit: 1 up, 2 over, 4 down
                                // and 8 hit test. The looks are listed down, over, up, the reverse
                                // of the expected construction order, so the test cannot pass by
                                // following the records.
                                const std::pair<uint8_t, const char*> looks[] = {
                                    {0x04, "DownLook"}, {0x02, "OverLook"}, {0x01, "UpLook"}};
                                // Ids run on from here: the three sprites take 3, 4 and 5, and the
                                // button takes 6.
                                uint16_t id = 3;
                                for (const auto& [state, name] : looks)
                                {
                                    std::vector<LsTest::SwfWriter> frame(1);
                                    // Each sprite's single frame places character 1 at depth 1, so
                                    // the look has some content.
                                    frame[0].PlaceObject2(1, 1, LsTest::MatrixLayout());
                                    tags.Sprite(id, 1, frame);
                                    blocks.push_back(LsTest::TimelineClassBlock(name, {name}, {}));
                                    links.push_back({id, name});
                                    LsTest::ButtonRecordLayout record;
                                    record.States = state;
                                    // The id moves on here, after the sprite, its link and its
                                    // record have all used the same number. Advancing it earlier
                                    // would tie the record to the wrong character.
                                    record.CharacterId = id++;
                                    records.push_back(record);
                                }
                                // No character is set, so the layout's default applies. The test
                                // expects a plain Shape in this state, not a linked class.
                                LsTest::ButtonRecordLayout hit;
                                hit.States = 0x08;
                                records.push_back(hit);
                                tags.DefineButton2(id, false, records, {});
                                // The tag follows the definitions of the sprites and the button,
                                // since a character has to be defined before it can be placed.
                                tags.PlaceObject2(id, 3, LsTest::MatrixLayout());
                            });
    }
};

TEST_F(TimelineButton, StateCharactersAreConstructedUpOverDownWhateverTheRecordOrder)
{
    std::vector<std::string> made;
    // The log keeps the order in which the constructors traced. No look's name contains another's,
    // so a line yields one entry per name, and a look constructed twice would make the list too
    // long.
    for (const LsTest::LogLine& l : Record->Lines)
        for (const char* name : {"UpLook", "OverLook", "DownLook"})
            if (l.Text.find(name) != std::string::npos) made.push_back(name);
    EXPECT_EQ(made, (std::vector<std::string>{"UpLook", "OverLook", "DownLook"}));

    const Value button = Call(MainTimeline(), "getChildAt", {Int(2)});
    auto* runtime = static_cast<Fx::ButtonObject*>(RuntimeOf(button));
    ASSERT_NE(runtime, nullptr);
    // The names are in the order of the button's state lists and are indexed by the same number,
    // so the array must cover ListCount entries.
    const char* classes[] = {"UpLook", "OverLook", "DownLook", "flash.display.Shape"};
    for (unsigned s = 0; s < Fx::ButtonObject::ListCount; ++s)
    {
        SCOPED_TRACE(s);
        ASSERT_EQ(runtime->States[s].Entries.GetSize(), 1u);
        // Unlike a state set by script, a timeline state's entry is a container, and the record's
        // character is its one child.
        auto* holder = static_cast<Fx::DisplayObjContainer*>(runtime->States[s].Entries[0].Object.GetPtr());
        ASSERT_EQ(holder->GetNumChildren(), 1u);
        // Bound at placement: the class's own object, made before anything read it.
        AS3::AvmDisplayObj* binding = holder->GetDisplayObject(0)->GetBinding();
        ASSERT_NE(binding, nullptr);
        AS3::Object* object = binding->GetScriptObject(false);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(std::string(object->GetTraits().GetQualifiedName(true).ToCStr()), classes[s]);
    }
    // A timeline button's state getters read null until a script sets them.
    for (const char* state : {"upState", "overState", "downState", "hitTestState"})
        EXPECT_TRUE(Get(button, state).IsNull()) << state;
    // Reading the four unset states must not leave an exception behind either.
    EXPECT_EQ(Take(), Thrown{});
}

} // namespace
} // namespace DisplayTest
