// The XML and XMLList classes: descriptors, class objects with the settings, instance factories,
// toString and toXMLString, and the machine's XML support (type tests, equality steps, addition
// and element escaping).
#include "fx/as3/classes/XML.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/PrimitiveClasses.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Thunks.h"
#include "fx/as3/vm/TopLevel.h"

#include <algorithm>
#include <iterator>

namespace Lodestone::Fx::AS3
{

namespace Classes
{

namespace
{

// Gives -1 for an object whose traits are not instance traits, such as a class object, so that it
// matches none of the kinds. The callers cast on the strength of this answer, which is why the
// traits are tested before the kind is read.
int32_t InstanceKindOf(const Object& o)
{
    const Traits& traits = o.GetTraits();
    return traits.IsInstanceTraits() ? traits.GetBuiltinKind() : -1;
}

// The class of name from the system domain, made through the registry on first use.
ClassTraits* FindXMLClass(VM& vm, const char* name)
{
    const ASString text = vm.GetStringManager().CreateConstString(name);
    Namespace& ns = vm.GetPublicNamespace();
    VMAppDomain* system = vm.GetSystemAppDomain();
    if (!system) return nullptr;
    ClassTraits* ct = system->FindOwnClassTraits(text, ns);
    // While there is no global object a missing class just gives null, and a later call can try
    // again. A class found through the global object is entered in the system domain, so the next
    // lookup already ends at FindOwnClassTraits.
    if (!ct && vm.GetGlobalObject())
    {
        ct = vm.GetGlobalObject()->GetClassTraits(text, ns);
        if (ct) (void)system->AddClassTraits(text, ns, *ct);
    }
    return ct;
}

// Answers the machine's questions about XML values. In the steps that return bool and fill a
// result, false means that the step itself failed, for example in a string conversion or an
// allocation; what it found travels in the out parameters.
class XMLSupportImpl final : public XMLSupport
{
public:
    explicit XMLSupportImpl(VM& vm) : Vm(vm) {}

    bool IsXMLObject(const Object& o) const override { return InstanceKindOf(o) == Traits::Kind_XML; }
    bool IsXMLListObject(const Object& o) const override { return InstanceKindOf(o) == Traits::Kind_XMLList; }
    bool IsQNameObject(const Object& o) const override { return InstanceKindOf(o) == Traits::Kind_QName; }
    bool IsEnabled() const override { return true; }

    bool MakeXMLList(Value& result) override
    {
        SPtr<instance::XMLList> list = instance::XMLList::Create(Vm);
        if (!list) return false;
        result.SetObject(list.GetPtr());
        return true;
    }

    bool EqualsValue(bool& decided, bool& result, Object& xml, const Value& other) override
    {
        auto& x = static_cast<instance::XML&>(xml);
        // A node with complex content leaves decided false while the step still returns true:
        // nothing failed, but the caller has to settle the comparison. With simple content both
        // sides become strings, so a node whose text is 5 equals the number 5.
        decided = false;
        if (!x.HasSimpleContent()) return true;
        ASString a = Vm.GetStringManager().CreateEmptyString();
        if (!x.MakeString(a)) return false;
        ASString b = Vm.GetStringManager().CreateEmptyString();
        if (!other.ToString(b)) return false;
        decided = true;
        result = a == b;
        return true;
    }

    bool EqualsXML(bool& result, Object& a, Object& b) override
    {
        auto& x = static_cast<instance::XML&>(a);
        auto& y = static_cast<instance::XML&>(b);
        const auto leaf = [](instance::XML& n)
        { return n.GetKind() == instance::XML::Kind_Attr || n.GetKind() == instance::XML::Kind_Text; };
        // An attribute or a text compares by its string with a node of simple content, so an
        // attribute of value 7 equals an element that holds just the text 7. Both orders are tried
        // because either operand may be the leaf.
        if ((leaf(x) && y.HasSimpleContent()) || (leaf(y) && x.HasSimpleContent()))
        {
            ASString p = Vm.GetStringManager().CreateEmptyString();
            ASString q = Vm.GetStringManager().CreateEmptyString();
            if (!x.MakeString(p) || !y.MakeString(q)) return false;
            result = p == q;
            return true;
        }
        // Equals does not answer with a plain bool: exactly 1 means equal, and whatever else it
        // returns becomes false.
        result = x.Equals(y) == 1;
        return true;
    }

    bool EqualsXMLList(bool& result, Object& list, const Value& other) override
    {
        return static_cast<instance::XMLList&>(list).Equals(result, other);
    }

    bool EqualsQName(bool& result, Object& a, Object& b) override
    {
        auto& x = static_cast<instance::QName&>(a);
        auto& y = static_cast<instance::QName&>(b);
        const Namespace* m = x.GetNamespace();
        const Namespace* n = y.GetNamespace();
        // Both namespaces must be present before anything is compared, so a name without one is
        // unequal to every other name.
        result = m && n && m->GetUri() == n->GetUri() && m->GetKind() == n->GetKind() &&
                 x.GetLocalName() == y.GetLocalName();
        return true;
    }

