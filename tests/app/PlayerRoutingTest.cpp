// The player's input routing on a real movie: a window point goes through the letterbox and the
// movie's viewport matrix to stage twips, and the level sprite gets the mouse records.
#include "tests/app/RealMovieFixture.h"

#include <algorithm>

using namespace PlayerTesting;

namespace
{

// A 1280x720 stage holding one shape, 60 frames per second.
std::vector<uint8_t> WideStage()
{
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    LsTest::DefineShape(tags, 2, 1, LsTest::ShapeLayout());
    tags.PlaceObject2(1, 1, LsTest::MatrixLayout());
    tags.ShowFrame().End();
    LsTest::MovieLayout layout;
    layout.XMax = 1280 * 20, layout.YMax = 720 * 20;
    layout.FrameRate = 60 * 256;
    return LsTest::BuildMovie(layout, tags.Data);
}

class PlayerRouting : public PlayerMovies
{
protected:
    void SetUp() override
    {
        PlayerMovies::SetUp();
        Write("Main.swf", WideStage());
        App->WindowWidth = 2000; // bars of 360 pixels left and right
        App->WindowHeight = 720;
        LoadMain();
        Frame();
    }
    Fx::MovieImpl* Target() const { return static_cast<Fx::MovieImpl*>(App->mainMovie.GetPtr()); }
    const std::vector<Fx::EventId>& LevelEvents() const
    {
        return static_cast<FakeCore::TestSprite*>(Target()->MainMovie)->Binding()->MouseRecords;
    }
    bool LevelGot(uint32_t id) const
    {
        const auto& events = LevelEvents();
        return std::any_of(events.begin(), events.end(), [id](const Fx::EventId& e) { return e.Id == id; });
    }
};

TEST_F(PlayerRouting, AClickReachesTheLevelAtItsStagePoint)
{
    App->OnMouseButton(0, 0, true, {460, 50}, 0);
    Frame();
    EXPECT_FLOAT_EQ(Target()->MouseStates[0].X, 2000.0f);
    EXPECT_FLOAT_EQ(Target()->MouseStates[0].Y, 1000.0f);
    EXPECT_TRUE(LevelGot(0x10));
}

} // namespace
