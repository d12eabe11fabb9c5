// flash.media.SoundTransform, SoundLoaderContext and ID3Info, and the placeholder classes SoundMixer,
// Camera and Microphone.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/flash/media/MediaClasses.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/as3/vm/StringManager.h"

#include <cstddef>
#include <limits>

namespace Lodestone::Fx::AS3
{

namespace instance
{

void SoundTransform::AS3Constructor(unsigned argc, const Value* argv)
{
    // No clamping: the values are kept as given.
    if (argc > 0 && !argv[0].ToNumber(Volume)) return;
    if (argc > 1) (void)argv[1].ToNumber(Pan);
}

ID3Info::ID3Info(InstanceTraits& traits) : Instance(traits)
{
    ASStringNode* empty = GetVM().GetStringManager().CreateEmptyString().GetNode();
    for (ASStringNode** field : {&Album, &Artist, &Comment, &Genre, &SongName, &Track, &Year})
    {
        *field = empty;
        empty->AddRef();
    }
}

ID3Info::~ID3Info()
{
    for (ASStringNode* field : {Album, Artist, Comment, Genre, SongName, Track, Year})
        if (field) field->Release();
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::ID3Info;
using instance::SoundLoaderContext;
using instance::SoundTransform;

SoundTransform* Transform(const Value& self)
{
    return NativeOf<SoundTransform>(self);
}

void VolumeGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (SoundTransform* t = Transform(self)) r.Set(t->volumeGet());
}
void VolumeSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    double v = 0;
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
    ReportNotImplemented(vm, "", "SoundTransform", ti);
    result.SetNumber(std::numeric_limits<double>::quiet_NaN());
}
void MixSet(const ThunkInfo& ti, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    ReportNotImplemented(vm, "", "SoundTransform", ti);
}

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
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<SoundTransform>>(vm, SoundTransformInfo);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const MemberInfo ContextMembers[] = {
    {"bufferTime", nullptr, MemberLayout(offsetof(SoundLoaderContext, BufferTime), SlotInfo::BT_Number), 0},
    {"checkPolicyFile", nullptr,
     MemberLayout(offsetof(SoundLoaderContext, CheckPolicyFile), SlotInfo::BT_Boolean), 0},
};
const MemberInfo ID3Members[] = {
    {"album", nullptr, MemberLayout(offsetof(ID3Info, Album), SlotInfo::BT_String), 0},
    {"artist", nullptr, MemberLayout(offsetof(ID3Info, Artist), SlotInfo::BT_String), 0},
    {"comment", nullptr, MemberLayout(offsetof(ID3Info, Comment), SlotInfo::BT_String), 0},
    {"genre", nullptr, MemberLayout(offsetof(ID3Info, Genre), SlotInfo::BT_String), 0},
    {"songName", nullptr, MemberLayout(offsetof(ID3Info, SongName), SlotInfo::BT_String), 0},
    {"track", nullptr, MemberLayout(offsetof(ID3Info, Track), SlotInfo::BT_String), 0},
    {"year", nullptr, MemberLayout(offsetof(ID3Info, Year), SlotInfo::BT_String), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeSoundLoaderContext(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<SoundLoaderContext>>(vm, SoundLoaderContextInfo);
}
ClassTraits* MakeID3Info(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<ID3Info>>(vm, ID3InfoInfo);
}

// ---- placeholders

const TypeInfo* const BoolNone[] = {&BooleanType};
const TypeInfo* const SpectrumArgs[] = {nullptr, &ByteArrayType, &BooleanType, &IntType};
const TypeInfo* const VoidNone[] = {nullptr};
const TypeInfo* const VoidInt[] = {nullptr, &IntType};
const TypeInfo* const VoidBool[] = {nullptr, &BooleanType};
const TypeInfo* const VoidNumber[] = {nullptr, &NumberType};
const TypeInfo* const VoidTransform[] = {nullptr, &SoundTransformType};
const TypeInfo* const TransformNone[] = {&SoundTransformType};
const TypeInfo* const NumberNone[] = {&NumberType};
const TypeInfo* const IntNone[] = {&IntType};
const TypeInfo* const StringNone[] = {&StringType};
const TypeInfo* const CameraOfString[] = {&CameraType, &StringType};
const TypeInfo* const MicrophoneOfInt[] = {&MicrophoneType, &IntType};
const TypeInfo* const VoidIntInt[] = {nullptr, &IntType, &IntType};
const TypeInfo* const SetModeArgs[] = {nullptr, &IntType, &IntType, &NumberType, &BooleanType};
const TypeInfo* const VoidNumberInt[] = {nullptr, &NumberType, &IntType};

constexpr NativeDefault NullDefault[] = {{AbcConst_Null, 0}};
constexpr NativeDefault TrueDefault[] = {{AbcConst_True, 0}};
constexpr NativeDefault MotionDefaults[] = {{AbcConst_Int, 3}};         // 2000
constexpr NativeDefault SilenceDefaults[] = {{AbcConst_Int, 4}};        // -1

constinit const ThunkInfo MixerClassMethods[] = {
    {NotImplementedThunk, BoolNone, "areSoundsInaccessible", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, SpectrumArgs, "computeSpectrum", nullptr, Method(1, 3), nullptr},
    {NotImplementedThunk, VoidNone, "stopAll", nullptr, Method(0, 0), nullptr},
};
constinit const ThunkInfo MixerMethods[] = {
    {NotImplementedThunk, VoidInt, "bufferTime", nullptr, Setter(), nullptr},
    {NotImplementedThunk, VoidTransform, "soundTransform", nullptr, Setter(), nullptr},
};

constinit const ThunkInfo CameraClassMethods[] = {
    {NotImplementedThunk, CameraOfString, "getCamera", nullptr, Method(0, 1, 1), NullDefault},
};
constinit const ThunkInfo CameraMethods[] = {
    {NotImplementedThunk, NumberNone, "activityLevel", nullptr, Getter(), nullptr},
    {NotImplementedThunk, IntNone, "bandwidth", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NumberNone, "currentFPS", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NumberNone, "fps", nullptr, Getter(), nullptr},
    {NotImplementedThunk, IntNone, "height", nullptr, Getter(), nullptr},
    {NotImplementedThunk, IntNone, "index", nullptr, Getter(), nullptr},
    {NotImplementedThunk, IntNone, "keyFrameInterval", nullptr, Getter(), nullptr},
    {NotImplementedThunk, BoolNone, "loopback", nullptr, Getter(), nullptr},
    {NotImplementedThunk, IntNone, "motionLevel", nullptr, Getter(), nullptr},
    {NotImplementedThunk, IntNone, "motionTimeout", nullptr, Getter(), nullptr},
    {NotImplementedThunk, BoolNone, "muted", nullptr, Getter(), nullptr},
    {NotImplementedThunk, StringNone, "name", nullptr, Getter(), nullptr},
    {NotImplementedThunk, IntNone, "quality", nullptr, Getter(), nullptr},
    {NotImplementedThunk, IntNone, "width", nullptr, Getter(), nullptr},
    {NotImplementedThunk, VoidInt, "setKeyFrameInterval", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, VoidBool, "setLoopback", nullptr, Method(0, 1), nullptr},
    {NotImplementedThunk, SetModeArgs, "setMode", nullptr, Method(3, 4, 1), TrueDefault},
    {NotImplementedThunk, VoidIntInt, "setMotionLevel", nullptr, Method(1, 2, 1), MotionDefaults},
    {NotImplementedThunk, VoidIntInt, "setQuality", nullptr, Method(2, 2), nullptr},
};

constinit const ThunkInfo MicrophoneClassMethods[] = {
    {NotImplementedThunk, MicrophoneOfInt, "getMicrophone", nullptr, Method(0, 1), nullptr},
};
constinit const ThunkInfo MicrophoneMethods[] = {
    {NotImplementedThunk, NumberNone, "activityLevel", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NumberNone, "gain", nullptr, Getter(), nullptr},
    {NotImplementedThunk, IntNone, "index", nullptr, Getter(), nullptr},
    {NotImplementedThunk, BoolNone, "muted", nullptr, Getter(), nullptr},
    {NotImplementedThunk, StringNone, "name", nullptr, Getter(), nullptr},
    {NotImplementedThunk, IntNone, "rate", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NumberNone, "silenceLevel", nullptr, Getter(), nullptr},
    {NotImplementedThunk, IntNone, "silenceTimeout", nullptr, Getter(), nullptr},
    {NotImplementedThunk, TransformNone, "soundTransform", nullptr, Getter(), nullptr},
    {NotImplementedThunk, BoolNone, "useEchoSuppression", nullptr, Getter(), nullptr},
    {NotImplementedThunk, VoidNumber, "gain", nullptr, Setter(), nullptr},
    {NotImplementedThunk, VoidInt, "rate", nullptr, Setter(), nullptr},
    {NotImplementedThunk, VoidTransform, "soundTransform", nullptr, Setter(), nullptr},
    {NotImplementedThunk, VoidBool, "setLoopBack", nullptr, Method(0, 1, 1), TrueDefault},
    {NotImplementedThunk, VoidNumberInt, "setSilenceLevel", nullptr, Method(1, 2, 1), SilenceDefaults},
    {NotImplementedThunk, VoidBool, "setUseEchoSuppression", nullptr, Method(1, 1), nullptr},
};

ClassTraits* MakeSoundMixer(VM& vm)
{
    return MakeNativeClass(vm, SoundMixerInfo);
}
ClassTraits* MakeCamera(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm, CameraInfo);
}
ClassTraits* MakeMicrophone(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm, MicrophoneInfo);
}

} // namespace

