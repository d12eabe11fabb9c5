/*
 * Polls four controller slots and hands the script a newly built object tree, in which "gamepads"
 * holds the pads under the keys "0" to "3". update builds the tree and setPadMembers fills one pad
 * from its tables of names, bits and fields. countConnected serves both the script's query and the
 * comparison with connectedCount that detects a first arrival or last departure. Without focus
 * update returns before counting, so a change made meanwhile is reported at the first update after
 * the focus returns.
 */
#include "nativeoverrides/NativeOverrideGamepad.h"

#include "services/SystemEventManager.h"

#include <string>

using Lodestone::Fx::Value;

namespace
{

struct ButtonMember
{
    const char* name;
    uint32_t bit;
};

struct NumberMember
{
    const char* name;
    float GamepadState::*field;
    double sign; // the script's sticks are up positive
};

} // namespace

const std::array<AbstractNativeOverride::NativeMethod<NativeOverrideGamepad>, 2>
    NativeOverrideGamepad::kMethods = {{
        {"ctorNative", &NativeOverrideGamepad::ctorNative},
        {"getNumberOfJoysticksNative", &NativeOverrideGamepad::getNumberOfJoysticksNative},
    }};

// A null pads selects the system's reader. The NvGamepadXInput wrapper belongs to this object and
// is deleted in the destructor; a PadReader passed in is not deleted here.
NativeOverrideGamepad::NativeOverrideGamepad(NativeOverrideManager* manager, PlayerAppBase* app,
                                             NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                                             const Value& objectValue, port::input::PadReader* pads)
    : AbstractNativeOverride(manager, app, delegate, movie, objectValue),
      reader(new NvGamepadXInput(pads ? pads : port::input::systemPadReader()))
{
    keepObject(objectValue);
    registerMethods(objectValue, kMethods);
}

NativeOverrideGamepad::~NativeOverrideGamepad()
{
    releaseObject();
    delete reader;
}

void NativeOverrideGamepad::Call(const Params& params)
{
    dispatch(this, kMethods, params);
}

// Asks every slot instead of stopping at the first empty one, since there may be gaps: controllers
// in slots 0 and 2 give 2.
int32_t NativeOverrideGamepad::countConnected()
{
    GamepadState state;
    int32_t count = 0;
    for (int32_t i = 0; i < 4; ++i)
        count += reader->getState(i, state) ? 1 : 0;
    return count;
}

void NativeOverrideGamepad::getNumberOfJoysticksNative(const Params& params)
{
    if (params.pRetVal) params.pRetVal->SetUInt(uint32_t(countConnected()));
}

// A null state stands for a slot with no controller. The members are still set, to false or 0, so
// the script finds the same names on every pad.
void NativeOverrideGamepad::setPadMembers(const Value& pad, const GamepadState* state)
{
    // In the order the script sees them; the back button is not passed on.
    static constexpr ButtonMember kFaceButtons[] = {
        {"A", 0x1000},     {"B", 0x2000},  {"X", 0x4000},  {"Y", 0x8000},
        {"START", 0x0010}, {"L1", 0x0100}, {"R1", 0x0200},
    };
    static constexpr NumberMember kTriggers[] = {
        {"L2_ANALOG", &GamepadState::leftTrigger, 1.0},
        {"R2_ANALOG", &GamepadState::rightTrigger, 1.0},
    };
    static constexpr ButtonMember kStickAndDPad[] = {
        {"L3", 0x0040},        {"R3", 0x0080},        {"DPAD_UP", 0x0001},
        {"DPAD_DOWN", 0x0002}, {"DPAD_LEFT", 0x0004}, {"DPAD_RIGHT", 0x0008},
    };
    static constexpr NumberMember kSticks[] = {
        {"LEFT_STICK_ANALOG_X", &GamepadState::leftStickX, 1.0},
        {"LEFT_STICK_ANALOG_Y", &GamepadState::leftStickY, -1.0},
        {"RIGHT_STICK_ANALOG_X", &GamepadState::rightStickX, 1.0},
        {"RIGHT_STICK_ANALOG_Y", &GamepadState::rightStickY, -1.0},
    };

    Value v;
    auto buttons = [&](const auto& table)
    {
        for (const ButtonMember& b : table)
        {
            // A null state ends the test before it is dereferenced. With buttons at 0x1010, "A"
            // and "START" become true and the others false.
            v.SetBoolean(state && (state->buttons & b.bit) != 0);
            pad.Interface->SetMember(pad.GetObjectData(), b.name, v, false);
        }
    };
    // The table holds member pointers, so one loop serves triggers and sticks. A leftStickY of 0.5
    // reaches the script as -0.5.
    auto numbers = [&](const auto& table)
    {
        for (const NumberMember& n : table)
        {
            // 0 * -1 would be -0 for a centred stick.
            v.SetNumber(state ? double(state->*n.field) * n.sign + 0.0 : 0.0);
            pad.Interface->SetMember(pad.GetObjectData(), n.name, v, false);
        }
    };
    buttons(kFaceButtons);
    numbers(kTriggers);
    buttons(kStickAndDPad);
    numbers(kSticks);
}

void NativeOverrideGamepad::update(float)
{
    if (!object.IsObject() || !object.Interface || !movie) return;
    SystemEventManager* events = SystemEventManager::getInstance();
    if (!events->hasFocus) return;

    Value updateObject, gamepads;
    movie->CreateObject(&updateObject);
    movie->CreateObject(&gamepads);
    if (!updateObject.IsObject() || !gamepads.IsObject()) return;
    updateObject.Interface->SetMember(updateObject.GetObjectData(), "gamepads", gamepads, false);

    // Only the steps from and to zero are reported: counts of 0, 2, 1, 0 in successive updates
    // give true at the 2, nothing at the 1 and false at the last 0.
    const int32_t count = countConnected();
    if (connectedCount == 0 && count > 0) events->joystickStateChanged(true);
    if (connectedCount > 0 && count == 0) events->joystickStateChanged(false);
    connectedCount = count;

    for (int32_t i = 0; i < 4; ++i)
    {
        const std::string index = std::to_string(i);
        Value id, pad;
        movie->CreateString(&id, index.c_str());
        movie->CreateObject(&pad);
        if (!pad.IsObject()) continue;
        pad.Interface->SetMember(pad.GetObjectData(), "ID", id, false);
        GamepadState state;
        const bool connected = reader->getState(i, state);
        // state is passed on only when the read succeeded. A failed slot still gets its pad and
        // ID, so one connected controller does not shorten the set.
        setPadMembers(pad, connected ? &state : nullptr);
        gamepads.Interface->SetMember(gamepads.GetObjectData(), index.c_str(), pad, false);
    }
    invokeOnObject("onUpdate", &updateObject, 1);
}
