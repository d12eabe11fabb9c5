/*
 * Holds the out-of-line half of the script value: the less common releases, the switch between
 * weak and strong ownership, hashing, the shared null and undefined, and the collector's visit. A
 * value owns a count either on its object or, with the weak flag set, on the object's weak proxy.
 * Release, conversion and visit all branch on that flag, so flag and proxy pointer must change
 * together.
 */
#include "fx/as3/vm/Value.h"

#include "fx/as3/vm/TypeInfo.h"

namespace Lodestone::Fx::AS3
{

namespace
{

// SDBM over the bytes from the last (most significant) to the first.
uint64_t Sdbm(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t h = 5381;
    for (size_t i = size; i-- > 0;)
        h = h * 65599 + p[i];
    return h;
}

} // namespace

void Value::ReleaseRefOther()
{
    if (Flags & Flag_Weak)
        ReleaseWeakRef();
    else
        ReleaseInternal();
}

void Value::ReleaseWeakRef()
{
    pWeakProxy->Release();
    pWeakProxy = nullptr;
    // No release here, because a weak value holds no count on the object. Kind 0 makes the value
    // undefined, while the with-scope bit survives.
    Data.W0.Bits = 0;
    Data.W1.Bits = 0;
    Flags &= ~(KindMask | Flag_Weak);
}

void Value::DestroyArray(Value* values, size_t count)
{
    while (count > 0)
        values[--count].~Value();
}

bool Value::MakeWeakRef()
{
    const Kind k = GetKind();
    if ((Flags & Flag_Weak) || k < kNamespace || k > kVTableIndClosure) return false;
    GcObject** field = ObjectField();
    GcObject* object = *field;
    // A tagged word's count is already discounted, so the release below would drop one this value
    // does not own.
    if (!object || Detail::IsTagged(object)) return false;
    WeakProxy* proxy = object->GetWeakProxy();
    if (!proxy) return false;
    Flags |= Flag_Weak;
    pWeakProxy = proxy;
    object->Release();
    return true;
}

bool Value::MakeStrongRef()
{
    if (!(Flags & Flag_Weak)) return false;
    // The strong count is taken while the proxy is still held. With no object left, the stored
    // pointer must not be followed, so the value turns undefined.
    if (pWeakProxy->pObject)
        AddRefInternal();
    else
    {
        Data.W0.Bits = 0;
        Data.W1.Bits = 0;
        Flags &= ~KindMask;
    }
    pWeakProxy->Release();
    pWeakProxy = nullptr;
    Flags &= ~Flag_Weak;
    return true;
}

uint64_t Value::Hash() const
{
    const Kind k = GetKind();
    uint64_t h = 0;
    switch (k)
    {
    case kBoolean:
        h = Data.W0.BValue ? 1 : 0;
        break;
    case kInt:
    case kUInt:
        h = Sdbm(&Data.W0.UIValue, 4);
        break;
    case kNumber:
        h = Sdbm(&Data.W0.NValue, 8);
        break;
    case kThunk:
        h = Sdbm(Data.W0.pThunk, sizeof(ThunkInfo));
        break;
    case kMethodInd:
    case kVTableInd:
    case kVTableIndClosure:
        h = Sdbm(&Data.W0.UIValue, 4) ^ Sdbm(&Data.W1.Bits, 8);
        break;
    case kString:
        h = Data.W0.pStringNode->GetHash();
        break;
    case kNamespace:
    case kObject:
        // Hashes the address, not the content; a weak value keeps the same word and so hashes like
        // a strong one.
        h = Data.W0.pObject ? Sdbm(&Data.W0.Bits, 8) : 0;
        break;
    case kThunkClosure:
        h = Sdbm(Data.W0.pThunk, sizeof(ThunkInfo)) ^ Sdbm(&Data.W1.Bits, 8);
        break;
    default:
        break;
    }
    // Adding the kind sets equal payloads apart: true gives 1 + 1 = 2, a null object 12 + 0 = 12.
    return uint64_t(k) + h;
}

const Value& Value::GetNull()
{
    static const Value null = []
    {
        Value v;
        v.Flags = kObject;
        v.Data.W0.Bits = 0;
        v.Data.W1.Bits = 0;
        return v;
    }();
    return null;
}

// Constant-initialised, so it is ready before any other file's start-up code reads it.
constinit const Value Value::Undefined{ZeroTag{}};

void Value::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    const Kind k = GetKind();
    // Weak values are skipped since they own no count on the object.
    if (k < kNamespace || k > kVTableIndClosure || k == kThunk || (Flags & Flag_Weak)) return;
    GcObject** field = ObjectField();
    if (*field) visitor(collector, field);
}

} // namespace Lodestone::Fx::AS3
