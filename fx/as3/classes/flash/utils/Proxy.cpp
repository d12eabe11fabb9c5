// The Proxy class: the routing of the property protocol and the base flash_proxy methods.
#include "fx/as3/classes/flash/utils/Proxy.h"

#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/VM.h"

#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace
{

// Cache order.
constexpr const char* MethodNames[instance::Proxy::MethodCount] = {
    "callProperty", "deleteProperty", "getDescendants", "getProperty", "hasProperty",
    "isAttribute",  "nextName",       "nextNameIndex",  "nextValue",   "setProperty",
};

// The namespace a QName name argument carries: the multiname's own, the public one of a set that
// holds it (a plain p.foo), else the set's first; null for any namespace.
Namespace* NameNamespace(VM& vm, const Multiname& mn)
{
    // The public namespace is preferred wherever it stands in the set: a set of private and public
    // gives public, a set of two others gives its first. An empty set gives null, which
    // NameArgument passes on as a null namespace.
    if (NamespaceSet* set = mn.GetNamespaceSet())
    {
        if (mn.ContainsNamespace(vm.GetPublicNamespace())) return &vm.GetPublicNamespace();
        return set->GetSize() ? set->Get(0) : nullptr;
    }
    return mn.GetNamespace();
}

} // namespace

namespace instance
{

Proxy::Proxy(InstanceTraits& traits) : Instance(traits)
{
    // A negative index means "not looked up yet"; CallMethod tests for it and resolves the method
    // on first use.
    for (int32_t& index : Cache)
        index = -1;
}

// Null can mean either that no declared member matches or that the lookup raised an error, so
// callers test IsException before routing the name to script.
SlotInfo* Proxy::FindDeclared(const Multiname& mn, int64_t& index)
{
    return GetVM().FindFixedProperty(GetTraits(), mn, index, this);
}

bool Proxy::NameArgument(const Multiname& mn, Value& out)
{
    // A run-time name goes through unconverted, with its type intact. GetIndexedValue relies on
    // this by setting the flag itself, so the script method sees a number there and not a QName.
    if (mn.GetKind() & Multiname::Flag_RTName)
    {
        out.Assign(mn.GetName());
        return true;
    }
    VM& vm = GetVM();
    ASString name = vm.GetStringManager().CreateEmptyString();
    // A name that is absent (any name, as in p.*) is the local name "*", not "undefined".
    if (mn.GetName().IsUndefined())
        name = vm.GetStringManager().CreateConstString("*");
    else if (!mn.GetName().ToString(name))
        return false;
    Class* qname = vm.GetQNameClass();
    if (!qname) return false;
    // The QName constructor takes the namespace first and the name second. A null namespace stands
    // for any namespace, so it must be passed as null and not left undefined.
    Value args[2];
    if (Namespace* ns = NameNamespace(vm, mn))
        args[0].SetNamespace(ns);
    else
        args[0].SetNull();
    args[1].SetString(name);
    SPtr<Object> made;
    if (!vm.ConstructInstance(made, *qname, 2, args))
    {
        Classes::ThrowMemoryError(vm);
        return false;
    }
    out.SetObject(made.GetPtr());
    return true;
}

// Resolves method m once per instance, then calls it through the virtual table. The lookup is by
// name in the proxy namespace, so the spelling in MethodNames has to match the method table
// further down. Later calls go straight to the stored index.
bool Proxy::CallMethod(Method m, unsigned argc, const Value* argv, Value& result)
{
    VM& vm = GetVM();
    Traits& traits = GetTraits();
    if (Cache[m] < 0)
    {
        const Multiname mn(&vm.GetProxyNamespace(),
                           Value::ConstructString(vm.GetStringManager().CreateConstString(MethodNames[m])));
        int64_t index = -1;
        SlotInfo* slot = vm.FindFixedProperty(traits, mn, index, nullptr);
        // Only a code binding has a virtual-table index worth caching. On failure the cache entry
        // stays negative, so the next call tries the lookup again. VerifyError 1001 is raised only
        // if the lookup left no error of its own.
        if (!slot || slot->GetBindingType() != SlotInfo::BT_Code)
        {
            if (!vm.IsException()) vm.ThrowVerifyError(FormatErrorText(1001, vm));
            return false;
        }
        Cache[m] = slot->GetValueInd();
    }
    Value func;
    // The closure comes from this instance's own virtual table, so an override in a subclass is
    // picked up through the index it shares with the base method.
    traits.GetVTable().GetMethodClosure(func, Cache[m], this, false);
    // The call writes to a local value that is swapped into result only on success, so a failed
    // call leaves the caller's result as it was.
    Value called;
    if (!vm.ExecuteValue(func, Value::ConstructObject(this), called, argc, argv) || vm.IsException())
        return false;
    result.Swap(called);
    return true;
}

// A declared member wins: only a name that no slot answers reaches getProperty. SetProperty and
// HasProperty follow the same order.
bool Proxy::GetProperty(const Multiname& mn, Value& result)
{
    int64_t index = -1;
    if (FindDeclared(mn, index)) return Instance::GetProperty(mn, result);
    Value name;
    if (GetVM().IsException() || !NameArgument(mn, name)) return false;
    return CallMethod(M_GetProperty, 1, &name, result);
}

bool Proxy::SetProperty(const Multiname& mn, const Value& value)
{
    int64_t index = -1;
    if (FindDeclared(mn, index)) return Instance::SetProperty(mn, value);
    Value args[2];
    if (GetVM().IsException() || !NameArgument(mn, args[0])) return false;
    args[1].Assign(value);
    // Whatever setProperty returns is dropped; the write counts as done if the call raised
    // nothing.
    Value ignored;
    return CallMethod(M_SetProperty, 2, args, ignored);
}

// The prototype flag is unused, because for an undeclared name the script's hasProperty alone
// decides. Its answer is converted to a Boolean, so a method returning 1 reports true, while a
// failed call reports false with the exception pending.
bool Proxy::HasProperty(const Multiname& mn, bool)
{
    int64_t index = -1;
    if (FindDeclared(mn, index)) return true;
    Value name, result;
    if (GetVM().IsException() || !NameArgument(mn, name)) return false;
    return CallMethod(M_HasProperty, 1, &name, result) && result.ToBoolean();
}

bool Proxy::DeleteProperty(const Multiname& mn)
{
    // A dynamic subclass's own properties come first.
    if (GetTraits().IsDynamic() && DeleteDynamicValue(mn)) return true;
    Value name, result;
    // Script isn't entered while an exception is pending, so an earlier error is not hidden by one
    // from deleteProperty.
    if (GetVM().IsException() || !NameArgument(mn, name)) return false;
    return CallMethod(M_DeleteProperty, 1, &name, result) && result.ToBoolean();
}

// A call takes one of two paths. A declared member is read from its slot and called with the proxy
// as this. Any other name goes to callProperty with two arguments: p.foo(1, 2) sends the name and
// an Array holding 1 and 2.
bool Proxy::ExecuteProperty(const Multiname& mn, Value& result, unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    const Value self = Value::ConstructObject(this);
    int64_t index = -1;
    if (SlotInfo* slot = FindDeclared(mn, index))
    {
        PropRef ref;
        ref.SetSlot(slot, index, self);
        Value func;
        if (!ref.GetSlotValue(func, vm, true)) return false;
        // A declared variable may exist and hold nothing callable; undefined and null are caught
        // here as TypeError 1006 before any call is tried.
        if (func.IsUndefined() || func.IsNull())
        {
            vm.ThrowTypeError(FormatErrorText(1006, vm));
            return false;
        }
        return vm.ExecuteValue(func, self, result, argc, argv) && !vm.IsException();
    }
    Value args[2];
    if (vm.IsException() || !NameArgument(mn, args[0])) return false;
    // The arguments arrive as one Array, not spread after the name.
    if (!vm.MakeArray(args[1]))
    {
        Classes::ThrowMemoryError(vm);
        return false;
    }
    auto* array = static_cast<Object*>(args[1].GetObject());
    // Pushing in argument order keeps argv[i] at index i. A call without arguments still sends an
    // empty Array.
    for (unsigned i = 0; i < argc; ++i)
        if (!vm.PushToArray(*array, argv[i]))
        {
            Classes::ThrowMemoryError(vm);
            return false;
        }
    return CallMethod(M_CallProperty, 2, args, result);
}

bool Proxy::GetDescendants(Object& list, const Multiname& mn)
{
    VM& vm = GetVM();
    // The result has to be wrapped in an XMLList below, so with XML support off the query is
    // refused before any script runs.
    if (!vm.GetXMLSupport().IsEnabled())
    {
        vm.ThrowVerifyError(FormatErrorText(1001, vm));
        return false;
    }
    Value name, found;
    if (!NameArgument(mn, name) || !CallMethod(M_GetDescendants, 1, &name, found)) return false;
    SPtr<Object> wrapped;
    // Passing the script's return value through the XMLList constructor gives one list to walk,
    // whatever form the method returned. A failure that raised nothing itself is reported as a
    // memory error.
    if (!vm.ConstructBuiltinObject(wrapped, vm.GetStringManager().CreateConstString("XMLList"), 1, &found) ||
        !wrapped)
    {
        if (!vm.IsException()) Classes::ThrowMemoryError(vm);
        return false;
    }
    // The query's list is the one the machine made: the wrapped items go into it in order.
    for (uint32_t i = 0;; ++i)
    {
        Value item;
        // False here is a failed read and fails the query; the end of the list shows instead as an
        // undefined item, which ends the loop.
        if (!wrapped->GetIndexedValue(item, i)) return false;
        if (item.IsUndefined()) break;
        Value index;
        index.SetUInt32(i);
        if (!list.SetProperty(Multiname(&vm.GetPublicNamespace(), index), item)) return false;
    }
    return true;
}

bool Proxy::GetIndexedValue(Value& result, uint32_t index)
{
    Value name;
    name.SetUInt32(index);
    Multiname mn(&GetVM().GetPublicNamespace(), name);
    // Without this flag NameArgument would build a QName named "3" for p[3]; with it getProperty
    // receives the number 3.
    mn.SetKind(Multiname::Flag_RTName);
    // A read that fails without raising anything still counts as answered; only a pending
    // exception makes this return false.
    return GetProperty(mn, result) || !GetVM().IsException();
}

// Asks the script's nextNameIndex for the index after the given one. Zero means the end, so
// failure of the call or of the conversion to an integer is reported as zero too.
uint64_t Proxy::GetNextDynPropIndex(uint64_t index)
{
    Value arg, result;
    arg.SetUInt32(uint32_t(index));
    uint32_t next = 0;
    // An error ends the enumeration; it stays pending.
    if (!CallMethod(M_NextNameIndex, 1, &arg, result) || !result.ToUInt32(next)) return 0;
    return next;
}

// There is no way to return failure here: if nextName raises, result keeps its earlier value and
// the exception stays pending. GetNextPropertyValue behaves the same with nextValue.
void Proxy::GetNextPropertyName(Value& result, uint64_t index)
{
    Value arg;
    arg.SetUInt32(uint32_t(index));
    (void)CallMethod(M_NextName, 1, &arg, result);
}

void Proxy::GetNextPropertyValue(Value& result, uint64_t index)
{
    Value arg;
    arg.SetUInt32(uint32_t(index));
    (void)CallMethod(M_NextValue, 1, &arg, result);
}

} // namespace instance

