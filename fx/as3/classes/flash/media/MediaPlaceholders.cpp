// flash.media.SoundMixer, Camera and Microphone: declared so that movies naming them load and run;
// every member only reports that it is not implemented.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/flash/media/MediaClasses.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/NativeDefaults.h"

namespace Lodestone::Fx::AS3
{

namespace Classes
{

namespace
{



// Declares three script classes whose accessors and methods share one placeholder thunk, so the
// tables carry names, signatures and argument counts but no behaviour. The signature arrays come
// first, and several serve more than one row or class. The method tables join them with default
// values, and the type and class-info records take those tables, with class methods kept apart
// from instance methods. One maker per class builds it through MakeNativeClass: Camera and
// Microphone stand on the event dispatcher, SoundMixer directly on Object. None of them adds data
// fields.
const TypeInfo* const BoolNone[] = {&BooleanType};
// The result type comes first, nullptr for none, and the parameters follow. These four elements
// mean three parameters, which agrees with the upper bound of Method(1, 3) in the computeSpectrum
// row.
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

// A default is a constant kind with a number. For null and true the kind alone gives the value,
// and the number is 0.
constexpr NativeDefault NullDefault[] = {{AbcConst_Null, 0}};
constexpr NativeDefault TrueDefault[] = {{AbcConst_True, 0}};
// The 3 is not the default itself but refers to a constant, whose value is noted at the end of the
// line. Writing 2000 in its place would not give 2000. The same holds for the 4 below.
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

// Method(0, 1, 1) means no required argument, at most one, and one default. A call without a
// camera name is thus declared to receive null.
constinit const ThunkInfo CameraClassMethods[] = {
    {NotImplementedThunk, CameraOfString, "getCamera", nullptr, Method(0, 1, 1), NullDefault},
};
// The properties have getters only; changes are declared as set methods. setMode has five
// signature elements and so four parameters: Method(3, 4, 1) requires the first three, and
// TrueDefault supplies the Boolean at the end. setMotionLevel follows the same pattern, so a call
// with one argument leaves the second at 2000.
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
// Only gain, rate and soundTransform have a setter beside the getter. The name setLoopBack has a
// capital B, unlike setLoopback in Camera, and the two must not be unified, since scripts use
// these spellings. For setSilenceLevel, Method(1, 2, 1) makes the second argument optional, with
// -1 as its default.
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

// The info record is defined further down, but the header declares it extern, so the maker can
// come first. The default template arguments are enough here, as the class has no fields.
ClassTraits* MakeSoundMixer(VM& vm)
{
    return MakeNativeClass(vm, SoundMixerInfo);
}
// The dispatcher type in the traits is the one whose size CameraType registers, so the two have to
// change together. The same goes for Microphone.
ClassTraits* MakeCamera(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm, CameraInfo);
}
ClassTraits* MakeMicrophone(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm, MicrophoneInfo);
}

} // namespace

// Only three member lists are passed; the fourth, for instance members, is left to its default.
const TypeInfo SoundMixerType =
    NativeType(TypeInfo::Flag_Final | TypeInfo::Flag_Placeholder, "SoundMixer", "flash.media", &ObjectType,
               sizeof(Instance), MixerClassMethods, {}, MixerMethods);
const ClassInfo SoundMixerInfo = NativeInfo(SoundMixerType, MakeSoundMixer, MixerClassMethods, {}, MixerMethods);

// The first list belongs to the class and the third to its instances, so getCamera is called on
// Camera itself.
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
