/*
 * Turns the class, script and activation records of an ABC file into live traits, class objects
 * and script globals, and runs their initialisers. Initialize sets a class up from its base down:
 * instance traits with members and interfaces first, then static traits. MakeClass calls it,
 * builds the class object, stores the scopes for the methods and runs the static initialiser. The
 * records of a trait list serve twice: AddAbcTraits makes slots and method entries from them, and
 * SetInitialSlotValues later matches slots to them by address. New instances copy their slots from
 * a template object before the constructor body runs, and a script's global runs its initialiser
 * when a look-up first finds one of its slots.
 */
#include "fx/as3/vm/ScriptClasses.h"

#include "fx/as3/vm/AbcNames.h"
#include "fx/as3/vm/VM.h"
#include "kernel/MemoryHeap.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace
{

// Traits of these kinds take a slot in the object's own memory and count towards its layout.
// Methods, getters and setters take entries in the method table instead.
bool IsDataTrait(uint8_t kind)
{
    return kind == AbcTrait_Slot || kind == AbcTrait_Class || kind == AbcTrait_Function ||
           kind == AbcTrait_Const;
}

MemoryHeap* HeapOf(VM& vm)
{
    // Falls back to the global heap when the machine has none of its own, so callers never get a
    // null heap from the machine.
    return vm.GetHeap() ? vm.GetHeap() : Memory::GetGlobalHeap();
}

// The namespace a trait or class name is declared in (a name with a set has none: public).
Namespace& NameNamespace(VMAbcFile& file, const AbcMultiname& record)
{
    // A set offers several candidates and a run-time namespace is only known from the stack, so
    // neither kind names one namespace to declare in. Entry 0 of the pool is used for both.
    if (record.Kind & (AbcMn_NamespaceSet | AbcMn_RTNamespace)) return file.GetInternedNamespace(0);
    return file.GetMultinameNamespace(record);
}

// The declared type of a slot or const trait; null for the any type or a type not (yet) known.
ClassTraits* DeclaredType(VMAbcFile& file, uint32_t typeIndex)
{
    // Index 0 is how ABC writes the any type where a type name is expected, so it is sorted out
    // before the pool is read.
    if (typeIndex == 0) return nullptr;
    if (Detail::IsAnyAbcMultiname(file.GetMultiname(typeIndex))) return nullptr;
    // A null answer may come with an exception pending, which PlaceSlot tests for right after the
    // call.
    return file.GetClassTraitsOfMultiname(typeIndex);
}

// Declares one data trait at a zero-based slot number, then settles how its value is stored and
// typed. A false return leaves an exception pending, either the VerifyError raised here or one
// from resolving the type.
bool PlaceSlot(VMAbcFile& file, Traits& traits, const AbcTraitInfo& item, uint64_t number, uint64_t bound)
{
    VM& vm = file.GetVM();
    const AbcMultiname& record = file.GetMultiname(item.Name);
    const ASString name = file.GetInternedString(uint32_t(record.Name > 0 ? record.Name : 0));
    Namespace& ns = NameNamespace(file, record);
    const uint8_t kind = item.GetKind();
    // Class and const slots are declared read-only. A function trait stays writable, although it
    // is a data trait too.
    const bool readOnly = kind == AbcTrait_Class || kind == AbcTrait_Const;
    SlotInfo* slot = traits.AddSlotAtIndex(number, bound, name.GetNode(), &ns, &file, &item, readOnly);
    if (!slot)
    {
        vm.ThrowVerifyError(FormatErrorText(1107, vm));
        return false;
    }
    ClassTraits* type = nullptr;
    if (kind == AbcTrait_Slot || kind == AbcTrait_Const)
    {
        type = DeclaredType(file, item.Index);
        if (vm.IsException()) return false;
    }
    else if (kind == AbcTrait_Class)
        type = file.FindClassOfIndex(item.Index);
    // The any type is told apart from a type that failed to resolve, since both leave type null. A
    // slot with type index 0 binds as a plain value, while a slot naming a class that is not
    // defined yet goes through GetBindingType with null.
    const bool any = kind == AbcTrait_Function ||
                     ((kind == AbcTrait_Slot || kind == AbcTrait_Const) &&
                      (item.Index == 0 || Detail::IsAnyAbcMultiname(file.GetMultiname(item.Index))));
    slot->SetBindingType(any ? SlotInfo::BT_Value : SlotInfo::BindingKind(Traits::GetBindingType(vm, type)));
    // The class of Class stands for the any type; a type not known yet stays unset.
    if (any)
        slot->SetDataType(vm.GetClassTraits(VM::Core_Class));
    else if (type)
        slot->SetDataType(type);
    return true;
}

bool IsFreePosition(const Traits& traits, uint64_t number)
{
    // Numbers count from the first slot added after construction, so the slots present at
    // construction come on top. With 4 of those, number 2 is index 6.
    const uint64_t index = number + traits.GetSlotCountAtConstruction();
    // A position past the end of the table has not been created yet, so nothing can hold it.
    if (index >= traits.GetSlotCount()) return true;
    // Positions skipped by an explicit slot id hold unnamed placeholders without a namespace.
    return traits.GetSlotInfo(int64_t(index)).GetNamespace() == nullptr;
}

void DefaultValueOf(VM& vm, const SlotInfo& slot, Value& result)
{
    // The starting value of a slot whose trait gives none depends on the binding type alone.
    switch (slot.GetBindingType())
    {
    case SlotInfo::BT_Boolean:
        result.SetBool(false);
        break;
    case SlotInfo::BT_Int:
        result.SetInt(0);
        break;
    case SlotInfo::BT_UInt:
        result.SetUInt32(0);
        break;
    case SlotInfo::BT_Number:
        // ActionScript 3 starts a Number at NaN, unlike int and uint, which start at 0.
        result.SetNumber(std::numeric_limits<double>::quiet_NaN());
        break;
    case SlotInfo::BT_String:
    case SlotInfo::BT_ObjectAS:
    case SlotInfo::BT_ObjectCpp:
        result.SetNull();
        break;
    default:
        // Untyped slots end up here and start as undefined rather than null.
        result.Assign(Value::GetUndefined());
        break;
    }
    (void)vm;
}

// The number of static traits of a class.
uint32_t StaticTraitCount(VMAbcFile& file, uint32_t classIndex)
{
    const AbcFile& abc = file.GetAbcFile();
    // The UserDefined constructor calls this while setting up its base, and an index past the
    // table answers 0 instead of being read.
    if (classIndex >= abc.ClassInfos.GetSize()) return 0;
    AbcFileReader reader = abc.GetReader(abc.ClassInfos[classIndex]);
    AbcClassInfo info;
    reader.ReadClassInfoStart(&info);
    return info.TraitCount;
}

// Runs one method body in a frame of its own to its end.
bool RunBody(VMAbcFile& file, int32_t body, Object* global, Traits* origin, const Value& self,
             const Value* scope, uint64_t scopeSize)
{
    VM& vm = file.GetVM();
    // A negative index means that the method has no code. There is nothing to run, and that counts
    // as success.
    if (body < 0) return true;
    // Holds the return value, which nobody reads. The frame is given its address, so it has to
    // live until the loop has returned.
    Value result;
    if (!vm.AddFrame(Value::GetUndefined(), file, body, &result, global, scope, scopeSize, origin, self, 0,
                     nullptr, true))
        return false;
    // The body runs to its end here, so its effects are in place for the caller. An exception it
    // let out is still pending and turns the answer into false.
    vm.InterpretLoop(1);
    return !vm.IsException();
}

// ---- overrides

// Type names nest this deep at most when compared by name (deeper ones compare unequal).
constexpr unsigned MaxTypeNameCompareDepth = 16;

// The local name of a pool entry (the empty string for a run-time name).
ASStringNode* LocalNameNode(VMAbcFile& file, const AbcMultiname& record)
{
    if (record.Kind & AbcMn_RTName) return file.GetInternedString(0).GetNode();
    // A Name of 0 or below maps to string 0. The strings are interned, so callers compare the
    // nodes by address, even between two files.
    return file.GetInternedString(uint32_t(record.Name > 0 ? record.Name : 0)).GetNode();
}

// Two type names of method signatures (of one file or two) name the same type: the same class when
// both resolve, else the same name (a class not defined yet or not seen from one file's domain,
// "void"). False with an exception pending when resolving raised one.
bool SameTypeName(VMAbcFile& a, uint32_t indexA, VMAbcFile& b, uint32_t indexB, bool& same,
                  unsigned depth = 0)
{
    // The return value and same are separate answers. Each bare "return true" below leaves same at
    // this false and so reports a plain mismatch, not an error.
    same = false;
    // One entry of one file needs no resolving to equal itself.
    if (&a == &b && indexA == indexB) return (same = true);
    const AbcMultiname& ra = a.GetMultiname(indexA);
    const AbcMultiname& rb = b.GetMultiname(indexB);
    const bool anyA = Detail::IsAnyAbcMultiname(ra), anyB = Detail::IsAnyAbcMultiname(rb);
    // The comma form sets same and still returns true. The any type matches only itself, so "*"
    // against a class is a mismatch.
    if (anyA || anyB) return (same = anyA == anyB, true);
    VM& vm = a.GetVM();
    ClassTraits* ca = vm.GetClassTraits(a, ra);
    // Tested after each look-up, so that the second one does not start with the error of the first
    // pending.
    if (vm.IsException()) return false;
    ClassTraits* cb = vm.GetClassTraits(b, rb);
    if (vm.IsException()) return false;
    // Two resolved classes are compared by identity and their names no longer matter, so classes
    // of the same name from two domains differ. The comparison by name below is for the case where
    // at least one did not resolve.
    if (ca && cb) return (same = ca == cb, true);
    if (ra.Kind != rb.Kind || LocalNameNode(a, ra) != LocalNameNode(b, rb)) return true;
    // A negative TypeParam means that the name has no parameter, so a parameterised vector type
    // does not match its bare base.
    if ((ra.TypeParam >= 0) != (rb.TypeParam >= 0)) return true;
    if (!(ra.Kind & (AbcMn_NamespaceSet | AbcMn_RTNamespace)))
    {
        // Only the base's namespace: a type name's joined one would mix in its parameter's.
        const Namespace& na = a.GetInternedNamespace(uint32_t(ra.Index > 0 ? ra.Index : 0));
        const Namespace& nb = b.GetInternedNamespace(uint32_t(rb.Index > 0 ? rb.Index : 0));
        // Compared by kind and URI rather than by object address, so that namespaces interned by
        // two different files can match.
        if (na.GetKind() != nb.GetKind() || na.GetUri().GetNode() != nb.GetUri().GetNode()) return true;
    }
    if (ra.TypeParam < 0) return (same = true);
    // A vector of vectors is compared one level per call: the base here, then the parameter at
    // depth + 1. The limit also ends the recursion when a pool entry's parameter leads back to the
    // entry itself.
    if (depth >= MaxTypeNameCompareDepth) return true;
    return SameTypeName(a, uint32_t(ra.TypeParam), b, uint32_t(rb.TypeParam), same, depth + 1);
}

// The two methods take as many parameters of the same types and answer the same type.
bool SameSignature(VMAbcFile& a, uint32_t methodA, VMAbcFile& b, uint32_t methodB, bool& same)
{
    same = false;
    const AbcFile& abcA = a.GetAbcFile();
    const AbcFile& abcB = b.GetAbcFile();
    // An index past either table leaves same false without an exception, and so does a record that
    // cannot be read further down. CheckOverride turns that into its own Error 1053.
    if (methodA >= abcA.MethodInfos.GetSize() || methodB >= abcB.MethodInfos.GetSize()) return true;
    AbcMethodInfo infoA, infoB;
    AbcFileReader readerA = abcA.GetReader(abcA.MethodInfos[methodA]);
    AbcFileReader readerB = abcB.GetReader(abcB.MethodInfos[methodB]);
    if (!readerA.ReadMethodInfo(&infoA) || !readerB.ReadMethodInfo(&infoB)) return true;
    if (infoA.ParamCount != infoB.ParamCount) return true;
    // A mismatch and a pending exception both end the comparison here. The returned value tells
    // them apart: true for a mismatch, false for an exception.
    if (!SameTypeName(a, infoA.ReturnType, b, infoB.ReturnType, same) || !same)
        return !a.GetVM().IsException();
    // The return types matched, so same is true at this point and stays true for methods without
    // parameters.
    AbcFileReader typesA = abcA.GetReader(infoA.ParamTypesPos);
    AbcFileReader typesB = abcB.GetReader(infoB.ParamTypesPos);
    for (uint32_t i = 0; i < infoA.ParamCount; ++i)
    {
        // The two readers advance in step, one type index from each file per round, so both must
        // be read before any early return.
        const uint32_t typeA = typesA.ReadU30(), typeB = typesB.ReadU30();
        if (!SameTypeName(a, typeA, b, typeB, same) || !same) return !a.GetVM().IsException();
    }
    return true;
}

// A method that takes the place of a base class's script method must keep its signature: calls
// bound to the base's entry move their arguments, converted to the base's types, into the
// override's registers as they are. Native bases are left out: their calls are never bound.
bool CheckOverride(VMAbcFile& file, Traits& traits, const AbcTraitInfo& item, ASStringNode* name,
                   Namespace& ns, SlotInfo::BindingKind kind)
{
    const int64_t index = traits.GetSlots().FindSlotIndex(name, ns);
    // Nothing of this name and namespace exists yet, so the method is new and overrides nothing.
    if (index < 0) return true;
    const SlotInfo& slot = traits.GetSlotInfo(index);
    const SlotInfo::BindingKind existing = slot.GetBindingType();
    // A getter and a setter share one name. Adding either where the other, or both, already stand
    // is therefore no clash of kinds.
    const bool accessor = existing >= SlotInfo::BT_Get && existing <= SlotInfo::BT_GetSet &&
                          (kind == SlotInfo::BT_Get || kind == SlotInfo::BT_Set);
    if ((existing != kind && !accessor) || slot.GetValueInd() < 0) return true;
    VTable& vt = traits.GetVTable();
    const uint64_t at = uint64_t(slot.GetValueInd()) + (kind == SlotInfo::BT_Set ? 1 : 0);
    if (at >= vt.GetSize()) return true;
    const Value& entry = vt.GetRaw(int32_t(at));
    if (entry.GetKind() != Value::kMethodInd) return true;
    // W1 holds the traits that declared the method, as AddAbcTraits stored them.
    Traits* declaring = entry.GetPayload().W1.pTraits;
    // An entry of these same traits is a repeat within the class, and an interface's entry is not
    // a base class method. Neither sets a signature to keep.
    if (!declaring || declaring == &traits || declaring->IsInterface()) return true;
    auto* baseFile = static_cast<VMAbcFile*>(declaring->GetVMAbcFile());
    if (!baseFile) return true;
    VM& vm = file.GetVM();
    bool same = false;
    // The method index in W0 belongs to the declaring file, which may be another than this one, so
    // each index is passed along with its own file.
    if (!SameSignature(*baseFile, uint32_t(entry.GetPayload().W0.Index), file, item.Index, same))
        return false;
    if (same) return true;
    const ASString className = traits.GetQualifiedName(true);
    // The text is put together by hand so that it names the method and the overriding class, for
    // instance "Error #1053: Illegal override of draw in Circle."
    String text("Error #1053: Illegal override of ");
    text.AppendString(name->pText);
    text.AppendString(" in ");
    text.AppendString(className.ToCStr());
    text.AppendString(".");
    vm.ThrowVerifyError(VM::Error(1053, vm.GetStringManager().CreateString(text.ToCStr())));
    return false;
}

// The arguments copied for a frame, which takes them over; false, with Error 1000 raised, when memory
// runs out.
bool CopyFrameArguments(VM& vm, unsigned argc, const Value* argv, Value*& args)
{
    // The block is raw memory filled by placement copies, so a caller has to run DestroyArray over
    // the same argc and then free it. With argc 0 the result is true and args is null.
    args = argc ? static_cast<Value*>(Memory::Alloc(sizeof(Value) * argc)) : nullptr;
    if (argc && !args)
    {
        vm.ThrowError(FormatErrorText(1000, vm));
        return false;
    }
    for (unsigned i = 0; i < argc; ++i)
        new (args + i) Value(argv[i]);
    return true;
}

} // namespace

