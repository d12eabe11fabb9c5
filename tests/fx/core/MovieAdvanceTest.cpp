// The movie advance on a real movie: time into frames with catch-up, pause and bad time steps,
// interval timers changed while they run, the owed capture, and play-list walks whose frames unlink
// the next object.
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/DrawingContext.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/media/MediaObject.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/core/support/PlayedMovie.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// An interactive object that counts its frames and may act during one.
class Stepper final : public InteractiveObject
{
public:
    explicit Stepper(MovieImpl* movie) : InteractiveObject(nullptr, movie->ScriptRoot.GetPtr(), nullptr, 1) {}
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    uint32_t GetLoadingFrame() const override { return 1; }
    int CheckAdvanceStatus(bool) override { return 1; }
    void AdvanceFrame(bool nextFrame, float framePos) override
    {
        Frames += nextFrame ? 1 : 0;
        LastPosition = framePos;
        if (OnFrame) OnFrame(this);
    }

    int Frames = 0;
    float LastPosition = -1;
    std::function<void(Stepper*)> OnFrame;
};

class ProbeTimer final : public IntervalTimer
{
public:
    void Start(MovieImpl* movie) override { Next = movie->TimeElapsedUs + IntervalUs; }
    bool Invoke(MovieImpl* movie, float) override
    {
        ++Invokes;
        Next = movie->TimeElapsedUs + IntervalUs;
        if (OnInvoke) OnInvoke(movie);
        return true;
    }
    bool IsActive() const override { return Active; }
    void Clear() override { Active = false; }
    uint64_t GetNextInvokeTime() const override { return Next; }
    void SetId(int32_t id) override { Id = id; }
    int32_t GetId() const override { return Id; }

    uint64_t IntervalUs = 100000;
    uint64_t Next = 0;
    int32_t Id = 0;
    bool Active = true;
    int Invokes = 0;
    std::function<void(MovieImpl*)> OnInvoke;
};

// A timer that keeps its state where the timer pass reads it without a call. It logs its calls,
// its return from them (reading its own fields: a timer freed during its call shows under ASan)
// and its end.
class StateTimer final : public IntervalTimer
{
public:
    StateTimer(std::vector<std::string>& log, const char* name, MovieDef* owner)
        : IntervalTimer(PassStateTag{}), Log(log), Name(name), Owner(owner)
    {
    }
    ~StateTimer() override { Log.push_back(Name + " gone"); }
    void Start(MovieImpl* movie) override { NextInvokeState = movie->TimeElapsedUs; }
    bool Invoke(MovieImpl* movie, float) override
    {
        if (!ActiveState || NextInvokeState > movie->TimeElapsedUs) return false;
        Log.push_back(Name);
        if (OnInvoke) std::exchange(OnInvoke, nullptr)(movie);
        Log.push_back(Name + " back");
        NextInvokeState = movie->TimeElapsedUs + 100000;
        return true;
    }
    bool IsActive() const override { return ActiveState; }
    void Clear() override { MarkInactive(); }
    bool ClearIfFromMovie(MovieDef* def) override
    {
        if (!def || def != Owner) return false;
        Clear();
        return true;
    }
    uint64_t GetNextInvokeTime() const override { return NextInvokeState; }
    void SetId(int32_t id) override { Id = id; }
    int32_t GetId() const override { return Id; }

    std::vector<std::string>& Log;
    std::string Name;
    MovieDef* Owner;
    int32_t Id = 0;
    std::function<void(MovieImpl*)> OnInvoke;
};

