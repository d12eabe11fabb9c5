#pragma once
// "AudioEvent": one event of the application's audio system for a script object. The script names the
// event with "ctorNative" (path without "event:/"), loads, plays, stops and tunes it, and hears
// "onLoadComplete", "onUnloadComplete", "onPlaybackDone", "onTimelineMarker" and "onBeat" in a later
// frame, through the game-thread queue.
//
// Calls before "ctorNative" and after "disposeNative" are ignored (getters give undefined). A second
// "ctorNative" lets go of the first event, its listeners and its pending deliveries first. Dispose drops
// every delivery still queued, so nothing posted before it (a beat, a completion) reaches the object.
#include "nativeoverrides/AbstractNativeOverride.h"
#include "services/IAudioSystem.h"

#include <array>
#include <memory>

class NativeOverrideAudioEvent final : public AbstractNativeOverride
{
public:
    NativeOverrideAudioEvent(NativeOverrideManager* manager, PlayerAppBase* app,
                             NativeOverrideDelegate* delegate, Lodestone::Fx::Movie* movie,
                             const Lodestone::Fx::Value& objectValue);
    ~NativeOverrideAudioEvent() override;

    void Call(const Params& params) override;
    void update(float) override {}

    static const char* playbackStateText(int state);

private:
    void ctorNative(const Params& params);
    void disposeNative(const Params& params);
    void loadNative(const Params& params);
    void unloadNative(const Params& params);
    void playNative(const Params& params);
    void stopNative(const Params& params);
    void setPausedNative(const Params& params);
    void getPausedNative(const Params& params);
    void setVolumeNative(const Params& params);
    void getVolumeNative(const Params& params);
    void setPositionNative(const Params& params);
    void getPositionNative(const Params& params);
    void setParameterValueNative(const Params& params);
    void getParameterValueNative(const Params& params);
    void getPlaybackStateNative(const Params& params);

    void dispose();
    // Unsubscribes and deletes the listeners, then the event.
    void releaseEvent();
    void postCompletion(const char* method, bool success);
    void deliverMarker(const std::string& name, int position);
    void deliverBeat(const IAudioEvent::BeatData& beat);

    static const std::array<NativeMethod<NativeOverrideAudioEvent>, 15> kMethods;

    std::unique_ptr<IAudioEvent> event;
    std::unique_ptr<IAudioEvent::PlaybackDoneLambdaDelegate> playbackDoneDelegate;
    IAudioEvent::Remover playbackDoneRemover;
    std::unique_ptr<IAudioEvent::TimelineMarkerLambdaDelegate> timelineMarkerDelegate;
    IAudioEvent::Remover timelineMarkerRemover;
    std::unique_ptr<IAudioEvent::BeatLambdaDelegate> beatDelegate;
    IAudioEvent::Remover beatRemover;
    bool disposed = false;
};