// ---- trait lists

bool AbcTraitList::Read(VMAbcFile& file, uint32_t count, uint32_t position)
{
    // Cleared first, so that an empty or failed read leaves a list of size 0.
    pItems = nullptr;
    Count = 0;
    if (count == 0) return true;
    // Slots keep the addresses of these records, and SetInitialSlotValues compares them later. The
    // records must therefore not move or go away while the traits are in use.
    AbcTraitInfo* items = file.AllocTraitRecords(count);
    if (!items) return false;
    AbcFileReader reader = file.GetAbcFile().GetReader(position);
    for (uint32_t i = 0; i < count; ++i)
        reader.ReadTraitInfo(&items[i]);
    // The list is published only after the loop has gone through all its records.
    pItems = items;
    Count = count;
    return true;
}

// Adds a trait list in three passes: data traits with an explicit slot id, then data traits
// without one in the positions left over, then methods and accessors. The slots are laid out from
// baseSize on, which is the parent's instance size or the size of the bare C++ object. The first
// failure ends the work and leaves what was already added in place.
bool AddAbcTraits(VMAbcFile& file, Traits& traits, const AbcTraitList& list, uint32_t baseSize)
{
    VM& vm = file.GetVM();
    uint64_t dataCount = 0;
    uint64_t methodEntries = 0; // a method takes one table entry, an accessor at most two
    for (uint32_t i = 0; i < list.GetSize(); ++i)
    {
        const uint8_t kind = list[i].GetKind();
        if (IsDataTrait(kind))
            ++dataCount;
        else if (kind == AbcTrait_Method)
            ++methodEntries;
        else if (kind == AbcTrait_Getter || kind == AbcTrait_Setter)
            methodEntries += 2;
    }
    // Counts the slots gained since construction. With none so far and a list of 3 slots and 2
    // methods, the bound below is 5, so ids 1 to 5 map to numbers 0 to 4.
    const uint64_t placed = traits.GetSlotCount() - traits.GetSlotCountAtConstruction();
    // Slot ids may go up to the number of traits in the list, methods included: compilers number
    // slots and methods together. Each trait adds at most one slot, and placeholders only fill
    // positions below the bound.
    const uint64_t bound = placed + list.GetSize();
    if (!traits.GetSlots().Reserve(traits.GetSlots().GetOwnCount() + list.GetSize())) return false;

    // Explicit slot ids first: a later trait with the same id replaces the earlier one.
    for (uint32_t i = 0; i < list.GetSize(); ++i)
    {
        const AbcTraitInfo& item = list[i];
        if (!IsDataTrait(item.GetKind()) || item.Id == 0) continue;
        if (!PlaceSlot(file, traits, item, uint64_t(item.Id) - 1, bound)) return false;
    }
    // Traits without an id fill the gaps in list order. With three slots of ids 2, 0 and 0, the
    // first pass puts the first at number 1. The other two then get 0, which is only a placeholder
    // so far, and 2, since 1 is taken.
    uint64_t next = 0;
    for (uint32_t i = 0; i < list.GetSize(); ++i)
    {
        const AbcTraitInfo& item = list[i];
        if (!IsDataTrait(item.GetKind()) || item.Id != 0) continue;
        while (next < bound && !IsFreePosition(traits, next))
            ++next;
        if (!PlaceSlot(file, traits, item, next++, bound)) return false;
    }
    // The layout needs the binding type of each slot, so it waits until both data passes are done.
    // Without data traits it is left out, and the instance size stays as it was.
    if (dataCount) traits.LayoutSlots(baseSize);

    // Room for the largest number of entries the list can need is made before the first method is
    // added.
    if (methodEntries && !traits.ReserveVTable(methodEntries)) return false;
    const ASString traitsName = traits.GetName();
    for (uint32_t i = 0; i < list.GetSize(); ++i)
    {
        const AbcTraitInfo& item = list[i];
        const uint8_t kind = item.GetKind();
        if (kind != AbcTrait_Method && kind != AbcTrait_Getter && kind != AbcTrait_Setter) continue;
        const AbcMultiname& record = file.GetMultiname(item.Name);
        const ASString name = file.GetInternedString(uint32_t(record.Name > 0 ? record.Name : 0));
        Value method;
        // A method reference is put together by hand: the kind, the method's index in this file
        // and the traits that declare it. CheckOverride reads the last two back when a derived
        // class replaces the entry. The whole word is zeroed before the index goes in.
        method.SetFlags(Value::kMethodInd);
        method.GetPayload().W0.Bits = 0;
        method.GetPayload().W0.Index = item.Index;
        method.GetPayload().W1.pTraits = &traits;
        const SlotInfo::BindingKind binding = kind == AbcTrait_Method   ? SlotInfo::BT_Code
                                              : kind == AbcTrait_Getter ? SlotInfo::BT_Get
                                                                        : SlotInfo::BT_Set;
        Namespace& ns = NameNamespace(file, record);
        // The check looks at the inherited entry, which AddMethod is about to replace, so it has
        // to come first.
        if (!CheckOverride(file, traits, item, name.GetNode(), ns, binding)) return false;
        if (!traits.AddMethod(name.GetNode(), ns, method, binding))
        {
            // A method over a data slot of the same name.
            vm.ThrowVerifyError(FormatErrorText(1053, vm));
            return false;
        }
        if (!file.SetMethodDisplayName(item.Index, traitsName, name)) return false;
    }
    return true;
}

