// Gamepads through SDL's virtual joysticks: slots, the button and axis mapping, packet numbers.
#include "port/input/PadReader.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace port::input;

namespace
{

// A virtual game controller with the standard buttons and axes; removed when it goes.
class VirtualPad
{
public:
    VirtualPad()
    {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
        // One bit for each axis and button counted above: 6 axes give (1 << 6) - 1 = 0x3F, and 15
        // buttons give 0x7FFF.
        desc.axis_mask = (1u << desc.naxes) - 1;
        desc.button_mask = (1u << desc.nbuttons) - 1;
        desc.name = "Virtual test pad";
        // The result is a device index, which can shift as other pads come and go. The instance id
        // taken below stays with this pad, so the destructor searches by that instead.
        const int device = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(device, 0) << SDL_GetError();
        joystick = SDL_JoystickOpen(device);
        EXPECT_NE(joystick, nullptr) << SDL_GetError();
        id = SDL_JoystickInstanceID(joystick);
        // Triggers rest at the bottom of the axis range.
        axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    }
    // Detaching needs a device index, so the current list is searched for the saved id; the id was
    // stored earlier because the handle is already closed by then.
    ~VirtualPad()
    {
        SDL_JoystickClose(joystick);
        for (int d = 0; d < SDL_NumJoysticks(); ++d)
            if (SDL_JoystickGetDeviceInstanceID(d) == id) SDL_JoystickDetachVirtual(d);
    }
    // SDL applies a virtual value at its next joystick update. The tests never update SDL
    // themselves, so a change shows only if the reader's own read() brings it in.
    void axis(SDL_GameControllerAxis a, int16_t v) { SDL_JoystickSetVirtualAxis(joystick, a, v); }
    void button(SDL_GameControllerButton b, bool down) { SDL_JoystickSetVirtualButton(joystick, b, down); }

private:
    SDL_Joystick* joystick = nullptr;
    SDL_JoystickID id = -1;
};

class Pads : public ::testing::Test
{
protected:
    // The hint has to be set before the subsystem starts, since the joystick drivers consult it
    // while starting. The reader comes last because it needs a running subsystem.
    void SetUp() override
    {
        // Only the virtual devices: no scanning of the machine's input devices.
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        reader = std::make_unique<SdlPadReader>();
    }
    // Pads local to a test are already gone here. The reader goes before the subsystem it works on
    // is shut down.
    void TearDown() override
    {
        reader.reset();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    // One entry per slot, true only for kSuccess. Comparing the result with four-element vectors
    // also ties kMaxPads to 4.
    std::vector<bool> connected()
    {
        std::vector<bool> out;
        PadState s;
        for (uint32_t i = 0; i < kMaxPads; ++i)
            out.push_back(reader->read(i, &s) == kSuccess);
        return out;
    }
    PadState read(uint32_t index)
    {
        PadState s;
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value; a failed read is reported and the test goes on.
        EXPECT_EQ(reader->read(index, &s), kSuccess);
        return s;
    }

    std::unique_ptr<SdlPadReader> reader;
};

TEST(PadConversion, AxisTurnAndTriggerScale)
{
    struct Case
    {
        int16_t in;
        int16_t up;
        uint8_t trigger;
    };
    // Negating -32768 would give 32768, which int16_t can't hold, so 32767 is expected. The
    // trigger rows fit one step per 128 axis units: 128 gives 1, 16384 gives 128 and 32767 gives
    // 255.
    const Case cases[] = {
        {0, 0, 0},          {32767, -32767, 255},
        {-32768, 32767, 0}, // full deflection stays full; triggers never read negative
        {-1, 1, 0},         {16384, -16384, 128},
        {128, -128, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(upPositiveAxis(c.in), c.up);
        EXPECT_EQ(triggerByte(c.in), c.trigger);
    }
}

TEST_F(Pads, NoControllersAnswerNotConnected)
{
    EXPECT_EQ(connected(), std::vector<bool>(4, false));
    PadState s;
    // A marker value: index 4 is the first past the last slot, and a refused read must leave the
    // caller's record as it was.
    s.packetNumber = 77;
    EXPECT_EQ(reader->read(4, &s), kNotConnected);
    EXPECT_EQ(reader->read(0xFFFFFFFFu, &s), kNotConnected);
    EXPECT_EQ(s.packetNumber, 77u);
}

TEST_F(Pads, ButtonsAndAxesReachTheRecord)
{
    VirtualPad pad;
    const PadState idle = read(0);
    EXPECT_EQ(idle.pad, PadRecord{});

    struct Case
    {
        SDL_GameControllerButton button;
        uint16_t bit;
    };
    const Case cases[] = {
        {SDL_CONTROLLER_BUTTON_A, Pad_A},
        {SDL_CONTROLLER_BUTTON_B, Pad_B},
        {SDL_CONTROLLER_BUTTON_X, Pad_X},
        {SDL_CONTROLLER_BUTTON_Y, Pad_Y},
        {SDL_CONTROLLER_BUTTON_BACK, Pad_Back},
        {SDL_CONTROLLER_BUTTON_START, Pad_Start},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, Pad_LeftThumb},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, Pad_RightThumb},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, Pad_LeftShoulder},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, Pad_RightShoulder},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, Pad_DPadUp},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, Pad_DPadDown},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, Pad_DPadLeft},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, Pad_DPadRight},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bit);
        pad.button(c.button, true);
        // Comparing the whole button word also shows that no other bit is set. The release below
        // keeps bits from piling up into the next case.
        EXPECT_EQ(read(0).pad.buttons, c.bit);
        pad.button(c.button, false);
    }

    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768); // pushed up
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, -32768);
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, 32767); // pushed down
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    // X values pass unchanged while Y is turned over: -32768 becomes 32767, and 32767 becomes
    // -32767. The right trigger was never moved, so it still reads 0 from its rest position.
    const PadRecord r = read(0).pad;
    EXPECT_EQ(r.thumbLX, 32767);
    EXPECT_EQ(r.thumbLY, 32767);
    EXPECT_EQ(r.thumbRX, -32768);
    EXPECT_EQ(r.thumbRY, -32767);
    EXPECT_EQ(r.leftTrigger, 255);
    EXPECT_EQ(r.rightTrigger, 0);
}

