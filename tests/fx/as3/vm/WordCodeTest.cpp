// Word code format: encoding of branches, the dump of every instruction form against a golden file,
// the validator's refusals, and the assembler tests build their bodies with.
#include "fx/as3/vm/WordCode.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Namespace.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCodeDump.h"
#include "fx/as3/vm/WordCodeValidator.h"

#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/BoundAbc.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/WordCodeAssembler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

const fs::path GoldenDir = fs::path(LS_SOURCE_ROOT) / "tests" / "fx" / "as3" / "vm" / "data" / "wordcode";

// Gives the tests a machine, a small block with one method body loaded into it, and an assembler
// that works on that machine.
class WordCode : public LsTest::MachineFixture
{
protected:
    void SetUp() override
    {
        MachineFixture::SetUp();
        LsTest::AbcAssembler a;
        // The tests refer to these names by number, in the order added: 1 is foo, 2 the name
        // completed at run time, 3 Error and 4 e. A name put in between would shift the numbers
        // and change the golden dumps.
        a.PublicName("foo");
        a.RTQNameL();
        a.PublicName("Error");
        a.PublicName("e");
        LsTest::AbcBodyLayout body;
        // The only body, index 0, is the one the assembler test fills.
        body.Method = a.Method({});
        a.Body(body);
        Abc = std::make_unique<LsTest::BoundAbc>(Vm(), *Vm().GetUserAppDomain(), a.Build());
        ASSERT_TRUE(Abc->IsRead());
        Asm = std::make_unique<LsTest::WordCodeAssembler>(Vm());
    }
    // The assembler and the block were made on the machine, so they go before it.
    void TearDown() override
    {
        Asm.reset();
        Abc.reset();
        MachineFixture::TearDown();
    }

    // Assembles text and returns the validator's verdict on the words and handlers; problem, if
    // given, receives the reason. Text that does not assemble fails the test here, so it cannot
    // pass as a refusal by the validator.
    bool Valid(const std::string& text, std::string* problem = nullptr)
    {
        EXPECT_TRUE(Asm->Assemble(text)) << Asm->GetError();
        std::vector<ExceptionHandlerRecord> handlers;
        // The exception type index is 0 throughout, as the validator is given no file in which to
        // look it up.
        for (const auto& h : Asm->GetHandlers())
            handlers.push_back({h.From, h.To, int32_t(h.Target), 0});
        WordCodeValidator v;
        const bool ok = v.Validate(Asm->GetWords().data(), Asm->GetWords().size(), handlers.data(),
                                   uint32_t(handlers.size()));
        if (problem) *problem = v.GetProblem();
        return ok;
    }

    std::unique_ptr<LsTest::BoundAbc> Abc;
    std::unique_ptr<LsTest::WordCodeAssembler> Asm;
};

// Takes the length from the string, so a zero byte would not cut the dump short.
std::string ToStd(const String& s)
{
    return std::string(s.ToCStr(), s.GetSize());
}

// Compares byte for byte, in binary mode so that line ends are not translated. On a difference the
// actual text goes to the temporary folder under the same name, ready to be compared with the
// golden file or to replace it. A golden file that cannot be opened reads as empty, so a dump with
// any text differs from it.
void ExpectGolden(const std::string& actual, const char* name)
{
    std::ifstream in(GoldenDir / name, std::ios::binary);
    std::stringstream golden;
    golden << in.rdbuf();
    if (golden.str() == actual) return;
    const fs::path out = fs::temp_directory_path() / name;
    std::ofstream(out, std::ios::binary) << actual;
    ADD_FAILURE() << "dump differs from " << (GoldenDir / name).string() << "; actual written to "
                  << out.string();
}

