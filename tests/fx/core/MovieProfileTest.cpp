// test-options: tsan
// The movie profile: function ids by name, the timing tree and its grouping of top-level script
// calls, the fold into statistics, reset, the movie's name and information, and instance numbers.
#include "fx/core/MovieRecords.h"
#include "fx/load/MovieData.h"
#include "fx/load/MovieDef.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using Record = MovieProfile::TimingRecord;

// The helpers below read the profile's storage directly. Records refer to each other by index, so
// a tree is read by following FirstRoot, FirstChild and Next until NoRecord.
class MovieProfileTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Profile.Adopt(new MovieProfile);
    }
    void TearDown() override
    {
        // The profile was made after the kernel came up, so it has to be gone before the kernel
        // goes down.
        Profile.Clear();
        KernelFixture::TearDown();
    }

    // Returns all ones for an unknown name, since 0 is an ordinary id.
    uint32_t IdOf(const char* name) const
    {
        const uint32_t* id = Profile->FunctionIds.Get(String(name));
        return id ? *id : ~0u;
    }
    std::string NameOf(uint32_t kind, uint32_t id) const
    {
        Ptr<MovieProfile::FunctionDesc>* desc = Profile->Functions.Get(MovieProfile::KeyOf(kind, id));
        return desc ? std::string((*desc)->Name.ToCStr()) : std::string("<none>");
    }
    // Returns copies, so a test can keep them while later calls add records or a reset removes
    // them.
    std::vector<Record> Chain(uint32_t first) const
    {
        std::vector<Record> out;
        for (uint32_t at = first; at != MovieProfile::NoRecord; at = Profile->Records[at].Next)
            out.push_back(Profile->Records[at]);
        return out;
    }
    std::vector<Record> Roots() const { return Chain(Profile->FirstRoot); }
    std::vector<Record> Children(const Record& r) const { return Chain(r.FirstChild); }
    // Needs at least one open record. The reference points into the record array, so it should not
    // be kept across another BeginFunction, which may move the array.
    const Record& Open() const { return Profile->Records[Profile->CallStack.Back()]; }
    // Opens and at once closes a top-level record.
    void Call(int32_t id, uint64_t start, uint64_t elapsed)
    {
        Profile->BeginFunction("f", id, start);
        // EndFunction takes the elapsed time, not a clock reading, and the end is the start plus
        // that time: Call(21, 50, 9) ends at 59.
        Profile->EndFunction(elapsed);
    }
    // The twelve reported statistics by id.
    std::map<uint32_t, uint64_t> Stats(bool reset = false)
    {
        // The bag places its statistics in this buffer. It lives only for this call, so the ticks
        // are copied out into the map before returning.
        alignas(8) uint8_t memory[2048];
        StatBag bag(memory, sizeof(memory));
        Profile->GetStats(&bag, reset);
        std::map<uint32_t, uint64_t> out;
        // Relies on the reported ids being consecutive. A statistic without a slot is left out of
        // the map instead of appearing as zero.
        for (uint32_t id = Stat_Tks_Advance; id <= Stat_Tks_FontMiss; ++id)
            if (auto* t = static_cast<const TimerStat*>(bag.GetSlot(id))) out[id] = t->Ticks;
        return out;
    }

    Ptr<MovieProfile> Profile;
};

