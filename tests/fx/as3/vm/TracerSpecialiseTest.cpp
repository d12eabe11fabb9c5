// Property access bound at translation time: the word code of small script initialisers, and whole
// compiled programs printing the same with binding on and off.
#include "fx/as3/runner/ScriptRunner.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"

#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/vm/TracedWords.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

class Collect final : public VMOutputSink
{
public:
    void Output(int, const char* text, size_t size) override { Text.append(text, size); }
    std::string Text;
};

// What the native method spread received, call by call.
std::string Received;

void SpreadThunk(const ThunkInfo&, VM&, const Value&, Value& result, unsigned argc, const Value* argv)
{
    Received += "(";
    for (unsigned i = 0; i < argc; ++i)
    {
        const Value& v = argv[i];
        Received += i ? " " : "";
        if (v.GetKind() == Value::kInt)
            Received += std::to_string(v.AsInt());
        else if (v.GetKind() == Value::kNumber)
            Received += std::isnan(v.AsNumber()) ? "NaN" : std::to_string(int(v.AsNumber()));
        else
            Received += v.IsUndefined() ? "undefined" : "?";
    }
    Received += ")";
    result.Assign(Value::GetUndefined());
}

// Final class Spread, method spread(a, b:Number, c = 10): minimum 1, maximum 3, one explicit default.
const TypeInfo* const SpreadArgs[] = {nullptr, nullptr, LsTest::Stub::Number.Type, nullptr};
const NativeDefault SpreadDefaults[] = {{AbcConst_Double, 1}};
const ThunkInfo SpreadMethods[] = {
    {SpreadThunk, SpreadArgs, "spread", nullptr,
     (1u << ThunkInfo::MinArgsShift) | (3u << ThunkInfo::MaxArgsShift) | (1u << ThunkInfo::OmittedShift),
     SpreadDefaults},
};
const TypeInfo SpreadType = {TypeInfo::Flag_Native | TypeInfo::Flag_Final,
                             0,
                             0,
                             0,
                             1,
                             0,
                             0,
                             "Spread",
                             "",
                             LsTest::Stub::Object.Type,
                             nullptr};
const ClassInfo SpreadClass = {&SpreadType, nullptr, nullptr, nullptr, SpreadMethods, nullptr};

// Script traits: var a:int, var b:int = 7, get g and set g, function f(int, int, int = 5), var k:Class.
class SpecialiseWords : public LsTest::MachineFixture
{
protected:
    std::string Words(const std::vector<uint8_t>& code, bool specialise = true)
    {
        // A fresh machine each time: class C is defined once per domain.
        M.reset();
        M = std::make_unique<LsTest::Machine>();
        Vm().SetSpecialising(specialise);
        if (!M->Make(SpreadClass)) return "no native class";
        LsTest::AbcAssembler a;
        const uint32_t intType = a.PublicName("int"); // multiname 1
        const uint32_t nameA = a.PublicName("a");     // 2
        const uint32_t nameB = a.PublicName("b");     // 3
        const uint32_t nameG = a.PublicName("g");     // 4
        a.PublicName("NaN");                          // 5
        a.PublicName("undefined");                    // 6
        const uint32_t seven = a.Int(7);
        const uint32_t getter = a.Method({.ParamTypes = {}, .ReturnType = intType});
        const uint32_t setter = a.Method({.ParamTypes = {intType}});
        LsTest::AbcBodyLayout getBody;
        getBody.Method = getter;
        getBody.Code = {0x24, 0x05, 0x48}; // pushbyte 5, returnvalue
        a.Body(getBody);
        LsTest::AbcBodyLayout setBody;
        setBody.Method = setter;
        setBody.Locals = 2;
        a.Body(setBody);
        const uint32_t nameF = a.PublicName("f");              // 7
        const uint32_t classType = a.PublicName("Class");      // 8
        const uint32_t nameK = a.PublicName("k");              // 9
        const uint32_t objectName = a.PublicName("Object");    // 10
        const uint32_t nameC = a.PublicName("C");              // 11
        a.PublicName("Spread");                                // 12
        a.PublicName("spread");                                // 13
        a.MultinameL(a.NamespaceSet({a.Namespace(0x16, "")})); // 14: a run-time name
        const uint32_t five = a.Int(5);
        const uint32_t f = a.Method({.ParamTypes = {intType, intType, intType}, .Options = {{five, 0x03}}});
        LsTest::AbcBodyLayout fBody;
        fBody.Method = f;
        fBody.Locals = 4;
        a.Body(fBody);
        LsTest::AbcBodyLayout body;
        body.Method = a.Method({});
        body.MaxStack = 6;
        body.Locals = 2;
        body.MaxScope = 2;
        body.Code = code;
        a.Body(body);
        // Class C: its class object exists only once the script's newclass ran.
        const uint32_t cInit = a.Method({});
        const uint32_t cStatic = a.Method({});
        a.Body(cInit, 1, 1);
        a.Body(cStatic, 1, 1);
        const uint32_t classC =
            a.Class({.Name = nameC, .SuperName = objectName, .Init = cInit, .StaticInit = cStatic});
        a.Script(body.Method, {LsTest::AbcTraitLayout::Slot(nameA, 1, intType),
                               LsTest::AbcTraitLayout::Slot(nameB, 2, intType, seven, 0x03),
                               LsTest::AbcTraitLayout::Getter(nameG, 1, getter),
                               LsTest::AbcTraitLayout::Setter(nameG, 2, setter),
                               LsTest::AbcTraitLayout::Method(nameF, 3, f),
                               LsTest::AbcTraitLayout::Slot(nameK, 3, classType),
                               LsTest::AbcTraitLayout::Class(nameC, 4, classC)});
        const LsTest::TracedWords traced = LsTest::TraceScriptWords(Vm(), a, 3);
        Thrown = traced.Thrown;
        // The header line is not what these cases are about.
        return traced.Words.substr(traced.Words.find('\n') + 1);
    }

