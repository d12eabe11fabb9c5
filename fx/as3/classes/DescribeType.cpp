// describeType: the "type" element of a value's traits, its bases, public members (most derived
// first) and, for a class, the "factory" of its instances. Walks are loops over the traits chain.
#include "fx/as3/classes/XML.h"

#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AbcNames.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <string>
#include <vector>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

// Builds the XML tree that describeType answers. DescribeTypeOf makes the root element and its
// attributes, then Traits_ appends the children in output order: bases, interfaces, constructor
// parameters, members, the factory of a class, and the class metadata. Details of a script member
// come from the records of its ABC file, those of a native one from its thunk. Steps that return
// bool answer false to stop the whole walk, while a detail that is absent or unreadable is left
// out and still counts as success.
class Describer
{
public:
    explicit Describer(VM& vm) : Vm(vm), Sm(vm.GetStringManager()) {}

    // The new element is appended to its parent at once, so the order of calls is the order in the
    // output. The root passes a null parent. A null result must end the caller's walk.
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
        // A class object is itself an instance of Class, so its bases start at Class's own
        // instance traits. For an instance the walk starts at the parent, which leaves t itself
        // out of the list.
        Traits* b = t.IsClassTraits() ? &Vm.GetClassTraitsClass().GetInstanceTraits() : t.GetParent();
        for (; b; b = b->GetParent())
        {
            SPtr<instance::XMLElement> e = Element(&parent, "extendsClass");
            if (!e) return false;
            Attribute(*e, "type", NameOf(*b));
        }
        if (t.IsInstanceTraits() && !Interfaces(parent, static_cast<InstanceTraits&>(t))) return false;
        // The constructor row has to be made before the member rows, since elements are appended
        // as they are created.
        if (!Constructor(parent, t) || !Members(parent, t)) return false;
        // The recursion is one level deep: it passes instance traits, for which this test is
        // false.
        if (t.IsClassTraits() && static_cast<ClassTraits&>(t).HasInstanceTraits())
        {
            SPtr<instance::XMLElement> factory = Element(&parent, "factory");
            if (!factory) return false;
            Attribute(*factory, "type", NameOf(t));
            if (!Traits_(*factory, static_cast<ClassTraits&>(t).GetInstanceTraits())) return false;
        }
        return ClassMetadata(parent, t) && !Vm.IsException();
    }

    // A script class's own metadata ([Event] class C) is carried by the script trait that declares
    // the class. The traits of its class record hold its static members' metadata, which their rows
    // already show.
    bool ClassMetadata(instance::XMLElement& parent, Traits& t)
    {
        VMAbcFile* file = nullptr;
        uint32_t index = 0;
        // Having an ABC file is what marks class traits as a script's, and the cast to UserDefined
        // relies on it. Native classes leave file null and get no rows.
        if (t.IsClassTraits() && t.GetVMAbcFile())
        {
            auto& ct = static_cast<ClassTraits::UserDefined&>(t);
            file = &ct.GetFile();
            index = ct.GetClassIndex();
        }
        else if (t.IsInstanceTraits() && (t.GetFlags() & Traits::Flag_AbcDefined) &&
                 t.GetBuiltinKind() != Traits::Kind_Global && t.GetBuiltinKind() != Traits::Kind_Activation)
        {
            auto& it = static_cast<InstanceTraits::UserDefined&>(t);
            file = &it.GetFile();
            index = it.GetClassIndex();
        }
        if (!file) return true;
        const AbcFile& abc = file->GetAbcFile();
        // The scripts section can only be read in sequence, so each trait record is read in full
        // to reach the next one. The scan ends at the first class trait with the wanted index. An
        // unreadable record ends it too, and the description just goes without these rows.
        AbcFileReader reader = abc.GetReader(abc.ScriptsPos);
        for (uint32_t s = 0, scripts = reader.ReadU30(); s < scripts && !reader.HasError(); ++s)
        {
            reader.ReadU30(); // the script's init method
            for (uint32_t i = 0, count = reader.ReadU30(); i < count; ++i)
            {
                AbcTraitInfo trait;
                if (!reader.ReadTraitInfo(&trait)) return true;
                if (trait.GetKind() == AbcTrait_Class && trait.Index == index)
                    return Metadata(parent, *file, trait);
            }
        }
        return true;
    }

    // Public slots from the highest index down; a name seen once is not repeated, so an override
    // appears once, as the most derived class has it.
    bool Members(instance::XMLElement& parent, Traits& t)
    {
        const Namespace& pub = Vm.GetPublicNamespace();
        // Names are compared by node address and not by text, so the check relies on equal names
        // sharing one node.
        std::vector<const ASStringNode*> seen;
        // The index is unsigned; testing before the decrement visits count - 1 down to 0 and does
        // nothing for an empty table.
        for (uint64_t i = t.GetSlotCount(); i-- > 0;)
        {
            const SlotInfo& slot = t.GetSlotInfo(int64_t(i));
            const Namespace* ns = slot.GetNamespace();
            const ASStringNode* name = slot.GetName();
            // Only named slots in the public namespace are described. Skipping here, before the
            // name is noted as seen, means that a private slot does not hide a public one of the
            // same name.
            if (!ns || !name || name->ByteSize == 0 || !XMLSameSpace(*ns, pub)) continue;
            bool held = false;
            for (const ASStringNode* s : seen)
                held = held || s == name;
            if (held) continue;
            seen.push_back(name);
            const SlotInfo::BindingKind kind = slot.GetBindingType();
            // Depends on the order of BindingKind: data kinds lie below BT_Code and accessor kinds
            // above it. Reordering that enum would mislabel the rows and also misdirect the
            // comparisons below.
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
            {
                // The machine keeps the class of Class as the type of an untyped slot.
                if (UntypedData(slot))
                    Attribute(*e, "type", "*");
                else if (ClassTraits* type = slot.GetDataType(Vm))
                    Attribute(*e, "type", NameOf(*type));
                // Only a slot declared by a script has both a file and a trait record, and
                // Metadata needs the two together.
                if (slot.GetFile() && slot.GetAbcTrait() &&
                    !Metadata(*e, static_cast<VMAbcFile&>(*slot.GetFile()), *slot.GetAbcTrait()))
                    return false;
            }
            // Attribute reports no failure of its own, so a pending exception is looked for after
            // each member.
            if (Vm.IsException()) return false;
        }
        return true;
    }

    // A data slot declared with no type (a script's "*", or a native slot holding any value).
    static bool UntypedData(const SlotInfo& slot)
    {
        if (slot.GetFile() && slot.GetAbcTrait())
        {
            const uint8_t kind = slot.GetAbcTrait()->GetKind();
            // A function trait declares no type. Other kinds that are neither slot nor const, such
            // as a class trait, do have one and are answered with false on the next line.
            if (kind == AbcTrait_Function) return true;
            if (kind != AbcTrait_Slot && kind != AbcTrait_Const) return false;
            const VMAbcFile& file = static_cast<const VMAbcFile&>(*slot.GetFile());
            const uint32_t type = slot.GetAbcTrait()->Index;
            // Index 0 stands for no declared type. The range test must come before GetMultiname,
            // so that an index outside the pool counts as untyped and is not looked up.
            return type == 0 || type >= file.GetAbcFile().ConstPool.Multinames.GetSize() ||
                   Detail::IsAnyAbcMultiname(file.GetMultiname(type));
        }
        // With no trait record, the binding kind alone decides.
        return slot.GetBindingType() <= SlotInfo::BT_Value;
    }

    void TypeAttribute(instance::XMLElement& e, const char* name, ClassTraits* type)
    {
        // Null is how TypeOf reports a parameter, return value or accessor without a declared
        // type.
        if (type)
            Attribute(e, name, NameOf(*type));
        else
            Attribute(e, name, "*");
    }

    // The interfaces of t and of its bases, each local name once; generic Vector traits list none.
    bool Interfaces(instance::XMLElement& parent, InstanceTraits& t)
    {
        std::vector<const ASStringNode*> seen;
        // The walk starts at t itself, so the most derived class's interfaces come first. A
        // skipped Vector level does not end it; the bases above are still visited.
        for (Traits* x = &t; x; x = x->GetParent())
        {
            if (x->GetBuiltinKind() == Traits::Kind_Vector || !x->IsInstanceTraits()) continue;
            auto& it = static_cast<InstanceTraits&>(*x);
            for (uint64_t i = 0, n = it.GetImplementedCount(); i < n; ++i)
            {
                ClassTraits* face = it.FindImplemented(i);
                if (!face) continue;
                InstanceTraits& faceTraits = face->GetInstanceTraits();
                const ASStringNode* local = faceTraits.GetName().GetNode();
                bool held = false;
                // Only the local name counts: interfaces of the same name in two packages give a
                // single row, for the one met first.
                for (const ASStringNode* s : seen)
                    held = held || s == local;
                if (held) continue;
                seen.push_back(local);
                SPtr<instance::XMLElement> e = Element(&parent, "implementsInterface");
                if (!e) return false;
                Attribute(*e, "type", NameOf(faceTraits));
            }
        }
        return !Vm.IsException();
    }

    // The "metadata" rows of one trait record of file.
    bool Metadata(instance::XMLElement& parent, VMAbcFile& file, const AbcTraitInfo& trait)
    {
        if (!(trait.KindByte & AbcTraitAttr_Metadata) || trait.MetadataCount == 0) return true;
        const AbcFile& abc = file.GetAbcFile();
        const uint32_t strings = uint32_t(abc.ConstPool.Strings.GetSize());
        // An index outside the string table is replaced by 0 before the lookup.
        auto text = [&](uint32_t i) { return file.GetInternedString(i < strings ? i : 0); };
        AbcFileReader list = abc.GetReader(trait.MetadataPos);
        for (uint32_t m = 0; m < trait.MetadataCount; ++m)
        {
            const uint32_t index = list.ReadU30();
            if (list.HasError()) break;
            // A bad index or an unreadable record skips this entry only; an error in the index
            // list itself ends the loop, since the following positions are then unknown.
            if (index >= abc.Metadata.GetSize()) continue;
            AbcFileReader record = abc.GetReader(abc.Metadata[index]);
            const uint32_t name = record.ReadU30();
            const uint32_t count = record.ReadU30();
            // Each key takes at least one byte, so a count above the bytes left cannot be right.
            // Without this test a damaged count could create a huge number of elements.
            if (record.HasError() || count > record.GetBytesLeft()) continue;
            SPtr<instance::XMLElement> e = Element(&parent, "metadata");
            if (!e) return false;
            Attribute(*e, "name", text(name));
            // The record holds all keys first and then all values, for two pairs key, key, value,
            // value. The elements are therefore made in the first loop and kept here until the
            // second loop can add their values.
            std::vector<SPtr<instance::XMLElement>> args;
            for (uint32_t i = 0; i < count; ++i)
            {
                const uint32_t key = record.ReadU30();
                args.push_back(Element(e.GetPtr(), "arg"));
                if (!args.back()) return false;
                // Key 0 means a value written without a key, and the attribute is then omitted.
                if (key > 0) Attribute(*args.back(), "key", text(key));
            }
            for (uint32_t i = 0; i < count; ++i)
                Attribute(*args[i], "value", text(record.ReadU30()));
            if (Vm.IsException()) return false;
        }
        return true;
    }

    // The trait record that declared method index m in owner (null for none found).
    static const AbcTraitInfo* MethodTrait(Traits& owner, uint32_t m)
    {
        // The casts below need an owner that comes from a script; Code makes sure of that by
        // testing its ABC file first. Static methods are looked up in the class's static traits,
        // the others among the instance members.
        const AbcTraitList* list = nullptr;
        if (owner.IsClassTraits())
            list = &static_cast<ClassTraits::UserDefined&>(owner).GetStaticTraits();
        else if (owner.GetBuiltinKind() != Traits::Kind_Global &&
                 owner.GetBuiltinKind() != Traits::Kind_Activation)
            list = &static_cast<InstanceTraits::UserDefined&>(owner).GetMembers();
        if (!list) return nullptr;
        for (uint32_t i = 0; i < list->GetSize(); ++i)
        {
            const AbcTraitInfo& item = (*list)[i];
            const uint8_t kind = item.GetKind();
            // The kind has to be tested as well as the index, because Index means something else
            // in other traits: a type for a slot, a class for a class trait.
            if ((kind == AbcTrait_Method || kind == AbcTrait_Getter || kind == AbcTrait_Setter) &&
                item.Index == m)
                return &item;
        }
        return nullptr;
    }

    // The declared type a multiname of a file names (null for "*"); false with ReferenceError 1014
    // pending for a type no class answers.
    static bool TypeOf(VMAbcFile& file, uint32_t multiname, ClassTraits*& type)
    {
        // Cleared first, so an index outside the pool is reported like "*", with success.
        type = nullptr;
        if (multiname >= file.GetAbcFile().ConstPool.Multinames.GetSize()) return true;
        return file.ResolveMultiname(multiname, type);
    }

    // The method record and declared parameter types of method index m of file.
    static bool Signature(VMAbcFile& file, uint32_t m, AbcMethodInfo& info, std::vector<ClassTraits*>& params)
    {
        const AbcFile& abc = file.GetAbcFile();
        // A missing or unreadable record is no failure: the caller goes on with no parameters.
        // False is kept for a type that cannot be resolved, where an exception is pending.
        if (m >= abc.MethodInfos.GetSize()) return true;
        AbcFileReader reader = abc.GetReader(abc.MethodInfos[m]);
        if (!reader.ReadMethodInfo(&info)) return true;
        AbcFileReader types = abc.GetReader(info.ParamTypesPos);
        for (uint32_t i = 0; i < info.ParamCount && !types.HasError(); ++i)
        {
            // The entry is added before it is resolved so that TypeOf can write straight into it.
            // If the type list breaks off, params is shorter than ParamCount, which is why
            // Parameters goes by its size.
            params.push_back(nullptr);
            if (!TypeOf(file, types.ReadU30(), params.back())) return false;
        }
        return true;
    }

    // The parameter rows of a script class's constructor; none when it takes no parameter.
    bool Constructor(instance::XMLElement& parent, Traits& t)
    {
        if (!t.IsInstanceTraits() || !(t.GetFlags() & Traits::Flag_AbcDefined) ||
            t.GetBuiltinKind() == Traits::Kind_Global || t.GetBuiltinKind() == Traits::Kind_Activation)
            return true;
        auto& it = static_cast<InstanceTraits::UserDefined&>(t);
        VMAbcFile& file = it.GetFile();
        const AbcFile& abc = file.GetAbcFile();
        // The class index also selects the instance record, and it is checked against the table
        // before use.
        if (it.GetClassIndex() >= abc.InstanceInfos.GetSize()) return true;
        AbcFileReader reader = abc.GetReader(abc.InstanceInfos[it.GetClassIndex()]);
        AbcInstanceInfo head;
        if (!reader.ReadInstanceInfoHead(&head)) return true;
        // The interface list stands between the head and the constructor's method index, so it has
        // to be read past even though its entries are not needed here.
        for (uint32_t i = 0, n = reader.ReadU30(); i < n && !reader.HasError(); ++i)
            reader.ReadU30();
        const uint32_t init = reader.ReadU30();
        if (reader.HasError()) return true;
        AbcMethodInfo info;
        std::vector<ClassTraits*> params;
        if (!Signature(file, init, info, params)) return false;
        if (params.empty()) return true;
        SPtr<instance::XMLElement> e = Element(&parent, "constructor");
        return e && Parameters(*e, info, params);
    }

    // declaredBy, the return type and the parameter rows of a script method or accessor; a method
    // of a native class keeps only what its slot knows.
    bool Code(instance::XMLElement& e, Traits& t, const SlotInfo& slot, SlotInfo::BindingKind kind)
    {
        const int32_t ind = slot.GetValueInd();
        VTable& vt = t.GetVTable();
        // A slot without a usable vtable entry keeps the row it already has, with its name and
        // access.
        if (ind < 0 || uint64_t(ind) >= vt.GetSize()) return true;
        // A setter-only accessor keeps its method in the second entry of the pair.
        const int32_t entry = kind == SlotInfo::BT_Set && uint64_t(ind) + 1 < vt.GetSize() ? ind + 1 : ind;
        const Value& raw = vt.GetRaw(entry);
        // A thunk marks a native method. It has no ABC record, so everything further comes from
        // the thunk itself.
        if (raw.GetKind() == Value::kThunk && raw.GetPayload().W0.pThunk)
            return NativeCode(e, *raw.GetPayload().W0.pThunk, kind);
        if (raw.GetKind() != Value::kMethodInd) return true;
        // The method index only has meaning in the file of the traits the entry names, and those
        // need not be t. The file, declaredBy and the metadata are therefore all taken from owner.
        Traits* owner = raw.GetPayload().W1.pTraits;
        GcObject* code = owner ? owner->GetVMAbcFile() : nullptr;
        if (!code) return true;
        auto& file = static_cast<VMAbcFile&>(*code);
        AbcMethodInfo info;
        std::vector<ClassTraits*> params;
        ClassTraits* result = nullptr;
        // Both lookups run before any attribute is added, so a type that fails to resolve leaves
        // no half-written details on the row.
        if (!Signature(file, raw.GetPayload().W0.Index, info, params) ||
            !TypeOf(file, info.ReturnType, result))
            return false;
        if (kind == SlotInfo::BT_Code)
        {
            Attribute(e, "declaredBy", NameOf(*owner));
            TypeAttribute(e, "returnType", result);
            if (!Parameters(e, info, params)) return false;
        }
        else
        {
            // An accessor's type: what its getter answers, or what its setter takes.
            TypeAttribute(e, "type",
                          kind != SlotInfo::BT_Set ? result
                          : params.empty()         ? nullptr
                                                   : params[0]);
            Attribute(e, "declaredBy", NameOf(*owner));
        }
        // For a getter-setter pair this entry is the getter; for a write-only accessor it is the
        // setter, whose index was picked above.
        const AbcTraitInfo* trait = MethodTrait(*owner, raw.GetPayload().W0.Index);
        if (trait && !Metadata(e, file, *trait)) return false;
        // A getter-setter pair carries the setter's metadata as well.
        if (kind != SlotInfo::BT_GetSet || uint64_t(ind) + 1 >= vt.GetSize()) return true;
        const Value& setter = vt.GetRaw(ind + 1);
        Traits* setterOwner =
            setter.GetKind() == Value::kMethodInd ? setter.GetPayload().W1.pTraits : nullptr;
        // The setter's index is read against file, so a setter whose traits belong to a different
        // ABC file is passed over and the row keeps the getter's metadata only.
        if (!setterOwner || setterOwner->GetVMAbcFile() != code) return true;
        trait = MethodTrait(*setterOwner, setter.GetPayload().W0.Index);
        return !trait || Metadata(e, file, *trait);
    }

    // A native type's qualified name, as its traits will carry it; "*" for none.
    ASString NativeTypeName(const TypeInfo* type)
    {
        if (!type || !type->Name) return Sm.CreateConstString("*");
        // Joins package and name with "::", as in flash.display::Sprite; a type with no package
        // gets its bare name.
        std::string name =
            type->PkgName && *type->PkgName ? std::string(type->PkgName) + "::" : std::string();
        name += type->Name;
        return Sm.CreateString(name.c_str());
    }

    // A native method or accessor: its type from the thunk's argument types, no declaredBy, and for
    // a method parameter rows from the thunk's argument bounds (untyped).
    bool NativeCode(instance::XMLElement& e, const ThunkInfo& thunk, SlotInfo::BindingKind kind)
    {
        const unsigned least = thunk.GetMinArgs();
        const unsigned most = thunk.GetMaxArgs();
        // With no upper bound only the required arguments can be listed. A minimum of 1 and a
        // maximum of 3 gives three rows, the last two optional; a minimum of 1 without a maximum
        // gives one required row.
        const unsigned declared = most == ThunkInfo::NoMaxArgs ? least : most;
        const TypeInfo* result = thunk.ArgTypes ? thunk.ArgTypes[0] : nullptr;
        if (kind != SlotInfo::BT_Code)
        {
            // A write-only accessor's type is what its setter takes.
            const TypeInfo* type = kind != SlotInfo::BT_Set         ? result
                                   : thunk.ArgTypes && declared > 0 ? thunk.ArgTypes[1]
                                                                    : nullptr;
            Attribute(e, "type", NativeTypeName(type));
            return !Vm.IsException();
        }
        Attribute(e, "returnType", NativeTypeName(result));
        if (least == 0 && most == ThunkInfo::NoMaxArgs) return !Vm.IsException();
        for (unsigned i = 1; i <= declared; ++i)
        {
            SPtr<instance::XMLElement> p = Element(&e, "parameter");
            if (!p) return false;
            Attribute(*p, "index", Sm.CreateString(std::to_string(i).c_str()));
            // Rows count from 1, so those up to least are required.
            Flag(*p, "optional", i > least);
        }
        return !Vm.IsException();
    }

    bool Parameters(instance::XMLElement& e, const AbcMethodInfo& info,
                    const std::vector<ClassTraits*>& params)
    {
        // OptionalCount is used only when the method's flag says that optional values are present.
        const uint32_t optional = (info.Flags & AbcMethod_HasOptional) ? info.OptionalCount : 0;
        // Optional parameters are the last ones: with three parameters and one optional,
        // firstOptional is 2 and only the third is marked. A count as large as the list or larger
        // makes all of them optional and keeps the unsigned subtraction from wrapping.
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
    // Set before the tree is filled, so after a later failure result already refers to the
    // unfinished element.
    result.SetObject(type.GetPtr());
    const bool isNull = v.IsNull() || (v.IsString() && v.IsNull());
    Object* o = ObjectOf(v);
    // An object is described by its own traits; for other values the machine supplies the traits
    // of their type.
    Traits& t = o ? o->GetTraits() : vm.GetInstanceTraitsOfValue(v);
    // Undefined and null get a name and the three flags only, with no base and no child elements.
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
    // A class object reports Class as its base, not the class it extends; that one shows up in the
    // bases under "factory". Traits without a parent get no base attribute at all.
    if (t.IsClassTraits())
        d.Attribute(*type, "base", Describer::NameOf(vm.GetClassTraitsClass().GetInstanceTraits()));
    else if (Traits* parent = t.GetParent())
        d.Attribute(*type, "base", Describer::NameOf(*parent));
    d.Flag(*type, "isDynamic", t.IsDynamic());
    // A class object can never be extended.
    d.Flag(*type, "isFinal", t.IsClassTraits() || (t.GetFlags() & Traits::Flag_Final) != 0);
    d.Flag(*type, "isStatic", t.IsClassTraits());
    // The child elements come last, once the root has all its attributes. A false from here
    // reaches the caller unchanged.
    return d.Traits_(*type, t);
}

} // namespace Lodestone::Fx::AS3::Classes
