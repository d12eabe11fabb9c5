// flash.net.NetStream over the video glue's provider, its listener (netStatus events and the client's
// handlers) and its three sound transforms.
#include "fx/as3/classes/flash/net/NetStream.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/NumberConversions.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/geom/GeomHost.h"
#include "fx/as3/classes/flash/media/MediaClasses.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/core/MovieImpl.h"

#include <iterator>
#include <limits>

namespace Lodestone::Fx::AS3
{

namespace
{

// Gives scripts a stream object that drives a video provider and hears back from it through a
// listener. Script calls enter through the thunks at the bottom, which convert arguments with
// saturation, store them in the stream and pass them to the provider if there is one. News travels
// the other way: provider, listener, stream, then a netStatus event or one of the client's three
// handlers. The script constructor has to run before playback does anything, since it creates the
// provider and the listener. Script code can run inside any callback, so callbacks hold references
// to what they still need.
Fx::MovieImpl* MovieOf(VM& vm)
{
    GeomHost* host = SinkHostOf<GeomHost>(vm);
    return host ? host->GetGeomMovie() : nullptr;
}

// A script Number in single precision; beyond the float range it becomes the infinity of its sign
// (the narrowing itself would be undefined there).
float Single(double v)
{
    // NaN fails both comparisons and passes through the cast as NaN, so callers must expect it. A
    // value such as 1e39 becomes +Infinity, and -1e39 becomes -Infinity.
    constexpr double Max = std::numeric_limits<float>::max();
    if (v > Max) return std::numeric_limits<float>::infinity();
    if (v < -Max) return -std::numeric_limits<float>::infinity();
    return float(v);
}

// A script volume (1 is full) as the provider's percentage, truncated toward zero and saturated.
int32_t Percent(double volume)
{
    // The product is taken in double precision, so 0.29 * 100 is 28.999999999999996 and reaches
    // the provider as 28, not 29.
    return Classes::SaturateToInt32(volume * 100);
}

ASString Intern(VM& vm, const String& text)
{
    return vm.GetStringManager().CreateStringFromString(text);
}

void AddProperty(VM& vm, Object& object, const char* name, const Value& value)
{
    object.AddDynamicValue(vm.GetStringManager().CreateConstString(name), value, 0);
}

// handler(argument) with this undefined; an exception it raises is reported and cleared, so the
// provider's step goes on.
void CallHandler(VM& vm, const Value& handler, const Value& argument)
{
    // The reference usually names a field of the stream, and the running script may replace that
    // field by assigning client. The call therefore works on a local value.
    const Value function = Classes::HoldValue(handler);
    Value result;
    (void)vm.ExecuteValue(function, Value::GetUndefined(), result, 1, &argument);
    // The call's own status is ignored; a pending exception is the sole sign of failure looked at
    // here. Left pending, it would leak into whatever script the provider's step touches next.
    if (vm.IsException()) ReportAndClearException(vm);
}

} // namespace

// ---- the listener
// Each call holds the listener: a handler may let the last reference to its NetStream go, and the
// NetStream's destructor releases the listener.

void NetStreamListener::OnStatus(const String& code, const String& level)
{
    const Ptr<NetStreamListener> hold(this);
    if (pStream) pStream->DispatchStatus(code, level);
}

void NetStreamListener::OnMetaData(const Video::VideoInfo& info)
{
    const Ptr<NetStreamListener> hold(this);
    if (pStream) pStream->CallMetaData(info);
}

void NetStreamListener::OnCuePoint(const Video::VideoCuePoint& cue)
{
    const Ptr<NetStreamListener> hold(this);
    if (pStream) pStream->CallCuePoint(cue);
}

void NetStreamListener::OnSubtitle(const String& text)
{
    const Ptr<NetStreamListener> hold(this);
    if (pStream) pStream->CallSubtitle(text);
}

namespace instance
{

NetStream::NetStream(InstanceTraits& traits) : EventDispatcher(traits) {}

NetStream::~NetStream()
{
    if (pProvider)
    {
        // Comes before StopPlayback, so that any news raised by stopping cannot reach an object
        // that is already being destroyed.
        pProvider->SetListener(nullptr);
        pProvider->StopPlayback();
    }
    // The listener can outlive the stream while one of its own callbacks is still on the stack
    // holding it. Clearing the back pointer turns its remaining calls into no-ops.
    if (pListener) pListener->ClearStream();
    // The members go in reverse order: the handlers, then the listener, then the provider.
}

// Builds the listener first because the provider takes a plain pointer to it at construction. If
// the listener cannot be allocated, the old pair stays in place. If just the provider fails, the
// stream ends up without one: setters still store their values, and playback calls do nothing.
void NetStream::AS3Constructor(unsigned, const Value*)
{
    MemoryHeap* heap = GetVM().GetHeap();
    Ptr<NetStreamListener> listener;
    listener.Adopt(heap ? new (heap) NetStreamListener(this) : new NetStreamListener(this));
    if (!listener) return;
    // When the constructor runs a second time, the old listener must forget this stream, or a
    // provider still using it would keep reporting here.
    if (pListener) pListener->ClearStream();
    pListener = listener;
    Ptr<Video::VideoProviderNetStream> provider;
    provider.Adopt(heap ? new (heap) Video::VideoProviderNetStream(listener.GetPtr())
                        : new Video::VideoProviderNetStream(listener.GetPtr()));
    // The replaced provider may be kept alive by another owner, while its listener may have lost
    // its last reference in the assignment above. Cutting the pointer keeps it from calling a
    // freed listener.
    if (pProvider) pProvider->SetListener(nullptr);
    pProvider = provider;
}

// Reports the handler values to the collector because a handler closure can refer back to this
// stream, a cycle that reference counts alone would not free. A new Value member that can hold a
// script object has to be added here too.
void NetStream::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    EventDispatcher::ForEachChild_GC(collector, visitor);
    OnMetaDataHandler.ForEachChild_GC(collector, visitor);
    OnCuePointHandler.ForEachChild_GC(collector, visitor);
    OnSubtitleHandler.ForEachChild_GC(collector, visitor);
}

bool NetStream::IsHandlerSet(const Value& handler)
{
    return !Classes::IsNothing(handler);
}

void NetStream::DispatchStatus(const String& code, const String& level)
{
    VM& vm = GetVM();
    ContentVM* content = ContentVM::Of(vm);
    if (!content) return;
    SPtr<Object> hold(this); // a listener may drop the last script reference
    SPtr<Event> event = content->CreateNetStatusEventObject(Intern(vm, code), Intern(vm, level));
    if (!event) return;
    // The event is dispatched directly by this object, so its target is filled in before any
    // listener can read it.
    event->SetTarget(this);
    (void)DispatchSingleEvent(*event, false);
}

void NetStream::CallMetaData(const Video::VideoInfo& info)
{
    if (!IsHandlerSet(OnMetaDataHandler)) return;
    VM& vm = GetVM();
    // The handler may drop the last script reference to this stream, yet OnMetaDataHandler is a
    // member of it and is still in use by the call below.
    SPtr<Object> hold(this);
    SPtr<Object> data = vm.MakeObject();
    if (!data) return;
    // The library's counts are unsigned; the single-precision quotients are what scripts have always
    // seen (a rate of 0 gives +Infinity, or NaN without frames).
    const uint32_t frames = uint32_t(info.TotalFrames);
    const float rate = float(info.FrameRateX1000);
    Value v;
    // FrameRateX1000 is frames per second times 1000, so 300 frames at 30000 give 300 * 1000 /
    // 30000 = 10 seconds. The frame count is rounded to single precision first, which is exact up
    // to 16777216 frames.
    v.SetNumber(double(float(frames) * 1000.0f / rate));
    AddProperty(vm, *data, "duration", v);
    v.SetInt(info.Width);
    AddProperty(vm, *data, "width", v);
    v.SetInt(info.Height);
    AddProperty(vm, *data, "height", v);
    v.SetUInt32(frames);
    AddProperty(vm, *data, "totalFrames", v);
    // Undoes the scaling by 1000: 29970 becomes about 29.97, with single-precision rounding
    // visible to scripts.
    v.SetNumber(double(rate / 1000.0f));
    AddProperty(vm, *data, "frameRate", v);
    v.SetInt(info.SubtitleChannels);
    AddProperty(vm, *data, "subtitleTracksCount", v);
    v.SetUInt32(uint32_t(info.AudioTracks.GetSize()));
    AddProperty(vm, *data, "audioTracksCount", v);
    v.SetUInt32(uint32_t(info.CuePoints.GetSize()));
    AddProperty(vm, *data, "cuePointsCount", v);
    CallHandler(vm, OnMetaDataHandler, Value::ConstructObject(data.GetPtr()));
}

void NetStream::CallCuePoint(const Video::VideoCuePoint& cue)
{
    if (!IsHandlerSet(OnCuePointHandler)) return;
    VM& vm = GetVM();
    StringManager& strings = vm.GetStringManager();
    SPtr<Object> hold(this);
    SPtr<Object> point = vm.MakeObject();
    if (!point) return;
    Value v;
    v.SetString(Intern(vm, cue.Name));
    AddProperty(vm, *point, "name", v);
    // The cue time is in milliseconds and scripts get seconds, so 2500 becomes 2.5. Reading it as
    // unsigned matches the treatment of the frame count in CallMetaData.
    v.SetNumber(double(float(uint32_t(cue.Time)) / 1000.0f));
    AddProperty(vm, *point, "time", v);
    // Type 1 is the one value reported as navigation; every other value, known or not, is reported
    // as an event.
    v.SetString(strings.CreateConstString(cue.Type == 1 ? "navigation" : "event"));
    AddProperty(vm, *point, "type", v);
    // Adds the property up front, so a cue without pairs still has parameters, as an empty string
    // instead of an object. It also stays that way if the object for the pairs cannot be made.
    v.SetString(strings.CreateEmptyString());
    AddProperty(vm, *point, "parameters", v);
    if (cue.Parameters.GetSize() != 0)
    {
        SPtr<Object> parameters = vm.MakeObject();
        if (parameters)
        {
            Namespace& ns = vm.GetPublicNamespace();
            for (const Video::VideoCueParameter& p : cue.Parameters)
            {
                // A later pair of the same name replaces the earlier value.
                const Multiname name(&ns, Value::ConstructString(Intern(vm, p.Name)));
                (void)parameters->SetProperty(name, Value::ConstructString(Intern(vm, p.Value)));
                // A pair that cannot be set is skipped and its exception dropped, so the remaining
                // pairs and the handler call still go ahead.
                if (vm.IsException()) vm.ClearException();
            }
            // Setting the existing name replaces the empty string added above. Values inside the
            // object are strings, even where the text looks like a number.
            const Multiname name(&ns, Value::ConstructString(strings.CreateConstString("parameters")));
            (void)point->SetProperty(name, Value::ConstructObject(parameters.GetPtr()));
            if (vm.IsException()) vm.ClearException();
        }
    }
    CallHandler(vm, OnCuePointHandler, Value::ConstructObject(point.GetPtr()));
}

void NetStream::CallSubtitle(const String& text)
{
    if (!IsHandlerSet(OnSubtitleHandler)) return;
    VM& vm = GetVM();
    SPtr<Object> hold(this);
    CallHandler(vm, OnSubtitleHandler, Value::ConstructString(Intern(vm, text)));
}

// The provider takes the three volumes in one call, so a change to one sends the other two again
// from the stored fields. With the defaults 1, 0 and 0 it receives 100, 0 and 0.
void NetStream::PushSoundTransform()
{
    if (pProvider) pProvider->SetSoundTransform(Percent(Volume), Percent(SubVolume), Percent(ExtraVolume));
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::NetStream;
using Provider = Video::VideoProviderNetStream;

NetStream* StreamOf(const Value& self)
{
    return NativeOf<NetStream>(self);
}
Video::VideoProviderNetStream* ProviderOf(const Value& self)
{
    // Null means either no stream or a stream whose script constructor has not produced a
    // provider, so callers have to test before using it.
    NetStream* s = StreamOf(self);
    return s ? s->GetProvider() : nullptr;
}
double NumberArgOf(unsigned argc, const Value* argv)
{
    // A missing argument reads as NaN. The time and track setters return earlier when there is no
    // argument, so it is seek that depends on this.
    double v = std::numeric_limits<double>::quiet_NaN();
    if (argc) (void)argv[0].ToNumber(v);
    return v;
}

// ---- stubs

template <class R = void>
constexpr auto Stub = NotImplementedMember<NetStreamType, R>;

void ClassStub(const ThunkInfo& ti, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    // The prefix marks a class-level member in the notice, telling it apart from an instance
    // member of the same name.
    ReportNotImplemented(vm, "class_::", NetStreamType.Name, ti);
}
void NaNStub(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ReportNotImplemented(vm, "", NetStreamType.Name, ti);
    // Answers NaN where the generic stub would give its type's default, so a script can tell that
    // there is no real measurement.
    result.SetNumber(std::numeric_limits<double>::quiet_NaN());
}

// ---- settings

void BufferTimeGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    // The field is single precision, so the default 0.1 reads back as 0.10000000149011612 in
    // script.
    if (NetStream* s = StreamOf(self)) r.Set(double(s->BufferTime));
}
// A time setting kept in single precision and passed to the provider, which keeps it for a player.
template <float NetStream::*M, void (Video::VideoProviderNetStream::*Pass)(float)>
void TimeSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    NetStream* s = StreamOf(self);
    if (!s || !argc) return;
    // The field is written first and the provider is given that narrowed value, so both hold the
    // same number. Without a provider the field still keeps it, but nothing sends it on later.
    s->*M = Single(NumberArgOf(argc, argv));
    if (auto* p = s->GetProvider()) (p->*Pass)(s->*M);
}
// The setters share one body and differ in the field and the provider method, both bound at
// compile time. A new time setting needs one more line like these, plus its entry in the member
// list.
constexpr auto BufferTimeSet = TimeSet<&NetStream::BufferTime, &Video::VideoProviderNetStream::SetBufferTime>;
constexpr auto ReloadThresholdSet =
    TimeSet<&NetStream::ReloadThresholdTime, &Video::VideoProviderNetStream::SetReloadThresholdTime>;