    std::string Thrown; // what the initialiser threw
};

TEST_F(SpecialiseWords, Goldens)
{
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Code;
        const char* Words;
    };
    // Each case's code is followed by returnvoid. Slot a is index 3 (operand 4), b
    // index 4; the getter sits at vtable index 3 and its setter one on.
    const Case cases[] = {
        {"a declared slot reads by its index plus one",
         {0xD0, 0x30, 0x64, 0x66, 0x02, 0x29},
         "     0  getlocal0_lent\n"
         "     2  pushscope_lent\n"
         "     3  getglobalscope\n"
         "     4  getslotindex slot 4\n"
         "     6  pop\n"
         "     7  returnvoid\n"},
        {"a getter is a vtable call with no arguments",
         {0xD0, 0x30, 0x64, 0x66, 0x04, 0x29},
         "     0  getlocal0_lent\n"
         "     2  pushscope_lent\n"
         "     3  getglobalscope\n"
         "     4  callmethod_vt 3 0 0\n"
         "     8  pop\n"
         "     9  returnvoid\n"},
        {"a setter is a vtable call one place on, one argument, its result popped",
         {0xD0, 0x30, 0x64, 0x24, 0x03, 0x61, 0x04},
         "     0  getlocal0_lent\n"
         "     2  pushscope_lent\n"
         "     3  getglobalscope\n"
         "     4  pushint 3\n"
         "     6  callmethod_vt 4 1 1\n"
         "    10  pop\n"
         "    11  returnvoid\n"},
        {"NaN and undefined are constants",
         {0xD0, 0x30, 0x60, 0x05, 0x29, 0x60, 0x06, 0x29},
         "     0  getlocal0_lent\n"
         "     2  pushscope_lent\n"
         "     3  pushdouble nan\n"
         "     5  pop\n"
         "     6  pushundefined\n"
         "     7  pop\n"
         "     8  returnvoid\n"},
        {"findpropstrict and getproperty of one name read as one getlex",
         {0xD0, 0x30, 0x5D, 0x03, 0x66, 0x03, 0x29},
         "     0  getlocal0_lent\n"
         "     2  pushscope_lent\n"
         "     3  getscopeobject 0\n"
         "     5  getslotindex slot 5\n"
         "     7  pop\n"
         "     8  returnvoid\n"},
        {"a method call given every declared argument binds to the vtable",
         {0xD0, 0x30, 0x64, 0x24, 0x01, 0x24, 0x02, 0x24, 0x03, 0x4F, 0x07, 0x03},
         "     0  getlocal0_lent\n"
         "     2  pushscope_lent\n"
         "     3  getglobalscope\n"
         "     4  pushint 1\n"
         "     6  pushint 2\n"
         "     8  pushint 3\n"
         "    10  callmethod_vt 5 3 3\n"
         "    14  pop\n"
         "    15  returnvoid\n"},
        // this as the receiver: pushed uncounted, and the call knows it; a read of a slot between
        // the two may raise, and leaves both as they are.
        {"a method call on this given its arguments as constants takes this lent",
         {0xD0, 0x30, 0xD0, 0x24, 0x01, 0x24, 0x02, 0x24, 0x03, 0x4F, 0x07, 0x03},
         "     0  getlocal0_lent\n"
         "     2  pushscope_lent\n"
         "     3  getlocal0_lent\n"
         "     5  pushint 1\n"
         "     7  pushint 2\n"
         "     9  pushint 3\n"
         "    11  callmethod_vt_lent 5 3 3\n"
         "    15  pop\n"
         "    16  returnvoid\n"},
        {"a slot read between this and its call keeps this counted",
         {0xD0, 0x30, 0xD0, 0x64, 0x66, 0x02, 0x24, 0x02, 0x24, 0x03, 0x4F, 0x07, 0x03},
         "     0  getlocal0_lent\n"
         "     2  pushscope_lent\n"
         "     3  getlocal 0\n"
         "     5  getglobalscope\n"
         "     6  getslotindex slot 4\n"
         "     8  pushint 2\n"
         "    10  pushint 3\n"
         "    12  callmethod_vt 5 3 3\n"
         "    16  pop\n"
         "    17  returnvoid\n"},
        // The call site's own count stays the bound count.
        {"a method call leaving out the default 5 passes three arguments, bound count 2",
         {0xD0, 0x30, 0x64, 0x24, 0x01, 0x24, 0x02, 0x4F, 0x07, 0x02},
         "     0  getlocal0_lent\n"
         "     2  pushscope_lent\n"
         "     3  getglobalscope\n"
         "     4  pushint 1\n"
         "     6  pushint 2\n"
         "     8  pushint 5\n"
         "    10  callmethod_vt 5 3 2\n"
         "    14  pop\n"
         "    15  returnvoid\n"},
        // The frame push of the generic call checks the count.
        {"a method call missing a required argument stays by name and raises at run time",
         {0xD0, 0x30, 0x64, 0x24, 0x01, 0x4F, 0x07, 0x01},
         "ArgumentError 1063"},
        // Without a scope the name is found through the loaded scripts: a variable, even one typed
        // Class, is read when the code runs (it may be assigned again); the global's class slot
        // Object is read-only, so its class is a constant.
        {"a var typed Class is read at run time",
         {0x64, 0x60, 0x0A, 0x61, 0x09, 0x60, 0x09, 0x29},
         "     0  getglobalscope\n"
         "     1  pushconstant object Object\n"
         "     3  setslotindex slot 6\n"
         "     5  getlex \"k\"\n"
         "     7  pop\n"
         "     8  returnvoid\n"},
        // The script is running its initialiser: C's class object is made only by its newclass.
        {"a class still initialising keeps getlex",
         {0x60, 0x0B, 0x29},
         "     0  getlex \"C\"\n"
         "     2  pop\n"
         "     3  returnvoid\n"},
        // An Array read by a number goes by element; a string, or an untyped receiver, by name.
        {"a number on an Array reads the element",
         {0x56, 0x00, 0x24, 0x01, 0x66, 0x0E, 0x29},
         "     0  newarray 0\n"
         "     2  pushint 1\n"
         "     4  getindexed\n"
         "     5  pop\n"
         "     6  returnvoid\n"},
        {"a string on an Array stays by name",
         {0x56, 0x00, 0x2C, 0x01, 0x66, 0x0E, 0x29},
         "     0  newarray 0\n"
         "     2  pushstring \"int\"\n"
         "     4  getproperty [name]\n"
         "    10  pop\n"
         "    11  returnvoid\n"},
        {"a number on an untyped value stays by name",
         {0xD0, 0x24, 0x01, 0x66, 0x0E, 0x29},
         "     0  getlocal 0\n"
         "     2  pushint 1\n"
         "     4  getproperty [name]\n"
         "    10  pop\n"
         "    11  returnvoid\n"},
        // The find of a gives the global object; b is read from it, not a.
        {"findpropstrict a then getproperty b reads b",
         {0xD0, 0x30, 0x5D, 0x02, 0x66, 0x03, 0x29},
         "     0  getlocal0_lent\n"
         "     2  pushscope_lent\n"
         "     3  getscopeobject 0\n"
         "     5  getslotindex slot 5\n"
         "     7  pop\n"
         "     8  returnvoid\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> code = c.Code;
        code.push_back(0x47);
        const std::string words = Words(code);
        EXPECT_EQ(Thrown.empty() ? words : Thrown, c.Words);
    }
}

