/*
 * Lets a script create, control and listen to one event of the audio system. Script calls pass the
 * state check in Call and go through kMethods to a method that reads its arguments and forwards
 * them to the event; getters write into the call's result. Reports from the event take the
 * opposite path: a listener or completion callback posts a copy of the data, and the posted call
 * later builds script values and invokes an "on..." method of the kept object. The listeners are
 * subscribed in ctorNative and have to be unsubscribed before they and the event are destroyed,
 * which releaseEvent does for both a repeated ctorNative and dispose.
 */
#include "nativeoverrides/NativeOverrideAudioEvent.h"

#include "nativeoverrides/AudioArguments.h"

#include <string>
#include <utility>

using Lodestone::Fx::Value;
using namespace audioargs;

// The name pointers themselves become the user data of the script functions and come back in Call,
// so they must outlive every function; string literals do.
const std::array<AbstractNativeOverride::NativeMethod<NativeOverrideAudioEvent>, 15>
    NativeOverrideAudioEvent::kMethods = {{
        {"ctorNative", &NativeOverrideAudioEvent::ctorNative},
        {"disposeNative", &NativeOverrideAudioEvent::disposeNative},
        {"loadNative", &NativeOverrideAudioEvent::loadNative},
        {"unloadNative", &NativeOverrideAudioEvent::unloadNative},
        {"playNative", &NativeOverrideAudioEvent::playNative},
        {"stopNative", &NativeOverrideAudioEvent::stopNative},
        {"setPausedNative", &NativeOverrideAudioEvent::setPausedNative},
        {"getPausedNative", &NativeOverrideAudioEvent::getPausedNative},
        {"setVolumeNative", &NativeOverrideAudioEvent::setVolumeNative},
        {"getVolumeNative", &NativeOverrideAudioEvent::getVolumeNative},
        {"setPositionNative", &NativeOverrideAudioEvent::setPositionNative},
        {"getPositionNative", &NativeOverrideAudioEvent::getPositionNative},
        {"setParameterValueNative", &NativeOverrideAudioEvent::setParameterValueNative},
        {"getParameterValueNative", &NativeOverrideAudioEvent::getParameterValueNative},
        {"getPlaybackStateNative", &NativeOverrideAudioEvent::getPlaybackStateNative},
    }};

NativeOverrideAudioEvent::NativeOverrideAudioEvent(NativeOverrideManager* manager, PlayerAppBase* app,
                                                   NativeOverrideDelegate* delegate,
                                                   Lodestone::Fx::Movie* movie, const Value& objectValue)
    : AbstractNativeOverride(manager, app, delegate, movie, objectValue)
{
    // This closes a ring of references: the object holds its functions, they hold the override,
    // and the override holds the object. releaseObject in dispose opens it again.
    keepObject(objectValue);
    registerMethods(objectValue, kMethods);
}

NativeOverrideAudioEvent::~NativeOverrideAudioEvent()
{
    dispose();
}

// The methods below use the event unchecked and rely on this test. A refused call still gets an
// explicit undefined result, because it may be a getter. disposeNative passes in any state, since
// dispose can be repeated; a null name falls through to dispatch, which ignores it.
void NativeOverrideAudioEvent::Call(const Params& params)
{
    const char* called = static_cast<const char*>(params.pUserData);
    // Nothing but the constructor before an event exists, nothing at all after disposal.
    if (called && std::string_view(called) != "disposeNative")
    {
        const bool isCtor = std::string_view(called) == "ctorNative";
        if (disposed || (!event && !isCtor))
        {
            returnUndefined(params);
            return;
        }
    }
    dispatch(this, kMethods, params);
}

// The result is always a literal, so the pointer handed to SetString stays valid however long the
// script keeps the value.
const char* NativeOverrideAudioEvent::playbackStateText(int state)
{
    switch (state)
    {
    case IAudioEvent::kPlaying:
        return "playing";
    case IAudioEvent::kSustaining:
        return "sustaining";
    case IAudioEvent::kStopped:
        return "stopped";
    case IAudioEvent::kStarting:
        return "starting";
    case IAudioEvent::kStopping:
        return "stopping";
    default:
        return "invalid";
    }
}

