// The global object: its descriptor ("global", no parent), its construction steps and the class
// slots it adds for names met later.
#include "fx/as3/classes/Global.h"

#include "fx/ASUtils.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Thunks.h"

#include <cstddef>
#include <limits>
#include <new>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

// Offsets into the object of a standard-layout block held at a fixed place; the object itself has
// virtual functions, so the block's own offset is taken the conditionally supported way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr unsigned ConstantsAt = offsetof(GlobalObjectImpl, Constants);
#pragma GCC diagnostic pop
using Block = GlobalObjectImpl::ConstantBlock;
constexpr unsigned FlagAt(unsigned i)
{
    return ConstantsAt + offsetof(Block, Flags) + i * sizeof(uint32_t);
}

constexpr MemberInfo ConstantMembers[16] = {
    {"Infinity", nullptr, MemberLayout(ConstantsAt + offsetof(Block, Infinity), SlotInfo::BT_Number, true),
     0},
    {"-Infinity", nullptr,
     MemberLayout(ConstantsAt + offsetof(Block, NegativeInfinity), SlotInfo::BT_Number, true), 0},
    {"NaN", nullptr, MemberLayout(ConstantsAt + offsetof(Block, NaN), SlotInfo::BT_Number, true), 0},
    {"undefined", nullptr, MemberLayout(ConstantsAt + offsetof(Block, Undefined), SlotInfo::BT_Value, true),
     0},
    {"HIDE_NSURI_METHODS", nullptr, MemberLayout(FlagAt(0), SlotInfo::BT_UInt, true), 0},
    {"INCLUDE_BASES", nullptr, MemberLayout(FlagAt(1), SlotInfo::BT_UInt, true), 0},
    {"INCLUDE_INTERFACES", nullptr, MemberLayout(FlagAt(2), SlotInfo::BT_UInt, true), 0},
    {"INCLUDE_VARIABLES", nullptr, MemberLayout(FlagAt(3), SlotInfo::BT_UInt, true), 0},
    {"INCLUDE_ACCESSORS", nullptr, MemberLayout(FlagAt(4), SlotInfo::BT_UInt, true), 0},
    {"INCLUDE_METHODS", nullptr, MemberLayout(FlagAt(5), SlotInfo::BT_UInt, true), 0},
    {"INCLUDE_METADATA", nullptr, MemberLayout(FlagAt(6), SlotInfo::BT_UInt, true), 0},
    {"INCLUDE_CONSTRUCTOR", nullptr, MemberLayout(FlagAt(7), SlotInfo::BT_UInt, true), 0},
    {"INCLUDE_TRAITS", nullptr, MemberLayout(FlagAt(8), SlotInfo::BT_UInt, true), 0},
    {"USE_ITRAITS", nullptr, MemberLayout(FlagAt(9), SlotInfo::BT_UInt, true), 0},
    {"HIDE_OBJECT", nullptr, MemberLayout(FlagAt(10), SlotInfo::BT_UInt, true), 0},
    {"FLASH10_FLAGS", nullptr, MemberLayout(FlagAt(11), SlotInfo::BT_UInt, true), 0},
};
// Every describeType flag but USE_ITRAITS.
constexpr uint32_t Flash10Flags = 0x5FF;
static_assert(Flash10Flags == (2047u & ~512u));

// The core classes that become global slots, in slot order.
constexpr VM::CoreClass GlobalCoreClasses[] = {
    VM::Core_Object, VM::Core_Class, VM::Core_Namespace, VM::Core_Function, VM::Core_Boolean, VM::Core_Number,
    VM::Core_int,    VM::Core_uint,  VM::Core_String,    VM::Core_Array,    VM::Core_QName};

} // namespace

const TypeInfo GlobalType = {TypeInfo::Flag_Native | TypeInfo::Flag_Dynamic,
                             uint16_t(sizeof(GlobalObjectImpl)),
                             0,
                             0,
                             0,
                             0,
                             0,
                             "global",
                             "",
                             nullptr,
                             nullptr};
const ClassInfo GlobalInfo = {&GlobalType, nullptr, nullptr, nullptr, nullptr, nullptr};

GlobalObjectImpl::GlobalObjectImpl(InstanceTraits& traits)
    : GlobalObject(traits), Constants{NumberUtil::POSITIVE_INFINITY(),
                                      NumberUtil::NEGATIVE_INFINITY(),
                                      NumberUtil::NaN(),
                                      Value(),
                                      {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, Flash10Flags}},
      ClassValues(uint64_t(0))
{
}

