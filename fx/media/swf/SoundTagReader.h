#pragma once
// The reader of a movie's sound tags, which the audio state carries into every load: DefineSound and
// the runtime's sound-file tags become resource data bound into sound resources, StartSound becomes a
// frame action, DefineButtonSound the sounds of a button, and the stream tags each timeline's stream
// definition. Sound the renderer cannot play (its capability bits) is dropped before anything is kept.
//
// Threading: the loaders run on the loading thread; CreateResource where the movie binds.
// Ownership: counted; the creators are process-wide and count the data they are handed.
// Errors: load errors go to the load process's log; a missing sound file to the load states' log.
#include "fx/load/ButtonDef.h"
#include "fx/load/ImageResourceCreators.h"
#include "fx/media/TagReaders.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Fx
{

class SwfSoundTagReader final : public SoundTagReader, public ButtonSoundReader
{
public:
    ButtonSoundDef* ReadButtonSoundDef(LoadProcess* process) override;
    void DefineSoundLoader(LoadProcess* process, const TagInfo& tag) override;
    void StartSoundLoader(LoadProcess* process, const TagInfo& tag) override;
    void ButtonSoundLoader(LoadProcess* process, const TagInfo& tag) override;
    void DefineExternalSound(LoadProcess* process, const TagInfo& tag) override;
    void DefineExternalStreamSound(LoadProcess* process, const TagInfo& tag) override;
    void SoundStreamHeadLoader(LoadProcess* process, const TagInfo& tag) override;
    void SoundStreamBlockLoader(LoadProcess* process, const TagInfo& tag) override;
};

// The record of a DefineExternalSound tag.
class ExternalSoundDef : public RefCountBaseNTS<ExternalSoundDef, Stat_Mem_Sound>
{
public:
    uint32_t Format = 0;
    String FileName;
    String ExportName;
    int32_t Use = 4;
    uint32_t Field1 = 0, Field2 = 0;
    uint32_t SampleRate = 0;
    uint32_t SampleCount = 0;
    uint32_t SeekSamples = 0;
};

// data: a Sound::MemorySampleData.
class SoundDataResourceCreator final : public ResourceDataCreator
{
public:
    void AddRef(void* data) override;
    void Release(void* data) override;
    bool CreateResource(void* data, Ptr<Resource>* out, LoadStates* states, MemoryHeap* heap,
                        const ResourceIdLookup* lookup) const override;
    static SoundDataResourceCreator* GetInstance();
};

// data: an ExternalSoundDef. Resources of one file through one opener are shared by the library.
class SoundFileResourceCreator final : public ResourceDataCreator
{
public:
    void AddRef(void* data) override;
    void Release(void* data) override;
    bool CreateResource(void* data, Ptr<Resource>* out, LoadStates* states, MemoryHeap* heap,
                        const ResourceIdLookup* lookup) const override;
    static SoundFileResourceCreator* GetInstance();
};

} // namespace Lodestone::Fx
