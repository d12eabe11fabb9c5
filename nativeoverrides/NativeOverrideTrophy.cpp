/*
 * Hands the script's unlockNative call on to the delegate, with the first argument as the
 * achievement id. The constructor keeps the script object and registers the method on it; the
 * destructor releases the object.
 */
#include "nativeoverrides/NativeOverrideTrophy.h"

#include <string>

using Lodestone::Fx::Value;

const std::array<AbstractNativeOverride::NativeMethod<NativeOverrideTrophy>, 1>
    NativeOverrideTrophy::kMethods = {{
        {"unlockNative", &NativeOverrideTrophy::unlockNative},
    }};

NativeOverrideTrophy::NativeOverrideTrophy(NativeOverrideManager* manager, PlayerAppBase* app,
                                           NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                                           const Value& objectValue)
    : AbstractNativeOverride(manager, app, delegate, movie, objectValue)
{
    keepObject(objectValue);
    registerMethods(objectValue, kMethods);
}

NativeOverrideTrophy::~NativeOverrideTrophy()
{
    releaseObject();
}

void NativeOverrideTrophy::Call(const Params& params)
{
    dispatch(this, kMethods, params);
}

void NativeOverrideTrophy::unlockNative(const Params& params)
{
    const char* id = stringArg(params, 0);
    // A call without a usable id, or without a delegate, ends here and the script hears nothing.
    if (!id || !delegate) return;
    delegate->unlockAchievement(std::string(id));
}
