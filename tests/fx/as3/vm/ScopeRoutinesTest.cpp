#include "RoutineFixture.h"

#include <string>
#include <vector>

using namespace Lodestone::Fx::AS3;
using LsTest::Int;
using LsTest::Null;

namespace
{

class ScopeRoutines : public LsTest::RoutineFixture
{
protected:
    void SetUp() override
    {
        RoutineFixture::SetUp();
        ASSERT_TRUE(Global->SetProperty(M->Name("g"), Int(3)));
    }
};

TEST_F(ScopeRoutines, NamesResolveAlongTheScopesInOrder)
{
    const Value with = Dynamic();
    ASSERT_TRUE(Obj(with).SetProperty(M->Name("g"), Int(7)));
    ASSERT_TRUE(Obj(with).SetProperty(M->Name("a"), Int(9)));
    struct Case
    {
        const char* Code;
        Value Expected; // undefined: the script global
    };
    const Case cases[] = {
        {"getlex $g", Int(3)},
        // The with object pushed last is searched before the global object.
        {"getlocal1\npushwith\ngetlex $g", Int(7)},
        {"getlocal1\npushwith\nfindpropstrict $g\ngetproperty $g", Int(7)},
        {"findpropstrict $g", Value()},
        // Pushed with pushscope, a plain object shows its fixed properties only.
        {"getlocal1\npushscope\ngetlex $g", Int(3)},
        // A name found nowhere: findproperty answers the global, and a store there makes a global.
        {"findproperty $x\npushbyte 5\nsetproperty $x\ngetlex $x", Int(5)},
        {"getglobalscope", Value()},
        {"getstoredscope 0", Value()},
        // The copy leaves the with-scope flag behind; the entry keeps it (its dynamic "a" stays visible).
        {"getlocal1\npushwith\ngetscopeobject 0\npop\ngetlex $a", Int(9)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Code);
        RunFree(std::string(c.Code) + "\nreturnvalue", with);
        ASSERT_FALSE(Vm().IsException()) << LsTest::TakePendingError(Vm()).Id;
        if (c.Expected.IsUndefined())
            EXPECT_EQ(Result.GetObject(), Global);
        else
            EXPECT_EQ(Result.AsInt(), c.Expected.AsInt());
    }
    RunFree("getlocal1\npushwith\ngetscopeobject 0\nreturnvalue", with);
    EXPECT_EQ(Result.GetObject(), with.GetObject());
    EXPECT_FALSE(Result.IsWithScope());
}

TEST_F(ScopeRoutines, ScriptGlobalsAreSearchedAfterTheStoredChain)
{
    // A chain without the script global: only the last step finds its names, narrowed by the class
    // a name denotes to the script of that class's file.
    const Value outer = Dynamic();
    for (const char* code : {"findpropstrict $g", "findpropstrict $Base", "findpropstrict $Derived"})
    {
        SCOPED_TRACE(code);
        RunFree(std::string(code) + "\nreturnvalue", Value(), Value(), {outer});
        ASSERT_FALSE(Vm().IsException()) << LsTest::TakePendingError(Vm()).Id;
        EXPECT_EQ(Result.GetObject(), Global);
    }
}

TEST_F(ScopeRoutines, ErrorTable)
{
    struct Case
    {
        const char* Code;
        int Id;
        const char* ErrorClass;
    };
    const Case cases[] = {
        {"findpropstrict $x", 1065, "ReferenceError"},
        {"getlex $x", 1065, "ReferenceError"},
        {"getlex $RTQNAME", 1078, "TypeError"},
        {"pushnull\npushscope", 1009, "TypeError"},
        {"pushundefined\npushwith", 1010, "TypeError"},
        {"getlocal1\npushwith", 1009, "TypeError"}, // the null string
        {"getstoredscope 1", 2006, "ReferenceError"},
    };
    Value nullString;
    nullString.SetString(Vm().GetStringManager().CreateNullString());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Code);
        // The probe runs only when the faulting instruction let the next one run.
        RunFree(std::string(c.Code) + "\ngetlocal2\ngetlocal0\ncall 0\nreturnvalue", nullString,
                ProbeValue());
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.Id, c.Id);
        EXPECT_EQ(e.ClassName, c.ErrorClass);
    }
    EXPECT_EQ(Log.Calls, 0);
}

TEST_F(ScopeRoutines, DefaultXMLNamespaceFollowsDxnsAndNonEmptyDxnslate)
{
    SPtr<Namespace> other = Vm().MakeNamespace(NS_Public, "urn:n");
    Value ns;
    ns.SetNamespace(other.GetPtr());
    struct Case
    {
        const char* Code;
        Value Local1;
        const char* Uri;
    };
    const Case cases[] = {
        {"dxns $URN", Value(), "urn:a"},
        {"dxns $URN\npushstring \"\"\ndxnslate", Value(), "urn:a"},
        {"dxns $URN\npushstring \"urn:b\"\ndxnslate", Value(), "urn:b"},
        {"dxns $URN\ngetlocal1\ndxnslate", ns, "urn:n"},
        {"dxns $URN\npushbyte 5\ndxnslate", Value(), "5"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Code);
        RunFree(std::string(c.Code) + "\ngetlocal2\ngetlocal0\ncall 0\nreturnvalue", c.Local1, ProbeValue());
        ASSERT_FALSE(Vm().IsException()) << LsTest::TakePendingError(Vm()).Id;
        EXPECT_EQ(Text(Result), c.Uri);
        // Made as the Namespace class makes them: public, no prefix.
        EXPECT_EQ(Log.Kind, unsigned(NS_Public));
        EXPECT_TRUE(Log.PrefixUndefined);
    }
    // The frame's end puts the caller's namespace back.
    EXPECT_EQ(Vm().GetDefaultXMLNamespace(), nullptr);
}

TEST_F(ScopeRoutines, SetlocalOfTheRegistersOwnValueKeepsIt)
{
    Value o = Dynamic();
    const uint32_t before = Obj(o).GetRefCount();
    RunFree("getlocal1\nsetlocal1\ngetlocal1\nsetlocal1\nkill 2\ngetlocal1\nreturnvalue", o, Dynamic());
    ASSERT_FALSE(Vm().IsException());
    EXPECT_EQ(Result.GetObject(), o.GetObject());
    Result.Assign(Value::GetUndefined());
    EXPECT_EQ(Obj(o).GetRefCount(), before);
}

} // namespace
