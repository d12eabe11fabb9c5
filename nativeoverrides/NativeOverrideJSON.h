#pragma once
// "JSON": JSON text to script values and back, with the shell's own mapping (ValueJSONBridge.h), so a
// movie reads and writes JSON exactly as the services do. Answers at once; keeps no script object.
#include "nativeoverrides/AbstractNativeOverride.h"

#include <array>

class NativeOverrideJSON final : public AbstractNativeOverride
{
public:
    NativeOverrideJSON(NativeOverrideManager* manager, PlayerAppBase* app, NativeOverrideDelegate* delegate,
                       Lodestone::Fx::Movie* movie, const Lodestone::Fx::Value& objectValue);

    void Call(const Params& params) override;
    void update(float) override {}

private:
    void deserializeNative(const Params& params);
    void serializeNative(const Params& params);

    static const std::array<NativeMethod<NativeOverrideJSON>, 2> kMethods;
};
