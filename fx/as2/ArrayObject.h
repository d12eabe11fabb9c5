#pragma once
// The script Array (type 7): elements kept outside the member table as separately allocated values
// with holes, and the element members: decimal names, "length", deletes that keep the length,
// enumeration after the named members.
//
// Storage: to size n, a capacity below half is cut to n, a growth past the capacity reserves
// n + n/4, capacities are multiples of 4 and 0 frees the block. An array holds at most
// MaxElements elements; a growth beyond that, or one the heap refuses, leaves the array as it was.
// Element names are indices up to INT32_MAX; longer digit strings name plain members.
//
// Sorting works on a pointer list that shares the element values. While a sort runs, the array and
// its working copy (the compare function's this) may be changed by script: values the sort began
// with are then parked instead of freed, an element overwritten gets a new block, and when the sort
// ends the array takes its result order wholesale and the values it gained meanwhile are freed.
#include "fx/as2/Object.h"
#include "kernel/Array.h"

#include <cstdint>

namespace Lodestone
{
class StringBuffer;
}

namespace Lodestone::Fx::AS2
{

class ArrayObject;
struct SortSession;

// Sort option bits.
enum SortOption : int32_t
{
    SortOption_CaseInsensitive = 1,
    SortOption_Descending = 2,
    SortOption_Unique = 4,
    SortOption_ReturnCopy = 8,
    SortOption_Numeric = 16,
    SortOption_Locale = 1024,
};

// One comparison rule: an optional compare function called with this, else by the option bits.
struct ElementComparator
{
    MemberInterface* pThis = nullptr;
    int32_t Options = 0;
    FunctionBinding Function;
    ScriptEnvironment* pEnv = nullptr;
};

// sortOn: one rule (without function) per field name; a field either element lacks does not decide.
struct FieldsComparator
{
    MemberInterface* pThis = nullptr;
    Array<ASString> Names;
    ScriptEnvironment* pEnv = nullptr;
    Array<ElementComparator> Fields;
};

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
    bool IsBeingSorted() const { return pSort != nullptr; }
    void ClearLengthWasSet() { LengthSet = 0; }

    // Sets the element, growing the array to index + 1 when needed.
    [[nodiscard]] bool SetElement(uint64_t index, const Value& value);
    [[nodiscard]] bool PushBack(const Value& value);
    [[nodiscard]] bool PushBackAbsent();
    // A negative size counts as 0; elements past it are released, new positions are holes.
    [[nodiscard]] bool Resize(int64_t size);
    // Opens count holes at index (at most the size), moving the later elements up.
    [[nodiscard]] bool InsertAbsent(uint64_t index, uint64_t count);
    void RemoveFirst();
    // The range lies inside the array.
    void RemoveElements(uint64_t index, uint64_t count);
    // This array becomes a copy of source's elements, each a new value; holes stay holes.
    [[nodiscard]] bool CopyElementsFrom(const ArrayObject* source);
    // Every present element becomes a new copy of itself; false when the heap refused one (the
    // elements copied so far are kept, the rest stay shared).
    [[nodiscard]] bool DuplicateElements();
    // The element pointers themselves: both arrays then refer to the same values.
    [[nodiscard]] bool ShareElementsFrom(const ArrayObject* source);
    // Empties the list without releasing the values.
    void ForgetElements();

    // The elements' texts with the separator between them (holes read "undefined").
    void Join(ScriptEnvironment* env, StringBuffer* buffer, const char* separator);
    // Appends value, or the elements of the Array it converts to; false when the nesting limit
    // stopped it or the heap refused the growth.
    bool Concat(ScriptEnvironment* env, const Value& value);
    // The "," text, within the nesting limit.
    const char* GetOwnText(ScriptEnvironment* env) override;

    // Negative, 0 or positive; null elements read as Undefined.
    static int Compare(const ElementComparator& cmp, const Value* a, const Value* b);
    static int CompareFields(const FieldsComparator& cmp, const Value* a, const Value* b);
    // [start, end) of elements; false when the comparator proved inconsistent (the elements are
    // then in some order of the ones given).
    static bool QuickSort(Value** elements, uint64_t start, uint64_t end, const ElementComparator& cmp);
    static bool QuickSort(Value** elements, uint64_t start, uint64_t end, const FieldsComparator& cmp);

    // Array.sort and Array.sortOn on the call's this.
    static void Sort(CallRecord& call);
    static void SortOn(CallRecord& call);

    // The nesting counter of the text, toString and concat operations: Enter answers false (after
    // logging) when the limit is reached; Leave always follows.
    bool EnterNesting(ScriptEnvironment* env);
    void LeaveNesting() { --Nesting; }

private:
    friend struct SortSession;
    void ReleaseArrayParts(ReleaseMode mode);
    // Frees an element the array no longer holds, or parks it while a sort still reads it.
    void DropElement(Value* element);
    void NoteChange();
    // Size and capacity by the sizing rule; new positions are holes. The caller has released the
    // elements a shrink drops.
    bool ResizeStorage(uint64_t size);
    bool Reallocate(uint64_t capacity);
    Value* NewElement(const Value& value);

    Value** pElements = nullptr;
    uint64_t Size = 0;
    uint64_t Capacity = 0;
    SortSession* pSort = nullptr;
    char* pText = nullptr;
    int32_t Nesting = 0;
    uint8_t LengthSet = 0;
};

} // namespace Lodestone::Fx::AS2
