#pragma once
// "AudioFaderGroup": one VCA of the application's audio system. "ctorNative" names it (without "vca:/");
// "loadNative" and "unloadNative" answer with "onLoadComplete" and "onUnloadComplete" (Boolean) in a
// later frame; the volume is set and read as a Number. Calls before "ctorNative" or after
// "disposeNative" are ignored (getters give undefined); a second "ctorNative" lets go of the first group.
#include "nativeoverrides/AbstractNativeOverride.h"
#include "services/IAudioSystem.h"

#include <array>
#include <memory>

class NativeOverrideAudioFaderGroup final : public AbstractNativeOverride
{
public:
    NativeOverrideAudioFaderGroup(NativeOverrideManager* manager, PlayerAppBase* app,
                                  NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                                  const Lodestone::Fx::Value& objectValue);
    ~NativeOverrideAudioFaderGroup() override;

    void Call(const Params& params) override;
    void update(float) override {}

private:
    void ctorNative(const Params& params);
    void disposeNative(const Params& params);
    void loadNative(const Params& params);
    void unloadNative(const Params& params);
    void setVolumeNative(const Params& params);
    void getVolumeNative(const Params& params);
    void dispose();

    static const std::array<NativeMethod<NativeOverrideAudioFaderGroup>, 6> kMethods;

    std::unique_ptr<IAudioFaderGroup> faderGroup;
    bool disposed = false;
};
