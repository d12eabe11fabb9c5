/*
 * Turns static class descriptors into the slot and method tables that the VM runs on, and
 * implements what class objects and their instances do with them. Class-side traits hold the
 * static members and own the instance-side traits, which know the slot layout, the implemented
 * interfaces and the block size. A class object registers itself with the instance traits when it
 * is built, so both sides find it there. Creating an object goes from the class through its
 * instance traits to a block of memory, whose slots are then initialised from the layout;
 * destruction walks the same layout backwards. Prototypes are built on first use, after the parent
 * class has been set up.
 */
#include "fx/as3/vm/Class.h"

#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"
#include "kernel/MemoryHeap.h"
#include "kernel/Stats.h"

#include <cstring>
#include <typeinfo>

namespace Lodestone::Fx::AS3
{

namespace
{

// Gives null for a non-object, a null object or an object that is not a class. The traits flag is
// what justifies the downcast to Class, so it has to be tested first.
Class* ClassOfThis(const Value& self)
{
    if (!self.IsObject() || !self.GetObject()) return nullptr;
    auto* object = static_cast<Object*>(self.GetObject());
    return object->GetTraits().IsClassTraits() ? static_cast<Class*>(object) : nullptr;
}

void RootPrototype(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    Class* c = ClassOfThis(self);
    if (!c) return;
    ThunkResult<SPtr<Object>> r(vm, result);
    r.Set(SPtr<Object>(&c->GetPrototype()));
}

void RootLength(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    r.Set(1);
}

void RootToString(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    if (Class* c = ClassOfThis(self))
        r.Set(vm.GetStringManager().CreateConstString("[class ") + c->GetClassTraits().GetName() + "]");
}

// These go to class traits that have no parent. The order matters: AddRootMethods compares slot i
// of an existing table with name i of this list before it copies that table.
constinit const ThunkInfo RootMethods[] = {
    {Object_isPrototypeOf, nullptr, "isPrototypeOf", BuiltinNamespaceURI, ThunkFlags(0, 1, 1), 0},
    {Object_hasOwnProperty, nullptr, "hasOwnProperty", BuiltinNamespaceURI, ThunkFlags(0, 1, 1), 0},
    {Object_propertyIsEnumerable, nullptr, "propertyIsEnumerable", BuiltinNamespaceURI, ThunkFlags(0, 1, 1),
     0},
    {RootPrototype, nullptr, "prototype", nullptr, ThunkFlags(ThunkInfo::Accessor_Getter, 0, 0), 0},
    {RootLength, nullptr, "length", nullptr, ThunkFlags(ThunkInfo::Accessor_Getter, 0, 0), 0},
    {RootToString, nullptr, "toString", nullptr, ThunkFlags(0, 0, 0), 0},
};

// The descriptor of the error raised when instance memory runs out.
const TypeInfo MemoryErrorType = {TypeInfo::Flag_Native, 0,       0,      0, 0, 0, 0, "MemoryError",
                                  "flash.errors",        nullptr, nullptr};

// A descriptor without a parent gives null, and that null makes the ClassTraits constructor
// install the root methods. The look-up starts from the current application domain, while
// ResolveInstanceParent uses the system domain.
ClassTraits* ResolveClassParent(VM& vm, const ClassInfo& info)
{
    if (!info.Type || !info.Type->Parent) return nullptr;
    return vm.ResolveParentTraits(vm.GetCurrentAppDomain(), info);
}

InstanceTraits* ResolveInstanceParent(VM& vm, const ClassInfo& info)
{
    if (!info.Type || !info.Type->Parent) return nullptr;
    ClassTraits* parent = vm.ResolveParentTraits(*vm.GetSystemAppDomain(), info);
    return parent && parent->HasInstanceTraits() ? &parent->GetInstanceTraits() : nullptr;
}

// For package "flash.errors" and name "MemoryError" the dotted form is "flash.errors.MemoryError"
// and the other is "flash.errors::MemoryError". A null or empty package gives the bare name, with
// no separator.
ASString QualifiedName(StringManager& sm, const char* package, const ASString& name, bool dotted)
{
    if (!package || !*package) return name;
    return sm.CreateString(package) + (dotted ? "." : "::") + name;
}

} // namespace

// ---- ClassTraits

ClassTraits::ClassTraits(VM& vm, const ClassInfo& info)
    : Traits(vm, ResolveClassParent(vm, info), true, false)
{
    // A class object is itself an instance of Class, so its constructor is the one held by Class's
    // instance traits. Either may not exist when these traits are built, and pConstructor is then
    // left alone.
    if (ClassTraits* classClass = vm.GetClassTraits(VM::Core_Class))
        if (classClass->HasInstanceTraits()) pConstructor = classClass->GetInstanceTraits().GetConstructor();
    Flags |= Flag_ClassTraits;
    // The root methods go in ahead of the descriptor's members, so they take the first slots of
    // parentless traits.
    if (!pParent) AddRootMethods();
    AddDescriptorMembers(info);
}

ClassTraits::ClassTraits(VM& vm) : Traits(vm, nullptr, false, false)
{
    Flags = Flag_ClassTraits;
}

ClassTraits::ClassTraits(VM& vm, ClassTraits* parent, uint64_t slotHint, const ClassTraits* rootSource)
    : Traits(vm, parent, true, false)
{
    MakeConstructor();
    Flags |= Flag_ClassTraits;
    // The hint counts the caller's own slots, so parentless traits add room for the six root
    // methods: a hint of 10 reserves 16, or 10 when there is a parent. The result is dropped, so a
    // failed reservation does not stop construction.
    if (slotHint) (void)Slots.Reserve((pParent ? 0 : std::size(RootMethods)) + slotHint);
    if (!pParent) AddRootMethods(rootSource);
}

ClassTraits::~ClassTraits() = default;

// Fills the traits either by copying the thunk members of a matching source or by adding the
// thunks one at a time. Both ways end by raising the slot count at construction to the same
// number, so later code can't tell which was taken.
void ClassTraits::AddRootMethods(const ClassTraits* source)
{
    // One slot per root method; the two getters take two table entries each.
    uint64_t entries = 0;
    // Four plain methods and two getters make 4 * 1 + 2 * 2 = 8 table entries, against six slots.
    for (const ThunkInfo& thunk : RootMethods)
        entries += thunk.GetAccessor() == ThunkInfo::Accessor_Method ? 1 : 2;
    if (!Slots.Reserve(Slots.GetOwnCount() + std::size(RootMethods)) || !ReserveVTable(entries)) return;
    static_assert(std::size(RootMethods) <= VM::RootMemberNameCapacity);
    auto& names = pVM->GetRootMemberNames();
    // Traits holding exactly the root methods already: their slots and table entries are the ones
    // the loop below would make.
    bool same = source && source->GetParent() == nullptr && source->GetSlotCount() == std::size(RootMethods);
    // Names are compared by node address. On the first build the VM's name cache is still empty,
    // so the test fails and the loop below fills the cache.
    for (size_t i = 0; same && i < std::size(RootMethods); ++i)
        same = names[i] && source->GetSlots().GetSlotName(int64_t(i)) == names[i];
    if (same && CopyThunkMembers(*source, entries))
    {
        RaiseSlotCountAtConstruction(std::size(RootMethods));
        return;
    }
    for (size_t i = 0; i < std::size(RootMethods); ++i)
    {
        if (!names[i])
        {
            // The local string gives up its reference at the end of this block. The extra AddRef
            // is the cache's own and keeps the node valid for later traits.
            const ASString name = pVM->GetStringManager().CreateConstString(RootMethods[i].Name);
            names[i] = name.GetNode();
            names[i]->AddRef();
        }
        if (!AddThunk(nullptr, RootMethods[i], names[i])) return;
    }
    RaiseSlotCountAtConstruction(std::size(RootMethods));
}

// Members are added before methods, and the first one that fails ends the work, leaving those
// already added in place.
void ClassTraits::AddDescriptorMembers(const ClassInfo& info)
{
    if (!info.Type) return;
    for (unsigned i = 0; i < info.Type->ClassMemberCount; ++i)
        if (!AddMember(info.ClassMembers[i])) return;
    for (unsigned i = 0; i < info.Type->ClassMethodCount; ++i)
        if (!AddThunk(&info, info.ClassMethods[i])) return;
}

void ClassTraits::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Traits::ForEachChild_GC(collector, visitor);
    pInstanceTraits.Visit(collector, visitor);
}

