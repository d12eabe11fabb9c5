// Arbitrary bytes as the text argument of every global function that takes text, through the
// global object of the class library's machine. The first byte picks the parseInt radix. Nothing may
// read out of bounds, leak or leave an exception other than the functions' own errors behind.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/Object.h"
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
    auto machine = std::make_unique<LsTest::Machine>(Classes::GetCoreClassTable());
    VM& vm = machine->GetVM();
    {
        Object& global = *vm.GetGlobalObject();
        const char* text = reinterpret_cast<const char*>(data);
        Value args[2] = {Value::ConstructString(vm.GetStringManager().CreateStringN(text, size)), Value()};
        args[1].SetInt(size ? int32_t(data[0] % 40) : 0);
        const struct
        {
            const char* Package;
            const char* Name;
            unsigned Argc;
        } calls[] = {
            {"", "escape", 1},
            {"", "unescape", 1},
            {"", "encodeURI", 1},
            {"", "encodeURIComponent", 1},
            {"", "decodeURI", 1},
            {"", "decodeURIComponent", 1},
            {"", "parseInt", 2},
            {"", "parseFloat", 1},
            {"", "isXMLName", 1},
            {"", "trace", 1},
            {"flash.utils", "escapeMultiByte", 1},
            {"flash.utils", "unescapeMultiByte", 1},
        };
        for (const auto& c : calls)
        {
            SPtr<Namespace> ns = vm.MakeNamespace(0, c.Package);
            Value fn, result;
            if (!global.GetProperty(machine->Name(c.Name, ns.GetPtr()), fn)) std::abort();
            (void)vm.ExecuteValue(fn, vm.GetGlobalObjectValue(), result, c.Argc, args);
            vm.ClearException();
        }
    }
    machine.reset();
    return 0;
}