class MovieAdvanceTest : public FakeCore::MovieFixture<>
{
public:
    void SetUp() override
    {
        MovieFixture::SetUp();
        TheLoader = std::make_unique<Loader>(nullptr, nullptr);
        LoadStatesHold.Adopt(new LoadStates(TheLoader->GetLoaderImpl()));
        LsTest::SwfWriter tags;
        tags.ShowFrame().End();
        const std::vector<uint8_t> bytes = LsTest::BuildMovie(LsTest::MovieLayout(), tags.Data);
        Movie->MainDef.Adopt(TheLoader->GetLoaderImpl()->CreateMovieFromMemory(
            LoadStatesHold.GetPtr(), bytes.data(), uint32_t(bytes.size()), Loader::LoadWaitCompletion));
        ASSERT_TRUE(Movie->MainDef);
        Main = Make();
        Movie->MainMovie = Main;
        Movie->FrameTime = 0.25f;
        Main->AddToPlayList();
        Movie->SetFlag(MovieImpl::Flag_OptAdvListInvalid, true); // the play list changed shape
    }
    void TearDown() override
    {
        if (Movie)
        {
            Movie->MainMovie = nullptr;
            Movie->IntervalTimers.Clear();
        }
        for (Stepper* s : Made)
            if (s) s->Release();
        if (Movie) Movie->MainDef.Clear();
        LoadStatesHold.Clear();
        TheLoader.reset();
        MovieFixture::TearDown();
    }

    Stepper* Make()
    {
        Made.push_back(new (Movie->GetHeap()) Stepper(Movie));
        return Made.back();
    }
    // Frees the object now; its slot in Made is cleared.
    void Free(Stepper* s)
    {
        std::replace(Made.begin(), Made.end(), s, static_cast<Stepper*>(nullptr));
        s->Release();
    }
    size_t Count(const std::string& call) const
    {
        const auto& log = *Support->LastRoot->Log;
        return size_t(std::count(log.begin(), log.end(), call));
    }

    std::unique_ptr<Loader> TheLoader;
    Ptr<LoadStates> LoadStatesHold;
    std::vector<Stepper*> Made;
    Stepper* Main = nullptr;
};

TEST_F(MovieAdvanceTest, TimeBecomesFramesWithCatchUp)
{
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float Inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* Name;
        float Seconds;
        unsigned CatchUp;
        bool Paused;
        int Frames;
        float Remainder;
        float Result; // < 0: within (0, FrameTime - Remainder]
    };
    const Case cases[] = {
        {"paused", 1.0f, 2, true, 0, 0.0f, 0.05f},
        {"negative as zero", -1.0f, 2, false, 0, 0.0f, -1},
        {"not a number as zero", NaN, 2, false, 0, 0.0f, -1},
        {"infinite as zero", Inf, 2, false, 0, 0.0f, -1},
        {"catch-up 2: three frames", 1.0f, 2, false, 3, 0.25f, 0.0f},
        {"catch-up 1: never negative", 1.0f, 1, false, 2, 0.5f, 0.0f},
        {"catch-up 0: one frame, rest dropped", 1.0f, 0, false, 1, 0.0f, -1},
        {"a tenth of a frame", 0.1f, 2, false, 0, 0.1f, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Movie->TimeRemainder = 0;
        Movie->TimeElapsedUs = 0;
        Movie->SetFlag(MovieImpl::Flag_Paused, c.Paused);
        Main->Frames = 0;
        // A render change, so that the paused movie still has something to capture.
        Movie->RenderRoot->SetMatrix(Render::Matrix2x4(1, 0, 0, 1, float(&c - cases + 1), 0));
        const uint64_t before = Movie->RenderContext.GetCurrentSnapshotId();

        const float result = Movie->Advance(c.Seconds, c.CatchUp, true);

        EXPECT_EQ(Main->Frames, c.Frames);
        EXPECT_FLOAT_EQ(Movie->TimeRemainder, c.Remainder);
        EXPECT_GT(Movie->RenderContext.GetCurrentSnapshotId(), before);
        if (c.Result >= 0)
            EXPECT_FLOAT_EQ(result, c.Result);
        else
        {
            EXPECT_GT(result, 0.0f);
            EXPECT_LE(result, Movie->FrameTime - Movie->TimeRemainder);
        }
        EXPECT_FALSE(Movie->Flags & MovieImpl::Flag_InAdvance);
        EXPECT_EQ(Movie->pSoundRenderer, nullptr);
    }
    // Only real time counts towards the timers' clock.
    Movie->SetFlag(MovieImpl::Flag_Paused, false);
    Movie->TimeElapsedUs = 0;
    Movie->Advance(-5.0f, 0, false);
    Movie->Advance(NaN, 0, false);
    EXPECT_EQ(Movie->TimeElapsedUs, 0u);
    Movie->Advance(0.125f, 0, false);
    EXPECT_EQ(Movie->TimeElapsedUs, 125000u);
}