const TypeInfo SoundTransformType = NativeType(TypeInfo::Flag_Final, "SoundTransform", "flash.media", &ObjectType,
                                               sizeof(SoundTransform), {}, {}, TransformMethods);
const ClassInfo SoundTransformInfo = NativeInfo(SoundTransformType, MakeSoundTransform, {}, {}, TransformMethods);

const TypeInfo SoundLoaderContextType =
    NativeType(TypeInfo::Flag_Placeholder, "SoundLoaderContext", "flash.media", &ObjectType,
               sizeof(SoundLoaderContext), {}, {}, {}, ContextMembers);
const ClassInfo SoundLoaderContextInfo =
    NativeInfo(SoundLoaderContextType, MakeSoundLoaderContext, {}, {}, {}, ContextMembers);

const TypeInfo ID3InfoType =
    NativeType(TypeInfo::Flag_Dynamic | TypeInfo::Flag_Final | TypeInfo::Flag_Placeholder, "ID3Info",
               "flash.media", &ObjectType, sizeof(ID3Info), {}, {}, {}, ID3Members);
const ClassInfo ID3InfoInfo = NativeInfo(ID3InfoType, MakeID3Info, {}, {}, {}, ID3Members);

const TypeInfo SoundMixerType =
    NativeType(TypeInfo::Flag_Final | TypeInfo::Flag_Placeholder, "SoundMixer", "flash.media", &ObjectType,
               sizeof(Instance), MixerClassMethods, {}, MixerMethods);
const ClassInfo SoundMixerInfo = NativeInfo(SoundMixerType, MakeSoundMixer, MixerClassMethods, {}, MixerMethods);

const TypeInfo CameraType =
    NativeType(TypeInfo::Flag_Final | TypeInfo::Flag_Placeholder, "Camera", "flash.media", &EventDispatcherType,
               sizeof(instance::EventDispatcher), CameraClassMethods, {}, CameraMethods);
const ClassInfo CameraInfo = NativeInfo(CameraType, MakeCamera, CameraClassMethods, {}, CameraMethods);

const TypeInfo MicrophoneType =
    NativeType(TypeInfo::Flag_Final | TypeInfo::Flag_Placeholder, "Microphone", "flash.media",
               &EventDispatcherType, sizeof(instance::EventDispatcher), MicrophoneClassMethods, {},
               MicrophoneMethods);
const ClassInfo MicrophoneInfo =
    NativeInfo(MicrophoneType, MakeMicrophone, MicrophoneClassMethods, {}, MicrophoneMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
