// Type operations as compiled code chains them, run in both modes: what "as" leaves must still
// be converted by the coercion that follows it.
#include "fx/as3/runner/ScriptRunner.h"

#include "tests/fx/as3/runner/CapturedRun.h"
#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone::Fx::AS3;

namespace
{

class TypeOperationsTest : public LsTest::HeapFixture
{
};

struct AsCase
{
    const char* Value; // "null", "array", or a small integer
    const char* Type;
    const char* Traced;
};

// trace(coerce<T>(value as T)) for every case, in one script initialiser.
std::vector<uint8_t> AsThenCoerceBlock(const std::vector<AsCase>& cases)
{
    LsTest::AbcAssembler a;
    const uint32_t trace = a.PublicName("trace");
    LsTest::AbcBytes code;
    code.U8(0xd0).U8(0x30);
    for (const AsCase& c : cases)
    {
        const uint32_t type = a.PublicName(c.Type);
        code.U8(0x5d).U30(trace);
        if (std::string(c.Value) == "null")
            code.U8(0x20);
        else if (std::string(c.Value) == "array")
            code.U8(0x56).U30(0);
        else
            code.U8(0x24).U8(uint8_t(std::stoi(c.Value)));
        code.U8(0x86).U30(type).U8(0x80).U30(type); // astype T, coerce T
        code.U8(0x4f).U30(trace).U30(1);
    }
    code.U8(0x47);
    LsTest::AbcBodyLayout body;
    body.Method = a.Method({});
    body.MaxStack = 2;
    body.Code = code.Bytes;
    a.Body(body);
    a.Script(body.Method, {});
    return a.Build();
}

TEST_F(TypeOperationsTest, CoercionAfterAsConvertsTheNullItLeaves)
{
    const std::vector<AsCase> cases = {
        {"array", "int", "0"},       {"null", "int", "0"},     {"7", "int", "7"},
        {"array", "uint", "0"},      {"array", "Number", "0"}, {"array", "Boolean", "false"},
        {"array", "String", "null"}, {"7", "String", "null"},  {"array", "Array", ""},
    };
    std::string expected;
    for (const AsCase& c : cases)
        expected += std::string(c.Traced) + "\n";
    const std::vector<uint8_t> block = AsThenCoerceBlock(cases);
    for (const bool specialise : {true, false})
    {
        SCOPED_TRACE(specialise ? "specialised" : "by name");
        const LsTest::CapturedRun r = LsTest::RunCaptured("as-then-coerce.abc", specialise, &block);
        EXPECT_EQ(r.Out, expected);
        EXPECT_EQ(r.Exit, ScriptRunner::Exit_Ok);
    }
}

} // namespace
