#pragma once
// A loaded ABC file for tests of name and class look-ups: an assembled block read by AbcFile, bound
// to a machine and a domain, its pool entries interned on first use (the getters AbcNames.h uses).
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/VM.h"

#include <cstdint>
#include <map>
#include <vector>

namespace LsTest
{

class FakeAbcFile
{
public:
    // Reads the block; IsRead tells whether it was accepted.
    FakeAbcFile(Lodestone::Fx::AS3::VM& vm, Lodestone::Fx::AS3::VMAppDomain& domain,
                std::vector<uint8_t> bytes);
    ~FakeAbcFile();
    bool IsRead() const { return Read; }

    Lodestone::Fx::ASString GetInternedString(uint32_t index);
    Lodestone::Fx::AS3::Namespace& GetInternedNamespace(uint32_t index);
    Lodestone::Fx::AS3::NamespaceSet& GetInternedNamespaceSet(uint32_t index);
    const Lodestone::Fx::AS3::AbcMultiname& GetMultiname(uint32_t index)
    {
        return File.ConstPool.Multinames[index];
    }
    Lodestone::Fx::AS3::VMAppDomain& GetAppDomain() { return *pDomain; }

private:
    Lodestone::Fx::AS3::VM& Vm;
    Lodestone::Fx::AS3::VMAppDomain* pDomain;
    std::vector<uint8_t> Bytes;
    Lodestone::Fx::AS3::AbcFile File;
    bool Read = false;
    std::map<uint32_t, Lodestone::Fx::AS3::SPtr<Lodestone::Fx::AS3::Namespace>> Namespaces;
    std::map<uint32_t, Lodestone::Fx::AS3::SPtr<Lodestone::Fx::AS3::NamespaceSet>> Sets;
};

} // namespace LsTest
