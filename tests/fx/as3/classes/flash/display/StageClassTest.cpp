// Stage's members on the Stage of a real movie: alignment and scale-mode texts, sizes, focus,
// orientation, the mouse-cursor listener count and the members without a body.
#include "tests/fx/as3/classes/flash/display/DisplayMovieFixture.h"

#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/Event.h"

namespace
{

using namespace DisplayTest;
using StageMembers = DisplayMovieFixture;

// Each row writes a text, then checks the code stored in the movie and the text read back. The
// getter builds its text from the code, so TL reads back as LT.
TEST_F(StageMembers, AlignAndScaleModeTexts)
{
    const Value stage = Stage();
    struct Case
    {
        const char* Written;
        int32_t Code;
        const char* Read;
    } aligns[] = {{"TL", 5, "LT"}, {"LT", 5, "LT"}, {"tl", 5, "LT"}, {"TLX", 5, "LT"}, {"TR", 6, "TR"},
                  {"RT", 6, "TR"}, {"BL", 7, "LB"}, {"BR", 8, "RB"}, {"BT", 2, "B"},   {"T", 1, "T"},
                  {"L", 3, "L"},   {"R", 4, "R"},   {"", 0, ""},     {"X", 0, ""}};
    // Letters count in any order and either case, and others are skipped: TLX gives the same code
    // 5 as TL. Bottom wins when both T and B are present, so BT gives 2. A text without a known
    // letter gives 0, which reads back empty.
    for (const Case& c : aligns)
    {
        SCOPED_TRACE(c.Written);
        Set(stage, "align", Str(c.Written));
        EXPECT_EQ(Movie->GetViewAlignment(), c.Code);
        EXPECT_EQ(Text(Get(stage, "align")), c.Read);
    }
    const Case modes[] = {{"NOSCALE", 0, "noScale"},
                          {"exactfit", 2, "exactFit"},
                          {"noBorder", 3, "noBorder"},
                          {"showall", 1, "showAll"},
                          {"bogus", 1, "showAll"}};
    // Case is ignored on writing, and the getter returns one fixed spelling for each code. The
    // unknown text ends at code 1, showAll.
    for (const Case& c : modes)
    {
        SCOPED_TRACE(c.Written);
        Set(stage, "scaleMode", Str(c.Written));
        EXPECT_EQ(Movie->GetViewScaleMode(), c.Code);
        EXPECT_EQ(Text(Get(stage, "scaleMode")), c.Read);
    }
}

TEST_F(StageMembers, SizesRatesAndTheMembersWithoutABody)
{
    const Value stage = Stage();
    Movie->VisibleFrameRect = Render::RectF{10, 0, 25628, 14415}; // twips: 1280.9 by 720.75 pixels
    // The fraction is cut off, not rounded: (25628 - 10) / 20 = 1280.9 reads as 1280, and 14415 /
    // 20 = 720.75 reads as 720.
    EXPECT_EQ(Number(Get(stage, "stageWidth")), 1280);
    EXPECT_EQ(Number(Get(stage, "stageHeight")), 720);
    EXPECT_EQ(Number(Get(stage, "frameRate")), double(Movie->GetMovieDef()->GetFrameRate()));
    // Its content: the two squares side by side.
    EXPECT_EQ(Number(Get(stage, "width")), 40);
    EXPECT_EQ(Number(Get(stage, "height")), 20);

    // The log is emptied first, because the comparison below is with the complete text of the
    // warnings.
    Record->Lines.clear();
    Set(stage, "frameRate", Num(60));
    Set(stage, "displayState", Str("fullScreen"));
    EXPECT_EQ(Text(Get(stage, "displayState")), "");
    // The write of 60 had no effect: the rate still comes from the movie's definition. This getter
    // has a body, so it adds no warning.
    EXPECT_EQ(Number(Get(stage, "frameRate")), double(Movie->GetMovieDef()->GetFrameRate()));
    std::string warnings;
    for (const LsTest::LogLine& l : Record->Lines)
        warnings += l.Text;
    // One line is expected for each setter and one for the displayState getter, in call order. An
    // additional warning from any of these calls would fail the test.
    EXPECT_EQ(warnings, "The method Stage::frameRateSet() is not implemented\n"
                        "The method Stage::displayStateSet() is not implemented\n"
                        "The method Stage::displayStateGet() is not implemented\n");
    // The property is static, so it is read from the class object and not from the stage.
    EXPECT_FALSE(Get(Value::ConstructObject(AS3::Classes::NativeClassOf(Vm(), AS3::Classes::StageType)),
                     "supportsOrientationChange")
                     .ToBoolean());
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(StageMembers, OrientationFocusAndFocusRect)
{
    const Value stage = Stage();
    EXPECT_EQ(Text(Get(stage, "deviceOrientation")), "default");
    // setOrientation moves the stage's orientation and must leave the device's own reading as it
    // was.
    Call(stage, "setOrientation", {Str("rotatedLeft")});
    EXPECT_EQ(Text(Get(stage, "orientation")), "rotatedLeft");
    EXPECT_EQ(Text(Get(stage, "deviceOrientation")), "default");

    const Value sprite = New("flash.display.Sprite");
    Call(MainTimeline(), "addChild", {sprite});
    Set(stage, "focus", sprite);
    EXPECT_EQ(Get(stage, "focus").GetObject(), sprite.GetObject());
    Set(stage, "focus", Null());
    EXPECT_TRUE(Get(stage, "focus").IsNull());
    // Clearing the focus from script must also clear it in the movie, for controller 0.
    EXPECT_EQ(Movie->GetFocusedCharacter(0).GetPtr(), nullptr);

    EXPECT_TRUE(Get(stage, "stageFocusRect").ToBoolean());
    Set(stage, "stageFocusRect", Bool(false));
    EXPECT_FALSE(Get(stage, "stageFocusRect").ToBoolean());
    Set(stage, "stageFocusRect", Bool(true));
    EXPECT_TRUE(Get(stage, "stageFocusRect").ToBoolean());
}

TEST_F(StageMembers, DeviceOrientationNamesTheMoviesCode)
{
    const Value stage = Stage();
    const std::pair<uint8_t, const char*> codes[] = {{0, "default"},      {1, "rotatedLeft"},
                                                     {2, "rotatedRight"}, {3, "upsideDown"},
                                                     {4, "unknown"},      {255, "unknown"}};
    // Codes 0 to 3 have names, and anything above reads as unknown, up to 255, the largest the
    // byte can hold. The code is printed as an int because a uint8_t would be streamed as a
    // character.
    for (const auto& [code, text] : codes)
    {
        // The member is written directly, so the getter has to read the movie's present value and
        // not a copy taken earlier.
        Movie->DeviceOrientation = code;
        EXPECT_EQ(Text(Get(stage, "deviceOrientation")), text) << int(code);
    }
    Movie->DeviceOrientation = 0;
}

TEST_F(StageMembers, MouseCursorListenerCountNeverDropsBelowZero)
{
    const Value stage = Stage();
    AS3::AvmStageView* view = Root().GetStage()->GetBinding()->ToAvmStageView();
    ASSERT_NE(view, nullptr);
    // Any function will do as the listener. It is read once and kept, so the adds and removes
    // below are all given the same function value.
    const Value listener = Get(stage, "invalidate");
    const Value type = Str("mouseCursorChange");
    // A removal without an add, then one add: the next listener hears the event.
    Call(stage, "removeEventListener", {type, listener});
    EXPECT_EQ(view->GetMouseCursorListeners(), 0);
    Call(stage, "addEventListener", {type, listener});
    EXPECT_EQ(view->GetMouseCursorListeners(), 1);
    Call(stage, "addEventListener", {type, listener});
    Call(stage, "removeEventListener", {type, listener});
    // The count follows calls, not distinct listeners. Adding the same listener again takes it
    // from 1 to 2, and one removal brings it back to 1, although the listener itself is gone, as
    // the next check shows.
    EXPECT_EQ(view->GetMouseCursorListeners(), 1);
    EXPECT_TRUE(Call(stage, "hasEventListener", {type}).ToBoolean() == false);
    Call(stage, "addEventListener", {Str("click"), listener});
    // Other event types leave this count alone.
    EXPECT_EQ(view->GetMouseCursorListeners(), 1);
    EXPECT_TRUE(Call(stage, "hasEventListener", {Str("click")}).ToBoolean());
    EXPECT_EQ(Take(), Thrown{});
}

TEST_F(StageMembers, StageIsTheTopOfTheTreeAndTakesChildren)
{
    const Value stage = Stage();
    EXPECT_EQ(std::string(AS3::Classes::ObjectOf(stage)->GetTraits().GetQualifiedName(true).ToCStr()),
              "flash.display.Stage");
    EXPECT_EQ(Get(MainTimeline(), "stage").GetObject(), stage.GetObject());
    EXPECT_TRUE(Get(stage, "parent").IsNull());
    EXPECT_TRUE(Get(stage, "name").IsNull());
    const Value sprite = New("flash.display.Sprite");
    Call(stage, "addChild", {sprite});
    // The main timeline is child 0 and the sprite becomes child 1, which is the index removed
    // below.
    EXPECT_EQ(Number(Get(stage, "numChildren")), 2);
    EXPECT_EQ(Get(sprite, "stage").GetObject(), stage.GetObject());
    // The Stage holds a LoaderInfo of its own: it is the root of what sits on it directly.
    EXPECT_EQ(Get(sprite, "root").GetObject(), stage.GetObject());
    Call(stage, "removeChildAt", {Int(1)});
    // Removal must cut the sprite's link to the stage at once, without waiting for a frame to
    // advance.
    EXPECT_TRUE(Get(sprite, "stage").IsNull());
    Call(stage, "invalidate");
    EXPECT_EQ(Take(), Thrown{});
}

} // namespace
