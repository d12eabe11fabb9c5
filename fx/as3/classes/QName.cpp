// The QName class: a local name paired with a namespace (none: any namespace), its constructor,
// members, prototype toString and enumeration.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/PrimitiveClasses.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/TopLevel.h"

#include <cstring>
#include <iterator>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Holds script names and the natives that read them. A new instance starts as the empty name in
// the public namespace, and constructor paths that return early keep whatever part of that state
// they have not replaced. Calling the class and constructing it share one path, which may hand
// back its argument instead of a new object. The natives first turn their receiver into an
// instance, or raise a TypeError, and then read its two fields. A null namespace pointer means any
// namespace throughout, so it is tested before a URI is read.
QName::QName(InstanceTraits& traits)
    : Instance(traits), LocalName(traits.GetVM().GetStringManager().CreateEmptyString()),
      pNamespace(&traits.GetVM().GetPublicNamespace())
{
}

// Builds a name from native code by setting the fields directly, without AS3Constructor, so a
// localName of "*" gets no special treatment here. The result is null when the class is missing or
// the instance cannot be placed; a null ns gives a name in any namespace.
SPtr<QName> QName::Make(VM& vm, const ASString& localName, Namespace* ns)
{
    SPtr<QName> made;
    Class* c = vm.GetQNameClass();
    if (!c) return made;
    QName* q = Classes::PlaceInstance<QName>(c->GetClassTraits().GetInstanceTraits());
    if (!q) return made;
    // Takes over the reference the new instance already has; counting another would keep it alive
    // for good.
    made.SetNoAddRef(q);
    q->LocalName = localName;
    q->pNamespace = ns;
    return made;
}

// Reports the namespace reference to the collector after those of the base; a counted reference
// added to this class needs a visit here too.
void QName::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    pNamespace.Visit(collector, visitor);
}

ASString QName::GetLocalName() const
{
    return LocalName;
}

Namespace* QName::GetNamespace() const
{
    return pNamespace.GetPtr();
}

// With local name "a", no namespace gives "*::a", an empty URI gives "a" and the URI "ns" gives
// "ns::a".
ASString QName::ToString() const
{
    StringManager& sm = GetVM().GetStringManager();
    if (!pNamespace) return sm.CreateConstString("*::") + LocalName;
    if (pNamespace->GetUri().GetSize() == 0) return LocalName;
    return pNamespace->GetUri() + sm.CreateConstString("::") + LocalName;
}

// One argument is the name alone; with two, the namespace comes first. A failed string conversion
// returns at once with its exception pending, leaving the fields as they are at that point.
void QName::AS3Constructor(unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    StringManager& sm = vm.GetStringManager();
    if (argc == 0)
    {
        LocalName = sm.CreateEmptyString();
        return;
    }
    if (argc == 1)
    {
        if (argv[0].IsUndefined()) return;
        ASString name = sm.CreateEmptyString();
        if (!argv[0].ToString(name)) return;
        LocalName = name;
        // Only the one-argument form reads "*" as any namespace; "*a" stays in the public one, and
        // with two arguments the first decides.
        if (LocalName.GetSize() == 1 && LocalName.ToCStr()[0] == '*') pNamespace = nullptr;
        return;
    }

    const Value& nsArg = argv[0];
    const Value& nameArg = argv[1];
    // Cleared before the cases below, so a null first argument has nothing left to do.
    pNamespace = nullptr;
    if (nsArg.IsNull())
    {
    }
    else if (nsArg.GetKind() == Value::kNamespace)
        pNamespace = nsArg.GetNamespace();
    else if (nsArg.IsQNameObject())
        pNamespace = static_cast<QName*>(nsArg.GetObject())->GetNamespace();
    else
    {
        ASString uri = sm.CreateEmptyString();
        if (!nsArg.ToString(uri)) return;
        SPtr<Namespace> made = Namespace::Make(vm, NS_Public, uri, Value::GetUndefined());
        if (!made)
        {
            Classes::ThrowMemoryError(vm);
            return;
        }
        pNamespace = made.GetPtr();
    }

    // Only the local name is taken from a QName; its own namespace is dropped in favour of the
    // first argument's.
    if (nameArg.IsQNameObject())
        LocalName = static_cast<QName*>(nameArg.GetObject())->GetLocalName();
    else if (nameArg.IsUndefined())
        LocalName = sm.CreateEmptyString();
    else
    {
        // A Namespace name reads as its URI, whatever the first argument is.
        ASString name = sm.CreateEmptyString();
        if (!nameArg.ToString(name)) return;
        LocalName = name;
    }
}

// Index 0 both starts and ends the walk: 0 gives 1, 1 gives 2, 2 gives 0.
uint64_t QName::GetNextDynPropIndex(uint64_t index)
{
    return index < 2 ? index + 1 : 0;
}

