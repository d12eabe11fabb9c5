#include "fx/as2/ArrayObject.h"

#include "fx/as2/Environment.h"
#include "fx/as2/ScriptGlobals.h"

#include <cstdio>
#include <cstring>

namespace Lodestone::Fx::AS2
{

namespace
{

enum class IndexName
{
    Plain,           // not all digits (and not starting with one), or above INT32_MAX
    Index,           // all digits; the empty name is element 0
    DigitsThenOther, // leading digits followed by other characters
};

IndexName ParseIndex(const ASString& name, uint32_t* index)
{
    const char* text = name.ToCStr();
    const unsigned size = name.GetSize();
    uint64_t value = 0;
    bool overflow = false;
    for (unsigned i = 0; i < size; ++i)
    {
        const char c = text[i];
        if (c < '0' || c > '9') return i > 0 ? IndexName::DigitsThenOther : IndexName::Plain;
        if (!overflow)
        {
            value = value * 10 + unsigned(c - '0');
            overflow = value > uint64_t(INT32_MAX);
        }
    }
    if (overflow) return IndexName::Plain;
    *index = uint32_t(value);
    return IndexName::Index;
}

void FreeElement(Value* element)
{
    element->~Value();
    Memory::Free(element);
}

} // namespace

ArrayObject::~ArrayObject()
{
    ReleaseArrayParts(ReleaseMode::Destroy);
}

void ArrayObject::Finalize()
{
    ReleaseArrayParts(ReleaseMode::Finalize);
    Object::Finalize();
}

void ArrayObject::ReleaseArrayParts(ReleaseMode mode)
{
    Value** elements = pElements;
    const uint64_t size = Size;
    pElements = nullptr;
    Size = 0;
    Capacity = 0;
    for (uint64_t i = 0; i < size; ++i)
    {
        Value* element = elements[i];
        if (!element) continue;
        if (mode == ReleaseMode::Destroy)
            FreeElement(element);
        else
        {
            // Objects, functions and properties were children: the collector dropped them.
            Detail::ReleaseValueForOwner(*element);
            Memory::Free(element);
        }
    }
    if (elements) Memory::Free(elements);
}

void ArrayObject::ForEachChild(RefCountCollector* collector, Operation op)
{
    ForEachPlainChild(collector, op);
    for (uint64_t i = 0; i < Size; ++i)
        if (const Value* element = pElements[i]) ForEachValueChild(collector, op, *element);
}

// ---- storage

bool ArrayObject::Reallocate(uint64_t capacity)
{
    capacity = (capacity + 3) / 4 * 4;
    if (capacity == Capacity) return true;
    if (capacity == 0)
    {
        Memory::Free(pElements);
        pElements = nullptr;
        Capacity = 0;
        return true;
    }
    AllocInfo info(StatId_ActionScript);
    auto** block =
        static_cast<Value**>(Memory::AllocAutoHeap(this, size_t(capacity * sizeof(Value*)), &info));
    if (!block) return false;
    const uint64_t keep = Size < capacity ? Size : capacity;
    if (keep) std::memcpy(block, pElements, size_t(keep * sizeof(Value*)));
    Memory::Free(pElements);
    pElements = block;
    Capacity = capacity;
    return true;
}

bool ArrayObject::ResizeStorage(uint64_t size)
{
    if (size > MaxElements) return false;
    if (size < Size)
    {
        // A refused smaller block keeps the larger one.
        if (size < Capacity / 2) Reallocate(size);
        Size = size;
        return true;
    }
    if (size > Capacity && !Reallocate(size + size / 4)) return false;
    for (uint64_t i = Size; i < size; ++i)
        pElements[i] = nullptr;
    Size = size;
    return true;
}

Value* ArrayObject::NewElement(const Value& value)
{
    AllocInfo info(StatId_ActionScript);
    void* block = Memory::AllocAutoHeap(this, sizeof(Value), &info);
    return block ? new (block) Value(value) : nullptr;
}

bool ArrayObject::Resize(int64_t size)
{
    const uint64_t n = size < 0 ? 0 : uint64_t(size);
    if (n > MaxElements) return false;
    // Released last first; each slot is cleared before its release can reach this array.
    for (uint64_t i = Size; i > n; --i)
    {
        Value* element = pElements[i - 1];
        pElements[i - 1] = nullptr;
        if (element) FreeElement(element);
    }
    return ResizeStorage(n);
}

bool ArrayObject::SetElement(uint64_t index, const Value& value)
{
    const uint64_t oldSize = Size;
    if (index >= Size && !ResizeStorage(index + 1)) return false;
    if (!pElements[index])
    {
        Value* element = NewElement(value);
        if (!element)
        {
            if (Size != oldSize) ResizeStorage(oldSize);
            return false;
        }
        pElements[index] = element;
    }
    else
        *pElements[index] = value;
    return true;
}

bool ArrayObject::PushBack(const Value& value)
{
    return SetElement(Size, value);
}

bool ArrayObject::PushBackAbsent()
{
    return ResizeStorage(Size + 1);
}

// ---- element members

bool ArrayObject::SetMember(ScriptEnvironment* env, const ASString& name, const Value& value, uint8_t flags)
{
    const NameContext names = env->GetNameContext();
    if (IsBuiltinName(names, name, Builtin_length))
    {
        // Converted without an environment: Undefined, Null and Unset give 0.
        if (!Resize(value.ToInt32(nullptr))) return false;
        LengthSet = 1;
        return true;
    }
    uint32_t index = 0;
    if (ParseIndex(name, &index) == IndexName::Index)
    {
        if (!SetElement(index, value)) return false;
        LengthSet = 0;
        return true;
    }
    return Object::SetMember(env, name, value, flags);
}

bool ArrayObject::GetMemberDirect(const NameContext& names, const ASString& name, Value* out)
{
    uint32_t index = 0;
    if (ParseIndex(name, &index) == IndexName::Index)
    {
        if (index < Size && pElements[index])
            *out = *pElements[index];
        else
            out->SetUndefined();
        return true;
    }
    if (IsBuiltinName(names, name, Builtin_length) && !(LengthSet && Size == 0))
    {
        out->SetInt(int32_t(Size));
        LengthSet = 0;
        return true;
    }
    return Object::GetMemberDirect(names, name, out);
}

bool ArrayObject::DeleteMember(const NameContext& names, const ASString& name)
{
    const char first = name.GetSize() ? name.ToCStr()[0] : 0;
    if (first >= '0' && first <= '9')
    {
        uint32_t index = 0;
        switch (ParseIndex(name, &index))
        {
        case IndexName::DigitsThenOther:
            return false;
        case IndexName::Index:
            // The element empties; the length stays.
            if (index < Size)
            {
                if (!SetElement(index, Value())) return false;
                LengthSet = 0;
            }
            return true;
        case IndexName::Plain:
            break;
        }
    }
    return Object::DeleteMember(names, name);
}

bool ArrayObject::HasMember(const NameContext& names, const ASString& name, bool searchPrototypes)
{
    uint32_t index = 0;
    if (ParseIndex(name, &index) != IndexName::Index) return Object::HasMember(names, name, searchPrototypes);
    if (index >= Size || !pElements[index]) return false;
    const ValueKind kind = pElements[index]->GetKind();
    return kind != ValueKind::Undefined && kind != ValueKind::Null && kind != ValueKind::Unset;
}

void ArrayObject::VisitMembers(const NameContext& names, MemberVisitor* visitor, unsigned flags,
                               MemberInterface* thisOverride)
{
    Object::VisitMembers(names, visitor, flags, thisOverride);
    const ScriptGlobals* globals = names.GetGlobals();
    if (!globals) return;
    // The size is read each time: a visitor may change the array.
    for (uint64_t i = 0; i < Size; ++i)
    {
        const Value* element = pElements[i];
        if (!element) continue;
        if (i < 8)
        {
            visitor->Visit(globals->GetBuiltin(BuiltinName(Builtin_Digit0 + i)), *element, 0);
            continue;
        }
        char text[24];
        std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(i));
        visitor->Visit(globals->GetStringManager()->CreateString(text), *element, 0);
    }
}

} // namespace Lodestone::Fx::AS2
