// The flash.system classes on a movie of the movie root: Capabilities' fixed answers, application
// domains and their look-ups, LoaderContext, System's requests, IME over a fake IME state, the
// security stubs and the two forms of escapeMultiByte and unescapeMultiByte.
#include "tests/fx/as3/classes/flash/system/PlayerClassesFixture.h"

#include "fx/as3/classes/flash/system/SystemClasses.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/media/IMEState.h"
#include "tests/fx/media/IdleIMEState.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace PlayerTest
{
namespace
{

// Stands in for the movie's IME state and records what script passes down: Codes grows by one
// entry per conversion mode set, in order of arrival, and Enabled keeps the last flag. Both
// setters report success by returning true.
class FakeIME final : public LsTest::IdleIMEState
{
public:
    bool SetConversionMode(int32_t code) override
    {
        Codes.push_back(uint32_t(code));
        return true;
    }
    // The answer is fixed and ignores Codes, so a script that reads this name back must have asked
    // the state and not remembered what it set.
    const char* GetConversionMode() override { return "JAPANESE_HIRAGANA"; }
    bool SetEnabled(bool enabled) override
    {
        Enabled = enabled;
        return true;
    }
    bool GetEnabled() override { return Enabled; }
    std::vector<uint32_t> Codes;
    bool Enabled = false;
};

class SystemClassesTest : public PlayerClassesFixture
{
protected:
    // Gives null when the value is not an ApplicationDomain. Tests compare domains through this
    // helper, because two script objects can wrap one domain and then differ as objects.
    AS3::VMAppDomain* DomainOf(const Value& v)
    {
        AS3::instance::ApplicationDomain* d = AS3::Classes::AsApplicationDomain(v);
        return d ? d->GetDomain() : nullptr;
    }
    // Reads the property afresh on each call, so two calls give two wrappers over the same domain.
    Value CurrentDomain() { return Get(ClassOf("flash.system.ApplicationDomain"), "currentDomain"); }
};

TEST_F(SystemClassesTest, CapabilitiesAnswerAFixedPlayerAndLogWhatTheyDoNotKnow)
{
    const Value caps = ClassOf("flash.system.Capabilities");
    // Empties the log first, as the loop compares exact text and a line left from set-up would
    // fail its first row.
    TakeLog();
    const struct
    {
        const char* Member;
        const char* Text; // String form of the answer
        // True where the read must also leave one line built from Member: "screenDPI" expects "The
        // method class_::Capabilities::screenDPIGet() is not implemented".
        bool Logs;
    } cases[] = {
        {"version", "WIN 10,1,0,0", false},
        {"os", "Windows", false},
        {"manufacturer", "Lodestone Windows", false},
        {"playerType", "StandAlone", false},
        {"hasAccessibility", "false", false},
        {"isDebugger", "false", false},
        {"hasIME", "false", false},
        {"screenResolutionX", "NaN", true},
        {"screenDPI", "NaN", true},
        {"pixelAspectRatio", "NaN", true},
        {"language", "", true},
        {"serverString", "", true},
        {"hasMP3", "false", true},
        {"hasTLS", "false", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Member);
        EXPECT_EQ(Text(Get(caps, c.Member)), c.Text);
        const std::string line =
            std::string("The method class_::Capabilities::") + c.Member + "Get() is not implemented\n";
        // The log is taken on quiet rows too. That proves they write nothing and keeps one row's
        // line out of the next row's comparison.
        EXPECT_EQ(TakeLog(), c.Logs ? line : "");
    }
}

TEST_F(SystemClassesTest, EachDomainReadIsANewWrapperFindingTheSameClasses)
{
    const Value a = CurrentDomain();
    const Value b = CurrentDomain();
    // Without this check two null domains would compare equal below and the test would pass on
    // nothing.
    ASSERT_NE(DomainOf(a), nullptr);
    EXPECT_NE(AS3::Classes::ObjectOf(a), AS3::Classes::ObjectOf(b));
    EXPECT_EQ(DomainOf(a), DomainOf(b));
    EXPECT_EQ(DomainOf(a), Vm().GetUserAppDomain());

    const Value sprite = ClassOf("flash.display.Sprite");
    // Both spellings must reach the same class: a dot or a double colon may stand before the last
    // name.
    for (const char* name : {"flash.display.Sprite", "flash.display::Sprite"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(AS3::Classes::ObjectOf(Call(a, "getDefinition", {Str(name)})),
                  AS3::Classes::ObjectOf(sprite));
        EXPECT_EQ(AS3::Classes::ObjectOf(Call(b, "getDefinition", {Str(name)})),
                  AS3::Classes::ObjectOf(sprite));
        EXPECT_EQ(Text(Call(a, "hasDefinition", {Str(name)})), "true");
    }
    // The movie's own classes are found too; unknown and malformed names are null, not errors.
    EXPECT_NE(AS3::Classes::ObjectOf(Call(a, "getDefinition", {Str("OfSprite")})), nullptr);
    // Only the last separator splits a name: a vector name is "<T>" in the namespace "Vector" here,
    // though getDefinitionByName applies the type.
    EXPECT_NE(AS3::Classes::ObjectOf(Call(a, "getDefinition", {Str("__AS3__.vec::Vector")})), nullptr);
    // The malformed names cover an empty text, separators with nothing on either side ("::" and
    // "."), and a package with no name after its dot.
    for (const char* name : {"flash.display.Nothing", "", "::", ".", "flash.display.", "Vector.<int>",
                             "Vector.<void>", "Vector.<__AS3__.vec::Vector>"})
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Call(a, "getDefinition", {Str(name)}).IsNull());
        // An empty Thrown means no error was raised. Null alone would not show that, so both are
        // checked.
        EXPECT_EQ(Take(), Thrown{});
        EXPECT_EQ(Text(Call(a, "hasDefinition", {Str(name)})), "false");
    }
    EXPECT_TRUE(Call(a, "getDefinition", {Null()}).IsNull());

    // The user domain's parent is the system domain, which has none.
    const Value parent = Get(a, "parentDomain");
    EXPECT_EQ(DomainOf(parent), Vm().GetSystemAppDomain());
    // parentDomain also makes a wrapper on each read, so two reads differ as objects although they
    // stand for one domain.
    EXPECT_NE(AS3::Classes::ObjectOf(parent), AS3::Classes::ObjectOf(Get(a, "parentDomain")));
    EXPECT_TRUE(Get(parent, "parentDomain").IsNull());
}

TEST_F(SystemClassesTest, ConstructedDomainsAreChildren)
{
    const Value current = CurrentDomain();
    const Value fresh = New("flash.system.ApplicationDomain");
    ASSERT_NE(DomainOf(fresh), nullptr);
    EXPECT_NE(DomainOf(fresh), Vm().GetUserAppDomain());
    // With no argument the new domain hangs under the user domain; it does not replace it or share
    // it.
    EXPECT_EQ(DomainOf(fresh)->GetParent(), Vm().GetUserAppDomain());
    // A child resolves what its parent does.
    EXPECT_NE(AS3::Classes::ObjectOf(Call(fresh, "getDefinition", {Str("OfSprite")})), nullptr);

    // A given domain becomes the parent, which makes a chain: user domain, then fresh, then
    // grandchild.
    const Value grandchild = New("flash.system.ApplicationDomain", {fresh});
    EXPECT_EQ(DomainOf(grandchild)->GetParent(), DomainOf(fresh));
    // Only an ApplicationDomain names a parent: anything else counts as none.
    for (const Value& other :
         {Null(), Undefined(), Value::ConstructObject(Vm().MakeObject().GetPtr()), Str("x")})
    {
        const Value made = New("flash.system.ApplicationDomain", {other});
        ASSERT_NE(DomainOf(made), nullptr);
        // The fallback is the same parent that a call with no argument gets. No error is raised
        // for the wrong type.
        EXPECT_EQ(DomainOf(made)->GetParent(), DomainOf(current));
        EXPECT_EQ(Take(), Thrown{});
    }
}

TEST_F(SystemClassesTest, LoaderContextKeepsItsSlots)
{
    const Value domain = CurrentDomain();
    const Value context = New("flash.system.LoaderContext", {Bool(true), domain, Str("security")});
    EXPECT_EQ(Text(Get(context, "checkPolicyFile")), "true");
    const Value held = Get(context, "applicationDomain");
    // The constructor does not keep the wrapper it was given: the slot holds another object over
    // the same domain. Compare domains here, not objects.
    EXPECT_NE(AS3::Classes::ObjectOf(held), AS3::Classes::ObjectOf(domain));
    EXPECT_EQ(DomainOf(held), DomainOf(domain));
    // The third argument was a string, and the slot reads null: the text is not kept.
    EXPECT_TRUE(Get(context, "securityDomain").IsNull());
    EXPECT_EQ(Text(Get(context, "allowLoadBytesCodeExecution")), "false");

    // Other values: the flag as a Boolean, a plain object is no domain.
    const Value odd =
        New("flash.system.LoaderContext", {Int(5), Value::ConstructObject(Vm().MakeObject().GetPtr())});
    EXPECT_EQ(Text(Get(odd, "checkPolicyFile")), "true");
    EXPECT_TRUE(Get(odd, "applicationDomain").IsNull());
    const Value plain = New("flash.system.LoaderContext");
    EXPECT_EQ(Text(Get(plain, "checkPolicyFile")), "false");
    EXPECT_TRUE(Get(plain, "applicationDomain").IsNull());

    // The slots are plain variables.
    Set(plain, "applicationDomain", domain);
    // Assigning the slot keeps the very object, unlike passing it to the constructor, which gives
    // a different wrapper.
    EXPECT_EQ(AS3::Classes::ObjectOf(Get(plain, "applicationDomain")), AS3::Classes::ObjectOf(domain));
}

TEST_F(SystemClassesTest, SystemLeavesRequestsAndLogsItsStubs)
{
    const Value system = ClassOf("flash.system.System");
    TakeLog();
    // Checked before the call, so that the true below can only come from exit. The call merely
    // marks the movie, and the test runs on after it.
    EXPECT_FALSE(Movie->IsExitRequested());
    Call(system, "exit", {Int(3)});
    EXPECT_TRUE(Movie->IsExitRequested());

    // A request of 0 goes in first; after gc the collector is expected to hold 0x28 as its
    // scheduled request.
    Vm().GetCollector()->RequestCollect(0);
    Call(system, "gc");
    EXPECT_EQ(Vm().GetCollector()->GetScheduledRequest(), 0x28u);

    // Only a lower bound is tested, since the amount depends on the run.
    EXPECT_GT(Number(Get(system, "totalMemory")), 0);
    EXPECT_EQ(Text(Get(system, "useCodePage")), "false");

    Call(system, "setClipboard", {Str("text")});
    EXPECT_EQ(TakeLog(), "The method class_::System::setClipboard() is not implemented\n");
    Call(system, "pause");
    Call(system, "resume");
    EXPECT_TRUE(Get(system, "ime").IsUndefined());
    // The three lines are taken together, so their order is checked as well: pause, resume, then
    // the read of ime, which answers undefined.
    EXPECT_EQ(TakeLog(), "The method class_::System::pause() is not implemented\n"
                         "The method class_::System::resume() is not implemented\n"
                         "The method class_::System::imeGet() is not implemented\n");
}

// No IME state is set on the movie here. Reads give fixed answers, and the sets have no effect:
// enabled is still false after being set to true.
TEST_F(SystemClassesTest, IMEWithoutAStateAnswersNoIME)
{
    const Value ime = ClassOf("flash.system.IME");
    EXPECT_EQ(Text(Get(ime, "conversionMode")), "UNKNOWN");
    EXPECT_EQ(Text(Get(ime, "enabled")), "false");
    Set(ime, "enabled", Bool(true));
    Set(ime, "conversionMode", Str("KOREAN"));
    EXPECT_EQ(Text(Get(ime, "enabled")), "false");
    // Drops whatever the reads and sets above may have logged, so the exact comparison covers only
    // the two calls that follow.
    TakeLog();
    Call(ime, "doConversion");
    Call(ime, "setCompositionString", {Str("x")});
    EXPECT_EQ(TakeLog(), "The method class_::IME::doConversion() is not implemented\n"
                         "The method class_::IME::setCompositionString() is not implemented\n");
    EXPECT_EQ(Text(Get(ClassOf("flash.system.IMEConversionMode"), "JAPANESE_KATAKANA_HALF")),
              "JAPANESE_KATAKANA_HALF");
}

TEST_F(SystemClassesTest, IMEPassesItsCodesToTheState)
{
    Lodestone::Ptr<FakeIME> fake;
    fake.Adopt(new FakeIME);
    Movie->SetState(Fx::State_IMEManager, fake.GetPtr());
    const Value ime = ClassOf("flash.system.IME");
    // The answer follows the state: the Capabilities test, which sets none, expects false.
    EXPECT_EQ(Text(Get(ClassOf("flash.system.Capabilities"), "hasIME")), "true");
    for (const char* mode :
         {"ALPHANUMERIC_HALF", "JAPANESE_HIRAGANA", "JAPANESE_KATAKANA_FULL", "JAPANESE_KATAKANA_HALF",
          "ALPHANUMERIC_FULL", "CHINESE", "KOREAN", "UNKNOWN", "japanese_hiragana"})
        Set(ime, "conversionMode", Str(mode));
    // Nine sets give nine codes, so names without a code of their own still reach the state, as 0.
    // Matching is by exact case: "JAPANESE_HIRAGANA" arrives as 4 but "japanese_hiragana" as 0.
    EXPECT_EQ(fake->Codes, (std::vector<uint32_t>{1, 4, 8, 22, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Text(Get(ime, "conversionMode")), "JAPANESE_HIRAGANA");
    Set(ime, "enabled", Bool(true));
    EXPECT_TRUE(fake->Enabled);
    EXPECT_EQ(Text(Get(ime, "enabled")), "true");
    // Takes the fake out of the movie before the test's own pointer to it ends.
    Movie->SetState(Fx::State_IMEManager, nullptr);
}

TEST_F(SystemClassesTest, SecurityOnlyReports)
{
    const Value security = ClassOf("flash.system.Security");
    EXPECT_EQ(Text(Get(security, "LOCAL_WITH_NETWORK")), "localWithNetwork");
    EXPECT_EQ(Text(Get(ClassOf("flash.system.SecurityPanel"), "SETTINGS_MANAGER")), "settingsManager");
    TakeLog();
    Call(security, "allowDomain", {Str("a"), Str("b"), Int(1)});
    Call(security, "showSettings");
    EXPECT_EQ(TakeLog(), "The method allowDomain() is not implemented\n"
                         "The method showSettings() is not implemented\n");
    // The log was emptied by the comparison above, so the next one sees only the line of this
    // read.
    EXPECT_TRUE(Get(ClassOf("flash.system.SecurityDomain"), "currentDomain").IsNull());
    EXPECT_EQ(TakeLog(), "The method class_::SecurityDomain::currentDomainGet() is not implemented\n");
}

// With the flag off, escapes stand for UTF-16 units: U+00E9 is %E9, U+20AC is %u20AC, and U+1F600
// becomes the pair D83D, DE00. With it on, they stand for UTF-8 bytes, so U+00E9 is %C3%A9. A bad
// escape empties the whole result in the first form, but in the second only the escape is dropped:
// "a%GHb" gives "ab". The input "%:9" tests the edge of the digit range, ':' being the character
// after '9'.
TEST_F(SystemClassesTest, UseCodePageChoosesTheEscapeForm)
{
    const struct
    {
        bool CodePage;
        const char* Function;
        const char* Input;
        const char* Output;
    } cases[] = {
        {false, "escapeMultiByte", "a \xC3\xA9", "a%20%E9"},
        {false, "escapeMultiByte", "\xE2\x82\xAC", "%u20AC"},
        {false, "escapeMultiByte", "\xF0\x9F\x98\x80", "%uD83D%uDE00"},
        {false, "unescapeMultiByte", "%u20AC", "\xE2\x82\xAC"},
        {false, "unescapeMultiByte", "%uD83D%uDE00", "\xF0\x9F\x98\x80"},
        {false, "unescapeMultiByte", "%E9", "\xC3\xA9"},
        {false, "unescapeMultiByte", "\xC3\xA9 plain", "\xC3\xA9 plain"},
        {false, "unescapeMultiByte", "ab%GH", ""},
        {false, "unescapeMultiByte", "ab%", ""},
        {false, "unescapeMultiByte", "ab%4", ""},
        {false, "unescapeMultiByte", "ab%:9", ""},
        {false, "unescapeMultiByte", "ab%zz", ""},
        {true, "escapeMultiByte", "a \xC3\xA9", "a%20%C3%A9"},
        {true, "unescapeMultiByte", "%C3%A9", "\xC3\xA9"},
        {true, "unescapeMultiByte", "a%GHb", "ab"},
        {true, "unescapeMultiByte", "ab%", "ab"},
        {true, "unescapeMultiByte", "ab%4", "ab"},
        {true, "unescapeMultiByte", "ab%:9", "ab"},
        {true, "unescapeMultiByte", "ab%zz", "ab"},
        {true, "unescapeMultiByte", "a%00b", "ab"},
    };
    const Value system = ClassOf("flash.system.System");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.Function) + " " + c.Input + (c.CodePage ? " code page" : ""));
        // The flag belongs to the System class and outlives a row, so each row sets it before its
        // call.
        Set(system, "useCodePage", Bool(c.CodePage));
        EXPECT_EQ(Text(CallGlobal("flash.utils", c.Function, {Str(c.Input)})), c.Output);
        EXPECT_EQ(Take(), Thrown{});
    }
    // Goes back to the first form, so the null case below does not depend on the last row.
    Set(system, "useCodePage", Bool(false));
    EXPECT_EQ(Text(CallGlobal("flash.utils", "escapeMultiByte", {Null()})), "");
}

} // namespace
} // namespace PlayerTest
