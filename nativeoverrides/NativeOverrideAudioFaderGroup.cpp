/*
 * Runs a script object's calls against one fader group, which ctorNative obtains from the
 * delegate's audio system. Call is the single gate: it turns calls away while there is no group or
 * after disposal, so the handlers use faderGroup without testing it. Load and unload results go
 * through post instead of calling the script directly. The destructor and the script's
 * disposeNative share dispose.
 */
#include "nativeoverrides/NativeOverrideAudioFaderGroup.h"

#include "nativeoverrides/AudioArguments.h"

#include <string>
#include <string_view>

using Lodestone::Fx::Value;

const std::array<AbstractNativeOverride::NativeMethod<NativeOverrideAudioFaderGroup>, 6>
    NativeOverrideAudioFaderGroup::kMethods = {{
        {"ctorNative", &NativeOverrideAudioFaderGroup::ctorNative},
        {"disposeNative", &NativeOverrideAudioFaderGroup::disposeNative},
        {"loadNative", &NativeOverrideAudioFaderGroup::loadNative},
        {"unloadNative", &NativeOverrideAudioFaderGroup::unloadNative},
        {"setVolumeNative", &NativeOverrideAudioFaderGroup::setVolumeNative},
        {"getVolumeNative", &NativeOverrideAudioFaderGroup::getVolumeNative},
    }};

NativeOverrideAudioFaderGroup::NativeOverrideAudioFaderGroup(NativeOverrideManager* manager,
                                                             PlayerAppBase* app,
                                                             NativeOverrideDelegate* delegate,
                                                             Lodestone::Fx::Movie* movie,
                                                             const Value& objectValue)
    : AbstractNativeOverride(manager, app, delegate, movie, objectValue)
{
    keepObject(objectValue);
    registerMethods(objectValue, kMethods);
}

NativeOverrideAudioFaderGroup::~NativeOverrideAudioFaderGroup()
{
    dispose();
}

void NativeOverrideAudioFaderGroup::Call(const Params& params)
{
    const char* called = static_cast<const char*>(params.pUserData);
    // If createFaderGroup gave null, the group still counts as absent: getVolumeNative answers
    // undefined and ctorNative may be tried again. disposeNative passes in every state.
    if (called && std::string_view(called) != "disposeNative" &&
        (disposed || (!faderGroup && std::string_view(called) != "ctorNative")))
    {
        returnUndefined(params);
        return;
    }
    dispatch(this, kMethods, params);
}

void NativeOverrideAudioFaderGroup::ctorNative(const Params& params)
{
    const char* name = stringArg(params, 0);
    IAudioSystem* audio = delegate ? delegate->getAudioSystem() : nullptr;
    // This test comes before the reset, so a call without a name or audio system leaves an earlier
    // group in use.
    if (!name || !audio) return;
    if (faderGroup)
    {
        // The group goes before the queue is cleared, so a completion it had already posted cannot
        // reach the script as if it came from the new group.
        faderGroup.reset();
        removePosts();
    }
    faderGroup.reset(audio->createFaderGroup(std::string(name)));
}

void NativeOverrideAudioFaderGroup::disposeNative(const Params&)
{
    dispose();
}

void NativeOverrideAudioFaderGroup::loadNative(const Params&)
{
    // The outer lambda only queues; the inner one calls the script. Both hold a bare this, which
    // is why dispose drops the group and the queued posts.
    faderGroup->load([this](bool success)
                     { post([this, success] { invokeWithBool("onLoadComplete", success); }); });
}

void NativeOverrideAudioFaderGroup::unloadNative(const Params&)
{
    faderGroup->unload([this](bool success)
                       { post([this, success] { invokeWithBool("onUnloadComplete", success); }); });
}

void NativeOverrideAudioFaderGroup::setVolumeNative(const Params& params)
{
    // An argument that is not a usable number leaves the volume as it was.
    if (std::optional<double> volume = audioargs::numberArg(params, 0)) faderGroup->setVolume(float(*volume));
}

void NativeOverrideAudioFaderGroup::getVolumeNative(const Params& params)
{
    if (params.pRetVal) params.pRetVal->SetNumber(double(faderGroup->getVolume()));
}

void NativeOverrideAudioFaderGroup::dispose()
{
    // Runs a second time from the destructor when the script disposed first, so every step here
    // has to bear repeating.
    faderGroup.reset();
    removePosts();
    releaseObject();
    disposed = true;
}
