#pragma once
// Binds one sample data to the renderer sample made from it, so the sample is made once, on first
// play, and let go with the holder or when the data is replaced.
//
// Threading: single-thread count; the loading thread while the movie loads, the main thread after.
#include "fx/media/sound/SampleData.h"
#include "fx/media/sound/SoundRenderer.h"

namespace Lodestone::Fx
{

class SoundDataHolder : public RefCountBaseNTS<SoundDataHolder, Stat_Mem_Sound>
{
public:
    explicit SoundDataHolder(Sound::SampleData* data = nullptr) : pData(data) {}
    ~SoundDataHolder() override;

    virtual uint32_t GetFormat() const;
    virtual uint32_t GetRate() const;
    // Not an added reference: the holder keeps the sample alive.
    virtual Sound::SoundSample* GetSoundSample(Sound::SoundRenderer* renderer);
    virtual bool SetSoundData(Sound::SampleData* data);
    virtual bool HasSoundData() const { return pData.GetPtr() != nullptr; }
    virtual void ReleaseSample() { pSample.Clear(); }

private:
    Ptr<Sound::SampleData> pData;
    Ptr<Sound::SoundSample> pSample;
};

} // namespace Lodestone::Fx
