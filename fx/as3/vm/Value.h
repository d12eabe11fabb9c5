#pragma once
// The script value: every datum of the ActionScript 3 machine.
//
// 32 bytes: a flags word (kind in bits 0-4; 0x100 with-scope entry; 0x200 weak reference; 0x400 a
// closure bound through its base traits), the weak proxy of a weak reference, and a 16-byte payload
// whose meaning depends on the kind. Kinds 10-14 own one counted reference (the string node, the
// namespace or object, or a closure's receiver); every setter adds the new reference before it
// releases the old one, so assigning what a value already holds never lets a count touch zero.
//
// A weak value (kinds 11-14) owns a count on the object's weak proxy instead of the object; its
// payload keeps the raw pointer, which is followed only while IsValidWeakRef says so.
//
// An object word with its low bit set holds a reference the collector has already discounted:
// releasing it clears the bit and changes no count.
//
// Threading: the movie's script thread; all counts are plain integers.
// Errors: nothing here fails or allocates, apart from the weak proxy (MakeWeakRef answers false).
#include "fx/ASString.h"
#include "fx/as3/vm/GcObject.h"

#include <cstdint>
#include <cstring>

namespace Lodestone
{
class StringBuffer;
}

namespace Lodestone::Fx::AS3
{

struct ThunkInfo;
class Traits;
class InstanceTraits;
class ClassTraits;
class Namespace;
class StringManager;

class Value
{
public:
    enum Kind : uint32_t
    {
        kUndefined = 0,
        kBoolean = 1,
        kInt = 2,
        kUInt = 3,
        kNumber = 4,
        kThunk = 5,
        kMethodInd = 6,
        kVTableInd = 7,
        kInstanceTraits = 8,
        kClassTraits = 9,
        kString = 10,
        kNamespace = 11,
        kObject = 12,
        kThunkClosure = 13,
        kVTableIndClosure = 14,
    };
    enum : uint32_t
    {
        KindMask = 0x1F,
        Flag_WithScope = 0x100,
        Flag_Weak = 0x200,
        Flag_SuperBound = 0x400,
    };

    union Word0
    {
        bool BValue;
        int32_t IValue;
        uint32_t UIValue;
        double NValue;
        const ThunkInfo* pThunk;
        ASStringNode* pStringNode;
        GcObject* pObject; // Namespace and Object values
        InstanceTraits* pInstanceTraits;
        ClassTraits* pClassTraits;
        uint32_t Index;
        uint64_t Bits;
    };
    union Word1
    {
        Traits* pTraits;   // method- and vtable-index functions
        GcObject* pObject; // a closure's receiver
        uint64_t Bits;
    };
    struct Payload
    {
        Word0 W0;
        Word1 W1;
    };

    // Undefined; the payload is not written.
    Value() : Flags(0), pWeakProxy(nullptr) {}
    Value(const Value& other) : Flags(other.Flags), pWeakProxy(other.pWeakProxy), Data(other.Data)
    {
        AddRef();
    }
    ~Value() { ReleaseRef(); }
    Value& operator=(const Value& other)
    {
        Assign(other);
        return *this;
    }

    static Value ConstructString(const ASString& s) { return ConstructStringNode(s.GetNode()); }
    static Value ConstructStringNode(ASStringNode* node)
    {
        Value v;
        node->AddRef();
        v.Flags = kString;
        v.Data.W0.pStringNode = node;
        return v;
    }
    static Value ConstructObject(GcObject* object)
    {
        Value v;
        if (object) object->AddRef();
        v.Flags = kObject;
        v.Data.W0.pObject = object;
        return v;
    }
    static Value CopyConstruct(const Value& source) { return Value(source); }
    // A copy that owns a strong reference: a weak source gives a strong value, or undefined once its
    // object has died.
    static Value CopyConstructStrong(const Value& source)
    {
        Value v(source);
        v.MakeStrongRef();
        return v;
    }
    // Copies into storage that holds no live value (nothing there is released).
    static void CopyInto(Value* destination, const Value& source)
    {
        if (destination == &source) return;
        new (destination) Value(source);
    }

