#pragma once
// What the class natives share around calls into script and around memory: a counted hold on a
// value across a call that may change its container, callable tests, MemoryError 1000 for storage
// that could not grow, and a text builder that grows geometrically up to the script string limit.
//
// A native that reads an element and then runs script (a callback, a toString) holds its own
// counted copy: the script may empty the container and free the slot. Indices are re-checked
// against the container after every such call.
//
// Threading: the movie's script thread. Errors: ThrowMemoryError raises and stores nothing; the
// builder answers false past the limit or when memory ran out, its text left as it was.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/Value.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx::AS3::Classes
{

// The longest text a native builds, in bytes: script string lengths are non-negative ints.
inline constexpr uint64_t MaxTextBytes = 0x7FFFFFFF;

// MemoryError 1000.
void ThrowMemoryError(VM& vm);

// A strong, counted copy of v (a weak reference becomes strong while held).
inline Value HoldValue(const Value& v)
{
    return Value::CopyConstructStrong(v);
}

// Function kinds (native thunk, method and virtual-table indices) and objects and closures.
inline bool IsObjectOrFunction(const Value& v)
{
    const Value::Kind k = v.GetKind();
    return (k >= Value::kThunk && k <= Value::kVTableInd) || k >= Value::kObject;
}

// Undefined, a null object or the null string: the values that mean "no callback", "no text".
inline bool IsNothing(const Value& v)
{
    return v.IsUndefined() || v.IsNull();
}

// Instance traits whose instances are T (its constructor takes the traits), placed by
// PlaceInstance; a failed allocation makes null.
template <class T>
class PlacedInstanceTraits final : public InstanceTraits
{
public:
    using InstanceTraits::InstanceTraits;
    void MakeInstance(Value& result, InstanceTraits& traits) override
    {
        if (T* made = PlaceInstance<T>(traits))
            result.AdoptObject(made);
        else
            result.SetNull();
    }
};

class TextBuilder
{
public:
    // Memory from the machine's heap (the movie's), so the movie's limit counts the text.
    explicit TextBuilder(VM& vm) : Heap(vm.GetHeap()) {}
    // Memory from the global heap, for callers that have no machine at hand.
    TextBuilder() = default;
    ~TextBuilder();
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;

    // Room for size bytes in all; false past the limit or without memory.
    [[nodiscard]] bool Reserve(uint64_t size);
    [[nodiscard]] bool Append(const char* bytes, uint64_t size);
    uint64_t GetSize() const { return Size; }
    // The bytes so far (null while empty); moved by the next Reserve or Append.
    const char* GetData() const { return Data; }
    // The text as an interned string.
    ASString Finish(VM& vm) const;

private:
    MemoryHeap* Heap = nullptr;
    char* Data = nullptr;
    uint64_t Size = 0;
    uint64_t Capacity = 0;
};

} // namespace Lodestone::Fx::AS3::Classes