// Writes the starting values of slot and const traits into an object. It serves class objects for
// their statics, script globals, and the template instance once per class level. Class and
// function traits are passed over.
bool SetInitialSlotValues(VMAbcFile& file, Traits& traits, const AbcTraitList& list, Object& object)
{
    VM& vm = file.GetVM();
    bool ok = true;
    // Has to be paired with LeaveInitProperty. That is why failures leave the loop through ok
    // instead of returning from inside it.
    vm.EnterInitProperty();
    for (uint32_t i = 0; ok && i < list.GetSize(); ++i)
    {
        const AbcTraitInfo& item = list[i];
        if (item.GetKind() != AbcTrait_Slot && item.GetKind() != AbcTrait_Const) continue;
        const AbcMultiname& record = file.GetMultiname(item.Name);
        const ASString name = file.GetInternedString(uint32_t(record.Name > 0 ? record.Name : 0));
        // The slot is looked up by name because its position depends on explicit ids and gaps, not
        // on its place in the list.
        const int64_t index = traits.GetSlots().FindSlotIndex(name.GetNode(), NameNamespace(file, record));
        if (index < 0) continue;
        const SlotInfo& slot = traits.GetSlotInfo(index);
        // A trait whose slot a later trait took over has no slot of its own.
        if (slot.GetAbcTrait() != &item || slot.GetValueInd() < 0) continue;
        Value value;
        // A slot of a type not known yet keeps its zeroed (null) memory.
        if (item.ValueIndex == 0 && !slot.GetDataType(vm)) continue;
        // A ValueIndex of 0 means that the trait gives no value. ValueKind only counts when the
        // index is set.
        if (item.ValueIndex == 0)
            DefaultValueOf(vm, slot, value);
        else
        {
            // A trait's value is stored as a kind and an index, like the default of an optional
            // parameter, so it goes through the same decoding.
            AbcOptionDetail detail;
            detail.Kind = item.ValueKind;
            detail.Index = item.ValueIndex;
            ok = file.GetOptionValue(value, detail);
            if (!ok) break;
        }
        ok = slot.SetSlotValue(vm, value, &object);
    }
    vm.LeaveInitProperty();
    return ok;
}