TEST_F(MovieAdvanceTest, TimersSurviveChangesDuringInvoke)
{
    Ptr<ProbeTimer> selfClearing, adder, plain;
    selfClearing.Adopt(new ProbeTimer);
    adder.Adopt(new ProbeTimer);
    plain.Adopt(new ProbeTimer);
    Ptr<ProbeTimer> added;
    added.Adopt(new ProbeTimer);

    EXPECT_EQ(Movie->AddIntervalTimer(selfClearing.GetPtr()), 1);
    EXPECT_EQ(Movie->AddIntervalTimer(adder.GetPtr()), 2);
    EXPECT_EQ(Movie->AddIntervalTimer(plain.GetPtr()), 3);
    selfClearing->OnInvoke = [&](MovieImpl* m) { m->ClearIntervalTimer(selfClearing->GetId()); };
    adder->OnInvoke = [&](MovieImpl* m)
    {
        if (adder->Invokes == 1) m->AddIntervalTimer(added.GetPtr());
        m->ClearIntervalTimer(plain->GetId()); // a later timer cleared before its turn
    };
    Movie->ClearIntervalTimer(99); // no such timer

    const float result = Movie->Advance(0.01f, 0, false);

    EXPECT_EQ(selfClearing->Invokes, 1);
    EXPECT_EQ(adder->Invokes, 1);
    EXPECT_EQ(plain->Invokes, 0);
    EXPECT_EQ(added->Invokes, 0); // joined after the walk started
    ASSERT_EQ(Movie->IntervalTimers.GetSize(), 2u);
    EXPECT_EQ(Movie->IntervalTimers[0].GetPtr(), adder.GetPtr());
    EXPECT_EQ(Movie->IntervalTimers[1].GetPtr(), added.GetPtr());
    EXPECT_EQ(added->GetId(), 4);
    // The adder's next firing (0.1 s away) bounds the sleep.
    EXPECT_LE(result, 0.1f + 1e-6f);
    EXPECT_GT(result, 0.05f);

    Movie->Advance(0.01f, 0, false);
    EXPECT_EQ(added->Invokes, 1);
}

