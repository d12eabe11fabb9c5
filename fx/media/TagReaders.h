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

class ButtonSoundDef;

// Each loader takes the load process and the tag and reads the body from the process's stream.
class SoundTagReader : public RefCountBase<SoundTagReader, Stat_Mem_General>
{
public:
    // A DefineButtonSound body after the button id; null when nothing was made.
    virtual ButtonSoundDef* ReadButtonSoundDef(LoadProcess* process)
    {
        (void)process;
        return nullptr;
    }
    virtual void DefineSoundLoader(LoadProcess* process, const TagInfo& tag) = 0;
    virtual void StartSoundLoader(LoadProcess* process, const TagInfo& tag) = 0;
    virtual void ButtonSoundLoader(LoadProcess* process, const TagInfo& tag) = 0;
    virtual void DefineExternalSound(LoadProcess* process, const TagInfo& tag) = 0;
    virtual void DefineExternalStreamSound(LoadProcess* process, const TagInfo& tag) = 0;
    virtual void SoundStreamHeadLoader(LoadProcess* process, const TagInfo& tag) = 0;
    virtual void SoundStreamBlockLoader(LoadProcess* process, const TagInfo& tag) = 0;
};

class VideoTagReader
{
public:
    virtual ~VideoTagReader() {}
    virtual void ReadDefineVideoStreamTag(LoadProcess* process, const TagInfo& tag) = 0;
};

} // namespace Lodestone::Fx
