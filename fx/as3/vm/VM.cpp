#include "fx/as3/vm/VM.h"

#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/Traits.h"

namespace Lodestone::Fx::AS3
{

VM::VM(MemoryHeap* heap, StringManager* strings, RefCountCollector* collector)
    : pHeap(heap), pStrings(strings), pCollector(collector)
{
}

VM::~VM()
{
    ExceptionValue.Assign(Value::GetUndefined());
    DefaultXMLNamespace = nullptr;
    SetFunctionTraits(nullptr);
    for (unsigned i = CoreClassCount; i-- > 0;)
        SetClassTraits(CoreClass(i), nullptr);
    for (unsigned i = FixedNamespaceCount; i-- > 0;)
        Namespaces[i] = nullptr;
    DestroyNamespaceCache();
    // Cycles among what was released die now, while the machine their traits point at still exists.
    if (pCollector) pCollector->AdvanceFrame(nullptr, RefCountCollector::Request_AllNoPromote);
}

void VM::Output(int level, const char* text, size_t size)
{
    if (pOutput) pOutput->Output(level, text, size);
}

void VM::SetClassTraits(CoreClass which, ClassTraits* traits)
{
    if (traits) traits->AddRef();
    if (CoreTraits[which]) CoreTraits[which]->Release();
    CoreTraits[which] = traits;
}

void VM::SetFunctionTraits(InstanceTraits* traits)
{
    if (traits) traits->AddRef();
    if (pFunctionTraits) pFunctionTraits->Release();
    pFunctionTraits = traits;
}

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
        for (uint64_t n = 0; n < set->GetSize(); ++n)
        {
            const Namespace& ns = *set->Get(n);
            SlotInfo* found = nullptr;
            for (int64_t i = head ? *head : -1; i >= 0;)
            {
                index = i;
                SlotContainer::Entry& e = slots.EntryAt(i);
                if (SlotNamespaceMatches(e.Info.GetNamespace(), ns))
                {
                    found = &e.Info;
                    break;
                }
                i = e.PrevIndex;
            }
            if (hooked) found = hook->OnFixedLookup(found, name, ns, index);
            if (found) return found;
        }
        return nullptr;
    }
    const Namespace* ns = mn.GetNamespace();
    if (!ns) return nullptr;
    return traits.FindSlotInfo(name, *ns, index, hook);
}

bool VM::SetPropertyOnValue(const Value& receiver, const Multiname& mn, const Value& value)
{
    if (receiver.IsObject() && receiver.GetObject())
        return static_cast<Object*>(receiver.GetObject())->SetProperty(mn, value);
    PropRef ref;
    FindValueProperty(ref, *this, receiver, mn, FindSet);
    if (ref.IsFound()) return ref.SetSlotValue(*this, value);
    ThrowReferenceError(FormatErrorText(1056, *this));
    return false;
}

namespace
{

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
    return slot->SetSlotValue(*this, receiver, value, &parent->GetVTable());
}

} // namespace Lodestone::Fx::AS3
