/*
 * Makes empty classes for the names an ABC file refers to but no file defines, so that the file
 * can be loaded and its classes find their bases. DefinedClassNames and CollectBaseNeeds first
 * read what the files define and what their classes override. AddFor then assembles a new ABC
 * block with a class for each name still wanted and loads it into the placeholder domain, the
 * parent of the movie's domain. The two collecting steps have to be done before AddFor, which
 * takes their results as they stand.
 */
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
    // An empty name passes, as it is the top-level package. "flash.display" passes too, while a
    // URI with a colon or a slash does not. The cast is needed because isalnum is undefined for
    // negative char values.
    for (char c : uri)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '$')) return false;
    return true;
}

// Turns pool indices into names and types. It keeps references to the file and its pool, so the
// file has to outlive it. Out-of-range indices give empty results, except in NsName, which checks
// nothing.
class NameReader
{
public:
    explicit NameReader(const AbcFile& abc) : Abc(abc), Pool(abc.ConstPool) {}

    bool IsPublicNs(uint32_t ns) const
    {
        // Entry 0 of the pool is reserved and names no namespace. Kind 0 is the read pool's number
        // for the public kind, which TypeIndex writes back as 0x16.
        return ns > 0 && ns < Pool.Namespaces.GetSize() && Pool.Namespaces[ns].Kind == 0;
    }
    // The index must be in range; callers check it first, through IsPublicNs or by hand.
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
        // Names completed at run time, type names and attributes cannot be tied to one class here,
        // so they give no candidates.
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
        // The pool keeps only a set's position in the file, so its members are read again on each
        // call.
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
        // The top-level name is a last resort. For Sprite, a set of the public namespace and
        // flash.display gives only flash.display.Sprite; a set of the public and a private one
        // gives the top-level Sprite.
        if (out.empty() && sawPublic) out.emplace_back("", name);
        return out;
    }

    // The type a multiname names in a signature (depth bounds type names of type names).
    AbcTypeRef Type(uint32_t index, int depth = 0) const
    {
        AbcTypeRef type;
        // Type names can refer to each other in a circle; past depth 8 the parameter is taken as
        // any type, which ends the recursion.
        if (index == 0 || index >= Pool.Multinames.GetSize() || depth > 8) return type;
        const AbcMultiname& mn = Pool.Multinames[index];
        if (mn.Kind & (AbcMn_RTNamespace | AbcMn_RTName | AbcMn_NamespaceSet | AbcMn_Invalid)) return type;
        if (mn.Index <= 0 || uint32_t(mn.Index) >= Pool.Namespaces.GetSize()) return type;
        type.Any = false;
        type.NsKind = uint8_t(Pool.Namespaces[uint32_t(mn.Index)].Kind);
        type.Uri = NsName(uint32_t(mn.Index));
        type.Name = Str(mn.Name);
        // Vector.<int> becomes the type Vector with int as its single Param.
        if (mn.TypeParam >= 0) type.Param.push_back(Type(uint32_t(mn.TypeParam), depth + 1));
        return type;
    }
    AbcSignature Signature(uint32_t method) const
    {
        AbcSignature signature;
        // A method that cannot be read gives the default signature: no parameters and any return
        // type.
        if (method >= Abc.MethodInfos.GetSize()) return signature;
        AbcFileReader reader = Abc.GetReader(Abc.MethodInfos[method]);
        AbcMethodInfo info;
        if (!reader.ReadMethodInfo(&info)) return signature;
        signature.Return = Type(info.ReturnType);
        // Parameter types lie elsewhere than the reader now stands, so a second reader starts at
        // their position. A read error leaves the list shorter.
        AbcFileReader types = Abc.GetReader(info.ParamTypesPos);
        for (uint32_t i = 0; i < info.ParamCount && !types.HasError(); ++i)
            signature.Params.push_back(Type(types.ReadU30()));
        return signature;
    }

    const AbcFile& Abc;
    const AbcConstPool& Pool;
};

