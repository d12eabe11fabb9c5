#pragma once
// Through the whole tracer: an assembled script is loaded and its initialiser run once, then the
// word code one body was traced into is checked by the validator and read back as disassembly.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCodeDump.h"
#include "fx/as3/vm/WordCodeValidator.h"

#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/Machine.h"

#include <string>
#include <vector>

namespace LsTest
{

struct TracedWords
{
    std::string Words;  // the dump, or why there is none
    std::string Thrown; // what the initialiser threw ("ArgumentError 1063"), empty when nothing
};

inline TracedWords TraceScriptWords(Lodestone::Fx::AS3::VM& vm, AbcAssembler& a, uint32_t bodyIndex)
{
    using namespace Lodestone::Fx::AS3;
    const std::vector<uint8_t> bytes = a.Build();
    Lodestone::Ptr<AbcFile> abc;
    abc.Adopt(new AbcFile);
    if (!abc->Read(bytes.data(), bytes.size())) return {"unread", ""};
    // The initialiser runs after loading, so that the words can be read after it threw.
    SPtr<VMAbcFile> file = vm.LoadFile(*abc, *vm.GetUserAppDomain(), false);
    if (file && file->GetScriptCount()) file->GetScript(file->GetScriptCount() - 1).EnsureInit();
    const PendingError error = TakePendingError(vm);
    const std::string thrown = error.Pending ? error.ClassName + " " + std::to_string(error.Id) : "";
    if (!file) return {"not loaded", thrown};
    MethodBodyInfo& info = file->GetMethodBodyInfo(bodyIndex);
    WordCodeValidator check;
    if (!check.Validate(*file, info))
        return {std::string("invalid word code: ") + check.GetProblem(), thrown};
    return {WordCodeDump(*file, info).ToCStr(), thrown};
}

} // namespace LsTest
