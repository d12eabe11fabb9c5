/*
 * Keeps the tree of application domains and the class table that each domain owns. A look-up by
 * name climbs to the root and tries the tables on the way back down, so the oldest definition
 * wins. Changes to a table or to the tree advance one counter shared by all machines, and a caller
 * may reuse a remembered result while that counter stands still. Children and classes are held by
 * counted references that the collector visits, whereas the parent pointer is plain and has to be
 * cleared by hand when a link ends.
 */
#include "fx/as3/vm/AppDomain.h"

#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/VMAbcFile.h"

#include "kernel/MemoryHeap.h"

#include "fx/as3/vm/VM.h"
#include <atomic>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace
{
bool SeparateDomains = true;
// Machines may run on several threads; each change only needs to be seen as a change.
std::atomic<uint64_t> ClassEpoch{0};
} // namespace

// ---- class tables

ClassTraits* ClassTraitsSet::Find(const ASString& name, const Namespace& ns)
{
    // Names are matched by node address, so a class is found when name shares the string node it
    // was entered under.
    return Find(QNameHashValue(name.GetNode(), &ns), name.GetNode(), ns);
}

ClassTraits* ClassTraitsSet::Find(VM& vm, const Multiname& mn)
{
    const Value& nameValue = mn.GetName();
    ASString name = vm.GetStringManager().CreateEmptyString();
    // A null String goes through ToString like a value of another kind.
    if (nameValue.IsString() && !nameValue.IsNull())
        name = nameValue.AsString();
    else if (!nameValue.ToString(name))
        return nullptr;
    if (const NamespaceSet* set = mn.GetNamespaceSet())
    {
        for (uint64_t i = 0; i < set->GetSize(); ++i)
            if (ClassTraits* ct = Find(name, *set->Get(i))) return ct;
        // A multiname with a set ends here; its single namespace is not tried as well.
        return nullptr;
    }
    const Namespace* ns = mn.GetNamespace();
    return ns ? Find(name, *ns) : nullptr;
}

ClassTraits* ClassTraitsSet::FindByAbcName(VMAbcFile& file, const AbcMultiname& record)
{
    // A runtime name or namespace is supplied when the instruction executes, so the record alone
    // cannot identify a class.
    if (record.Kind & (AbcMn_RTNamespace | AbcMn_RTName)) return nullptr;
    const ASString name = file.GetInternedString(uint32_t(record.Name));
    if (record.Kind & AbcMn_NamespaceSet)
    {
        const NamespaceSet& set = file.GetInternedNamespaceSet(uint32_t(record.Index));
        for (uint64_t i = 0; i < set.GetSize(); ++i)
            if (ClassTraits* ct = Find(name, *set.Get(i))) return ct;
        return nullptr;
    }
    // A zero or negative index reads entry 0; cast directly, -1 would become 4294967295.
    return Find(name, file.GetInternedNamespace(uint32_t(record.Index > 0 ? record.Index : 0)));
}

bool ClassTraitsSet::Add(const ASString& name, const Namespace& ns, ClassTraits& traits)
{
    // The count moves even if the insertion then fails, which costs no more than a repeated
    // look-up.
    VMAppDomain::AdvanceClassEpoch();
    // The key holds a reference; the namespace itself is not changed.
    return QNameHash::Add(name, const_cast<Namespace*>(&ns), SPtr<ClassTraits>(&traits));
}

bool ClassTraitsSet::Remove(ASStringNode* name, const Namespace* ns)
{
    VMAppDomain::AdvanceClassEpoch();
    return QNameHash::Remove(name, ns);
}

void ClassTraitsSet::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    // Used entries lie scattered over the hash slots, so the walk covers the capacity and not the
    // size.
    for (uint64_t i = 0; i < GetCapacity(); ++i)
        if (IsUsed(i)) ValueAt(int64_t(i)).Value.Visit(collector, visitor);
}

// ---- domains

VMAppDomain::VMAppDomain(VM& vm, VMAppDomain* parent) : GcObject(vm.GetCollector()), pVM(&vm)
{
    // A new domain may take the address of one that went.
    AdvanceClassEpoch();
    if (parent) AddChild(*parent, *this);
}

VMAppDomain::~VMAppDomain()
{
    AdvanceClassEpoch();
    // Children that outlive their parent (a loader still holds them) must not reach it. A tagged
    // child was detached by the collector and goes in the same pass, perhaps already: left alone.
    for (uint64_t i = 0; i < Children.GetSize(); ++i)
        if (Children[i] && !Children[i].IsTagged()) Children[i]->pParent = nullptr;
    if (pClassTable)
    {
        // The table was built by placement new in raw memory, so it is destroyed explicitly, which
        // releases its classes, before the block is freed.
        pClassTable->~ClassTraitsSet();
        Memory::Free(pClassTable);
    }
}

