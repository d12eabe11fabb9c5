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

class PlaceholderClasses
{
public:
    explicit PlaceholderClasses(Lodestone::Fx::AS3::VM& vm);
    // Where the movie's blocks load.
    Lodestone::Fx::AS3::VMAppDomain& GetMovieDomain() { return *pMovie; }
    // Makes an empty class (an interface where abc implements the name) for every package qualified
    // name abc uses, and for every name it extends or implements, that is not in defined and was not
    // made before. Classes the machine already has are skipped by the loader itself.
    void AddFor(const Lodestone::Fx::AS3::AbcFile& abc, const std::set<AbcQName>& defined);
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