// The instance traits carry the name once they are attached, so a class and its instances report
// the same one. RootToString builds its "[class Name]" text from this.
ASString ClassTraits::GetName() const
{
    return pInstanceTraits ? pInstanceTraits->GetName() : Traits::GetName();
}

ASString ClassTraits::GetQualifiedName(bool dotted) const
{
    return pInstanceTraits ? pInstanceTraits->GetQualifiedName(dotted) : Traits::GetQualifiedName(dotted);
}

void ClassTraits::MakeConstructor()
{
    ClassTraits* classClass = pVM->GetClassTraits(VM::Core_Class);
    if (classClass && classClass->HasInstanceTraits())
        pConstructor = classClass->GetInstanceTraits().GetConstructor();
}

// Takes over the caller's reference instead of adding one. The interface flag is copied at this
// moment, so the instance traits must already have theirs set; passing null clears it.
void ClassTraits::SetInstanceTraits(InstanceTraits* traits)
{
    SetFlag(Flag_Interface, traits && traits->IsInterface());
    pInstanceTraits.SetNoAddRef(traits);
}

// Null until instance traits are attached and a Class built on them has registered itself through
// SetConstructor.
Class* ClassTraits::GetClass()
{
    return pInstanceTraits ? pInstanceTraits->GetConstructor() : nullptr;
}

