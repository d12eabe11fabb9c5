// Arbitrary bytes as an ABC block loaded into a machine: the checked read, then the loader's class
// registration and script set-up, then the machine's teardown. Nothing may read out of bounds,
// hang, leak or leave an exception behind a successful load.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>
#include <memory>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size > (1u << 20)) return 0;
    Ptr<AbcFile> abc;
    abc.Adopt(new AbcFile());
    if (!abc->Read(data, size)) return 0;
    auto machine = std::make_unique<LsTest::Machine>();
    VM& vm = machine->GetVM();
    {
        SPtr<VMAbcFile> file = vm.LoadFile(*abc, *vm.GetUserAppDomain(), false);
        if (file && vm.IsException()) std::abort();
        vm.ClearException();
        // The block again, now that its classes exist: refused, or loaded when it has none.
        SPtr<VMAbcFile> again = vm.LoadFile(*abc, *vm.GetUserAppDomain(), false);
        vm.ClearException();
    }
    machine.reset();
    return 0;
}