// The arguments and the audio system are checked before the old event is touched, so a call with a
// missing path leaves the current event playing and subscribed.
void NativeOverrideAudioEvent::ctorNative(const Params& params)
{
    const char* path = stringArg(params, 0);
    IAudioSystem* audio = delegate ? delegate->getAudioSystem() : nullptr;
    if (!path || !audio) return;
    if (event)
    {
        releaseEvent();
        // Comes after releaseEvent so that reports the first event queued up to its end are not
        // delivered as if they came from the second.
        removePosts();
    }
    event.reset(audio->createEvent(std::string(path)));
    // With no event created, Call keeps refusing everything but ctorNative and disposeNative, so
    // the script can try again with another path.
    if (!event) return;

    // The listeners run inside the audio update; they only copy and post.
    playbackDoneDelegate = std::make_unique<IAudioEvent::PlaybackDoneLambdaDelegate>(
        [this](bool stopped) { post([this, stopped] { invokeWithBool("onPlaybackDone", stopped); }); });
    // The event gets a plain pointer; the member keeps ownership of the listener and has to hold
    // it until the remover has run.
    playbackDoneRemover = event->subscribePlaybackDone(playbackDoneDelegate.get());
    timelineMarkerDelegate = std::make_unique<IAudioEvent::TimelineMarkerLambdaDelegate>(
        [this](std::string, IAudioEvent::TimelineMarkerData* data)
        {
            if (!data) return;
            post([this, name = data->name, position = data->position] { deliverMarker(name, position); });
        });
    timelineMarkerRemover = event->subscribeTimelineMarker(timelineMarkerDelegate.get());
    beatDelegate = std::make_unique<IAudioEvent::BeatLambdaDelegate>(
        [this](std::string, IAudioEvent::BeatData* data)
        {
            if (!data) return;
            post([this, beat = *data] { deliverBeat(beat); });
        });
    beatRemover = event->subscribeBeat(beatDelegate.get());
}

void NativeOverrideAudioEvent::disposeNative(const Params&)
{
    dispose();
}

void NativeOverrideAudioEvent::loadNative(const Params&)
{
    event->load([this](bool success) { postCompletion("onLoadComplete", success); });
}

void NativeOverrideAudioEvent::unloadNative(const Params&)
{
    event->unload([this](bool success) { postCompletion("onUnloadComplete", success); });
}

void NativeOverrideAudioEvent::playNative(const Params&)
{
    event->play();
}

void NativeOverrideAudioEvent::stopNative(const Params&)
{
    event->stop();
}

void NativeOverrideAudioEvent::setPausedNative(const Params& params)
{
    if (std::optional<bool> paused = boolArg(params, 0)) event->setPaused(*paused);
}

void NativeOverrideAudioEvent::getPausedNative(const Params& params)
{
    if (params.pRetVal) params.pRetVal->SetBoolean(event->getPaused());
}

void NativeOverrideAudioEvent::setVolumeNative(const Params& params)
{
    // An int is accepted as well: a script's 1 arrives as 1.0f. The value is passed on without a
    // range check here.
    if (std::optional<double> volume = numberArg(params, 0)) event->setVolume(float(*volume));
}

void NativeOverrideAudioEvent::getVolumeNative(const Params& params)
{
    if (params.pRetVal) params.pRetVal->SetNumber(double(event->getVolume()));
}

void NativeOverrideAudioEvent::setPositionNative(const Params& params)
{
    // A Number has to be whole: 1500.0 sets 1500, while 1500.5 reads as absent and leaves the
    // position alone.
    if (std::optional<int32_t> ms = intArg(params, 0)) event->setTimelinePosition(*ms);
}

void NativeOverrideAudioEvent::getPositionNative(const Params& params)
{
    if (params.pRetVal) params.pRetVal->SetInt(event->getTimelinePosition());
}

