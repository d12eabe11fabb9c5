#include "PlaceholderClasses.h"

#include "AbcAssembler.h"

#include <cctype>
#include <map>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace LsTest
{

namespace
{

std::string Text(const AbcText& text)
{
    return std::string(text.Bytes, text.Size);
}

// Package names only: the public kind also covers namespaces such as the builtin one, whose names
// are properties, never classes.
bool IsPackageName(const std::string& uri)
{
    for (char c : uri)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '$')) return false;
    return true;
}

class NameReader
{
public:
    explicit NameReader(const AbcFile& abc) : Abc(abc), Pool(abc.ConstPool) {}

    bool IsPublicNs(uint32_t ns) const
    {
        return ns > 0 && ns < Pool.Namespaces.GetSize() && Pool.Namespaces[ns].Kind == 0;
    }
    std::string NsName(uint32_t ns) const { return Text(Pool.Namespaces[ns].Name); }
    std::string Str(int32_t index) const
    {
        if (index <= 0 || uint32_t(index) >= Pool.Strings.GetSize()) return {};
        return Text(Pool.GetString(Abc.GetReader(0), uint32_t(index)));
    }
    // The public qualified names a multiname may stand for when it names a class: a qualified name
    // itself, or a set's package members (its public one when it has none).
    std::vector<AbcQName> ClassNames(uint32_t index) const
    {
        std::vector<AbcQName> out;
        if (index == 0 || index >= Pool.Multinames.GetSize()) return out;
        const AbcMultiname& mn = Pool.Multinames[index];
        const std::string name = Str(mn.Name);
        if (name.empty() ||
            (mn.Kind & (AbcMn_RTNamespace | AbcMn_RTName | AbcMn_TypeName | AbcMn_Invalid | AbcMn_Attribute)))
            return out;
        if (!(mn.Kind & AbcMn_NamespaceSet))
        {
            if (mn.Index > 0 && IsPublicNs(uint32_t(mn.Index)))
                out.emplace_back(NsName(uint32_t(mn.Index)), name);
            return out;
        }
        if (mn.Index <= 0 || uint32_t(mn.Index) >= Pool.NamespaceSets.GetSize()) return out;
        AbcFileReader reader = Abc.GetReader(Pool.NamespaceSets[uint32_t(mn.Index)]);
        const uint32_t count = reader.ReadU30();
        bool sawPublic = false;
        for (uint32_t i = 0; i < count && !reader.HasError(); ++i)
        {
            const uint32_t ns = reader.ReadU30();
            if (!IsPublicNs(ns)) continue;
            const std::string uri = NsName(ns);
            if (uri.empty())
                sawPublic = true;
            else if (IsPackageName(uri))
                out.emplace_back(uri, name);
        }
        if (out.empty() && sawPublic) out.emplace_back("", name);
        return out;
    }

    const AbcFile& Abc;
    const AbcConstPool& Pool;
};

} // namespace

std::set<AbcQName> DefinedClassNames(const AbcFile& abc)
{
    const NameReader names(abc);
    std::set<AbcQName> out;
    for (uint32_t i = 0; i < abc.InstanceInfos.GetSize(); ++i)
    {
        AbcFileReader reader = abc.GetReader(abc.InstanceInfos[i]);
        AbcInstanceInfo head;
        if (!reader.ReadInstanceInfoHead(&head)) continue;
        for (const AbcQName& name : names.ClassNames(head.Name))
            out.insert(name);
    }
    return out;
}

void CollectBaseNeeds(const AbcFile& abc, AbcBaseNeeds& out)
{
    const NameReader names(abc);
    for (uint32_t i = 0; i < abc.InstanceInfos.GetSize(); ++i)
    {
        AbcFileReader reader = abc.GetReader(abc.InstanceInfos[i]);
        AbcInstanceInfo head;
        if (!reader.ReadInstanceInfoHead(&head)) continue;
        for (const AbcQName& name : names.ClassNames(head.SuperName))
            out.Bases.insert(name);
        reader.SkipU30List(); // interfaces
        reader.ReadU30();     // initialiser
        uint32_t count = 0, position = 0;
        if (!reader.ReadTraitsStart(&count, &position)) continue;
        const bool isInterface = head.Flags & AbcInstance_Interface;
        for (uint32_t t = 0; t < count; ++t)
        {
            AbcTraitInfo trait;
            if (!reader.ReadTraitInfo(&trait)) break;
            const uint8_t kind = trait.GetKind();
            if (kind != AbcTrait_Method && kind != AbcTrait_Getter && kind != AbcTrait_Setter) continue;
            if (!isInterface && !(trait.KindByte & AbcTraitAttr_Override)) continue;
            const AbcMultiname& mn = abc.ConstPool.Multinames[trait.Name];
            // An interface's members are in its own namespace; a class implements them publicly.
            if (!isInterface && (mn.Kind != 0 || !names.IsPublicNs(uint32_t(mn.Index)) ||
                                 !names.NsName(uint32_t(mn.Index)).empty()))
                continue;
            const std::string name = names.Str(mn.Name);
            if (!name.empty()) out.Members[name] |= uint8_t(1u << kind);
        }
    }
}

