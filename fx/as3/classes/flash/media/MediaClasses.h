#pragma once
// The flash.media classes: SoundTransform's volume and pan, SoundLoaderContext and ID3Info as plain
// fields, Sound and SoundChannel over the runtime's sound object (Sound.h), and SoundMixer, Camera and
// Microphone, whose members only report that they are not implemented.
//
// Threading: the movie's script thread.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/vm/Object.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class SoundTransform final : public Instance
{
public:
    using Instance::Instance;
    void AS3Constructor(unsigned argc, const Value* argv) override;

    // Also the video glue's way to a transform's volume.
    double volumeGet() const { return Volume; }
    void volumeSet(double volume) { Volume = volume; }

    double Volume = 1;
    double Pan = 0;
};

// Fields in the order of the declared slots.
class SoundLoaderContext final : public Instance
{
public:
    using Instance::Instance;
    void AS3Constructor(unsigned, const Value*) override {}

    double BufferTime = 1000;
    bool CheckPolicyFile = false;
};

class ID3Info final : public Instance
{
public:
    explicit ID3Info(InstanceTraits& traits);
    ~ID3Info() override;
    ID3Info(const ID3Info&) = delete;
    ID3Info& operator=(const ID3Info&) = delete;

    ASStringNode* Album = nullptr;
    ASStringNode* Artist = nullptr;
    ASStringNode* Comment = nullptr;
    ASStringNode* Genre = nullptr;
    ASStringNode* SongName = nullptr;
    ASStringNode* Track = nullptr;
    ASStringNode* Year = nullptr;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo SoundTransformType;
extern const ClassInfo SoundTransformInfo;
extern const TypeInfo SoundLoaderContextType;
extern const ClassInfo SoundLoaderContextInfo;
extern const TypeInfo ID3InfoType;
extern const ClassInfo ID3InfoInfo;
extern const TypeInfo SoundMixerType;
extern const ClassInfo SoundMixerInfo;
extern const TypeInfo CameraType;
extern const ClassInfo CameraInfo;
extern const TypeInfo MicrophoneType;
extern const ClassInfo MicrophoneInfo;
extern const TypeInfo SoundType;
extern const ClassInfo SoundInfo;
extern const TypeInfo SoundChannelType;
extern const ClassInfo SoundChannelInfo;

// The null-terminated table of the classes above.
extern const ClassInfo* const MediaClassTable[];

} // namespace Classes

} // namespace Lodestone::Fx::AS3
