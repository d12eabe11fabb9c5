#pragma once
// The sound renderer that the audio state carries into every movie.
//
// Threading: called on the thread that advances the movie.
// Ownership: counted; the audio state holds one reference.
#include "kernel/RefCount.h"

namespace Lodestone::Fx
{

class SoundRenderer : public RefCountBase<SoundRenderer, Stat_Mem_General>
{
public:
    // Seconds until the renderer next needs an update.
    virtual float GetNextUpdateTime() = 0;
};

} // namespace Lodestone::Fx