// Timers a, b and c, held by the list alone; one callback clears or drops timers, the running one
// included. Each timer lives until its own call is over, goes exactly once, and the pass drops every
// timer that went inactive during it, however it went.
TEST_F(MovieAdvanceTest, TimersDroppedDuringACallLiveUntilItReturns)
{
    using Log = std::vector<std::string>;
    struct Scene
    {
        MovieImpl* Movie;
        MovieDef* Def; // a and c came with it
        int32_t Ids[3];
        StateTimer* Timers[3];
    };
    const struct Case
    {
        const char* Name;
        char Caller;
        std::function<void(Scene&)> Act;
        Log Expected;
        const char* Kept;
    } cases[] = {
        {"cleared in its own call",
         'a',
         [](Scene& s) { s.Movie->ClearIntervalTimer(s.Ids[0]); },
         {"a", "a back", "b", "b back", "c", "c back", "a gone"},
         "bc"},
        {"an earlier and a later one cleared",
         'b',
         [](Scene& s)
         {
             s.Movie->ClearIntervalTimer(s.Ids[0]);
             s.Movie->ClearIntervalTimer(s.Ids[2]);
         },
         {"a", "a back", "b", "b back", "a gone", "c gone"},
         "b"},
        // Not through the movie: the list learns of it from the timer alone.
        {"an earlier one cleared by the timer itself",
         'c',
         [](Scene& s) { s.Timers[0]->Clear(); },
         {"a", "a back", "b", "b back", "c", "c back", "a gone"},
         "bc"},
        {"its definition unloaded in its call",
         'a',
         [](Scene& s) { s.Movie->ClearTimersOf(s.Def); },
         {"a", "c gone", "a back", "a gone", "b", "b back"},
         "b"},
        // The inner pass calls b and c and removes a, which the outer pass is still calling.
        {"cleared, then a nested advance",
         'a',
         [](Scene& s)
         {
             s.Movie->ClearIntervalTimer(s.Ids[0]);
             s.Movie->Advance(0.01f, 0, false);
         },
         {"a", "b", "b back", "c", "c back", "a back", "a gone"},
         "bc"},
        {"nothing done", 'a', [](Scene&) {}, {"a", "a back", "b", "b back", "c", "c back"}, "abc"},
        // Last: the movie has no main movie afterwards.
        {"the levels released in its call",
         'b',
         [](Scene& s) { s.Movie->ReleaseLevelMovie(0); },
         {"a", "a back", "b", "c gone", "a gone", "b back", "b gone"},
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Movie->IntervalTimers.Clear();
        Log log;
        Scene scene{Movie, Movie->MainDef.GetPtr(), {}, {}};
        for (int i = 0; i < 3; ++i)
        {
            Ptr<StateTimer> t;
            t.Adopt(new StateTimer(log, i == 0 ? "a" : i == 1 ? "b" : "c", i == 1 ? nullptr : scene.Def));
            t->Start(Movie);
            scene.Ids[i] = Movie->AddIntervalTimer(t.GetPtr());
            scene.Timers[i] = t.GetPtr();
        }
        scene.Timers[c.Caller - 'a']->OnInvoke = [&](MovieImpl*) { c.Act(scene); };

        Movie->Advance(0.01f, 0, false);

        EXPECT_EQ(log, c.Expected);
        std::string kept;
        for (const Ptr<IntervalTimer>& t : Movie->IntervalTimers)
            for (int i = 0; i < 3; ++i)
                if (t.GetPtr() == scene.Timers[i]) kept += char('a' + i);
        EXPECT_EQ(kept, c.Kept);
        EXPECT_EQ(Movie->IntervalTimers.GetSize(), kept.size());
        Movie->IntervalTimers.Clear();
        EXPECT_EQ(
            std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.ends_with(" gone"); }),
            3);
    }
}

// A timer that keeps its state for the pass is not called before it is due, yet bounds the sleep.
TEST_F(MovieAdvanceTest, ATimerNotDueIsPassedOverAndBoundsTheSleep)
{
    std::vector<std::string> log;
    Ptr<StateTimer> t;
    t.Adopt(new StateTimer(log, "a", nullptr));
    t->Start(Movie);
    Movie->AddIntervalTimer(t.GetPtr());
    Movie->Advance(0.01f, 0, false);
    ASSERT_EQ(log.size(), 2u); // due at once: called, next due 0.1 s later
    const float result = Movie->Advance(0.01f, 0, false);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_LE(result, 0.09f + 1e-6f);
    EXPECT_GT(result, 0.05f);
    EXPECT_EQ(Movie->IntervalTimers.GetSize(), 1u);
    Movie->IntervalTimers.Clear();
}