TEST_F(SpecialiseWords, ABackEdgeThatChangesABoundReceiverTranslatesByName)
{
    // local1 = this (the script global, whose slot a binds), jump L; back: local1 = 10;
    // L: local1.a, then back unless local1 is 10 already. The back edge arrives after L was traced:
    // its int must not reach a slot index bound to the global.
    const std::vector<uint8_t> code = {
        0xD0, 0x30, 0xD0, 0x63, 0x01, // getlocal0, pushscope, getlocal0, setlocal1
        0x10, 0x05, 0x00, 0x00,       // jump L
        0x09, 0x24, 0x0A, 0x63, 0x01, // back: label, pushbyte 10, setlocal1
        0x62, 0x01, 0x66, 0x02, 0x29, // L: getlocal1, getproperty a, pop
        0x62, 0x01, 0x24, 0x0A,       // getlocal1, pushbyte 10
        0x19, 0x04, 0x00, 0x00,       // ifstricteq end
        0x10, 0xEA, 0xFF, 0xFF,       // jump back
        0x47};                        // end: returnvoid
    const std::string words = Words(code);
    EXPECT_EQ(Thrown, "ReferenceError 1069");
    EXPECT_EQ(words.find("getslotindex"), std::string::npos) << words;
    EXPECT_NE(words.find("getproperty"), std::string::npos) << words;
}