    void Assign(const Value& source)
    {
        if (GetKind() <= kClassTraits && source.GetKind() <= kClassTraits)
        {
            Flags = source.Flags;
            pWeakProxy = source.pWeakProxy;
            Data = source.Data;
            return;
        }
        if (&source == this) return;
        // The record is read before anything is released: the source may live in an object that
        // only this value keeps alive.
        const uint32_t flags = source.Flags;
        WeakProxy* const proxy = source.pWeakProxy;
        const Payload data = source.Data;
        source.AddRef();
        ReleaseRef();
        Flags = flags;
        pWeakProxy = proxy;
        Data = data;
    }
    void SetString(const ASString& s) { SetStringNode(s.GetNode()); }
    void AssignString(const ASString& s) { SetStringNode(s.GetNode()); }
    void SetStringNode(ASStringNode* node)
    {
        node->AddRef();
        ReleaseRef();
        SetKind(kString);
        Data.W0.pStringNode = node;
    }
    void SetObject(GcObject* object)
    {
        if (object) object->AddRef();
        ReleaseRef();
        SetKind(kObject);
        Data.W0.pObject = object;
    }
    template <class T>
    void SetObject(const SPtr<T>& object)
    {
        SetObject(static_cast<GcObject*>(object.GetPtr()));
    }
    void AssignObject(GcObject* object) { SetObject(object); }
    void SetObjectNoRelease(GcObject* object)
    {
        if (object) object->AddRef();
        SetKind(kObject);
        Data.W0.pObject = object;
    }
    void SetStringNodeNoRelease(ASStringNode* node)
    {
        node->AddRef();
        SetKind(kString);
        Data.W0.pStringNode = node;
    }
    // Adopts a reference the caller already holds.
    void PickObject(GcObject* object)
    {
        SetKind(kObject);
        Data.W0.pObject = object;
    }
    // Takes over the caller's reference to object; the old content is released and the flags
    // become exactly those of an object value.
    void AdoptObject(GcObject* object)
    {
        ReleaseRef();
        Flags = kObject;
        pWeakProxy = nullptr;
        Data.W0.pObject = object;
    }
    void SetNull()
    {
        ReleaseRef();
        SetKind(kObject);
        Data.W0.pObject = nullptr;
        Data.W1.Bits = 0;
    }
    void SetBool(bool b)
    {
        ReleaseRef();
        SetKind(kBoolean);
        Data.W0.BValue = b;
    }
    void SetInt(int32_t i)
    {
        ReleaseRef();
        SetKind(kInt);
        Data.W0.IValue = i;
    }
    void SetUInt32(uint32_t u)
    {
        ReleaseRef();
        SetKind(kUInt);
        Data.W0.UIValue = u;
    }
    void SetNumber(double n)
    {
        ReleaseRef();
        SetKind(kNumber);
        Data.W0.NValue = n;
    }
    // The value must own nothing; the other flag bits stay.
    void SetNamespace(Namespace* ns);
    // Moves this value into storage that holds no live value; this value is left undefined. Member
    // by member: a whole-record copy through a temporary stalls on the store it just made.
    void MoveInto(Value* destination)
    {
        destination->Flags = Flags;
        destination->pWeakProxy = pWeakProxy;
        destination->Data.W0.Bits = Data.W0.Bits;
        destination->Data.W1.Bits = Data.W1.Bits;
        Flags = 0;
        pWeakProxy = nullptr;
    }
    // The value of source, which is left undefined.
    static Value Take(Value& source)
    {
        Value v;
        source.MoveInto(&v);
        return v;
    }
    // Releases this value and takes source's in its place; source is left undefined. Source is read
    // before the release, which may end the object that holds it.
    void TakeFrom(Value& source)
    {
        const uint32_t flags = source.Flags;
        WeakProxy* const proxy = source.pWeakProxy;
        const uint64_t w0 = source.Data.W0.Bits;
        const uint64_t w1 = source.Data.W1.Bits;
        source.Flags = 0;
        source.pWeakProxy = nullptr;
        ReleaseRef();
        Flags = flags;
        pWeakProxy = proxy;
        Data.W0.Bits = w0;
        Data.W1.Bits = w1;
    }
    // Part by part, in the widths the parts are written with (the flags alone, the payload whole): a
    // wider read of flags just stored, as a result's over the operand stack, waits for the store.
    void Swap(Value& other)
    {
        typedef uint64_t Wide __attribute__((vector_size(16)));
        const uint32_t flags = Flags;
        WeakProxy* const proxy = pWeakProxy;
        Wide data, otherData;
        std::memcpy(&data, &Data, sizeof data);
        std::memcpy(&otherData, &other.Data, sizeof otherData);
        Flags = other.Flags;
        pWeakProxy = other.pWeakProxy;
        std::memcpy(&Data, &otherData, sizeof otherData);
        other.Flags = flags;
        other.pWeakProxy = proxy;
        std::memcpy(&other.Data, &data, sizeof data);
    }

