#pragma once
// "AudioBank": one bank of the application's audio system, lying beside the movie's own file. "ctorNative"
// names it (without ".bank"); "loadNative" and "unloadNative" answer with "onLoadComplete" and
// "onUnloadComplete" (Boolean) in a later frame. Calls before "ctorNative" or after "disposeNative" are
// ignored; a second "ctorNative" lets go of the first bank (which unloads what it holds).
#include "nativeoverrides/AbstractNativeOverride.h"
#include "services/IAudioSystem.h"

#include <array>
#include <memory>
#include <string>

class NativeOverrideAudioBank final : public AbstractNativeOverride
{
public:
    NativeOverrideAudioBank(NativeOverrideManager* manager, PlayerAppBase* app,
                            NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                            const Lodestone::Fx::Value& objectValue);
    ~NativeOverrideAudioBank() override;

    void Call(const Params& params) override;
    void update(float) override {}

    // The bank's base name: the movie file's folder, "/" and the name; the name alone for a movie
    // whose path has no folder.
    static std::string bankBaseName(const char* movieURL, const std::string& name);

private:
    void ctorNative(const Params& params);
    void disposeNative(const Params& params);
    void loadNative(const Params& params);
    void unloadNative(const Params& params);
    void dispose();

    static const std::array<NativeMethod<NativeOverrideAudioBank>, 4> kMethods;

    std::unique_ptr<IAudioBank> bank;
    bool disposed = false;
};
