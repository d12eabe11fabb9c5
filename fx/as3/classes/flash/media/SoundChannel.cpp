// flash.media.SoundChannel: a view of its Sound's sound object; every channel of one Sound reaches
// the same object, so position, transform and stop act on all of them.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/media/MediaClasses.h"
#include "fx/as3/classes/flash/media/Sound.h"
#include "fx/as3/vm/StringManager.h"

#include <limits>
#include <string>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Gives script a handle on a started sound while keeping no playback state of its own. Sound::Play
// constructs the object through the VM and fills in pSoundObject afterwards, so a channel without
// one reads position 0 and ignores stop and transform changes. Reads and commands pass straight to
// the sound object. The end of a sound travels the other way, from the sprite through the sound
// object and its Sound to the channel that Sound made last.
SoundChannel::SoundChannel(InstanceTraits& traits) : EventDispatcher(traits) {}

SoundChannel::~SoundChannel() = default;

void SoundChannel::DispatchSoundCompleteEvent()
{
    ContentVM* vm = ContentVM::Of(GetVM());
    if (!vm) return;
    SPtr<Event> event =
        vm->CreateEventObject(vm->GetStringManager().CreateConstString("soundComplete"), false, false);
    if (event) (void)Dispatch(*event, nullptr);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::SoundChannel;
using instance::SoundTransform;

void Log(VM& vm, const char* text)
{
    vm.Output(2, text, std::char_traits<char>::length(text));
}

void PositionGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    SoundChannel* c = NativeOf<SoundChannel>(self);
    // The value is in milliseconds, and it is also 0 once the sprite has let the sound object go.
    r.Set(c && c->pSoundObject ? double(c->pSoundObject->GetPosition()) : 0.0);
}
void TransformGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    SPtr<Object> made;
    // Each read builds a new transform, so changing its volume has no effect on the sound until it
    // is assigned back. If construction fails the result stays unset.
    if (!vm.ConstructBuiltinObject(made, vm.GetStringManager().CreateConstString("flash.media.SoundTransform"), 0,
                                   nullptr))
        return;
    SoundChannel* c = NativeOf<SoundChannel>(self);
    if (auto* t = ObjectCast<SoundTransform>(made.GetPtr()); t && c && c->pSoundObject)
    {
        // Whole percents turn back into fractions: 75 reads as 0.75. Without a sound object the
        // new transform keeps its own defaults.
        t->Volume = double(c->pSoundObject->Volume) / 100.0;
        t->Pan = double(c->pSoundObject->Pan) / 100.0;
    }
    ThunkResult<SPtr<Object>> r(vm, result);
    r.Set(made);
}
void TransformSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    SoundChannel* c = NativeOf<SoundChannel>(self);
    auto* t = argc ? NativeOf<SoundTransform>(argv[0]) : nullptr;
    if (!c || !c->pSoundObject || !t) return;
    // Holds the object across both calls, since each reaches into the sprite.
    Ptr<SoundObject> object = c->pSoundObject;
    // Scaled and cut to whole percents: 0.5 gives 50, 0.755 gives 75, and NaN gives 0.
    object->SetVolume(SaturatedInt32(t->Volume * 100));
    object->SetPan(SaturatedInt32(t->Pan * 100));
}
void StopThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    SoundChannel* c = NativeOf<SoundChannel>(self);
    if (!c || !c->pSoundObject) return;
    Ptr<SoundObject> object = c->pSoundObject;
    // Also cancels loads and plays that are still queued. Unlike Sound::Close it keeps the owner
    // and the object, so the Sound can play again.
    object->Stop();
}
void LeftPeakGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    Log(vm, "The method SoundChannel::leftPeakGet() is not implemented\n");
    // NaN tells script there is no reading, where 0 would look like silence.
    result.SetNumber(std::numeric_limits<double>::quiet_NaN());
}
void RightPeakGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    Log(vm, "The method SoundChannel::rightPeakGet() is not implemented\n");
    result.SetNumber(std::numeric_limits<double>::quiet_NaN());
}

const TypeInfo* const TransformResult[] = {&SoundTransformType};
const TypeInfo* const TransformArg[] = {nullptr, &SoundTransformType};

// soundTransform appears twice because its getter and setter are separate entries under one name.
constinit const ThunkInfo ChannelMethods[] = {
    {PositionGet, NumberResult, "position", nullptr, Getter(), nullptr},
    {TransformGet, TransformResult, "soundTransform", nullptr, Getter(), nullptr},
    {TransformSet, TransformArg, "soundTransform", nullptr, Setter(), nullptr},
    {StopThunk, NoResult, "stop", nullptr, Method(0, 0), nullptr},
    {LeftPeakGet, NumberResult, "leftPeak", nullptr, Getter(), nullptr},
    {RightPeakGet, NumberResult, "rightPeak", nullptr, Getter(), nullptr},
};

ClassTraits* MakeSoundChannel(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<SoundChannel>>(vm, SoundChannelInfo);
}

} // namespace

const TypeInfo SoundChannelType = NativeType(TypeInfo::Flag_Final, "SoundChannel", "flash.media",
                                             &EventDispatcherType, sizeof(SoundChannel), {}, {}, ChannelMethods);
const ClassInfo SoundChannelInfo = NativeInfo(SoundChannelType, MakeSoundChannel, {}, {}, ChannelMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
