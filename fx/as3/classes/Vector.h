#pragma once
// The vector classes: Vector$int, Vector$uint, Vector$double and Vector$String once per machine,
// and one Vector.<T> class per other element class T sharing the Vector$object implementation.
// Instances are an object followed by their element store; index names (non-negative ints, uints,
// integral Numbers up to 2^32 - 1 and decimal digit strings) address elements, other names are
// dynamic properties (refused with ReferenceError 1056 on Vector.<T>).
//
// Threading: the movie's script thread. Errors: members raise script errors by number and store
// no result while one is pending.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/VectorBase.h"
#include "fx/as3/vm/Class.h"

#include <cstdint>
#include <type_traits>

namespace Lodestone::Fx::AS3
{

namespace instance
{

template <class T>
class TypedVector final : public Instance
{
public:
    explicit TypedVector(InstanceTraits& traits) : Instance(traits), Store(traits.GetVM()) {}

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    [[nodiscard]] bool SetProperty(const Multiname& mn, const Value& value) override;
    [[nodiscard]] bool GetProperty(const Multiname& mn, Value& result) override;
    bool HasProperty(const Multiname& mn, bool checkPrototypes) override;
    bool DeleteProperty(const Multiname& mn) override;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    void GetNextPropertyName(Value& result, uint64_t index) override;
    uint64_t GetNextDynPropIndex(uint64_t index) override;
    void GetNextPropertyValue(Value& result, uint64_t index) override;
    PropRef FindDynamicSlot(const Multiname& mn) override;
    [[nodiscard]] bool GetIndexedValue(Value& result, uint32_t index) override;

    VectorBase<T>& GetStore() { return Store; }
    const VectorBase<T>& GetStore() const { return Store; }
    // The class elements are converted to (int, uint, Number, String, or T of Vector.<T>).
    const ClassTraits* GetElementClass() const;
    // The element class of a Vector.<T>, as its class records it (what a writer names for a vector
    // of objects).
    ClassTraits* GetElementTraits() const requires std::is_same_v<T, Value>;

private:
    VectorBase<T> Store;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo VectorObjectType;
extern const ClassInfo VectorObjectInfo;

// The instance traits of the vector classes: they lay out their instances; those of a Vector.<T>
// also hold T and the class's name.
template <class T>
class VectorTraits final : public InstanceTraits
{
public:
    using InstanceTraits::InstanceTraits;
    ~VectorTraits() override;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    ASString GetName() const override;
    void MakeInstance(Value& result, InstanceTraits& traits) override;

    void SetElement(ClassTraits& element, const ASString& name);
    ClassTraits* GetElement() const { return pElement.GetPtr(); }

private:
    SPtr<ClassTraits> pElement;
    ASStringNode* pName = nullptr; // counted
};

// The vector of exactly that element type a value holds, or null.
template <class T>
instance::TypedVector<T>* AsVector(const Value& v);
// The element access of any vector a value holds, or null.
VectorAccess* AsAnyVector(const Value& v);

// The method tables, one per element type.
inline constexpr unsigned VectorMethodCount = 23;
extern const ThunkInfo VectorIntMethods[VectorMethodCount];
extern const ThunkInfo VectorUIntMethods[VectorMethodCount];
extern const ThunkInfo VectorDoubleMethods[VectorMethodCount];
extern const ThunkInfo VectorStringMethods[VectorMethodCount];
extern const ThunkInfo VectorObjectMethods[VectorMethodCount];

// The factory of the four fixed element classes (kinds 12-15).
template <class T>
ClassTraits* MakeTypedVectorClass(VM& vm, const ClassInfo& info, int32_t kind);

// The vector sort (one argument, not converted).
template <class T>
void VectorSort(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                const Value* argv);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