PlaceholderClasses::PlaceholderClasses(VM& vm) : Vm(vm)
{
    pPlaceholders.SetNoAddRef(new VMAppDomain(vm, vm.GetUserAppDomain()));
    pMovie.SetNoAddRef(new VMAppDomain(vm, pPlaceholders.GetPtr()));
}

void PlaceholderClasses::AddFor(const AbcFile& abc, const std::set<AbcQName>& defined,
                                const AbcBaseNeeds& needs)
{
    const NameReader names(abc);
    enum : uint8_t
    {
        Interface = 1
    };
    std::map<AbcQName, uint8_t> wanted;
    auto want = [&](const AbcQName& name, uint8_t role)
    {
        if (defined.count(name) || Made.count(name)) return;
        wanted[name] |= role;
    };
    for (uint32_t i = 1; i < abc.ConstPool.Multinames.GetSize(); ++i)
    {
        const AbcMultiname& mn = abc.ConstPool.Multinames[i];
        // Sets are by-name look-ups, not class references; top-level names are properties unless
        // they have a class's form (the build may lack some core classes too).
        if (mn.Kind & AbcMn_NamespaceSet) continue;
        for (const AbcQName& name : names.ClassNames(i))
            if (IsPackageName(name.first) &&
                (!name.first.empty() || std::isupper(static_cast<unsigned char>(name.second[0]))))
                want(name, 0);
    }
    for (uint32_t i = 0; i < abc.InstanceInfos.GetSize(); ++i)
    {
        AbcFileReader reader = abc.GetReader(abc.InstanceInfos[i]);
        AbcInstanceInfo head;
        if (!reader.ReadInstanceInfoHead(&head)) continue;
        for (const AbcQName& name : names.ClassNames(head.SuperName))
            want(name, 0);
        const uint32_t count = reader.ReadU30();
        for (uint32_t n = 0; n < count && !reader.HasError(); ++n)
            for (const AbcQName& name : names.ClassNames(reader.ReadU30()))
                want(name, true);
    }
    if (wanted.empty()) return;

    AbcAssembler a;
    const uint32_t object = a.PublicName("Object");
    AbcTraits scriptTraits;
    for (const auto& [name, role] : wanted)
    {
        const bool isInterface = role == Interface;
        AbcTraits traits;
        if (!isInterface && needs.Bases.count(name))
            for (const auto& [member, kinds] : needs.Members)
            {
                const uint32_t memberName = a.PublicName(member);
                // A name both called and read is given as accessors.
                const bool accessor = kinds & ((1u << AbcTrait_Getter) | (1u << AbcTrait_Setter));
                for (const uint8_t kind : {AbcTrait_Method, AbcTrait_Getter, AbcTrait_Setter})
                {
                    if (accessor ? kind == AbcTrait_Method : kind != AbcTrait_Method) continue;
                    const uint32_t method = a.Method({});
                    a.Body(AbcBodySpec{method});
                    traits.push_back(kind == AbcTrait_Method   ? AbcTraitSpec::Method(memberName, 0, method)
                                     : kind == AbcTrait_Getter ? AbcTraitSpec::Getter(memberName, 0, method)
                                                               : AbcTraitSpec::Setter(memberName, 0, method));
                }
            }
        const uint32_t init = a.Method({});
        a.Body(AbcBodySpec{init});
        const uint32_t staticInit = a.Method({});
        a.Body(AbcBodySpec{staticInit});
        const uint32_t qname = a.PublicName(name.second, name.first);
        AbcInstanceSpec spec;
        spec.Name = qname;
        spec.SuperName = isInterface ? 0 : object;
        spec.Flags = isInterface ? AbcInstance_Interface : AbcInstance_Sealed;
        spec.Init = init;
        spec.StaticInit = staticInit;
        spec.Traits = std::move(traits);
        scriptTraits.push_back(AbcTraitSpec::Class(qname, 0, a.Class(spec)));
        Made.insert(name);
    }
    const uint32_t scriptInit = a.Method({});
    a.Body(AbcBodySpec{scriptInit});
    a.Script(scriptInit, scriptTraits);

    Bytes.push_back(a.Build());
    Ptr<AbcFile> file;
    file.Adopt(new AbcFile());
    if (!file->Read(Bytes.back().data(), Bytes.back().size())) return;
    // Null when every name was a class the machine has after all.
    SPtr<VMAbcFile> loaded = Vm.LoadFile(*file, *pPlaceholders, false);
    if (loaded)
        Files.push_back(loaded);
    else if (Vm.IsException())
        Vm.ClearException();
}

void PlaceholderClasses::Reset()
{
    Files.clear();
    pMovie = nullptr;
    pPlaceholders = nullptr;
}

} // namespace LsTest
