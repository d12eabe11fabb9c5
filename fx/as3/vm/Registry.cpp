// The machine's class queries: domains first (oldest ancestor first), then the registry of native
// classes, whose classes are entered in the system domain and so shared by every domain.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "kernel/String.h"

namespace Lodestone::Fx::AS3
{

namespace
{

// The registry's class for (name, namespace), entered in the system domain.
ClassTraits* FromRegistry(VM& vm, const ASString& name, const Namespace& ns)
{
    // Only public namespaces reach the registry. GetClassTraits builds new traits on each hit, so
    // callers ask the domains first. Entering the result in the system domain is what lets those
    // later domain look-ups find it.
    GlobalObject* global = vm.GetGlobalObject();
    if (!global || ns.GetKind() != NS_Public) return nullptr;
    ClassTraits* ct = global->GetClassTraits(name, ns);
    // The traits are returned even when there is no system domain or AddClassTraits fails. The
    // FindOwnClassTraits test keeps a name already held by the system domain from being added
    // twice.
    if (ct)
        if (VMAppDomain* system = vm.GetSystemAppDomain())
            if (!system->FindOwnClassTraits(name, ns)) (void)system->AddClassTraits(name, ns, *ct);
    return ct;
}

// The domain (parents first), else the registry.
ClassTraits* ByQName(VM& vm, VMAppDomain* domain, const ASString& name, const Namespace& ns)
{
    if (domain)
        if (ClassTraits* ct = domain->GetClassTraitsByQName(name, ns)) return ct;
    return FromRegistry(vm, name, ns);
}

// Turns a native type's C strings into a name and namespace. A null name or package counts as
// empty, and an empty package means the machine's own public namespace. The result is null if the
// namespace can't be made.
ClassTraits* ByTypeInfo(VM& vm, VMAppDomain* domain, const TypeInfo& type)
{
    StringManager& sm = vm.GetStringManager();
    const ASString name = sm.CreateConstString(type.Name ? type.Name : "");
    const char* package = type.PkgName ? type.PkgName : "";
    if (!*package) return ByQName(vm, domain, name, vm.GetPublicNamespace());
    SPtr<Namespace> ns = vm.MakeNamespace(NS_Public, package);
    return ns ? ByQName(vm, domain, name, *ns) : nullptr;
}

// Compares addresses, so a core class whose traits are null matches nothing.
bool IsCore(const VM& vm, const ClassTraits& t, VM::CoreClass which)
{
    return vm.GetClassTraits(which) == &t;
}

} // namespace

// ---- the global object's registry

bool GlobalObject::NameKey::operator==(const NameKey& other) const
{
    // The sizes are compared first, so neither memcmp runs past the shorter of two texts.
    return Size == other.Size && PackageSize == other.PackageSize &&
           std::memcmp(Text, other.Text, Size) == 0 && std::memcmp(Package, other.Package, PackageSize) == 0;
}

// The hash of the name seeds the hash of the package, so one value covers both parts that
// operator== compares.
uint64_t GlobalObject::HashName::operator()(const NameKey& key) const
{
    return String::BernsteinHash(key.Package, key.PackageSize,
                                 String::BernsteinHash(key.Text, key.Size, 5381));
}

GlobalObject::~GlobalObject()
{
    // This must come before the free: it walks the table to give back the reference held on each
    // name.
    ForgetDefinitions();
    if (pDefinitions) GetVM().GetHeap()->Free(pDefinitions);
}

// The shift keeps the top DefinitionSlotBits bits of the product, so the result is below 2 to the
// power DefinitionSlotBits.
uint64_t GlobalObject::DefinitionHome(const ASStringNode* name)
{
    // Interned nodes are unique per text, so the address is the key; multiplying spreads the
    // nodes of one page, which texts differing in a digit or two land in.
    return (uint64_t(uintptr_t(name)) * 0x9E3779B97F4A7C15u) >> (64 - DefinitionSlotBits);
}

// Looks in a small open-addressed table of earlier answers keyed by name node and domain. Null
// means only that the answer isn't remembered, not that the class is missing.
Class* GlobalObject::FindDefinition(const ASString& name, const VMAppDomain& domain) const
{
    // A changed class epoch makes the whole table stale at once. This method is const and leaves
    // the old entries in place; RememberDefinition clears them before it stores under the new
    // epoch.
    if (!pDefinitions || DefinitionEpoch != VMAppDomain::GetClassEpoch()) return nullptr;
    const ASStringNode* node = name.GetNode();
    const uint64_t home = DefinitionHome(node);
    for (uint64_t k = 0; k < DefinitionProbes; ++k)
    {
        // The mask wraps a run that passes the end of the table back to slot 0, which needs
        // DefinitionSlots to be a power of two. Comparing node addresses is enough because each
        // filled slot holds a reference, so a node's address can't be reused while its entry
        // stands.
        const Definition& d = pDefinitions[(home + k) & (DefinitionSlots - 1)];
        if (d.Name == node && d.Domain == &domain) return d.Found;
        // Slots are only emptied all at once: an empty one ends the run.
        if (!d.Name) return nullptr;
    }
    return nullptr;
}

void GlobalObject::RememberDefinition(const ASString& name, const VMAppDomain& domain, Class& found)
{
    const uint64_t epoch = VMAppDomain::GetClassEpoch();
    if (DefinitionEpoch != epoch)
    {
        // Old entries must go before the new epoch is recorded, or FindDefinition would take them
        // for current ones.
        ForgetDefinitions();
        DefinitionEpoch = epoch;
    }
    if (!pDefinitions)
    {
        pDefinitions =
            static_cast<Definition*>(GetVM().GetHeap()->Alloc(DefinitionSlots * sizeof(Definition)));
        if (!pDefinitions) return; // look-ups go the full way
        // The heap returns raw memory, and the null names written here are what mark slots as
        // free.
        for (uint64_t i = 0; i < DefinitionSlots; ++i)
            pDefinitions[i] = Definition{nullptr, nullptr, nullptr};
    }
    ASStringNode* node = name.GetNode();
    const uint64_t home = DefinitionHome(node);
    // The first free slot of the run, else its first slot.
    Definition* slot = &pDefinitions[home & (DefinitionSlots - 1)];
    // Uses the same run as FindDefinition. If all DefinitionProbes slots belong to other keys, the
    // loop ends with slot still at the home position, and that entry is overwritten.
    for (uint64_t k = 0; k < DefinitionProbes; ++k)
    {
        Definition& d = pDefinitions[(home + k) & (DefinitionSlots - 1)];
        if (!d.Name || (d.Name == node && d.Domain == &domain))
        {
            slot = &d;
            break;
        }
    }
    // The new reference is taken before the old one is released. When the slot already holds this
    // same node, the other order could drop its last reference and leave the table with a dead
    // name.
    node->AddRef();
    if (slot->Name) slot->Name->Release();
    *slot = Definition{node, &domain, &found};
}

// Empties every slot but keeps the memory for the next RememberDefinition. It has to clear all of
// them, since a single hole would cut short the runs that pass over it.
void GlobalObject::ForgetDefinitions()
{
    if (!pDefinitions) return;
    for (uint64_t i = 0; i < DefinitionSlots; ++i)
    {
        if (pDefinitions[i].Name) pDefinitions[i].Name->Release();
        pDefinitions[i] = Definition{nullptr, nullptr, nullptr};
    }
}

void GlobalObject::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    // Created holds a reference to each traits object the registry has built, so the collector has
    // to be shown these along with the instance's own children.
    for (uint64_t i = 0; i < Created.GetSize(); ++i)
        Created[i].Visit(collector, visitor);
}