// Tests whether a value may be held as this class and copies it unchanged if so; no conversion is
// made. An int 5 passes for int and for Object but fails for Number, because the kinds must match
// exactly. Undefined becomes null for whatever class is asked. On failure result is not written,
// so the caller can raise its error with its own value intact.
bool ClassTraits::Coerce(const Value& value, Value& result) const
{
    const bool isObject = this == pVM->GetClassTraits(VM::Core_Object);
    bool pass;
    switch (value.GetKind())
    {
    case Value::kUndefined:
        result.SetNull();
        return true;
    case Value::kBoolean:
        pass = isObject || Kind == Kind_Boolean;
        break;
    case Value::kInt:
        pass = isObject || Kind == Kind_int;
        break;
    case Value::kUInt:
        pass = isObject || Kind == Kind_uint;
        break;
    case Value::kNumber:
        pass = isObject || Kind == Kind_Number;
        break;
    case Value::kThunk:
    case Value::kMethodInd:
    case Value::kVTableInd:
        pass = isObject || Kind == Kind_Function;
        break;
    case Value::kString:
        // A null string passes for any class, just as a null object does below.
        pass = isObject || Kind == Kind_String || value.IsNull();
        break;
    case Value::kNamespace:
        pass = isObject || Kind == Kind_Namespace;
        break;
    case Value::kObject:
    {
        auto* object = static_cast<Object*>(value.GetObject());
        // A class object is an instance of Class, not of the class it is.
        pass = !object ||
               IsParentTypeOf(*this, object->GetTraits().IsClassTraits() ? pVM->GetClassTraitsClass()
                                                                         : pVM->GetClassTraitsOfValue(value));
        break;
    }
    case Value::kThunkClosure:
    case Value::kVTableIndClosure:
        // A method closure is a Function: another class would hold it as a null object.
        pass = isObject || Kind == Kind_Function;
        break;
    default:
        return true;
    }
    if (pass) result.Assign(value);
    return pass;
}

// ---- InstanceTraits

ClassTraits* InstanceTraits::FindImplemented(uint64_t i) const
{
    // Interfaces are kept as multinames and resolved on request. The result can be null, as
    // AddInterfaces allows for when it does the same look-up.
    return GetVM().ResolveClassByMultiname(GetAppDomain(), Interfaces[i]);
}

// Builds instance traits from a native descriptor. The class's own members and methods must be in
// place before AddInterfaces runs, because it searches them for the implementations of interface
// methods.
InstanceTraits::InstanceTraits(VM& vm, const ClassInfo& info)
    : Traits(vm, ResolveInstanceParent(vm, info), info.Type && (info.Type->Flags & TypeInfo::Flag_Dynamic),
             info.Type && (info.Type->Flags & TypeInfo::Flag_Final)),
      pClassInfo(&info)
{
    const TypeInfo* type = info.Type;
    pPackageNs = vm.MakeNamespace(NS_Public, type ? type->PkgName : nullptr);
    // An instance must at least hold the object's own fields.
    InstanceSize =
        type && type->InstanceSize > sizeof(Instance) ? type->InstanceSize : uint32_t(sizeof(Instance));
    if (!type) return;
    for (unsigned i = 0; i < type->InstanceMemberCount; ++i)
        if (!AddMember(info.InstanceMembers[i])) return;
    for (unsigned i = 0; i < type->InstanceMethodCount; ++i)
        if (!AddThunk(&info, info.InstanceMethods[i])) return;
    if (type->Flags & TypeInfo::Flag_Interface) Flags |= Flag_Interface;
    for (const TypeInfo* const* p = type->Interfaces; p && *p; ++p)
        Interfaces.PushBack(Multiname::FromTypeInfo(vm, **p));
    if (Interfaces.GetSize() > 0) AddInterfaces(nullptr, *this);
}

