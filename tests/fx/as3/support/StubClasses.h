#pragma once
// Stub native classes for tests: descriptors built the way the class library builds its own.
//
// - the core classes Object (dynamic), Class, Function, Boolean, int, uint, Number, String, Namespace;
// - DynamicThing (dynamic) and SealedThing (sealed), both with a public method "hello" answering 1;
// - IShape, an interface with the method "area" in its own namespace, and Square, which implements
//   it with a public "area" answering 4 (ShapelessSquare names an interface no one defines);
// - Bindings: one native member of every data binding kind (1-10) and the methods "twice" (method),
//   "answer" (getter), "sink" (setter) and "level" (getter and setter) over its fields.
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/TypeInfo.h"

#include <cstdint>
#include <new>
#include <string>

namespace LsTest
{

// Instance traits that make T objects in the memory the traits allocate (null when that fails).
template <class T>
class PlacedInstanceTraits final : public Lodestone::Fx::AS3::InstanceTraits
{
public:
    using InstanceTraits::InstanceTraits;
    void MakeInstance(Lodestone::Fx::AS3::Value& result, Lodestone::Fx::AS3::InstanceTraits& traits) override
    {
        void* memory = traits.AllocInstance();
        if (!memory)
            result.SetNull();
        else
            result.AdoptObject(new (memory) T(traits));
    }
};

namespace Stub
{
extern const Lodestone::Fx::AS3::ClassInfo Object;
extern const Lodestone::Fx::AS3::ClassInfo ClassClass;
extern const Lodestone::Fx::AS3::ClassInfo Function;
extern const Lodestone::Fx::AS3::ClassInfo Boolean;
extern const Lodestone::Fx::AS3::ClassInfo Int;
extern const Lodestone::Fx::AS3::ClassInfo UInt;
extern const Lodestone::Fx::AS3::ClassInfo Number;
extern const Lodestone::Fx::AS3::ClassInfo String;
extern const Lodestone::Fx::AS3::ClassInfo NamespaceClass;
extern const Lodestone::Fx::AS3::ClassInfo DynamicThing;
extern const Lodestone::Fx::AS3::ClassInfo SealedThing;
extern const Lodestone::Fx::AS3::ClassInfo IShape;
extern const Lodestone::Fx::AS3::ClassInfo Square;
extern const Lodestone::Fx::AS3::ClassInfo ShapelessSquare;
extern const Lodestone::Fx::AS3::ClassInfo Bindings;
// Registered with the machine's registry (made on first use by their factories): the extension class
// lodestone.fx.gadgets.Gadget and a Point of that package beside the library's flash.geom.Point.
// Point (flash.geom) is made only directly; Unregistered is never registered.
extern const Lodestone::Fx::AS3::ClassInfo Point;
extern const Lodestone::Fx::AS3::ClassInfo Gadget;
extern const Lodestone::Fx::AS3::ClassInfo GadgetPoint;
extern const Lodestone::Fx::AS3::ClassInfo Unregistered;
extern const Lodestone::Fx::AS3::ClassInfo* const RegistryTable[];
// flash.display.MovieClip as a plain dynamic native class: the base the Haxe fixtures' boot class extends.
extern const Lodestone::Fx::AS3::ClassInfo MovieClip;
// Recorder: dynamic, with the public method "hello"; built with the builtin kind of a class that
// answers property operations itself (RecorderTraits makes RecorderInstance objects).
extern const Lodestone::Fx::AS3::ClassInfo Recorder;
// The namespace URI of IShape's methods.
inline constexpr const char* ShapeNamespaceURI = "test.shapes:IShape";
} // namespace Stub

// The Bindings instance: its fields in the order of their binding kinds.
class BindingsInstance final : public Lodestone::Fx::AS3::Instance
{
public:
    explicit BindingsInstance(Lodestone::Fx::AS3::InstanceTraits& traits);
    ~BindingsInstance() override;
    void ForEachChild_GC(Lodestone::Fx::AS3::RefCountCollector* collector,
                         Lodestone::Fx::AS3::GcVisitor visitor) override;
    Lodestone::Fx::AS3::Value* GetValueArray() override { return Array; }

    Lodestone::Fx::AS3::Value Array[2];                             // 1
    Lodestone::Fx::AS3::Value V;                                    // 2
    uintptr_t ObjectWord = 0;                                       // 3
    Lodestone::Fx::AS3::SPtr<Lodestone::Fx::AS3::GcObject> Counted; // 4
    bool B = false;                                                 // 5
    int32_t I = 0;                                                  // 6
    uint32_t U = 0;                                                 // 7
    double N = 0;                                                   // 8
    Lodestone::Fx::ASStringNode* S = nullptr;                       // 9
    const char* Text = "constant";                                  // 10
    int32_t Level = 0;                                              // behind "level"
};

using BindingsTraits = PlacedInstanceTraits<BindingsInstance>;

// Logs the own operations the machine asks of it, one "op:name;" each ("index:N;" for reads by
// index, "descendants:name;"); reads answer the string "own".
class RecorderInstance final : public Lodestone::Fx::AS3::Instance
{
public:
    using Instance::Instance;
    bool GetProperty(const Lodestone::Fx::AS3::Multiname& mn, Lodestone::Fx::AS3::Value& result) override;
    bool SetProperty(const Lodestone::Fx::AS3::Multiname& mn,
                     const Lodestone::Fx::AS3::Value& value) override;
    bool DeleteProperty(const Lodestone::Fx::AS3::Multiname& mn) override;
    bool GetIndexedValue(Lodestone::Fx::AS3::Value& result, uint32_t index) override;
    bool GetDescendants(Lodestone::Fx::AS3::Object& list, const Lodestone::Fx::AS3::Multiname& mn) override;

    std::string Log;

private:
    void Record(const char* op, const Lodestone::Fx::AS3::Multiname& mn);
};

using RecorderTraits = PlacedInstanceTraits<RecorderInstance>;

// A QName of the machine's QName class (ns null: any namespace).
Lodestone::Fx::AS3::Value MakeQName(Lodestone::Fx::AS3::VM& vm, Lodestone::Fx::AS3::Namespace* ns,
                                    const char* localName);

// The member offsets of Bindings (binding kinds 1-10, in order).
uint32_t BindingsOffset(int kind);

} // namespace LsTest
