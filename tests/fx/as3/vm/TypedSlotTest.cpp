// Slot reads and writes by index on a class with a slot of every data kind: whatever the value, the
// result (or the error) is the one the same access by name gives.
#include "LoadedFileFixture.h"

#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/Traits.h"

#include "tests/fx/as3/support/WordCodeAssembler.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone::Fx::AS3;

namespace
{

using LsTest::Bool;
using LsTest::Int;
using LsTest::Null;
using LsTest::Number;
using LsTest::UInt;

const char* const SlotNames[] = {"i", "u", "n", "b", "o", "a", "s", "c"};

class TypedSlot : public LsTest::LoadedFileFixture
{
protected:
    void SetUp() override
    {
        LoadedFileFixture::SetUp();
        LsTest::AbcAssembler a;
        for (uint32_t i = 0; i < 2; ++i)
        {
            Methods[i] = a.Method({{0, 0}});
            a.Body(Methods[i], BodyStack, BodyLocals, BodyScope);
        }
        for (const char* name : SlotNames)
            Names[name] = a.PublicName(name);
        const uint32_t object = a.PublicName("Object");
        // One slot per binding kind; c is a read-only int.
        const LsTest::AbcTraits members = {
            LsTest::AbcTraitLayout::Slot(Names["i"], 1, a.PublicName("int")),
            LsTest::AbcTraitLayout::Slot(Names["u"], 2, a.PublicName("uint")),
            LsTest::AbcTraitLayout::Slot(Names["n"], 3, a.PublicName("Number")),
            LsTest::AbcTraitLayout::Slot(Names["b"], 4, a.PublicName("Boolean")),
            LsTest::AbcTraitLayout::Slot(Names["o"], 5, object),
            LsTest::AbcTraitLayout::Slot(Names["a"], 6, 0),
            LsTest::AbcTraitLayout::Slot(Names["s"], 7, a.PublicName("String")),
            LsTest::AbcTraitLayout::Const(Names["c"], 8, a.PublicName("int"), a.Int(5), 0x03),
        };
        const uint32_t iinit = a.Method({}), cinit = a.Method({});
        a.Body(iinit, BodyStack, BodyLocals, BodyScope);
        a.Body(cinit, BodyStack, BodyLocals, BodyScope);
        const uint32_t name = a.PublicName("T");
        a.Class({name, object, 0x01, {}, {}, iinit, members, cinit, {}});
        const uint32_t init = a.Method({});
        a.Body(init, BodyStack, BodyLocals, BodyScope);
        a.Script(init, {LsTest::AbcTraitLayout::Class(name, 1, 0)});
        ASSERT_NO_FATAL_FAILURE(Load(a));
        auto* ct = static_cast<ClassTraits::UserDefined*>(File->FindClassOfIndex(0));
        ASSERT_TRUE(ct->MakeClass(&File->GetScript(0), nullptr, 0));
        Type = ct;
    }
    void Release() override { Assemblers.clear(); }

    // Stores v into the named slot of a fresh T and reads it back, by slot index or by name; the
    // value read, or the error class and id.
    std::string StoreAndRead(const char* slot, const Value& v, bool byIndex)
    {
        const Value t = M->New(*Type);
        int64_t index = -1;
        EXPECT_NE(Vm().FindFixedProperty(Type->GetInstanceTraits(), M->Name(slot), index, nullptr), nullptr);
        const std::string ref =
            byIndex ? "slotindex " + std::to_string(index + 1) : std::string("property $") + slot;
        const uint32_t body = BodyOf(Methods[byIndex]);
        Assemblers.push_back(std::make_unique<LsTest::WordCodeAssembler>(Vm()));
        LsTest::WordCodeAssembler& w = *Assemblers.back();
        for (const auto& [n, i] : Names)
            w.Bind(n, uint64_t(i));
        EXPECT_TRUE(w.Fill(*File, body,
                           "getlocal1\ngetlocal2\nset" + ref + "\ngetlocal1\nget" + ref + "\nreturnvalue"))
            << w.GetError();
        Result.Assign(Value::GetUndefined());
        Value args[2] = {t, v};
        const Value self = Value::ConstructObject(&File->GetScript(0));
        EXPECT_TRUE(Vm().AddFrame(Value(), *File, int32_t(body), &Result, &File->GetScript(0), nullptr, 0,
                                  &File->GetScript(0).GetTraits(), self, 2, args, true));
        Vm().InterpretLoop(1);
        if (Vm().IsException())
        {
            const LsTest::PendingError e = LsTest::TakePendingError(Vm());
            return e.ClassName + " " + std::to_string(e.Id);
        }
        // The kind and, for Numbers, the bits: -0 and NaN must come back as they went in.
        std::string text = std::to_string(int(Result.GetKind())) + " " + Text(Result);
        if (Result.GetKind() == Value::kNumber)
        {
            uint64_t bits = 0;
            const double d = Result.AsNumber();
            std::memcpy(&bits, &d, sizeof bits);
            text += " " + std::to_string(bits);
        }
        return text;
    }

    ClassTraits* Type = nullptr;
    uint32_t Methods[2] = {};
    std::map<std::string, uint32_t> Names;
    std::vector<std::unique_ptr<LsTest::WordCodeAssembler>> Assemblers;
};

TEST_F(TypedSlot, ByIndexAgreesWithByNameForEveryKindOfSlotAndValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Value values[] = {
        Int(-5),
        Int(INT32_MIN),
        UInt(4294967295u),
        Number(-0.0),
        Number(2.5),
        Number(-2147483648.9), // still int range after truncation
        Number(2147483648.0),  // wraps to INT32_MIN
        Number(-1e20),
        Number(nan),
        Number(std::numeric_limits<double>::infinity()),
        Bool(true),
        Str("12"),
        Null(),
        Value(), // undefined: null in an Object slot, kept in an untyped one
        M->New(*Type),
    };
    for (const char* slot : SlotNames)
        for (const Value& v : values)
        {
            SCOPED_TRACE(std::string(slot) + " = " + Text(v));
            const std::string byName = StoreAndRead(slot, v, false);
            EXPECT_EQ(StoreAndRead(slot, v, true), byName);
            if (std::string(slot) == "c")
            {
                EXPECT_EQ(byName, "ReferenceError 1074");
            }
        }
}

} // namespace