// Builds traits that have a name of their own and no descriptor. The namespace reference is taken
// over from the caller, while the name gets an added reference that the destructor releases. The
// size starts as the parent's, so the fields of a native base still fit.
InstanceTraits::InstanceTraits(VM& vm, const ASString& name, Namespace* ns, InstanceTraits* parent,
                               bool dynamic, bool final)
    : Traits(vm, parent, dynamic, final), pName(name.GetNode())
{
    pPackageNs.SetNoAddRef(ns);
    pName->AddRef();
    InstanceSize = parent ? parent->GetInstanceSize() : uint32_t(sizeof(Instance));
}

InstanceTraits::~InstanceTraits()
{
    if (pName) pName->Release();
}

void InstanceTraits::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Traits::ForEachChild_GC(collector, visitor);
    pPackageNs.Visit(collector, visitor);
    for (uint64_t i = 0; i < Interfaces.GetSize(); ++i)
        Interfaces[i].ForEachChild_GC(collector, visitor);
}

ASString InstanceTraits::GetName() const
{
    if (pName) return ASString(pName);
    if (pClassInfo && pClassInfo->Type && pClassInfo->Type->Name)
        return pVM->GetStringManager().CreateConstString(pClassInfo->Type->Name);
    return Traits::GetName();
}

ASString InstanceTraits::GetQualifiedName(bool dotted) const
{
    // With a descriptor the package comes from there; without one it is the URI of the namespace
    // given at construction.
    const char* package = pClassInfo && pClassInfo->Type ? pClassInfo->Type->PkgName : nullptr;
    if (!pClassInfo && pPackageNs) package = pPackageNs->GetUri().ToCStr();
    return QualifiedName(pVM->GetStringManager(), package, GetName(), dotted);
}

// Named traits without a descriptor pass the work up to their parent, or to Object when they have
// none, while traits stays the class being created. For B extending A extending a native class,
// the call climbs from B to A to the native traits, which still allocate and lay out a B.
void InstanceTraits::MakeInstance(Value& result, InstanceTraits& traits)
{
    if (pName && !pClassInfo)
    {
        InstanceTraits* parent = static_cast<InstanceTraits*>(pParent.GetPtr());
        InstanceTraits& native = parent ? *parent : pVM->GetClassTraitsObject().GetInstanceTraits();
        // Stops the climb when the fallback leads back to these same traits, which would otherwise
        // recurse without end.
        if (&native != this)
        {
            native.MakeInstance(result, traits);
            return;
        }
    }
    void* memory = traits.AllocInstance();
    if (!memory)
    {
        result.SetNull();
        return;
    }
    // Slots the defaults below leave alone start zeroed rather than with stale bytes.
    const uint32_t size = traits.GetInstanceSize();
    // The block may be a recycled one. Clearing has to come before the placement new, because the
    // Instance constructor already writes slot defaults into this area; the first sizeof(Instance)
    // bytes are left to that constructor.
    if (size > sizeof(Instance))
        std::memset(static_cast<uint8_t*>(memory) + sizeof(Instance), 0, size - sizeof(Instance));
    result.AdoptObject(new (memory) Instance(traits));
}

void InstanceTraits::RunConstructor(Object& instance, unsigned argc, const Value* argv)
{
    instance.AS3Constructor(argc, argv);
}

