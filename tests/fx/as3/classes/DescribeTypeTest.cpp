// describeType of script classes: the interfaces through the bases, constructor and method
// signatures, declaredBy of overrides, accessor types, member metadata, and the stop at a parameter
// type no class answers.
#include "ClassesFixture.h"

#include "fx/as3/classes/XML.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/VMAbcFile.h"

#include "tests/fx/as3/support/AbcAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

class DescribeScriptClasses : public LsTest::ClassesFixture
{
protected:
    void SetUp() override
    {
        LsTest::ClassesFixture::SetUp();
        Classes::GetXMLSettings(Vm()).PrettyPrinting = false;
        LsTest::AbcAssembler a;
        const uint32_t pub = a.Namespace(0x16, "");
        const uint32_t priv = a.Namespace(0x05, "File.as$1");
        const uint32_t set = a.NamespaceSet({pub});
        auto name = [&](const char* n) { return a.PublicName(n); };
        auto body = [&](const LsTest::AbcMethodLayout& layout)
        {
            const uint32_t m = a.Method(layout);
            a.Body(m, 4, 4, 2);
            return m;
        };
        const uint32_t none = body({});
        const uint32_t object = name("Object");
        const uint32_t integer = name("int");
        const uint32_t text = name("String");
        const uint32_t number = name("Number");
        const uint32_t boolean = name("Boolean");

        // [Meta(k="v", "bare")] and [Plain]
        const uint32_t meta =
            a.Metadata({a.String("Meta"), {{a.String("k"), a.String("v")}, {0, a.String("bare")}}});
        const uint32_t plain = a.Metadata({a.String("Plain"), {}});

        // interface I; interface J extends I (by its instance record's interface list).
        a.Class({name("I"), 0, 0x05, {}, {}, none, {}, none, {}});
        a.Class({name("J"), 0, 0x05, {}, {a.Multiname(a.String("I"), set)}, none, {}, none, {}});

        // class Base implements J: Base(a:int, b:String = "x"), run(o:Base, s:String = "y"):Boolean,
        // a getter g:int, a setter s:Number, a variable v:String with metadata, an untyped variable u,
        // a constant c:Class and a private method.
        LsTest::AbcTraitLayout run = LsTest::AbcTraitLayout::Method(
            name("run"), 1, body({{name("Base"), text}, boolean, 0, 0, {{a.String("y"), 0x01}}}));
        run.KindByte |= 0x40;
        run.Metadata = {meta, plain};
        LsTest::AbcTraitLayout v = LsTest::AbcTraitLayout::Slot(name("v"), 1, text);
        v.KindByte |= 0x40;
        v.Metadata = {plain};
        a.Class({name("Base"),
                 object,
                 0x01,
                 {},
                 {a.Multiname(a.String("J"), set)},
                 body({{integer, text}, 0, 0, 0, {{a.String("x"), 0x01}}}),
                 {run, v, LsTest::AbcTraitLayout::Slot(name("u"), 2, 0),
                  LsTest::AbcTraitLayout::Const(name("c"), 3, name("Class")),
                  LsTest::AbcTraitLayout::Getter(name("g"), 2, body({{}, integer})),
                  LsTest::AbcTraitLayout::Setter(name("s"), 3, body({{number}, 0})),
                  LsTest::AbcTraitLayout::Method(a.QName(priv, a.String("hidden")), 4, none)},
                 none,
                 {}});

        // [Tagged] class Sub extends Base: no constructor parameters, run overridden, a static
        // constant k:int with [Static].
        LsTest::AbcTraitLayout again = LsTest::AbcTraitLayout::Method(
            name("run"), 1, body({{name("Base"), text}, boolean, 0, 0, {{a.String("z"), 0x01}}}));
        again.KindByte |= 0x20;
        LsTest::AbcTraitLayout k = LsTest::AbcTraitLayout::Const(name("k"), 1, integer);
        k.KindByte |= 0x40;
        k.Metadata = {a.Metadata({a.String("Static"), {}})};
        a.Class({name("Sub"), name("Base"), 0x01, {}, {}, none, {again}, none, {k}});
        const uint32_t tagged = a.Metadata({a.String("Tagged"), {}});

        // class Broken: its method takes a type that no class answers.
        a.Class({name("Broken"),
                 object,
                 0x01,
                 {},
                 {},
                 none,
                 {LsTest::AbcTraitLayout::Method(name("take"), 1, body({{name("Missing")}, 0}))},
                 none,
                 {}});

        LsTest::AbcTraits script;
        const char* classes[] = {"I", "J", "Base", "Sub", "Broken"};
        for (uint32_t i = 0; i < 5; ++i)
        {
            script.push_back(LsTest::AbcTraitLayout::Class(name(classes[i]), i + 1, i));
            if (i != 3) continue;
            script.back().KindByte |= 0x40;
            script.back().Metadata = {tagged};
        }
        a.Script(none, script);

        Bytes = a.Build();
        Abc.Adopt(new AbcFile());
        ASSERT_TRUE(Abc->Read(Bytes.data(), Bytes.size()));
        File = Vm().LoadFile(*Abc, *Vm().GetUserAppDomain(), false);
        ASSERT_TRUE(File);
        for (uint32_t i = 0; i < 5; ++i)
        {
            auto* ct = static_cast<ClassTraits::UserDefined*>(File->FindClassOfIndex(i));
            ASSERT_NE(ct, nullptr) << classes[i];
            ASSERT_TRUE(ct->MakeClass(&File->GetScript(0), nullptr, 0)) << classes[i];
            Types.push_back(ct);
        }
    }
    void TearDown() override
    {
        Vm().ClearException();
        Types.clear();
        File = nullptr;
        Abc = nullptr; // the loaded file keeps its own reference
        LsTest::ClassesFixture::TearDown();
    }