constexpr auto OpenTimeoutSet =
    TimeSet<&NetStream::OpenTimeout, &Video::VideoProviderNetStream::SetOpenTimeout>;
void FramePoolsSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    NetStream* s = StreamOf(self);
    if (!s || !argc) return;
    s->NumberOfFramePools = SaturateToInt32(NumberArgOf(argc, argv));
    if (auto* p = s->GetProvider()) p->SetNumberOfFramePools(s->NumberOfFramePools);
}
void LoopSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    NetStream* s = StreamOf(self);
    if (!s || !argc) return;
    // Any value that converts to true turns looping on; the field itself holds just 0 or 1.
    s->Loop = argv[0].ToBoolean() ? 1 : 0;
    if (auto* p = s->GetProvider()) p->SetLoop(s->Loop != 0);
}

template <int32_t NetStream::*M>
void TrackGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (NetStream* s = StreamOf(self)) r.Set(double(s->*M));
}
// The track setters reach the player only; the provider keeps none of them for a later player.
template <int32_t NetStream::*M, void (Video::VideoProviderNetStream::*Pass)(int32_t)>
void TrackSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    NetStream* s = StreamOf(self);
    if (!s || !argc) return;
    s->*M = SaturateToInt32(NumberArgOf(argc, argv));
    if (auto* p = s->GetProvider()) (p->*Pass)(s->*M);
}
// Scripts count subtitle channels from 1; the channel reaches the player only for an onSubtitle
// handler. The lowest value stays at the bound instead of wrapping.
void SubtitleTrackSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    NetStream* s = StreamOf(self);
    if (!s || !argc) return;
    const int32_t track = SaturateToInt32(NumberArgOf(argc, argv));
    // Track 1 becomes channel 0, and track 0 becomes -1. The lowest integer is handled apart
    // because subtracting one from it would overflow a signed value, which is undefined.
    s->SubtitleChannel = track == INT32_MIN ? INT32_MIN : track - 1;
    // Order matters to scripts: the channel is passed on here and nowhere else, so client has to
    // carry onSubtitle before subtitleTrack is written. Assigning client afterwards does not send
    // the stored channel.
    if (auto* p = s->GetProvider(); p && NetStream::IsHandlerSet(s->OnSubtitleHandler))
        p->SetSubtitleChannel(s->SubtitleChannel);
}

