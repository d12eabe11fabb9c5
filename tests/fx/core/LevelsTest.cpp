// Levels, the pause and the script timer, the main-movie controls, the background, and the restart
// seen from a recording script root and user-event handler. Time moves through the clock's tick
// offset, so a two-second pause takes no real time.
#include "fx/RecordPlaybackState.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/MovieDef.h"
#include "fx/media/IMEState.h"
#include "fx/media/MediaObject.h"
#include "kernel/Timer.h"
#include "port/sys/Clock.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/core/support/PlayedMovie.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// The tick offset only grows: the kernel clock reads a smaller tick as a wrap.
void SkipMs(uint32_t ms)
{
    // The offset is static, so it keeps growing from test to test within the process. A test
    // therefore compares times taken around its own skips and does not rely on absolute values.
    static uint32_t offset = 0;
    offset += ms;
    port::sys::setTickMsOffsetForTest(offset);
}

// Kernel ticks are divided by 1000 to give milliseconds, the unit of GetASTimerMs, so the two can
// be subtracted. SkipMs moves this clock whether or not the movie is paused.
uint64_t WallMs()
{
    return Timer::GetTicks() / 1000;
}

// Keeps the pause calls that reach an object on the play list, in order, so a repeated or lost
// call shows up as a wrong list.
class PauseProbe final : public InteractiveObject
{
public:
    explicit PauseProbe(MovieImpl* movie) : InteractiveObject(nullptr, movie->ScriptRoot.GetPtr(), nullptr, 1)
    {
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    void SetPause(bool paused) override { Calls.push_back(paused); }
    std::vector<bool> Calls;
};

// A level root whose first frame runs a script.
class FirstFrameProbe final : public DisplayObjContainer
{
public:
    explicit FirstFrameProbe(MovieImpl* movie)
        : DisplayObjContainer(nullptr, movie->ScriptRoot.GetPtr(), nullptr, 1)
    {
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    // Runs whatever the test stored in OnFirstFrame. Calling an empty std::function throws, so the
    // test has to set it before the movie steps.
    void ExecuteFirstFrame() override { OnFirstFrame(); }
    std::function<void()> OnFirstFrame;
};

// Records pauses as PauseProbe does and reports its own destruction in the shared log, which
// places the release of media among the other steps of a shutdown.
class MediaProbe final : public MediaObject
{
public:
    explicit MediaProbe(FakeCore::CallLog log) : Log(std::move(log)) {}
    ~MediaProbe() override { Log->push_back("media released"); }
    void Advance() override {}
    bool IsActive() const override { return true; }
    float GetNextAdvanceTime() const override { return 1.0f; }
    void Stop() override {}
    void Pause(bool pause) override { Calls.push_back(pause); }
    FakeCore::CallLog Log;
    std::vector<bool> Calls;
};

// Writes into the same log as the script root, so user events can be checked for their order
// against calls such as StartMovie.
class EventRecorder final : public UserEventHandler
{
public:
    explicit EventRecorder(FakeCore::CallLog log) : Log(std::move(log)) {}
    void HandleEvent(Movie*, const MovieUserEvent& event) override
    {
        // Gives lines such as "user event 21 mouse 1 cursor 0", which the shutdown test matches as
        // whole strings; a change of wording here has to be made there too.
        Log->push_back("user event " + std::to_string(event.Type) + " mouse " +
                       std::to_string(event.MouseIndex) + " cursor " + std::to_string(event.CursorKind));
    }
    FakeCore::CallLog Log;
};

// Logs the change of active movie and answers the other calls with fixed values. A null movie
// gives "ime inactive".
class ImeRecorder final : public IMEState
{
public:
    explicit ImeRecorder(FakeCore::CallLog log) : Log(std::move(log)) {}
    void SetActiveMovie(Movie* movie) override { Log->push_back(movie ? "ime active" : "ime inactive"); }
    bool IsMovieActive(Movie*) const override { return false; }
    void DetachMovie(Movie*) override {}
    uint32_t HandleEvent(Movie*, const HostEvent&) override { return 0; }
    bool OwnsMovie(const Movie*) const override { return true; }
    void NotifyClick(Movie*, uint32_t, InteractiveObject*) override {}
    FakeCore::CallLog Log;
};

// A load whose worker needs a few more walks after the cancel.
class SlowTask final : public LoadTask
{
public:
    SlowTask(MovieImpl* movie, FakeCore::CallLog log)
        : LoadTask(new LoadQueueEntry, movie), Log(std::move(log))
    {
    }
    ~SlowTask() override { Log->push_back("task deleted"); }
    bool Process() override
    {
        // Until its entry is cancelled the task never finishes. After that the first two calls
        // raise Walks to 1 and 2 and still return false, and the third returns true, so whoever
        // waits for the task has to keep calling Process.
        if (!Entry->Canceled) return false;
        return ++Walks >= 3;
    }
    FakeCore::CallLog Log;
    int Walks = 0;
};

// Stores a message as its numeric id, a space and the formatted text, so a test can compare both
// parts in one string.
class RecordingLog final : public Lodestone::Log
{
public:
    void LogMessageVarg(LogMessageId id, const char* fmt, va_list args) override
    {
        // vsnprintf cuts a longer message at 255 characters and still ends it with a null.
        char text[256];
        vsnprintf(text, sizeof text, fmt, args);
        Lines.push_back(std::to_string(id.GetId()) + " " + text);
    }
    std::vector<std::string> Lines;
};

// Three frames labelled "intro", "middle" and "end".
std::vector<uint8_t> LabelledMovie()
{
    // A label is written before the ShowFrame that closes its frame, which puts "intro" on frame
    // 0, "middle" on 1 and "end" on 2.
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    for (const char* label : {"intro", "middle", "end"})
        tags.FrameLabel(label).ShowFrame();
    tags.End();
    LsTest::MovieLayout layout;
    // Has to agree with the number of ShowFrame tags the loop writes.
    layout.FrameCount = 3;
    return LsTest::BuildMovie(layout, tags.Data);
}

using LevelsTest = FakeCore::MovieFixture<>;

// Adds nothing to KernelFixture. Tests here build a PlayedMovie themselves, so they can choose its
// content, start one per loop pass, and set a viewport or log before the start.
class PlayedLevelsTest : public LsTest::KernelFixture
{
};

} // namespace

TEST_F(PlayedLevelsTest, LevelZeroGivesAViewportOfTheStageUnlessOneWasSet)
{
    // Without a viewport the movie takes the stage size at the start; one set beforehand must be
    // kept.
    for (const bool viewportFirst : {false, true})
    {
        SCOPED_TRACE(viewportFirst);
        FakeCore::PlayedMovie played;
        if (viewportFirst) played.Movie->SetViewport(1280, 720, 0, 0, 1280, 720);
        ASSERT_TRUE(played.Start(FakeCore::MovingSprites(1, 0)));
        // A twip is a twentieth of a pixel, so the stage comes out as 11000 / 20 = 550 by 8000 /
        // 20 = 400.
        const Viewport v = played.Movie->GetViewport();
        // The writer's stage is 11000 x 8000 twips.
        const int32_t w = viewportFirst ? 1280 : 550, h = viewportFirst ? 720 : 400;
        EXPECT_EQ(v.BufferWidth, w);
        EXPECT_EQ(v.BufferHeight, h);
        EXPECT_EQ(v.Width, w);
        EXPECT_EQ(v.Height, h);
        EXPECT_EQ(v.Left, 0);
        EXPECT_EQ(v.Top, 0);
        EXPECT_FLOAT_EQ(v.Scale, 1.0f);
        EXPECT_FLOAT_EQ(v.AspectRatio, 1.0f);
        // This frame time comes with level 0; the release test below sees 1/12 once that level is
        // gone.
        EXPECT_FLOAT_EQ(played.Movie->FrameTime, 1.0f / 60.0f);

        // A second sprite for level 0 is refused and the first stays.
        Ptr<FakeCore::TestSprite> other;
        // Adopt takes over the reference that new created instead of adding one, so no separate
        // Release is needed.
        other.Adopt(new (played.Movie->GetHeap()) FakeCore::TestSprite(
            played.Def->GetMovieData(), played.Def.GetPtr(), played.Movie->ScriptRoot.GetPtr(), nullptr, 0));
        EXPECT_FALSE(played.Movie->SetLevelMovie(0, other.GetPtr()));
        EXPECT_EQ(played.Movie->MainMovie, played.Root.GetPtr());
        ASSERT_EQ(played.Movie->Levels.GetSize(), 1u);
        EXPECT_EQ(played.Movie->Levels[0].Movie.GetPtr(), played.Root.GetPtr());
    }
}

TEST_F(PlayedLevelsTest, ReleasingALevelTakesOnlyItsNodeAndLevelZeroTakesEverything)
{
    FakeCore::PlayedMovie played;
    ASSERT_TRUE(played.Start(FakeCore::MovingSprites(1, 0)));
    MovieImpl* movie = played.Movie;
    Ptr<FakeCore::TestSprite> upper;
    upper.Adopt(new (movie->GetHeap()) FakeCore::TestSprite(played.Def->GetMovieData(), played.Def.GetPtr(),
                                                            movie->ScriptRoot.GetPtr(), nullptr, 0));
    // Level numbers may have gaps: 3 is filled while 1 and 2 stay empty, and Levels holds entries
    // for the used ones.
    ASSERT_TRUE(movie->SetLevelMovie(3, upper.GetPtr()));
    // Inserted by hand between level 0's node and the top-most container, so that the release has
    // a node to take out.
    movie->RenderRoot->Insert(1, upper->GetRenderNode());
    ASSERT_EQ(movie->RenderRoot->GetChildCount(), 3u); // level 0, level 3, the top-most container

    // Nothing sits in level 2, so the release reports false and leaves the other levels alone.
    EXPECT_FALSE(movie->ReleaseLevelMovie(2));
    EXPECT_TRUE(movie->ReleaseLevelMovie(3));
    // The test's own reference lets the sprite outlive its level, so it can still be asked whether
    // it was unloaded and shut down exactly once.
    EXPECT_TRUE(upper->Flags & DisplayObjectBase::Flag_Unloaded);
    EXPECT_EQ(upper->Binding()->Shutdowns, 1);
    ASSERT_EQ(movie->Levels.GetSize(), 1u);
    ASSERT_EQ(movie->RenderRoot->GetChildCount(), 2u);
    EXPECT_EQ(movie->RenderRoot->GetAt(0), played.Root->GetRenderNode());
    EXPECT_EQ(movie->RenderRoot->GetAt(1), movie->TopmostRoot.GetPtr());

    Ptr<IntervalTimer> timer;
    // Clear just drops Active, which lets the test see that releasing level 0 cleared the timer as
    // well as taking it off the list.
    struct ProbeTimer final : IntervalTimer
    {
        void Start(MovieImpl*) override {}
        bool Invoke(MovieImpl*, float) override { return true; }
        bool IsActive() const override { return Active; }
        void Clear() override { Active = false; }
        uint64_t GetNextInvokeTime() const override { return 0; }
        void SetId(int32_t) override {}
        int32_t GetId() const override { return 1; }
        bool Active = true;
    };
    timer.Adopt(new ProbeTimer);
    movie->AddIntervalTimer(timer.GetPtr());
    // Level 0 carries the main movie, so its release also ends the interval timers, empties Levels
    // and resets MainMovie and the frame time. The top-most container stays as the last child of
    // the render root.
    EXPECT_TRUE(movie->ReleaseLevelMovie(0));
    EXPECT_FALSE(timer->IsActive());
    EXPECT_EQ(movie->IntervalTimers.GetSize(), 0u);
    EXPECT_EQ(movie->Levels.GetSize(), 0u);
    EXPECT_EQ(movie->MainMovie, nullptr);
    EXPECT_FLOAT_EQ(movie->FrameTime, 1.0f / 12.0f);
    ASSERT_EQ(movie->RenderRoot->GetChildCount(), 1u);
    EXPECT_EQ(movie->RenderRoot->GetAt(0), movie->TopmostRoot.GetPtr());
}

TEST_F(PlayedLevelsTest, ATopmostObjectGoesBackToItsParentOrLeavesWithItsUnload)
{
    FakeCore::PlayedMovie played;
    ASSERT_TRUE(played.Start(FakeCore::MovingSprites(1, 0)));
    played.Step();
    MovieImpl* movie = played.Movie;
    DisplayObject* child = played.Root->GetDisplayList().GetDisplayObject(0);
    ASSERT_NE(child, nullptr);
    Render::TreeNode* node = child->GetRenderNode();
    // Remembered because the way back from the top-most container has to end under this same
    // parent.
    Render::TreeNode* home = played.Root->GetRenderContainer();
    ASSERT_EQ(node->GetParent(), home);

    movie->AddTopmostLevelCharacter(child);
    // The render node has moved, while the child itself still belongs to its parent, as the
    // shutdown further down relies on.
    ASSERT_EQ(node->GetParent(), movie->TopmostRoot.GetPtr());
    movie->RemoveTopmostLevelCharacter(child);
    EXPECT_EQ(node->GetParent(), home);
    EXPECT_EQ(movie->TopmostRoot->GetChildCount(), 0u);
    EXPECT_FALSE(child->Flags & DisplayObjectBase::Flag_TopmostLevel);
    EXPECT_EQ(movie->TopmostLevelCharacters.GetSize(), 0u);

    movie->AddTopmostLevelCharacter(child);
    // The other way out: the child is still top-most when its parent unloads it. It must vanish
    // from both the character list and the container, or the movie would go on showing an unloaded
    // object.
    played.Root->ForceShutdown(); // unloads the child
    EXPECT_EQ(movie->TopmostLevelCharacters.GetSize(), 0u);
    EXPECT_EQ(movie->TopmostRoot->GetChildCount(), 0u);
}

// The paused timer stands still; pausing or resuming twice counts the pause once.
// Level 1's first frame runs first and releases every level: the walk ends there, the running level
// held until its frame returns.
TEST_F(PlayedLevelsTest, AFirstFrameThatReleasesTheLevelsEndsTheWalk)
{
    FakeCore::PlayedMovie played;
    ASSERT_TRUE(played.Start(FakeCore::MovingSprites(1, 0)));
    MovieImpl* movie = played.Movie;
    auto* upper = new (movie->GetHeap()) FirstFrameProbe(movie);
    ASSERT_TRUE(movie->SetLevelMovie(1, upper));
    // A weak pointer does not keep the probe alive, so it can tell later whether the last hold on
    // the level was dropped.
    WeakPtr<DisplayObject> upperGone(static_cast<DisplayObject*>(upper));
    upper->Release(); // the level holds it
    int runs = 0;
    // Releases the levels from inside the walk over them. The captures stay valid because the
    // script runs within the Step call below, while runs and the movie still exist.
    upper->OnFirstFrame = [movie, &runs]
    {
        ++runs;
        movie->ReleaseLevelMovie(0);
    };

    played.Step();
    EXPECT_EQ(runs, 1);
    // The level's reference went with the release and the walk's own hold ended with the frame, so
    // the probe must be destroyed by now.
    EXPECT_FALSE(upperGone.GetPtr());
    EXPECT_EQ(movie->Levels.GetSize(), 0u);
    EXPECT_EQ(movie->MainMovie, nullptr);
    EXPECT_TRUE(played.Root->Flags & DisplayObjectBase::Flag_Unloaded);
    EXPECT_EQ(played.Root->Binding()->InitActions.size(), 0u); // level 0's first frame never ran
}

TEST_F(LevelsTest, ThePausedTimeIsLeftOutOfTheScriptTimer)
{
    Ptr<PauseProbe> probe;
    probe.Adopt(new (Movie->GetHeap()) PauseProbe(Movie));
    // The movie's pause reaches objects through the play list, so the probe has to be on it.
    probe->AddToPlayList();
    Ptr<MediaProbe> media;
    media.Adopt(new MediaProbe(Support->Log));
    Movie->AddMediaObject(media.GetPtr());

    const uint64_t wall0 = WallMs(), timer0 = Movie->GetASTimerMs();
    SkipMs(300);
    Movie->SetPause(true);
    const uint64_t atPause = Movie->GetASTimerMs();
    EXPECT_GE(atPause, timer0 + 300);
    SkipMs(1000);
    // This comes 1000 ms into the pause. If it began a new pause, those 1000 ms would no longer
    // count as paused and the timer would jump ahead.
    Movie->SetPause(true);
    EXPECT_EQ(Movie->GetASTimerMs(), atPause);
    SkipMs(1000);
    EXPECT_EQ(Movie->GetASTimerMs(), atPause);
    EXPECT_TRUE(Movie->IsPaused());
    Movie->SetPause(false);
    Movie->SetPause(false);
    SkipMs(200);
    // The skips add 300 + 1000 + 1000 + 200 = 2500 ms to the wall clock but 300 + 200 = 500 ms to
    // the timer. The difference is the 2000 ms of pause.
    const uint64_t wall1 = WallMs(), timer1 = Movie->GetASTimerMs();

    // Real time between the paired reads is a few milliseconds at most.
    EXPECT_NEAR(double(wall1 - wall0) - double(timer1 - timer0), 2000.0, 50.0);
    EXPECT_FALSE(Movie->IsPaused());
    // One call per real change: the repeated SetPause(true) and SetPause(false) are not passed on.
    EXPECT_EQ(probe->Calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(media->Calls, (std::vector<bool>{true, false}));
    // Leaves the play list before the test gives up its reference to the probe.
    probe->RemoveFromPlayList();
}

TEST_F(LevelsTest, TheTimerStatePlaysBackRecordedValues)
{
    struct Case
    {
        const char* Text; // null: nothing recorded
        uint64_t Value;
    };
    // The text is read as an unsigned decimal number up to the first other character, so "42 ms"
    // gives 42 and "-5" gives 0. A number above 2^64 - 1 stops at that value instead of wrapping.
    const Case cases[] = {
        {"123456", 123456},
        {nullptr, 0},
        {"", 0},
        {"42 ms", 42},
        {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
        {"99999999999999999999", std::numeric_limits<uint64_t>::max()}, // too long: saturates
        {"-5", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text ? c.Text : "(none)");
        Ptr<RecordPlaybackState> fresh;
        // A new state for each case, so that a value recorded for one cannot answer for the next.
        fresh.Adopt(new RecordPlaybackState(7)); // any mode but 0 plays back
        if (c.Text) fresh->WriteValue("timer", c.Text);
        // With this state set, GetASTimerMs answers from the recording instead of the clock, which
        // is why exact values can be expected.
        Movie->SetState(RecordPlaybackState::StateType, fresh.GetPtr());
        EXPECT_EQ(Movie->GetASTimerMs(), c.Value);
    }
}

TEST_F(LevelsTest, TheTimerStateRecordsEveryAnswer)
{
    Ptr<RecordPlaybackState> state;
    state.Adopt(new RecordPlaybackState(RecordPlaybackState::Mode_Record));
    Movie->SetState(RecordPlaybackState::StateType, state.GetPtr());
    SkipMs(1500);
    Movie->SetPause(true);
    for (int i = 0; i < 2; ++i)
    {
        // In record mode the answer still comes from the clock, and the same value is stored under
        // "timer" as decimal text, the form that playback reads.
        const uint64_t value = Movie->GetASTimerMs();
        EXPECT_GE(value, 1500u);
        String text;
        ASSERT_TRUE(state->ReadValue("timer", &text));
        EXPECT_EQ(std::string(text.ToCStr()), std::to_string(value));
        SkipMs(700); // paused: the next answer is the same
    }
}

TEST_F(LevelsTest, BackgroundAlphaIsAByteWithinRange)
{
    // The channels differ so that a mix-up would show: SetBackgroundAlpha must replace the 40 and
    // leave red at 10 and blue at 30.
    Movie->SetBackgroundColor(Render::Color(10, 20, 30, 40));
    struct Case
    {
        float Alpha;
        uint8_t Byte;
    };
    // Alpha is limited to 0..1, scaled by 255 and cut to a whole number: 0.5 gives 127.5 and so
    // 127, while 2.0 and infinity end at 255.
    const Case cases[] = {
        {0.5f, 127},        {1.0f, 255},
        {2.0f, 255},        {0.0f, 0},
        {-1.0f, 0}, // a negative or NaN alpha would be an undefined conversion
        {std::nanf(""), 0}, {std::numeric_limits<float>::infinity(), 255},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Alpha);
        Movie->SetBackgroundAlpha(c.Alpha);
        // Reads the colour from the render root's data, to see that it reached the render tree and
        // not just the movie.
        const Render::Color pushed = Movie->RenderRoot->GetReadOnlyData()->BackgroundColor;
        EXPECT_EQ(pushed.GetAlpha(), c.Byte);
        EXPECT_EQ(pushed.GetRed(), 10);
        EXPECT_EQ(pushed.GetBlue(), 30);
        // The getter works from the stored byte, so 0.5 comes back as 127 / 255, about 0.498.
        EXPECT_FLOAT_EQ(Movie->GetBackgroundAlpha(), c.Byte / 255.0f);
    }
}

TEST_F(LevelsTest, WithoutAMainMovieTheControlsDoNothing)
{
    // With no level 0 the setters have nothing to act on, and the getters fall back to frame 0,
    // stopped and invisible.
    Movie->GotoFrame(3);
    Movie->SetPlayState(State_Playing);
    Movie->SetVisible(true);
    EXPECT_EQ(Movie->GetCurrentFrame(), 0u);
    EXPECT_FALSE(Movie->HasLooped());
    EXPECT_EQ(Movie->GetPlayState(), State_Stopped);
    EXPECT_FALSE(Movie->GetVisible());
    EXPECT_FALSE(Movie->GotoLabeledFrame("intro"));
    const size_t before = Support->Log->size();
    // There is nothing to tear down or start again, so the script root must not be called and the
    // log keeps its length.
    Movie->Shutdown(true);
    EXPECT_EQ(Support->Log->size(), before);

    // The mode is masked: of 0x4 | 0x1 = 0x5 just the 0x4 bit is kept.
    Movie->SetEdgeAAMode(0x4 | 0x1);
    EXPECT_EQ(Movie->GetEdgeAAMode(), 0x4);
    // Passing true clears the flag as it is read. This first call removes whatever the setup left,
    // so the true result further down comes from the SetFlag in between.
    Movie->GetDirtyFlag(true);
    Movie->SetFlag(MovieImpl::Flag_Dirty, true);
    EXPECT_TRUE(Movie->GetDirtyFlag(true));
    EXPECT_FALSE(Movie->Flags & MovieImpl::Flag_Dirty);
}

TEST_F(PlayedLevelsTest, LabelsGoToTheirFrameAndAnUnknownOneIsLoggedOnce)
{
    FakeCore::PlayedMovie played;
    Ptr<RecordingLog> log;
    log.Adopt(new RecordingLog);
    played.Movie->SetLog(log.GetPtr());
    ASSERT_TRUE(played.Start(LabelledMovie()));
    played.Step();
    struct Case
    {
        const char* Label;
        int Offset;
        bool Found;
        uint32_t Frame;
    };
    // The offset counts from the label's frame, not from the current one: "intro" + 1 is 1 and
    // "middle" - 1 is 0. The cases share one movie and run in this order, so "missing" stays on
    // frame 0, where "middle" left it.
    const Case cases[] = {
        {"end", 0, true, 2},
        {"intro", 1, true, 1},
        {"middle", -1, true, 0},
        {"missing", 0, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Label);
        log->Lines.clear();
        EXPECT_EQ(played.Movie->GotoLabeledFrame(c.Label, c.Offset), c.Found);
        EXPECT_EQ(played.Movie->GetCurrentFrame(), c.Frame);
        if (c.Found)
            EXPECT_TRUE(log->Lines.empty());
        else
            EXPECT_EQ(log->Lines,
                      (std::vector<std::string>{std::to_string(LogMessageId::ScriptError) +
                                                " MovieImpl::GotoLabeledFrame('missing') unknown label"}));
    }
    played.Movie->SetPlayState(State_Playing);
    EXPECT_EQ(played.Movie->GetPlayState(), State_Playing);
    played.Movie->SetVisible(false);
    EXPECT_FALSE(played.Root->GetVisible());
}

TEST_F(PlayedLevelsTest, ShutdownTearsDownInOrderAndStartsTheDefinitionAgain)
{
    for (const bool advance : {true, false})
    {
        SCOPED_TRACE(advance);
        FakeCore::PlayedMovie played;
        ASSERT_TRUE(played.Start(FakeCore::MovingSprites(1, 0)));
        MovieImpl* movie = played.Movie;
        FakeCore::CallLog log = played.Support->Log;
        // Lets the root put a new sprite into level 0 when Shutdown asks it to start the movie
        // again.
        played.Support->LastRoot->OnStartMovie = FakeCore::StartRootSprite;

        Ptr<EventRecorder> events;
        events.Adopt(new EventRecorder(log));
        movie->SetState(State_UserEventHandler, events.GetPtr());
        Ptr<ImeRecorder> ime;
        ime.Adopt(new ImeRecorder(log));
        movie->SetState(State_IMEManager, ime.GetPtr());
        played.Step(); // caches the event handler
        // With two cursors the restart has to send its events for mouse 0 and for mouse 1, as the
        // expected lines show.
        movie->SetMouseCursorCount(2);

        // None of these finishes at the moment of its cancel, so Shutdown has to go on processing
        // the list until it is empty.
        for (int i = 0; i < 3; ++i)
            movie->AddLoadTask(new SlowTask(movie, log));
        // A request that has not become a task yet; the restart must drop it too.
        movie->AddLoadQueueEntry(new LoadQueueEntry);
        Ptr<MediaProbe> media;
        media.Adopt(new MediaProbe(log));
        movie->AddMediaObject(media.GetPtr());
        // The test gives up its reference, so "media released" marks the moment the movie lets go.
        media.Clear();
        // A pressed key, a held button and a focus key are left behind, so that the checks after
        // the restart can show they were reset.
        movie->KeyboardStates[0]->SetKeyDown(65, 'a', 0);
        movie->MouseStates[1].Buttons = 1;
        movie->FocusGroups[0].LastFocusKey = 9;
        // Keeps the old sprite alive for the checks. Its address cannot be reused meanwhile, so
        // comparing it with the new MainMovie is meaningful.
        Ptr<FakeCore::TestSprite> oldRoot = played.Root;

        // Drops the lines of the start and the step, so that the log begins with the shutdown.
        log->clear();
        movie->Shutdown(advance);

        // The old content is gone, the definition runs again in a fresh level 0.
        EXPECT_TRUE(oldRoot->Flags & DisplayObjectBase::Flag_Unloaded);
        EXPECT_EQ(oldRoot->Binding()->Shutdowns, 1);
        ASSERT_NE(movie->MainMovie, nullptr);
        EXPECT_NE(movie->MainMovie, oldRoot.GetPtr());
        ASSERT_EQ(movie->Levels.GetSize(), 1u);
        EXPECT_EQ(movie->MainDef.GetPtr(), played.Def.GetPtr());
        EXPECT_EQ(movie->LoadTasksHead, nullptr);
        EXPECT_EQ(movie->LoadQueueHead, nullptr);
        EXPECT_EQ(movie->MediaObjects.GetSize(), 0u);
        EXPECT_FALSE(movie->KeyboardStates[0]->IsKeyDown(65));
        EXPECT_EQ(movie->MouseStates[1].Buttons, 0u);
        EXPECT_EQ(movie->FocusGroups[0].LastFocusKey, 0);
        EXPECT_EQ(movie->Flags >> 22, 0u);
        EXPECT_FALSE(movie->Flags2 & MovieImpl::Flag2_ShuttingDown);

        // The loads end before the media and the script root go. Garbage is collected between the
        // old content's Shutdown and the new StartMovie, and once more at the end.
        std::vector<std::string> expected = {
            "DoActions", // the level's queued actions after its unload
            "task deleted",
            "task deleted",
            "task deleted",
            "ime inactive",
            "media released",
            "Shutdown",
            "ForceCollectGarbage",
            "StartMovie",
            "user event 21 mouse 0 cursor 0",
            "user event 23 mouse 0 cursor 0",
            "user event 21 mouse 1 cursor 0",
            "user event 23 mouse 1 cursor 0",
            "ime active",
        };
        if (advance) expected.push_back("CheckLoadProgress"); // the zero-time advance
        expected.push_back("ForceCollectGarbage");
        // Everything expected, in this order; the advance adds lines of its own.
        size_t at = 0;
        // The index moves on when the next expected line turns up, so other lines are skipped but
        // the order is kept. A line that came too early leaves the index standing there, and the
        // message names it as missing.
        for (const std::string& line : *log)
            if (at < expected.size() && line == expected[at]) ++at;
        EXPECT_EQ(at, expected.size()) << "missing: " << (at < expected.size() ? expected[at] : "");
        // The match above passes over extra lines, so an unwanted advance in the false case would
        // show up here alone.
        EXPECT_EQ(std::count(log->begin(), log->end(), "CheckLoadProgress"), advance ? 1 : 0);
        // The recorders are declared after played and go out of scope before it, so the movie is
        // parted from the IME recorder and the cached handler first.
        movie->SetState(State_IMEManager, nullptr);
        movie->CachedUserEventHandler.Clear();
    }
}
