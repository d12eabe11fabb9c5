/*
 * Interns namespaces by kind and URI, and builds or completes multinames from type records, text,
 * script values and the operand stack. The MakeNamespace overloads lead to MakeNamespaceForURI,
 * which answers with a fixed namespace, a fresh private one, or an entry of the cache behind
 * GetNamespace. Type records and qualified text take the same route to their namespace. Names
 * given as text then pass through StripAttributePrefix, which turns a leading "@" into a flag.
 */
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"

#include "kernel/Hash.h"
#include "kernel/MemoryHeap.h"
#include "kernel/Stats.h"

#include <cstring>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace
{

// The URI is compared by node address, which works because equal strings share one interned node.
// The key holds only a raw pointer; the cached namespace's own Uri refers to the same node, so
// that Uri must not change while the entry exists.
struct NamespaceKey
{
    unsigned Kind;
    const ASStringNode* Uri;
    bool operator==(const NamespaceKey& other) const { return Kind == other.Kind && Uri == other.Uri; }
};
struct NamespaceKeyHash
{
    // The shift frees two low bits for the kind. Kinds from 4 up overlap the hash bits (4 flips
    // bit 2), which can only cause collisions, since equality compares both fields.
    uint64_t operator()(const NamespaceKey& k) const { return (uint64_t(k.Uri->GetHash()) << 2) ^ k.Kind; }
};

} // namespace

// Keyed by (kind, URI node), in the machine's heap next to the machine.
struct VM::NamespaceCache
{
    Hash<NamespaceKey, SPtr<Namespace>, NamespaceKeyHash, ArrayHeapLocal> Entries;
};

// The cache was built by placement new in heap memory, so it is destroyed and freed in two steps.
// Clearing the pointer makes a second call harmless and lets GetNamespace build a new cache.
void VM::DestroyNamespaceCache()
{
    if (!pNamespaceCache) return;
    pNamespaceCache->~NamespaceCache();
    Memory::Free(pNamespaceCache);
    pNamespaceCache = nullptr;
}

// Returns the one shared namespace for a kind and URI, making it on the first request. Null means
// that the cache itself could not be allocated. If the new entry cannot be added, the namespace is
// still returned, and a later call makes another object that SameNamespace treats as equal.
SPtr<Namespace> VM::GetNamespace(unsigned kind, const ASString& uri)
{
    if (!pNamespaceCache)
    {
        MemoryHeap* heap = GetHeap() ? GetHeap() : Memory::GetGlobalHeap();
        AllocInfo info(Stat_MovieView_VM);
        void* memory = heap->Alloc(sizeof(NamespaceCache), &info);
        if (!memory) return nullptr;
        pNamespaceCache = new (memory) NamespaceCache;
    }
    // The mask matches the 4 bits that Namespace stores, so a kind of 0x10 finds the entry of kind
    // 0.
    const NamespaceKey key{kind & 0xF, uri.GetNode()};
    if (SPtr<Namespace>* found = pNamespaceCache->Entries.Get(key)) return *found;
    SPtr<Namespace> made;
    made.SetNoAddRef(new Namespace(GetCollector(), this, kind, uri));
    if (made && !pNamespaceCache->Entries.Add(key, made)) return made;
    return made;
}

// Only looks and never creates. A miss gives the public namespace, so the result alone does not
// tell a caller whether the key was cached.
Namespace& VM::FindNamespace(unsigned kind, const ASString& uri)
{
    if (pNamespaceCache)
        if (SPtr<Namespace>* found = pNamespaceCache->Entries.Get({kind & 0xF, uri.GetNode()}))
            return **found;
    return GetPublicNamespace();
}

// Makes ns the shared object for its kind and URI, replacing an earlier entry. Holders of the
// replaced object keep it, and it still compares equal through SameNamespace.
bool VM::CacheNamespace(Namespace& ns)
{
    if (!pNamespaceCache)
    {
        // The cache is made on the first look-up; one that would make it does so now.
        if (!GetNamespace(ns.GetKind(), ns.GetUri())) return false;
    }
    return pNamespaceCache->Entries.Set({ns.GetKind(), ns.GetUri().GetNode()}, SPtr<Namespace>(&ns));
}

uint64_t VM::GetNamespaceCacheSize() const
{
    return pNamespaceCache ? pNamespaceCache->Entries.GetSize() : 0;
}

// Tests identity, not equality: another namespace object of public kind with an empty URI is not
// the machine's public one.
bool Namespace::IsPublic(const Namespace& ns)
{
    return ns.GetVM() && &ns == &ns.GetVM()->GetPublicNamespace();
}

SPtr<Namespace> VM::MakeNamespace(unsigned kind, const char* uri)
{
    return MakeNamespaceForURI(kind, GetStringManager().CreateString(uri ? uri : ""));
}

SPtr<Namespace> VM::MakeNamespace(unsigned kind, const char* uri, size_t size)
{
    StringManager& sm = GetStringManager();
    return MakeNamespaceForURI(kind, uri ? sm.CreateStringN(uri, size) : sm.CreateEmptyString());
}

