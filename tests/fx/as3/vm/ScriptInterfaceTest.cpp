// Script classes that implement script interfaces, all in a file-private namespace as a compiler puts
// classes declared outside a package: coercion and type tests see the interfaces a class, its base
// and its interfaces' own bases implement.
#include "LoadedFileFixture.h"

#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/Traits.h"

#include <map>
#include <string>

using namespace Lodestone::Fx::AS3;

namespace
{

class ScriptInterfaces : public LsTest::LoadedFileFixture
{
protected:
    void SetUp() override
    {
        LoadedFileFixture::SetUp();
        LsTest::AbcAssembler a;
        const uint32_t priv = a.Namespace(0x05, "File.as$1");
        const uint32_t pub = a.Namespace(0x16, "");
        const uint32_t set = a.NamespaceSet({pub, priv});
        // Interfaces name their bases, classes their interfaces, by multiname over the set.
        auto own = [&](const char* n) { return a.QName(priv, a.String(n)); };
        auto seen = [&](const char* n) { return a.Multiname(a.String(n), set); };
        auto body = [&]
        {
            const uint32_t m = a.Method({});
            a.Body(m, BodyStack, BodyLocals, BodyScope);
            return m;
        };
        const uint32_t object = a.PublicName("Object");
        struct Layout
        {
            const char* Name;
            uint32_t Super;
            uint8_t Flags;
            std::vector<uint32_t> Interfaces;
        };
        const Layout layouts[] = {
            {"I", 0, 0x05, {}},
            {"J", 0, 0x05, {seen("I")}},
            {"C", object, 0x01, {seen("I")}},
            {"D", own("C"), 0x01, {}},
            {"E", object, 0x01, {seen("J")}},
            {"F", object, 0x01, {}},
        };
        LsTest::AbcTraits scriptTraits;
        uint32_t index = 0;
        for (const Layout& s : layouts)
        {
            a.Class({own(s.Name), s.Super, s.Flags, {}, s.Interfaces, body(), {}, body(), {}});
            scriptTraits.push_back(LsTest::AbcTraitLayout::Class(own(s.Name), index + 1, index));
            ++index;
        }
        a.Script(body(), scriptTraits);
        ASSERT_NO_FATAL_FAILURE(Load(a));
        index = 0;
        for (const Layout& s : layouts)
        {
            auto* ct = static_cast<ClassTraits::UserDefined*>(File->FindClassOfIndex(index++));
            ASSERT_NE(ct, nullptr) << s.Name;
            ASSERT_TRUE(ct->MakeClass(&File->GetScript(0), nullptr, 0)) << s.Name;
            Types[s.Name] = ct;
        }
    }
    void Release() override { Types.clear(); }

    std::map<std::string, ClassTraits*> Types;
};

TEST_F(ScriptInterfaces, CoercionSeesImplementedInheritedAndExtendedInterfaces)
{
    struct Case
    {
        const char* Type;
        const char* InstanceOf;
        bool Passes;
    };
    const Case cases[] = {
        {"I", "C", true},  // implemented
        {"I", "D", true},  // implemented by the base class
        {"J", "E", true},  // implemented
        {"I", "E", true},  // the interface's own base
        {"J", "C", false}, // a sibling interface
        {"J", "D", false},
        {"I", "F", false}, // implements nothing
        {"C", "D", true},  // plain ancestry still holds
        {"D", "C", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.InstanceOf) + " as " + c.Type);
        const Value instance = M->New(*Types[c.InstanceOf]);
        ASSERT_TRUE(instance.IsObject());
        Value out;
        EXPECT_EQ(Types[c.Type]->Coerce(instance, out), c.Passes);
        EXPECT_EQ(Traits::IsParentTypeOf(Types[c.Type]->GetInstanceTraits(),
                                         Types[c.InstanceOf]->GetInstanceTraits()),
                  c.Passes);
        Vm().ClearException();
    }
}

} // namespace
