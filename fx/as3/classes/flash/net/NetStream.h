#pragma once
// flash.net.NetStream: a script's handle on one VXM file played by the video glue's provider, and the
// listener through which the provider's news (status, metadata, cue points, subtitles) becomes
// netStatus events and calls of the client's handlers.
//
// The script object owns its provider and its listener; the provider keeps a plain pointer to the
// listener and the listener a plain pointer back to the script object. The destructor cuts the
// provider's pointer first, so a provider that outlives the object (a Video still shows it) reports
// to nobody. The object keeps its own copies of the settings scripts write; a value reaches the
// provider only when written.
//
// Threading: the movie's script thread; the provider calls the listener from its per-frame step.
// Errors: a handler that raises is reported and cleared and playback goes on; stubs log a notice and
// answer their type's default; script numbers become integers through the saturating conversions.
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/Value.h"
#include "fx/media/video/VideoProvider.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace instance
{
class NetStream;
}

// The provider's way back to its NetStream. Calls made after the NetStream cut the back pointer
// do nothing.
class NetStreamListener final : public Video::VideoProviderListener
{
public:
    explicit NetStreamListener(instance::NetStream* stream) : pStream(stream) {}
    ~NetStreamListener() override = default;

    // A netStatus event with info {code, level} to the stream's own non-capture listeners.
    void OnStatus(const String& code, const String& level) override;
    void OnMetaData(const Video::VideoInfo& info) override;
    void OnCuePoint(const Video::VideoCuePoint& cue) override;
    void OnSubtitle(const String& text) override;

    instance::NetStream* GetStream() const { return pStream; }
    void ClearStream() { pStream = nullptr; }

private:
    instance::NetStream* pStream;
};

namespace instance
{

class NetStream final : public EventDispatcher
{
public:
    explicit NetStream(InstanceTraits& traits);
    ~NetStream() override;
    NetStream(const NetStream&) = delete;
    NetStream& operator=(const NetStream&) = delete;

    // Arguments are ignored: a new listener and a new provider in the movie's heap.
    void AS3Constructor(unsigned argc, const Value* argv) override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;

    // Null until the script constructor ran (or when it could not allocate).
    Video::VideoProviderNetStream* GetProvider() const { return pProvider.GetPtr(); }
    NetStreamListener* GetListener() const { return pListener.GetPtr(); }

    // Undefined, a null object and the null string count as absent; anything else is set, callable
    // or not.
    static bool IsHandlerSet(const Value& handler);

    // ---- what the listener does for the provider
    void DispatchStatus(const String& code, const String& level);
    void CallMetaData(const Video::VideoInfo& info);
    void CallCuePoint(const Video::VideoCuePoint& cue);
    void CallSubtitle(const String& text);

    // volume, subVolume and extraVolume (x 100, saturated) to the provider.
    void PushSoundTransform();

    Ptr<Video::VideoProviderNetStream> pProvider;
    Ptr<NetStreamListener> pListener;
    uint8_t Paused = 0;
    float BufferTime = 0.1f;
    float ReloadThresholdTime = 0.08f;
    int32_t NumberOfFramePools = 2;
    float OpenTimeout = 5.0f;
    uint8_t Loop = 0;
    int32_t AudioTrack = 0;
    int32_t SubAudioTrack = 0;
    int32_t ExtraAudioTrack = 0;
    int32_t VoiceTrack = 0;
    int32_t SubtitleChannel = 0; // the value last written to subtitleTrack, minus one
    double Volume = 1.0;
    double SubVolume = 0.0;
    double ExtraVolume = 0.0;
    Value OnMetaDataHandler;
    Value OnCuePointHandler;
    Value OnSubtitleHandler;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo NetStreamType;
extern const ClassInfo NetStreamInfo;

} // namespace Classes

} // namespace Lodestone::Fx::AS3