// ---- ClassTraits::UserDefined

ClassTraits::UserDefined::UserDefined(VMAbcFile& file, uint32_t classIndex, const ClassTraits* rootSource)
    : ClassTraits(file.GetVM(), nullptr, StaticTraitCount(file, classIndex), rootSource), pFile(&file),
      ClassIndex(classIndex), Name(file.GetVM().GetStringManager().CreateEmptyString())
{
    Flags |= Flag_AbcDefined;
    // Only the head of the record is read, for the name and namespace. The base class, members and
    // statics wait for Initialize.
    AbcFileReader reader = file.GetAbcFile().GetReader(file.GetAbcFile().InstanceInfos[classIndex]);
    AbcInstanceInfo head;
    reader.ReadInstanceInfoHead(&head);
    const AbcMultiname& record = file.GetMultiname(head.Name);
    Name = file.GetInternedString(uint32_t(record.Name > 0 ? record.Name : 0));
    pNs = &NameNamespace(file, record);
}

ClassTraits::UserDefined::~UserDefined() = default;

// The collector has to be told of each counted reference held here. One left out would look like a
// reference from outside and keep a cycle of traits and file alive.
void ClassTraits::UserDefined::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    ClassTraits::ForEachChild_GC(collector, visitor);
    pFile.Visit(collector, visitor);
    pNs.Visit(collector, visitor);
}

ASString ClassTraits::UserDefined::GetName() const
{
    return Name;
}

// True with a null parent means that the class names no base at all. False means that an exception
// is pending.
bool ClassTraits::UserDefined::ResolveParent(ClassTraits*& parent)
{
    parent = nullptr;
    VMAbcFile& file = *pFile;
    AbcFileReader reader = file.GetAbcFile().GetReader(file.GetAbcFile().InstanceInfos[ClassIndex]);
    AbcInstanceInfo head;
    reader.ReadInstanceInfoHead(&head);
    if (head.SuperName == 0) return true;
    const AbcMultiname& record = file.GetMultiname(head.SuperName);
    // The any type cannot be a base. It is not resolved, so it ends in the same error as a class
    // that is not found.
    if (!Detail::IsAnyAbcMultiname(record)) parent = pVM->GetClassTraits(file, record);
    if (parent) return true;
    // As for an interface: a base class that is nowhere to be found.
    if (!pVM->IsException()) pVM->ThrowVerifyError(FormatErrorText(1014, *pVM));
    return false;
}

