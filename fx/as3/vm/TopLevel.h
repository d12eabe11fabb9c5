#pragma once
// What the machine core needs of the top-level class library: the registry of native classes held
// by the global object, and Vector type application. The class library defines these.
//
// Threading: the movie's script thread.
#include "fx/as3/vm/Class.h"

namespace Lodestone::Fx::AS3
{

// The machine's built-in global object (traits "global", kind 23). This base knows no classes; the
// class library's global object keeps the registry.
class GlobalObject : public Instance
{
public:
    explicit GlobalObject(InstanceTraits& traits) : Instance(traits) {}

    // Registers a null-terminated table of descriptors by class name.
    virtual void RegisterClassTable(const ClassInfo* const* table);
    // The class a registered descriptor builds, for a public namespace whose URI is the descriptor's
    // package; the global object keeps a reference. Null when nothing matches.
    virtual ClassTraits* GetClassTraits(const ASString& name, const Namespace& ns);
    // A global object is neither called (TypeError 1006) nor constructed (1007).
    void Call(const Value& self, Value& result, unsigned argc, const Value* argv) override;
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;
};

namespace instance
{

// A QName instance: its local name and its namespace (null: any namespace).
class QName : public Instance
{
public:
    using Instance::Instance;
    ASString GetLocalName() const;
    Namespace* GetNamespace() const;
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
};

} // namespace class_

} // namespace Lodestone::Fx::AS3
