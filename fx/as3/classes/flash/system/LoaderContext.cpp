// flash.system.LoaderContext: four slots that scripts fill and loaders read.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/system/SystemClasses.h"
#include "fx/as3/vm/Thunks.h"

#include <cstddef>

namespace Lodestone::Fx::AS3
{

// Exposes four native fields to scripts as plain slots, reached by their offsets instead of
// through getter and setter thunks. The constructor fills at most two of them from its arguments,
// and later script writes go straight into the fields. Since two slots hold objects, this visitor
// and the member table have to name the same object fields: one missing here would be a reference
// the collector does not know of.
void instance::LoaderContext::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    // The object slots are native fields: the collector learns of them here.
    Instance::ForEachChild_GC(collector, visitor);
    AppDomain.Visit(collector, visitor);
    SecurityDomain.Visit(collector, visitor);
}

// Only the first two arguments are read; a third one does not reach SecurityDomain. Slots without
// a usable argument keep their initial values.
void instance::LoaderContext::AS3Constructor(unsigned argc, const Value* argv)
{
    // A value that IsNothing accepts keeps the initial setting instead of being converted to
    // false.
    if (argc >= 1 && !Classes::IsNothing(argv[0])) CheckPolicyFile = argv[0].ToBoolean();
    // A new wrapper of the given domain; any other value leaves the slot null.
    if (argc >= 2)
        if (ApplicationDomain* given = Classes::AsApplicationDomain(argv[1]); given && given->GetDomain())
            AppDomain = Classes::MakeApplicationDomain(GetVM(), *given->GetDomain()).GetPtr();
}

namespace Classes
{

namespace
{

using instance::LoaderContext;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Each row ties a script name to a field's offset and storage kind. The kind has to match the C++
// type of the field, because slot access goes by this layout and not by the declaration.
const MemberInfo InstanceMembers[] = {
    {"allowLoadBytesCodeExecution", nullptr,
     MemberLayout(offsetof(LoaderContext, AllowLoadBytesCodeExecution), SlotInfo::BT_Boolean), 0},
    {"applicationDomain", nullptr, MemberLayout(offsetof(LoaderContext, AppDomain), SlotInfo::BT_ObjectCpp),
     0},
    {"checkPolicyFile", nullptr, MemberLayout(offsetof(LoaderContext, CheckPolicyFile), SlotInfo::BT_Boolean),
     0},
    {"securityDomain", nullptr, MemberLayout(offsetof(LoaderContext, SecurityDomain), SlotInfo::BT_ObjectCpp),
     0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeLoaderContext(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<LoaderContext>>(vm, LoaderContextInfo);
}

} // namespace

// The empty braces stand for the method and constant tables, which this class lacks; the slots go
// in the last place.
const TypeInfo LoaderContextType = NativeType(0, "LoaderContext", "flash.system", &ObjectType,
                                              sizeof(LoaderContext), {}, {}, {}, InstanceMembers);
const ClassInfo LoaderContextInfo =
    NativeInfo(LoaderContextType, MakeLoaderContext, {}, {}, {}, InstanceMembers);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