// Sets the class up once; when it is done, later calls return at once. Bases and interfaces are
// initialised from within, so the call recurses along the inheritance graph. A failure puts State
// back to State_None.
bool ClassTraits::UserDefined::Initialize()
{
    VM& vm = *pVM;
    if (vm.IsException()) return false;
    if (State == State_Done) return true;
    if (State == State_SettingUp)
    {
        // Met again while its own set-up runs: the inheritance is cyclic.
        vm.ThrowVerifyError(FormatErrorText(1001, vm));
        return false;
    }
    // The count is kept in the file and covers the nested set-ups of its classes. A very long
    // chain of bases or interfaces ends in Error 1023 instead of using up the native stack.
    uint32_t& depth = pFile->GetSetupDepth();
    if (depth >= MaxSetupDepth)
    {
        vm.ThrowError(FormatErrorText(1023, vm));
        return false;
    }
    ++depth;
    State = State_SettingUp;
    // From here on each failure has to leave through this. Otherwise the file's depth would stay
    // one too high, and the next call would take the class for part of a cycle.
    auto fail = [this, &depth]
    {
        --depth;
        State = State_None;
        return false;
    };
    ClassTraits* parent = nullptr;
    if (!ResolveParent(parent)) return fail();
    if (parent)
    {
        // The base comes first because the instance size and slots of this class build on the
        // finished ones of its parent. A native base fails the cast and is taken as it is.
        if (auto* user = dynamic_cast<UserDefined*>(parent))
            if (!user->Initialize()) return fail();
        if (!parent->HasInstanceTraits())
        {
            vm.ThrowVerifyError(FormatErrorText(1001, vm));
            return fail();
        }
    }
    VMAbcFile& file = *pFile;
    AbcFileReader reader = file.GetAbcFile().GetReader(file.GetAbcFile().InstanceInfos[ClassIndex]);
    AbcInstanceInfo head;
    reader.ReadInstanceInfoHead(&head);
    // The local pointer takes a reference of its own, and Detach hands it on to the instance
    // traits. The one in pNs stays with the class.
    SPtr<Namespace> ns(pNs.GetPtr());
    auto* it = new (HeapOf(vm)) InstanceTraits::UserDefined(
        file, ClassIndex, Name, ns.Detach(), parent ? &parent->GetInstanceTraits() : nullptr, head.Flags);
    if (!it) return fail();
    // Attached before members and interfaces are added, so that a look-up which comes back to this
    // class meanwhile finds its instance traits.
    SetInstanceTraits(it);
    // Members go first, because AddInterfaces searches them for the methods that implement each
    // interface.
    if (!it->AddMembers() || !it->AddInterfaces(&file, *it)) return fail();

    const AbcFile& abc = file.GetAbcFile();
    AbcFileReader classReader = abc.GetReader(abc.ClassInfos[ClassIndex]);
    AbcClassInfo info;
    classReader.ReadClassInfoStart(&info);
    if (!StaticTraits.Read(file, info.TraitCount, info.TraitsPos)) return fail();
    // Static slots start behind the C++ fields of the class object. No base class statics are
    // counted in, since ActionScript 3 does not inherit them.
    if (!AddAbcTraits(file, *this, StaticTraits, uint32_t(sizeof(class_::UserDefined)))) return fail();
    --depth;
    State = State_Done;
    return !vm.IsException();
}

// Null before Initialize has made the instance traits, and also until BindClasses has told them
// their script.
AS3::GlobalObjectScript* ClassTraits::UserDefined::GetScript() const
{
    if (!HasInstanceTraits()) return nullptr;
    return static_cast<InstanceTraits::UserDefined&>(GetInstanceTraits()).GetScript();
}

// Runs the initialiser of the script that defines the class, unless it has run or is running. A
// class without a bound script is left alone.
void ClassTraits::UserDefined::EnsureScriptInit()
{
    if (AS3::GlobalObjectScript* script = GetScript()) script->EnsureInit();
}

// Makes the class object and runs the static initialiser. The order matters: the layout fixes the
// size to allocate, and scopes and initial values must be in place before any script code sees the
// class.
bool ClassTraits::UserDefined::MakeClass(Object* global, const Value* scope, uint64_t scopeSize)
{
    VM& vm = *pVM;
    if (!Initialize()) return false;
    // The instance size covers the static slots behind the object. Without data traits no layout
    // took place, so the size of the C++ object is the lower limit.
    const size_t size =
        GetInstanceSize() > sizeof(class_::UserDefined) ? GetInstanceSize() : sizeof(class_::UserDefined);
    void* memory = HeapOf(vm)->Alloc(size);
    if (!memory)
    {
        vm.ThrowError(FormatErrorText(1000, vm));
        return false;
    }
    // Slots that get no initial value have to read as null, and the destructor releases the
    // laid-out slots whether or not they were ever set.
    std::memset(memory, 0, size);
    auto* object = new (memory) class_::UserDefined(*this);
    // The instance traits hold the class object from here on.
    object->Release();
    // Static and instance methods see the class object inside the scopes around the definition:
    // their unqualified names reach the class's statics.
    const Value classValue = Value::ConstructObject(object);
    // With 2 outer scopes each of the two traits ends up with 3 stored ones: the outer two and
    // then the class object as the innermost.
    for (Traits* traits : {static_cast<Traits*>(this), static_cast<Traits*>(&GetInstanceTraits())})
        if (!traits->StoreScopeStack(scope, scopeSize, 1) || !traits->AddStoredScopeValue(classValue))
        {
            vm.ThrowError(FormatErrorText(1000, vm));
            return false;
        }
    // Statics get their declared values before the static initialiser runs, since its code may
    // read them.
    if (!SetInitialSlotValues(*pFile, *this, StaticTraits, *object)) return false;

    const AbcFile& abc = pFile->GetAbcFile();
    AbcFileReader classReader = abc.GetReader(abc.ClassInfos[ClassIndex]);
    AbcClassInfo info;
    classReader.ReadClassInfoStart(&info);
    Value self = Value::ConstructObject(object);
    // The initialiser runs in the outer scopes alone, without the class object that was added for
    // the methods. It receives that object as its this value.
    return RunBody(*pFile, pFile->GetBodyIndexOfMethod(info.StaticInit), global, this, self, scope,
                   scopeSize);
}

// ---- InstanceTraits::UserDefined

InstanceTraits::UserDefined::UserDefined(VMAbcFile& file, uint32_t classIndex, const ASString& name,
                                         Namespace* ns, InstanceTraits* parent, uint8_t instanceFlags)
    : InstanceTraits(file.GetVM(), name, ns, parent, (instanceFlags & AbcInstance_Sealed) == 0,
                     (instanceFlags & AbcInstance_Final) != 0),
      pFile(&file), ClassIndex(classIndex)
{
    Flags |= Flag_AbcDefined;
    // This flag makes AddInterfaces take over members without looking for an implementation, and
    // makes class_::UserDefined::Construct refuse to build an instance.
    if (instanceFlags & AbcInstance_Interface) Flags |= Flag_Interface;
}

InstanceTraits::UserDefined::~UserDefined() = default;

void InstanceTraits::UserDefined::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    InstanceTraits::ForEachChild_GC(collector, visitor);
    pFile.Visit(collector, visitor);
    pFirstInterface.Visit(collector, visitor);
    for (uint64_t i = 0; i < MoreInterfaces.GetSize(); ++i)
        MoreInterfaces[i].Visit(collector, visitor);
    // The template is an instance of these very traits and refers back to them, so this cycle has
    // to be visible to the collector.
    pTemplate.Visit(collector, visitor);
}

