/*
 * Registers listeners for audio events: each call adds the delegate to the list of its kind and
 * returns what that list's subscribe gives.
 */
#include "services/IAudioSystem.h"

IAudioEvent::Remover IAudioEvent::subscribePlaybackDone(PlaybackDoneDelegate* delegate)
{
    return playbackDoneListeners.subscribe(delegate);
}

IAudioEvent::Remover IAudioEvent::subscribeTimelineMarker(TimelineMarkerDelegate* delegate)
{
    return timelineMarkerListeners.subscribe(delegate);
}

IAudioEvent::Remover IAudioEvent::subscribeBeat(BeatDelegate* delegate)
{
    return beatListeners.subscribe(delegate);
}