// ---- playback

void PlayMethod(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    NetStream* s = StreamOf(self);
    if (!s || !argc) return;
    ASString name = vm.GetStringManager().CreateEmptyString();
    // A failed conversion returns before any state changes, so the current playback and the pause
    // flag stay as they were.
    if (!argv[0].ToString(name)) return;
    // Starting a file clears an earlier pause, so the next togglePause pauses instead of resuming.
    s->Paused = 0;
    SPtr<Object> hold(s); // play may report at once
    if (auto* p = s->GetProvider())
    {
        // Script run from inside Play could make the stream give up this provider. The extra
        // reference keeps it alive until Play has returned.
        Ptr<Video::VideoProviderNetStream> provider(p);
        provider->Play(name.ToCStr(), MovieOf(vm));
    }
    // Sent after Play so that the stored volumes also apply to the playback just started. The hold
    // above keeps the stream valid for this line.
    s->PushSoundTransform();
}
void SeekMethod(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    // The provider takes NaN and negative offsets as the start and saturates the frame it computes.
    if (auto* p = ProviderOf(self)) p->Seek(Single(NumberArgOf(argc, argv)), MovieOf(vm));
}
void SetPaused(const Value& self, int mode) // 0 resume, 1 pause, 2 toggle
{
    NetStream* s = StreamOf(self);
    if (!s) return;
    // The flag records what scripts asked for, not what the provider is doing: close leaves it
    // alone, and play resets it. Toggling flips it between 0 and 1.
    s->Paused = mode == 2 ? !s->Paused : uint8_t(mode);
    if (auto* p = s->GetProvider()) p->Pause(s->Paused != 0);
}
void PauseMethod(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    SetPaused(self, 1);
}
void ResumeMethod(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    SetPaused(self, 0);
}
void TogglePauseMethod(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    SetPaused(self, 2);
}
void Close(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Video::VideoProviderNetStream* p = ProviderOf(self);
    if (!p) return;
    p->StopPlayback();
    // Without a true argument close merely stops playback. In both cases the stream keeps its
    // provider, so a later play goes through the same one.
    if (argc && argv[0].ToBoolean()) p->Close();
}