TEST_F(Pads, PacketNumberChangesOnlyWithTheRecord)
{
    VirtualPad pad;
    // Only equality and inequality are checked, so the reader is free to start from any number.
    const uint32_t first = read(0).packetNumber;
    EXPECT_EQ(read(0).packetNumber, first);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    const uint32_t pressed = read(0).packetNumber;
    EXPECT_NE(pressed, first);
    EXPECT_EQ(read(0).packetNumber, pressed);
}

TEST_F(Pads, ControllersKeepTheirSlotsAndRefillTheLowestFree)
{
    auto a = std::make_unique<VirtualPad>();
    auto b = std::make_unique<VirtualPad>();
    // The held button marks the second pad, so the test can tell which controller a slot holds
    // after the first one leaves.
    b->button(SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_EQ(connected(), (std::vector<bool>{true, true, false, false}));
    const uint32_t before = read(0).packetNumber;

    // Slot 0 empties, but the remaining pad must stay at index 1 instead of moving down.
    a.reset();
    EXPECT_EQ(connected(), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(read(1).pad.buttons, Pad_B);

    VirtualPad c;
    EXPECT_EQ(connected(), (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(read(0).pad.buttons, 0);
    // Same idle record as the pad before, but a new controller: new data.
    EXPECT_NE(read(0).packetNumber, before);
}

TEST_F(Pads, AFifthControllerWaitsForAFreeSlot)
{
    std::vector<std::unique_ptr<VirtualPad>> pads;
    for (int i = 0; i < 5; ++i)
        pads.push_back(std::make_unique<VirtualPad>());
    // The mark goes on the fifth pad: if it had taken a slot, Y would show up in one of the four
    // reads below.
    pads[4]->button(SDL_CONTROLLER_BUTTON_Y, true);
    EXPECT_EQ(connected(), std::vector<bool>(4, true));
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(read(i).pad.buttons, 0);
    // Resetting the pointer keeps the vector's indices in place. Slot 2 is now free, and the next
    // read of it must already find the waiting pad.
    pads[2].reset();
    EXPECT_EQ(read(2).pad.buttons, Pad_Y);
}

} // namespace