void VMAppDomain::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    for (uint64_t i = 0; i < Children.GetSize(); ++i)
        Children[i].Visit(collector, visitor);
    if (pClassTable) pClassTable->ForEachChild_GC(collector, visitor);
}

void VMAppDomain::SetSeparateDomains(bool on)
{
    SeparateDomains = on;
}

bool VMAppDomain::GetSeparateDomains()
{
    return SeparateDomains;
}

uint64_t VMAppDomain::GetClassEpoch()
{
    return ClassEpoch.load(std::memory_order_relaxed);
}

void VMAppDomain::AdvanceClassEpoch()
{
    ClassEpoch.fetch_add(1, std::memory_order_relaxed);
}

void VMAppDomain::AddChild(VMAppDomain& parent, VMAppDomain& child)
{
    // The parent pointer is set after the array has taken the child, so a failed growth leaves
    // both sides unlinked.
    if (!parent.Children.PushBack(SPtr<VMAppDomain>(&child))) return;
    AdvanceClassEpoch();
    child.pParent = &parent;
}

bool VMAppDomain::RemoveDescendant(VMAppDomain& root, VMAppDomain& target)
{
    for (uint64_t i = 0; i < root.Children.GetSize(); ++i)
    {
        if (root.Children[i].GetPtr() == &target)
        {
            AdvanceClassEpoch();
            target.pParent = nullptr;
            // Keeps target alive until the array no longer refers to it.
            SPtr<VMAppDomain> keep(&target);
            root.Children.RemoveAt(i);
            return true;
        }
        if (RemoveDescendant(*root.Children[i], target)) return true;
    }
    return false;
}

SPtr<VMAppDomain> VMAppDomain::MakeChildDomain(VMAppDomain& domain)
{
    if (!SeparateDomains) return SPtr<VMAppDomain>(&domain);
    SPtr<VMAppDomain> child;
    // SetNoAddRef takes over the reference the new object starts with; counting it again would
    // keep the domain alive for good.
    child.SetNoAddRef(new VMAppDomain(domain.GetVM(), &domain));
    return child;
}

bool VMAppDomain::IsEmpty(const VMAppDomain& domain)
{
    if (domain.pClassTable && domain.pClassTable->GetSize() > 0) return false;
    return domain.Children.GetSize() == 0;
}

ClassTraits* VMAppDomain::GetClassTraits(const Multiname& mn)
{
    // The level is decided before the namespace: with the set {A, B}, B::Foo in the parent wins
    // over A::Foo in this domain.
    if (pParent)
        if (ClassTraits* ct = pParent->GetClassTraits(mn)) return ct;
    return FindOwnClassTraits(mn);
}

ClassTraits* VMAppDomain::GetClassTraitsByQName(const ASString& name, const Namespace& ns)
{
    // One hash for every level.
    return FindInChain(QNameHashValue(name.GetNode(), &ns), name.GetNode(), ns);
}

ClassTraits* VMAppDomain::FindInChain(uint64_t hash, const ASStringNode* name, const Namespace& ns) const
{
    if (pParent)
        if (ClassTraits* ct = pParent->FindInChain(hash, name, ns)) return ct;
    return pClassTable ? pClassTable->Find(hash, name, ns) : nullptr;
}

ClassTraits* VMAppDomain::FindOwnClassTraits(const Multiname& mn)
{
    return pClassTable ? pClassTable->Find(*pVM, mn) : nullptr;
}

ClassTraits* VMAppDomain::FindOwnClassTraits(const ASString& name, const Namespace& ns)
{
    return pClassTable ? pClassTable->Find(name, ns) : nullptr;
}

bool VMAppDomain::AddClassTraits(const ASString& name, const Namespace& ns, ClassTraits& traits)
{
    if (!pClassTable)
    {
        // The table is made for the first class, so a domain without classes costs no table.
        void* memory = Memory::Alloc(sizeof(ClassTraitsSet));
        if (!memory) return false;
        pClassTable = new (memory) ClassTraitsSet;
    }
    return pClassTable->Add(name, ns, traits);
}

bool VMAppDomain::RemoveClassTraits(const ASString& name, const Namespace& ns)
{
    return pClassTable && pClassTable->Remove(name.GetNode(), &ns);
}

} // namespace Lodestone::Fx::AS3