// Gives traits a method under the interface's namespace for each method or accessor of the
// interfaces listed here, so calls made through the interface find it. An interface that can't be
// resolved raises a VerifyError. False means the work stopped part way, with earlier additions
// kept.
bool InstanceTraits::AddInterfaces(GcObject*, Traits& traits)
{
    VM& vm = *pVM;
    for (uint64_t n = 0; n < Interfaces.GetSize(); ++n)
    {
        ClassTraits* iface = vm.ResolveClassByMultiname(GetAppDomain(), Interfaces[n]);
        if (!iface || !iface->HasInstanceTraits())
        {
            vm.ThrowVerifyError(FormatErrorText(1014, vm));
            return false;
        }
        InstanceTraits& it = iface->GetInstanceTraits();
        VTable& ivt = it.GetVTable();
        for (uint64_t i = 0; i < it.GetSlotCount(); ++i)
        {
            SlotInfo& slot = it.GetSlotInfo(int64_t(i));
            const SlotInfo::BindingKind kind = slot.GetBindingType();
            // Skips data slots, which are numbered below BT_Code, as well as slots without a
            // namespace or a table entry.
            if (kind < SlotInfo::BT_Code || !slot.GetNamespace() || slot.GetValueInd() < 0) continue;
            Namespace& ns = *slot.GetNamespace();
            ns.SetIsInterface(true);
            ASStringNode* name = it.GetSlots().GetSlotName(int64_t(i));
            // The class's own public method of that name implements the interface method.
            int64_t own = traits.GetSlots().FindSlotIndex(name, vm.GetPublicNamespace());
            const VTable* source = &ivt;
            int32_t index = slot.GetValueInd();
            // The kinds must be equal, not just the names: a class with only a getter does not
            // match a get/set pair, and the interface's own entries are then used.
            if (own >= 0 && traits.GetSlotInfo(own).GetBindingType() == kind)
            {
                source = &traits.GetVTable();
                index = traits.GetSlotInfo(own).GetValueInd();
            }
            const bool both = kind == SlotInfo::BT_GetSet;
            // Copies: adding a method may move the table the entries live in.
            const Value first(source->GetRaw(index));
            // Accessors take two neighbouring entries, getter first. A pair at index 4 has its
            // getter at 4 and its setter at 5, and a setter alone is likewise read from index + 1.
            const Value second(both || kind == SlotInfo::BT_Set ? source->GetRaw(index + 1) : Value());
            if (kind == SlotInfo::BT_Code || kind == SlotInfo::BT_Get || both)
                if (!traits.AddMethod(name, ns, first, kind == SlotInfo::BT_Code ? kind : SlotInfo::BT_Get))
                    return false;
            if (kind == SlotInfo::BT_Set || both)
                if (!traits.AddMethod(name, ns, second, SlotInfo::BT_Set)) return false;
        }
    }
    return true;
}

void* InstanceTraits::AllocInstance()
{
    // Blocks in this list were put there by Instance::Delete for instances of these same traits,
    // so they already have the right size. Their contents are stale, as fresh heap memory may be.
    if (void* block = PopRecycledBlock()) return block;
    AllocInfo info(Stat_VM_Instance);
    MemoryHeap* heap = pVM->GetHeap() ? pVM->GetHeap() : Memory::GetGlobalHeap();
    return heap->Alloc(InstanceSize, &info);
}

// Lists the slots that need a default at birth and a release at death: values, object references
// and strings. The list is kept until the VM's layout epoch differs from the recorded one. The key
// is stored only after a full pass, so an incomplete list is not taken for a finished one.
const ArrayPOD<InstanceTraits::LaidOutSlot>& InstanceTraits::GetLaidOutSlots() const
{
    const uint64_t key = pVM->GetLayoutEpoch();
    if (key == LaidOutKey) return LaidOut;
    LaidOut.Clear();
    for (uint64_t i = 0; i < GetSlotCount(); ++i)
    {
        const SlotInfo& slot = GetSlotInfo(int64_t(i));
        const int kind = slot.GetBindingType();
        if (!slot.IsLaidOut() || slot.GetValueInd() < 0) continue;
        if (kind == SlotInfo::BT_Value || kind == SlotInfo::BT_ObjectAS || kind == SlotInfo::BT_String)
            if (!LaidOut.PushBack(LaidOutSlot{slot.GetValueInd(), kind})) return LaidOut; // retried next time
    }
    LaidOutKey = key;
    return LaidOut;
}