TEST_F(SpecialiseWords, NativeCallsGetTheThunksCountsAndDefaults)
{
    // s = new Spread() as Spread; s.spread(7); then the calls of the case and returnvoid.
    auto code = [](std::vector<uint8_t> calls)
    {
        std::vector<uint8_t> c = {0x60, 0x0C, 0x42, 0x00, 0x80, 0x0C, 0xD5,
                                  0xD1, 0x24, 0x07, 0x4F, 0x0D, 0x01};
        c.insert(c.end(), calls.begin(), calls.end());
        c.push_back(0x47);
        return c;
    };
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Calls;
        const char* Received;
        const char* Thrown;
        std::string Bound; // the bound words from the push of 7
    };
    // Every case first calls spread(7): its words are followed by the return, or by the throw that
    // stands in for a call that cannot succeed.
    const std::string first = "     8  pushint 7\n"
                              "    10  pushdouble nan\n"
                              "    12  pushdouble 10\n"
                              "    14  callmethod_vt 3 3 1\n"
                              "    18  pop\n";
    const std::string thrown = first + "    19  pushconstant object ArgumentError\n"
                                       "    21  throw\n";
    const Case cases[] = {
        {"one argument: the Number parameter gets NaN, the explicit default 10",
         {},
         "(7 NaN 10)",
         "",
         first + "    19  returnvoid\n"},
        // The first call runs before the second throws.
        {"too few raise 1063 when the call runs, not when it is translated",
         {0xD1, 0x4F, 0x0D, 0x00},
         "(7 NaN 10)",
         "ArgumentError 1063",
         thrown},
        {"too many raise 1063 as well",
         {0xD1, 0x24, 1, 0x24, 2, 0x24, 3, 0x24, 4, 0x4F, 0x0D, 0x04},
         "(7 NaN 10)",
         "ArgumentError 1063",
         thrown},
    };
    for (const Case& c : cases)
        for (bool specialise : {true, false})
        {
            SCOPED_TRACE(std::string(c.Name) + (specialise ? ", bound" : ", by name"));
            Received.clear();
            const std::string words = Words(code(c.Calls), specialise);
            EXPECT_EQ(Received, c.Received);
            EXPECT_EQ(Thrown, c.Thrown);
            const size_t push = words.find("pushint 7");
            ASSERT_NE(push, std::string::npos) << words;
            // The class slot is read-only: Spread is a constant and "as Spread" after new Spread
            // goes away, so the calls start at word 8.
            if (specialise)
            {
                EXPECT_EQ(words.substr(words.rfind('\n', push) + 1), c.Bound);
            }
        }
}

} // namespace

namespace
{

struct Printed
{
    std::string Text;
    int Exit = -1;
};

// The program as a movie runs it: its blocks load and its main timeline class is constructed.
Printed RunProgram(const fs::path& swf, bool specialise)
{
    char* text = nullptr;
    size_t size = 0;
    ScriptRunnerOptions options;
    options.Specialise = specialise;
    options.Out = open_memstream(&text, &size);
    options.Err = std::tmpfile();
    if (!options.Out || !options.Err) return {"", -1};
    Printed printed;
    {
        ScriptRunner runner(options);
        printed.Exit = runner.RunFile(swf.c_str());
    }
    std::fclose(options.Out);
    std::fclose(options.Err);
    printed.Text.assign(text, size);
    std::free(text);
    return printed;
}

using SpecialiseOnAndOff = LsTest::KernelFixture;

TEST_F(SpecialiseOnAndOff, EveryFixtureProgramPrintsTheSame)
{
    const fs::path data = fs::path(LS_SOURCE_ROOT) / "tests" / "fx" / "as3" / "vm" / "data";
    size_t programs = 0;
    for (const char* compiler : {"royale", "haxe"})
        for (const auto& entry : fs::directory_iterator(data / compiler))
        {
            if (entry.path().extension() != ".swf") continue;
            SCOPED_TRACE(entry.path().filename().string());
            const Printed bound = RunProgram(entry.path(), true);
            const Printed byName = RunProgram(entry.path(), false);
            EXPECT_EQ(bound.Text, byName.Text);
            EXPECT_EQ(bound.Exit, byName.Exit);
            programs += !bound.Text.empty();
        }
    // Those whose work waits for frames or display members print nothing; they still must agree.
    EXPECT_GE(programs, 5u);
}

} // namespace