uint32_t FrameRateOf(Video::VideoProviderNetStream* p)
{
    return p ? p->GetFrameRate() : 0;
}
void CurrentFPSGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    // The rate is held times 1000, so 29970 reads as about 29.97. Without a provider the rate
    // counts as 0.
    if (StreamOf(self)) r.Set(double(float(FrameRateOf(ProviderOf(self))) / 1000.0f));
}
void CurrentFrameGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (!StreamOf(self)) return;
    Video::VideoProviderNetStream* p = ProviderOf(self);
    // Positions count from 0 and scripts count frames from 1, so position 0 reads as 1. A stream
    // without a provider also answers 1.
    r.Set(double(float(p ? p->GetPosition() : 0) + 1.0f));
}
void TimeGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    Video::VideoProviderNetStream* p = ProviderOf(self);
    const uint32_t rate = FrameRateOf(p);
    // A rate of 0 would make the division below give infinity or NaN, so the result is left unset
    // instead.
    if (!p || rate == 0) return;
    // The position is in frames: frame 90 at a rate of 30000 is 90 / 30 = 3 seconds.
    r.Set(double(float(p->GetPosition()) / (float(rate) / 1000.0f)));
}

// ---- client

constexpr const char* HandlerNames[] = {"onMetaData", "onCuePoint", "onSubtitle"};
// Runs parallel to HandlerNames: entry i is the field for name i. The assertion below checks the
// lengths but not the order, so both lists must be edited together.
constexpr Value NetStream::*HandlerFields[] = {&NetStream::OnMetaDataHandler, &NetStream::OnCuePointHandler,
                                               &NetStream::OnSubtitleHandler};