namespace Classes
{

namespace
{

// Body of a base method that a subclass left alone. The error id is a template argument, so each
// table entry gets its own function without needing per-entry data.
template <int32_t Id>
void NotOverridden(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    vm.ThrowError(FormatErrorText(Id, vm));
}

void IsAttributeThunk(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    static constexpr char Text[] =
        "The method instance::Proxy::flash_proxyisAttribute() is not implemented\n";
    // The length passed leaves out the terminating zero that sizeof counts.
    vm.Output(2, Text, sizeof(Text) - 1);
    result.SetBool(false);
}

// In these signature arrays the first entry is the result type and the rest are the parameters;
// null means untyped. StringOfInt thus describes nextName: one int in, a String out.
const TypeInfo* const AnyOfName[] = {nullptr, nullptr};
const TypeInfo* const BooleanOfName[] = {&BooleanType, nullptr};
const TypeInfo* const AnyOfNameValue[] = {nullptr, nullptr, nullptr};
const TypeInfo* const StringOfInt[] = {&StringType, &IntType};
const TypeInfo* const IntOfInt[] = {&IntType, &IntType};
const TypeInfo* const AnyOfInt[] = {nullptr, &IntType};

constexpr const char* ProxyNs = ProxyNamespaceURI;

// CallMethod finds these entries by name and namespace. They are the fallback that makes the
// lookup succeed in a subclass that overrides nothing; an entry removed or renamed here would turn
// its own error into VerifyError 1001.
constinit const ThunkInfo InstanceMethods[] = {
    {NotOverridden<2090>, AnyOfName, "callProperty", ProxyNs, RestMethod(0), nullptr},
    {NotOverridden<2092>, BooleanOfName, "deleteProperty", ProxyNs, Method(1, 1), nullptr},
    {NotOverridden<2093>, AnyOfName, "getDescendants", ProxyNs, Method(1, 1), nullptr},
    {NotOverridden<2088>, AnyOfName, "getProperty", ProxyNs, Method(1, 1), nullptr},
    {NotOverridden<2091>, BooleanOfName, "hasProperty", ProxyNs, Method(1, 1), nullptr},
    {IsAttributeThunk, BooleanOfName, "isAttribute", ProxyNs, Method(1, 1), nullptr},
    {NotOverridden<2106>, StringOfInt, "nextName", ProxyNs, Method(1, 1), nullptr},
    {NotOverridden<2105>, IntOfInt, "nextNameIndex", ProxyNs, Method(1, 1), nullptr},
    {NotOverridden<2107>, AnyOfInt, "nextValue", ProxyNs, Method(1, 1), nullptr},
    {NotOverridden<2089>, AnyOfNameValue, "setProperty", ProxyNs, Method(2, 2), nullptr},
};

ClassTraits* MakeProxy(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<instance::Proxy>>(vm, ProxyInfo,
                                                                               Traits::Kind_Proxy);
}

} // namespace

// The instance size is that of the native Proxy, so the index cache has room in each script
// object. The same method table goes to both the type and the class info and has to stay the same
// in both.
const TypeInfo ProxyType =
    NativeType(0, "Proxy", "flash.utils", &ObjectType, sizeof(instance::Proxy), {}, {}, InstanceMethods);
const ClassInfo ProxyInfo = NativeInfo(ProxyType, MakeProxy, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