void GlobalObject::RegisterClassTable(const ClassInfo* const* table)
{
    // The table ends with a null pointer, and a null table is accepted as empty.
    for (; table && *table; ++table)
    {
        const char* name = (*table)->Type->Name;
        const char* package = (*table)->Type->PkgName ? (*table)->Type->PkgName : "";
        const NameKey key{package, std::strlen(package), name, std::strlen(name)};
        // Names are unique across every registered table; a second row would never be found.
        assert(!Registered.Get(key) && "a native class registered twice");
        // The assert vanishes in builds with NDEBUG, so this test is still needed there: the first
        // row registered for a name stays and later ones are dropped.
        if (!Registered.Get(key)) (void)Registered.Add(key, *table);
    }
}

const ClassInfo* GlobalObject::FindClassInfo(const char* package, size_t packageSize, const char* name,
                                             size_t size) const
{
    const ClassInfo* const* found = Registered.Get(NameKey{package, packageSize, name, size});
    return found ? *found : nullptr;
}

// Builds the traits for a registered class. There is no look-up of earlier results here, so two
// calls with the same name run MakeClassTraits twice; FromRegistry's callers avoid that by
// searching the domains first.
ClassTraits* GlobalObject::GetClassTraits(const ASString& name, const Namespace& ns)
{
    if (ns.GetKind() != NS_Public) return nullptr;
    // The qualifier is part of the key: a name under one package is never found under another.
    const ASString& uri = ns.GetUri();
    const ClassInfo* info = FindClassInfo(uri.ToCStr(), uri.GetSize(), name.ToCStr(), name.GetSize());
    if (!info || !info->MakeClassTraits) return nullptr;
    SPtr<ClassTraits> made;
    // MakeClassTraits hands over a reference, which SetNoAddRef adopts without counting it again.
    made.SetNoAddRef(info->MakeClassTraits(GetVM()));
    // Created's reference keeps the traits alive after made goes out of scope. If the push fails
    // nothing would hold them, so null is returned instead of a dangling pointer.
    if (!made || !Created.PushBack(made)) return nullptr;
    return made.GetPtr();
}