bool InstanceTraits::UserDefined::AddMembers()
{
    const AbcFile& abc = pFile->GetAbcFile();
    AbcFileReader reader = abc.GetReader(abc.InstanceInfos[ClassIndex]);
    AbcInstanceInfo head;
    reader.ReadInstanceInfoHead(&head);
    // The record can only be read in sequence. The interface list and the initialiser's index
    // stand between the head and the traits and have to be stepped over.
    reader.SkipU30List();
    reader.ReadU30(); // iinit
    uint32_t count = 0, position = 0;
    reader.ReadTraitsStart(&count, &position);
    if (!Members.Read(*pFile, count, position)) return false;
    // Own slots start where the parent's instance ends, so inherited slots keep their offsets and
    // base class code works on the derived object. If the parent takes 48 bytes, own slots start
    // from 48.
    const uint32_t base = GetParent() ? GetParent()->GetInstanceSize() : uint32_t(sizeof(Instance));
    return AddAbcTraits(*pFile, *this, Members, base);
}

int32_t InstanceTraits::UserDefined::GetInitBody() const
{
    const AbcFile& abc = pFile->GetAbcFile();
    AbcFileReader reader = abc.GetReader(abc.InstanceInfos[ClassIndex]);
    AbcInstanceInfo head;
    reader.ReadInstanceInfoHead(&head);
    // The initialiser's index follows the interface list, whose length varies, so the list is
    // skipped first. The answer is negative when the method has no body.
    reader.SkipU30List();
    return pFile->GetBodyIndexOfMethod(reader.ReadU30());
}

// Enters this class's initialiser on an object that already exists, as super() needs. It only
// pushes the frame and leaves the running to the interpreter loop, unlike
// class_::UserDefined::Construct, which runs its frame to the end.
void InstanceTraits::UserDefined::RunConstructor(Object& instance, unsigned argc, const Value* argv)
{
    VM& vm = *pVM;
    // The initialiser's code takes this to be one of these traits' instances: a block that hands
    // super() another object is refused before any of that code runs on it.
    const Traits* level = &instance.GetTraits();
    // Climbs from the object's own class towards the root. Shape's initialiser accepts a Circle
    // that extends Shape, but for an unrelated object the climb ends at null.
    while (level && level != this)
        level = level->GetParent();
    if (!level)
    {
        vm.ThrowTypeError(FormatErrorText(1034, vm));
        return;
    }
    const int32_t body = GetInitBody();
    if (body < 0) return;
    // The frame takes the arguments over.
    Value* args = nullptr;
    if (!CopyFrameArguments(vm, argc, argv, args)) return;
    Object* global = GetScript();
    // The outermost stored scope is the global that the class was defined under, and it takes
    // precedence over the bound script.
    if (StoredScopeSize && pStoredScope[0].IsObject()) global = static_cast<Object*>(pStoredScope[0].GetObject());
    (void)vm.AddFrame(Value::GetUndefined(), *pFile, body, nullptr, global, pStoredScope, StoredScopeSize, this,
                      Value::ConstructObject(&instance), argc, args, false);
    // Runs whether or not the frame was pushed, so the array is released on both outcomes.
    Value::DestroyArray(args, argc);
    Memory::Free(args);
}

// Makes interface members callable under the interface's own namespace. A class gets a second
// entry that leads to its own method, while an interface that extends others takes over their
// entries. Error 1014 is raised for an interface that cannot be resolved, Error 1122 for a member
// the class lacks.
bool InstanceTraits::UserDefined::AddInterfaces(GcObject*, Traits& traits)
{
    VM& vm = *pVM;
    VMAbcFile& file = *pFile;
    const AbcFile& abc = file.GetAbcFile();
    AbcFileReader reader = abc.GetReader(abc.InstanceInfos[ClassIndex]);
    AbcInstanceInfo head;
    reader.ReadInstanceInfoHead(&head);
    InterfaceCount = reader.ReadU30();
    for (uint64_t n = 0; n < InterfaceCount; ++n)
    {
        const uint32_t index = reader.ReadU30();
        ClassTraits* iface = Detail::IsAnyAbcMultiname(file.GetMultiname(index))
                                 ? nullptr
                                 : file.GetClassTraitsOfMultiname(index);
        // The interface's own set-up brings in those it extends, so one pass over its slots covers
        // them too. An unresolved name is null here, fails the cast and is refused just below.
        if (auto* user = dynamic_cast<ClassTraits::UserDefined*>(iface))
            if (!user->Initialize()) return false;
        if (!iface || !iface->HasInstanceTraits())
        {
            vm.ThrowVerifyError(FormatErrorText(1014, vm));
            return false;
        }
        if (n == 0)
            pFirstInterface = iface;
        else
            MoreInterfaces.PushBack(SPtr<ClassTraits>(iface));
        InstanceTraits& it = iface->GetInstanceTraits();
        VTable& ivt = it.GetVTable();
        // Usually one slot per interface member.
        if (!traits.GetSlots().Reserve(traits.GetSlots().GetOwnCount() + it.GetSlotCount())) return false;
        for (uint64_t i = 0; i < it.GetSlotCount(); ++i)
        {
            SlotInfo& slot = it.GetSlotInfo(int64_t(i));
            const SlotInfo::BindingKind kind = slot.GetBindingType();
            // Binding kinds from BT_Code on are methods and accessors. Data slots, placeholders
            // without a namespace and slots without a table entry have nothing to implement.
            if (kind < SlotInfo::BT_Code || !slot.GetNamespace() || slot.GetValueInd() < 0) continue;
            Namespace& ns = *slot.GetNamespace();
            ns.SetIsInterface(true);
            ASStringNode* name = it.GetSlots().GetSlotName(int64_t(i));
            if (traits.IsInterface())
            {
                // An interface extending another takes its members as they are.
                const bool both = kind == SlotInfo::BT_GetSet;
                // Only a pair has its setter at the next index. For any other kind both copies
                // come from the same entry, and only the one that fits the kind is added.
                const Value getter(ivt.GetRaw(slot.GetValueInd()));
                const Value setter(ivt.GetRaw(both ? slot.GetValueInd() + 1 : slot.GetValueInd()));
                if (kind == SlotInfo::BT_Code || kind == SlotInfo::BT_Get || both)
                    if (!traits.AddMethod(name, ns, getter,
                                          kind == SlotInfo::BT_Code ? kind : SlotInfo::BT_Get))
                        return false;
                if (kind == SlotInfo::BT_Set || both)
                    if (!traits.AddMethod(name, ns, setter, SlotInfo::BT_Set)) return false;
                continue;
            }
            // The member of the same name in the interface's own namespace, else the public one.
            int64_t own = traits.GetSlots().FindSlotIndex(name, ns);
            // A data slot of the right name does not implement a method, so it is treated as not
            // found and the public namespace is tried.
            if (own < 0 || traits.GetSlotInfo(own).GetBindingType() < SlotInfo::BT_Code)
                own = traits.GetSlots().FindSlotIndex(name, vm.GetPublicNamespace());
            if (own < 0 || traits.GetSlotInfo(own).GetBindingType() < SlotInfo::BT_Code ||
                traits.GetSlotInfo(own).GetValueInd() < 0)
            {
                vm.ThrowVerifyError(FormatErrorText(1122, vm));
                return false;
            }
            const SlotInfo& mine = traits.GetSlotInfo(own);
            // The member already stands under the interface's namespace, for example because a
            // base class implements the same interface. A second entry would only repeat it.
            if (mine.GetNamespace() == &ns) continue;
            const VTable& vt = traits.GetVTable();
            // The kind and index are read into locals now, because the AddMethod calls below may
            // change the slot table that mine refers to.
            const SlotInfo::BindingKind ownKind = mine.GetBindingType();
            const bool pair = ownKind == SlotInfo::BT_GetSet;
            const int32_t first = mine.GetValueInd();
            // Copies: adding entries may move the table the entries live in.
            const Value getter(vt.GetRaw(first));
            const Value setter(vt.GetRaw(pair ? first + 1 : first));
            // A public draw that implements the draw of IShape gains a second entry, in IShape's
            // namespace, leading to the same method. A getter and setter pair is added as two
            // halves, as AddAbcTraits does it.
            if (ownKind == SlotInfo::BT_Code || ownKind == SlotInfo::BT_Get || pair)
                if (!traits.AddMethod(name, ns, getter,
                                      ownKind == SlotInfo::BT_Code ? ownKind : SlotInfo::BT_Get))
                    return false;
            if (ownKind == SlotInfo::BT_Set || pair)
                if (!traits.AddMethod(name, ns, setter, SlotInfo::BT_Set)) return false;
        }
    }
    return true;
}