static_assert(std::size(HandlerNames) == std::size(HandlerFields));

void ClientGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    NetStream* s = StreamOf(self);
    if (!s) return;
    // Each read builds a new object from the current handlers. Changing a property on it does not
    // affect the stream until the script assigns the object back to client.
    SPtr<Object> client = vm.MakeObject();
    if (!client) return;
    for (size_t i = 0; i < std::size(HandlerNames); ++i)
        AddProperty(vm, *client, HandlerNames[i], s->*HandlerFields[i]);
    result.SetObject(client.GetPtr());
}
// Only the names the object has replace their handlers; null keeps all three.
void ClientSet(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    NetStream* s = StreamOf(self);
    Object* client = argc ? ObjectOf(argv[0]) : nullptr;
    if (!s || !client) return;
    // Reading a property can run a script getter, which might release the last other reference to
    // the client midway through the loop.
    SPtr<Object> hold(client);
    for (size_t i = 0; i < std::size(HandlerNames); ++i)
    {
        const Multiname name(
            &vm.GetPublicNamespace(),
            Value::ConstructString(vm.GetStringManager().CreateConstString(HandlerNames[i])));
        Value found;
        // A property that exists but holds null or undefined is stored as well, which switches
        // that handler off. A missing property leaves the old handler.
        if (client->GetProperty(name, found)) s->*HandlerFields[i] = found;
        // Handlers earlier in the list have been replaced by then: if onCuePoint raises,
        // onMetaData is already new and onSubtitle is still old.
        if (vm.IsException()) return; // a getter that raised: the script receives it
    }
}

