// describeType: the "type" element of a value's traits, its bases, public members (most derived
// first) and, for a class, the "factory" of its instances. Walks are loops over the traits chain.
#include "fx/as3/classes/XML.h"

#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TopLevel.h"

#include <vector>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

class Describer
{
public:
    explicit Describer(VM& vm) : Vm(vm), Sm(vm.GetStringManager()) {}

    SPtr<instance::XMLElement> Element(instance::XMLElement* parent, const char* name)
    {
        SPtr<instance::XMLElement> e =
            instance::XMLElement::Create(Vm, Vm.GetPublicNamespace(), Sm.CreateConstString(name), parent);
        if (!e) return e;
        if (parent) parent->AddChild(*e);
        return e;
    }
    void Attribute(instance::XMLElement& e, const char* name, const ASString& value)
    {
        e.AddAttribute(Vm.GetPublicNamespace(), Sm.CreateConstString(name), value);
    }
    void Attribute(instance::XMLElement& e, const char* name, const char* value)
    {
        Attribute(e, name, Sm.CreateConstString(value));
    }
    void Flag(instance::XMLElement& e, const char* name, bool on)
    {
        Attribute(e, name, on ? "true" : "false");
    }
    static ASString NameOf(const Traits& t) { return t.GetQualifiedName(false); }

    // Adds the bases, members and (for a class) the factory of t to parent.
    bool Traits_(instance::XMLElement& parent, Traits& t)
    {
        Traits* b = t.IsClassTraits() ? &Vm.GetClassTraitsClass().GetInstanceTraits() : t.GetParent();
        for (; b; b = b->GetParent())
        {
            SPtr<instance::XMLElement> e = Element(&parent, "extendsClass");
            if (!e) return false;
            Attribute(*e, "type", NameOf(*b));
        }
        if (!Members(parent, t)) return false;
        if (!t.IsClassTraits()) return !Vm.IsException();
        auto& ct = static_cast<ClassTraits&>(t);
        if (!ct.HasInstanceTraits()) return !Vm.IsException();
        SPtr<instance::XMLElement> factory = Element(&parent, "factory");
        if (!factory) return false;
        Attribute(*factory, "type", NameOf(t));
        return Traits_(*factory, ct.GetInstanceTraits());
    }

    // Public slots from the highest index down; a name seen once is not repeated, so an override
    // appears once, as the most derived class has it.
    bool Members(instance::XMLElement& parent, Traits& t)
    {
        const Namespace& pub = Vm.GetPublicNamespace();
        std::vector<const ASStringNode*> seen;
        for (uint64_t i = t.GetSlotCount(); i-- > 0;)
        {
            const SlotInfo& slot = t.GetSlotInfo(int64_t(i));
            const Namespace* ns = slot.GetNamespace();
            const ASStringNode* name = slot.GetName();
            if (!ns || !name || name->ByteSize == 0 || !XMLSameSpace(*ns, pub)) continue;
            bool held = false;
            for (const ASStringNode* s : seen)
                held = held || s == name;
            if (held) continue;
            seen.push_back(name);
            const SlotInfo::BindingKind kind = slot.GetBindingType();
            const char* element = kind < SlotInfo::BT_Code    ? (slot.IsConst() ? "constant" : "variable")
                                  : kind == SlotInfo::BT_Code ? "method"
                                                              : "accessor";
            SPtr<instance::XMLElement> e = Element(&parent, element);
            if (!e) return false;
            Attribute(*e, "name", ASString(const_cast<ASStringNode*>(name)));
            if (kind > SlotInfo::BT_Code)
                Attribute(*e, "access",
                          kind == SlotInfo::BT_Get   ? "readonly"
                          : kind == SlotInfo::BT_Set ? "writeonly"
                                                     : "readwrite");
            else if (kind < SlotInfo::BT_Code)
                if (ClassTraits* type = slot.GetDataType(Vm)) Attribute(*e, "type", NameOf(*type));
            if (Vm.IsException()) return false;
        }
        return true;
    }

    VM& Vm;
    StringManager& Sm;
};

} // namespace

bool DescribeTypeOf(VM& vm, Value& result, const Value& v)
{
    Describer d(vm);
    SPtr<instance::XMLElement> type = d.Element(nullptr, "type");
    if (!type) return false;
    result.SetObject(type.GetPtr());
    const bool isNull = v.IsNull() || (v.IsString() && v.IsNull());
    Object* o = ObjectOf(v);
    Traits& t = o ? o->GetTraits() : vm.GetInstanceTraitsOfValue(v);
    if (v.IsUndefined() || isNull)
    {
        d.Attribute(*type, "name",
                    isNull ? vm.GetStringManager().CreateConstString("null") : Describer::NameOf(t));
        d.Flag(*type, "isDynamic", false);
        d.Flag(*type, "isFinal", true);
        d.Flag(*type, "isStatic", false);
        return !vm.IsException();
    }
    d.Attribute(*type, "name", Describer::NameOf(t));
    if (t.IsClassTraits())
        d.Attribute(*type, "base", Describer::NameOf(vm.GetClassTraitsClass().GetInstanceTraits()));
    else if (Traits* parent = t.GetParent())
        d.Attribute(*type, "base", Describer::NameOf(*parent));
    d.Flag(*type, "isDynamic", t.IsDynamic());
    // A class object can never be extended.
    d.Flag(*type, "isFinal", t.IsClassTraits() || (t.GetFlags() & Traits::Flag_Final) != 0);
    d.Flag(*type, "isStatic", t.IsClassTraits());
    return d.Traits_(*type, t);
}

} // namespace Lodestone::Fx::AS3::Classes
