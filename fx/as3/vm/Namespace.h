#pragma once
// Namespaces, namespace sets and the run-time multiname record.
//
// Two namespaces denote the same name space when their URIs are the same interned string and their
// kinds (4 bits; the interface flag beside them is ignored) are equal; the objects may differ.
//
// Threading: the movie's script thread. Ownership: a multiname owns its name value and a counted
// pointer to its namespace or namespace set.
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/Value.h"
#include "kernel/Array.h"

#include <cstdint>
#include <typeinfo>

namespace Lodestone::Fx::AS3
{

class VM;
struct TypeInfo;
struct AbcMultiname;

enum NamespaceKind : unsigned
{
    NS_Public = 0,
    NS_Protected = 1,
    NS_StaticProtected = 2,
    NS_Private = 3,
    NS_Explicit = 4,
    NS_PackageInternal = 5,
};

// "Invalid Namespace type" for any kind outside 0-5.
const char* NamespaceKindName(unsigned kind);

class Namespace : public GcObject
{
public:
    Namespace(RefCountCollector* collector, VM* vm, unsigned kind, const ASString& uri)
        : GcObject(collector), Kind(kind & 0xF), IsInterface(0), pVM(vm), Uri(uri)
    {
        Prefix.GetPayload().W0.Bits = 0;
    }

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override
    {
        Prefix.ForEachChild_GC(collector, visitor);
    }
    bool HasOutsideHoldings() const override { return typeid(*this) != typeid(Namespace); }

    unsigned GetKind() const { return Kind; }
    bool GetIsInterface() const { return IsInterface != 0; }
    void SetIsInterface(bool on) { IsInterface = on ? 1 : 0; }
    VM* GetVM() const { return pVM; }
    const ASString& GetUri() const { return Uri; }
    // Only for a namespace not yet entered in the machine's cache (the Namespace class's constructor).
    void SetUri(const ASString& uri) { Uri = uri; }
    const Value& GetPrefix() const { return Prefix; }
    void SetPrefix(const Value& prefix) { Prefix.Assign(prefix); }
    // Same URI string and kind.
    bool SameNamespace(const Namespace& other) const { return Uri == other.Uri && Kind == other.Kind; }
    // A new namespace object, not interned (the Namespace class's constructor); with a reference.
    static SPtr<Namespace> Make(VM& vm, unsigned kind, const ASString& uri, const Value& prefix);
    // "lodestone.fx" and every URI that continues it: the runtime's extension packages.
    static bool IsExtensionNamespace(const Namespace& ns);
    // The machine's public namespace object itself.
    static bool IsPublic(const Namespace& ns);

private:
    unsigned Kind : 4;
    unsigned IsInterface : 1;
    VM* pVM;
    ASString Uri;
    Value Prefix;
};

// An ordered set of namespaces; searches try the members first to last.
class NamespaceSet : public GcObject
{
public:
    explicit NamespaceSet(RefCountCollector* collector) : GcObject(collector) {}

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override
    {
        for (uint64_t i = 0; i < Members.GetSize(); ++i)
            Members[i].Visit(collector, visitor);
    }

    // Appends a member with one reference; false when the array cannot grow.
    bool Add(Namespace* ns);
    uint64_t GetSize() const { return Members.GetSize(); }
    Namespace* Get(uint64_t i) const { return Members[i].GetPtr(); }

private:
    Array<SPtr<Namespace>> Members;
};

class Multiname
{
public:
    enum : uint32_t
    {
        Flag_RTNamespace = 1,
        Flag_NamespaceSet = 2,
        Flag_RTName = 4,
        Flag_Attribute = 8,
        Flag_TypeName = 16,
        Flag_Alone = 32,
    };

    // Any name in any namespace.
    Multiname() : Kind(0) {}
    Multiname(Namespace* ns, const Value& name) : Kind(0), pNamespace(ns), Name(name) {}

    uint32_t GetKind() const { return Kind; }
    void SetKind(uint32_t kind) { Kind = kind; }
    Namespace* GetNamespace() const
    {
        return (Kind & Flag_NamespaceSet) ? nullptr : reinterpret_cast<Namespace*>(pNamespace.GetPtr());
    }
    NamespaceSet* GetNamespaceSet() const
    {
        return (Kind & Flag_NamespaceSet) ? reinterpret_cast<NamespaceSet*>(pNamespace.GetPtr()) : nullptr;
    }
    void SetNamespace(Namespace* ns)
    {
        pNamespace = ns;
        Kind &= ~Flag_NamespaceSet;
    }
    void SetNamespaceSet(NamespaceSet* set)
    {
        pNamespace = set;
        Kind |= Flag_NamespaceSet;
    }
    const Value& GetName() const { return Name; }
    Value& GetName() { return Name; }
    // The namespace (or set), then the name value.
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
    {
        pNamespace.Visit(collector, visitor);
        Name.ForEachChild_GC(collector, visitor);
    }

    // Whether the namespace, or a member of the set, denotes the same name space as ns. The
    // multiname must carry a namespace or a set.
    bool ContainsNamespace(const Namespace& ns) const;
    // Undefined, null, the empty string or "*".
    bool IsAnyType() const;

    // Kind 0: the empty name in the default XML namespace, else the public one.
    static Multiname MakeDefault(VM& vm);
    // Kind 0 in ns named by v; a QName gives its own name and namespace.
    static Multiname FromValue(Namespace* ns, const Value& v);
    // Kind 0 named by v in the default XML namespace, else the public one. Null raises TypeError
    // 1001, undefined, Booleans, functions and namespaces 1508; the name then has no namespace.
    static Multiname FromNameValue(VM& vm, const Value& v);
    // From a constant-pool record of a loaded file: its interned strings, namespaces and sets
    // (defined in AbcNames.h).
    template <class File>
    static Multiname FromAbc(File& file, const AbcMultiname& record);
    // The name and namespace (possibly none) of a QName; the set and run-time name flags go.
    void SetFromQName(const Value& qname);
    // Completes the multiname from the operand stack by its kind; top designates the top value
    // and moves down as values are popped. False with an exception pending (nothing popped then
    // for the namespace operand).
    [[nodiscard]] bool PopRuntimeParts(Value*& top, VM& vm);
    // The top value becomes the name (a QName gives name and namespace) and is popped.
    void PopRuntimeName(Value*& top);
    // The name of a native class: its package as a public namespace and its name (the name layer
    // defines this).
    static Multiname FromTypeInfo(VM& vm, const TypeInfo& type);
    // "pkg::Name", "pkg.Name" or "Name": the package as a public namespace (none: the public one).
    static Multiname FromQualifiedName(VM& vm, const ASString& text);
    // A String name "@x" becomes the attribute name x.
    void StripAttributePrefix();

private:
    uint32_t Kind;
    SPtr<GcObject> pNamespace;
    Value Name;
};

// "uri::name" ("uri.name" dotted); an empty URI gives the name alone.
ASString MakeQualifiedNameText(const Namespace& ns, const ASString& name, bool dotted);

inline void Value::SetNamespace(Namespace* ns)
{
    if (ns) ns->AddRef();
    SetKind(kNamespace);
    Data.W0.pObject = ns;
}

} // namespace Lodestone::Fx::AS3
