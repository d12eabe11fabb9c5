#pragma once
// The shell's gamepad polling: four controllers read through port/input and turned into normalised
// records (dead zones removed from the sticks, triggers 0 to 1, the vertical stick axes turned over so
// that down is positive).
//
// A record is converted again only when its controller's packet number changed, so reading an idle
// controller costs one read and a copy. Not thread-safe: main thread only.
#include "port/input/PadReader.h"

#include <cstdint>

struct GamepadState
{
    uint32_t packetNumber;
    uint32_t buttons; // the raw button mask, widened
    float leftTrigger;
    float rightTrigger;
    float leftStickX;
    float leftStickY; // down positive
    float rightStickX;
    float rightStickY; // down positive
};
static_assert(sizeof(GamepadState) == 32);

class NvGamepad
{
public:
    virtual bool getState(int32_t index, GamepadState& state) = 0;
    virtual void update(int32_t) = 0;
    virtual int32_t getMaxGamepads() = 0;
    virtual ~NvGamepad() = default;
};

class NvGamepadXInput final : public NvGamepad
{
public:
    // The reader is not owned; it outlives this object.
    explicit NvGamepadXInput(port::input::PadReader* reader);
    ~NvGamepadXInput() override;
    NvGamepadXInput(const NvGamepadXInput&) = delete;
    NvGamepadXInput& operator=(const NvGamepadXInput&) = delete;

    // False, leaving state untouched, for a controller that cannot be read or an index outside 0-3.
    bool getState(int32_t index, GamepadState& state) override;
    void update(int32_t) override {}
    int32_t getMaxGamepads() override { return 4; }
    // Bit i: controller i was read and brought a packet number other than its converted record's.
    uint32_t changedMask();

    static void convert(const port::input::PadState& raw, GamepadState& state);

private:
    port::input::PadReader* reader;
    GamepadState* states;
    port::input::PadState* rawStates;
};
