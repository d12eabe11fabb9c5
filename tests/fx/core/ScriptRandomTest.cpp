// The script's random source: the kernel generator, recorded as decimal text or played back with
// 32-bit unsigned parsing (leading digits, saturating).
#include "fx/RecordPlaybackState.h"
#include "fx/core/MovieImpl.h"
#include "tests/fx/core/support/MovieFixture.h"

#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using ScriptRandom = FakeCore::MovieFixture<>;

TEST_F(ScriptRandom, RecordsEachValue)
{
    Ptr<RecordPlaybackState> state;
    state.Adopt(new RecordPlaybackState(RecordPlaybackState::Mode_Record));
    Movie->SetState(RecordPlaybackState::StateType, state.GetPtr());
    for (int i = 0; i < 3; ++i)
    {
        const uint32_t value = Movie->NextScriptRandom();
        String text;
        ASSERT_TRUE(state->ReadValue("random", &text));
        EXPECT_EQ(std::string(text.ToCStr()), std::to_string(value));
    }
}

TEST_F(ScriptRandom, PlaysBackStoredTexts)
{
    struct Case
    {
        const char* Text; // null: nothing stored
        uint32_t Value;
    };
    const Case cases[] = {
        {"4294967295", 4294967295u},
        {"12abc", 12},
        {"99999999999", 4294967295u}, // saturates
        {"", 0},
        {nullptr, 0},
        {"7", 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text ? c.Text : "(none)");
        Ptr<RecordPlaybackState> state;
        state.Adopt(new RecordPlaybackState(RecordPlaybackState::Mode_Playback));
        if (c.Text) state->WriteValue("random", c.Text);
        Movie->SetState(RecordPlaybackState::StateType, state.GetPtr());
        EXPECT_EQ(Movie->NextScriptRandom(), c.Value);
        EXPECT_EQ(Movie->NextScriptRandom(), c.Value); // the generator is not consulted
    }
}

TEST_F(ScriptRandom, WithoutStateTheGeneratorAnswers)
{
    // Two draws in a row differing shows the generator advances.
    const uint32_t a = Movie->NextScriptRandom();
    const uint32_t b = Movie->NextScriptRandom();
    const uint32_t c = Movie->NextScriptRandom();
    EXPECT_FALSE(a == b && b == c);
}

} // namespace
