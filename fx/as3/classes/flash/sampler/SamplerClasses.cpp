// flash.sampler: the sample records as names with their read-only fields; every member only logs.
#include "fx/as3/classes/flash/sampler/SamplerClasses.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Base of the two object samples, which inherit its fields and its collector walk.
class SampleRecord : public Instance
{
public:
    using Instance::Instance;
    // Stack may refer to another collected object, so it has to be reported here; otherwise the
    // collector could not follow a cycle that runs through it.
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override
    {
        // The base call keeps whatever Instance itself reports; the override adds to that walk and
        // does not replace it.
        Instance::ForEachChild_GC(collector, visitor);
        Stack.Visit(collector, visitor);
    }
    SPtr<Object> Stack;
    double Time = 0;
};

class NewObjectSampleRecord : public SampleRecord
{
public:
    using SampleRecord::SampleRecord;
    // Only Type is new at this level. The base call leads to Instance and then Stack, so dropping
    // it would hide Stack from the collector as well.
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override
    {
        SampleRecord::ForEachChild_GC(collector, visitor);
        Type.Visit(collector, visitor);
    }
    double Id = 0;
    SPtr<Object> Type;
};

// Adds only numbers, so it needs no collector override; the inherited walk still reports Stack.
class DeleteObjectSampleRecord : public SampleRecord
{
public:
    using SampleRecord::SampleRecord;
    // Declared here and again in NewObjectSampleRecord, not in the base, because a plain Sample
    // exposes no id.
    double Id = 0;
    double Size = 0;
};

class StackFrameRecord : public Instance
{
public:
    // The strings come from the VM's string manager, reached through the traits, so this record
    // writes out a constructor where the other records inherit theirs. File and Name both start as
    // null strings.
    explicit StackFrameRecord(InstanceTraits& traits)
        : Instance(traits), File(traits.GetVM().GetStringManager().CreateNullString()),
          Name(traits.GetVM().GetStringManager().CreateNullString())
    {
    }
    ASString File;
    // Unsigned and 32 bits wide to fit the BT_UInt slot that exposes it.
    uint32_t Line = 0;
    ASString Name;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The final true in each layout makes the slot read-only for scripts; C++ code can still write the
// field. Slot kinds follow the field types: SPtr<Object> goes with BT_ObjectCpp and double with
// BT_Number.
const MemberInfo SampleMembers[] = {
    {"stack", nullptr, MemberLayout(uint32_t(offsetof(SampleRecord, Stack)), SlotInfo::BT_ObjectCpp, true),
     0},
    {"time", nullptr, MemberLayout(uint32_t(offsetof(SampleRecord, Time)), SlotInfo::BT_Number, true), 0},
};
// Lists only the fields added at this level; stack and time are reached through the parent type,
// SampleType.
const MemberInfo NewObjectSampleMembers[] = {
    {"id", nullptr, MemberLayout(uint32_t(offsetof(NewObjectSampleRecord, Id)), SlotInfo::BT_Number, true),
     0},
    {"type", nullptr,
     MemberLayout(uint32_t(offsetof(NewObjectSampleRecord, Type)), SlotInfo::BT_ObjectCpp, true), 0},
};
// The id offset is taken from this record, not borrowed from NewObjectSampleRecord, so the two
// layouts can change independently.
const MemberInfo DeleteObjectSampleMembers[] = {
    {"id", nullptr, MemberLayout(uint32_t(offsetof(DeleteObjectSampleRecord, Id)), SlotInfo::BT_Number, true),
     0},
    {"size", nullptr,
     MemberLayout(uint32_t(offsetof(DeleteObjectSampleRecord, Size)), SlotInfo::BT_Number, true), 0},
};
const MemberInfo StackFrameMembers[] = {
    {"file", nullptr, MemberLayout(uint32_t(offsetof(StackFrameRecord, File)), SlotInfo::BT_String, true), 0},
    {"line", nullptr, MemberLayout(uint32_t(offsetof(StackFrameRecord, Line)), SlotInfo::BT_UInt, true), 0},
    {"name", nullptr, MemberLayout(uint32_t(offsetof(StackFrameRecord, Name)), SlotInfo::BT_String, true), 0},
};
#pragma GCC diagnostic pop

// The single entry describes the getter's result; nullptr gives it no declared type.
const TypeInfo* const NewObjectSampleObjectGet[] = {nullptr};
constinit const ThunkInfo NewObjectSampleInstanceMethods[] = {
    {NotImplementedThunk, NewObjectSampleObjectGet, "object", nullptr, Getter(), nullptr},
};

const TypeInfo* const StackFrameToStringArgs[] = {&StringType};
constinit const ThunkInfo StackFrameInstanceMethods[] = {
    {NotImplementedThunk, StackFrameToStringArgs, "toString", nullptr, Method(0, 0), nullptr},
};

// Needed before the ClassInfo objects, which store these addresses, while the definitions further
// down use those objects in turn.
ClassTraits* MakeSample(VM& vm);
ClassTraits* MakeNewObjectSample(VM& vm);
ClassTraits* MakeDeleteObjectSample(VM& vm);
ClassTraits* MakeStackFrame(VM& vm);

} // namespace

