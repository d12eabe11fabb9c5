/*
 * Builds and tears down the script machine, and looks up fixed and inherited properties for it.
 * The constructor fills the core class table step by step, each step using what earlier ones made,
 * and ties the knot between Class and Object at the end. The destructor lets go of everything that
 * can hold script objects before it asks the collector for a last pass. Core class objects, arrays
 * and byte arrays are reached through the same table, where an empty entry means the class was not
 * supplied or could not be made. Property access on super and on primitive receivers goes through
 * the fixed-slot search and reports failure by its result, with or without an exception.
 */
#include "fx/as3/vm/VM.h"

#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/Tracer.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/TypeInfo.h"

namespace Lodestone::Fx::AS3
{

namespace
{
constexpr uint16_t FirstStackPage = 256;
constexpr const char* XMLNamespaceURI = "http://www.w3.org/XML/1998/namespace";
} // namespace

VM::VM(MemoryHeap* heap, VMOutputSink* output, StringManager* strings, RefCountCollector* collector,
       const CoreClassTable& classes)
    : pHeap(heap), pStrings(strings), pCollector(collector), Classes(classes),
      OperandStack(heap, PagedValueStack::Mode_Stack, FirstStackPage, 1),
      RegisterFile(heap, PagedValueStack::Mode_Registers, FirstStackPage, 0),
      ScopeStack(heap, PagedValueStack::Mode_Stack, FirstStackPage, 1),
      ArgumentStack(heap, PagedValueStack::Mode_Registers, FirstStackPage, 0), pOutput(output)
{
    // Paired with RemoveMachine in the destructor, which comes after the last collection.
    if (pCollector) pCollector->AddMachine();
    // SetNoAddRef takes over the reference the new object is born with; a counting assignment
    // would leave one too many and the domain would not die. The user domain needs the system
    // domain as its parent, so it comes second.
    SystemDomain.SetNoAddRef(new (heap) VMAppDomain(*this, nullptr));
    UserDomain.SetNoAddRef(new (heap) VMAppDomain(*this, SystemDomain.GetPtr()));

    // The machine's own namespaces are fresh objects, outside the namespace cache.
    const char* const uris[FixedNamespaceCount] = {"", BuiltinNamespaceURI, "__AS3__.vec", ProxyNamespaceURI,
                                                   XMLNamespaceURI};
    // The order of uris must match the FixedNamespace enum: entry 3, for example, is NS_ProxyFixed
    // and gets the proxy URI. All five are made with the public kind, whatever their URI.
    for (unsigned i = 0; i < FixedNamespaceCount; ++i)
        Namespaces[i].SetNoAddRef(
            new (heap) Namespace(pCollector, this, NS_Public, pStrings->CreateString(uris[i])));

    // Class comes first and bare: its descriptor's parent (Object) does not exist yet.
    if (const ClassInfo* info = Classes.Classes[Core_Class])
    {
        // A factory here builds the bare class traits of Class (their own conversion, say).
        ClassTraits* classTraits =
            info->MakeClassTraits ? info->MakeClassTraits(*this) : new (heap) ClassTraits(*this);
        CoreTraits[Core_Class] = classTraits;
        // Class has no instance traits yet to supply a name and package, so it is registered by
        // its descriptor's name in the public namespace; MakeCoreClass can ask the instance traits
        // instead.
        if (classTraits)
            (void)SystemDomain->AddClassTraits(pStrings->CreateConstString(info->Type->Name),
                                               GetPublicNamespace(), *classTraits);
    }
    // Covers entries 1 to 19 of CoreClass. Entry 0 was made above, and ByteArray, entry 20,
    // follows once the global object exists.
    for (unsigned i = Core_Object; i <= Core_void; ++i)
        MakeCoreClass(CoreClass(i));

    if (ClassTraits* function = CoreTraits[Core_Function])
        if (function->HasInstanceTraits()) pFunctionTraits = &function->GetInstanceTraits();
    if (const ClassInfo* info = Classes.Global)
    {
        auto* traits = new (heap) InstanceTraits(*this, *info);
        // The kind must be set before look-ups reach these traits: FindFixedProperty consults its
        // hook for a namespace set only when the traits are of this kind.
        traits->SetBuiltinKind(Traits::Kind_Global);
        // Look-ups on the global object end in Object's prototype.
        if (Class* object = GetObjectClass()) traits->SetConstructor(object);
        pGlobalTraits.SetNoAddRef(traits);
        if (Classes.MakeGlobalObject) pGlobalObject.SetNoAddRef(Classes.MakeGlobalObject(*this, *traits));
        if (pGlobalObject) GlobalValue.SetObject(pGlobalObject.GetPtr());
    }

    MakeCoreClass(Core_ByteArray);
    AliasToClass.Clear();
    ClassToAlias.Clear();
    (void)LoadedFiles.Resize(0);

    InitXMLSupport();
    // Called for its effect: the Function class object is made now instead of on first request.
    if (ClassTraits* function = CoreTraits[Core_Function]) (void)function->GetClass();

    Initialized = 1;
    if (pGlobalObject) (void)AddGlobalObject(*pGlobalObject);

    // Must come after the last MakeCoreClass, so that ByteArray too gets Class as its constructor.
    CompleteClassClass();
}

// A missing descriptor or factory, or a factory that fails, leaves the table entry null and raises
// nothing. Traits without instance traits are kept in the table but not registered in the system
// domain, because their name and namespace are read from the instance traits.
void VM::MakeCoreClass(CoreClass which)
{
    const ClassInfo* info = Classes.Classes[which];
    if (!info || !info->MakeClassTraits) return;
    ClassTraits* traits = info->MakeClassTraits(*this);
    if (!traits) return;
    CoreTraits[which] = traits;
    if (!traits->HasInstanceTraits()) return;
    InstanceTraits& it = traits->GetInstanceTraits();
    Namespace* ns = it.GetPackageNamespace();
    (void)SystemDomain->AddClassTraits(it.GetName(), ns ? *ns : GetPublicNamespace(), *traits);
}

// Closes the circle between the two root classes: Class derives from Object, while Object's class
// object is itself an instance of Class. Without both entries nothing is done.
void VM::CompleteClassClass()
{
    ClassTraits* classTraits = CoreTraits[Core_Class];
    ClassTraits* object = CoreTraits[Core_Object];
    if (!classTraits || !object) return;
    classTraits->AdoptParent(*object);
    // The descriptor can be dereferenced because the Class entry of CoreTraits is filled only when
    // the descriptor exists.
    auto* it = new (pHeap) InstanceTraits(*this, *Classes.Classes[Core_Class]);
    if (!it) return;
    classTraits->SetInstanceTraits(it);
    auto* c = new (pHeap) Class(*classTraits);
    if (!c) return;
    c->Release(); // the instance traits hold it
    // Every core class made so far is an instance of Class.
    for (ClassTraits* traits : CoreTraits)
        if (traits && !traits->PeekConstructor()) traits->SetConstructor(c);
}

VM::~VM()
{
    // Stays set for the rest of destruction, so files do not leave the loaded-file list while it
    // is being walked.
    Unloading = 1;
    UnloadAllFiles();
    AliasToClass.Clear();
    ClassToAlias.Clear();
    // Frames still on the stack end before the classes go: they point at their files and bodies,
    // which the classes may hold last.
    while (CallFrames.GetSize())
        CallFrames.PopBack();
    ReleaseCoreObjects();
    (void)GlobalObjects.Resize(0);
    // A pending exception may hold a script object, which must be let go before the last
    // collection.
    ExceptionValue.Assign(Value::GetUndefined());
    ExceptionPending = 0;
    SetXMLSupport(nullptr);
    DestroyNamespaceCache();
    for (ASStringNode*& name : RootMemberNames)
    {
        if (name) name->Release();
        name = nullptr;
    }
    // Cycles among what was released die now, while the machine their traits point at still exists;
    // with the heap going whole, what holds nothing outside it is left to the heap.
    if (pCollector)
    {
        if (pCollector->IsReleaseWholePlanned())
            pCollector->ReleaseWhole();
        else
            pCollector->ForceCollect(nullptr, RefCountCollector::Request_AllNoPromote);
        // Only after the collection, since the collector still visits objects whose traits point
        // at this machine.
        pCollector->RemoveMachine();
    }
    TracerArena::ReleaseSpares(pHeap, pTracerSpareChunk);
}

void VM::ReleaseCoreObjects()
{
    // The table entry is cleared before the reference is dropped, so code that runs during the
    // release finds null and not dying traits.
    auto release = [this](CoreClass which)
    {
        if (ClassTraits* traits = CoreTraits[which])
        {
            CoreTraits[which] = nullptr;
            traits->Release();
        }
    };
    release(Core_ByteArray);
    GlobalValue.Assign(Value::GetUndefined());
    pGlobalObject = nullptr;
    pGlobalTraits = nullptr;
    DefaultXMLNamespace = nullptr;
    pFunctionTraits = nullptr;
    // The decrement happens in the test, so i starts at 20 and the body sees 19 (Core_void) down
    // to 0 (Core_Class). This form also ends properly with an unsigned counter. The namespace loop
    // below likewise runs from 4 to 0.
    for (unsigned i = Core_void + 1; i-- > 0;)
        release(CoreClass(i));
    for (unsigned i = FixedNamespaceCount; i-- > 0;)
        Namespaces[i] = nullptr;
    // The child domain goes before its parent.
    UserDomain = nullptr;
    SystemDomain = nullptr;
}

void VM::Output(int level, const char* text, size_t size)
{
    if (pOutput) pOutput->Output(level, text, size);
}

void VM::InitXMLSupport()
{
    // Hooks already in place are kept, so a second call does nothing.
    if (pXMLSupport || !Classes.MakeXMLSupport) return;
    pXMLSupport = Classes.MakeXMLSupport(*this);
    OwnsXMLSupport = pXMLSupport != nullptr;
}

void VM::SetXMLSupport(XMLSupport* support)
{
    // Only hooks made by InitXMLSupport are deleted; those passed in here belong to the caller, so
    // the flag is cleared.
    if (OwnsXMLSupport) delete pXMLSupport;
    pXMLSupport = support;
    OwnsXMLSupport = false;
}

// Null when the class was not supplied; otherwise GetClass hands out the class object, making it
// if needed.
Class* VM::CoreClassObject(CoreClass which)
{
    ClassTraits* traits = CoreTraits[which];
    return traits ? traits->GetClass() : nullptr;
}

Class* VM::GetObjectClass()
{
    return CoreClassObject(Core_Object);
}

Class* VM::GetArrayClass()
{
    return CoreClassObject(Core_Array);
}

Class* VM::GetBooleanClass()
{
    return CoreClassObject(Core_Boolean);
}

Class* VM::GetNumberClass()
{
    return CoreClassObject(Core_Number);
}

Class* VM::GetIntClass()
{
    return CoreClassObject(Core_int);
}

Class* VM::GetUIntClass()
{
    return CoreClassObject(Core_uint);
}

Class* VM::GetStringClass()
{
    return CoreClassObject(Core_String);
}

Class* VM::GetQNameClass()
{
    return CoreClassObject(Core_QName);
}

Class* VM::GetVectorNumberClass()
{
    return CoreClassObject(Core_Vector_double);
}

// Needs the ApplicationDomain core class to be built with its instance traits; unlike
// CoreClassObject, this has no null answer.
InstanceTraits& VM::GetApplicationDomainInstanceTraits() const
{
    return CoreTraits[Core_ApplicationDomain]->GetInstanceTraits();
}

InstanceTraits& VM::GetVectorStringInstanceTraits() const
{
    return CoreTraits[Core_Vector_String]->GetInstanceTraits();
}

SPtr<Object> VM::MakeObject()
{
    Value made;
    GetClassTraitsObject().GetInstanceTraits().MakeObject(made);
    // made gives up its hold on return, so the returned pointer carries the reference that keeps
    // the object alive.
    return made.IsObject() ? SPtr<Object>(static_cast<Object*>(made.GetObject())) : SPtr<Object>();
}

bool VM::MakeArray(Value& result)
{
    ClassTraits* traits = CoreTraits[Core_Array];
    if (!traits || !traits->HasInstanceTraits()) return false;
    traits->GetInstanceTraits().MakeObject(result);
    // Both tests are needed, because a value of object kind may still hold a null pointer.
    return result.IsObject() && result.GetObject();
}

bool VM::MakeByteArray(Value& result)
{
    ClassTraits* traits = CoreTraits[Core_ByteArray];
    if (!traits || !traits->HasInstanceTraits()) return false;
    traits->GetInstanceTraits().MakeObject(result);
    return result.IsObject() && result.GetObject();
}

bool VM::PushToArray(Object& array, const Value& value)
{
    return Classes.PushToArray && Classes.PushToArray(array, value);
}

SparseArray* VM::GetArrayStorage(Object& array)
{
    return Classes.ArrayStorage ? Classes.ArrayStorage(array) : nullptr;
}

void VM::ConstructBuiltinValue(bool& done, Value& result, const ASString& name, unsigned argc,
                               const Value* argv)
{
    (void)ConstructByClassName(name, *GetUserAppDomain(), result, argc, argv);
    // Success is read from the machine's state, not from the call's answer, which only tells
    // whether a constructor frame is still to run. An exception that was pending before the call
    // therefore also gives false.
    done = !IsException() && !result.IsUndefined() && !result.IsNull();
}

void VM::GetStackTraceText(ASString& s, const char*)
{
    s = pStrings->GetBuiltin(Builtin_null);
}

// ---- the global object base (its registry: Registry.cpp)

void GlobalObject::Call(const Value&, Value&, unsigned, const Value*)
{
    GetVM().ThrowTypeError(FormatErrorText(1006, GetVM()));
}

void GlobalObject::Construct(Value&, unsigned, const Value*, bool)
{
    GetVM().ThrowTypeError(FormatErrorText(1007, GetVM()));
}

// A name that is not a string is converted first and the search repeated with a copy of mn, so the
// caller's name is untouched. A failed conversion answers null, possibly with an exception
// pending, so callers that must tell this from a plain miss check IsException.
SlotInfo* VM::FindFixedProperty(Traits& traits, const Multiname& mn, int64_t& index, Object* hook)
{
    const Value& nameValue = mn.GetName();
    if (!IsNamedByString(nameValue))
    {
        ASString converted = pStrings->CreateEmptyString();
        if (!nameValue.ToString(converted)) return nullptr;
        Multiname byString(mn);
        byString.GetName() = Value::ConstructString(converted);
        return FindFixedProperty(traits, byString, index, hook);
    }
    ASStringNode* name = nameValue.GetStringNode();

    if (const NamespaceSet* set = mn.GetNamespaceSet())
    {
        const SlotContainer& slots = traits.GetSlots();
        const int64_t* head = slots.FindNameIndex(name);
        const bool hooked = hook && traits.GetBuiltinKind() == Traits::Kind_Global;
        // No slot of that name in any namespace: only the global hook could answer.
        if (!head && !hooked) return nullptr;
        // Namespaces are tried in the set's order, and each one walks the whole chain of slots
        // with this name. With the set {A, B} and a chain holding a B slot and then an A slot, the
        // A slot wins although B comes first in the chain.
        for (uint64_t n = 0; n < set->GetSize(); ++n)
        {
            const Namespace& ns = *set->Get(n);
            SlotInfo* found = nullptr;
            for (int64_t i = head ? *head : -1; i >= 0;)
            {
                // Set before the match is tested, so after a miss index may hold a slot that did
                // not match; only the returned pointer tells success.
                index = i;
                SlotContainer::Entry& e = slots.EntryAt(i);
                // A slot that these traits hide is passed over, and the walk goes on to the
                // previous entry of the same name.
                if (SlotNamespaceMatches(e.Info.GetNamespace(), ns) && !traits.HidesInheritedSlot(i))
                {
                    found = &e.Info;
                    break;
                }
                i = e.PrevIndex;
            }
            // The hook is asked for each namespace, whether or not a slot was found, and its
            // answer replaces the slot.
            if (hooked) found = hook->OnFixedLookup(found, name, ns, index);
            if (found) return found;
        }
        return nullptr;
    }
    const Namespace* ns = mn.GetNamespace();
    if (!ns) return nullptr;
    return traits.FindSlotInfo(name, *ns, index, hook);
}

// For C extends B extends A extends Object, B and A are searched: the loop ends at the class that
// has no base itself. C is not searched either.
bool VM::NamesBaseClassStatic(const Value& v, const Multiname& mn)
{
    Object* object = v.IsObject() ? static_cast<Object*>(v.GetObject()) : nullptr;
    if (!object || !object->GetTraits().IsClassTraits()) return false;
    auto& ct = static_cast<ClassTraits&>(object->GetTraits());
    // Object's own class members are every class object's.
    for (ClassTraits* base = GetBaseClassTraits(ct); base && GetBaseClassTraits(*base);
         base = GetBaseClassTraits(*base))
    {
        int64_t index = -1;
        // Slots below the count at construction were there from the start, so only those added
        // later count as the class's own statics.
        if (FindFixedProperty(*base, mn, index, nullptr) &&
            uint64_t(index) >= base->GetSlotCountAtConstruction())
            return true;
    }
    return false;
}

bool VM::SetPropertyOnValue(const Value& receiver, const Multiname& mn, const Value& value)
{
    if (receiver.IsObject() && receiver.GetObject())
        return static_cast<Object*>(receiver.GetObject())->SetProperty(mn, value);
    PropRef ref;
    FindValueProperty(ref, *this, receiver, mn, FindSet);
    // No new property can be made on a primitive: without a fixed property to take the value, the
    // store ends in ReferenceError 1056.
    if (ref.IsFound()) return ref.SetSlotValue(*this, value);
    ThrowReferenceError(FormatErrorText(1056, *this));
    return false;
}

namespace
{

// Given traits take precedence over the receiver's. If a method of B runs on an instance of its
// subclass C, starting from B gives A, the right parent; starting from the receiver would give B
// and find the same method again. The result is null at the root.
Traits* SuperTraits(VM& vm, Traits* traits, const Value& receiver)
{
    if (!traits)
    {
        if (receiver.IsObject() && receiver.GetObject())
            traits = &static_cast<Object*>(receiver.GetObject())->GetTraits();
        else
            traits = &vm.GetInstanceTraitsOfValue(receiver);
    }
    return traits->GetParent();
}

} // namespace

bool VM::GetSuperProperty(Traits* traits, const Value& receiver, const Multiname& mn, Value& result,
                          bool unbound)
{
    Traits* parent = SuperTraits(*this, traits, receiver);
    if (!parent) return false;
    int64_t index = -1;
    SlotInfo* slot = FindFixedProperty(*parent, mn, index, nullptr);
    if (!slot) return false;
    // Only a method read from a real object, and not asked for unbound, becomes a closure. Other
    // slots, and primitive receivers, go through GetValue.
    if (slot->GetBindingType() == SlotInfo::BT_Code && !unbound && receiver.IsObject() &&
        receiver.GetObject())
    {
        // A method read through the base class stays bound to the base's entry.
        parent->GetVTable().GetMethodClosure(result, slot->GetValueInd(), receiver.GetObject(), true);
        return true;
    }
    return slot->GetValue(result, *this, receiver, &parent->GetVTable(), unbound);
}

bool VM::SetSuperProperty(Traits* traits, const Value& receiver, const Multiname& mn, const Value& value)
{
    Traits* parent = SuperTraits(*this, traits, receiver);
    if (!parent) return false;
    int64_t index = -1;
    SlotInfo* slot = FindFixedProperty(*parent, mn, index, nullptr);
    if (!slot) return false;
    // The parent's virtual table is passed, not the receiver's, so that a setter is taken from the
    // base class and not from an override.
    return slot->SetSlotValue(*this, receiver, value, &parent->GetVTable());
}

} // namespace Lodestone::Fx::AS3
