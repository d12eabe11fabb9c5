// flash.system.System: the exit and collection requests, the heap figure and the useCodePage switch
// of escapeMultiByte and unescapeMultiByte. Requests only leave a mark that the application and the
// movie root act on once the current script has returned.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/system/PlayerHost.h"
#include "fx/as3/classes/flash/system/SystemClasses.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/Thunks.h"
#include "kernel/MemoryHeap.h"

#include <cstddef>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

class SystemClass final : public NativeClass
{
public:
    explicit SystemClass(ClassTraits& traits) : NativeClass(traits) {}
    bool UseCodePage = false;
};

// What System.gc asks of the collector: a young and an old generation pass at the next hand-over.
constexpr uint32_t GCRequest = RefCountCollector::Request_Gen0 | RefCountCollector::Request_Gen2;
static_assert(GCRequest == 0x28);

const TypeInfo* const AnyResult[] = {nullptr};
const TypeInfo* const UIntResult[] = {&UIntType};
const TypeInfo* const VoidFromUInt[] = {nullptr, &UIntType};
const TypeInfo* const VoidFromString[] = {nullptr, &StringType};
const TypeInfo* const VoidResult[] = {nullptr};

void NotImplemented(const ThunkInfo& ti, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    ReportNotImplemented(vm, "class_::", "System", ti);
}

void TotalMemoryGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    if (MemoryHeap* heap = Memory::GetGlobalHeap()) r.Set(uint32_t(heap->GetTotalFootprint()));
}

void Exit(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    // The code is not passed on: the application ends the same way for every code.
    if (PlayerHost* host = PlayerHost::Of(vm)) host->RequestExit();
}

void Gc(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    if (RefCountCollector* collector = vm.GetCollector()) collector->RequestCollect(GCRequest);
}

constinit const ThunkInfo ClassMethods[] = {
    {NotImplemented, AnyResult, "ime", nullptr, Getter(), nullptr},
    {TotalMemoryGet, UIntResult, "totalMemory", nullptr, Getter(), nullptr},
    {Exit, VoidFromUInt, "exit", nullptr, Method(1, 1), nullptr},
    {Gc, VoidResult, "gc", nullptr, Method(0, 0), nullptr},
    {NotImplemented, VoidResult, "pause", nullptr, Method(0, 0), nullptr},
    {NotImplemented, VoidResult, "resume", nullptr, Method(0, 0), nullptr},
    {NotImplemented, VoidFromString, "setClipboard", nullptr, Method(1, 1), nullptr},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const MemberInfo ClassMembers[] = {
    {"useCodePage", nullptr, MemberLayout(offsetof(SystemClass, UseCodePage), SlotInfo::BT_Boolean), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeSystem(VM& vm)
{
    return MakeNativeClass<SystemClass>(vm, SystemClassInfo);
}

} // namespace

bool ReadUseCodePage(VM& vm)
{
    // Only a class already made is asked: one that was never used still holds false.
    const Multiname mn =
        Multiname::FromQualifiedName(vm, vm.GetStringManager().CreateConstString("flash.system.System"));
    ClassTraits* ct = vm.FindClassTraits(mn, vm.GetCurrentAppDomain());
    auto* c = ct ? dynamic_cast<SystemClass*>(ct->GetClass()) : nullptr;
    return c && c->UseCodePage;
}

const TypeInfo SystemClassType = NativeType(TypeInfo::Flag_Final, "System", "flash.system", &ObjectType,
                                            sizeof(Instance), ClassMethods, ClassMembers);
const ClassInfo SystemClassInfo = NativeInfo(SystemClassType, MakeSystem, ClassMethods, ClassMembers);

} // namespace Lodestone::Fx::AS3::Classes
