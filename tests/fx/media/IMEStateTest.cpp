// The IME state's shared operations over a real movie: the candidate-list style kept in the
// movie, a click on the composition's field, finishing the composition and the enable switch.
#include "fx/core/MovieImpl.h"
#include "fx/media/IMEState.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/core/support/SpriteSupport.h"
#include "tests/fx/media/IdleIMEState.h"

#include <gtest/gtest.h>

#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// Records the manager-specific steps the base calls.
class RecordingIme final : public LsTest::IdleIMEState
{
public:

    using IMEState::BoundMovie;
    using IMEState::CompositionField;

    bool WindowActive = false;
    bool AcceptClicks = true;
    std::string Calls;

protected:
    bool IsWindowActive() const override { return WindowActive; }
    void ApplyCandidateListStyle(const CandidateListStyle& style) override
    {
        Calls += "apply " + std::to_string(style.Values[0]) + ";";
    }
    bool CheckClick(Fx::Movie*, unsigned index, InteractiveObject*) override
    {
        Calls += "check " + std::to_string(index) + ";";
        return AcceptClicks;
    }
    void OnEndComposition() override { Calls += "finish;"; }
    void OnEnabledChanged(bool enabled) override { Calls += enabled ? "enable;" : "disable;"; }
};

class IMEStateTest : public FakeCore::MovieFixture<>
{
protected:
    void SetUp() override
    {
        MovieFixture::SetUp();
        Ime.Adopt(new RecordingIme);
        Field = MakeSprite(2);
        Other = MakeSprite(3);
    }
    void TearDown() override
    {
        Ime.Clear();
        Field.Clear();
        Other.Clear();
        MovieFixture::TearDown();
    }
    Ptr<InteractiveObject> MakeSprite(int32_t id)
    {
        Ptr<InteractiveObject> s;
        s.Adopt(new (Movie->GetHeap())
                    FakeCore::TestSprite(nullptr, nullptr, Movie->ScriptRoot.GetPtr(), nullptr, id));
        return s;
    }

    Ptr<RecordingIme> Ime;
    Ptr<InteractiveObject> Field, Other;
};

TEST_F(IMEStateTest, CandidateListStyleLivesInTheBoundMovie)
{
    IMEState::CandidateListStyle style;
    style.Values[0] = 0xFF0000;
    style.Values[9] = 14;
    style.SetMask = 0x201;
    IMEState::CandidateListStyle out;
    out.Values[3] = 99;

    // No movie: nothing read, nothing stored.
    EXPECT_FALSE(Ime->GetCandidateListStyle(&out));
    EXPECT_EQ(out.Values[3], 99u);
    EXPECT_FALSE(Ime->SetCandidateListStyle(style));

    Ime->BoundMovie = Movie;
    ASSERT_TRUE(Ime->GetCandidateListStyle(&out));
    EXPECT_EQ(out.Values[3], 0u); // none set yet: all zero
    EXPECT_EQ(out.SetMask, 0u);
    EXPECT_EQ(Movie->ImeCandidateListStyle, nullptr);

    // Stored either way; applied and true only while the IME window is active.
    struct Case
    {
        bool WindowActive;
        uint32_t Colour;
        bool Result;
        const char* Calls;
    };
    const Case cases[] = {
        {false, 0xFF0000, false, ""},
        {true, 0x00FF00, true, "apply 65280;"},
        {false, 0x0000FF, false, ""},
    };
    void* record = nullptr;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Colour);
        Ime->WindowActive = c.WindowActive;
        Ime->Calls.clear();
        style.Values[0] = c.Colour;
        EXPECT_EQ(Ime->SetCandidateListStyle(style), c.Result);
        EXPECT_EQ(Ime->Calls, c.Calls);
        ASSERT_TRUE(Ime->GetCandidateListStyle(&out));
        EXPECT_EQ(out.Values[0], c.Colour);
        EXPECT_EQ(out.Values[9], 14u);
        EXPECT_EQ(out.SetMask, 0x201u);
        // Made on the first set, overwritten after.
        if (!record) record = Movie->ImeCandidateListStyle;
        EXPECT_EQ(Movie->ImeCandidateListStyle, record);
    }
    EXPECT_NE(record, nullptr);
}

