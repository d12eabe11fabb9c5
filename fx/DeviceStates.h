#pragma once
// Optional device states a host may put into a movie's state bag: the accelerometer (type 10), the
// geolocation service (type 11) and multitouch input (type 7). The extension-context state (type 8)
// sits with the movie's records. Nothing installs them in this system; the movie answers 0, false
// or null without them.
//
// Threading: called on the movie's main thread. Ownership: counted states, held by the bags.
// Errors: each operation's answer is the host's; the movie passes it on unchanged.
#include "fx/load/States.h"

#include <cstdint>

namespace Lodestone::Fx
{

// One sensor service; scripts register their sensor objects by id.
class SensorState : public State
{
public:
    enum : uint32_t
    {
        StateType_Accelerometer = 10,
        StateType_Geolocation = 11,
    };
    explicit SensorState(uint32_t type) : State(type) {}

    virtual bool RegisterSensor(uint32_t id) = 0;
    virtual bool UnregisterSensor(uint32_t id) = 0;
    virtual bool IsMuted() = 0;
    virtual bool IsSupported() = 0;
    virtual void SetRequestedUpdateInterval(uint32_t id, uint32_t milliseconds) = 0;
};

class MultitouchState : public State
{
public:
    enum : uint32_t
    {
        StateType = 7,
    };
    // Gesture bits of GetSupportedGestures.
    enum : uint32_t
    {
        Gesture_Pan = 0x1,
        Gesture_Zoom = 0x2,
        Gesture_Rotate = 0x4,
        Gesture_Swipe = 0x8,
    };
    MultitouchState() : State(StateType) {}

    // Touch events count as supported when this is not 0.
    virtual uint32_t GetMaxTouchPoints() = 0;
    virtual uint32_t GetSupportedGestures() = 0;
    // Modes 0 none, 1 touch point, 2 gesture, 3 mixed; false refuses the mode.
    virtual bool SetInputMode(uint32_t mode) = 0;
};

} // namespace Lodestone::Fx
