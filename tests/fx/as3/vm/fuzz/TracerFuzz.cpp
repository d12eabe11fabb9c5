// One method body around arbitrary code and exception ranges: the block is read, loaded and the body
// traced; a body that gets word code must pass the validator, a refused one must leave none. Input:
// max stack, local count, max scope depth, range count (low two bits), then per range from, to and
// target (16-bit little-endian each), then the code.
#include "fx/as3/vm/Tracer.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/WordCodeValidator.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/TraceSupport.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>
#include <memory>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size < 4 || size > (1u << 16)) return 0;
    LsTest::AbcBodyLayout layout;
    layout.MaxStack = data[0];
    layout.Locals = data[1];
    layout.MaxScope = data[2];
    const uint32_t ranges = data[3] & 3;
    size_t at = 4;
    for (uint32_t r = 0; r < ranges && at + 6 <= size; ++r, at += 6)
    {
        LsTest::AbcExceptionLayout e;
        e.From = data[at] | (data[at + 1] << 8);
        e.To = data[at + 2] | (data[at + 3] << 8);
        e.Target = data[at + 4] | (data[at + 5] << 8);
        layout.Exceptions.push_back(e);
    }
    layout.Code.assign(data + at, data + size);
    auto machine = std::make_unique<LsTest::Machine>();
    VM& vm = machine->GetVM();
    {
        LsTest::TracedBody body;
        if (body.Load(vm, layout))
        {
            const bool ok = body.NewTracer().TraceMethodBody();
            body.DropTracer();
            WordCodeValidator validator;
            if (ok && (vm.IsException() || !validator.Validate(body.File(), body.Body()))) std::abort();
            if (!ok && (!vm.IsException() || body.Body().Code.GetSize() != 0)) std::abort();
        }
        vm.ClearException();
        body.Reset();
    }
    machine.reset();
    return 0;
}