// Reports the references held in an instance's slots to the collector. Its cached list differs
// from GetLaidOutSlots: strings are left out, while value-array entries and native object pointers
// are included. It therefore has its own key, although both follow the same epoch.
void InstanceTraits::ForEachInstanceSlot_GC(RefCountCollector* collector, GcVisitor visitor,
                                            Object& instance) const
{
    const uint64_t key = VM::GetLayoutEpoch();
    if (key != CollectedKey)
    {
        Collected.Clear();
        bool complete = true;
        for (uint64_t i = 0; i < GetSlotCount() && complete; ++i)
        {
            const SlotInfo& slot = GetSlotInfo(int64_t(i));
            const int kind = slot.GetBindingType();
            if (!slot.IsLaidOut() || slot.GetValueInd() < 0) continue;
            if (kind == SlotInfo::BT_Value || kind == SlotInfo::BT_ValueArray ||
                kind == SlotInfo::BT_ObjectAS || kind == SlotInfo::BT_ObjectCpp)
                complete = Collected.PushBack(LaidOutSlot{slot.GetValueInd(), kind});
        }
        if (!complete)
        {
            // Without room for the list the slots are walked as they stand.
            Collected.Clear();
            WalkSlots_GC(collector, visitor, instance);
            return;
        }
        CollectedKey = key;
    }
    uint8_t* mem = instance.GetMemory();
    for (uint64_t i = 0; i < Collected.GetSize(); ++i)
    {
        const LaidOutSlot& slot = Collected[i];
        switch (slot.Kind)
        {
        case SlotInfo::BT_Value:
            reinterpret_cast<Value*>(mem + slot.Offset)->ForEachChild_GC(collector, visitor);
            break;
        // For this kind Offset is an index into the value array, not a byte offset: 3 means the
        // fourth Value. An instance without an array has nothing to visit.
        case SlotInfo::BT_ValueArray:
            if (Value* values = instance.GetValueArray())
                values[slot.Offset].ForEachChild_GC(collector, visitor);
            break;
        case SlotInfo::BT_ObjectAS:
            VisitTaggedWord(collector, visitor, reinterpret_cast<uintptr_t*>(mem + slot.Offset));
            break;
        default:
            reinterpret_cast<SPtr<GcObject>*>(mem + slot.Offset)->Visit(collector, visitor);
            break;
        }
    }
}

void InstanceTraits::InitInstanceSlots(Object& instance) const
{
    uint8_t* mem = instance.GetMemory();
    const ArrayPOD<LaidOutSlot>& slots = GetLaidOutSlots();
    for (uint64_t i = 0; i < slots.GetSize(); ++i)
    {
        // The memory holds no live Value yet, so one is constructed in place; assigning would
        // treat the raw bytes as an old value to dispose of.
        if (slots[i].Kind == SlotInfo::BT_Value)
            new (mem + slots[i].Offset) Value();
        else
            *reinterpret_cast<void**>(mem + slots[i].Offset) = nullptr;
    }
}

void InstanceTraits::ReleaseInstanceSlots(uint8_t* instance) const
{
    const ArrayPOD<LaidOutSlot>& slots = GetLaidOutSlots();
    // Runs in the reverse of the order used for initialisation. The test comes before the
    // decrement, so three slots are visited as 2, 1, 0 and an empty list is skipped without the
    // unsigned index wrapping.
    for (uint64_t i = slots.GetSize(); i-- > 0;)
    {
        uint8_t* field = instance + slots[i].Offset;
        switch (slots[i].Kind)
        {
        case SlotInfo::BT_Value:
            reinterpret_cast<Value*>(field)->~Value();
            break;
        case SlotInfo::BT_ObjectAS:
        {
            uintptr_t& word = *reinterpret_cast<uintptr_t*>(field);
            // The low bits of the word are tags and not part of the address. A word of 0x1001
            // loses its tag and is not released, since that would count the reference down twice;
            // 0x1002 is released as the object at 0x1000; 0 is passed over.
            if (word & 1)
                word &= ~uintptr_t(1); // the collector already discounted it
            else if (auto* p = reinterpret_cast<GcObject*>(word & ~uintptr_t(3)))
                p->Release();
            break;
        }
        // What remains here is a string, the third kind that GetLaidOutSlots collects.
        default:
            if (auto* node = *reinterpret_cast<ASStringNode**>(field)) node->Release();
            break;
        }
    }
}

// ---- Class

Class::Class(ClassTraits& traits) : Object(traits)
{
    // The parent class is read once, here, so its class object must already be registered with its
    // instance traits. Otherwise pParentClass stays null and InitPrototype leaves the parent's
    // methods out.
    if (Traits* parent = traits.GetParent())
    {
        auto* parentTraits = static_cast<ClassTraits*>(parent);
        if (parentTraits->HasInstanceTraits())
            pParentClass = parentTraits->GetInstanceTraits().GetConstructor();
    }
    // This registration is what ClassTraits::GetClass and the constructors of subclasses read.
    if (traits.HasInstanceTraits()) traits.GetInstanceTraits().SetConstructor(this);
}