    // The destructor's release.
    void Release() { ReleaseRef(); }
    void ReleaseRef() { ReleaseRefInline(); }
    // The same, forced inline for the operand stack's pops; elsewhere the compiler chooses.
    [[gnu::always_inline]] void ReleaseRefInline()
    {
        // Strong objects and strings take one test each inline; the rest go out of line.
        const uint32_t flags = Flags;
        if ((flags & KindMask) <= kClassTraits) return;
        const uint32_t kind = flags & (KindMask | Flag_Weak);
        if (kind == kObject)
        {
            GcObject* p = Data.W0.pObject;
            if (!p) return;
            if (!Detail::IsTagged(p))
            {
                p->Release();
                return;
            }
        }
        else if (kind == kString)
        {
            Data.W0.pStringNode->Release();
            return;
        }
        ReleaseRefOther();
    }
    // Weak values, namespaces, closures and tagged words.
    void ReleaseRefOther();
    // Drops the owned reference by kind; flags and payload stay (a tagged word loses its tag).
    void ReleaseInternal()
    {
        const Kind k = GetKind();
        if (k == kString)
            Data.W0.pStringNode->Release();
        else if (k >= kNamespace && k <= kVTableIndClosure)
        {
            GcObject** field = ObjectField();
            GcObject* p = *field;
            if (Detail::IsTagged(p))
                *field = reinterpret_cast<GcObject*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(1));
            else if (p)
                p->Release();
        }
    }
    void ReleaseWeakRef();
    void AddRefInternal() const
    {
        const Kind k = GetKind();
        if (k == kString)
            Data.W0.pStringNode->AddRef();
        else if (k >= kNamespace && k <= kVTableIndClosure)
        {
            if (GcObject* p = *ObjectField()) p->AddRef();
        }
    }
    void AddRefWeakRef() const { pWeakProxy->AddRef(); }
    void AddRef() const
    {
        if (GetKind() <= kClassTraits) return;
        if ((Flags & (KindMask | Flag_Weak)) == kObject)
        {
            if (GcObject* p = Data.W0.pObject) p->AddRef();
            return;
        }
        if (Flags & Flag_Weak)
            AddRefWeakRef();
        else
            AddRefInternal();
    }
    // Releases count values, the last first.
    static void DestroyArray(Value* values, size_t count);
    // A slot word as a value: 0 null, tag bit 2 a namespace, else an object (tag bits dropped).
    static void FromTaggedHandle(Value& result, uintptr_t handle);

    // Weak references (kinds 11-14 with an object).
    bool MakeWeakRef();
    bool MakeStrongRef();
    bool IsValidWeakRef() const { return !(Flags & Flag_Weak) || pWeakProxy->pObject != nullptr; }

    Kind GetKind() const { return Kind(Flags & KindMask); }
    uint32_t GetFlags() const { return Flags; }
    void SetFlags(uint32_t flags) { Flags = flags; }
    bool IsWeak() const { return (Flags & Flag_Weak) != 0; }
    bool IsWithScope() const { return (Flags & Flag_WithScope) != 0; }
    void SetWithScope(bool on) { Flags = on ? Flags | Flag_WithScope : Flags & ~Flag_WithScope; }
    WeakProxy* GetWeakProxy() const { return pWeakProxy; }

    // An Object value holding an instance of QName (defined by the name layer).
    bool IsQNameObject() const;
    bool IsUndefined() const { return GetKind() == kUndefined; }
    bool IsString() const { return GetKind() == kString; }
    bool IsObject() const { return GetKind() == kObject; }
    // An object null, or a String holding the string manager's null node (or no node).
    bool IsNull() const
    {
        const Kind k = GetKind();
        if (k == kObject) return Data.W0.pObject == nullptr;
        if (k == kString)
        {
            ASStringNode* node = Data.W0.pStringNode;
            return !node || node == node->pOwner->GetNullStringNode();
        }
        return false;
    }