TEST_F(MovieAdvanceTest, InactiveTimersGoInRunsKeepingTheOrderOfTheRest)
{
    // Pattern per slot: '+' active, '-' inactive, '0' an empty entry; cleared ones are never invoked.
    const struct Case
    {
        const char* Slots;
        const char* Kept; // indexes into Slots
    } cases[] = {
        {"--+-0-+", "26"}, {"+++", "012"}, {"-0-", ""}, {"+--", "0"}, {"0+0+", "13"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Slots);
        Movie->IntervalTimers.Clear();
        std::vector<Ptr<ProbeTimer>> timers;
        for (const char* p = c.Slots; *p; ++p)
        {
            Ptr<ProbeTimer> t;
            if (*p != '0')
            {
                t.Adopt(new ProbeTimer);
                t->Active = *p == '+';
            }
            timers.push_back(t);
            Movie->IntervalTimers.PushBack(Ptr<IntervalTimer>(t.GetPtr()));
        }
        Movie->Advance(0.01f, 0, false);
        std::string kept;
        for (const Ptr<IntervalTimer>& t : Movie->IntervalTimers)
            for (size_t i = 0; i < timers.size(); ++i)
                if (timers[i] && timers[i].GetPtr() == t.GetPtr()) kept += char('0' + i);
        EXPECT_EQ(kept, c.Kept);
        EXPECT_EQ(Movie->IntervalTimers.GetSize(), kept.size());
        for (size_t i = 0; i < timers.size(); ++i)
            EXPECT_EQ(timers[i] ? timers[i]->Invokes : 0, c.Slots[i] == '+' ? 1 : 0) << i;
    }
}

TEST_F(MovieAdvanceTest, CaptureOwesOneAfterAChange)
{
    const uint64_t start = Movie->RenderContext.GetCurrentSnapshotId();
    const auto captures = [&] { return Movie->RenderContext.GetCurrentSnapshotId() - start; };
    Movie->Capture(true);
    EXPECT_EQ(captures(), 0u); // nothing changed, nothing owed

    Movie->RenderRoot->SetMatrix(Render::Matrix2x4(2, 0, 0, 2, 0, 0));
    Movie->Capture(true);
    EXPECT_EQ(captures(), 1u);
    EXPECT_TRUE(Movie->Flags & MovieImpl::Flag_Dirty);
    Movie->Capture(true); // the owed one
    EXPECT_EQ(captures(), 2u);
    Movie->Capture(true);
    EXPECT_EQ(captures(), 2u);
    EXPECT_EQ(Count("SuspendGC"), 2u);
    EXPECT_EQ(Count("ResumeGC"), 2u);

    // A forced capture adds one on-change-only capture; without on-change-only there is always one.
    Movie->ForceFullCapture();
    Movie->Capture(true);
    Movie->Capture(true);
    EXPECT_EQ(captures(), 3u);
    Movie->Capture(false);
    EXPECT_EQ(captures(), 4u);
}

// A node out of its container is drawn where that container would draw it, from its current parent.
TEST_F(MovieAdvanceTest, DetachedNodeKeepsItsFormerPlace)
{
    using Render::Matrix2x4;
    Ptr<Render::TreeContainer> former, current;
    former.Adopt(Movie->RenderContext.CreateTreeContainer());
    current.Adopt(Movie->RenderContext.CreateTreeContainer());
    former->SetMatrix(Matrix2x4::Translation(100, 0));
    current->SetMatrix(Matrix2x4::Translation(30, 0));
    Movie->RenderRoot->Insert(0, former.GetPtr());
    Movie->RenderRoot->Insert(1, current.GetPtr());
    Stepper* object = Make();
    Render::TreeNode* node = object->GetRenderNode();
    ASSERT_NE(node, nullptr);
    current->Insert(0, node);
    object->DetachedMatrix = new (Memory::Alloc(sizeof(DetachedMatrixData))) DetachedMatrixData;
    object->DetachedMatrix->SavedMatrix = Render::Matrix3x4(Matrix2x4::Translation(5, 0));
    Movie->AddDetachedNode(nullptr, former.GetPtr(), object);

    const auto tx = [&] { return node->GetMatrix().M[0][3]; };
    Movie->Capture(true);
    EXPECT_FLOAT_EQ(tx(), 75.0f);
    current->SetMatrix(Matrix2x4::Translation(50, 0)); // the new parent moved
    Movie->Capture(true);
    EXPECT_FLOAT_EQ(tx(), 55.0f);
    former->SetMatrix(Matrix2x4::Translation(200, 0)); // the former container moved
    Movie->Capture(true);
    EXPECT_FLOAT_EQ(tx(), 155.0f);

    Movie->DetachedNodes.Clear();
    current->Remove(0, 1);
    Movie->RenderRoot->Remove(0, 2);
}

