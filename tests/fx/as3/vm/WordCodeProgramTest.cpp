// The compiled benchmark programs (intloop and calls, from the AS3 and Haxe compilers; blocks in
// corpus/AbcLoad) with their methods filled with the word code the tracer emits for typed code: each
// method returns what the same function gives in C++.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCodeValidator.h"

#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/StubClasses.h"
#include "tests/fx/as3/support/WordCodeAssembler.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

const fs::path Blocks = fs::path(LS_SOURCE_ROOT) / "tests" / "fx" / "as3" / "vm" / "corpus" / "AbcLoad";

// The remainder is taken in every round, so s stays below 1000003 and the sum fits an int32_t for
// the sizes used: at n = 200000 it is under 2.5 million. For n = 3, s goes 0, 7, 21.
int32_t IntLoop(int32_t n)
{
    int32_t s = 0;
    for (int32_t i = 0; i < n; ++i)
        s = (s + i * 7) % 1000003;
    return s;
}
[[gnu::noinline]] int32_t Fib(int32_t n)
{
    return n < 2 ? n : Fib(n - 1) + Fib(n - 2);
}
// The same arithmetic as LoopCode and MixCode together. For n = 5, s goes 0, 1, 33, 1026, 31810.
int32_t CallLoop(int32_t n)
{
    int32_t s = 0;
    for (int32_t i = 0; i < n; ++i)
        s = (s * 31 + i) % 65521;
    return s;
}

// Register 0 is this, 1 the first parameter; the loops keep s in 2 and i in 3.
const char* const RunCode = R"(
        pushint 0
        setlocal2
        pushint 0
        setlocal3
        jump cond
loop:   getlocal2
        getlocal3
        pushint 7
        multiply_int
        add_int
        pushint 1000003
        modulo
        convert_i 0
        setlocal2
        inclocal_int 3
cond:   getlocal3
        getlocal1
        iflt.int loop
        getlocal2
        returnvalue)";

// $fib stands for the virtual-table index that Bind fills in. The receiver goes on the stack
// before the argument, and the result of the first call stays there while the second is prepared:
// that result, this, n and 2 are the four values for which Fill's .maxstack 4 has to leave room.
const char* const FibCode = R"(
        getlocal1
        pushint 2
        iflt.int small
        getlocal0
        getlocal1
        decrement_int
        callmethod_vt $fib 1 1
        getlocal0
        getlocal1
        pushint 2
        subtract_int
        callmethod_vt $fib 1 1
        add_int
        returnvalue
small:  getlocal1
        returnvalue)";

// Computes (local 1 * 31 + local 2) % 65521. convert_i makes the remainder an int again, which
// multiply_int works on in the next round and Call requires of the final result.
const char* const MixCode = R"(
        getlocal1
        pushint 31
        multiply_int
        getlocal2
        add_int
        pushint 65521
        modulo
        convert_i 0
        returnvalue)";

// The jump to cond tests before the first round, so n = 0 returns 0 without calling mix. Register
// 0 is pushed below the two arguments as the receiver.
const char* const LoopCode = R"(
        pushint 0
        setlocal2
        pushint 0
        setlocal3
        jump cond
loop:   getlocal0
        getlocal2
        getlocal3
        callmethod_vt $mix 2 2
        setlocal2
        inclocal_int 3
cond:   getlocal3
        getlocal1
        iflt.int loop
        getlocal2
        returnvalue)";

