// Arbitrary bytes as a byte array's content: object decoding value after value, uncompress, the
// text conversion and the UTF reads. Nothing may read past the end, recurse without bound, allocate
// beyond what the input can fill (the store limit is lowered to catch it) or leak.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/Amf3.h"
#include "fx/as3/vm/VM.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>
#include <memory>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size > (1u << 16)) return 0;
    Classes::ByteArrayLimit = 1u << 24;
    auto machine = std::make_unique<LsTest::Machine>(Classes::GetCoreClassTable());
    VM& vm = machine->GetVM();
    {
        Value holder;
        instance::ByteArray* bytes = Classes::MakeByteArrayInstance(vm, holder);
        if (!bytes || !bytes->Assign(data, size)) std::abort();

        Classes::Amf3Classes host(vm);
        for (int values = 0; values < 64 && bytes->GetPosition() < bytes->GetLength(); ++values)
        {
            const uint64_t before = bytes->GetPosition();
            Amf3Reader reader(vm, *bytes, *bytes, host);
            Value v;
            const bool ok = reader.ReadValue(v);
            if (bytes->GetPosition() > bytes->GetLength()) std::abort();
            if (!ok || vm.IsException() || bytes->GetPosition() == before) break;
            // What was read writes again.
            Value outHolder;
            instance::ByteArray* out = Classes::MakeByteArrayInstance(vm, outHolder);
            if (!out) std::abort();
            Amf3Writer writer(vm, *out, *out, host);
            (void)writer.WriteValue(v);
            if (vm.IsException()) vm.ClearException();
        }
        if (vm.IsException()) vm.ClearException();

        (void)bytes->ToString();
        (void)bytes->SetPosition(0);
        Fx::ASString text = vm.GetStringManager().CreateEmptyString();
        while (bytes->ReadUTFBytes(uint32_t(bytes->GetAvailable() > 3 ? 3 : bytes->GetAvailable()), text) &&
               bytes->GetAvailable())
        {
        }
        if (vm.IsException()) vm.ClearException();

        bytes->Uncompress();
        if (bytes->GetLength() > Classes::ByteArrayLimit || bytes->GetPosition() != 0) std::abort();
        if (vm.IsException()) vm.ClearException();
    }
    machine.reset();
    Classes::ByteArrayLimit = 0xFFFFFFFFu;
    return 0;
}