TEST_F(MovieProfileTest, NamesGetDynamicIdsFrom72AndObjectInterfaceIs21)
{
    EXPECT_EQ(IdOf("Object Interface"), 21u);
    EXPECT_EQ(NameOf(1, 21), "Object Interface");

    struct Case
    {
        const char* Name;
        int32_t Id;
        uint32_t ExpectedId; // of the record opened
        uint32_t NextDynamic;
    };
    // The rows share one profile, so NextDynamic traces the counter: it starts at 72, moves on for
    // "first", "second" and the empty name, and stands still for known names and for any explicit
    // id.
    const Case cases[] = {
        {"first", -1, 72, 73},
        {"second", -1, 73, 74},
        {"first", -1, 72, 74},            // known: no new id
        {"Object Interface", -1, 21, 74}, // registered at construction
        {"given", 5, 5, 74},              // an explicit id takes no dynamic one
        {"renamed", 5, 5, 74},            // a known id keeps its first name
        {"negative", -5, 0xFFFFFFFBu, 74}, // only -1 asks for a name lookup
        {nullptr, -1, 74, 75},            // no name reads as the empty one
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name ? c.Name : "(null)");
        Profile->BeginFunction(c.Name, c.Id, 0);
        ASSERT_FALSE(Profile->CallStack.GetSize() == 0);
        EXPECT_EQ(uint32_t(Open().Key), c.ExpectedId);
        // The upper half of a key is the kind and the lower half the id. For -5 this also shows
        // that the sign does not spread into the kind: the id half is 0xFFFFFFFB and the kind is
        // still 1.
        EXPECT_EQ(Open().Key >> 32, 1u);
        EXPECT_EQ(Profile->NextDynamicId, int32_t(c.NextDynamic));
        Profile->EndFunction(1);
    }
    EXPECT_EQ(NameOf(1, 72), "first");
    EXPECT_EQ(NameOf(1, 73), "second");
    EXPECT_EQ(NameOf(1, 5), "given");
    EXPECT_EQ(NameOf(1, 74), "");
    EXPECT_EQ(IdOf(""), 74u);
    EXPECT_EQ(IdOf("given"), ~0u); // opened by id, not by name
}

TEST_F(MovieProfileTest, ClosingBuildsTheTree)
{
    Profile->EndFunction(5); // nothing open: nothing happens
    EXPECT_EQ(Roots().size(), 0u);

    Profile->BeginFunction("advance", 0, 100);
    Profile->BeginFunction("timeline", 1, 110);
    Profile->BeginFunction("get", 22, 112); // nested: stays under its caller, not grouped
    Profile->EndFunction(3);
    Profile->EndFunction(20);
    Profile->BeginFunction("display", 11, 140);
    Profile->EndFunction(4);
    // A record is linked into the tree when it closes, so nothing is visible at the top while
    // "advance" is open.
    EXPECT_EQ(Roots().size(), 0u);
    Profile->EndFunction(60);

    ASSERT_EQ(Roots().size(), 1u);
    const Record advance = Roots()[0];
    EXPECT_EQ(advance.Start, 100u);
    // Start 100 plus 60 elapsed. The nested ones follow the same rule: 110 + 20 = 130 and 112 + 3
    // = 115.
    EXPECT_EQ(advance.End, 160u);
    EXPECT_EQ(advance.Sequence, 1);
    ASSERT_EQ(Children(advance).size(), 2u);
    const Record timeline = Children(advance)[0];
    EXPECT_EQ(timeline.End, 130u);
    EXPECT_EQ(timeline.Sequence, 2);
    ASSERT_EQ(Children(timeline).size(), 1u);
    EXPECT_EQ(uint32_t(Children(timeline)[0].Key), 22u);
    EXPECT_EQ(Children(timeline)[0].End, 115u);
    // Sequence numbers are given on opening: advance 1, timeline 2, get 3, display 4. So the
    // second child has 4, although it has only one sibling before it.
    EXPECT_EQ(Children(advance)[1].Sequence, 4);
    EXPECT_EQ(Profile->CallStack.GetSize(), 0u);
}

