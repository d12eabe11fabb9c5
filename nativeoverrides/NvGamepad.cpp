/*
 * Reads controllers through the reader into raw slots and converts them into normalised records
 * held in a second array. The constructor fills both arrays for the four controllers. After that
 * getState refreshes one raw slot, converts it only if its packet number differs from the
 * record's, and copies the record out, so slot i of both arrays must belong to controller i.
 */
#include "nativeoverrides/NvGamepad.h"

#include <cmath>
#include <cstring>

namespace
{

// The standard dead zones; each divisor is 32767 minus its dead zone, so a stick pushed fully along
// one axis gives 1. Radial: the direction stays, only the length is rescaled, and nothing is clamped.
constexpr float kLeftDeadZone = 7849.0f;
constexpr float kRightDeadZone = 8689.0f;
constexpr float kTriggerThreshold = 30.0f;

// The length m decides, not the single axes, so a slight tilt on one axis survives beside a strong
// push on the other. With the left dead zone, (20308, 0) gives (20308 - 7849) / 24918 = 0.5 on x.
// The early return also keeps m = 0 from reaching the division x / m.
void stick(int16_t rawX, int16_t rawY, float deadZone, float& outX, float& outY)
{
    const float x = float(rawX);
    const float y = float(rawY);
    const float m = std::sqrt(x * x + y * y);
    if (m <= deadZone)
    {
        outX = outY = 0.0f;
        return;
    }
    const float scale = (m - deadZone) / (32767.0f - deadZone);
    outX = x / m * scale;
    outY = y / m * scale;
}

// Raw values up to 30 give 0; above that the range is stretched to reach 1 at 255, so raw 75 gives
// 45 / 225 = 0.2.
float trigger(uint8_t raw)
{
    const float t = float(raw);
    return t > kTriggerThreshold ? (t - kTriggerThreshold) / (255.0f - kTriggerThreshold) : 0.0f;
}

} // namespace

NvGamepadXInput::NvGamepadXInput(port::input::PadReader* reader)
    : reader(reader), states(new GamepadState[4]), rawStates(new port::input::PadState[4])
{
    std::memset(states, 0, sizeof(GamepadState) * 4);
    for (int32_t i = 0; i < 4; ++i)
    {
        // A missing controller leaves its zero-filled raw slot, converted all the same.
        if (reader) reader->read(uint32_t(i), &rawStates[i]);
        convert(rawStates[i], states[i]);
    }
}

NvGamepadXInput::~NvGamepadXInput()
{
    delete[] states;
    delete[] rawStates;
}

void NvGamepadXInput::convert(const port::input::PadState& raw, GamepadState& state)
{
    float lx, ly, rx, ry;
    stick(raw.pad.thumbLX, raw.pad.thumbLY, kLeftDeadZone, lx, ly);
    stick(raw.pad.thumbRX, raw.pad.thumbRY, kRightDeadZone, rx, ry);
    state.packetNumber = raw.packetNumber;
    state.buttons = raw.pad.buttons;
    state.leftTrigger = trigger(raw.pad.leftTrigger);
    state.rightTrigger = trigger(raw.pad.rightTrigger);
    state.leftStickX = lx;
    state.leftStickY = -ly;
    state.rightStickX = rx;
    state.rightStickY = -ry;
}

bool NvGamepadXInput::getState(int32_t index, GamepadState& state)
{
    if (index < 0 || index >= 4 || !reader) return false;
    if (reader->read(uint32_t(index), &rawStates[index]) != port::input::kSuccess) return false;
    if (states[index].packetNumber != rawStates[index].packetNumber) convert(rawStates[index], states[index]);
    state = states[index];
    return true;
}

uint32_t NvGamepadXInput::changedMask()
{
    uint32_t mask = 0;
    for (int32_t i = 0; i < 4; ++i)
    {
        const uint32_t before = rawStates[i].packetNumber;
        const bool read = reader && reader->read(uint32_t(i), &rawStates[i]) == port::input::kSuccess;
        if (read && before != states[i].packetNumber) mask |= 1u << i;
    }
    return mask;
}