// Parameter: the compiler's suffix of the block names ("" for the AS3 compiler, "-hx" for Haxe).
class WordCodePrograms : public LsTest::HeapFixture, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        LsTest::HeapFixture::SetUp();
        M = std::make_unique<LsTest::Machine>();
        M->Make(LsTest::Stub::MovieClip);
    }
    // The order matters. A failed test may leave frames or an exception behind; these, the
    // instance and the file are let go while the machine still exists. The ABC block is released
    // after the machine that loaded it, and the heap goes last.
    void TearDown() override
    {
        while (Vm().GetCallStackSize())
            Vm().PopFrame();
        Vm().ClearException();
        Instance.Assign(Value::GetUndefined());
        File = nullptr;
        Asm.reset();
        M.reset();
        Abc.Clear();
        LsTest::HeapFixture::TearDown();
    }
    VM& Vm() { return M->GetVM(); }

    // Loads the block and makes an instance of its class named className.
    void Load(const std::string& block, const char* className)
    {
        std::ifstream in(Blocks / block, std::ios::binary);
        Bytes.assign(std::istreambuf_iterator<char>(in), {});
        Abc.Adopt(new AbcFile);
        ASSERT_TRUE(Abc->Read(Bytes.data(), Bytes.size())) << block;
        File = Vm().LoadFile(*Abc, *Vm().GetUserAppDomain(), false);
        ASSERT_TRUE(File);
        Asm = std::make_unique<LsTest::WordCodeAssembler>(Vm());
        for (uint64_t i = 0; i < File->GetClassCount(); ++i)
            if (std::string(File->GetClass(i).GetName().ToCStr()) == className)
            {
                // The cast relies on the classes of a loaded file being user-defined ones.
                auto& ct = static_cast<ClassTraits::UserDefined&>(File->GetClass(i));
                // The class object has to be made before an instance can be.
                ASSERT_TRUE(ct.MakeClass(&File->GetScript(File->GetScriptCount() - 1), nullptr, 0));
                Instance = M->New(ct);
            }
        // Also catches a block that lacks the class, where the loop ends with Instance still
        // undefined.
        ASSERT_TRUE(Instance.IsObject() && Instance.GetObject()) << "no " << className;
        Traits_ = &Vm().GetInstanceTraitsOfValue(Instance);
    }
    // The virtual-table index and body of a method of the instance.
    void Method(const char* name, uint32_t& vindex, uint32_t& body)
    {
        // Goes from the name to its slot, from the slot to the virtual-table index, and from that
        // entry to the method's body. vindex is what callmethod_vt takes as its operand; body is
        // what Fill and Call take.
        const int64_t* slot = Traits_->GetSlots().FindNameIndex(M->Str(name).GetNode());
        ASSERT_NE(slot, nullptr) << name;
        vindex = uint32_t(Traits_->GetSlotInfo(*slot).GetValueInd());
        const Value& entry = Traits_->GetVTable().GetRaw(int32_t(vindex));
        // The payload is read as a method index below, which is right only for an entry of this
        // kind.
        ASSERT_EQ(entry.GetKind(), Value::kMethodInd);
        body = uint32_t(File->GetBodyIndexOfMethod(entry.GetPayload().W0.Index));
    }
    // Fills body with code, as the tracer would: checked, with room for four registers.
    void Fill(uint32_t body, const std::string& code)
    {
        // The prefix allows four stack values, the depth FibCode reaches; code that goes deeper
        // needs a larger number here.
        ASSERT_TRUE(Asm->Fill(*File, body, ".maxstack 4\n" + code)) << Asm->GetError();
        MethodBodyInfo& info = File->GetMethodBodyInfo(body);
        if (info.LocalCount < 4) info.LocalCount = 4; // a compiler that keeps the loop variables elsewhere
        WordCodeValidator v;
        ASSERT_TRUE(v.Validate(info.Code.GetDataPtr(), info.Code.GetSize(), nullptr, 0)) << v.GetProblem();
    }
    int32_t Call(uint32_t body, int32_t arg)
    {
        Value result, args[1];
        args[0].SetInt(arg);
        EXPECT_TRUE(Vm().AddFrame(Value(), *File, int32_t(body), &result, &File->GetScript(0), nullptr, 0,
                                  Traits_, Instance, 1, args, true));
        Vm().InterpretLoop(1);
        EXPECT_FALSE(Vm().IsException());
        // The kind is checked as well as the value, so a method that returns the right number as a
        // double fails.
        EXPECT_EQ(result.GetKind(), Value::kInt);
        return result.AsInt();
    }

    std::unique_ptr<LsTest::Machine> M;
    std::unique_ptr<LsTest::WordCodeAssembler> Asm;
    std::vector<uint8_t> Bytes;
    Ptr<AbcFile> Abc;
    SPtr<VMAbcFile> File;
    Value Instance;
    Traits* Traits_ = nullptr;
};

// Replaces each occurrence of name, so both calls in FibCode get the index: with 7, "callmethod_vt
// $fib 1 1" becomes "callmethod_vt 7 1 1". The search starts again from the beginning after a
// replacement and ends because the digits put in cannot contain a name with a $. An empty name
// would never end.
std::string Bind(std::string text, const char* name, uint32_t value)
{
    for (size_t at; (at = text.find(name)) != std::string::npos;)
        text.replace(at, std::string(name).size(), std::to_string(value));
    return text;
}

TEST_P(WordCodePrograms, IntLoopReturnsTheChecksumOfCpp)
{
    // For the Haxe run this gives intloop-hx.swf-0.abc.
    Load(std::string("intloop") + GetParam() + ".swf-0.abc", "IntLoop");
    uint32_t run = 0, body = 0;
    Method("run", run, body);
    Fill(body, RunCode);
    // 0 skips the loop, 1 runs it once, and 1000 already takes s past the modulus: the plain sum
    // is 3496500, the result 496491.
    for (int32_t n : {0, 1, 1000, 200000})
        EXPECT_EQ(Call(body, n), IntLoop(n)) << n;
}

TEST_P(WordCodePrograms, CallsReturnTheChecksumsOfCpp)
{
    Load(std::string("calls") + GetParam() + ".swf-0.abc", "Calls");
    uint32_t fib = 0, fibBody = 0, mix = 0, mixBody = 0, loop = 0, loopBody = 0;
    // The indices are needed before the bodies can be filled: fib calls itself and loop calls mix.
    Method("fib", fib, fibBody);
    Method("mix", mix, mixBody);
    Method("loop", loop, loopBody);
    Fill(fibBody, Bind(FibCode, "$fib", fib));
    Fill(mixBody, MixCode);
    Fill(loopBody, Bind(LoopCode, "$mix", mix));
    // 0 and 1 take the branch to small, 2 makes the first recursive calls, and 15 gives 610.
    for (int32_t n : {0, 1, 2, 15})
        EXPECT_EQ(Call(fibBody, n), Fib(n)) << n;
    for (int32_t n : {0, 5, 10000})
        EXPECT_EQ(Call(loopBody, n), CallLoop(n)) << n;
}

INSTANTIATE_TEST_SUITE_P(Compilers, WordCodePrograms, ::testing::Values("", "-hx"));

} // namespace