void NativeOverrideAudioEvent::setParameterValueNative(const Params& params)
{
    const char* name = stringArg(params, 0);
    std::optional<double> value = numberArg(params, 1);
    // Both arguments have to be readable; a name with a missing or non-numeric value changes
    // nothing.
    if (name && value) event->setParameterValue(std::string(name), float(*value));
}

void NativeOverrideAudioEvent::getParameterValueNative(const Params& params)
{
    const char* name = stringArg(params, 0);
    if (!name)
    {
        returnUndefined(params);
        return;
    }
    if (params.pRetVal) params.pRetVal->SetNumber(double(event->getParameterValue(std::string(name))));
}

void NativeOverrideAudioEvent::getPlaybackStateNative(const Params& params)
{
    if (params.pRetVal) params.pRetVal->SetString(playbackStateText(event->getPlaybackState()));
}

// The post captures the method pointer, not its text, so callers must pass a string that outlives
// the queue, as the literals in loadNative and unloadNative do.
void NativeOverrideAudioEvent::postCompletion(const char* method, bool success)
{
    post([this, method, success] { invokeWithBool(method, success); });
}

// Runs from the posted queue on the main thread, which is why the script object is built here and
// not in the listener.
void NativeOverrideAudioEvent::deliverMarker(const std::string& name, int position)
{
    if (!movie) return;
    Value marker;
    movie->CreateObject(&marker);
    if (!marker.IsObject() || !marker.Interface) return;
    const bool dobj = marker.IsDisplayObject();
    Value nameValue;
    // The name belongs to the posted call and is gone after it; CreateString gives the script text
    // that does not depend on it.
    movie->CreateString(&nameValue, name.c_str());
    marker.Interface->SetMember(marker.GetObjectData(), "name", nameValue, dobj);
    Value positionValue;
    positionValue.SetInt(position);
    marker.Interface->SetMember(marker.GetObjectData(), "position", positionValue, dobj);
    invokeOnObject("onTimelineMarker", &marker, 1);
}

// Takes the beat as the copy stored in the post, because the listener's data pointer is not kept
// beyond its call. The script receives a single object with the fields as members.
void NativeOverrideAudioEvent::deliverBeat(const IAudioEvent::BeatData& beat)
{
    if (!movie) return;
    Value data;
    movie->CreateObject(&data);
    if (!data.IsObject() || !data.Interface) return;
    const bool dobj = data.IsDisplayObject();
    auto setInt = [&](const char* name, int value)
    {
        Value v;
        v.SetInt(value);
        data.Interface->SetMember(data.GetObjectData(), name, v, dobj);
    };
    setInt("bar", beat.bar);
    setInt("beat", beat.beat);
    setInt("position", beat.position);
    // Tempo is set as a Number and not through setInt, so a fractional value such as 122.5 reaches
    // the script whole.
    Value tempo;
    tempo.SetNumber(double(beat.tempo));
    data.Interface->SetMember(data.GetObjectData(), "tempo", tempo, dobj);
    setInt("timesignatureupper", beat.timesignatureupper);
    setInt("timesignaturelower", beat.timesignaturelower);
    invokeOnObject("onBeat", &data, 1);
}

// For each listener the remover runs first, while both the event and the listener still exist;
// only then is the listener freed. Destroying the event earlier would leave the removers working
// on an object that is gone. Empty removers are skipped, so this also works when no event was ever
// created.
void NativeOverrideAudioEvent::releaseEvent()
{
    auto leave = [](IAudioEvent::Remover& remover, auto& listener)
    {
        if (remover)
        {
            remover();
            remover = nullptr;
        }
        listener.reset();
    };
    leave(playbackDoneRemover, playbackDoneDelegate);
    leave(timelineMarkerRemover, timelineMarkerDelegate);
    leave(beatRemover, beatDelegate);
    // Stops the instance at once; what it reports from now on has nobody to go to.
    event.reset();
}

// The event goes first because its callbacks capture this override and may still post; the queue
// is cleared after that, and the object is released once no queued call needs it. The flag then
// makes Call refuse even a new ctorNative.
void NativeOverrideAudioEvent::dispose()
{
    releaseEvent();
    removePosts();
    releaseObject();
    disposed = true;
}