// Chooses between the fixed, private and cached namespaces. The public test uses the whole kind,
// so a kind with bits above the low four skips the fixed ones, while the private test masks them
// off.
SPtr<Namespace> VM::MakeNamespaceForURI(unsigned kind, const ASString& uri)
{
    if (kind == NS_Public)
    {
        // The fixed namespaces answer for their own URIs once the machine has them.
        const char* text = uri.ToCStr();
        FixedNamespace fixed = FixedNamespaceCount;
        if (uri.GetSize() == 0)
            fixed = NS_PublicFixed;
        else if (std::strcmp(text, BuiltinNamespaceURI) == 0)
            fixed = NS_BuiltinFixed;
        else if (std::strcmp(text, "__AS3__.vec") == 0)
            fixed = NS_VectorFixed;
        else if (std::strcmp(text, "http://www.w3.org/XML/1998/namespace") == 0)
            fixed = NS_XMLFixed;
        // A fixed entry may still be null while the machine is being set up; the request then
        // falls through to the cache.
        if (fixed != FixedNamespaceCount && Namespaces[fixed]) return Namespaces[fixed];
    }
    if ((kind & 0xF) == NS_Private)
    {
        // A private namespace is its own name space: interning would merge those of one URI.
        SPtr<Namespace> made;
        made.SetNoAddRef(new Namespace(GetCollector(), this, kind, uri));
        return made;
    }
    return GetNamespace(kind, uri);
}

} // namespace Lodestone::Fx::AS3

namespace Lodestone::Fx::AS3
{

// Removes one "@" only: "@id" becomes the attribute name "id", and a lone "@" becomes an attribute
// with the empty name.
void Multiname::StripAttributePrefix()
{
    if (!Name.IsString() || Name.IsNull()) return;
    const ASStringNode* node = Name.GetStringNode();
    if (node->ByteSize == 0 || node->pText[0] != '@') return;
    Kind |= Flag_Attribute;
    Name.SetString(node->pOwner->CreateStringN(node->pText + 1, node->ByteSize - 1));
}

Multiname Multiname::FromTypeInfo(VM& vm, const TypeInfo& type)
{
    StringManager& sm = vm.GetStringManager();
    const char* package = type.PkgName ? type.PkgName : "";
    SPtr<Namespace> ns = vm.MakeNamespaceForURI(NS_Public, sm.CreateConstString(package));
    Multiname mn(ns.GetPtr(), Value::ConstructString(sm.CreateConstString(type.Name)));
    mn.StripAttributePrefix();
    return mn;
}

// Splits at the last colon, or at the last dot when there is no colon. In "flash.utils::ByteArray"
// the last colon is at offset 12, and dropping its twin leaves the 11 characters of "flash.utils"
// as the URI. A separator at offset 0 leaves the public namespace in place.
Multiname Multiname::FromQualifiedName(VM& vm, const ASString& text)
{
    const char* p = text.ToCStr();
    const size_t size = text.GetSize();
    const char* separator = nullptr;
    for (size_t i = size; i-- > 0;)
        if (p[i] == ':')
        {
            separator = p + i;
            break;
        }
    // Dots are tried only without a colon, because the package part before "::" may contain dots
    // itself.
    if (!separator)
        for (size_t i = size; i-- > 0;)
            if (p[i] == '.')
            {
                separator = p + i;
                break;
            }
    ASStringManager& strings = *text.GetManager();
    SPtr<Namespace> ns(&vm.GetPublicNamespace());
    const char* name = p;
    if (separator)
    {
        name = separator + 1;
        if (separator != p)
        {
            size_t uriSize = size_t(separator - p);
            // "pkg::Name": both colons go.
            if (*separator == ':' && separator[-1] == ':') --uriSize;
            ns = vm.MakeNamespaceForURI(NS_Public, strings.CreateStringN(p, uriSize));
        }
    }
    Multiname mn(ns.GetPtr(), Value::ConstructString(strings.CreateStringN(name, size_t(p + size - name))));
    mn.StripAttributePrefix();
    return mn;
}

} // namespace Lodestone::Fx::AS3