    bool Add(bool& handled, Value& result, const Value& x, const Value& y) override
    {
        // A true return with handled still false tells the caller that this is no XML addition.
        // Both operands must be a node or a list; a node plus a string is left to the caller.
        handled = false;
        const bool xs = AsXML(x) || AsXMLList(x);
        const bool ys = AsXML(y) || AsXMLList(y);
        if (!xs || !ys) return true;
        SPtr<instance::XMLList> list = instance::XMLList::Create(Vm);
        if (!list) return false;
        // The operands are appended from left to right and lists give up their items, so a node
        // plus a list of two makes a flat list of three.
        for (const Value* v : {&x, &y})
        {
            bool ok = true;
            if (instance::XML* node = AsXML(*v))
                ok = list->Append(*node);
            else
                ok = list->AppendAll(*AsXMLList(*v));
            if (!ok)
            {
                ThrowMemoryError(Vm);
                return false;
            }
        }
        // Detach gives up the pointer's own hold and AdoptObject takes it over. MakeXMLList uses
        // SetObject instead because its pointer still releases its hold on return.
        result.AdoptObject(list.Detach());
        handled = true;
        return true;
    }

    // Turns v into the text it contributes between tags. Nodes and lists supply finished markup,
    // which must not be escaped a second time; any other value is converted and escaped, so a < b
    // becomes a &lt; b. v is overwritten only at the end, so a failure leaves it as it was.
    bool EscapeElement(Value& v) override
    {
        ASString text = Vm.GetStringManager().CreateEmptyString();
        if (instance::XML* node = AsXML(v))
        {
            if (!node->MakeXMLString(text)) return false;
        }
        else if (instance::XMLList* list = AsXMLList(v))
        {
            if (!list->MakeXMLString(text)) return false;
        }
        else
        {
            if (!v.ToString(text)) return false;
            XMLBuffer buffer(Vm);
            AppendXmlEscaped(buffer, text);
            if (!buffer.Finish(Vm, text)) return false;
        }
        v.SetString(text);
        return true;
    }

    bool DescribeType(Value& result, const Value& v, uint32_t) override
    {
        return DescribeTypeOf(Vm, result, v);
    }