TEST_F(MovieProfileTest, TopLevelScriptCallsGroupUnderObjectInterface)
{
    Call(22, 1000, 7);
    Call(30, 2000, 5);
    Call(71, 3000, 2); // past the script-call range: a root of its own
    Call(21, 4000, 9); // a direct Object Interface record after the group: a plain root
    // The highest id that is still grouped. It joins the first Object Interface root, not the
    // plain one that was just added behind it.
    Call(70, 5000, 1);

    ASSERT_EQ(Roots().size(), 3u);
    const Record group = Roots()[0];
    EXPECT_EQ(group.Key, MovieProfile::KeyOf(1, 21));
    // A group has no start of its own. It begins at 0 and its end is the sum of its calls' elapsed
    // times, so it is a total and not a span on the clock.
    EXPECT_EQ(group.Start, 0u);
    EXPECT_EQ(group.End, 13u); // 7 + 5 + 1
    // The call to 22 took number 1 on opening, and the group took 2 when that call closed.
    EXPECT_EQ(group.Sequence, 2); // made when the first call closed, after it opened
    ASSERT_EQ(Children(group).size(), 3u);
    EXPECT_EQ(uint32_t(Children(group)[0].Key), 22u);
    EXPECT_EQ(uint32_t(Children(group)[1].Key), 30u);
    EXPECT_EQ(uint32_t(Children(group)[2].Key), 70u);
    EXPECT_EQ(uint32_t(Roots()[1].Key), 71u);
    EXPECT_EQ(uint32_t(Roots()[2].Key), 21u);
    EXPECT_EQ(Children(Roots()[2]).size(), 0u);
}

TEST_F(MovieProfileTest, ADirectObjectInterfaceRootTakesLaterCalls)
{
    Call(21, 50, 9);
    // An Object Interface root already exists, so it serves as the group and no second one is
    // made. Its end grows from 59 to 63 with the call's 4.
    Call(25, 100, 4);
    ASSERT_EQ(Roots().size(), 1u);
    EXPECT_EQ(Roots()[0].End, 50u + 9 + 4);
    ASSERT_EQ(Children(Roots()[0]).size(), 1u);
}

TEST_F(MovieProfileTest, StatisticsFoldTheTreeByTheIdTable)
{
    struct Case
    {
        int32_t Id;
        uint64_t Elapsed;
    };
    // Each id's elapsed time is distinct, so the sums tell which ids fed a statistic.
    const Case calls[] = {
        {0, 1},         {1, 2},          {2, 4},          {3, 8},         {4, 16},
        {11, 32},       {12, 64},        {13, 128},       {17, 256},      {18, 512},
        {19, 1024},     {20, 2048},      {22, 4096},      {55, 8192},     {25, 1 << 14},
        {54, 1 << 15},  {28, 1 << 16},   {63, 1 << 17},   {5, 1 << 18},   {14, 1 << 19},
        {16, 1 << 20},  {21, 1 << 21},   {42, 1 << 22},   {64, 1 << 23},  {1000, 1 << 24},
    };
    // Nested under one outer record of an unreported id, so descendants are walked as well.
    Profile->BeginFunction("outer", 10, 0);
    // These close inside the outer record, so they become its children and are not grouped,
    // whatever their ids.
    for (const Case& c : calls)
        Call(c.Id, 0, c.Elapsed);
    Profile->EndFunction(1 << 25);
    // A top-level one, reached through the Object Interface group.
    Call(23, 0, 1 << 26);

    // The times are powers of two, so a sum can be made in one way only: 224 for Display means
    // exactly ids 11, 12 and 13. The times of 5, 10, 14, 16, 21, 42, 64 and 1000 appear nowhere,
    // and the comparison of whole maps also catches a statistic too many.
    const std::map<uint32_t, uint64_t> expected = {
        {Stat_Tks_Advance, 1},
        {Stat_Tks_Timeline, 2},
        {Stat_Tks_Action, 4},
        {Stat_Tks_Input, 8},
        {Stat_Tks_Mouse, 16},
        {Stat_Tks_Display, 32 + 64 + 128},
        {Stat_Tks_GradientGen, 256},
        {Stat_Tks_FontMiss, 512 + 1024},
        {Stat_Tks_FontThrash, 2048},
        {Stat_Tks_GetVariable, 4096 + 8192 + (1 << 26)},
        {Stat_Tks_SetVariable, (1 << 14) + (1 << 15)},
        {Stat_Tks_Invoke, (1 << 16) + (1 << 17)},
    };
    EXPECT_EQ(Stats(), expected);
    EXPECT_EQ(Stats(), expected); // reading leaves the tree alone
}

