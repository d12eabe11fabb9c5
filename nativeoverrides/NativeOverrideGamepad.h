#pragma once
// "Gamepad": once per frame while the window has the focus, passes the state of the four controllers to
// the script's "onUpdate", and tells SystemEventManager when the first controller arrives or the last
// one goes. The controllers are read through port/input (the system's game controllers unless a reader
// is given).
#include "nativeoverrides/AbstractNativeOverride.h"
#include "nativeoverrides/NvGamepad.h"

#include <array>
#include <cstdint>

class NativeOverrideGamepad final : public AbstractNativeOverride
{
public:
    NativeOverrideGamepad(NativeOverrideManager* manager, PlayerAppBase* app,
                          NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                          const Lodestone::Fx::Value& objectValue, port::input::PadReader* pads = nullptr);
    ~NativeOverrideGamepad() override;

    void Call(const Params& params) override;
    void update(float timeStep) override;

private:
    void ctorNative(const Params&) {}
    void getNumberOfJoysticksNative(const Params& params);
    int32_t countConnected();
    void setPadMembers(const Lodestone::Fx::Value& pad, const GamepadState* state);

    static const std::array<NativeMethod<NativeOverrideGamepad>, 2> kMethods;
    NvGamepadXInput* reader;
    int32_t connectedCount = 0;
};