    // Only a class that was found is remembered. As long as the lookup gives null the pointer
    // stays null and the next call searches again.
    ClassTraits* GetXMLClassTraits()
    {
        if (!pXML) pXML = FindXMLClass(Vm, "XML");
        return pXML;
    }
    ClassTraits* GetXMLListClassTraits()
    {
        if (!pXMLList) pXMLList = FindXMLClass(Vm, "XMLList");
        return pXMLList;
    }

private:
    VM& Vm;
    // Kept alive by the system domain.
    ClassTraits* pXML = nullptr;
    ClassTraits* pXMLList = nullptr;
};

// The cast relies on XMLSupportImpl being the implementation that reports itself enabled. Another
// enabled implementation would break it.
XMLSupportImpl* SupportOf(VM& vm)
{
    XMLSupport& support = vm.GetXMLSupport();
    return support.IsEnabled() ? static_cast<XMLSupportImpl*>(&support) : nullptr;
}

class_::XML* XMLClassOf(VM& vm)
{
    XMLSupportImpl* support = SupportOf(vm);
    ClassTraits* ct = support ? support->GetXMLClassTraits() : nullptr;
    return ct ? static_cast<class_::XML*>(ct->GetClass()) : nullptr;
}

} // namespace

// The object comes from plain new and nothing here keeps it, so ownership passes to the caller.
XMLSupport* MakeXMLSupport(VM& vm)
{
    return new XMLSupportImpl(vm);
}

XMLSettings& GetXMLSettings(VM& vm)
{
    if (class_::XML* c = XMLClassOf(vm)) return c->Settings;
    // Without the class every reader sees the defaults.
    static XMLSettings defaults;
    // The reset on every call keeps a write made through an earlier reference from showing up as a
    // default later.
    defaults = XMLSettings();
    return defaults;
}

InstanceTraits* GetXMLTraits(VM& vm)
{
    XMLSupportImpl* support = SupportOf(vm);
    ClassTraits* ct = support ? support->GetXMLClassTraits() : nullptr;
    return ct && ct->HasInstanceTraits() ? &ct->GetInstanceTraits() : nullptr;
}

InstanceTraits* GetXMLListTraits(VM& vm)
{
    XMLSupportImpl* support = SupportOf(vm);
    ClassTraits* ct = support ? support->GetXMLListClassTraits() : nullptr;
    return ct && ct->HasInstanceTraits() ? &ct->GetInstanceTraits() : nullptr;
}

bool IsXMLValue(const Value& v)
{
    return AsXML(v) != nullptr;
}

bool IsXMLListValue(const Value& v)
{
    return AsXMLList(v) != nullptr;
}

// The pointer is borrowed and adds no reference. A value without an object, or with an object of
// another kind, gives null, so callers can use this as test and cast in one.
instance::XML* AsXML(const Value& v)
{
    Object* o = ObjectOf(v);
    return o && InstanceKindOf(*o) == Traits::Kind_XML ? static_cast<instance::XML*>(o) : nullptr;
}

instance::XMLList* AsXMLList(const Value& v)
{
    Object* o = ObjectOf(v);
    return o && InstanceKindOf(*o) == Traits::Kind_XMLList ? static_cast<instance::XMLList*>(o) : nullptr;
}

namespace
{

class XMLInstanceTraits final : public InstanceTraits
{
public:
    using InstanceTraits::InstanceTraits;
    // The default instance: an empty base node.
    void MakeInstance(Value& result, InstanceTraits& traits) override
    {
        void* memory = traits.AllocInstance();
        // Running out of memory shows here as a null result; no exception is raised at this point.
        if (!memory)
        {
            result.SetNull();
            return;
        }
        result.AdoptObject(
            new (memory) instance::XML(traits, GetVM().GetStringManager().CreateEmptyString(), nullptr));
    }
};

class XMLListInstanceTraits final : public InstanceTraits
{
public:
    using InstanceTraits::InstanceTraits;
    void MakeInstance(Value& result, InstanceTraits& traits) override
    {
        void* memory = traits.AllocInstance();
        if (!memory)
        {
            result.SetNull();
            return;
        }
        result.AdoptObject(new (memory) instance::XMLList(traits));
    }
};

// The flag goes on the instance traits, not on the class traits. Null passes through, so a class
// that could not be made reaches the caller as null.
ClassTraits* FlagXMLFamily(ClassTraits* ct)
{
    if (ct) ct->GetInstanceTraits().SetFlag(Traits::Flag_XMLFamily, true);
    return ct;
}

} // namespace

ClassTraits* MakeXML(VM& vm)
{
    return FlagXMLFamily(MakeNativeClass<class_::XML, XMLInstanceTraits>(vm, XMLInfo, Traits::Kind_XML));
}

ClassTraits* MakeXMLListClass(VM& vm)
{
    return FlagXMLFamily(
        MakeNativeClass<class_::XMLList, XMLListInstanceTraits>(vm, XMLListInfo, Traits::Kind_XMLList));
}

// list chooses XMLList over XML. The prototype functions use the answer to tell the prototype
// object from an ordinary receiver.
Class* GetXMLClassObject(VM& vm, bool list)
{
    XMLSupportImpl* support = SupportOf(vm);
    ClassTraits* ct = !support ? nullptr
                      : list   ? support->GetXMLListClassTraits()
                               : support->GetXMLClassTraits();
    return ct ? ct->GetClass() : nullptr;
}

} // namespace Classes

namespace class_
{

XML::XML(ClassTraits& traits) : NativeClass(traits, Classes::XMLPrototypeThunks) {}

// Called as a function with a single node, XML hands back that same node, whereas Construct passes
// it to ConstructXML. All other arguments take the same path in both.
void XML::Call(const Value&, Value& result, unsigned argc, const Value* argv)
{
    if (argc == 1 && Classes::AsXML(argv[0]))
    {
        result.Assign(argv[0]);
        return;
    }
    Classes::ConstructXML(GetVM(), result, argc, argv);
}

void XML::Construct(Value& result, unsigned argc, const Value* argv, bool)
{
    Classes::ConstructXML(GetVM(), result, argc, argv);
}

void XML::InitPrototype(Object& prototype)
{
    // The parent fills the prototype first; after that come this class's own functions, among them
    // a toString that accepts the prototype itself as receiver.
    if (Class* parent = GetParentClass()) parent->InitPrototype(prototype);
    AddMethodsToPrototype(prototype);
    for (const ThunkInfo& function : GetPrototypeFunctions().Span())
        Object::AddDynamicFunction(prototype, function);
    AddConstructorProperty(prototype, *this);
}

XMLList::XMLList(ClassTraits& traits) : NativeClass(traits, Classes::XMLListPrototypeThunks) {}

// Calling and constructing are one operation for lists, since Construct already returns a single
// list argument unchanged.
void XMLList::Call(const Value&, Value& result, unsigned argc, const Value* argv)
{
    Construct(result, argc, argv, false);
}

void XMLList::InitPrototype(Object& prototype)
{
    if (Class* parent = GetParentClass()) parent->InitPrototype(prototype);
    AddMethodsToPrototype(prototype);
    for (const ThunkInfo& function : GetPrototypeFunctions().Span())
        Object::AddDynamicFunction(prototype, function);
    AddConstructorProperty(prototype, *this);
}

} // namespace class_

} // namespace Lodestone::Fx::AS3