// The pool entry of a signature's type in a, by its names (0: any).
uint32_t TypeIndex(AbcAssembler& a, const AbcTypeRef& type)
{
    if (type.Any) return 0;
    // The kind byte of a namespace entry from its kind in the read pool.
    static const uint8_t kinds[] = {0x16, 0x18, 0x1A, 0x05, 0x19, 0x17};
    // A kind outside the table is written as a public namespace.
    const uint8_t kind = type.NsKind < sizeof kinds ? kinds[type.NsKind] : 0x16;
    const uint32_t base = a.QName(a.Namespace(kind, type.Uri), a.String(type.Name));
    // Works inward: for Vector.<int> the base Vector is added first, then int, then the type name
    // that joins them. The recursion ends because Type limits how deep a reference can nest.
    return type.Param.empty() ? base : a.TypeName(base, TypeIndex(a, type.Param[0]));
}

bool FindSignature(const AbcBaseNeeds& needs, const AbcQName& base, const std::string& member, uint8_t kind,
                   AbcSignature& out)
{
    // The signature recorded for this very base wins; otherwise one recorded for the same member
    // and kind under another base serves. out is untouched when neither exists.
    const AbcMemberKey key(member, kind);
    const auto own = needs.BaseSignatures.find(std::make_pair(base, key));
    if (own != needs.BaseSignatures.end()) return (out = own->second, true);
    const auto any = needs.Signatures.find(key);
    if (any != needs.Signatures.end()) return (out = any->second, true);
    return false;
}

} // namespace

std::set<AbcQName> DefinedClassNames(const AbcFile& abc)
{
    const NameReader names(abc);
    std::set<AbcQName> out;
    for (uint32_t i = 0; i < abc.InstanceInfos.GetSize(); ++i)
    {
        AbcFileReader reader = abc.GetReader(abc.InstanceInfos[i]);
        AbcInstanceInfo head;
        // Each class has a start position of its own, so one unreadable head costs only that
        // class.
        if (!reader.ReadInstanceInfoHead(&head)) continue;
        for (const AbcQName& name : names.ClassNames(head.Name))
            out.insert(name);
    }
    return out;
}

void CollectBaseNeeds(const AbcFile& abc, AbcBaseNeeds& out)
{
    // Results are added to what out already holds, so the needs of several files can be gathered
    // into one.
    const NameReader names(abc);
    for (uint32_t i = 0; i < abc.InstanceInfos.GetSize(); ++i)
    {
        AbcFileReader reader = abc.GetReader(abc.InstanceInfos[i]);
        AbcInstanceInfo head;
        if (!reader.ReadInstanceInfoHead(&head)) continue;
        const std::vector<AbcQName> bases = names.ClassNames(head.SuperName);
        for (const AbcQName& name : bases)
            out.Bases.insert(name);
        // The reader only moves forward: the interface list and the initialiser's index lie
        // between the head and the traits and have to be consumed first.
        reader.SkipU30List(); // interfaces
        reader.ReadU30();     // initialiser
        uint32_t count = 0, position = 0;
        if (!reader.ReadTraitsStart(&count, &position)) continue;
        const bool isInterface = head.Flags & AbcInstance_Interface;
        for (uint32_t t = 0; t < count; ++t)
        {
            AbcTraitInfo trait;
            // Unlike a bad class head, a bad trait ends the loop, since the next trait's position
            // depends on the end of this one.
            if (!reader.ReadTraitInfo(&trait)) break;
            const uint8_t kind = trait.GetKind();
            if (kind != AbcTrait_Method && kind != AbcTrait_Getter && kind != AbcTrait_Setter) continue;
            const AbcMultiname& mn = abc.ConstPool.Multinames[trait.Name];
            // A class member without the override attribute is new in its class, so the base must
            // not have it: a placeholder base with the same member would make this declaration an
            // illegal one. DeclaredOver records such pairs for AddFor.
            if (!isInterface && !(trait.KindByte & AbcTraitAttr_Override))
            {
                if (mn.Kind == 0 && names.IsPublicNs(uint32_t(mn.Index)))
                    for (const AbcQName& base : bases)
                        out.DeclaredOver.emplace(base, names.Str(mn.Name));
                continue;
            }
            // An interface's members are in its own namespace; a class implements them publicly.
            if (!isInterface && (mn.Kind != 0 || !names.IsPublicNs(uint32_t(mn.Index)) ||
                                 !names.NsName(uint32_t(mn.Index)).empty()))
                continue;
            const std::string name = names.Str(mn.Name);
            if (name.empty()) continue;
            // One bit for each trait kind: a name overridden as getter (2) and setter (3) collects
            // 4 | 8 = 12.
            out.Members[name] |= uint8_t(1u << kind);
            const AbcMemberKey key(name, kind);
            const AbcSignature signature = names.Signature(trait.Index);
            // emplace keeps an entry that exists, so the first signature met for a member stands,
            // here and for each base below.
            out.Signatures.emplace(key, signature);
            for (const AbcQName& base : bases)
                out.BaseSignatures.emplace(std::make_pair(base, key), signature);
        }
    }
}

