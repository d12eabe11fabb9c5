// The gamepad polling's conversion of raw pad records and its per-controller caching.
#include "nativeoverrides/NvGamepad.h"
#include "tests/nativeoverrides/FakePads.h"

#include <gtest/gtest.h>

#include <cstring>

using overridetest::FakePads;
using port::input::PadRecord;
using port::input::PadState;

namespace
{

// The packet number is fixed at 9, which the trigger and button test expects to find in the
// result.
GamepadState converted(const PadRecord& pad)
{
    GamepadState s;
    NvGamepadXInput::convert(PadState{9, pad}, s);
    return s;
}

PadRecord sticks(int16_t lx, int16_t ly, int16_t rx = 0, int16_t ry = 0)
{
    PadRecord r;
    r.thumbLX = lx;
    r.thumbLY = ly;
    r.thumbRX = rx;
    r.thumbRY = ry;
    return r;
}

// The dead zone is taken off the length of the stick vector, not off each axis, and the rest is
// divided by the remaining range. For the left stick that is (length - 7849) / 24918, for the
// right (length - 8689) / 24078. Y changes sign, so up is negative.
TEST(NvGamepad, ConvertsSticksRadiallyWithoutClamping)
{
    struct Case
    {
        const char* what;
        PadRecord raw;
        float lx, ly, rx, ry;
    };
    // Both axes at 32767 give a length of about 46340. Less 7849 and divided by 24918 that is
    // 1.5447, and each axis gets 0.7071 of it, about 1.0923. Results above 1 are kept. For (5000,
    // 5000) the length is 7071, still inside the dead zone.
    const float corner = 1.09226f;
    const Case cases[] = {
        {"left dead zone, boundary included", sticks(7849, 0), 0, 0, 0, 0},
        {"just outside the left dead zone", sticks(7850, 0), 1.0f / 24918.0f, 0, 0, 0},
        {"left full right", sticks(32767, 0), 1, 0, 0, 0},
        {"left full up gives negative Y", sticks(0, 32767), 0, -1, 0, 0},
        {"left full down is past 1", sticks(0, -32768), 0, 1.0000401f, 0, 0},
        {"left corner", sticks(32767, 32767), corner, -corner, 0, 0},
        {"inside the dead zone by length", sticks(5000, 5000), 0, 0, 0, 0},
        {"right dead zone boundary", sticks(0, 0, 8689, 0), 0, 0, 0, 0},
        {"right full right", sticks(0, 0, 32767, 0), 0, 0, 1, 0},
        {"right full up", sticks(0, 0, 0, 32767), 0, 0, 0, -1},
        {"right corner", sticks(0, 0, 32767, 32767), 0, 0, 1.10570f, -1.10570f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const GamepadState s = converted(c.raw);
        EXPECT_NEAR(s.leftStickX, c.lx, 1e-4);
        EXPECT_NEAR(s.leftStickY, c.ly, 1e-4);
        EXPECT_NEAR(s.rightStickX, c.rx, 1e-4);
        EXPECT_NEAR(s.rightStickY, c.ry, 1e-4);
    }
    // The tolerance of 1e-4 above cannot tell 1.0000401 from 1, so this case is checked again more
    // strictly.
    EXPECT_FLOAT_EQ(converted(sticks(0, -32768)).leftStickY, 24919.0f / 24918.0f);
}

TEST(NvGamepad, ConvertsTriggersButtonsAndPacket)
{
    struct Case
    {
        uint8_t raw;
        float value;
    };
    // Values up to 30 give 0, above that (raw - 30) / 225: 31 gives 1/225, 128 gives 98/225 and
    // 255 gives exactly 1.
    const Case cases[] = {{0, 0}, {30, 0}, {31, 1.0f / 225.0f}, {128, 98.0f / 225.0f}, {255, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.raw));
        PadRecord r;
        r.leftTrigger = c.raw;
        r.rightTrigger = c.raw;
        r.buttons = 0xF3FF;
        const GamepadState s = converted(r);
        EXPECT_FLOAT_EQ(s.leftTrigger, c.value);
        EXPECT_FLOAT_EQ(s.rightTrigger, c.value);
        EXPECT_EQ(s.buttons, 0xF3FFu);
        EXPECT_EQ(s.packetNumber, 9u);
    }
}

TEST(NvGamepad, MissingControllersAndBadIndexesAnswerFalseAndLeaveTheRecord)
{
    FakePads pads;
    pads.set(1, sticks(32767, 0));
    NvGamepadXInput reader(&pads);
    EXPECT_EQ(reader.getMaxGamepads(), 4);

    GamepadState out;
    // Filled with a pattern so that any write to the record shows up, even one that stores zeros.
    std::memset(&out, 0xAB, sizeof out);
    GamepadState untouched = out;
    // 0, 2 and 3 are valid positions without a controller; 4, -1 and 1000 lie outside the four
    // that exist.
    for (int32_t index : {0, 2, 3, 4, -1, 1000})
    {
        SCOPED_TRACE(index);
        EXPECT_FALSE(reader.getState(index, out));
        EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
    }
    ASSERT_TRUE(reader.getState(1, out));
    EXPECT_FLOAT_EQ(out.leftStickX, 1.0f);
}

TEST(NvGamepad, ConvertsAgainOnlyWhenThePacketNumberChanges)
{
    FakePads pads;
    pads.set(0, sticks(32767, 0));
    NvGamepadXInput reader(&pads);
    GamepadState out;
    ASSERT_TRUE(reader.getState(0, out));
    EXPECT_FLOAT_EQ(out.leftStickX, 1.0f);

    // Same packet, other data: the record made from that packet stands.
    pads.pads[0]->pad.thumbLX = 0;
    // The stick was changed in place, without set, so the packet number is still the old one and
    // the earlier conversion is returned.
    ASSERT_TRUE(reader.getState(0, out));
    EXPECT_FLOAT_EQ(out.leftStickX, 1.0f);

    // set gives the pad a new packet, so the same change is now converted.
    pads.set(0, sticks(0, 0));
    ASSERT_TRUE(reader.getState(0, out));
    EXPECT_FLOAT_EQ(out.leftStickX, 0.0f);
}

TEST(NvGamepad, ChangedMaskMarksControllersWithNewPackets)
{
    FakePads pads;
    pads.set(0, PadRecord{});
    pads.set(3, PadRecord{});
    NvGamepadXInput reader(&pads);
    EXPECT_EQ(reader.changedMask(), 0u);
    pads.set(3, sticks(100, 0));
    pads.set(2, PadRecord{});
    EXPECT_EQ(reader.changedMask(), 0u); // the packet read before is compared with the converted record
    // Bits 2 and 3 stand for the two controllers set after the first call. Their packets were read
    // by the call before and are reported by this one.
    EXPECT_EQ(reader.changedMask(), 0b1100u);
    GamepadState out;
    // Converting both records brings them level with the packets read, which clears their bits.
    ASSERT_TRUE(reader.getState(3, out));
    ASSERT_TRUE(reader.getState(2, out));
    EXPECT_EQ(reader.changedMask(), 0u);
}

} // namespace