// Fills a new instance by copying slots from a template, which is made on the first call. The
// trait values are thus decoded once per class and not once per object. No constructor runs on the
// template.
bool InstanceTraits::UserDefined::InitInstance(Object& instance)
{
    if (!pTemplate)
    {
        Value made;
        MakeObject(made);
        if (made.IsNull()) return false;
        pTemplate = static_cast<Object*>(made.GetObject());
        // Initial values level by level, the root class first.
        Array<UserDefined*> levels;
        for (Traits* t = this; t; t = t->GetParent())
            if (auto* user = dynamic_cast<UserDefined*>(t))
                if (!levels.PushBack(user)) return false;
        // The list was filled from this class upwards, so it is walked backwards: with 3 levels,
        // indices 2, 1 and 0. Native levels are not in it.
        for (uint64_t i = levels.GetSize(); i-- > 0;)
            if (!SetInitialSlotValues(*levels[i]->pFile, *levels[i], levels[i]->Members, *pTemplate))
                return false;
    }
    // The template was made by these same traits, so a slot's offset fits both blocks. The
    // instance passed in must have this layout as well.
    const uint8_t* source = pTemplate->GetMemory();
    uint8_t* destination = instance.GetMemory();
    for (uint64_t i = 0; i < GetSlotCount(); ++i)
    {
        const SlotInfo& slot = GetSlotInfo(int64_t(i));
        const SlotInfo::BindingKind kind = slot.GetBindingType();
        if (!slot.IsLaidOut() || slot.GetValueInd() < 0 || kind >= SlotInfo::BT_ConstChar) continue;
        slot.CopySlotValue(source, destination);
    }
    return true;
}

// ---- InstanceTraits::GlobalObjectScript

namespace
{
InstanceTraits* ObjectInstanceTraits(VM& vm)
{
    ClassTraits* object = vm.GetClassTraits(VM::Core_Object);
    // Null as long as the Object class has no instance traits. The script's global traits are then
    // built without a parent.
    return object && object->HasInstanceTraits() ? &object->GetInstanceTraits() : nullptr;
}

Namespace* PublicNamespaceRef(VM& vm)
{
    // Returns with one reference held, which the InstanceTraits constructor takes over.
    SPtr<Namespace> ns(&vm.GetPublicNamespace());
    return ns.Detach();
}
} // namespace

InstanceTraits::GlobalObjectScript::GlobalObjectScript(VMAbcFile& file, uint32_t scriptIndex,
                                                       uint32_t initMethod)
    : InstanceTraits(file.GetVM(), file.GetVM().GetStringManager().CreateConstString("global"),
                     PublicNamespaceRef(file.GetVM()), ObjectInstanceTraits(file.GetVM()), true, false),
      pFile(&file), ScriptIndex(scriptIndex), InitMethod(initMethod)
{
    Flags |= Flag_AbcDefined;
    Kind = Kind_Global;
    // The size taken over from the parent may be too small for the C++ object of a script's
    // global. It is raised here, before slots are laid out and MakeInstance allocates by it.
    if (InstanceSize < sizeof(Lodestone::Fx::AS3::GlobalObjectScript))
        InstanceSize = uint32_t(sizeof(Lodestone::Fx::AS3::GlobalObjectScript));
}

InstanceTraits::GlobalObjectScript::~GlobalObjectScript() = default;

void InstanceTraits::GlobalObjectScript::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    InstanceTraits::ForEachChild_GC(collector, visitor);
    pFile.Visit(collector, visitor);
}

Lodestone::Fx::AS3::GlobalObjectScript* InstanceTraits::GlobalObjectScript::MakeInstance()
{
    void* memory = AllocInstance();
    if (!memory) return nullptr;
    // Slots that are never given an initial value have to read as null. The size is that of the
    // finished traits, so members must be added before an instance is made.
    std::memset(memory, 0, InstanceSize);
    return new (memory) Lodestone::Fx::AS3::GlobalObjectScript(*this);
}

// ---- activation traits

ActivationTraits::ActivationTraits(VMAbcFile& file, uint32_t bodyIndex)
    : InstanceTraits(file.GetVM(), file.GetVM().GetStringManager().CreateConstString("activation@"),
                     PublicNamespaceRef(file.GetVM()), nullptr, true, true),
      pFile(&file), BodyIndex(bodyIndex)
{
    Flags |= Flag_AbcDefined;
    Kind = Kind_Activation;
}

ActivationTraits::~ActivationTraits() = default;

bool ActivationTraits::AddMembers()
{
    // The traits of an activation object belong to the method's body, not to its signature, so
    // they are found by body index.
    const MethodBodyInfo& body = pFile->GetMethodBodyInfo(BodyIndex);
    if (!Members.Read(*pFile, body.ActivationTraitCount, body.ActivationTraitsPos)) return false;
    // Activation traits have no parent, so their slots start right behind the C++ fields of an
    // instance.
    return AddAbcTraits(*pFile, *this, Members, uint32_t(sizeof(Instance)));
}