TEST_F(MovieProfileTest, ResetEmptiesTheRootsWithOrWithoutABag)
{
    // The second round runs on the same profile, which the reading reset at the end of the first
    // round has emptied.
    for (bool withBag : {false, true})
    {
        SCOPED_TRACE(withBag);
        Call(0, 0, 10);
        Call(22, 0, 3);
        Profile->BeginFunction("open", 1, 0); // an open record survives the reset
        // With a bag, the times are folded in before the roots are dropped, so the reading that
        // resets still reports the 10. Without one they are simply discarded.
        if (withBag)
            EXPECT_EQ(Stats(true)[Stat_Tks_Advance], 10u);
        else
            Profile->GetStats(nullptr, true);
        EXPECT_EQ(Roots().size(), 0u);
        EXPECT_EQ(Profile->Sequence, 0);
        EXPECT_EQ(Stats()[Stat_Tks_Advance], 0u);

        // The open record closes into the new tree, and the group is made anew.
        Profile->EndFunction(1);
        Call(30, 0, 2);
        // The surviving record closes first and is root 0. The call to 30 then finds no group left
        // and has a new one made behind it.
        ASSERT_EQ(Roots().size(), 2u);
        EXPECT_EQ(Roots()[1].Key, MovieProfile::KeyOf(1, 21));
        EXPECT_EQ(Roots()[1].End, 2u);
        // The counter restarted at zero and the open record took no new number, so the call to 30
        // is 1 and its group 2.
        EXPECT_EQ(Roots()[1].Sequence, 2);
        // Reads the single tick of the surviving record and clears the tree for the next round.
        EXPECT_EQ(Stats(true)[Stat_Tks_Timeline], 1u);
    }
}

TEST_F(MovieProfileTest, ResetKeepsWhatClosedInsideOpenRecords)
{
    Call(0, 0, 100); // dropped
    Profile->BeginFunction("outer", 1, 10);
    Profile->BeginFunction("inner", 3, 12);
    Profile->BeginFunction("deepest", 4, 13);
    Profile->EndFunction(1);
    Profile->EndFunction(5);
    Profile->BeginFunction("still open", 11, 20);
    Profile->GetStats(nullptr, true);
    // Five records were made and only the closed root is dropped. What remains is outer, inner,
    // deepest and the one still open.
    EXPECT_EQ(Profile->Records.GetSize(), 4u);
    // With one record gone, the indexes in the call stack and in the links have to follow any
    // record that moved, or the stack's top would now name the wrong one.
    EXPECT_EQ(Open().Key, MovieProfile::KeyOf(1, 11));

    Profile->BeginFunction("after", 4, 30);
    Profile->EndFunction(2);
    Profile->EndFunction(7);
    Profile->EndFunction(40);
    ASSERT_EQ(Roots().size(), 1u);
    const Record outer = Roots()[0];
    // The start of 10 was kept through the reset, so closing with 40 gives 50.
    EXPECT_EQ(outer.End, 50u);
    const std::vector<Record> inside = Children(outer);
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_EQ(uint32_t(inside[0].Key), 3u);
    ASSERT_EQ(Children(inside[0]).size(), 1u);
    // Deepest started at 13 and took 1. Its parent was already closed at the reset, and it still
    // hangs beneath it.
    EXPECT_EQ(Children(inside[0])[0].End, 14u);
    EXPECT_EQ(uint32_t(inside[1].Key), 11u);
    ASSERT_EQ(Children(inside[1]).size(), 1u);
    EXPECT_EQ(Children(inside[1])[0].Sequence, 1); // the sequence restarted
    const std::map<uint32_t, uint64_t> stats = Stats();
    // Reading with at() would throw if the statistic were missing, so this shows that it is
    // reported with a zero: the 100 of the dropped root is gone.
    EXPECT_EQ(stats.at(Stat_Tks_Advance), 0u);
    EXPECT_EQ(stats.at(Stat_Tks_Timeline), 40u);
    EXPECT_EQ(stats.at(Stat_Tks_Input), 5u);
    // One tick from before the reset and two from after it, added up across different branches of
    // the tree.
    EXPECT_EQ(stats.at(Stat_Tks_Mouse), 1u + 2);
    EXPECT_EQ(stats.at(Stat_Tks_Display), 7u);
}