PlaceholderClasses::PlaceholderClasses(VM& vm) : Vm(vm)
{
    // The domains form a chain: user domain, placeholders, movie. Code loaded into the movie's
    // domain can so reach the placeholders through its parent.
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
    // Roles are joined with or, so a name wanted both plainly and as an interface is made an
    // interface, whichever use is met first.
    std::map<AbcQName, uint8_t> wanted;
    auto want = [&](const AbcQName& name, uint8_t role)
    {
        // Made holds the names of earlier calls too, so running AddFor for several files makes
        // each class once.
        if (defined.count(name) || Made.count(name)) return;
        wanted[name] |= role;
    };
    // Entry 0 stands for any name and is skipped.
    for (uint32_t i = 1; i < abc.ConstPool.Multinames.GetSize(); ++i)
    {
        const AbcMultiname& mn = abc.ConstPool.Multinames[i];
        // Sets are by-name look-ups, not class references; top-level names are properties unless
        // they have a class's form (the build may lack some core classes too).
        if (mn.Kind & AbcMn_NamespaceSet) continue;
        // In the top-level package a capital first letter is asked for: Sprite is wanted, trace is
        // not. ClassNames gives no empty names, so name.second[0] exists.
        for (const AbcQName& name : names.ClassNames(i))
            if (IsPackageName(name.first) &&
                (!name.first.empty() || std::isupper(static_cast<unsigned char>(name.second[0]))))
                want(name, 0);
    }
    // Superclass and interface positions can hold nothing but classes, so here the tests for
    // capitals and package names are left out and namespace sets count as well.
    for (uint32_t i = 0; i < abc.InstanceInfos.GetSize(); ++i)
    {
        AbcFileReader reader = abc.GetReader(abc.InstanceInfos[i]);
        AbcInstanceInfo head;
        if (!reader.ReadInstanceInfoHead(&head)) continue;
        for (const AbcQName& name : names.ClassNames(head.SuperName))
            want(name, 0);
        const uint32_t count = reader.ReadU30();
        // The true passed to want becomes 1, the value of Interface.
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
        // Each placeholder used as a base gets all overridden members, whichever base they were
        // recorded for. The overriding class may be several levels below the placeholder, with
        // defined classes between that do not declare the member.
        if (!isInterface && needs.Bases.count(name))
            for (const auto& [member, kinds] : needs.Members)
            {
                // A direct subclass declares this member as new, so giving it to the base would
                // turn that into a missing override.
                if (needs.DeclaredOver.count(std::make_pair(name, member))) continue;
                const uint32_t memberName = a.PublicName(member);
                // A name both called and read is given as accessors.
                const bool accessor = kinds & ((1u << AbcTrait_Getter) | (1u << AbcTrait_Setter));
                for (const uint8_t kind : {AbcTrait_Method, AbcTrait_Getter, AbcTrait_Setter})
                {
                    // An accessor gets both halves even when only one is overridden: kinds with
                    // just the getter bit still yields a getter and a setter.
                    if (accessor ? kind == AbcTrait_Method : kind != AbcTrait_Method) continue;
                    // An override keeps its base's signature: the one its overriders give, else the
                    // one its accessor partner implies, else none (any types).
                    AbcSignature signature;
                    if (!FindSignature(needs, name, member, kind, signature))
                    {
                        AbcSignature partner;
                        if (kind == AbcTrait_Setter &&
                            FindSignature(needs, name, member, AbcTrait_Getter, partner))
                        {
                            // A getter known to return Number gives a setter that takes one Number
                            // and returns void. The branch below goes the other way, from a
                            // setter's one parameter to the getter's return type.
                            signature.Params = {partner.Return};
                            signature.Return = {false, 0, "", "void", {}};
                        }
                        else if (kind == AbcTrait_Getter &&
                                 FindSignature(needs, name, member, AbcTrait_Setter, partner) &&
                                 partner.Params.size() == 1)
                            signature.Return = partner.Params[0];
                    }
                    AbcMethodLayout layout;
                    for (const AbcTypeRef& type : signature.Params)
                        layout.ParamTypes.push_back(TypeIndex(a, type));
                    layout.ReturnType = TypeIndex(a, signature.Return);
                    const uint32_t method = a.Method(layout);
                    a.Body(AbcBodyLayout{method});
                    traits.push_back(kind == AbcTrait_Method   ? AbcTraitLayout::Method(memberName, 0, method)
                                     : kind == AbcTrait_Getter ? AbcTraitLayout::Getter(memberName, 0, method)
                                                               : AbcTraitLayout::Setter(memberName, 0, method));
                }
            }
        const uint32_t init = a.Method({});
        a.Body(AbcBodyLayout{init});
        const uint32_t staticInit = a.Method({});
        a.Body(AbcBodyLayout{staticInit});
        const uint32_t qname = a.PublicName(name.second, name.first);
        AbcInstanceLayout layout;
        layout.Name = qname;
        // An interface has no superclass, written as 0. Every other placeholder extends Object
        // directly.
        layout.SuperName = isInterface ? 0 : object;
        layout.Flags = isInterface ? AbcInstance_Interface : AbcInstance_Sealed;
        layout.Init = init;
        layout.StaticInit = staticInit;
        layout.Traits = std::move(traits);
        scriptTraits.push_back(AbcTraitLayout::Class(qname, 0, a.Class(layout)));
        // Entered before the load, so later calls do not ask for the name again, whatever the load
        // gives.
        Made.insert(name);
    }
    const uint32_t scriptInit = a.Method({});
    a.Body(AbcBodyLayout{scriptInit});
    a.Script(scriptInit, scriptTraits);

    Bytes.push_back(a.Build());
    Ptr<AbcFile> file;
    file.Adopt(new AbcFile());
    if (!file->Read(Bytes.back().data(), Bytes.back().size())) return;
    // Null when every name was a class the machine has after all.
    SPtr<VMAbcFile> loaded = Vm.LoadFile(*file, *pPlaceholders, false);
    // A null result with an error pending means the load failed; the error is cleared so that it
    // does not reach the next load on this machine.
    if (loaded)
        Files.push_back(loaded);
    else if (Vm.IsException())
        Vm.ClearException();
}

void PlaceholderClasses::Reset()
{
    // Released from the inside out: the loaded files, then the movie's domain, then the
    // placeholder domain that is its parent.
    Files.clear();
    pMovie = nullptr;
    pPlaceholders = nullptr;
}

} // namespace LsTest
