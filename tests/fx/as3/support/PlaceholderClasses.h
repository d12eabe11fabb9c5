#pragma once
// Empty stand-ins for the classes a block of a real movie names that this build does not have (the
// player's own library), so the block loads and its bodies can be traced. The stand-ins live in a
// domain between the user domain and the domain the movie's blocks load into: a class the build or
// an earlier block defines is always found first.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace LsTest
{

// (namespace name, local name) of a public or package qualified name.
using AbcQName = std::pair<std::string, std::string>;

// The classes a block defines in public or package namespaces.
std::set<AbcQName> DefinedClassNames(const Lodestone::Fx::AS3::AbcFile& abc);

// A type of a method signature: any (no name), a qualified name in a namespace of a kind, or a type
// name applying its base to one parameter.
struct AbcTypeRef
{
    bool Any = true;
    uint8_t NsKind = 0;
    std::string Uri, Name;
    std::vector<AbcTypeRef> Param; // one for a type name
};
// The parameter types and the return type of a member, as its first overrider declares them:
// an override must keep its base's signature.
struct AbcSignature
{
    std::vector<AbcTypeRef> Params;
    AbcTypeRef Return;
};

// What a movie's classes may need from stand-in base classes: the classes they extend, and public
// members, those their interfaces declare and those they override (name -> bits 1 << trait kind of
// method, getter and setter), with their signatures: by the base a class extends, member name and
// trait kind, and by member name and kind alone (the first seen) for bases further up.
using AbcMemberKinds = std::map<std::string, uint8_t>;
using AbcMemberKey = std::pair<std::string, uint8_t>;
struct AbcBaseNeeds
{
    std::set<AbcQName> Bases;
    AbcMemberKinds Members;
    std::map<std::pair<AbcQName, AbcMemberKey>, AbcSignature> BaseSignatures;
    std::map<AbcMemberKey, AbcSignature> Signatures;
    // Public members a class declares anew (no override) over the base it extends: that base lacks them.
    std::set<std::pair<AbcQName, std::string>> DeclaredOver;
};
void CollectBaseNeeds(const Lodestone::Fx::AS3::AbcFile& abc, AbcBaseNeeds& out);

class PlaceholderClasses
{
public:
    explicit PlaceholderClasses(Lodestone::Fx::AS3::VM& vm);
    // Where the movie's blocks load.
    Lodestone::Fx::AS3::VMAppDomain& GetMovieDomain() { return *pMovie; }
    // Makes an empty class (an interface where abc implements the name) for every package qualified
    // name abc uses, and for every name it extends or implements, that is not in defined and was not
    // made before; a class of needs.Bases gets needs.Members, of empty bodies. Classes the machine already
    // has are skipped by the loader itself.
    void AddFor(const Lodestone::Fx::AS3::AbcFile& abc, const std::set<AbcQName>& defined,
                const AbcBaseNeeds& needs = {});
    size_t GetMadeCount() const { return Made.size(); }
    // Lets go of the files and domains (before the machine ends).
    void Reset();

private:
    Lodestone::Fx::AS3::VM& Vm;
    Lodestone::Fx::AS3::SPtr<Lodestone::Fx::AS3::VMAppDomain> pPlaceholders, pMovie;
    std::deque<std::vector<uint8_t>> Bytes; // the loaded files read from these
    std::vector<Lodestone::Fx::AS3::SPtr<Lodestone::Fx::AS3::VMAbcFile>> Files;
    std::set<AbcQName> Made;
};

} // namespace LsTest
