/*
 * Keeps the bytes, reads them into an AbcFile and binds a VMAbcFile only on success; the
 * destructor drops the binding before the file it refers to.
 */
#include "BoundAbc.h"

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace LsTest
{

BoundAbc::BoundAbc(VM& vm, VMAppDomain& domain, std::vector<uint8_t> bytes) : Bytes(std::move(bytes))
{
    pAbc.Adopt(new AbcFile);
    if (!pAbc->Read(Bytes.data(), Bytes.size())) return;
    pFile.SetNoAddRef(new (vm.GetHeap()) VMAbcFile(vm, *pAbc, domain));
}

BoundAbc::~BoundAbc()
{
    pFile = nullptr;
    pAbc.Clear();
}

} // namespace LsTest