    // The description of class i's instances (its "factory" content under a "type" element).
    std::string Describe(uint32_t i, bool& ok)
    {
        Value r;
        ok = Vm().GetXMLSupport().DescribeType(r, Value::ConstructObject(Types[i]->GetClass()), 0);
        std::string error;
        if (Vm().IsException())
        {
            const LsTest::PendingError e = LsTest::TakePendingError(Vm());
            error = e.ClassName + " #" + std::to_string(e.Id);
        }
        const Value s = Call(r, "toXMLString", {});
        return Text(s) + error;
    }

    std::vector<uint8_t> Bytes;
    Ptr<AbcFile> Abc;
    SPtr<VMAbcFile> File;
    std::vector<ClassTraits*> Types;
};

TEST_F(DescribeScriptClasses, SignaturesInterfacesAndMetadata)
{
    bool ok = false;
    const std::string base = Describe(2, ok);
    EXPECT_TRUE(ok) << base;
    const char* const rows[] = {
        "<implementsInterface type=\"J\"/>",
        "<constructor><parameter index=\"1\" type=\"int\" optional=\"false\"/>"
        "<parameter index=\"2\" type=\"String\" optional=\"true\"/></constructor>",
        "<accessor name=\"s\" access=\"writeonly\" type=\"Number\" declaredBy=\"Base\"/>",
        "<accessor name=\"g\" access=\"readonly\" type=\"int\" declaredBy=\"Base\"/>",
        "<variable name=\"v\" type=\"String\"><metadata name=\"Plain\"/></variable>",
        // The machine types an untyped slot with the class of Class; only a declared Class says so.
        "<variable name=\"u\" type=\"*\"/>",
        "<constant name=\"c\" type=\"Class\"/>",
        "<method name=\"run\" declaredBy=\"Base\" returnType=\"Boolean\">"
        "<parameter index=\"1\" type=\"Base\" optional=\"false\"/>"
        "<parameter index=\"2\" type=\"String\" optional=\"true\"/>"
        // A key index 0 gives an arg with a value only.
        "<metadata name=\"Meta\"><arg key=\"k\" value=\"v\"/><arg value=\"bare\"/></metadata>"
        "<metadata name=\"Plain\"/></method>",
    };
    for (const char* row : rows)
        EXPECT_NE(base.find(row), std::string::npos) << row << "\n" << base;
    EXPECT_EQ(base.find("hidden"), std::string::npos) << base;
}

TEST_F(DescribeScriptClasses, OverrideIsDeclaredByTheSubclassOnce)
{
    bool ok = false;
    const std::string sub = Describe(3, ok);
    EXPECT_TRUE(ok) << sub;
    const std::string run = "<method name=\"run\" declaredBy=\"Sub\" returnType=\"Boolean\">";
    ASSERT_NE(sub.find(run), std::string::npos) << sub;
    EXPECT_EQ(sub.find("<method name=\"run\"", sub.find(run) + 1), std::string::npos) << sub;
    // Inherited members keep the class that declared them; no constructor parameters, no rows.
    EXPECT_NE(sub.find("<accessor name=\"g\" access=\"readonly\" type=\"int\" declaredBy=\"Base\"/>"),
              std::string::npos);
    EXPECT_EQ(sub.find("<constructor"), std::string::npos) << sub;
    // The interfaces of the bases count, each once.
    EXPECT_NE(sub.find("<extendsClass type=\"Object\"/><implementsInterface type=\"J\"/><accessor"),
              std::string::npos)
        << sub;
}

TEST_F(DescribeScriptClasses, ClassMetadataComesFromTheClassTraitNotTheStaticMembers)
{
    bool ok = false;
    const std::string sub = Describe(3, ok);
    EXPECT_TRUE(ok) << sub;
    // The static member's metadata stays on its row, once.
    const std::string k = "<constant name=\"k\" type=\"int\"><metadata name=\"Static\"/></constant>";
    ASSERT_NE(sub.find(k), std::string::npos) << sub;
    EXPECT_EQ(sub.find("name=\"Static\"", sub.find(k) + k.size()), std::string::npos) << sub;
    // The class's own closes the factory and the type.
    EXPECT_NE(sub.find("<metadata name=\"Tagged\"/></factory><metadata name=\"Tagged\"/></type>"),
              std::string::npos)
        << sub;
    // A class without any has none.
    const std::string base = Describe(2, ok);
    EXPECT_EQ(base.find("Tagged"), std::string::npos) << base;
}

TEST_F(DescribeScriptClasses, UnknownParameterTypeStopsWithReferenceError)
{
    bool ok = true;
    const std::string broken = Describe(4, ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(broken.find("<factory type=\"Broken\"><extendsClass type=\"Object\"/>"), std::string::npos)
        << broken;
    EXPECT_NE(broken.find("ReferenceError #1014"), std::string::npos) << broken;
}

} // namespace
