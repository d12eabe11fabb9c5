// Highlight ranges: merging, clearing, relocation around a composition, cursor styles and runs.
#include "render/text/RangeTable.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render::Text;

namespace
{

// Ranges are put into a RangeTable through AddMerged, Insert or InsertWithNewId, changed by
// ClearRange or Relocate, and read back by index, by Cursor or by RunWalker. The table is ordered
// by Id, not by position, and later entries take precedence where styles overlap. Start and Length
// hold what was stored, while the Adjusted pair holds where the range is drawn once a composition
// has shifted it. Flag 0x8 goes with the background colour, 0x10 with the text colour and 0x20
// with the underline colour.
class RangeTableTest : public LsTest::KernelFixture
{
};

// The adjusted pair starts equal to the stored pair, so a new range is drawn where it is stored
// until Relocate says otherwise.
RangeDesc Range(uint64_t start, uint64_t length, uint8_t flags = 0, uint32_t background = 0,
                int64_t offset = -1)
{
    RangeDesc r;
    r.Start = r.AdjustedStart = start;
    r.Length = r.AdjustedLength = length;
    r.Offset = offset;
    r.Flags = flags;
    r.BackgroundColor = background;
    return r;
}

struct Span
{
    uint64_t Start, Length;
    uint32_t Id;
    bool operator==(const Span&) const = default;
};

// Copies the stored positions and ids in table order, so one comparison checks the order as well
// as the contents. Adjusted positions and styles are left out and need their own checks.
std::vector<Span> Spans(const RangeTable& t)
{
    std::vector<Span> out;
    for (uint64_t i = 0; i < t.GetSize(); ++i)
        out.push_back({t[i].Start, t[i].Length, t[i].Id});
    return out;
}

class Composition final : public RangeTable::CompositionSource
{
public:
    Composition(uint64_t p, uint64_t n) : P(p), N(n) {}
    uint64_t GetCompositionPosition() const override { return P; }
    uint64_t GetCompositionLength() const override { return N; }
    uint64_t P, N;
};

} // namespace

TEST_F(RangeTableTest, AddMergedExtendsTouchedEntriesOrStoresANewOne)
{
    RangeTable t;
    t.AddMerged(Range(0, 5));
    // Set to 1 by hand so that the check below can see a merge reset it to 0.
    t.PositionsCurrent = 1;
    // This range starts at 5, exactly where the first entry ends. Touching is enough to merge, so
    // the entry grows to 0..8 and keeps its id.
    t.AddMerged(Range(5, 3, 0x8, 0xFF0000FF));
    EXPECT_EQ(Spans(t), (std::vector<Span>{{0, 8, 1}}));
    EXPECT_EQ(t[0].AdjustedLength, 8u);
    EXPECT_EQ(t[0].BackgroundColor, 0u) << "the merged range's colours are dropped";
    EXPECT_EQ(t.PositionsCurrent, 0);
    t.AddMerged(Range(10, 2));
    t.AddMerged(Range(1, 2)); // inside [0, 8): nothing changes, so it is stored
    EXPECT_EQ(Spans(t), (std::vector<Span>{{0, 8, 1}, {10, 2, 2}, {1, 2, 3}}));
    // Starting before an entry and reaching into it moves its start.
    t.AddMerged(Range(9, 2));
    // The added range 9..11 reaches into 10..12, so the entry becomes 9..12 with length 3.
    EXPECT_EQ(t[1].Start, 9u);
    EXPECT_EQ(t[1].Length, 3u);
}

TEST_F(RangeTableTest, InsertKeepsIdOrderAndRefusesDuplicates)
{
    RangeTable t;
    RangeDesc r = Range(0, 1);
    for (uint32_t id : {7u, 3u, 5u})
    {
        r.Id = id;
        ASSERT_NE(t.Insert(r), nullptr);
    }
    r.Id = 5;
    // A duplicate id yields null and leaves the table at its three entries.
    EXPECT_EQ(t.Insert(r), nullptr);
    EXPECT_EQ(t.GetSize(), 3u);
    EXPECT_EQ(t[0].Id, 3u);
    EXPECT_EQ(t[2].Id, 7u);
    EXPECT_NE(t.FindById(5), nullptr);
    EXPECT_EQ(t.FindById(4), nullptr);
    EXPECT_EQ(t.FindById(8), nullptr);
    // New ids skip the taken ones.
    t.LastId = 2;
    // Counting on from 2, id 3 is taken, so 4 is used. The next two calls skip 5 and 7 in the same
    // way and give 6 and 8.
    EXPECT_EQ(t.InsertWithNewId(r)->Id, 4u);
    EXPECT_EQ(t.InsertWithNewId(r)->Id, 6u);
    EXPECT_EQ(t.InsertWithNewId(r)->Id, 8u);

    // The table holds six entries here, so growing it to 8 adds two blank ones, and the last of
    // them is checked for its default values.
    t.Resize(8);
    EXPECT_EQ(t[7].Start, ~uint64_t(0));
    EXPECT_EQ(t[7].Offset, -1);
    EXPECT_EQ(t[7].Length, 0u);
    EXPECT_EQ(t[7].Id, 0u);
}