const TypeInfo SampleType = NativeType(TypeInfo::Flag_Placeholder, "Sample", "flash.sampler", &ObjectType,
                                       sizeof(SampleRecord), {}, {}, {}, SampleMembers);
// Receives the same member table as SampleType, so replacing the table in one means replacing it
// in the other.
const ClassInfo SampleInfo = NativeInfo(SampleType, MakeSample, {}, {}, {}, SampleMembers);
// The parent here mirrors the C++ base of the record. The two hierarchies must agree, because the
// offsets of stack and time were computed for SampleRecord and are applied to this larger object
// too.
const TypeInfo NewObjectSampleType = NativeType(
    TypeInfo::Flag_Placeholder | TypeInfo::Flag_Final, "NewObjectSample", "flash.sampler", &SampleType,
    sizeof(NewObjectSampleRecord), {}, {}, NewObjectSampleInstanceMethods, NewObjectSampleMembers);
const ClassInfo NewObjectSampleInfo = NativeInfo(NewObjectSampleType, MakeNewObjectSample, {}, {},
                                                 NewObjectSampleInstanceMethods, NewObjectSampleMembers);
const TypeInfo DeleteObjectSampleType =
    NativeType(TypeInfo::Flag_Placeholder | TypeInfo::Flag_Final, "DeleteObjectSample", "flash.sampler",
               &SampleType, sizeof(DeleteObjectSampleRecord), {}, {}, {}, DeleteObjectSampleMembers);
const ClassInfo DeleteObjectSampleInfo =
    NativeInfo(DeleteObjectSampleType, MakeDeleteObjectSample, {}, {}, {}, DeleteObjectSampleMembers);
// StackFrame derives from Object and not from Sample, so it has no stack or time slot.
const TypeInfo StackFrameType =
    NativeType(TypeInfo::Flag_Placeholder | TypeInfo::Flag_Final, "StackFrame", "flash.sampler", &ObjectType,
               sizeof(StackFrameRecord), {}, {}, StackFrameInstanceMethods, StackFrameMembers);
const ClassInfo StackFrameInfo =
    NativeInfo(StackFrameType, MakeStackFrame, {}, {}, StackFrameInstanceMethods, StackFrameMembers);

namespace
{

ClassTraits* MakeSample(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<SampleRecord>>(vm, SampleInfo);
}
ClassTraits* MakeNewObjectSample(VM& vm)
{
    // The record named here must be the one whose size NewObjectSampleType gives; a larger record
    // than the stated size would not fit.
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<NewObjectSampleRecord>>(vm, NewObjectSampleInfo);
}
ClassTraits* MakeDeleteObjectSample(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<DeleteObjectSampleRecord>>(
        vm, DeleteObjectSampleInfo);
}
ClassTraits* MakeStackFrame(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<StackFrameRecord>>(vm, StackFrameInfo);
}

} // namespace

// The nullptr ends the list, since the extern declaration carries no length.
const ClassInfo* const SamplerClassTable[] = {
    &SampleInfo, &NewObjectSampleInfo, &DeleteObjectSampleInfo, &StackFrameInfo, nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
