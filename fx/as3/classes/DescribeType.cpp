// describeType: the "type" element of a value's traits, its bases, public members (most derived
// first) and, for a class, the "factory" of its instances. Walks are loops over the traits chain.
#include "fx/as3/classes/XML.h"

#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <string>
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
        if (t.IsInstanceTraits())
        {
            auto& it = static_cast<InstanceTraits&>(t);
            for (uint64_t i = 0, n = it.GetImplementedCount(); i < n; ++i)
            {
                ClassTraits* face = it.FindImplemented(i);
                if (!face) continue;
                SPtr<instance::XMLElement> e = Element(&parent, "implementsInterface");
                if (!e) return false;
                Attribute(*e, "type", NameOf(face->GetInstanceTraits()));
            }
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
            if (kind >= SlotInfo::BT_Code)
            {
                if (!Code(*e, t, slot, kind)) return false;
            }
            else if (kind < SlotInfo::BT_Code)
                if (ClassTraits* type = slot.GetDataType(Vm)) Attribute(*e, "type", NameOf(*type));
            if (Vm.IsException()) return false;
        }
        return true;
    }

    void TypeAttribute(instance::XMLElement& e, const char* name, ClassTraits* type)
    {
        if (type) Attribute(e, name, NameOf(*type));
        else Attribute(e, name, "*");
    }

    // The declared type a multiname of a file names; "*" for none or one that does not resolve.
    ClassTraits* TypeOf(VMAbcFile& file, uint32_t multiname)
    {
        const AbcFile& abc = file.GetAbcFile();
        if (multiname == 0 || multiname >= abc.ConstPool.Multinames.GetSize()) return nullptr;
        return Vm.GetClassTraits(file, file.GetMultiname(multiname));
    }

    // declaredBy, the return type and the parameter rows of a script method or accessor; a method
    // of a native class keeps only what its slot knows.
    bool Code(instance::XMLElement& e, Traits& t, const SlotInfo& slot, SlotInfo::BindingKind kind)
    {
        const int32_t ind = slot.GetValueInd();
        VTable& vt = t.GetVTable();
        if (ind < 0 || uint64_t(ind) >= vt.GetSize()) return true;
        // A setter-only accessor keeps its method in the second entry of the pair.
        const int32_t entry = kind == SlotInfo::BT_Set && uint64_t(ind) + 1 < vt.GetSize() ? ind + 1 : ind;
        const Value& raw = vt.GetRaw(entry);
        if (raw.GetKind() != Value::kMethodInd) return true;
        Traits* owner = raw.GetPayload().W1.pTraits;
        if (!owner) return true;
        Attribute(e, "declaredBy", NameOf(*owner));
        GcObject* code = owner->GetVMAbcFile();
        if (!code) return true;
        auto& file = static_cast<VMAbcFile&>(*code);
        const AbcFile& abc = file.GetAbcFile();
        const uint32_t method = raw.GetPayload().W0.Index;
        if (method >= abc.MethodInfos.GetSize()) return true;
        AbcFileReader reader = abc.GetReader(abc.MethodInfos[method]);
        AbcMethodInfo info;
        if (!reader.ReadMethodInfo(&info)) return true;
        std::vector<ClassTraits*> params;
        AbcFileReader types = abc.GetReader(info.ParamTypesPos);
        for (uint32_t i = 0; i < info.ParamCount && !types.HasError(); ++i)
            params.push_back(TypeOf(file, types.ReadU30()));
        if (Vm.IsException()) return false;
        if (kind == SlotInfo::BT_Code)
        {
            TypeAttribute(e, "returnType", TypeOf(file, info.ReturnType));
            return Parameters(e, info, params);
        }
        // An accessor's type: what its getter answers, or what its setter takes.
        if (kind == SlotInfo::BT_Set) TypeAttribute(e, "type", params.empty() ? nullptr : params[0]);
        else TypeAttribute(e, "type", TypeOf(file, info.ReturnType));
        return !Vm.IsException();
    }

    bool Parameters(instance::XMLElement& e, const AbcMethodInfo& info, const std::vector<ClassTraits*>& params)
    {
        const uint32_t optional = (info.Flags & AbcMethod_HasOptional) ? info.OptionalCount : 0;
        const size_t firstOptional = optional < params.size() ? params.size() - optional : 0;
        for (size_t i = 0; i < params.size(); ++i)
        {
            SPtr<instance::XMLElement> p = Element(&e, "parameter");
            if (!p) return false;
            Attribute(*p, "index", Sm.CreateString(std::to_string(i + 1).c_str()));
            TypeAttribute(*p, "type", params[i]);
            Flag(*p, "optional", i >= firstOptional);
        }
        return !Vm.IsException();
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