// ---- the machine's registry hooks

void VM::RegisterClassTable(const ClassInfo* const* table)
{
    NoteGlobalsChanged();
    if (pGlobalObject) pGlobalObject->RegisterClassTable(table);
}

// The innermost call frame decides, through the domain of its file. With no frames, or a frame
// that has no file, the user domain is used.
VMAppDomain& VM::GetCurrentAppDomain()
{
    if (CallFrames.GetSize() != 0)
        if (VMAbcFile* file = CallFrames.Back().GetFile()) return file->GetAppDomain();
    return *GetUserAppDomain();
}

ClassTraits* VM::GetClassTraitsByInfo(const TypeInfo& type)
{
    // A direct-mapped cache indexed by the address of the TypeInfo, without its low four bits.
    // Types at 0x1000 and 0x1010 give 0x100 and 0x101 before the modulo, so they get neighbouring
    // entries. Two types sharing an entry replace each other, and the pType test keeps one from
    // being answered with the other's traits.
    TypeTraits& known = TypeTraitsCache[(reinterpret_cast<uintptr_t>(&type) >> 4) % TypeTraitsCount];
    if (known.pType == &type) return known.pTraits;
    ClassTraits* found = ByTypeInfo(*this, GetSystemAppDomain(), type);
    // A class not registered yet is looked for again next time.
    if (found) known = {&type, found};
    return found;
}

// Null means either that the type has no parent or that the parent couldn't be found; the result
// doesn't tell the two apart.
ClassTraits* VM::ResolveParentTraits(VMAppDomain& domain, const ClassInfo& info)
{
    const TypeInfo* parent = info.Type ? info.Type->Parent : nullptr;
    return parent ? ByTypeInfo(*this, &domain, *parent) : nullptr;
}

