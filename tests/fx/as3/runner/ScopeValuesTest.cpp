// Names looked up through primitive values on the scope stack of a script's initialiser: the first
// entry stands where the script global would, and is searched as a global is; a with scope is
// searched the same way anywhere; any other pushed value shows its fixed properties only.
#include "fx/as3/runner/ScriptRunner.h"

#include "tests/fx/as3/runner/CapturedRun.h"
#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Lodestone::Fx::AS3;
using LsTest::AbcBodyLayout;
using LsTest::AbcBytes;

namespace
{

class ScopeValuesTest : public LsTest::HeapFixture
{
};

std::vector<uint8_t> ScriptBlock(const std::function<void(LsTest::AbcAssembler&, AbcBytes&)>& emit)
{
    LsTest::AbcAssembler a;
    AbcBytes init;
    emit(a, init);
    init.U8(0x47);
    AbcBodyLayout body;
    body.Method = a.Method({});
    body.MaxStack = 3;
    body.MaxScope = 3;
    body.Code = init.Bytes;
    a.Body(body);
    a.Script(body.Method, {});
    return a.Build();
}

TEST_F(ScopeValuesTest, PrimitiveScopeValuesReachTheirPrototypeWhereAGlobalWould)
{
    enum Push
    {
        FirstScope, // pushbyte 4, pushscope before anything else
        WithScope,  // the global first, then pushbyte 4, pushwith
        InnerScope, // the global first, then pushbyte 4, pushscope
    };
    struct Case
    {
        Push How;
        bool Call; // findpropstrict and callproperty toFixed(1), else getlex toFixed
        const char* Out;
        int Exit;
    };
    const Case cases[] = {
        {FirstScope, false, "function Function() {}\n", ScriptRunner::Exit_Ok},
        {FirstScope, true, "4.0\n", ScriptRunner::Exit_Ok},
        {WithScope, false, "function Function() {}\n", ScriptRunner::Exit_Ok},
        {WithScope, true, "4.0\n", ScriptRunner::Exit_Ok},
        {InnerScope, false, "ReferenceError: Error #1065\n", ScriptRunner::Exit_Uncaught},
        {InnerScope, true, "ReferenceError: Error #1065\n", ScriptRunner::Exit_Uncaught},
    };
    for (const Case& c : cases)
    {
        const std::vector<uint8_t> block = ScriptBlock(
            [&](LsTest::AbcAssembler& a, AbcBytes& code)
            {
                const uint32_t trace = a.PublicName("trace");
                const uint32_t toFixed = a.PublicName("toFixed");
                if (c.How != FirstScope) code.U8(0xd0).U8(0x30); // getlocal0, pushscope
                code.U8(0x24).U8(4).U8(c.How == WithScope ? 0x1c : 0x30);
                code.U8(0x5d).U30(trace); // findpropstrict trace
                if (c.Call)
                    code.U8(0x5d).U30(toFixed).U8(0x24).U8(1).U8(0x46).U30(toFixed).U30(1);
                else
                    code.U8(0x60).U30(toFixed); // getlex
                code.U8(0x4f).U30(trace).U30(1);
            });
        for (const bool specialise : {true, false})
        {
            SCOPED_TRACE(std::to_string(int(c.How)) + (c.Call ? " call" : " getlex") +
                         (specialise ? " specialised" : " by name"));
            const LsTest::CapturedRun r = LsTest::RunCaptured("scope-values.abc", specialise, &block);
            EXPECT_EQ(r.Out, c.Out);
            EXPECT_EQ(r.Exit, c.Exit);
        }
    }
}

} // namespace
