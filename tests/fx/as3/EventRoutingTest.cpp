/*
 * Checks three decisions as plain function calls, with no movie, root or fixture behind them.
 * Routing turns a kind of binding and an event into ignoring it, dispatching it at once or
 * queueing it at a level. The other two choose the frame label for a sprite in button mode and
 * tell whether a point hits a bitmap. The larger tests are tables of independent rows. The one
 * piece of state carried between calls is the armed byte, which the caller owns and routing
 * writes.
 */
#include "fx/as3/EventRouting.h"

#include "fx/as3/MovieRoot.h"

#include <gtest/gtest.h>

#include <string>

using namespace Lodestone::Fx::AS3;

TEST(EventRouting, RoutesByBindingKindAndBinding)
{
    struct Case
    {
        const char* Name;
        BindingKind Kind;
        bool Bound;
        uint32_t Event;
        EventRoute::Action What;
        // Compared for queued rows only; the 0 in the other rows is a filler.
        uint8_t Level;
    };
    const Case cases[] = {
        {"render", BindingKind::Plain, true, MovieRoot::Event_Render, EventRoute::Queue, 5},
        {"render, unbound", BindingKind::Plain, false, MovieRoot::Event_Render, EventRoute::Ignore, 0},
        {"exitFrame", BindingKind::TextField, true, MovieRoot::Event_ExitFrame, EventRoute::Queue, 3},
        {"frameConstructed", BindingKind::Interactive, true, MovieRoot::Event_FrameConstructed,
         EventRoute::Queue, 3},
        {"mouse down at once", BindingKind::Interactive, true, 16, EventRoute::Dispatch, 0},
        // An interactive object that is not bound ignores mouse events.
        {"mouse down, unbound", BindingKind::Interactive, false, 16, EventRoute::Ignore, 0},
        {"mouse on a shape", BindingKind::Plain, true, 16, EventRoute::Ignore, 0},
        {"text field mouse", BindingKind::TextField, true, 0x100000C, EventRoute::Ignore, 0},
        {"resize", BindingKind::Interactive, false, 0x1000014, EventRoute::Queue, 4},
        {"stage event", BindingKind::Stage, true, 0x1000023, EventRoute::Dispatch, 0},
        {"stage event elsewhere", BindingKind::Interactive, true, 0x1000023, EventRoute::Ignore, 0},
        {"unknown", BindingKind::Interactive, true, 0x77, EventRoute::Ignore, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Fresh for each row, so no row sees what an earlier one wrote. Arming has its own test
        // below.
        uint8_t armed = 1;
        const EventRoute r = RouteEvent(c.Kind, c.Bound, armed, c.Event);
        EXPECT_EQ(r.What, c.What);
        if (c.What == EventRoute::Queue) EXPECT_EQ(r.Level, c.Level);
    }
}

// Event 2 is the enter-frame event. With the byte at 0 the call sets it to 1 and ignores the
// event; the same call with the byte at 1 is queued. The byte must therefore be kept between
// calls.
TEST(EventRouting, TheFirstEnterFrameOnlyArms)
{
    uint8_t armed = 0;
    EXPECT_EQ(RouteEvent(BindingKind::Interactive, true, armed, 2).What, EventRoute::Ignore);
    EXPECT_EQ(armed, 1);
    const EventRoute second = RouteEvent(BindingKind::Interactive, true, armed, 2);
    EXPECT_EQ(second.What, EventRoute::Queue);
    EXPECT_EQ(second.Level, MovieRoot::Level_EnterFrame);
}

TEST(EventRouting, ButtonModeLabels)
{
    struct Case
    {
        uint32_t Event;
        // A mask of the labels the sprite has. A label missing from it is not replaced by another
        // one.
        uint8_t Labels;
        // For event 0x2000, Pressed with Previous gives "_down", all three false give "_over", and
        // Current alone gives no label. For 0x10000, Pressed decides between "_up" and "_over".
        bool Pressed, Previous, Current;
        const char* Label; // null: the sprite stays on its frame
    };
    constexpr uint8_t All = ButtonLabel_Up | ButtonLabel_Down | ButtonLabel_Over;
    const Case cases[] = {
        {16, All, false, false, false, "_down"},
        {16, ButtonLabel_Up, false, false, false, nullptr},
        {0x8000, ButtonLabel_Down, false, false, false, "_down"},
        {0x2000, All, true, true, false, "_down"},
        {0x2000, All, false, false, false, "_over"},
        {0x2000, All, false, false, true, nullptr},
        // Without "_over" a rolled-over sprite stays on its frame.
        {0x2000, ButtonLabel_Up | ButtonLabel_Down, false, false, false, nullptr},
        {0x10000, All, true, false, false, "_up"},
        {0x10000, All, false, false, false, "_over"},
        {32, All, false, false, false, "_over"},
        {0x800, ButtonLabel_Over, false, false, false, "_over"},
        {0x1000, All, false, false, false, "_up"},
        {0x4000, ButtonLabel_Over, false, false, false, nullptr},
    };
    for (const Case& c : cases)
    {
        // The cast keeps the one-byte mask from printing as a character, and std::hex still
        // applies to it.
        SCOPED_TRACE(testing::Message() << std::hex << c.Event << " labels " << int(c.Labels));
        const char* label = ButtonModeFrameLabel(c.Event, c.Labels, c.Pressed, c.Previous, c.Current);
        // A std::string cannot be built from null, so both sides map null to the same marker.
        EXPECT_EQ(std::string(label ? label : "(none)"), std::string(c.Label ? c.Label : "(none)"));
    }
}

TEST(EventRouting, BitmapPointTestIncludesTheEdges)
{
    // The point is in twips and the size in pixels: 10 pixels reach from 0 to 200, both ends
    // included, so 200 hits while 201 and -1 miss.
    EXPECT_TRUE(BitmapContainsPoint(200, 200, 10, 10));
    EXPECT_TRUE(BitmapContainsPoint(0, 0, 10, 10));
    EXPECT_FALSE(BitmapContainsPoint(201, 0, 10, 10));
    EXPECT_FALSE(BitmapContainsPoint(-1, 5, 10, 10));
}