ClassTraits* VM::FindClassTraits(const Multiname& mn, VMAppDomain& domain)
{
    const Value& name = mn.GetName();
    if (name.IsString() && !name.IsNull())
    {
        const ASStringNode* node = name.GetStringNode();
        // The one-byte name "*" is answered before any domain is asked, so no loaded class can
        // take its place.
        if (node->ByteSize == 1 && node->pText[0] == '*') return &GetClassTraitsClass();
    }
    // The parent goes first, so a class in a child domain can't hide one of the same name in an
    // ancestor.
    if (VMAppDomain* parent = domain.GetParent())
        if (ClassTraits* ct = parent->GetClassTraits(mn)) return ct;
    return domain.FindOwnClassTraits(mn);
}

ClassTraits* VM::FindClassTraits(const ASString& name, const Namespace& ns, VMAppDomain& domain)
{
    return domain.GetClassTraitsByQName(name, ns);
}

// Puts the whole multiname to the domains before the registry is tried. In the registry the
// namespaces of a set are taken in order and the first hit wins; those that aren't public are
// passed over by FromRegistry.
ClassTraits* VM::ResolveClassByMultiname(VMAppDomain& domain, const Multiname& mn)
{
    if (ClassTraits* ct = FindClassTraits(mn, domain)) return ct;
    ASString name = GetStringManager().CreateEmptyString();
    if (!mn.GetName().ToString(name)) return nullptr;
    if (const NamespaceSet* set = mn.GetNamespaceSet())
    {
        for (uint64_t i = 0; i < set->GetSize(); ++i)
            if (ClassTraits* ct = FromRegistry(*this, name, *set->Get(i))) return ct;
        return nullptr;
    }
    const Namespace* ns = mn.GetNamespace();
    return ns ? FromRegistry(*this, name, *ns) : nullptr;
}

namespace
{

// One namespace of a set: the parents of domain, domain itself, then the registry.
ClassTraits* InDomainOrRegistry(VM& vm, VMAppDomain& domain, const ASString& name, const Namespace& ns)
{
    if (VMAppDomain* parent = domain.GetParent())
        if (ClassTraits* ct = parent->GetClassTraitsByQName(name, ns)) return ct;
    if (ClassTraits* ct = domain.FindOwnClassTraits(name, ns)) return ct;
    return FromRegistry(vm, name, ns);
}

// The class a slot of script declares under (name, ns), or null.
ClassTraits* DeclaredInScript(VM& vm, Traits& script, const ASString& name, const Namespace& ns)
{
    // A negative index means the script has no such slot. Otherwise the slot's data type is the
    // answer.
    const int64_t index = script.GetSlots().FindSlotIndex(name.GetNode(), ns);
    return index < 0 ? nullptr : script.GetSlotInfo(index).GetDataType(vm);
}

// Gets the name as text: a string is taken as it is, and other values go through ToString, whose
// failure makes the caller give up with null.
bool NameText(const Multiname& mn, ASString& name)
{
    if (IsNamedByString(mn.GetName()))
    {
        name = mn.GetName().AsString();
        return true;
    }
    return mn.GetName().ToString(name);
}

} // namespace

ClassTraits* VM::ResolveClassByNamespaceSet(const Multiname& mn, VMAppDomain& domain)
{
    const NamespaceSet* set = mn.GetNamespaceSet();
    if (!set) return ResolveClassByMultiname(domain, mn);
    ASString name = GetStringManager().CreateEmptyString();
    if (!NameText(mn, name)) return nullptr;
    // Each namespace goes through parents, domain and registry before the next one is tried, so
    // the order of the set decides. For a set of public A and B, a registry class under A wins
    // over a domain class under B, whereas ResolveClassByMultiname asks the domains about the
    // whole set first.
    for (uint64_t i = 0; i < set->GetSize(); ++i)
        if (ClassTraits* ct = InDomainOrRegistry(*this, domain, name, *set->Get(i))) return ct;
    return nullptr;
}

