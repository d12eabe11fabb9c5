/*
 * Plays a movie's sounds while it advances: event sounds started by frame actions and buttons, and
 * the stream sound of a timeline. Both paths take the renderer from the movie's audio state and do
 * nothing without one. They create a channel paused, set it up, hand it to a sprite and let it
 * run. Event channels are then left to play, while ProcessFrame goes on comparing a stream's
 * position with the frame shown.
 */
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"
#include "fx/media/swf/SwfSound.h"

#include <cmath>

namespace Lodestone::Fx
{

using Sound::SoundEnvelopePoint;
using Sound::SoundRenderer;
using Sound::SoundSample;

namespace
{

SoundRenderer* RendererOf(MovieImpl* movie)
{
    AudioState* audio = movie ? movie->pAudioState.GetPtr() : nullptr;
    return audio ? audio->GetRenderer() : nullptr;
}

Sprite* AsSprite(DisplayObjectBase* object)
{
    return object && (object->Flags & DisplayObjectBase::Flag_Sprite) ? static_cast<Sprite*>(object) : nullptr;
}

// Every level's sprite tree stops the resource's sounds.
void StopInstances(MovieImpl* movie, SoundResource* resource)
{
    for (uint64_t i = 0;; ++i)
    {
        InteractiveObject* level = movie->LevelSpriteAt(i);
        if (!level) break;
        level->StopActiveSounds(resource);
    }
}

} // namespace

void StartSoundDef::Execute(DisplayObject* object)
{
    MovieImpl* movie = object ? object->FindMovieImpl() : nullptr;
    SoundRenderer* renderer = RendererOf(movie);
    if (!renderer) return;

    Resource* resource = Handle.GetResourcePtr();
    // An index handle has meaning only within one movie's binding, so it is resolved through the
    // definition the object came from. Without a binding nothing plays.
    if (Handle.IsIndex())
    {
        MovieDef* def = object->GetResourceMovieDef();
        MovieBinding* binding = def ? def->GetBinding() : nullptr;
        resource = binding ? Handle.GetResource(&binding->GetResourceBinding()) : nullptr;
    }
    if (!resource || (resource->GetResourceTypeCode() & 0xFF00) != 0x400) return;
    Ptr<SoundResource> sound(static_cast<SoundResource*>(resource));

    // The channel must belong to a sprite; for another object, such as a button, the direct parent
    // is tried and no higher one.
    Sprite* target = AsSprite(object);
    if (!target) target = AsSprite(object->Parent);
    if (!target) return;

    SoundDataHolder* holder = sound->GetHolder();
    Ptr<SoundSample> sample(holder ? holder->GetSoundSample(renderer) : nullptr);

    // Stop wins over the other settings: instances in all level trees end and no new one starts.
    if (PlayInfo.SyncStop)
    {
        StopInstances(movie, sound.GetPtr());
        return;
    }
    if (PlayInfo.SyncNoMultiple && sound->PlayingCount > 0) return;

    Ptr<SoundChannel> channel;
    // Started paused, so that volume, envelope and loop points are in place before anything is
    // heard.
    channel.Adopt(renderer->PlaySample(sample.GetPtr(), true));
    if (!channel) return;
    channel->SetVolume(target->GetRealSoundVolume());
    if (PlayInfo.Envelope.GetSize())
    {
        ArrayPOD<SoundEnvelopePoint> points;
        points.Resize(PlayInfo.Envelope.GetSize());
        for (uint64_t i = 0; i < points.GetSize(); ++i)
        {
            const SoundPlayInfo::EnvelopePoint& e = PlayInfo.Envelope[i];
            // Whole division by 44 turns 44.1 kHz samples into milliseconds: 44100 / 44 = 1002,
            // which gives 1.002 seconds.
            points[i].Time = float(e.Position / 44) / 1000.0f;
            // Levels are cut down to hundredths, with 32768 as full volume: 10000 gives 30.5, then
            // 30, then 0.30.
            points[i].Left = std::floor(float(e.Left) * 100.0f / 32768.0f) / 100.0f;
            points[i].Right = std::floor(float(e.Right) * 100.0f / 32768.0f) / 100.0f;
        }
        channel->SetEnvelope(points);
    }
    // A rate of 0 cannot place a point.
    const uint32_t rate = holder ? holder->GetRate() : 0;
    const float in = PlayInfo.HasInPoint && rate ? float(PlayInfo.InPoint) / float(rate) : 0.0f;
    const float out = PlayInfo.HasOutPoint && rate ? float(PlayInfo.OutPoint) / float(rate) : 0.0f;
    int loops = PlayInfo.LoopCount;
    // The in and out points reach the channel only through Loop, so a record with points but no
    // loop count asks for one pass.
    if (!loops && (PlayInfo.HasInPoint || PlayInfo.HasOutPoint)) loops = 1;
    if (loops) channel->Loop(loops, in, out);
    channel->Pause(false);
    target->AddActiveSound(channel.GetPtr(), nullptr, sound.GetPtr());
}

void StartSoundTag::Execute(TimelineContainer* container)
{
    // Timeline containers are display-object containers.
    if (auto* object = dynamic_cast<DisplayObject*>(container)) Def.Execute(object);
}

void SwfButtonSoundDef::Play(int transition, InteractiveObject* button)
{
    if (transition >= 0 && transition < 4) Sounds[transition].Execute(button);
}

// Returns true also when there is nothing to play; false is kept for a channel that could not be
// started.
bool SoundStreamDef::ProcessFrame(uint32_t frame, InteractiveObject* object, MovieImpl* movie)
{
    Sprite* sprite = AsSprite(object);
    if (!sprite) return true;
    Ptr<SoundChannel> channel(sprite->GetStreamingSound());
    AudioState* audio = movie ? movie->pAudioState.GetPtr() : nullptr;
    SoundRenderer* renderer = audio ? audio->GetRenderer() : nullptr;
    if (!pHolder || !renderer) return true;

    const bool playing = channel && channel->IsPlaying();
    // EndFrame is exclusive: with StartFrame 5 and EndFrame 20, frames 5 to 19 have sound.
    if (frame < StartFrame || frame >= EndFrame)
    {
        if (playing) sprite->SetStreamingSound(nullptr);
        return true;
    }
    const float frameTime = movie->FrameTime;
    const float expected = float(frame - StartFrame) * frameTime;
    if (playing)
    {
        const uint32_t mode = audio->GetSetting3();
        const uint32_t period = std::max<uint32_t>(audio->GetSetting2(), 1);
        // Mode 0 lets the sound run freely. Otherwise the drift is tested on frames divisible by
        // the period, which is at least 1 to keep the division valid.
        if (mode == 0 || frame % period) return true;
        const float pos = channel->GetPosition();
        const float tolerance = audio->GetSetting1();
        // When the sound is ahead, mode 1 moves the sound back, while other modes ask the movie to
        // catch up. With a lead of 0.13 and a frame time of 0.04, k is 3 and SoundCatchUpFrames
        // becomes 4; a request still pending is not replaced. A sound that lags is moved forward
        // in either case.
        if (pos - expected > tolerance)
        {
            if (mode == 1)
                channel->SetPosition(expected);
            else if (frameTime > 0)
            {
                const uint32_t k = uint32_t((pos - expected) / frameTime);
                if (movie->SoundCatchUpFrames == 0 && k) movie->SoundCatchUpFrames = k + 1;
            }
        }
        else if (expected - pos > tolerance)
            channel->SetPosition(expected);
        return true;
    }
    SoundSample* sample = pHolder->GetSoundSample(renderer);
    Ptr<SoundChannel> fresh;
    fresh.Adopt(renderer->PlaySample(sample, true));
    if (!fresh) return false;
    // Set before the pause is lifted, so a timeline entered in the middle does not sound from the
    // stream's beginning.
    fresh->SetPosition(expected);
    sprite->SetStreamingSound(fresh.GetPtr());
    fresh->Pause(false);
    return true;
}

} // namespace Lodestone::Fx