// ---- class_::UserDefined

class_::UserDefined::UserDefined(ClassTraits::UserDefined& traits) : Class(traits) {}

class_::UserDefined::~UserDefined()
{
    // Static slots live in this object's block.
    const Traits& traits = *pTraits;
    // MakeClass zeroed the block, so a slot that never received a value is released as null.
    for (uint64_t i = traits.GetSlots().GetFirstIndex(); i < traits.GetSlotCount(); ++i)
    {
        const SlotInfo& slot = traits.GetSlotInfo(int64_t(i));
        if (slot.IsLaidOut() && slot.GetValueInd() >= 0) slot.ReleaseSlotValue(GetMemory());
    }
}

// Carries out "new" for a script class: makes the object, gives its slots their initial values and
// runs the initialiser to its end. The result is assigned last, so it stays as it was when a step
// fails, and the unfinished object is dropped with made.
void class_::UserDefined::Construct(Value& result, unsigned argc, const Value* argv, bool)
{
    VM& vm = GetVM();
    ClassTraits::UserDefined& ct = GetUserTraits();
    auto& it = static_cast<InstanceTraits::UserDefined&>(ct.GetInstanceTraits());
    // An interface's initialiser has no body: constructing one is a call of an unimplemented method.
    if (it.IsInterface())
    {
        vm.ThrowVerifyError(FormatErrorText(1001, vm));
        return;
    }
    Value made;
    it.MakeObject(made);
    if (made.IsNull())
    {
        vm.ThrowError(FormatErrorText(1000, vm));
        return;
    }
    auto& object = *static_cast<Object*>(made.GetObject());
    // Done before any constructor code runs, and also when the class has no constructor body.
    if (!it.InitInstance(object)) return;
    const int32_t body = it.GetInitBody();
    if (body >= 0)
    {
        // The frame takes the arguments over.
        Value* args = nullptr;
        if (!CopyFrameArguments(vm, argc, argv, args)) return;
        Object* global = it.GetScript();
        const Value* scope = it.GetStoredScope();
        const uint64_t scopeSize = it.GetStoredScopeSize();
        // As in RunConstructor, the outermost stored scope decides which global the code sees.
        if (scopeSize && scope[0].IsObject()) global = static_cast<Object*>(scope[0].GetObject());
        Value ignored;
        // The local made also keeps the object alive while its own constructor runs.
        const bool pushed = vm.AddFrame(Value::GetUndefined(), ct.GetFile(), body, &ignored, global, scope,
                                        scopeSize, &it, made, argc, args, false);
        // The array can go before the loop starts, since the frame already has the arguments.
        Value::DestroyArray(args, argc);
        Memory::Free(args);
        if (!pushed) return;
        // A nested loop finishes the constructor before Construct returns. A "new" inside a
        // constructor therefore goes one level deeper on the native stack.
        vm.InterpretLoop(1);
        if (vm.IsException()) return;
    }
    result.Assign(made);
}

// ---- GlobalObjectScript

GlobalObjectScript::GlobalObjectScript(InstanceTraits::GlobalObjectScript& traits) : Instance(traits) {}

GlobalObjectScript::~GlobalObjectScript() = default;

void GlobalObjectScript::Call(const Value&, Value&, unsigned, const Value*)
{
    VM& vm = GetVM();
    vm.ThrowTypeError(FormatErrorText(1006, vm));
}

void GlobalObjectScript::Construct(Value&, unsigned, const Value*, bool)
{
    VM& vm = GetVM();
    vm.ThrowTypeError(FormatErrorText(1007, vm));
}

// This is what makes script initialisation lazy. A look-up that finds a declared slot first runs
// the script's code, so that the caller reads what the code assigned. A miss runs nothing, and
// look-ups made by the initialiser itself pass straight through.
SlotInfo* GlobalObjectScript::OnFixedLookup(SlotInfo* found, const ASStringNode*, const Namespace&, int64_t&)
{
    if (found) EnsureInit();
    return found;
}

// Pushes the initialiser's frame but does not run it; EnsureInit starts the loop. Initialized thus
// says that the frame was pushed, not that the code has finished.
void GlobalObjectScript::RunInit()
{
    if (Initialized || Initializing) return;
    // Set before the frame is pushed, so that a look-up on this global in the meantime does not
    // start a second run.
    Initializing = 1;
    InstanceTraits::GlobalObjectScript& traits = GetScriptTraits();
    VMAbcFile& file = traits.GetFile();
    const int32_t body = file.GetBodyIndexOfMethod(traits.GetInitMethod());
    if (body < 0) return;
    VM& vm = GetVM();
    Value self = Value::ConstructObject(this);
    // The global is both the this value and the global object of its initialiser, and no outer
    // scopes are passed.
    if (vm.AddFrame(Value::GetUndefined(), file, body, &InitResult, this, nullptr, 0, &traits, self, 0,
                    nullptr, true))
        Initialized = 1;
}

void GlobalObjectScript::EnsureInit()
{
    if (Initialized || Initializing) return;
    VM& vm = GetVM();
    RunInit();
    // Without a pushed frame the loop would have nothing of this script to run, so it is skipped
    // then, as it is with an exception pending.
    if (Initialized && !vm.IsException()) vm.InterpretLoop(1);
    // Nothing reads the result; an initialiser returning its own global would otherwise keep the
    // global, and through it the file, alive (the slot is no child the collector visits).
    InitResult = Value();
}

// Tells the classes this script defines which global is theirs, which GetScript and
// EnsureScriptInit rely on. A class whose instance traits do not exist yet is passed over, so
// set-up has to come before.
void GlobalObjectScript::BindClasses()
{
    AbcTraitList& list = GetScriptTraits().GetTraitList();
    VMAbcFile& file = GetScriptTraits().GetFile();
    for (uint32_t i = 0; i < list.GetSize(); ++i)
    {
        if (list[i].GetKind() != AbcTrait_Class) continue;
        ClassTraits* ct = file.FindClassOfIndex(list[i].Index);
        if (!ct || !ct->HasInstanceTraits()) continue;
        auto* it = dynamic_cast<InstanceTraits::UserDefined*>(&ct->GetInstanceTraits());
        // The first script to bind a class keeps it; a later one listing the same class changes
        // nothing.
        if (it && !it->GetScript()) it->SetScript(this);
    }
}

// Gives the global's slots their declared starting values straight from the trait records. This
// does not run the script's initialiser, which waits for EnsureInit.
bool GlobalObjectScript::SetupSlots()
{
    InstanceTraits::GlobalObjectScript& traits = GetScriptTraits();
    return SetInitialSlotValues(traits.GetFile(), traits, traits.GetTraitList(), *this);
}

} // namespace Lodestone::Fx::AS3