ClassTraits* VM::ResolveClassInScript(Traits& script, const Multiname& mn, VMAppDomain& domain)
{
    ASString name = GetStringManager().CreateEmptyString();
    if (!NameText(mn, name)) return nullptr;
    if (const NamespaceSet* set = mn.GetNamespaceSet())
    {
        for (uint64_t i = 0; i < set->GetSize(); ++i)
        {
            const Namespace& ns = *set->Get(i);
            // Within one namespace the script's own declaration comes before the domain and the
            // registry.
            if (ClassTraits* ct = DeclaredInScript(*this, script, name, ns)) return ct;
            if (ClassTraits* ct = InDomainOrRegistry(*this, domain, name, ns)) return ct;
        }
        return nullptr;
    }
    // A name with a single namespace is answered from the script's slots alone; the domain and the
    // registry are consulted only for a set.
    const Namespace* ns = mn.GetNamespace();
    return ns ? DeclaredInScript(*this, script, name, *ns) : nullptr;
}

ClassTraits* VM::FindClassInScripts(Object* const* globals, uint64_t count, const Multiname& mn,
                                    VMAppDomain& domain)
{
    // If the domain already knows the class, only scripts from that class's file are searched;
    // otherwise every script is.
    ClassTraits* known = FindClassTraits(mn, domain);
    GcObject* file = known ? known->GetVMAbcFile() : nullptr;
    // Runs from the last script to the first: a count of 3 visits 2, 1, 0. Testing before the
    // decrement keeps the unsigned index from wrapping when count is 0.
    for (uint64_t i = count; i-- > 0;)
    {
        Traits& traits = globals[i]->GetTraits();
        if (known && traits.GetVMAbcFile() != file) continue;
        if (ClassTraits* ct = ResolveClassInScript(traits, mn, domain)) return ct;
    }
    return nullptr;
}

SPtr<VMAbcFile> VM::FindLoadedAbcFile(const char* name, size_t size, const VMAppDomain& domain)
{
    for (uint64_t i = 0; i < LoadedFiles.GetSize(); ++i)
    {
        VMAbcFile* file = LoadedFiles[i];
        const String& source = file->GetAbcFile().GetName();
        // The domain is part of the match, so a file of the same name loaded into another domain
        // isn't returned. Checking the size first keeps memcmp within the source name.
        if (&file->GetAppDomain() == &domain && source.GetSize() == size &&
            std::memcmp(source.ToCStr(), name, size) == 0)
            return SPtr<VMAbcFile>(file);
    }
    return nullptr;
}

ClassTraits* VM::GetVectorClassTraits(ClassTraits* element)
{
    // No element type means a vector of Object.
    if (!element) element = &GetClassTraitsObject();
    const struct
    {
        CoreClass Element;
        CoreClass Vector;
    } typed[] = {{Core_int, Core_Vector_int},
                 {Core_uint, Core_Vector_uint},
                 {Core_Number, Core_Vector_double},
                 {Core_String, Core_Vector_String}};
    // Four element types have vector classes of their own: int gives Core_Vector_int, for example.
    // Every other element goes to the generic Vector class below, which needs the element to have
    // instance traits.
    for (const auto& t : typed)
        if (IsCore(*this, *element, t.Element)) return GetClassTraits(t.Vector);
    ClassTraits* vector = GetClassTraits(Core_Vector);
    if (!vector || !element->HasInstanceTraits()) return nullptr;
    Class* generic = vector->GetClass();
    return generic ? static_cast<class_::Vector*>(generic)->MakeObjectVectorClassTraits(*element) : nullptr;
}

