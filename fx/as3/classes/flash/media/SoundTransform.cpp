// flash.media.SoundTransform: a volume and a pan kept as given; the channel-mix members only report
// that they are not implemented.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/media/MediaClasses.h"

#include <limits>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Holds a volume and a pan for script, with no link to a sound that is playing. Sound::Play and
// the channel's soundTransform setter copy the values out as percents, so later edits need a new
// assignment to be heard. The constructor converts its arguments in order: a volume that fails to
// convert ends it before pan is looked at, and an absent argument leaves its field's default. Each
// accessor first checks that self really is a transform.
void SoundTransform::AS3Constructor(unsigned argc, const Value* argv)
{
    // No clamping: the values are kept as given.
    if (argc > 0 && !argv[0].ToNumber(Volume)) return;
    if (argc > 1) (void)argv[1].ToNumber(Pan);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::SoundTransform;

SoundTransform* Transform(const Value& self)
{
    return NativeOf<SoundTransform>(self);
}

void VolumeGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    // With a self of another type no value is set.
    if (SoundTransform* t = Transform(self)) r.Set(t->volumeGet());
}
void VolumeSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    double v = 0;
    // Converting into a local first means a value that fails to convert leaves the stored volume
    // as it was.
    if (SoundTransform* t = Transform(self); t && argc && argv[0].ToNumber(v)) t->volumeSet(v);
}
void PanGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (SoundTransform* t = Transform(self)) r.Set(t->Pan);
}
void PanSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    double v = 0;
    if (SoundTransform* t = Transform(self); t && argc && argv[0].ToNumber(v)) t->Pan = v;
}
// The channel-mix members: one line each, NaN read, nothing stored.
void MixGet(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    // The thunk record identifies the member that was called, which lets one function serve all
    // four mix properties.
    ReportNotImplemented(vm, "", "SoundTransform", ti);
    result.SetNumber(std::numeric_limits<double>::quiet_NaN());
}
void MixSet(const ThunkInfo& ti, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    ReportNotImplemented(vm, "", "SoundTransform", ti);
}

// Readable and writable properties take two rows with the same name. The mix rows differ only in
// that name, as they share MixGet and MixSet.
constinit const ThunkInfo TransformMethods[] = {
    {VolumeGet, NumberResult, "volume", nullptr, Getter(), nullptr},
    {VolumeSet, NumberArg, "volume", nullptr, Setter(), nullptr},
    {PanGet, NumberResult, "pan", nullptr, Getter(), nullptr},
    {PanSet, NumberArg, "pan", nullptr, Setter(), nullptr},
    {MixGet, NumberResult, "leftToLeft", nullptr, Getter(), nullptr},
    {MixSet, NumberArg, "leftToLeft", nullptr, Setter(), nullptr},
    {MixGet, NumberResult, "leftToRight", nullptr, Getter(), nullptr},
    {MixSet, NumberArg, "leftToRight", nullptr, Setter(), nullptr},
    {MixGet, NumberResult, "rightToLeft", nullptr, Getter(), nullptr},
    {MixSet, NumberArg, "rightToLeft", nullptr, Setter(), nullptr},
    {MixGet, NumberResult, "rightToRight", nullptr, Getter(), nullptr},
    {MixSet, NumberArg, "rightToRight", nullptr, Setter(), nullptr},
};

ClassTraits* MakeSoundTransform(VM& vm)
{
    // Placed traits rather than event traits, because this class derives from Object and
    // dispatches nothing.
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<SoundTransform>>(vm, SoundTransformInfo);
}

} // namespace

const TypeInfo SoundTransformType = NativeType(TypeInfo::Flag_Final, "SoundTransform", "flash.media", &ObjectType,
                                               sizeof(SoundTransform), {}, {}, TransformMethods);
const ClassInfo SoundTransformInfo = NativeInfo(SoundTransformType, MakeSoundTransform, {}, {}, TransformMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