void QName::GetNextPropertyName(Value& result, uint64_t index)
{
    StringManager& sm = GetVM().GetStringManager();
    if (index == 1)
        result.SetString(sm.CreateConstString("uri"));
    else if (index == 2)
        result.SetString(sm.CreateConstString("localName"));
}

// The indices must pair with those in GetNextPropertyName. The URI of a name in any namespace
// reads as null, not as an empty string.
void QName::GetNextPropertyValue(Value& result, uint64_t index)
{
    if (index == 1)
    {
        if (pNamespace)
            result.SetString(pNamespace->GetUri());
        else
            result.SetNull();
    }
    else if (index == 2)
        result.SetString(LocalName);
}

} // namespace instance

namespace class_
{

// A QName argument alone is the result itself; anything else makes a new name.
class QName : public Classes::NativeClass
{
public:
    QName(ClassTraits& traits, Classes::Thunks prototype) : NativeClass(traits, prototype) {}

    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override
    {
        // With two arguments a QName in first place only lends its namespace, so the shortcut
        // needs exactly one.
        if (argc == 1 && argv[0].IsQNameObject())
        {
            result.Assign(argv[0]);
            return;
        }
        Class::Construct(result, argc, argv, externalCall);
    }
    void Call(const Value&, Value& result, unsigned argc, const Value* argv) override
    {
        Construct(result, argc, argv, false);
    }
};

} // namespace class_

namespace Classes
{

namespace
{

// The kind check is what makes the downcast valid; callers must handle null.
instance::QName* AsQName(const Value& v)
{
    return v.IsQNameObject() ? static_cast<instance::QName*>(v.GetObject()) : nullptr;
}

#define LS_QNAME_THUNK(name)                                                                                 \
    void name(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)

LS_QNAME_THUNK(GetLocalName)
{
    if (instance::QName* q = AsQName(self))
        result.SetString(q->GetLocalName());
    else
        ThrowTypeError(vm, 1004);
}

// Null tells any namespace apart from a namespace whose URI is empty.
LS_QNAME_THUNK(GetUri)
{
    instance::QName* q = AsQName(self);
    if (!q)
        ThrowTypeError(vm, 1004);
    else if (Namespace* ns = q->GetNamespace())
        result.SetString(ns->GetUri());
    else
        result.SetNull();
}

LS_QNAME_THUNK(ValueOf)
{
    if (AsQName(self))
        result.Assign(self);
    else
        ThrowTypeError(vm, 1004);
}

LS_QNAME_THUNK(ToString)
{
    if (instance::QName* q = AsQName(self))
        result.SetString(q->ToString());
    else
        ThrowTypeError(vm, 1004);
}

// The prototype object is tested first, so it answers the empty string before the receiver check
// can raise an error.
LS_QNAME_THUNK(PrototypeToString)
{
    if (IsPrototypeObject(vm.GetQNameClass(), self))
        result.SetString(vm.GetStringManager().CreateEmptyString());
    else if (instance::QName* q = AsQName(self))
        result.SetString(q->ToString());
    else
        ThrowTypeError(vm, 1004);
}

#undef LS_QNAME_THUNK

// The first entry of a signature is the result type; these members take no arguments, so nothing
// follows it.
const TypeInfo* const StringResult[] = {&StringType};
const TypeInfo* const ObjectResult[] = {&ObjectType};
const TypeInfo* const QNameResult[] = {&QNameType};

constinit const ThunkInfo InstanceMethods[] = {
    {GetLocalName, StringResult, "localName", nullptr, Getter(), nullptr},
    {GetUri, ObjectResult, "uri", nullptr, Getter(), nullptr},
    {ValueOf, QNameResult, "valueOf", AS3, Method(0, 0), nullptr},
    {ToString, StringResult, "toString", AS3, Method(0, 0), nullptr},
};
static_assert(std::size(InstanceMethods) == 4, "QName has four instance entries");

constinit const ThunkInfo PrototypeFunctions[] = {
    {PrototypeToString, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

// Supplies the prototype table, which is defined after the base class and so reaches it through
// the constructor.
class QNameClass final : public class_::QName
{
public:
    explicit QNameClass(ClassTraits& traits) : class_::QName(traits, PrototypeFunctions) {}
};

ClassTraits* MakeQName(VM& vm)
{
    return MakeNativeClass<QNameClass, PlacedInstanceTraits<instance::QName>>(vm, QNameInfo,
                                                                              Traits::Kind_QName);
}

} // namespace

// The type and class descriptors are built from the same method table and must stay in step.
const TypeInfo QNameType = NativeType(TypeInfo::Flag_Final, "QName", "", &ObjectType, sizeof(instance::QName),
                                      {}, {}, InstanceMethods);
const ClassInfo QNameInfo = NativeInfo(QNameType, MakeQName, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