namespace Lodestone::Fx::AS3
{

// The instance-traits test keeps the QName class object from passing for a QName value.
bool Value::IsQNameObject() const
{
    if (!IsObject() || !GetObject()) return false;
    const Traits& traits = static_cast<const Object*>(GetObject())->GetTraits();
    return traits.IsInstanceTraits() && traits.GetBuiltinKind() == Traits::Kind_QName;
}

Multiname Multiname::MakeDefault(VM& vm)
{
    Namespace* ns = vm.GetDefaultXMLNamespace();
    return Multiname(ns ? ns : &vm.GetPublicNamespace(),
                     Value::ConstructString(vm.GetStringManager().CreateEmptyString()));
}

// The cast is unchecked, so callers must have tested IsQNameObject first. The attribute flag
// survives, which lets an attribute name take its local name from a QName.
void Multiname::SetFromQName(const Value& qname)
{
    const auto& q = *static_cast<const instance::QName*>(qname.GetObject());
    Name.SetString(q.GetLocalName());
    pNamespace = q.GetNamespace();
    Kind &= ~uint32_t(Flag_NamespaceSet | Flag_RTName);
}

Multiname Multiname::FromValue(Namespace* ns, const Value& v)
{
    Multiname mn(ns, Value::GetUndefined());
    if (v.IsQNameObject())
    {
        mn.SetFromQName(v);
        return mn;
    }
    mn.Name.Assign(v);
    mn.StripAttributePrefix();
    return mn;
}

// Converts a script value to a name. The default namespace is filled in last, so a QName returns
// early with its own namespace, and a failed conversion returns with none.
Multiname Multiname::FromNameValue(VM& vm, const Value& v)
{
    Multiname mn;
    switch (v.GetKind())
    {
    case Value::kInt:
    case Value::kUInt:
    case Value::kNumber:
    case Value::kString:
        mn.Name.Assign(v);
        mn.StripAttributePrefix();
        break;
    case Value::kObject:
        if (!v.GetObject())
        {
            vm.ThrowTypeError(FormatErrorText(1001, vm));
            return mn;
        }
        if (v.IsQNameObject())
        {
            mn.SetFromQName(v);
            return mn;
        }
        mn.Name.Assign(v);
        // An object that is not a QName is named by its string form, which may itself start with
        // "@".
        if (!mn.Name.ConvertToString(*vm.GetStringManager().GetStringManager())) return mn;
        mn.StripAttributePrefix();
        break;
    default:
        vm.ThrowTypeError(FormatErrorText(1508, vm));
        return mn;
    }
    Namespace* ns = vm.GetDefaultXMLNamespace();
    mn.SetNamespace(ns ? ns : &vm.GetPublicNamespace());
    return mn;
}

// Whether the value is a QName is recorded first, because the cell is destroyed before the last
// step needs the answer. A QName's local name is taken as it stands, without looking for "@".
void Multiname::PopRuntimeName(Value*& top)
{
    const bool qname = top->IsQNameObject();
    if (qname)
        SetFromQName(*top);
    else
        Name.Swap(*top); // the old name goes with the popped cell
    top->~Value();
    --top;
    if (!qname) StripAttributePrefix();
}

bool Multiname::PopRuntimeParts(Value*& top, VM& vm)
{
    auto popNamespace = [&]()
    {
        if (!vm.CheckObject(*top)) return false;
        // Only a Namespace can name one; anything else is refused where it stands.
        if (top->GetKind() != Value::kNamespace)
        {
            vm.ThrowTypeError(FormatErrorText(1034, vm));
            return false;
        }
        pNamespace = static_cast<Namespace*>(top->GetObject());
        Kind &= ~uint32_t(Flag_RTNamespace | Flag_NamespaceSet);
        top->~Value();
        --top;
        return true;
    };
    // The attribute flag does not affect what is popped: kind 9 (run-time namespace plus
    // attribute) is handled as kind 1.
    switch (Kind & ~uint32_t(Flag_Attribute))
    {
    case Flag_RTNamespace:
        return popNamespace();
    case Flag_RTNamespace | Flag_RTName:
        // The name lies above the namespace, so it must go first. If the namespace is then
        // refused, the name has already been popped. A namespace that is accepted replaces the one
        // a QName brought.
        PopRuntimeName(top);
        return popNamespace();
    case Flag_NamespaceSet | Flag_RTName:
        PopRuntimeName(top);
        return true;
    case Flag_TypeName:
    {
        static constexpr char Text[] = "Reading chained multiname into itself.";
        vm.Output(2, Text, sizeof(Text) - 1);
        return true;
    }
    default:
        return true;
    }
}

ASString MakeQualifiedNameText(const Namespace& ns, const ASString& name, bool dotted)
{
    const ASString& uri = ns.GetUri();
    if (uri.GetSize() == 0) return name;
    return uri + (dotted ? "." : "::") + name;
}

// Builds a display name for a native function: "push" in the built-in namespace gives
// "AS3::push()", or "AS3.push()" when dotted. The vector namespace is left out, as is an empty
// one.
ASString ThunkInfo::GetQualifiedName(StringManager& sm, bool dotted) const
{
    ASString text = sm.CreateEmptyString();
    if (NamespaceName && *NamespaceName && std::strcmp(NamespaceName, "__AS3__.vec") != 0)
    {
        const char* shortName = NamespaceName;
        if (std::strcmp(NamespaceName, BuiltinNamespaceURI) == 0)
            shortName = "AS3";
        else if (std::strcmp(NamespaceName, ProxyNamespaceURI) == 0)
            shortName = "flash_proxy";
        text = sm.CreateString(shortName) + (dotted ? "." : "::");
    }
    return text + Name + "()";
}

} // namespace Lodestone::Fx::AS3
