// Arbitrary (flags, lastIndex, pattern, subject) through RegExp exec and test and the String pattern
// members match, replace, split and search. Input: one byte of flag bits (g i m s x), four bytes of
// lastIndex, the pattern up to the first NUL, then the subject (any bytes). Nothing may read out of
// bounds, overflow the stack, hang or leave an exception behind; a match lies inside the subject.
#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/RegExp.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/VM.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    if (size < 5 || size > (1u << 14)) return 0;
    std::string flags;
    for (int bit = 0; bit < 5; ++bit)
        if (data[0] & (1 << bit)) flags += "gimsx"[bit];
    int32_t lastIndex;
    std::memcpy(&lastIndex, data + 1, 4);
    const char* rest = reinterpret_cast<const char*>(data + 5);
    const size_t restSize = size - 5;
    const char* nul = static_cast<const char*>(std::memchr(rest, 0, restSize));
    const size_t patternSize = nul ? size_t(nul - rest) : restSize;
    const char* subjectBytes = nul ? nul + 1 : rest + restSize;
    const size_t subjectSize = size_t(rest + restSize - subjectBytes);

    auto machine = std::make_unique<LsTest::Machine>(Classes::GetCoreClassTable());
    VM& vm = machine->GetVM();
    {
        const StringManager& sm = vm.GetStringManager();
        const Value subject = Value::ConstructString(sm.CreateStringN(subjectBytes, subjectSize));
        Value args[2] = {Value::ConstructString(sm.CreateStringN(rest, patternSize)),
                         Value::ConstructString(sm.CreateStringN(flags.data(), flags.size()))};
        const struct
        {
            const char* Name;
            bool OnString;
            unsigned Argc;
        } calls[] = {
            {"exec", false, 1},   {"test", false, 1}, {"match", true, 1},
            {"replace", true, 2}, {"split", true, 1}, {"search", true, 1},
        };
        ClassTraits* ct = vm.GetClassTraitsByInfo(Classes::RegExpType);
        if (!ct) std::abort();
        for (const auto& c : calls)
        {
            Value made;
            ct->GetClass()->Construct(made, 2, args, false);
            instance::RegExp* re = Classes::AsRegExp(made);
            if (vm.IsException() || !re) std::abort();
            re->SetLastIndex(lastIndex);
            Value callArgs[2] = {c.OnString ? made : subject, subject};
            Value result;
            (void)vm.ExecuteProperty(machine->Name(c.Name, &vm.GetBuiltinNamespace()),
                                     c.OnString ? subject : made, result, c.Argc, callArgs);
            if (vm.IsException()) std::abort();
            if (re->GetMatchStart() > int32_t(subjectSize) && std::strcmp(c.Name, "replace") != 0)
                std::abort();
        }
    }
    machine.reset();
    return 0;
}