bool GlobalObjectImpl::Build(bool withXML)
{
    VM& vm = GetVM();
    Traits& traits = GetTraits();
    StringManager& sm = vm.GetStringManager();

    for (VM::CoreClass which : GlobalCoreClasses)
    {
        ClassTraits* ct = vm.GetClassTraits(which);
        if (!ct) continue;
        // Class has no instance traits until the machine completes it.
        if (!ct->HasInstanceTraits())
        {
            if (AddClass(*ct, sm.CreateConstString("Class").GetNode(), vm.GetPublicNamespace()) < 0)
                return false;
            continue;
        }
        InstanceTraits& it = ct->GetInstanceTraits();
        Namespace* ns = it.GetPackageNamespace();
        if (AddClass(*ct, it.GetName().GetNode(), ns ? *ns : vm.GetPublicNamespace()) < 0) return false;
    }
    if (withXML)
        for (const char* name : {"XML", "XMLList"})
        {
            // The machine does not know this object yet: what the registry makes is entered in the
            // system domain here, where the machine's own queries look first.
            const ASString text = sm.CreateConstString(name);
            Namespace& ns = vm.GetPublicNamespace();
            VMAppDomain& system = *vm.GetSystemAppDomain();
            ClassTraits* ct = system.FindOwnClassTraits(text, ns);
            if (!ct)
            {
                ct = GetClassTraits(text, ns);
                if (!ct) continue;
                (void)system.AddClassTraits(text, ns, *ct);
            }
            if (AddClass(*ct, text.GetNode(), ns) < 0) return false;
        }

    for (const GlobalFunctionTable& table : GlobalPackages)
        for (unsigned i = 0; i < table.Count; ++i)
            if (!traits.AddThunk(table.Package, table.Functions[i])) return false;
    for (const MemberInfo& member : ConstantMembers)
        if (!traits.AddMember(member)) return false;
    for (unsigned i = 0; i < AvmplusFunctions.Count; ++i)
        if (!traits.AddThunk(AvmplusFunctions.Package, AvmplusFunctions.Functions[i])) return false;
    return AddProxyNamespace() && !vm.IsException();
}

bool GlobalObjectImpl::AddProxyNamespace()
{
    // flash.utils.flash_proxy names the machine's proxy namespace: a script that imports it and uses
    // the namespace at run time reads this constant. It sits with the class values (read-only).
    VM& vm = GetVM();
    SPtr<Namespace> package = vm.MakeNamespace(NS_Public, "flash.utils");
    if (!package) return false;
    const uint64_t index = ClassValues.GetSize();
    Value* entry = ClassValues.PushDefault();
    if (!entry) return false;
    entry->SetNamespace(&vm.GetProxyNamespace());
    return GetTraits().AddSlotOfType(vm.GetStringManager().CreateConstString("flash_proxy").GetNode(),
                                     package.GetPtr(), vm.GetClassTraits(VM::Core_Namespace),
                                     SlotInfo::BT_ValueArray, int32_t(index), true) >= 0;
}

int64_t GlobalObjectImpl::AddClass(ClassTraits& traits, ASStringNode* name, Namespace& ns)
{
    // A new global name: remembered misses of the global look-up end.
    GetVM().NoteGlobalsChanged();
    const uint64_t index = ClassValues.GetSize();
    Value* entry = ClassValues.PushDefault();
    if (!entry) return -1;
    if (Class* c = traits.GetClass())
        entry->SetObject(c);
    else
    {
        PendingClass = &traits;
        PendingIndex = index;
    }
    // Read-only: a script that assigns to a core class name gets ReferenceError 1074 instead of
    // replacing the class every later script resolves.
    return GetTraits().AddSlotOfType(name, &ns, nullptr, SlotInfo::BT_ValueArray, int32_t(index), true);
}

void GlobalObjectImpl::ResolvePendingClasses()
{
    if (Class* c = PendingClass->GetClass())
    {
        ClassValues[PendingIndex].SetObject(c);
        PendingClass = nullptr;
    }
}

Value* GlobalObjectImpl::GetValueArray()
{
    if (PendingClass) ResolvePendingClasses();
    return ClassValues.GetDataPtr();
}

void GlobalObjectImpl::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    GlobalObject::ForEachChild_GC(collector, visitor);
    Constants.Undefined.ForEachChild_GC(collector, visitor);
    ClassValues.ForEachChild_GC(collector, visitor);
}

SlotInfo* GlobalObjectImpl::OnFixedLookup(SlotInfo* found, const ASStringNode* name, const Namespace& ns,
                                          int64_t& index)
{
    if (found || ns.GetKind() != NS_Public) return found;
    return ResolveMissingName(name, ns, index);
}

SlotInfo* GlobalObjectImpl::ResolveMissingName(const ASStringNode* name, const Namespace& ns, int64_t& index)
{
    VM& vm = GetVM();
    // A look-up never raises: whatever the resolution leaves pending belongs to no one.
    if (vm.IsException()) return nullptr;
    auto* node = const_cast<ASStringNode*>(name);
    const Multiname mn(const_cast<Namespace*>(&ns), Value::ConstructStringNode(node));
    ClassTraits* ct = vm.ResolveClassByMultiname(vm.GetCurrentAppDomain(), mn);
    // A script class whose definition has not run yet has no class object to add.
    if (!ct || !ct->HasInstanceTraits() || !ct->GetInstanceTraits().PeekConstructor())
    {
        if (vm.IsException()) vm.ClearException();
        return nullptr;
    }
    const int64_t slot = AddClass(*ct, node, const_cast<Namespace&>(ns));
    if (slot < 0) return nullptr;
    index = slot;
    return &GetTraits().GetSlotInfo(slot);
}

GlobalObject* MakeGlobalObject(VM& vm, InstanceTraits& traits)
{
    traits.SetInstanceSize(uint32_t(sizeof(GlobalObjectImpl)));
    void* memory = traits.AllocInstance();
    if (!memory) return nullptr;
    auto* global = new (memory) GlobalObjectImpl(traits);
    const CoreClassTable& classes = vm.GetCoreClassTable();
    global->RegisterClassTable(classes.Registry);
    if (!global->Build(classes.MakeXMLSupport != nullptr))
    {
        global->Release();
        return nullptr;
    }
    return global;
}

} // namespace Lodestone::Fx::AS3::Classes