// A frame that unlinks and frees the next object of either walk: the walk goes on past it.
TEST_F(MovieAdvanceTest, WalksSurviveAFrameFreeingTheNextObject)
{
    for (const bool rebuild : {true, false})
    {
        SCOPED_TRACE(rebuild ? "play list" : "optimized play list");
        // Play list, head first: first, victim, last, Main.
        Stepper* last = Make();
        last->AddToPlayList();
        Stepper* victim = Make();
        victim->AddToPlayList();
        Stepper* first = Make();
        first->AddToPlayList();
        first->OnFrame = [&](Stepper*)
        {
            if (!victim) return;
            victim->RemoveFromPlayList();
            Free(victim);
            victim = nullptr;
        };
        Movie->SetFlag(MovieImpl::Flag_OptAdvListInvalid, true);
        if (!rebuild) Movie->AdvanceFrame(false, 0); // builds the optimized list without frames
        ASSERT_EQ(Movie->OptimizedPlayListHead, rebuild ? nullptr : first);
        Movie->SetFlag(MovieImpl::Flag_OptAdvListInvalid, rebuild);

        Movie->AdvanceFrame(true, 0.5f);

        EXPECT_EQ(first->Frames, 1);
        EXPECT_EQ(last->Frames, 1);
        EXPECT_EQ(Main->Frames, 1);
        EXPECT_FLOAT_EQ(Main->LastPosition, 0.5f);
        EXPECT_EQ(first->PlayNext, last);
        EXPECT_EQ(first->OptPlayNext, last);
        EXPECT_EQ(Movie->PlayListCursor, nullptr);
        EXPECT_EQ(Movie->OptPlayListCursor, nullptr);

        Movie->ClearPlayList();
        EXPECT_EQ(Movie->PlayListHead, nullptr);
        EXPECT_EQ(Movie->OptimizedPlayListHead, nullptr);
        EXPECT_FALSE(last->IsInPlayList());
        Free(first);
        Free(last);
        Main->Frames = 0;
        Main->AddToPlayList();
    }
}

// A media object that counts its steps and may act during one; inactive once Steps reaches Lifetime.
class MediaStepper final : public MediaObject
{
public:
    void Advance() override
    {
        ++Steps;
        if (OnAdvance) std::exchange(OnAdvance, nullptr)();
    }
    bool IsActive() const override { return Steps < Lifetime; }
    float GetNextAdvanceTime() const override { return Interval; }
    void Stop() override { ++Stops; }
    void Pause(bool) override {}

    int Steps = 0, Stops = 0, Lifetime = 1000;
    float Interval = 1.0f;
    std::function<void()> OnAdvance;
};

TEST_F(MovieAdvanceTest, MediaObjectsRegisteredDuringAStepWaitForTheNextWalk)
{
    // A's step registers enough objects to grow the set's table several times and ends A; the walk
    // keeps to the objects it began with, each held through its step.
    Ptr<MediaStepper> a, b;
    a.Adopt(new MediaStepper);
    b.Adopt(new MediaStepper);
    a->Lifetime = 1;
    b->Interval = 0.05f;
    std::vector<Ptr<MediaStepper>> started;
    a->OnAdvance = [&]
    {
        for (int i = 0; i < 40; ++i)
        {
            started.emplace_back().Adopt(new MediaStepper);
            Movie->AddMediaObject(started.back().GetPtr());
        }
    };
    Movie->AddMediaObject(a.GetPtr());
    Movie->AddMediaObject(b.GetPtr());
    WeakPtr<MediaStepper> watch(a);
    a.Clear(); // only the movie holds A

    const float next = Movie->Advance(0.1f);
    EXPECT_FALSE(watch.GetPtr()); // stopped, dropped and released
    EXPECT_EQ(b->Steps, 1);
    EXPECT_LE(next, 0.05f);
    for (const Ptr<MediaStepper>& m : started)
        EXPECT_EQ(m->Steps, 0);
    EXPECT_EQ(Movie->MediaObjects.GetSize(), 41u);

    Movie->Advance(0.1f);
    EXPECT_EQ(b->Steps, 2);
    for (const Ptr<MediaStepper>& m : started)
        EXPECT_EQ(m->Steps, 1);

    // A step that empties the set (as a restart does) ends the walk's steps; nothing is stopped
    // twice or released early.
    b->OnAdvance = [&]
    {
        for (MediaObject* m : Movie->MediaObjects)
            m->Release();
        Movie->MediaObjects.Clear();
    };
    Movie->Advance(0.1f);
    int stepped = b->Steps;
    for (const Ptr<MediaStepper>& m : started)
        stepped += m->Steps;
    EXPECT_LE(stepped, 3 + 40 * 2);
    EXPECT_EQ(Movie->MediaObjects.GetSize(), 0u);
    for (const Ptr<MediaStepper>& m : started)
        EXPECT_EQ(m->GetRefCount(), 1);
}

