/*
 * Makes the renderer's sample on first request and keeps it while its data stays valid; replacing
 * the data drops the sample, so the next request builds one from the new data.
 */
#include "fx/media/sound/SoundDataHolder.h"

namespace Lodestone::Fx
{

SoundDataHolder::~SoundDataHolder()
{
    // The sample goes before the data it was made from.
    pSample.Clear();
    pData.Clear();
}

uint32_t SoundDataHolder::GetFormat() const
{
    return pData ? pData->GetFormat() : 0;
}

uint32_t SoundDataHolder::GetRate() const
{
    return pData ? pData->GetRate() : 0;
}

Sound::SoundSample* SoundDataHolder::GetSoundSample(Sound::SoundRenderer* renderer)
{
    if (pSample && pSample->IsDataValid()) return pSample.GetPtr();
    if (pData && renderer) pSample.Adopt(renderer->CreateSampleFromData(pData.GetPtr()));
    return pSample.GetPtr();
}

bool SoundDataHolder::SetSoundData(Sound::SampleData* data)
{
    pData.SetPtr(data);
    pSample.Clear();
    return true;
}

} // namespace Lodestone::Fx
