#pragma once
// What the machine core needs of the top-level class library: the registry of native classes held
// by the global object, and Vector type application. The class library defines these.
//
// Threading: the movie's script thread.
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Namespace.h"
#include "kernel/Hash.h"

#include <cstddef>

namespace Lodestone::Fx::AS3
{

class VMAppDomain;

// The machine's built-in global object (traits "global", kind 23) and the registry of the native
// classes made on first use: descriptors keyed by package and class name (so one name may stand in
// several packages), and the class traits made from them, kept until the global object goes. The
// registry does not remember which names were made: the machine's class queries enter each class in
// the system domain and look there first.
class GlobalObject : public Instance
{
public:
    explicit GlobalObject(InstanceTraits& traits) : Instance(traits) {}
    ~GlobalObject() override;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;

    // Registers a null-terminated table of descriptors by package and class name (a qualified name
    // already registered keeps its first descriptor).
    virtual void RegisterClassTable(const ClassInfo* const* table);
    // A new class built from the registered descriptor of name, for a public namespace whose URI is
    // exactly the descriptor's package; the global object keeps a reference. Null when nothing
    // matches or the factory failed.
    virtual ClassTraits* GetClassTraits(const ASString& name, const Namespace& ns);
    // The descriptor registered under the package (empty: top level) and name, or null.
    const ClassInfo* FindClassInfo(const char* package, size_t packageSize, const char* name,
                                   size_t size) const;
    uint64_t GetCreatedCount() const { return Created.GetSize(); }
    // The class a qualified-name text last gave in a domain, while nothing a look-up reads has
    // changed since (VMAppDomain::GetClassEpoch); null when none is remembered.
    Class* FindDefinition(const ASString& name, const VMAppDomain& domain) const;
    void RememberDefinition(const ASString& name, const VMAppDomain& domain, Class& found);
    // A global object is neither called (TypeError 1006) nor constructed (1007).
    void Call(const Value& self, Value& result, unsigned argc, const Value* argv) override;
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;

private:
    struct NameKey
    {
        const char* Package;
        size_t PackageSize;
        const char* Text;
        size_t Size;
        bool operator==(const NameKey& other) const;
    };
    struct HashName
    {
        uint64_t operator()(const NameKey& key) const;
    };

    // Look-ups by name remembered in a small open table: a game asks for the same few names
    // again and again, and a full look-up interns the split name and walks every domain's table.
    struct Definition
    {
        ASStringNode* Name; // counted
        const VMAppDomain* Domain;
        Class* Found;
    };
    static constexpr unsigned DefinitionSlotBits = 12;
    static constexpr uint64_t DefinitionSlots = uint64_t(1) << DefinitionSlotBits;
    static constexpr uint64_t DefinitionProbes = 8;
    // The first slot of a name's run.
    static uint64_t DefinitionHome(const ASStringNode* name);
    void ForgetDefinitions();

    Hash<NameKey, const ClassInfo*, HashName, ArrayHeapLocal> Registered;
    ArrayLH<SPtr<ClassTraits>> Created;
    Definition* pDefinitions = nullptr; // DefinitionSlots entries, made on first use
    uint64_t DefinitionEpoch = 0;
};

namespace instance
{

// A QName instance: its local name and its namespace (null: any namespace). A new one names the
// empty string in the public namespace; the class library defines the members.
class QName : public Instance
{
public:
    explicit QName(InstanceTraits& traits);
    // A new QName of the machine's QName class, references added; null when memory ran out.
    static SPtr<QName> Make(VM& vm, const ASString& localName, Namespace* ns);

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    // for-in: "uri", then "localName".
    uint64_t GetNextDynPropIndex(uint64_t index) override;
    void GetNextPropertyName(Value& result, uint64_t index) override;
    void GetNextPropertyValue(Value& result, uint64_t index) override;

    ASString GetLocalName() const;
    Namespace* GetNamespace() const;
    void SetLocalName(const ASString& name) { LocalName = name; }
    void SetNamespace(Namespace* ns) { pNamespace = ns; }
    // "*::name" without a namespace, the name alone in an empty URI, else "uri::name".
    ASString ToString() const;

private:
    ASString LocalName;
    SPtr<Namespace> pNamespace;
};

} // namespace instance

namespace class_
{

// The generic Vector class object.
class Vector : public Class
{
public:
    using Class::Class;
    // The class traits of Vector.<element> for an object element type, made once per element.
    ClassTraits* MakeObjectVectorClassTraits(ClassTraits& element);
    // Type application with one argument (a class object): the applied class object into result.
    void ApplyTypeArgs(Value& result, unsigned argc, const Value* argv);
    // Only an applied Vector.<T> makes instances: new of the generic class is refused (TypeError 1007).
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;
};

} // namespace class_

} // namespace Lodestone::Fx::AS3
