/*
 * Looks up the audio system once, at construction, and keeps the pointer for getAudioSystem;
 * without a delegate that pointer is null, so users of the getter have to test it.
 */
#include "nativeoverrides/NativeOverrideAudioSystem.h"

NativeOverrideAudioSystem::NativeOverrideAudioSystem(NativeOverrideManager* manager, PlayerAppBase* app,
                                                     NativeOverrideDelegate* delegate,
                                                     Lodestone::Fx::Movie* movie,
                                                     const Lodestone::Fx::Value& objectValue)
    : AbstractNativeOverride(manager, app, delegate, movie, objectValue),
      audioSystem(delegate ? delegate->getAudioSystem() : nullptr)
{
    keepObject(objectValue);
}

NativeOverrideAudioSystem::~NativeOverrideAudioSystem()
{
    releaseObject();
}