Class::~Class() = default;

void Class::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Object::ForEachChild_GC(collector, visitor);
    pParentClass.Visit(collector, visitor);
    pPrototype.Visit(collector, visitor);
}

// Calling a class as a function is a cast and takes exactly one argument. The value is coerced
// into a local first, so result is unchanged when an error is raised.
void Class::Call(const Value&, Value& result, unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    if (argc != 1)
    {
        vm.ThrowArgumentError(FormatErrorText(1112, vm));
        return;
    }
    Value coerced;
    if (!GetClassTraits().Coerce(argv[0], coerced))
    {
        vm.ThrowTypeError(FormatErrorText(1034, vm));
        return;
    }
    result.Swap(coerced);
}

// The order is fixed: allocate, check, initialise, then run the AS3 constructor. Until the end the
// object belongs to the local value, so leaving early after a failed check releases it. The class
// must have instance traits.
void Class::Construct(Value& result, unsigned argc, const Value* argv, bool)
{
    VM& vm = GetVM();
    InstanceTraits& it = GetClassTraits().GetInstanceTraits();
    Value made;
    it.MakeObject(made);
    if (made.IsNull())
    {
        vm.ThrowErrorInternal(FormatErrorText(1000, vm), MemoryErrorType);
        return;
    }
    auto& object = *static_cast<Object*>(made.GetObject());
    if (!it.CheckNew(object)) return;
    object.InitInstance(false);
    it.RunConstructor(object, argc, argv);
    // The single reference moves from the local to result without a count change. Marking the
    // local undefined keeps its destructor from releasing the object that result now owns.
    result.AdoptObject(&object);
    made.SetFlags(Value::kUndefined); // the reference went to result
}

Object& Class::GetPrototype()
{
    if (!pPrototype)
    {
        Value made;
        MakePrototype(made);
        // Stored before it is filled, so a GetPrototype call made while the methods are being
        // added gets this object and does not start a second one.
        pPrototype = static_cast<Object*>(made.GetObject());
        InitPrototype(*pPrototype);
    }
    return *pPrototype;
}

// Works from the root class down. For C extending B extending A, the methods and constructor
// property of A come first, then B's, then C's, so the last constructor property set names the
// class whose prototype this is.
void Class::InitPrototype(Object& prototype)
{
    if (pParentClass) pParentClass->InitPrototype(prototype);
    AddMethodsToPrototype(prototype);
    AddConstructorProperty(prototype, *this);
}

void Class::AddMethodsToPrototype(Object& prototype)
{
    InstanceTraits& it = GetClassTraits().GetInstanceTraits();
    const VTable& vt = it.GetVTable();
    for (uint64_t i = 0; i < it.GetSlotCount(); ++i)
    {
        const SlotInfo& slot = it.GetSlotInfo(int64_t(i));
        // Takes plain methods that have a table entry; accessors and data slots are left out.
        if (slot.GetBindingType() != SlotInfo::BT_Code || slot.GetValueInd() < 0) continue;
        // A prototype's names are public: a private, protected or internal method there would be
        // reachable from any code.
        const Namespace* ns = slot.GetNamespace();
        if (ns && ns->GetKind() != NS_Public) continue;
        Value function;
        MakePrototypeFunction(vt.GetRaw(slot.GetValueInd()), function);
        if (function.IsUndefined()) continue;
        // Marked as not enumerable, so a for-in loop over an object does not list the methods of
        // its prototype.
        prototype.AddDynamicValue(it.GetSlots().GetSlotNameAddRef(int64_t(i)), function,
                                  DynAttrHash::AttrCode_DontEnum);
    }
}

// The prototype chains on to the base class's prototype.
void Class::MakePrototype(Value& result)
{
    // Asking the base for its prototype builds that one first if needed, so the whole chain comes
    // into being from the root down. A class with no base, or one that is its own base, gets a
    // plain Object instance.
    ClassTraits* baseTraits = GetBaseClassTraits(GetClassTraits());
    Class* base = baseTraits ? baseTraits->GetClass() : nullptr;
    if (!base || base == this)
    {
        GetVM().GetClassTraitsObject().GetInstanceTraits().MakeObject(result);
        return;
    }
    SPtr<Object> made = MakeLinkedObject(GetVM(), base->GetPrototype());
    if (made) result.SetObject(made.GetPtr());
}