TEST_F(WordCode, BranchOffsetsCountFromTheWordAfterTheOffset)
{
    WordCodeArray code;
    WordCodeWriter w(code);
    w.Emit(Op_jump); // to the next instruction: offset 0
    // ForwardOffset leaves a word to be filled in once the target is known and returns its
    // position. PatchForward then writes the distance from the word after it, here 2 - 2 = 0.
    const uint64_t next = w.ForwardOffset();
    w.PatchForward(next, w.GetPosition());
    const uint64_t self = w.GetPosition(); // to itself: offset -2
    w.Emit(Op_jump);
    w.BackwardOffset(self);
    const uint64_t sw = w.GetPosition(); // switch offsets count from the opcode word
    w.Emit(Op_lookupswitch);
    const uint64_t dflt = w.ForwardOffset();
    // The count word holds the number of cases less one, so 0 announces one case.
    w.U32(0);
    const uint64_t case0 = w.ForwardOffset();
    // The switch is at word 4: the default, to word 2, becomes -2, and case 0, to word 8, becomes
    // 4.
    w.PatchSwitch(sw, dflt, self);
    w.PatchSwitch(sw, case0, w.GetPosition());
    // The kind hint goes above the opcode byte, which makes the word 0x215: hint 2, opcode 0x15.
    // Its offset is word 9, so reaching word 0 takes 0 - 10 = -10.
    w.Emit(Op_iflt, Value::kInt);
    w.BackwardOffset(0);
    w.Emit(Op_returnvoid);
    ASSERT_TRUE(w.Ok());
    const std::vector<uint64_t> expected = {0x10, 0, 0x10,  uint64_t(EncodeI32(-2)), 0x1B, EncodeI32(-2),
                                            0,    4, 0x215, EncodeI32(-10),          0x47};
    ASSERT_EQ(code.GetSize(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(code[i], expected[i]) << "word " << i;
    // The assembler writes the same words from text.
    ASSERT_TRUE(Asm->Assemble("a: jump b\nb: jump b\nlookupswitch b c\nc: iflt.int a\nreturnvoid"))
        << Asm->GetError();
    // In the text, b labels the second jump itself, which gives the same -2 as
    // BackwardOffset(self).
    EXPECT_EQ(Asm->GetWords(), expected);
    WordCodeValidator v;
    EXPECT_TRUE(v.Validate(code.GetDataPtr(), code.GetSize(), nullptr, 0)) << v.GetProblem();
}

// Every opcode value with every operand it has, the handler table and a cut instruction.
TEST_F(WordCode, DumpOfEveryInstructionFormMatchesTheGoldenFile)
{
    VMAbcFile& file = Abc->File();
    ClassTraits& intClass = *Vm().GetClassTraits(VM::Core_int);
    InstanceTraits& objectInstance = Vm().GetClassTraitsObject().GetInstanceTraits();
    SPtr<Namespace> ns = Vm().MakeNamespace(0, "ns.uri");
    // The code refers to the string and the namespace by address, so these locals keep them alive
    // until the dump has run. The quotes and the line end test how the dump shows characters that
    // would break a quoted line.
    Fx::ASString text = Vm().GetStringManager().CreateString("text \"q\"\n");
    Value intClassObject;
    ASSERT_TRUE(Vm().GetClassObjectByName(Vm().GetStringManager().CreateString("int"),
                                          *Vm().GetUserAppDomain(), intClassObject));

    WordCodeArray code;
    WordCodeWriter w(code);
    // Handed out in turn to the opcodes that read a hint, starting again after the fifth. If
    // another opcode begins to read one, the hints of those after it shift, and the golden file
    // changes with them.
    const uint64_t hints[] = {2, 3, 4, 10, 1};
    unsigned hinted = 0;
    // Runs through the whole byte range, so a changed operand list shows up as a difference from
    // the golden file.
    for (unsigned op = 0; op < 256; ++op)
    {
        const OpcodeInfo& info = GetOpcodeInfo(uint8_t(op));
        const uint64_t at = w.GetPosition();
        w.Emit(Opcode(op), info.Hints ? hints[hinted++ % 5] : 0);
        if (op == Op_lookupswitch)
        {
            // lookupswitch varies in length, so it is written by hand. Its offsets count from the
            // opcode word: -at leads to position 0, and 5 steps over the opcode, the default, the
            // count and two cases.
            w.I32(-int32_t(at)); // default: position 0
            w.U32(1);
            w.I32(0); // case 0: the switch itself
            w.I32(5); // case 1: the next instruction
            continue;
        }
        for (unsigned k = 0; k < info.OperandCount; ++k)
            switch (info.Operands[k])
            {
            case OperandType::U32:
                w.U32(7);
                break;
            case OperandType::I32:
                w.I32(-5);
                break;
            case OperandType::I8:
                // Only the sign bit of the byte is set: -128 when read as signed.
                w.Word(0x80);
                break;
            case OperandType::Depth:
                w.Word(1);
                break;
            case OperandType::Mn:
                // Odd opcodes get the plain name and even ones the name completed at run time, so
                // both kinds appear in the dump.
                w.I32(op % 2 ? 1 : 2);
                break;
            case OperandType::Off:
                w.BackwardOffset(0);
                break;
            case OperandType::F64:
                w.F64(-1.5e-7);
                break;
            case OperandType::String:
                w.Pointer(text.GetNode());
                break;
            case OperandType::Ns:
                w.Pointer(ns.GetPtr());
                break;
            case OperandType::Class:
                w.Pointer(&intClass);
                break;
            case OperandType::Activation:
            case OperandType::CatchScope:
                w.Pointer(&objectInstance);
                break;
            case OperandType::Profile:
                // An arbitrary address. Addresses change from run to run, so the dump can match
                // the golden file only if it does not print them.
                w.Pointer(&code);
                break;
            case OperandType::Tagged:
                w.Word(EncodePointer(ns.GetPtr()) | TaggedNamespaceBit);
                break;
            case OperandType::SlotRef:
                w.Word(3);
                break;
            case OperandType::Cache:
            case OperandType::Ignored:
                w.Word(0xDEADBEEF);
                break;
            }
    }
    w.Emit(Op_pushconstant); // an object constant
    w.Pointer(intClassObject.GetObject());
    w.Emit(Op_getlocal); // cut: the operand is missing
    ASSERT_TRUE(w.Ok());
    // Error and e from SetUp, by number. The handler below refers to the type just added, the last
    // one in the file.
    ASSERT_TRUE(file.AddExceptionType(3, 4));
    const ExceptionHandlerRecord handlers[] = {{0, 9, 5, file.GetExceptionTypeCount() - 1}};
    ExpectGolden(ToStd(WordCodeDump(code.GetDataPtr(), code.GetSize(), handlers, 1, &file)),
                 "all-forms.dump");
    WordCodeValidator v;
    EXPECT_FALSE(v.Validate(code.GetDataPtr(), code.GetSize(), handlers, 1));
    // The cut getlocal must be the problem reported, so the validator may not stop at one of the
    // forms before it.
    EXPECT_STREQ(v.GetProblem(), "operand cut at the end");
}

TEST_F(WordCode, AssemblerFillsABodyThatNeedsNoTracing)
{
    VMAbcFile& file = Abc->File();
    // The semicolon inside the quotes must stay part of the string, while the one after coerce
    // starts a comment. One handler names an exception type and a variable by number, the other
    // leaves both out.
    ASSERT_TRUE(Asm->Fill(file, 0, R"(.maxstack 3
        start:  getlocal0
                pushstring "a;b"
                coerce String 0 ; a class by name
                pop
        try:    pushbyte -1
                throw
        end:    returnvoid
        catch:  pushdouble 2.5
                returnvalue
        .handler try end catch 3 4
        .handler start end catch)"))
        << Asm->GetError();
    MethodBodyInfo& body = file.GetMethodBodyInfo(0);
    EXPECT_EQ(body.NeedsTracing, 0);
    EXPECT_EQ(body.MaxStack, 3u);
    ExpectGolden(ToStd(WordCodeDump(file, body)), "assembled-body.dump");
    WordCodeValidator v;
    EXPECT_TRUE(v.Validate(file, body)) << v.GetProblem();
}

TEST_F(WordCode, ValidatorRefusesUnsoundCode)
{
    struct Case
    {
        const char* Text;
        const char* Problem; // null: valid
    };
    // Numeric targets count words. "jump 1" occupies words 0 and 1 and so leads to word 3: the
    // operand of pushint in one case, the end of the code in the next. "jump -3" leads to -1. A
    // handler range may end at the code size, 1 for a lone returnvoid, but its target may not, as
    // no instruction starts there.
    const Case cases[] = {
        {"jump 0\nreturnvoid", nullptr},
        {"l: jump l", nullptr},
        {"lessthan.1\nlessthan.10\nreturnvalue", nullptr}, // unlisted kinds are valid: generic compare
        {"l: ifistype Object l\nreturnvoid", nullptr},     // the offset is the last operand
        {"jump 1\npushint 5\nreturnvoid", "branch target not an instruction start"}, // into an operand
        {"jump 1\nreturnvoid", "branch target not an instruction start"},            // past the end
        {"jump -3\nreturnvoid", "branch target not an instruction start"},           // before the start
        {"l: lookupswitch l 1\nreturnvoid", "switch case target not an instruction start"},
        {"l: lookupswitch 5 l\nreturnvoid", "switch default target not an instruction start"},
        {"returnvoid\n.handler 0 2 0", "handler range outside the code"},
        {"returnvoid\n.handler 1 0 0", "handler range outside the code"},
        {"returnvoid\n.handler 0 1 1", "handler target not an instruction start"},
        {"pushint 1\nreturnvalue\n.handler 0 1 1", "handler target not an instruction start"},
        {"returnvoid\n.word 0x62", "operand cut at the end"}, // getlocal without its register
        {"returnvoid\n.word 0x1B\n.word 0", "operand cut at the end"},
        {"returnvoid\n.word 0x1B\n.word 0\n.word 1\n.word 0", "operand cut at the end"}, // a case short
        {"pushint 1\nl: iftrue l", "last instruction falls through"},
        {"pushint 1", "last instruction falls through"},
        {"", "empty code"},
        {".word 0x102\nreturnvoid", "bits above the opcode byte of an opcode that reads no hint"},
        {"add.2\nreturnvalue", "bits above the opcode byte of an opcode that reads no hint"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        std::string problem;
        // The verdict and the exact reason are both compared, so code refused for the wrong reason
        // fails too.
        EXPECT_EQ(Valid(c.Text, &problem), c.Problem == nullptr);
        if (c.Problem) EXPECT_EQ(problem, c.Problem);
    }
}

} // namespace