namespace
{

// The full look-up behind VM::GetClassTraitsByName.
Class* ClassByName(VM& vm, const ASString& name, VMAppDomain& domain)
{
    const char* text = name.ToCStr();
    const size_t size = name.GetSize();
    if (size == 0) return nullptr;
    static constexpr char VectorPrefix[] = "Vector.<";
    // sizeof counts the terminating zero, which is not part of the prefix.
    constexpr size_t PrefixSize = sizeof(VectorPrefix) - 1;
    if (size >= PrefixSize && std::memcmp(text, VectorPrefix, PrefixSize) == 0)
    {
        const char* close = nullptr;
        // Searches from the end so that nested types keep their inner brackets. In
        // "Vector.<Vector.<int>>" the last '>' is at index 20, so 20 - 8 = 12 characters,
        // "Vector.<int>", are passed on.
        for (size_t i = size; i-- > PrefixSize;)
            if (text[i] == '>')
            {
                close = text + i;
                break;
            }
        if (!close) return nullptr;
        const ASString inner =
            vm.GetStringManager().CreateStringN(text + PrefixSize, size_t(close - text) - PrefixSize);
        // Goes back through the remembering look-up, so nested vectors are resolved from the
        // inside out and each inner class found is remembered too.
        Class* element = vm.GetClassTraitsByName(inner, domain);
        ClassTraits* vector = vm.GetClassTraits(VM::Core_Vector);
        if (!element || !vector) return nullptr;
        Class* generic = vector->GetClass();
        if (!generic) return nullptr;
        Value argument = Value::ConstructObject(element);
        Value applied;
        static_cast<class_::Vector*>(generic)->ApplyTypeArgs(applied, 1, &argument);
        if (vm.IsException() || !applied.IsObject() || !applied.GetObject()) return nullptr;
        auto* object = static_cast<Object*>(applied.GetObject());
        // The applied class lives on in the Vector class that made it.
        return object->GetTraits().IsClassTraits() ? static_cast<Class*>(object) : nullptr;
    }
    const Multiname mn = Multiname::FromQualifiedName(vm, name);
    ClassTraits* ct = vm.ResolveClassByMultiname(domain, mn);
    if (!ct) return nullptr;
    Class* c = ct->GetClass();
    // GetClass can leave an exception pending, and then its result isn't passed on.
    return vm.IsException() ? nullptr : c;
}

} // namespace

// The remembered answers come first, then ClassByName. Only classes found without a pending
// exception are stored, so a missing name is searched for again on each call and is found once its
// class has been loaded.
Class* VM::GetClassTraitsByName(const ASString& name, VMAppDomain& domain)
{
    if (name.GetSize() == 0) return nullptr;
    GlobalObject* global = GetGlobalObject();
    // A hit still gives null while an exception is pending, as the full look-up does.
    if (global)
        if (Class* known = global->FindDefinition(name, domain)) return IsException() ? nullptr : known;
    Class* c = ClassByName(*this, name, domain);
    if (c && global && !IsException()) global->RememberDefinition(name, domain, *c);
    return c;
}

// False is returned on success as well as on failure, so a caller has to look at the exception
// state to learn whether the construction worked.
bool VM::ConstructByClassName(const ASString& name, VMAppDomain& domain, Value& result, unsigned argc,
                              const Value* argv)
{
    Class* c = GetClassTraitsByName(name, domain);
    if (!c)
    {
        // An error already raised by the look-up is kept; the ReferenceError is thrown only when
        // the name was simply not found.
        if (!IsException()) ThrowReferenceError(FormatErrorText(1065, *this));
        return false;
    }
    c->Construct(result, argc, argv, false);
    // Native constructors run to their end here; only script constructors leave a frame, and
    // those come with the interpreter.
    return false;
}

// On failure result is left as it was and an exception is pending.
bool VM::GetClassObjectByName(const ASString& name, VMAppDomain& domain, Value& result)
{
    Class* c = GetClassTraitsByName(name, domain);
    if (!c)
    {
        if (!IsException()) ThrowReferenceError(FormatErrorText(1065, *this));
        return false;
    }
    result.SetObject(c);
    return true;
}