namespace
{

// Its chain goes on from the link: look-ups, instanceof, isPrototypeOf and enumeration.
class LinkedObject final : public Instance
{
public:
    LinkedObject(InstanceTraits& traits, Object& link) : Instance(traits), pLink(&link) {}
    // The inherited test would answer true for this type just because it is not exactly Instance.
    // The one thing it adds is the link, which is reported to the collector below, so the host
    // binding alone decides.
    bool HasOutsideHoldings() const override { return GetHostBinding() != nullptr; }

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override
    {
        Instance::ForEachChild_GC(collector, visitor);
        pLink.Visit(collector, visitor);
    }
    // Larger than the traits' blocks: never recycled into them.
    void Delete() override { delete this; }
    Object* GetPrototypeLink() const override { return pLink.GetPtr(); }

private:
    SPtr<Object> pLink;
};

} // namespace

// Returns null when neither route leads to a base, which MakePrototype takes as the root of the
// chain. The second route needs the base's class object to exist already.
ClassTraits* GetBaseClassTraits(ClassTraits& ct)
{
    if (Traits* parent = ct.GetParent()) return static_cast<ClassTraits*>(parent);
    // Script class traits keep no parent: the base is the class of their instance traits' parent.
    Traits* base = ct.HasInstanceTraits() ? ct.GetInstanceTraits().GetParent() : nullptr;
    Class* c = base ? base->GetConstructor() : nullptr;
    return c ? &c->GetClassTraits() : nullptr;
}

SPtr<Object> MakeLinkedObject(VM& vm, Object& link)
{
    InstanceTraits& traits = vm.GetClassTraitsObject().GetInstanceTraits();
    Class* objectClass = traits.GetConstructor();
    // A plain object already chains to Object's prototype, so no separate link has to be stored
    // for it.
    if (objectClass && &link == &objectClass->GetPrototype()) return vm.MakeObject();
    MemoryHeap* heap = vm.GetHeap() ? vm.GetHeap() : Memory::GetGlobalHeap();
    SPtr<Object> made;
    made.SetNoAddRef(new (heap) LinkedObject(traits, link));
    return made;
}

void Class::MakePrototypeFunction(const Value& entry, Value& result)
{
    GetVM().MakeMethodFunction(result, entry, this);
}

// ---- Instance

Instance::Instance(InstanceTraits& traits) : Object(traits)
{
    // Done in the base constructor, so the slots hold valid defaults before the members of a
    // derived native class are constructed.
    traits.InitInstanceSlots(*this);
}

Instance::~Instance()
{
    // The slots are not C++ members, so nothing else would release them. The traits can still be
    // reached here, because the Object part that holds them is destroyed after this body.
    GetInstanceTraits().ReleaseInstanceSlots(GetMemory());
}

void Instance::Delete()
{
    InstanceTraits* traits = &GetInstanceTraits();
    // A count of 1 means this instance holds the last reference, so the traits would go with it
    // and could not keep the block. A tagged traits pointer also takes the ordinary delete. The
    // traits pointer is read beforehand because the object is gone once its destructor has run.
    if (traits->GetRefCount() > 1 && !pTraits.IsTagged())
    {
        // The class lives on: keep the block for its next instance.
        this->~Instance();
        traits->PushRecycledBlock(this);
        return;
    }
    delete this;
}

bool Instance::HasOutsideHoldings() const
{
    // A type derived in C++ may hold references that the slot walk knows nothing about, so
    // anything other than a plain Instance counts as having some.
    return GetHostBinding() || typeid(*this) != typeid(Instance);
}

// Using new on an ordinary instance raises a TypeError; creating objects is the job of
// Class::Construct.
void Instance::Construct(Value&, unsigned, const Value*, bool)
{
    VM& vm = GetVM();
    vm.ThrowTypeError(FormatErrorText(1115, vm));
}

// ---- the native-class pattern

MemoryHeap* Detail::ClassHeap(VM& vm)
{
    return vm.GetHeap() ? vm.GetHeap() : Memory::GetGlobalHeap();
}

bool Detail::ClassBuildFailed(VM& vm)
{
    // Traits constructors have no return value, so a failure such as an unresolved interface shows
    // up as the VM's pending exception.
    return vm.IsException();
}

} // namespace Lodestone::Fx::AS3
