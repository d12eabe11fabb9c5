#pragma once
// "AudioSystem": binds a script object to the application's audio system. It installs no methods and
// calls nothing on its object; it keeps the object until the override goes.
#include "nativeoverrides/AbstractNativeOverride.h"

class IAudioSystem;

class NativeOverrideAudioSystem final : public AbstractNativeOverride
{
public:
    NativeOverrideAudioSystem(NativeOverrideManager* manager, PlayerAppBase* app,
                              NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                              const Lodestone::Fx::Value& objectValue);
    ~NativeOverrideAudioSystem() override;

    void Call(const Params&) override {}
    void update(float) override {}

    IAudioSystem* getAudioSystem() const { return audioSystem; }

private:
    IAudioSystem* audioSystem; // the application's; not owned
};