// ---- sound transforms

// A new SoundTransform holding the field's volume; nothing (with the exception pending) when the
// construction raised.
template <double NetStream::*M>
void TransformGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    NetStream* s = StreamOf(self);
    if (!s) return;
    Value made;
    (void)vm.ConstructByClassName(vm.GetStringManager().CreateConstString("flash.media.SoundTransform"),
                                  *vm.GetSystemAppDomain(), made, 0, nullptr);
    if (vm.IsException() || Classes::IsNothing(made)) return;
    // The script gets a separate object with the volume copied in. Changing it has no effect on
    // the stream until it is assigned back through the setter.
    if (auto* t = NativeOf<instance::SoundTransform>(made)) t->volumeSet(s->*M);
    result = made;
}
template <double NetStream::*M>
void TransformSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    NetStream* s = StreamOf(self);
    auto* t = argc ? NativeOf<instance::SoundTransform>(argv[0]) : nullptr;
    if (!s || !t) return;
    // The volume alone is taken from the transform, and no link to the object is kept. Null or an
    // object of another class never gets this far.
    s->*M = t->volumeGet();
    s->PushSoundTransform();
}

// ---- tables

const TypeInfo* const TransformResult[] = {&SoundTransformType};
// In these signature tables the first entry is the result type, with nullptr where none is named,
// and the parameter types follow in order.
const TypeInfo* const TransformArg[] = {nullptr, &SoundTransformType};
const TypeInfo* const MicrophoneArg[] = {nullptr, &MicrophoneType};
const TypeInfo* const CameraArgs[] = {nullptr, &CameraType, &IntType};
const TypeInfo* const PublishArgs[] = {nullptr, &StringType, &StringType};
const TypeInfo* const CredentialArgs[] = {nullptr, &StringType, &StringType, &StringType};

// The member list is included twice, with one of the two macros expanding to nothing each time.
// This pass keeps the class-level entries and the next keeps the instance entries, so each member
// is written once in the list.
#define LS_NETSTREAM_CLASS(body, types, name, flags) {body, types, name, nullptr, flags, nullptr},
#define LS_NETSTREAM_MEMBER(body, types, name, flags)
constinit const ThunkInfo NetStreamClassMethods[] = {
#include "fx/as3/classes/flash/net/NetStreamMembers.def"
};
#undef LS_NETSTREAM_CLASS
#undef LS_NETSTREAM_MEMBER

#define LS_NETSTREAM_CLASS(body, types, name, flags)
#define LS_NETSTREAM_MEMBER(body, types, name, flags) {body, types, name, nullptr, flags, nullptr},
constinit const ThunkInfo NetStreamMethods[] = {
#include "fx/as3/classes/flash/net/NetStreamMembers.def"
};
#undef LS_NETSTREAM_CLASS
#undef LS_NETSTREAM_MEMBER

// Catches an entry added to or lost from the member list by accident. Adding a member on purpose
// means changing the count here.
static_assert(std::size(NetStreamClassMethods) == 1 && std::size(NetStreamMethods) == 49);

ClassTraits* MakeNetStream(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<NetStream>>(vm, NetStreamInfo);
}

} // namespace

const TypeInfo NetStreamType = NativeType(0, "NetStream", "flash.net", &EventDispatcherType,
                                          sizeof(NetStream), NetStreamClassMethods, {}, NetStreamMethods);
const ClassInfo NetStreamInfo =
    NativeInfo(NetStreamType, MakeNetStream, NetStreamClassMethods, {}, NetStreamMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
