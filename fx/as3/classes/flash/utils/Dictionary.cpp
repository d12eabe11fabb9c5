// The Dictionary class: the keyed table behind its property protocol, and the class object.
#include "fx/as3/classes/flash/utils/Dictionary.h"

#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/VM.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace Lodestone::Fx::AS3
{

namespace
{

// Decimal digits, optionally followed by a point and zeros only: the Number they read as.
bool IntegralDigits(const ASStringNode* node, double& result)
{
    const char* text = node->pText;
    const size_t size = node->ByteSize;
    size_t digits = 0;
    uint64_t v = 0;
    while (digits < size && text[digits] >= '0' && text[digits] <= '9')
    {
        // 15 digits stay exact in a double; longer runs go through strtod below.
        if (digits < 15) v = v * 10 + uint64_t(text[digits] - '0');
        ++digits;
    }
    if (digits == 0) return false;
    if (digits < size)
    {
        if (text[digits] != '.') return false;
        for (size_t i = digits + 1; i < size; ++i)
            if (text[i] != '0') return false;
    }
    result = digits <= 15 ? double(v) : std::strtod(std::string(text, digits).c_str(), nullptr);
    return true;
}

bool IsClosure(Value::Kind k)
{
    return k == Value::kThunkClosure || k == Value::kVTableIndClosure;
}

// The counted object a value holds (objects, namespaces, a closure's receiver), or null.
GcObject* HeldObject(const Value& v)
{
    const Value::Kind k = v.GetKind();
    if (v.IsWeak()) return nullptr;
    if (k == Value::kObject || k == Value::kNamespace) return v.GetObject();
    if (IsClosure(k)) return v.GetClosure();
    return nullptr;
}

bool IsDeadKey(const Value& key)
{
    return key.IsWeak() && !key.IsValidWeakRef();
}

bool KeysEqual(const Value& stored, const Value& probe)
{
    if (stored.IsWeak())
    {
        if (!stored.IsValidWeakRef() || stored.GetKind() != probe.GetKind()) return false;
        const Value::Payload& a = stored.GetPayload();
        const Value::Payload& b = probe.GetPayload();
        return a.W0.Bits == b.W0.Bits && (!IsClosure(stored.GetKind()) || a.W1.Bits == b.W1.Bits);
    }
    if (stored.GetKind() == Value::kObject && probe.GetKind() == Value::kObject)
        return stored.GetObject() == probe.GetObject();
    // Normalised numbers are never int or uint, and NaN and -0 have one form each.
    if (stored.GetKind() == Value::kNumber && probe.GetKind() == Value::kNumber)
        return std::memcmp(&stored.GetPayload().W0.NValue, &probe.GetPayload().W0.NValue, sizeof(double)) ==
               0;
    return StrictEqual(stored, probe);
}

bool IsPublicName(VM& vm, const Multiname& mn)
{
    return mn.ContainsNamespace(vm.GetPublicNamespace());
}

} // namespace

namespace instance
{

uint64_t Dictionary::KeyHash::operator()(const Value& key) const
{
    uint64_t h = key.Hash();
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

int64_t Dictionary::Table::PredecessorOf(int64_t k) const
{
    const uint64_t mask = GetCapacity() - 1;
    const int64_t home = int64_t(EntryAt(uint64_t(k)).Home(mask));
    int64_t prev = -1;
    for (int64_t i = home; i >= 0 && i != k; i = EntryAt(uint64_t(i)).Next)
        prev = i;
    return prev;
}

Dictionary::Dictionary(InstanceTraits& traits) : Instance(traits) {}

Dictionary::~Dictionary() = default;

const Value& Dictionary::KeyOf(const Value& in, Value& scratch)
{
    // Most keys are their own normal form: no copy, so no count traffic on the key object.
    switch (in.GetKind())
    {
    case Value::kNumber:
    {
        const double d = in.AsNumber();
        if (d != 0 && d == d) return in;
        break;
    }
    case Value::kString:
    {
        const ASStringNode* node = in.GetStringNode();
        if (node->ByteSize != 0 && !(node->pText[0] >= '0' && node->pText[0] <= '9') && !in.IsNull())
            return in;
        break;
    }
    case Value::kInt:
    case Value::kUInt:
        break;
    default:
        return in;
    }
    NormaliseKey(in, scratch);
    return scratch;
}

void Dictionary::NormaliseKey(const Value& in, Value& out)
{
    switch (in.GetKind())
    {
    case Value::kInt:
        out.SetNumber(double(in.AsInt()));
        return;
    case Value::kUInt:
        out.SetNumber(double(in.AsUInt()));
        return;
    case Value::kNumber:
    {
        const double d = in.AsNumber();
        // -0 and +0 are strictly equal, and every NaN is taken for one key.
        out.SetNumber(d == 0 ? 0.0 : d != d ? std::numeric_limits<double>::quiet_NaN() : d);
        return;
    }
    case Value::kString:
    {
        if (in.IsNull())
        {
            out.SetNull();
            return;
        }
        double d;
        if (IntegralDigits(in.GetStringNode(), d))
        {
            out.SetNumber(d);
            return;
        }
        break;
    }
    default:
        break;
    }
    out.Assign(in);
}

int64_t Dictionary::FindIndex(const Value& key, uint64_t hash)
{
    const uint64_t capacity = Items.GetCapacity();
    if (capacity == 0) return -1;
    const uint64_t mask = capacity - 1;
    for (;;)
    {
        const uint64_t home = hash & mask;
        const auto& head = Items.EntryAt(home);
        if (head.IsFree() || head.Home(mask) != home) return -1;
        int64_t dead = -1;
        for (int64_t i = int64_t(home); i >= 0; i = Items.EntryAt(uint64_t(i)).Next)
        {
            const auto& e = Items.EntryAt(uint64_t(i));
            if (e.HashValue != hash) continue;
            if (IsDeadKey(e.Value.Key))
            {
                dead = i;
                break;
            }
            if (KeysEqual(e.Value.Key, key)) return i;
        }
        if (dead < 0) return -1;
        // A dead key of this hash goes before the search is made again: removal moves entries.
        RemoveAt(dead);
    }
}

void Dictionary::RemoveAt(int64_t i)
{
    Item& item = Items.ValueAt(i);
    Value key, value;
    key.Swap(item.Key);
    value.Swap(item.Val);
    Items.RemoveEntry(i, Items.PredecessorOf(i));
    // Inside a collection nothing may be freed behind the collector's back: counted references
    // move into the deferred list unchanged and go when the collection is over.
    RefCountCollector* collector = GetCollector();
    if (!collector || !(collector->GetFlags() & RefCountCollector::Flag_Collecting)) return;
    for (Value* v : {&key, &value})
    {
        GcObject* object = HeldObject(*v);
        if (!object || AS3::Detail::IsTagged(object)) continue;
        Ptr<RefCountCollector::DeferredReleaseHolder> holder;
        holder.Adopt(new RefCountCollector::DeferredReleaseHolder());
        if (!holder) continue; // released at once: better than a leak
        holder->pScriptObject.SetNoAddRef(object);
        v->SetFlags(Value::kUndefined);
        collector->AddDeferredRelease(holder.GetPtr());
    }
}

void Dictionary::PurgeDead()
{
    for (uint64_t i = 0; i < Items.GetCapacity(); ++i)
        // Removing a chain head moves its successor into the same place: look again.
        while (Items.IsUsed(i) && IsDeadKey(Items.EntryAt(i).Value.Key))
            RemoveAt(int64_t(i));
}

bool Dictionary::Set(const Value& key, const Value& value)
{
    Value scratch;
    const Value& k = KeyOf(key, scratch);
    const uint64_t hash = KeyHash()(k);
    const int64_t i = FindIndex(k, hash);
    if (i >= 0)
    {
        Items.ValueAt(i).Val.Assign(value);
        return true;
    }
    const Value::Kind kind = k.GetKind();
    bool added;
    // Only objects and closures are held weakly; a proxy that cannot be had keeps the key strong.
    if (WeakKeys && ((kind == Value::kObject && k.GetObject()) || IsClosure(kind)))
    {
        Value weak(k);
        (void)weak.MakeWeakRef();
        added = Items.EmplaceValue(hash, weak, value);
    }
    else
        added = Items.EmplaceValue(hash, k, value);
    if (!added)
    {
        Classes::ThrowMemoryError(GetVM());
        return false;
    }
    return true;
}

Value* Dictionary::Find(const Value& key)
{
    Value scratch;
    const int64_t i = FindIndex(KeyOf(key, scratch));
    return i < 0 ? nullptr : &Items.ValueAt(i).Val;
}

bool Dictionary::Remove(const Value& key)
{
    Value scratch;
    const int64_t i = FindIndex(KeyOf(key, scratch));
    if (i < 0) return false;
    RemoveAt(i);
    return true;
}

uint64_t Dictionary::CountLive() const
{
    uint64_t n = 0;
    for (uint64_t i = 0; i < Items.GetCapacity(); ++i)
        if (Items.IsUsed(i) && !IsDeadKey(Items.EntryAt(i).Value.Key)) ++n;
    return n;
}

void Dictionary::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    // Dead keys go in the first phase of a collection, before anything has been freed; the later
    // phases then see the same table.
    if (WeakKeys && visitor == RefCountCollector::MarkChild) PurgeDead();
    for (uint64_t i = 0; i < Items.GetCapacity(); ++i)
    {
        if (!Items.IsUsed(i)) continue;
        Item& item = Items.ValueAt(int64_t(i));
        item.Key.ForEachChild_GC(collector, visitor); // weak keys are passed over
        item.Val.ForEachChild_GC(collector, visitor);
    }
}

void Dictionary::AS3Constructor(unsigned argc, const Value* argv)
{
    if (argc > 0) WeakKeys = argv[0].ToBoolean();
}

bool Dictionary::InTable(const Value& name) const
{
    if (GetTraits().IsDynamic()) return true;
    const Value::Kind k = name.GetKind();
    return (k == Value::kObject && name.GetObject()) || IsClosure(k);
}

// An object or closure key is looked up by its identity alone: it never names a fixed property,
// and turning it into text would run its toString for every access.
bool Dictionary::IsIdentityKey(const Value& name)
{
    const Value::Kind k = name.GetKind();
    return (k == Value::kObject && name.GetObject()) || IsClosure(k);
}

bool Dictionary::SetProperty(const Multiname& mn, const Value& value)
{
    VM& vm = GetVM();
    if (IsIdentityKey(mn.GetName())) return Set(mn.GetName(), value);
    int64_t index = -1;
    if (SlotInfo* slot = vm.FindFixedProperty(GetTraits(), mn, index, this))
        return slot->SetSlotValue(vm, value, this);
    if (vm.IsException()) return false;
    if (!InTable(mn.GetName())) return Instance::SetProperty(mn, value);
    // Any namespace: a key is a key.
    return Set(mn.GetName(), value);
}

bool Dictionary::GetProperty(const Multiname& mn, Value& result)
{
    VM& vm = GetVM();
    int64_t index = -1;
    if (!IsIdentityKey(mn.GetName()) && vm.FindFixedProperty(GetTraits(), mn, index, this))
        return Instance::GetProperty(mn, result);
    if (vm.IsException()) return false;
    if (!InTable(mn.GetName()))
    {
        if (Instance::GetProperty(mn, result)) return true;
        if (!vm.IsException()) vm.ThrowReferenceError(FormatErrorText(1069, vm));
        return false;
    }
    if (!IsPublicName(vm, mn)) return false;
    if (const Value* v = Find(mn.GetName()))
    {
        result.Assign(*v);
        return true;
    }
    // A name of text may still be a prototype member (toString); other keys would have to be
    // converted, which could run script code, for a search that finds nothing.
    return IsNamedByString(mn.GetName()) && Instance::GetProperty(mn, result);
}

bool Dictionary::HasProperty(const Multiname& mn, bool checkPrototypes)
{
    VM& vm = GetVM();
    int64_t index = -1;
    if (!IsIdentityKey(mn.GetName()) && vm.FindFixedProperty(GetTraits(), mn, index, this)) return true;
    if (vm.IsException()) return false;
    if (!InTable(mn.GetName())) return Instance::HasProperty(mn, checkPrototypes);
    if (IsPublicName(vm, mn) && Find(mn.GetName())) return true;
    return checkPrototypes && IsNamedByString(mn.GetName()) && Instance::HasProperty(mn, true);
}

bool Dictionary::DeleteProperty(const Multiname& mn)
{
    if (!InTable(mn.GetName())) return Instance::DeleteProperty(mn);
    return IsPublicName(GetVM(), mn) && Remove(mn.GetName());
}

PropRef Dictionary::FindDynamicSlot(const Multiname& mn)
{
    PropRef ref;
    if (!IsPublicName(GetVM(), mn)) return ref;
    if (Value* v = Find(mn.GetName())) ref.SetDynamic(v, Value::ConstructObject(this));
    return ref;
}

bool Dictionary::GetIndexedValue(Value& result, uint32_t index)
{
    Value key;
    key.SetNumber(double(index));
    if (const Value* v = Find(key)) result.Assign(*v);
    return true;
}

uint64_t Dictionary::GetNextDynPropIndex(uint64_t index)
{
    for (uint64_t i = index; i < Items.GetCapacity(); ++i)
        if (Items.IsUsed(i) && !IsDeadKey(Items.EntryAt(i).Value.Key)) return i + 1;
    return 0;
}

void Dictionary::GetNextPropertyName(Value& result, uint64_t index)
{
    if (index == 0 || !Items.IsUsed(index - 1)) return;
    const Value& key = Items.EntryAt(index - 1).Value.Key;
    if (IsDeadKey(key)) return;
    result = Value::CopyConstructStrong(key);
}

void Dictionary::GetNextPropertyValue(Value& result, uint64_t index)
{
    if (index == 0 || !Items.IsUsed(index - 1)) return;
    const Item& item = Items.EntryAt(index - 1).Value;
    if (IsDeadKey(item.Key)) return;
    result.Assign(item.Val);
}

} // namespace instance

namespace Classes
{

namespace
{

ClassTraits* MakeDictionary(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<instance::Dictionary>>(vm, DictionaryInfo,
                                                                                    Traits::Kind_Dictionary);
}

} // namespace

const TypeInfo DictionaryType = NativeType(TypeInfo::Flag_Dynamic, "Dictionary", "flash.utils", &ObjectType,
                                           sizeof(instance::Dictionary));
const ClassInfo DictionaryInfo = NativeInfo(DictionaryType, MakeDictionary);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
