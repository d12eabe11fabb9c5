/*
 * Holds the parts of namespaces, sets and multinames that compare or create them. Matching goes by
 * URI and kind, so namespaces made separately through Make still match each other although they
 * are distinct objects.
 */
#include "fx/as3/vm/Namespace.h"

#include "fx/as3/vm/VM.h"
#include "kernel/MemoryHeap.h"
#include "kernel/Stats.h"

#include <array>
#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace
{
// Indexed by NamespaceKind, so the order must follow that enum.
constexpr std::array<const char*, 6> KindNames = {
    "public", "protected", "static protected", "private", "explicit", "package internal",
};
} // namespace

const char* NamespaceKindName(unsigned kind)
{
    return kind < KindNames.size() ? KindNames[kind] : "Invalid Namespace type";
}

bool NamespaceSet::Add(Namespace* ns)
{
    SPtr<Namespace> member(ns);
    if (!Members.PushBack(member)) return false;
    return true;
}

// A set matches as soon as one member does; an empty or absent set matches nothing.
bool Multiname::ContainsNamespace(const Namespace& ns) const
{
    if (Kind & Flag_NamespaceSet)
    {
        const NamespaceSet* set = GetNamespaceSet();
        if (!set) return false;
        for (uint64_t i = 0; i < set->GetSize(); ++i)
            if (set->Get(i)->SameNamespace(ns)) return true;
        return false;
    }
    const Namespace* own = GetNamespace();
    return own && own->SameNamespace(ns);
}

// Undefined and null are settled before the string node is read. A name of another type, such as a
// number, is never a wildcard.
bool Multiname::IsAnyType() const
{
    if (Name.IsUndefined() || Name.IsNull()) return true;
    if (!Name.IsString()) return false;
    const ASStringNode* node = Name.GetStringNode();
    return node->ByteSize == 0 || (node->ByteSize == 1 && node->pText[0] == '*');
}

// Allocates by hand so that running out of memory gives a null pointer before anything is
// constructed. The pointer adopts the new object's first reference.
SPtr<Namespace> Namespace::Make(VM& vm, unsigned kind, const ASString& uri, const Value& prefix)
{
    MemoryHeap* heap = vm.GetHeap() ? vm.GetHeap() : Memory::GetGlobalHeap();
    AllocInfo info(Stat_MovieView_VM);
    void* memory = heap->Alloc(sizeof(Namespace), &info);
    SPtr<Namespace> made;
    if (!memory) return made;
    made.SetNoAddRef(new (memory) Namespace(vm.GetCollector(), &vm, kind, uri));
    made->SetPrefix(prefix);
    return made;
}

SPtr<Namespace> VM::MakeNamespaceInstance(unsigned kind, const ASString& uri, const Value& prefix)
{
    return Namespace::Make(*this, kind, uri, prefix);
}

bool Namespace::IsExtensionNamespace(const Namespace& ns)
{
    static constexpr char Prefix[] = "lodestone.fx";
    constexpr size_t PrefixSize = sizeof(Prefix) - 1;
    // The size test comes first so that memcmp never reads past a URI shorter than 12 bytes.
    return ns.Uri.GetSize() >= PrefixSize && std::memcmp(ns.Uri.ToCStr(), Prefix, PrefixSize) == 0;
}

} // namespace Lodestone::Fx::AS3