bool VM::ConstructByTypeInfo(Value& result, const TypeInfo& type, unsigned argc, const Value* argv)
{
    // Starts from the user domain, unlike GetClassTraitsByInfo, which starts from the system
    // domain and caches what it finds.
    ClassTraits* ct = ByTypeInfo(*this, GetUserAppDomain(), type);
    if (!ct || !ct->HasInstanceTraits()) return false;
    Value made;
    ct->GetInstanceTraits().MakeObject(made);
    // The object is made first and its constructor run afterwards, while still held by the local
    // value. The caller's result changes only at the swap, and its old content is destroyed with
    // made.
    if (made.IsObject() && made.GetObject())
        static_cast<Object*>(made.GetObject())->AS3Constructor(argc, argv);
    result.Swap(made);
    return true;
}

// Answers for every value: null, undefined and kinds not listed fall through to Object's class
// traits. The core classes are dereferenced without a test, so they must be available before this
// is called.
ClassTraits& VM::GetClassTraitsOfValue(const Value& v)
{
    switch (v.GetKind())
    {
    case Value::kBoolean:
        return *GetClassTraits(Core_Boolean);
    case Value::kInt:
        return *GetClassTraits(Core_int);
    case Value::kUInt:
        return *GetClassTraits(Core_uint);
    case Value::kNumber:
        return *GetClassTraits(Core_Number);
    case Value::kString:
        // A null string has no String type of its own and counts as Object.
        return *GetClassTraits(v.IsNull() ? Core_Object : Core_String);
    case Value::kNamespace:
        return *GetClassTraits(Core_Namespace);
    case Value::kThunk:
    case Value::kMethodInd:
    case Value::kVTableInd:
    case Value::kThunkClosure:
    case Value::kVTableIndClosure:
        return GetClassTraitsFunction();
    case Value::kClassTraits:
        if (ClassTraits* held = v.GetPayload().W0.pClassTraits) return *held;
        break;
    case Value::kObject:
        if (auto* object = static_cast<Object*>(v.GetObject()))
        {
            Traits& traits = object->GetTraits();
            // An object that is itself a class yields its own class traits. Any other object is
            // traced through its constructor, and one without a constructor counts as Object.
            if (traits.IsClassTraits()) return static_cast<ClassTraits&>(traits);
            if (Class* c = traits.GetConstructor()) return c->GetClassTraits();
        }
        break;
    default:
        break;
    }
    return GetClassTraitsObject();
}

// Differs from GetClassTraitsOfValue in giving the traits that hold the value's own members: a
// class object gives its class traits, any other object its instance traits. Null ends at Object's
// instance traits.
Traits& VM::GetInstanceTraitsOfValue(const Value& v)
{
    switch (v.GetKind())
    {
    case Value::kUndefined:
        // Undefined is described by void; if that class or its instance traits can't be had,
        // Object's serve instead.
        if (ClassTraits* ct = GetClassTraits(Core_void))
            if (ct->HasInstanceTraits()) return ct->GetInstanceTraits();
        break;
    case Value::kBoolean:
    case Value::kInt:
    case Value::kUInt:
    case Value::kNumber:
    case Value::kNamespace:
        return GetClassTraitsOfValue(v).GetInstanceTraits();
    case Value::kString:
        if (!v.IsNull()) return GetClassTraits(Core_String)->GetInstanceTraits();
        break;
    case Value::kThunk:
    case Value::kThunkClosure:
    case Value::kMethodInd:
    case Value::kVTableInd:
    case Value::kVTableIndClosure:
        return GetClassTraitsFunction().GetValueInstanceTraits(v);
    case Value::kInstanceTraits:
        if (InstanceTraits* held = v.GetPayload().W0.pInstanceTraits) return *held;
        break;
    case Value::kClassTraits:
        if (ClassTraits* held = v.GetPayload().W0.pClassTraits) return *held;
        break;
    case Value::kObject:
        if (auto* object = static_cast<Object*>(v.GetObject())) return object->GetTraits();
        break;
    default:
        break;
    }
    return GetClassTraitsObject().GetInstanceTraits();
}

