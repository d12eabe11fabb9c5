#pragma once
// The readers of the SWF sound and video tags, held by the audio and video states. The frame loop's
// loaders hand them the load process and the tag; they read the tag from the process's stream.
//
// Threading: called on the loading thread of the file.
// Ownership: the sound tag reader is counted; the audio state holds one reference.
#include "kernel/RefCount.h"

namespace Lodestone::Fx
{

class LoadProcess;
struct TagInfo;

class SoundTagsReader : public RefCountBase<SoundTagsReader, Stat_Mem_General>
{
public:
    virtual void ReadDefineSoundTag(LoadProcess* process, const TagInfo& tag) = 0;
    virtual void ReadStartSoundTag(LoadProcess* process, const TagInfo& tag) = 0;
    virtual void ReadButtonSoundTag(LoadProcess* process, const TagInfo& tag) = 0;
    virtual void ReadDefineExternalSoundTag(LoadProcess* process, const TagInfo& tag) = 0;
    virtual void ReadDefineExternalStreamSoundTag(LoadProcess* process, const TagInfo& tag) = 0;
    virtual void ReadSoundStreamHeadTag(LoadProcess* process, const TagInfo& tag) = 0;
    virtual void ReadSoundStreamBlockTag(LoadProcess* process, const TagInfo& tag) = 0;
};

class VideoTagReader
{
public:
    virtual ~VideoTagReader() {}
    virtual void ReadDefineVideoStreamTag(LoadProcess* process, const TagInfo& tag) = 0;
};

} // namespace Lodestone::Fx