// Records nested deeper than the thread's stack could unwind one level per call.
TEST_F(MovieProfileTest, DeepTreesAreFoldedAndFreedWithoutRecursion)
{
    // Far more levels than call frames would fit, so folding, resetting and destroying each have
    // to walk the records iteratively.
    constexpr int Depth = 300000;
    for (int i = 0; i < Depth; ++i)
        Profile->BeginFunction("deep", 1, 0);
    for (int i = 0; i < Depth; ++i)
        Profile->EndFunction(1);
    // Each level took one tick, so the sum equals the depth only if the walk reached every one.
    EXPECT_EQ(Stats()[Stat_Tks_Timeline], uint64_t(Depth));
    Profile->GetStats(nullptr, true);
    // Built again but left open, so that destruction also meets a deep call stack and not just a
    // closed tree.
    for (int i = 0; i < Depth; ++i)
        Profile->BeginFunction("deep", 1, 0);
    Profile.Clear(); // still open
}

TEST_F(MovieProfileTest, MovieNameKeepsWhatFollowsTheLastSeparator)
{
    // Both slashes count as separators and the later one wins, whichever kind it is. A path that
    // ends in a separator gives an empty name, as does null.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\games\\movies/menu.swf", "menu.swf"},
        {"/srv/data\\ui\\hud.swf", "hud.swf"},
        {"plain.swf", "plain.swf"},
        {"dir/", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const auto& [path, name] : cases)
    {
        SCOPED_TRACE(path ? path : "(null)");
        Profile->SetMovieName(path);
        EXPECT_STREQ(Profile->MovieName.ToCStr(), name);
    }
}

TEST_F(MovieProfileTest, MovieInfoComesFromTheDefinition)
{
    // A null definition is ignored, both here, where the fields keep their initial zero, and at
    // the end, where they keep the values read before.
    Profile->SetMovieInfo(nullptr);
    EXPECT_EQ(Profile->Version, 0u);

    Ptr<MovieData> data;
    data.Adopt(new MovieData(ResourceKey(), MovieData::MovieDataType_Flash, String("a.swf")));
    MovieContentHeader header;
    header.Version = 10;
    // A twip is a twentieth of a pixel, so 11000 by 8000 gives the 550 by 400 expected below.
    header.FrameRect = {0, 0, 11000, 8000}; // twips
    header.FrameRate = 30.0f;
    header.FrameCount = 12;
    data->GetContent()->StartLoading(header, 0);
    Ptr<MovieDef> def;
    def.Adopt(new MovieDef(data.GetPtr(), nullptr, nullptr, 0, nullptr, nullptr, false));

    Profile->SetMovieInfo(def.GetPtr());
    EXPECT_EQ(Profile->Version, 10u);
    EXPECT_EQ(Profile->Width, 550u);
    EXPECT_EQ(Profile->Height, 400u);
    EXPECT_EQ(Profile->FrameRate, 30.0f);
    EXPECT_EQ(Profile->FrameCount, 12u);
    Profile->SetMovieInfo(nullptr);
    EXPECT_EQ(Profile->FrameCount, 12u);
}

