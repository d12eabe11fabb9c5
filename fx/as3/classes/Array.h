#pragma once
// The Array class: instances are an object followed by their element store; index names (ints,
// uints, integral Numbers and decimal index strings) go to the store, every other name to the
// object's dynamic properties. Sorting, the text forms and the callback members run script; each
// holds counted copies of what it reads across those calls.
//
// Threading: the movie's script thread. Errors: members raise script errors by number (RangeError
// 1005 from the constructor, TypeError 1034 for a receiver that is no Array, MemoryError 1000 when
// the store cannot grow) and store no result while one is pending.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/SparseArray.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class Array final : public Instance
{
public:
    explicit Array(InstanceTraits& traits) : Instance(traits) {}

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

    // The elements' texts joined by separator (undefined and null add nothing); false with an
    // exception pending, result then holding the text so far.
    [[nodiscard]] bool Join(ASString& result, const ASString& separator);
    // The elements' toLocaleString results joined by ",".
    [[nodiscard]] bool ToLocaleString(ASString& result);
    // Steps the string forms took on this thread: one per element and one per run of holes (a test
    // counts them).
    static uint64_t GetJoinStepCount();
    // Every present element, dense part first; false when the visitor stopped.
    template <class F>
    bool VisitElements(F&& f) const
    {
        return Storage.ForEachElement(f);
    }

    SparseArray& GetStorage() { return Storage; }
    const SparseArray& GetStorage() const { return Storage; }

private:
    // The walk of both string forms; appendText(element, text) converts one element that is not
    // undefined or null, false with an exception pending.
    template <class F>
    bool JoinWith(ASString& result, const char* separator, uint64_t sepBytes, F&& appendText);

    SparseArray Storage;
};

} // namespace instance

namespace Classes
{

// The Array of an object value, or null.
instance::Array* AsArray(const Value& v);

// Sort option bits.
enum : uint32_t
{
    Sort_CaseInsensitive = 1,
    Sort_Descending = 2,
    Sort_UniqueSort = 4,
    Sort_ReturnIndexedArray = 8,
    Sort_Numeric = 16,
    Sort_Locale = 1024,
};

} // namespace Classes

} // namespace Lodestone::Fx::AS3