TEST_F(IMEStateTest, AClickOnTheCompositionsFieldFinishesIt)
{
    struct Case
    {
        const char* Name;
        bool Accept;
        bool HasComposition;
        bool ClickField; // else the other object
        const char* Calls;
        bool FieldKept;
    };
    const Case cases[] = {
        {"field", true, true, true, "check 1;finish;", false},
        {"other object", true, true, false, "check 1;", true},
        {"check refuses", false, true, true, "check 1;", true},
        {"no composition", true, false, true, "check 1;", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ime->Calls.clear();
        Ime->AcceptClicks = c.Accept;
        Ime->CompositionField = c.HasComposition ? Field : Ptr<InteractiveObject>();
        Ime->OnObjectClicked(Movie, 1, (c.ClickField ? Field : Other).GetPtr());
        EXPECT_EQ(Ime->Calls, c.Calls);
        EXPECT_EQ(Ime->CompositionField.GetPtr() != nullptr, c.FieldKept);
    }

    // Without a composition a click on nothing is not a click on its field.
    Ime->Calls.clear();
    Ime->CompositionField.Clear();
    Ime->OnObjectClicked(Movie, 0, nullptr);
    EXPECT_EQ(Ime->Calls, "check 0;");
}

TEST_F(IMEStateTest, FinishCompositionAlwaysDropsTheField)
{
    Ime->CompositionField = Field;
    Ime->FinishComposition();
    EXPECT_EQ(Ime->Calls, "finish;");
    EXPECT_FALSE(Ime->CompositionField);
    Ime->FinishComposition(); // none left: the manager is still told
    EXPECT_EQ(Ime->Calls, "finish;finish;");
}

TEST_F(IMEStateTest, SetEnabledReportsOnlyChanges)
{
    struct Step
    {
        bool Enable;
        const char* Calls; // all so far
        bool Disabled;
    };
    const Step steps[] = {
        {true, "", false}, // enabled from the start
        {false, "disable;", true},
        {false, "disable;", true},
        {true, "disable;enable;", false},
        {true, "disable;enable;", false},
    };
    for (const Step& s : steps)
    {
        Ime->SetEnabled(s.Enable);
        EXPECT_EQ(Ime->Calls, s.Calls);
        EXPECT_EQ(Ime->IsDisabled(), s.Disabled);
    }
}

} // namespace

TEST_F(IMEStateTest, TheScriptSwitchTheFocusQueryAndTheManagerSitOnTheSameState)
{
    // A state without conversion modes names none and ignores codes; its switch is EnableIME's.
    Ime->SetConversionMode(4);
    EXPECT_EQ(Ime->GetConversionMode(), nullptr);
    EXPECT_TRUE(Ime->GetEnabled());
    Ime->SetEnabled(false);
    EXPECT_FALSE(Ime->GetEnabled());
    Ime->EnableIME(true);
    EXPECT_TRUE(Ime->GetEnabled());
    EXPECT_EQ(Ime->Calls, "disable;enable;");
    EXPECT_FALSE(Ime->WantsFocusChange(Movie, Field.GetPtr(), Other.GetPtr()));

    EXPECT_EQ(Ime->GetMovie(), nullptr);
    Ime->BoundMovie = Movie;
    EXPECT_EQ(Ime->GetMovie(), Movie);
    Ime->SetStateBag(Movie);
    EXPECT_EQ(Ime->GetStateBag(), Movie);

    // The state holds its manager until it is replaced.
    Ptr<IMEManagerBase> manager;
    manager.Adopt(new IMEManagerBase());
    Ime->SetManager(manager.GetPtr());
    EXPECT_EQ(Ime->GetManager(), manager.GetPtr());
    EXPECT_EQ(manager->GetRefCount(), 2);
    Ime->SetManager(nullptr);
    EXPECT_EQ(manager->GetRefCount(), 1);
}