    bool AsBool() const { return Data.W0.BValue; }
    int32_t AsInt() const { return Data.W0.IValue; }
    uint32_t AsUInt() const { return Data.W0.UIValue; }
    double AsNumber() const { return Data.W0.NValue; }
    ASString AsString() const { return ASString(Data.W0.pStringNode); }
    ASStringNode* GetStringNode() const { return Data.W0.pStringNode; }
    GcObject* GetObject() const { return Data.W0.pObject; }
    Namespace* GetNamespace() const { return reinterpret_cast<Namespace*>(Data.W0.pObject); }
    GcObject* GetClosure() const { return Data.W1.pObject; }
    const Payload& GetPayload() const { return Data; }
    Payload& GetPayload() { return Data; }

    uint64_t Hash() const;
    // The String conversion; result names the string manager and is left unchanged on failure
    // (an exception is then pending). Defined by the conversion layer.
    [[nodiscard]] bool ToString(ASString& result) const;

    // ---- conversions (defined by the conversion layer). Those that may run script code answer
    // false with an exception pending; their result is then unspecified.
    enum Hint : int32_t
    {
        Hint_None = 0,
        Hint_Number = 1,
        Hint_String = 2,
    };
    bool ToBoolean() const;
    [[nodiscard]] bool ToNumber(double& result) const { return ToNumberImpl(result); }
    [[nodiscard]] bool ToNumberImpl(double& result) const;
    [[nodiscard]] bool ToInt32(int32_t& result) const;
    [[nodiscard]] bool ToUInt32(uint32_t& result) const;
    // result must be undefined on entry; sm is the movie's runtime string manager.
    [[nodiscard]] bool ToPrimitive(ASStringManager& sm, Value& result, Hint hint) const;
    [[nodiscard]] bool ToPrimitiveNumber(Value& result) const;
    // In place: the value is left as it was on failure.
    [[nodiscard]] bool ConvertToInt32();
    [[nodiscard]] bool ConvertToUInt32();
    [[nodiscard]] bool ConvertToNumber();
    [[nodiscard]] bool ConvertToString(ASStringManager& sm);
    [[nodiscard]] bool ConvertToPrimitive(ASStringManager& sm);
    bool IsNaN() const { return Data.W0.NValue != Data.W0.NValue; }
    // Kinds 0-4 and 10.
    bool IsPrimitive() const { return GetKind() <= kNumber || GetKind() == kString; }
    [[nodiscard]] bool ToArrayIndex(uint32_t& result) const;
    // Appends the string form; kinds without text append nothing.
    [[nodiscard]] bool ToStringBuffer(StringBuffer& buffer) const;
    // A debug text: "Method ind: 3", "[object X]", "[class X]", "public urn:x" and the like.
    ASString Describe(StringManager& sm) const;

    static const Value& GetNull();
    static const Value& GetUndefined() { return Undefined; }

    // Visitor hook for ForEachChild_GC of objects holding values.
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor);

private:
    void SetKind(Kind k) { Flags = (Flags & ~KindMask) | k; }
    // The counted object word of kinds 11-14.
    GcObject** ObjectField() const
    {
        const Kind k = GetKind();
        return const_cast<GcObject**>(k <= kObject ? &Data.W0.pObject : &Data.W1.pObject);
    }

    struct ZeroTag
    {
    };
    // Undefined with a zero payload, made at compile time.
    constexpr explicit Value(ZeroTag) : Flags(0), pWeakProxy(nullptr), Data{{.Bits = 0}, {.Bits = 0}} {}

    static const Value Undefined;

    uint32_t Flags;
    WeakProxy* pWeakProxy;
    Payload Data;
};
static_assert(sizeof(Value) == 32, "script values are 32 bytes");

// Moves a value's bytes in the widths its parts are written with (flags, weak proxy, payload): a
// wider read of a value just written part by part would wait for the stores.
[[gnu::always_inline]] inline void MoveValueBits(void* to, const Value* from)
{
    auto* d = reinterpret_cast<unsigned char*>(to);
    const auto* s = reinterpret_cast<const unsigned char*>(from);
    std::memcpy(d, s, 4);
    std::memcpy(d + 8, s + 8, 8);
    std::memcpy(d + 16, s + 16, 16);
}

} // namespace Lodestone::Fx::AS3
