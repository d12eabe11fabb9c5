#pragma once
// An assembled block read by AbcFile and bound to a machine and a domain as a loaded file whose
// classes and scripts are not registered: its pool entries are interned on first use.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include <cstdint>
#include <vector>

namespace LsTest
{

class BoundAbc
{
public:
    // Reads the block; IsRead tells whether it was accepted (only then is a file bound).
    BoundAbc(Lodestone::Fx::AS3::VM& vm, Lodestone::Fx::AS3::VMAppDomain& domain, std::vector<uint8_t> bytes);
    ~BoundAbc();
    BoundAbc(const BoundAbc&) = delete;
    BoundAbc& operator=(const BoundAbc&) = delete;

    bool IsRead() const { return bool(pFile); }
    Lodestone::Fx::AS3::VMAbcFile& File() const { return *pFile; }
    Lodestone::Fx::AS3::AbcFile& Abc() const { return *pAbc; }

private:
    std::vector<uint8_t> Bytes;
    Lodestone::Ptr<Lodestone::Fx::AS3::AbcFile> pAbc;
    Lodestone::Fx::AS3::SPtr<Lodestone::Fx::AS3::VMAbcFile> pFile;
};

} // namespace LsTest