TEST_F(MovieProfileTest, RegisterFunctionKeepsTheFirstDescriptor)
{
    Profile->RegisterFunction(3, 7, "seven", 11, 12, false);
    Profile->RegisterFunction(3, 7, "other", 21, 22, false);
    // Looks the descriptor up anew each time, so that every check sees what the table holds after
    // the latest registration.
    auto desc = [&] { return *Profile->Functions.Get(MovieProfile::KeyOf(3, 7)); };
    EXPECT_STREQ(desc()->Name.ToCStr(), "seven");
    EXPECT_EQ(desc()->Value0, 11u);
    EXPECT_EQ(desc()->Value1, 12u);
    EXPECT_EQ(desc()->Sequence, 0);

    // Two open records make the current values distinguishable from the initial ones: the sequence
    // is 2 and the innermost id is 4.
    Profile->BeginFunction("a", 2, 0);
    Profile->BeginFunction("b", 4, 0);
    Profile->RegisterFunction(3, 7, "other", 21, 22, true); // known: only the current values
    EXPECT_STREQ(desc()->Name.ToCStr(), "seven");
    EXPECT_EQ(desc()->Value0, 11u);
    // The final argument asks for the current values, so a known descriptor takes the sequence
    // count and the innermost open id, while its name and first two values stay as first
    // registered.
    EXPECT_EQ(desc()->Sequence, 2);
    EXPECT_EQ(desc()->Value2, 4u);

    // A new descriptor registered this way gets both its given values and the current ones.
    Profile->RegisterFunction(3, 8, "eight", 1, 2, true);
    auto* eight = Profile->Functions.Get(MovieProfile::KeyOf(3, 8));
    ASSERT_NE(eight, nullptr);
    EXPECT_EQ((*eight)->Value0, 1u);
    EXPECT_EQ((*eight)->Sequence, 2);
    Profile->EndFunction(1);
    Profile->EndFunction(1);
}

TEST_F(MovieProfileTest, CountersAdd)
{
    Profile->AddCounterA(5);
    Profile->AddCounterA(-2);
    Profile->AddCounterB(7);
    // Negative amounts are subtracted: 5 - 2 = 3. The two counters do not affect each other.
    EXPECT_EQ(Profile->Counter0, 3u);
    EXPECT_EQ(Profile->Counter1, 7u);
}

TEST_F(MovieProfileTest, ProfilesMadeOnManyThreadsGetDistinctNumbers)
{
    constexpr int Threads = 4, PerThread = 200;
    // Sized before the threads start and never resized, and each thread appends to its own inner
    // vector only, so this needs no lock. The numbering is the only thing the threads contend for.
    std::vector<std::vector<int32_t>> numbers(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back(
            [&numbers, t]
            {
                for (int i = 0; i < PerThread; ++i)
                {
                    // The profile dies at the end of each pass, so distinct numbers also mean that
                    // a number is not handed out again once its profile is gone.
                    Ptr<MovieProfile> p;
                    p.Adopt(new MovieProfile);
                    numbers[t].push_back(p->InstanceNumber);
                }
            });
    for (auto& thread : threads)
        thread.join();
    std::set<int32_t> all;
    for (const auto& list : numbers)
        all.insert(list.begin(), list.end());
    all.insert(Profile->InstanceNumber);
    // 4 × 200 profiles plus the fixture's own make 801. A number given out twice would collapse in
    // the set and lower the count.
    EXPECT_EQ(all.size(), size_t(Threads * PerThread + 1));
}

// One profile fed from several threads keeps every record.
TEST_F(MovieProfileTest, ConcurrentFeedingLosesNothing)
{
    constexpr int Threads = 4, PerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back(
            [this]
            {
                for (int i = 0; i < PerThread; ++i)
                {
                    // Each thread's pair may interleave with another's; the tree shape varies but
                    // every closed record ends up somewhere in it.
                    Profile->BeginFunction("a", 3, 0);
                    // Closes whichever record is on top, possibly one that another thread opened.
                    // All of them have the same id and elapsed time, so the total does not depend
                    // on who closes what.
                    Profile->EndFunction(1);
                }
            });
    for (auto& thread : threads)
        thread.join();
    // Read after the joins, when every record is closed: 4 × 2000 calls of one tick each give
    // 8000, and a lost update would show as less.
    EXPECT_EQ(Stats()[Stat_Tks_Input], uint64_t(Threads * PerThread));
}

} // namespace