// A class is described here by what its instances look like, where GetInstanceTraitsOfValue would
// return the class's own traits. Other values get the same answer from both.
Traits& VM::GetTraitsDescribingValue(const Value& v)
{
    if (v.GetKind() == Value::kClassTraits && v.GetPayload().W0.pClassTraits)
    {
        ClassTraits& ct = *v.GetPayload().W0.pClassTraits;
        if (ct.HasInstanceTraits()) return ct.GetInstanceTraits();
        // Class traits without instance traits are described as undefined is. A class object in
        // the same position, handled below, falls back to its own traits.
        return GetInstanceTraitsOfValue(Value::GetUndefined());
    }
    if (v.IsObject() && v.GetObject())
    {
        Traits& traits = static_cast<Object*>(v.GetObject())->GetTraits();
        if (traits.IsClassTraits())
        {
            auto& ct = static_cast<ClassTraits&>(traits);
            if (ct.HasInstanceTraits()) return ct.GetInstanceTraits();
        }
        return traits;
    }
    return GetInstanceTraitsOfValue(v);
}

// Numeric values are matched by what they hold, not just by their kind: an int 5 is an int, a
// uint, a Number and an Object, while -1 is not a uint.
bool VM::IsOfType(const Value& v, const ClassTraits& type)
{
    const int32_t k = type.GetBuiltinKind();
    const bool isObject = IsCore(*this, type, Core_Object);
    const bool isNumber = IsCore(*this, type, Core_Number);
    const bool isInt = IsCore(*this, type, Core_int);
    const bool isUInt = IsCore(*this, type, Core_uint);
    switch (v.GetKind())
    {
    case Value::kBoolean:
        return k == Traits::Kind_Boolean || isObject;
    case Value::kInt:
        return isNumber || (isUInt && v.AsInt() >= 0) || isInt || isObject;
    case Value::kUInt:
        // 0x80000000 is the first unsigned value above the largest int, 2147483647.
        return isNumber || (isInt && v.GetPayload().W0.UIValue < 0x80000000u) || isUInt || isObject;
    case Value::kNumber:
    {
        const double n = v.GetPayload().W0.NValue;
        if (isNumber || isObject) return true;
        // NaN and fractions are neither int nor uint. So 3.0 passes for both, 3.5 for neither, and
        // 4294967295.0 for uint only. Infinities pass this line but fail the range tests.
        if (std::isnan(n) || std::trunc(n) != n) return false;
        if (isUInt) return n >= 0 && n <= 4294967295.0;
        if (isInt) return n >= -2147483648.0 && n <= 2147483647.0;
        return false;
    }
    case Value::kString:
        return !v.IsNull() && (k == Traits::Kind_String || isObject);
    // These kinds match no type at all, not even Object.
    case Value::kUndefined:
    case Value::kThunk:
    case Value::kMethodInd:
    case Value::kVTableInd:
    case Value::kInstanceTraits:
    case Value::kClassTraits:
        return false;
    case Value::kObject:
    {
        auto* object = static_cast<Object*>(v.GetObject());
        if (!object) return false;
        // A class object is tested as an instance of the class type, not of the class it stands
        // for, so the String class object is not a String.
        if (object->GetTraits().IsClassTraits()) return Traits::IsParentTypeOf(type, GetClassTraitsClass());
        return Traits::IsParentTypeOf(type, GetClassTraitsOfValue(v));
    }
    default: // namespaces and closures
        return Traits::IsParentTypeOf(type, GetClassTraitsOfValue(v));
    }
}

// A name that can't be resolved gives false, and no ReferenceError is thrown here, unlike in
// GetClassObjectByName.
bool VM::IsOfTypeName(const Value& v, const ASString& name, VMAppDomain& domain)
{
    const Multiname mn = Multiname::FromQualifiedName(*this, name);
    ClassTraits* ct = ResolveClassByMultiname(domain, mn);
    return ct && IsOfType(v, *ct);
}

} // namespace Lodestone::Fx::AS3
