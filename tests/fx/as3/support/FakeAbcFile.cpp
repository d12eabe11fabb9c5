/*
 * Turns pool entries of a block into machine objects on request. Namespaces and sets are cached by
 * pool index, so repeated look-ups give the same object, while strings go to the string manager
 * each time.
 */
#include "FakeAbcFile.h"

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;

namespace LsTest
{

FakeAbcFile::FakeAbcFile(VM& vm, VMAppDomain& domain, std::vector<uint8_t> bytes)
    : Vm(vm), pDomain(&domain), Bytes(std::move(bytes))
{
    Read = File.Read(Bytes.data(), Bytes.size());
}

FakeAbcFile::~FakeAbcFile() = default;

ASString FakeAbcFile::GetInternedString(uint32_t index)
{
    const AbcText text = File.ConstPool.GetString(File.GetReader(0), index);
    return Vm.GetStringManager().CreateStringN(text.Bytes, text.Size);
}

Namespace& FakeAbcFile::GetInternedNamespace(uint32_t index)
{
    // Entry 0 is implicit, so it is answered before the map is touched.
    if (index == 0) return Vm.GetPublicNamespace();
    SPtr<Namespace>& slot = Namespaces[index];
    if (!slot)
    {
        const AbcNamespace& entry = File.ConstPool.Namespaces[index];
        slot = Vm.MakeNamespaceForURI(entry.Kind,
                                      Vm.GetStringManager().CreateStringN(entry.Name.Bytes, entry.Name.Size));
    }
    return *slot;
}

NamespaceSet& FakeAbcFile::GetInternedNamespaceSet(uint32_t index)
{
    SPtr<NamespaceSet>& slot = Sets[index];
    if (!slot)
    {
        slot.SetNoAddRef(new NamespaceSet(Vm.GetCollector()));
        // A set's data is a count followed by that many namespace indices; resolving them through
        // the getter lets sets share the cached namespaces.
        AbcFileReader reader = File.GetReader(File.ConstPool.NamespaceSets[index]);
        const uint32_t count = reader.ReadU30();
        for (uint32_t i = 0; i < count; ++i)
            (void)slot->Add(&GetInternedNamespace(reader.ReadU30()));
    }
    return *slot;
}

} // namespace LsTest