class PlayedMovieTest : public LsTest::KernelFixture
{
};

// A written movie through Advance: playing sprites loop their moves, one-frame sprites stop, and
// every frame is published.
TEST_F(PlayedMovieTest, SpritesStepAndLoopUnderAdvance)
{
    FakeCore::PlayedMovie played;
    ASSERT_TRUE(played.Start(FakeCore::MovingSprites(3, 2, 4)));
    EXPECT_FLOAT_EQ(played.Movie->FrameTime, 1.0f / 60.0f);
    const uint64_t firstId = played.Movie->RenderContext.GetCurrentSnapshotId();
    for (uint32_t step = 0; step < 10; ++step)
    {
        SCOPED_TRACE(step);
        played.Step();
        ASSERT_EQ(played.Root->GetDisplayList().GetCount(), 5u);
        for (uint32_t s = 0; s < 5; ++s)
        {
            auto* sprite = static_cast<Sprite*>(played.Root->GetDisplayList().GetDisplayObject(s));
            // The first call runs the first frame, then steps like every later one.
            const uint32_t frame = s < 3 ? (step + 1) % 4 : 0;
            EXPECT_EQ(sprite->GetCurrentFrame(), frame);
            DisplayObject* child = played.Child(s);
            ASSERT_NE(child, nullptr);
            EXPECT_FLOAT_EQ(child->GetMatrix().M[0][3], s < 3 ? 20.0f * float(frame) : 0.0f);
        }
    }
    EXPECT_GE(played.Movie->RenderContext.GetCurrentSnapshotId() - firstId, 9u);
    // Only the playing sprites are left to visit each tick.
    uint32_t visited = 0;
    for (InteractiveObject* o = played.Movie->OptimizedPlayListHead; o && visited < 100; o = o->OptPlayNext)
        ++visited;
    EXPECT_EQ(visited, 3u);
}

// A sprite that drew, removed by a script and dropped: the next advance lets its drawing go unread.
TEST_F(PlayedMovieTest, AdvanceLetsGoOfTheDrawingOfARemovedSprite)
{
    FakeCore::PlayedMovie played;
    ASSERT_TRUE(played.Start(FakeCore::MovingSprites(2, 0, 4)));
    played.Step();
    auto* sprite = static_cast<Sprite*>(played.Root->GetDisplayList().GetDisplayObject(0));
    ASSERT_NE(sprite, nullptr);
    DrawingContext* drawing = sprite->GetDrawingContext();
    ASSERT_NE(drawing, nullptr);
    drawing->BeginSolidFill(0xFF0000FF);
    drawing->LineTo(100, 0);
    drawing->LineTo(100, 100);
    drawing->EndFill();
    ASSERT_EQ(played.Movie->DrawingContexts.GetSize(), 1u);

    played.Root->RemoveChildObject(sprite); // the list held the only reference
    played.Step();
    EXPECT_EQ(played.Movie->DrawingContexts.GetSize(), 0u);
    EXPECT_EQ(played.Root->GetDisplayList().GetCount(), 1u);
}

} // namespace
