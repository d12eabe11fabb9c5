// Arithmetic on operands of proven kinds: the same function run with its word code typed (bound at
// translation) and general prints the same, at the int range's edge where wrap-around and the
// overflow to Number part.
#include "fx/as3/runner/ScriptRunner.h"

#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/vm/TracedWords.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

struct Program
{
    LsTest::AbcAssembler Assembler;
    uint32_t Body = 0; // f's
};

// f(a:int, b:int, x:Number) traces each operation on its parameters (no constants the translation
// could fold); the script calls it with int.MAX_VALUE, 1 and 1.5. (increment and decrement of an int
// are typed int by the translation whatever their result, so they stay out.)
void BuildProgram(Program& p)
{
    LsTest::AbcAssembler& a = p.Assembler;
    const uint32_t trace = a.PublicName("trace");
    const uint32_t intType = a.PublicName("int");
    const uint32_t numberType = a.PublicName("Number");
    LsTest::AbcBytes code;
    // trace(<ops>), each op byte sequence on the registers given.
    const auto traced = [&](std::vector<uint8_t> ops)
    {
        code.U8(0x5d).U30(trace);
        for (uint8_t op : ops)
            code.U8(op);
        code.U8(0x4f).U30(trace).U30(1);
    };
    constexpr uint8_t A = 0xd1, B = 0xd2, X = 0xd3, ConvertI = 0x73;
    traced({A, B, 0xa0});           // a + b: 2147483648
    traced({A, B, 0xa0, ConvertI}); // int(a + b): -2147483648
    traced({A, B, 0xc5});           // add_i: -2147483648
    traced({A, B, 0xa1});           // a - b: 2147483646
    traced({A, A, 0xc7});           // multiply_i: the low 32 bits, 1
    traced({A, A, 0xa2, ConvertI}); // int(a * a): of the rounded Number, 0
    traced({A, 0xc0});              // increment_i: -2147483648
    traced({A, 0xc4});              // negate_i: -2147483647
    traced({X, 0x90});              // -x: -1.5
    traced({X, X, 0xa0});           // x + x: 3
    traced({X, X, 0xa1});           // x - x: 0
    traced({X, X, 0xa2});           // x * x: 2.25
    traced({X, B, 0xa2});           // x * b, mixed: 1.5
    traced({X, X, 0xa3});           // x / x: 1
    code.U8(0xc2).U30(1);           // inclocal_i a
    traced({A});                    // -2147483648
    code.U8(0x92).U30(3);           // inclocal x
    traced({X});                    // 2.5
    code.U8(0x94).U30(3);           // declocal x
    traced({X});                    // 1.5
    code.U8(0x47);
    LsTest::AbcBodyLayout f;
    f.Method = a.Method({.ParamTypes = {intType, intType, numberType}});
    f.MaxStack = 4;
    f.Locals = 4;
    f.Code = code.Bytes;
    p.Body = a.Body(f);

    LsTest::AbcBytes init;
    init.U8(0xd0).U8(0x30);                                             // getlocal0, pushscope
    init.U8(0x40).U30(f.Method).U8(0x64);                               // newfunction f, getglobalscope
    init.U8(0x2d).U30(a.Int(2147483647)).U8(0x24).U8(1);                // int.MAX_VALUE, 1
    init.U8(0x2f).U30(a.Double(1.5)).U8(0x41).U30(3).U8(0x29).U8(0x47); // 1.5, call 3, pop
    LsTest::AbcBodyLayout script;
    script.Method = a.Method({});
    script.MaxStack = 5;
    script.Code = init.Bytes;
    a.Body(script);
    a.Script(script.Method, {});
}

std::string RunBlock(const std::vector<uint8_t>& bytes, bool specialise)
{
    char* text = nullptr;
    size_t size = 0;
    ScriptRunnerOptions options;
    options.Specialise = specialise;
    options.Out = open_memstream(&text, &size);
    options.Err = std::tmpfile();
    if (!options.Out || !options.Err) return "no stream";
    {
        ScriptRunner runner(options);
        (void)runner.RunBytes(bytes.data(), bytes.size(), "test.swf");
    }
    std::fclose(options.Out);
    std::fclose(options.Err);
    std::string printed(text, size);
    std::free(text);
    return printed;
}

// Whether the dump lists the instruction op (with or without operands).
bool HasOp(const std::string& words, const std::string& op)
{
    for (size_t at = words.find(" " + op); at != std::string::npos; at = words.find(" " + op, at + 1))
    {
        const char next = at + 1 + op.size() < words.size() ? words[at + 1 + op.size()] : '\n';
        if (next == ' ' || next == '\n') return true;
    }
    return false;
}

using TypedArithmetic = LsTest::MachineFixture;

TEST_F(TypedArithmetic, TypedAndGeneralWordsPrintTheSameAtTheIntEdges)
{
    Program p;
    BuildProgram(p);
    const std::vector<uint8_t> bytes = p.Assembler.Build();
    const std::string expected = "2147483648\n-2147483648\n-2147483648\n2147483646\n1\n0\n"
                                 "-2147483648\n-2147483647\n-1.5\n3\n0\n2.25\n1.5\n"
                                 "1\n-2147483648\n2.5\n1.5\n";
    for (const bool specialise : {true, false})
    {
        SCOPED_TRACE(specialise ? "typed" : "general");
        EXPECT_EQ(RunBlock(bytes, specialise), expected);
    }
}

TEST_F(TypedArithmetic, OnlyExactOperationsTakeTheTypedForms)
{
    Program p;
    BuildProgram(p);
    struct Case
    {
        const char* Op;
        bool Typed; // present when translated with typing on
    };
    const Case cases[] = {
        {"add_int", true},    {"multiply_int", true}, {"increment_int", true}, {"negate_int", true},
        {"negate_num", true}, {"add_num", true},      {"subtract_num", true},  {"multiply_num", true},
        {"divide_num", true}, {"inclocal_int", true}, {"inclocal_num", true},  {"declocal_num", true},
    };
    for (const bool specialise : {true, false})
    {
        SCOPED_TRACE(specialise ? "typed" : "general");
        Vm().SetSpecialising(specialise);
        const std::string words = LsTest::TraceScriptWords(Vm(), p.Assembler, p.Body).Words;
        for (const Case& c : cases)
            EXPECT_EQ(HasOp(words, c.Op), c.Typed && specialise) << c.Op << "\n" << words;
        // The sum that is not converted, the product and the mixed product stay general, and only
        // the conversions of the wrapped forms go.
        for (const char* general : {"add", "multiply", "convert_i"})
            EXPECT_TRUE(HasOp(words, general)) << general;
        // A fresh machine for the next mode: the file is loaded once per domain.
        M = std::make_unique<LsTest::Machine>();
    }
}

} // namespace
