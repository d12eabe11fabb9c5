// flash.printing: print jobs as names, constants and data fields; every member only logs.
#include "fx/as3/classes/flash/printing/PrintingClasses.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Its size goes into PrintJobOptionsType and PlacedInstanceTraits is instantiated with it, so both
// must keep naming this same record.
class PrintJobOptionsRecord : public Instance
{
public:
    using Instance::Instance;
    // PrintJobOptions(printAsBitmap = false): the argument is kept, as scripts read it back.
    void AS3Constructor(unsigned argc, const Value* argv) override
    {
        // argv is read only when argc is non-zero, so a call without arguments keeps the initial
        // 0. An argument of 5 converts to true and stores 1; further arguments are ignored.
        if (argc) PrintAsBitmap = argv[0].ToBoolean() ? 1 : 0;
    }
    // One byte holding 0 or 1, because the member table exposes it as a BT_Boolean slot at this
    // offset.
    uint8_t PrintAsBitmap = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// A slot reaches its field by offset, so the slot kind must fit the field's C++ type. offsetof is
// only conditionally supported for a class with virtual functions, hence the silenced warning
// around the table.
const MemberInfo PrintJobOptionsMembers[] = {
    {"printAsBitmap", nullptr,
     MemberLayout(uint32_t(offsetof(PrintJobOptionsRecord, PrintAsBitmap)), SlotInfo::BT_Boolean), 0},
};
#pragma GCC diagnostic pop

// The array is a template argument twice: for the member table below and for the class object in
// MakePrintJobOrientation. Both therefore see the same entries in the same order.
inline constexpr std::array<ConstantText, 2> PrintJobOrientationConstants = {{
    {"LANDSCAPE", "landscape"},
    {"PORTRAIT", "portrait"},
}};
constexpr auto PrintJobOrientationClassMembers = TextConstantMembers<PrintJobOrientationConstants>();

const TypeInfo* const PrintJobOrientationGet[] = {&StringType};
const TypeInfo* const PrintJobPageHeightGet[] = {&IntType};
const TypeInfo* const PrintJobPageWidthGet[] = {&IntType};
const TypeInfo* const PrintJobPaperHeightGet[] = {&IntType};
const TypeInfo* const PrintJobPaperWidthGet[] = {&IntType};
// Entry 0 describes the result and the rest the parameters. The four parameter types match the
// upper bound in Method(1, 4), and only the first is required.
const TypeInfo* const PrintJobAddPageArgs[] = {nullptr, &SpriteType, &RectangleType, &PrintJobOptionsType,
                                               &IntType};
const TypeInfo* const PrintJobSendArgs[] = {nullptr};
const TypeInfo* const PrintJobStartArgs[] = {&BooleanType};
// constinit makes the build fail if this table would ever need run-time initialisation. Taking the
// address of a TypeInfo is a constant expression, so that object need not be initialised first.
constinit const ThunkInfo PrintJobInstanceMethods[] = {
    {NotImplementedThunk, PrintJobOrientationGet, "orientation", nullptr, Getter(), nullptr},
    {NotImplementedThunk, PrintJobPageHeightGet, "pageHeight", nullptr, Getter(), nullptr},
    {NotImplementedThunk, PrintJobPageWidthGet, "pageWidth", nullptr, Getter(), nullptr},
    {NotImplementedThunk, PrintJobPaperHeightGet, "paperHeight", nullptr, Getter(), nullptr},
    {NotImplementedThunk, PrintJobPaperWidthGet, "paperWidth", nullptr, Getter(), nullptr},
    {NotImplementedThunk, PrintJobAddPageArgs, "addPage", nullptr, Method(1, 4), nullptr},
    {NotImplementedThunk, PrintJobSendArgs, "send", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, PrintJobStartArgs, "start", nullptr, Method(0, 0), nullptr},
};

// Declared early because each ClassInfo below takes its factory's address, while the factory
// bodies refer back to those ClassInfo objects.
ClassTraits* MakePrintJob(VM& vm);
ClassTraits* MakePrintJobOptions(VM& vm);
ClassTraits* MakePrintJobOrientation(VM& vm);

} // namespace

// PrintJob adds no fields to its base, so its size is the dispatcher's, matching the instance type
// used in MakePrintJob.
const TypeInfo PrintJobType =
    NativeType(TypeInfo::Flag_Placeholder, "PrintJob", "flash.printing", &EventDispatcherType,
               sizeof(instance::EventDispatcher), {}, {}, PrintJobInstanceMethods, {});
const ClassInfo PrintJobInfo = NativeInfo(PrintJobType, MakePrintJob, {}, {}, PrintJobInstanceMethods, {});
const TypeInfo PrintJobOptionsType =
    NativeType(TypeInfo::Flag_Placeholder, "PrintJobOptions", "flash.printing", &ObjectType,
               sizeof(PrintJobOptionsRecord), {}, {}, {}, PrintJobOptionsMembers);
const ClassInfo PrintJobOptionsInfo =
    NativeInfo(PrintJobOptionsType, MakePrintJobOptions, {}, {}, {}, PrintJobOptionsMembers);
const TypeInfo PrintJobOrientationType =
    NativeType(TypeInfo::Flag_Placeholder | TypeInfo::Flag_Final, "PrintJobOrientation", "flash.printing",
               &ObjectType, sizeof(Instance), {}, PrintJobOrientationClassMembers, {}, {});
const ClassInfo PrintJobOrientationInfo =
    NativeInfo(PrintJobOrientationType, MakePrintJobOrientation, {}, PrintJobOrientationClassMembers, {}, {});

namespace
{

ClassTraits* MakePrintJob(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm, PrintJobInfo);
}
ClassTraits* MakePrintJobOptions(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<PrintJobOptionsRecord>>(vm, PrintJobOptionsInfo);
}
ClassTraits* MakePrintJobOrientation(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<PrintJobOrientationConstants>, InstanceTraits>(
        vm, PrintJobOrientationInfo);
}

} // namespace

// The header declares this array without a bound, so the closing nullptr is what ends a walk over
// it; new entries go before it.
const ClassInfo* const PrintingClassTable[] = {
    &PrintJobInfo,
    &PrintJobOptionsInfo,
    &PrintJobOrientationInfo,
    nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