TEST_F(RangeTableTest, ClearRange)
{
    struct Case
    {
        const char* Name;
        std::vector<Span> Before;
        uint64_t Start, Length;
        std::vector<Span> After;
    };
    const Case cases[] = {
        {"split", {{0, 10, 1}}, 3, 3, {{0, 3, 1}, {6, 4, 2}}},
        {"wholly inside", {{4, 2, 1}}, 3, 3, {}},
        {"head cut", {{4, 6, 1}}, 3, 3, {{6, 4, 1}}},
        {"tail cut", {{0, 5, 1}}, 3, 3, {{0, 3, 1}}},
        {"outside", {{0, 3, 1}, {6, 2, 2}}, 3, 3, {{0, 3, 1}, {6, 2, 2}}},
        {"several removed", {{3, 1, 1}, {4, 1, 2}, {5, 1, 3}, {7, 1, 4}}, 3, 3, {{7, 1, 4}}},
        {"empty span", {{0, 10, 1}}, 5, 0, {{0, 10, 1}}},
        {"to the end of positions", {{0, 10, 1}}, 5, ~uint64_t(0), {{0, 5, 1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        RangeTable t;
        for (const Span& s : c.Before)
        {
            RangeDesc r = Range(s.Start, s.Length, 0x18, 0xFF112233);
            r.Id = s.Id;
            t.Insert(r);
            // LastId is set along with the given ids, so the tail made by a split takes the next
            // one: in the first case LastId is 1 and the tail gets id 2.
            t.LastId = s.Id;
        }
        // Clearing 3..6 out of 0..10 leaves the head 0..3 under the old id and the tail 6..10
        // under a new one. A length of all ones added to start 5 would wrap around, yet it must
        // clear everything from 5 on.
        t.ClearRange(c.Start, c.Length);
        EXPECT_EQ(Spans(t), c.After);
        for (uint64_t i = 0; i < t.GetSize(); ++i)
        {
            // Whatever survives keeps its colour and flags, including the new tail of a split.
            EXPECT_EQ(t[i].BackgroundColor, 0xFF112233u);
            EXPECT_EQ(t[i].Flags, 0x18);
            EXPECT_EQ(t[i].AdjustedStart, t[i].Start);
        }
    }
}

TEST_F(RangeTableTest, RelocateAroundAComposition)
{
    RangeTable t;
    t.InsertWithNewId(Range(12, 3));
    t.InsertWithNewId(Range(8, 4));
    t.InsertWithNewId(Range(8, 4, 0, 0, 2));
    t.InsertWithNewId(Range(2, 3));
    t.InsertWithNewId(Range(10, 0));
    Composition c(10, 4);
    t.Relocate(&c);
    struct Want
    {
        uint64_t Start, Length;
    };
    // With 4 characters composed at 10, a range starting later moves from 12 to 16, and 8..12
    // grows to length 8 because the composition lies inside it. The third range has offset 2, so
    // it covers the composition itself, from 8 + 2 = 10 for 4. The range ending at 5 and the empty
    // one at 10 stay put.
    const Want want[] = {{16, 3}, {8, 8}, {10, 4}, {2, 3}, {10, 0}};
    for (uint64_t i = 0; i < t.GetSize(); ++i)
    {
        EXPECT_EQ(t[i].AdjustedStart, want[i].Start) << i;
        EXPECT_EQ(t[i].AdjustedLength, want[i].Length) << i;
    }
    EXPECT_EQ(t.InsertionPosition, 10u);
    EXPECT_EQ(t.InsertionLength, 4u);
    // Without a source everything draws where it is stored.
    t.Relocate(nullptr);
    for (uint64_t i = 0; i < t.GetSize(); ++i)
    {
        EXPECT_EQ(t[i].AdjustedStart, t[i].Start);
        EXPECT_EQ(t[i].AdjustedLength, t[i].Length);
    }
}

TEST_F(RangeTableTest, CursorCombinesLaterEntriesOverEarlier)
{
    RangeTable t;
    RangeDesc a = Range(0, 10, 0x2 | 0x8, 0xFF0000FF);
    a.TextColor = 0xFF00FF00;
    t.InsertWithNewId(a);
    RangeDesc b = Range(5, 10, 0x5 | 0x10 | 0x20);
    b.TextColor = 0xFFFFFFFF;
    b.UnderlineColor = 0xFF123456;
    t.InsertWithNewId(b);
    t.InsertWithNewId(Range(6, 4, 0x8, 0xFFABCDEF));
    t.InsertWithNewId(Range(3, 1, 0x0)); // no style: keeps the one before

    RangeTable::Cursor c(&t, 3, ~uint64_t(0));
    EXPECT_TRUE(c.Valid);
    EXPECT_EQ(c.Flags, 0x2 | 0x8);
    EXPECT_EQ(c.BackgroundColor, 0xFF0000FFu);
    EXPECT_EQ(c.TextColor, 0u) << "the text colour is taken only with its flag";
    c.Advance(2);
    // At position 5 both long ranges apply. The low three bits are replaced, not combined: 0x5
    // wins over 0x2 instead of giving 0x7. The background stays from the first range, because the
    // second lacks 0x8.
    EXPECT_EQ(c.Flags, 0x5 | 0x8 | 0x10 | 0x20);
    EXPECT_EQ(c.TextColor, 0xFFFFFFFFu);
    EXPECT_EQ(c.UnderlineColor, 0xFF123456u);
    c.Advance(1);
    EXPECT_EQ(c.BackgroundColor, 0xFFABCDEFu);
    // Position 16 lies past the last range, which ends at 15, so no style is left.
    c.Advance(10);
    EXPECT_EQ(c.Flags, 0);
    EXPECT_FALSE(c.IsFinished()) << "a cursor with no end never finishes";

    // The end is reached at once, so the range covering position 0 is not looked up and advancing
    // does not move the cursor.
    RangeTable::Cursor ended(&t, 0, 0);
    EXPECT_TRUE(ended.IsFinished());
    EXPECT_FALSE(ended.Valid);
    EXPECT_EQ(ended.Flags, 0);
    ended.Advance(1);
    EXPECT_EQ(ended.Position, 0u);
}

TEST_F(RangeTableTest, RunWalkerRuns)
{
    struct Run
    {
        uint64_t Start, Length;
        uint8_t Flags;
        uint32_t Background;
        bool operator==(const Run&) const = default;
    };
    struct Case
    {
        const char* Name;
        std::vector<RangeDesc> Ranges;
        uint32_t Mask;
        std::vector<Run> Runs;
    };
    const Case cases[] = {
        {"overlap merged",
         {Range(0, 30, 0x1 | 0x8, 0xFF000001), Range(20, 30, 0x3 | 0x8, 0xFF000002)},
         0xFFFFFFFF,
         {{0, 20, 0x9, 0xFF000001}, {20, 10, 0xB, 0xFF000002}, {30, 20, 0xB, 0xFF000002}}},
        {"gap skipped",
         {Range(0, 10, 0x8, 1), Range(40, 10, 0x8, 2)},
         0xFFFFFFFF,
         {{0, 10, 0x8, 1}, {40, 10, 0x8, 2}}},
        {"masked out", {Range(0, 10, 0x10), Range(20, 5, 0x8, 3)}, 0x8, {{20, 5, 0x8, 3}}},
        // An entry holding every mask bit is not merged; its tail past the first still runs.
        {"unmerged overlap",
         {Range(0, 30, 0x8, 1), Range(10, 40, 0x8, 2)},
         0x8,
         {{0, 10, 0x8, 1}, {10, 20, 0x8, 1}, {30, 20, 0x8, 2}}},
        {"nested",
         {Range(0, 30, 0x8, 1), Range(10, 10, 0x8, 2)},
         0xFF,
         {{0, 10, 0x8, 1}, {10, 10, 0x8, 2}, {20, 10, 0x8, 1}}},
        {"empty table", {}, 0xFF, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        RangeTable t;
        for (const RangeDesc& r : c.Ranges)
            t.InsertWithNewId(r);
        std::vector<Run> runs;
        // The limit of 10 runs lets a walker that fails to finish show up as a mismatch instead of
        // a hang.
        for (RangeTable::RunWalker w(&t, 0, c.Mask); !w.IsFinished() && runs.size() < 10; w.Advance())
            runs.push_back({w.GetRun().AdjustedStart, w.GetRun().AdjustedLength, w.GetRun().Flags,
                            w.GetRun().BackgroundColor});
        // Runs are cut where a range starts or ends, even if the style stays the same: in the
        // first case 20..30 and 30..50 carry equal flags and colour but remain two runs. In the
        // nested case the outer range resumes at 20 with its own colour.
        EXPECT_EQ(runs, c.Runs);
    }
}

TEST_F(RangeTableTest, RangeListOverlaps)
{
    RangeList l;
    l.Spans.PushBack({10, 5});
    l.Spans.PushBack({30, 0});
    struct Case
    {
        uint64_t A, B;
        bool Overlaps;
    };
    const Case cases[] = {{12, 13, true}, {5, 11, true},  {5, 10, false},  {15, 20, false},
                          {14, 14, true}, {25, 31, true}, {30, 30, false}, {0, ~uint64_t(0), true}};
    // Both ends are exclusive: 5..10 and 15..20 only touch the span 10..15 and do not overlap it.
    // An empty query inside a span, 14..14, does overlap, and so does the empty span at 30 inside
    // 25..31, but two empty ones at the same place do not.
    for (const Case& c : cases)
        EXPECT_EQ(l.Overlaps(c.A, c.B), c.Overlaps) << c.A << ".." << c.B;
}
