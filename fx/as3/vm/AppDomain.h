#pragma once
// Application domains: a tree of class tables rooted in the system domain. A look-up asks the
// parent chain first, oldest first, so a class of an ancestor can never be replaced below it.
//
// Threading: the movie's script thread. Ownership: a domain keeps its children and its classes
// alive; a child's parent pointer is not counted and is cleared when the parent goes.
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/VMHash.h"
#include "kernel/Array.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class VM;
class VMAbcFile;
struct AbcMultiname;

// Class traits by qualified name (name string, namespace); entries hold a reference.
class ClassTraitsSet : public QNameHash<SPtr<ClassTraits>>
{
public:
    // With a namespace set each member is tried in set order; a name that is not a String is
    // converted first (null when that fails).
    ClassTraits* Find(VM& vm, const Multiname& mn);
    ClassTraits* Find(const ASString& name, const Namespace& ns);
    // With the key's hash (QNameHashValue) already known.
    ClassTraits* Find(uint64_t hash, const ASStringNode* name, const Namespace& ns) const
    {
        const int64_t i =
            FindIndexWith(hash, [name, &ns](const Item& item)
                          { return item.Key.Name.GetNode() == name && item.Key.Ns->SameNamespace(ns); });
        return i < 0 ? nullptr : ValueAt(i).Value.GetPtr();
    }
    // The class a multiname record of file names: each namespace of a set in set order, else the
    // record's own namespace.
    ClassTraits* FindByAbcName(VMAbcFile& file, const AbcMultiname& record);
    // False when the table cannot grow.
    bool Add(const ASString& name, const Namespace& ns, ClassTraits& traits);
    // Leaves out the entry of that key; false when there is none.
    bool Remove(ASStringNode* name, const Namespace* ns);
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor);
};

class VMAppDomain : public GcObject
{
public:
    // Empty; with a parent the new domain is linked as its last child.
    VMAppDomain(VM& vm, VMAppDomain* parent);
    ~VMAppDomain() override;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;

    // Whether each loader may give its movie a domain of its own (on in this system); when off,
    // MakeChildDomain answers the domain itself.
    static void SetSeparateDomains(bool on);
    static bool GetSeparateDomains();

    static void AddChild(VMAppDomain& parent, VMAppDomain& child);
    // A new child of domain, or domain itself when separate domains are off; with a reference.
    static SPtr<VMAppDomain> MakeChildDomain(VMAppDomain& domain);
    // False when the class table holds a class; else true exactly when there are no children.
    static bool IsEmpty(const VMAppDomain& domain);

    // Parents first, then this domain's own table; null when absent.
    ClassTraits* GetClassTraits(const Multiname& mn);
    ClassTraits* GetClassTraitsByQName(const ASString& name, const Namespace& ns);
    // This domain's own table only.
    ClassTraits* FindOwnClassTraits(const Multiname& mn);
    ClassTraits* FindOwnClassTraits(const ASString& name, const Namespace& ns);
    // Enters a class in this domain's own table; false when the table cannot grow.
    bool AddClassTraits(const ASString& name, const Namespace& ns, ClassTraits& traits);
    // Leaves the class of that key out of this domain's own table.
    bool RemoveClassTraits(const ASString& name, const Namespace& ns);

    // Searches the tree below root depth-first for target and takes it out of its parent's
    // children (the parent's reference goes); false when it is not found.
    static bool RemoveDescendant(VMAppDomain& root, VMAppDomain& target);

    // Counts the changes, in any machine, that can change what a class look-up by name finds: an
    // entry added to or left out of a class table, a domain made, gone or unlinked, a class object
    // set on its traits. A remembered look-up result holds while the count is the one it was
    // found under.
    static uint64_t GetClassEpoch();
    static void AdvanceClassEpoch();

    VM& GetVM() const { return *pVM; }
    VMAppDomain* GetParent() const { return pParent; }
    uint64_t GetChildCount() const { return Children.GetSize(); }
    VMAppDomain& GetChild(uint64_t i) const { return *Children[i]; }
    // Null until the first class is entered.
    const ClassTraitsSet* GetClassTable() const { return pClassTable; }

private:
    ClassTraits* FindInChain(uint64_t hash, const ASStringNode* name, const Namespace& ns) const;

    VM* pVM;
    VMAppDomain* pParent = nullptr;
    ClassTraitsSet* pClassTable = nullptr;
    Array<SPtr<VMAppDomain>> Children;
};

} // namespace Lodestone::Fx::AS3
