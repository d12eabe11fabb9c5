#pragma once
// The script Array (type 7): elements kept outside the member table as separately allocated values
// with holes, and the element members: decimal names, "length", deletes that keep the length,
// enumeration after the named members.
//
// Storage: to size n, a capacity below half is cut to n, a growth past the capacity reserves
// n + n/4, capacities are multiples of 4 and 0 frees the block. An array holds at most
// MaxElements elements; a growth beyond that, or one the heap refuses, leaves the array as it was.
// Element names are indices up to INT32_MAX; longer digit strings name plain members.
#include "fx/as2/Object.h"

#include <cstdint>

namespace Lodestone::Fx::AS2
{

class ArrayObject : public Object
{
public:
    static constexpr uint64_t MaxElements = uint64_t(1) << 27;

    explicit ArrayObject(RefCountCollector* collector) : Object(collector) {}
    ~ArrayObject() override;

    void ForEachChild(RefCountCollector* collector, Operation op) override;
    void Finalize() override;

    int GetObjectType() const override { return ObjectType_Array; }
    bool SetMember(ScriptEnvironment* env, const ASString& name, const Value& value, uint8_t flags) override;
    bool DeleteMember(const NameContext& names, const ASString& name) override;
    void VisitMembers(const NameContext& names, MemberVisitor* visitor, unsigned flags,
                      MemberInterface* thisOverride) override;
    bool HasMember(const NameContext& names, const ASString& name, bool searchPrototypes) override;
    bool GetMemberDirect(const NameContext& names, const ASString& name, Value* out) override;

    uint64_t GetSize() const { return Size; }
    uint64_t GetCapacity() const { return Capacity; }
    // The element at index, or null for a hole (index below the size).
    const Value* GetElement(uint64_t index) const { return pElements[index]; }
    bool LengthWasSet() const { return LengthSet != 0; }
    void ClearLengthWasSet() { LengthSet = 0; }

    // Sets the element, growing the array to index + 1 when needed.
    [[nodiscard]] bool SetElement(uint64_t index, const Value& value);
    [[nodiscard]] bool PushBack(const Value& value);
    [[nodiscard]] bool PushBackAbsent();
    // A negative size counts as 0; elements past it are released, new positions are holes.
    [[nodiscard]] bool Resize(int64_t size);

private:
    void ReleaseArrayParts(ReleaseMode mode);
    // Size and capacity by the sizing rule; new positions are holes. The caller has released the
    // elements a shrink drops.
    bool ResizeStorage(uint64_t size);
    bool Reallocate(uint64_t capacity);
    Value* NewElement(const Value& value);

    Value** pElements = nullptr;
    uint64_t Size = 0;
    uint64_t Capacity = 0;
    uint8_t LengthSet = 0;
};

} // namespace Lodestone::Fx::AS2
