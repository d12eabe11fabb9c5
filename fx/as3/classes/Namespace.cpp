// The Namespace class: script values of the namespace kind hold the machine's own namespace
// objects. Construction from a namespace gives that namespace itself; anything else makes a new
// public namespace, set from the arguments and then entered in the machine's namespace cache.
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/PrimitiveClasses.h"
#include "fx/as3/classes/XML.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/TopLevel.h"

#include <iterator>

namespace Lodestone::Fx::AS3::Classes
{

// URI setters of the constructor: a QName gives its namespace's URI ("*" for any namespace);
// anything else its string form. False with the conversion's exception pending.
void SetURI(Namespace& ns, const ASString& uri)
{
    ns.SetUri(uri);
}

bool SetURIFromValue(Namespace& ns, const Value& v)
{
    VM& vm = *ns.GetVM();
    if (v.IsQNameObject())
    {
        const auto* q = static_cast<const instance::QName*>(v.GetObject());
        if (!q) return true;
        Namespace* own = q->GetNamespace();
        SetURI(ns, own ? own->GetUri() : vm.GetStringManager().CreateConstString("*"));
        return true;
    }
    ASString uri = vm.GetStringManager().CreateEmptyString();
    if (!v.ToString(uri)) return false;
    SetURI(ns, uri);
    return true;
}

namespace
{

// The constructor's arguments into a new namespace; false with an exception pending.
bool ConstructNamespace(VM& vm, Namespace& ns, unsigned argc, const Value* argv)
{
    StringManager& sm = vm.GetStringManager();
    if (argc == 0)
    {
        ns.SetPrefix(Value::ConstructString(sm.CreateEmptyString()));
        return true;
    }
    if (argc == 1)
    {
        const Value& v = argv[0];
        if (v.GetKind() == Value::kNamespace && v.GetNamespace())
        {
            SetURI(ns, v.GetNamespace()->GetUri());
            ns.SetPrefix(v.GetNamespace()->GetPrefix());
            return true;
        }
        if (!SetURIFromValue(ns, v)) return false;
        if (!v.IsQNameObject() && v.IsString() && !v.IsNull() && v.AsString().GetSize() == 0) ns.SetPrefix(v);
        return true;
    }
    ASString prefix = sm.CreateEmptyString();
    if (!argv[0].ToString(prefix)) return false;
    if (!SetURIFromValue(ns, argv[1])) return false;
    if (prefix.GetSize() != 0 && ns.GetUri().GetSize() == 0)
    {
        ThrowTypeError(vm, 1098);
        return false;
    }
    // A prefix is text: undefined, null and texts that cannot name an XML prefix leave it unknown.
    if (!argv[0].IsUndefined() && !argv[0].IsNull() && (prefix.GetSize() == 0 || IsXMLNameText(prefix)))
        ns.SetPrefix(Value::ConstructString(prefix));
    return true;
}

// The one place a constructed namespace reaches the machine's cache.
void EnterInCache(VM& vm, Namespace& ns)
{
    if (!vm.CacheNamespace(ns)) ThrowMemoryError(vm);
}

Namespace* AsNamespace(const Value& v)
{
    return v.GetKind() == Value::kNamespace ? v.GetNamespace() : nullptr;
}

} // namespace

// Construction and coercion: the namespace itself for a namespace value, else a new one.
void ConstructNamespaceValue(VM& vm, Value& result, unsigned argc, const Value* argv)
{
    if (argc == 1 && AsNamespace(argv[0]))
    {
        result.Assign(argv[0]);
        return;
    }
    SPtr<Namespace> made =
        vm.MakeNamespaceInstance(NS_Public, vm.GetStringManager().CreateEmptyString(), Value::GetUndefined());
    if (!made)
    {
        ThrowMemoryError(vm);
        return;
    }
    if (!ConstructNamespace(vm, *made, argc, argv) || vm.IsException()) return;
    EnterInCache(vm, *made);
    if (vm.IsException()) return;
    result.SetNamespace(made.GetPtr());
}

namespace
{

class NamespaceClass : public NativeClass
{
public:
    NamespaceClass(ClassTraits& traits, Thunks prototype) : NativeClass(traits, prototype) {}
    void Construct(Value& result, unsigned argc, const Value* argv, bool) override
    {
        ConstructNamespaceValue(GetVM(), result, argc, argv);
    }
    void Call(const Value&, Value& result, unsigned argc, const Value* argv) override
    {
        ConstructNamespaceValue(GetVM(), result, argc, argv);
    }
};

class NamespaceClassTraits final : public ClassTraits
{
public:
    using ClassTraits::ClassTraits;
    bool Coerce(const Value& value, Value& result) const override
    {
        if (value.GetKind() == Value::kNamespace || value.IsUndefined() || value.IsNull())
            return ClassTraits::Coerce(value, result);
        VM& vm = GetVM();
        Value made;
        ConstructNamespaceValue(vm, made, 1, &value);
        if (vm.IsException()) return false;
        result.Swap(made);
        return true;
    }
};

// for-in over a namespace value: "uri", then "prefix".
class NamespaceInstanceTraits final : public InstanceTraits
{
public:
    using InstanceTraits::InstanceTraits;
    uint32_t GetNextNamespaceIndex(Namespace&, uint32_t cursor) override
    {
        return cursor < 2 ? cursor + 1 : 0;
    }
    void GetNamespaceName(Value& result, Namespace&, uint32_t cursor) override
    {
        if (cursor == 1 || cursor == 2)
            result.SetString(GetVM().GetStringManager().CreateConstString(cursor == 1 ? "uri" : "prefix"));
    }
    void GetNamespaceValue(Value& result, Namespace& ns, uint32_t cursor) override
    {
        if (cursor == 1)
            result.SetString(ns.GetUri());
        else if (cursor == 2)
            result.Assign(ns.GetPrefix());
    }
};

#define LS_NAMESPACE_THUNK(name)                                                                             \
    void name(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)

LS_NAMESPACE_THUNK(GetPrefix)
{
    Namespace* ns = AsNamespace(self);
    if (!ns)
        ThrowTypeError(vm, 1004);
    else if (ns->GetPrefix().IsUndefined() && ns->GetUri().GetSize() == 0)
        // The no-namespace space always has the empty prefix, however it was made.
        result.SetString(vm.GetStringManager().CreateEmptyString());
    else
        result.Assign(ns->GetPrefix());
}

LS_NAMESPACE_THUNK(GetUri)
{
    if (Namespace* ns = AsNamespace(self))
        result.SetString(ns->GetUri());
    else
        ThrowTypeError(vm, 1004);
}

LS_NAMESPACE_THUNK(PrototypeText)
{
    if (IsPrototypeObject(vm.GetClassTraits(VM::Core_Namespace)->GetClass(), self))
        result.SetString(vm.GetStringManager().CreateEmptyString());
    else if (Namespace* ns = AsNamespace(self))
        result.SetString(ns->GetUri());
    else
        ThrowTypeError(vm, 1065);
}

#undef LS_NAMESPACE_THUNK

const TypeInfo* const StringResult[] = {&StringType};
const TypeInfo* const ObjectResult[] = {&ObjectType};

constinit const ThunkInfo InstanceMethods[] = {
    {GetPrefix, ObjectResult, "prefix", nullptr, Getter(), nullptr},
    {GetUri, StringResult, "uri", nullptr, Getter(), nullptr},
    {GetUri, StringResult, "valueOf", AS3, Method(0, 0), nullptr},
    {GetUri, StringResult, "toString", AS3, Method(0, 0), nullptr},
};
static_assert(std::size(InstanceMethods) == 4, "Namespace has four instance entries");

constinit const ThunkInfo PrototypeFunctions[] = {
    {PrototypeText, StringResult, "valueOf", nullptr, Method(0, 0), nullptr},
    {PrototypeText, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

class NamespacePrototyped final : public NamespaceClass
{
public:
    explicit NamespacePrototyped(ClassTraits& traits) : NamespaceClass(traits, PrototypeFunctions) {}
};

ClassTraits* MakeNamespace(VM& vm)
{
    return MakeNativeClass<NamespacePrototyped, NamespaceInstanceTraits, NamespaceClassTraits>(
        vm, NamespaceInfo, Traits::Kind_Namespace);
}

} // namespace

const TypeInfo NamespaceType =
    NativeType(TypeInfo::Flag_Final, "Namespace", "", &ObjectType, sizeof(Instance), {}, {}, InstanceMethods);
const ClassInfo NamespaceInfo = NativeInfo(NamespaceType, MakeNamespace, {}, {}, InstanceMethods);

} // namespace Lodestone::Fx::AS3::Classes
