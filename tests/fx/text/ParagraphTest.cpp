/*
 * Checks a paragraph's text together with the runs that give stretches of it a format. Inserting,
 * removing and setting ranges must move, split and join runs, and the iterators must then walk the
 * same boundaries. Four formats, named by letters in a map, serve as distinct objects, and most
 * tests compare a text dump of the runs with an expected string. Formats are told apart by
 * pointer, not by content. Paragraphs come from the fixture's allocator, and each test deletes its
 * own before TearDown lets go of the formats and then the allocator.
 */
#include "fx/text/Paragraph.h"

#include "fx/text/TextAllocator.h"

#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render::Text;

namespace
{

class ParagraphTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        Allocator.Adopt(new TextAllocator(nullptr, false));
        // A std::string is walked instead of the literal, whose closing NUL would add a fifth
        // format.
        for (char name : std::string("ABCD"))
        {
            TextFormat f;
            f.SetFontSize(uint16_t(name)); // distinct values, so distinct objects
            Formats[name] = Allocator->AllocateTextFormat(&f);
        }
    }
    void TearDown() override
    {
        // The formats came from the allocator, so their references are dropped before it, and both
        // before the base fixture is torn down.
        Formats.clear();
        Allocator.Clear();
        LsTest::KernelFixture::TearDown();
    }

    // "[0,3)A [3,6)-" style: '-' for a run without format.
    std::string Dump(const FormatRunArray& runs)
    {
        std::string out;
        for (uint64_t i = 0; i < runs.GetCount(); ++i)
        {
            // Stays '-' for a null format and also for a format object that is not in the map.
            char name = '-';
            for (auto& [n, f] : Formats)
                if (f.GetPtr() == runs[i].pFormat.GetPtr()) name = n;
            if (!out.empty()) out += ' ';
            out += "[" + std::to_string(runs[i].Start) + "," + std::to_string(runs[i].End()) + ")" + name;
        }
        return out;
    }
    // Runs from the same notation.
    void Fill(FormatRunArray& runs, const std::vector<std::tuple<int, int, char>>& runList)
    {
        // Emptied first, so the array holds exactly the listed runs whatever it had before.
        runs.Resize(0);
        // The notation gives an exclusive end while a run stores a length: {2, 4, 'A'} becomes
        // start 2, length 2. The runs are appended directly and not through SetRange, which is
        // itself under test.
        for (auto [s, e, name] : runList)
            runs.InsertAt(runs.GetCount(), FormatRun{s, uint64_t(e - s), Formats[name]});
    }
    // The length -1 takes the text up to its NUL, and the null format leaves it without runs. The
    // caller deletes the paragraph.
    Paragraph* NewParagraph(const char16_t* text)
    {
        Paragraph* p = Allocator->AllocateParagraph();
        p->InsertString(Allocator.GetPtr(), text, 0, -1, nullptr);
        return p;
    }

    Ptr<TextAllocator> Allocator;
    std::map<char, Ptr<TextFormat>> Formats;
};

using Runs = std::vector<std::tuple<int, int, char>>;

TEST_F(ParagraphTest, FindNearest)
{
    FormatRunArray runs;
    // An empty array also answers 0, so an index of 0 does not prove that a run exists.
    EXPECT_EQ(runs.FindNearest(5), 0u);
    Fill(runs, {{2, 4, 'A'}, {6, 8, 'B'}});
    const struct
    {
        // The answer is the last run starting at or before the position, even when that run has
        // already ended: 5 lies in the gap and gives run 0, 9 lies past the end and gives run 1. A
        // position before every run gives 0.
        uint64_t Pos, Index;
    } cases[] = {{0, 0}, {2, 0}, {3, 0}, {5, 0}, {6, 1}, {9, 1}, {UINT64_MAX, 1}};
    for (auto c : cases)
        EXPECT_EQ(runs.FindNearest(c.Pos), c.Index) << c.Pos;
}

TEST_F(ParagraphTest, RangeOperations)
{
    enum Op
    {
        // Makes room for inserted text. A run that contains the position or ends at it grows, and
        // later runs move: two at 1 turns [0,3)A [5,8)B into [0,5)A [7,10)B.
        Expand,
        // Takes text out and closes the gap. Runs of one object that meet are joined: removing one
        // at 2 from [0,2)A [2,3)B [3,5)A leaves [0,4)A. A length of -1 reaches to the end.
        RemoveR,
        // Overwrites a stretch, splitting what it cuts: B on 3 to 6 of [0,10)A gives three runs.
        // Equal neighbours join, and a length of zero changes nothing.
        Set
    };
    const struct Case
    {
        const char* Name;
        Runs Before;
        Op Operation;
        // Signed, so that a row can hold the -1 and -7 that RemoveRange takes as lengths.
        int64_t Pos, N;
        // Zero in the rows that set no format. Only the Set branch looks it up, since operator[]
        // would add an entry to the map.
        char Format;
        const char* After;
    } cases[] = {
        {"insert at a run's end grows it", {{0, 3, 'A'}}, Expand, 3, 2, 0, "[0,5)A"},
        {"insert inside moves the rest", {{0, 3, 'A'}, {5, 8, 'B'}}, Expand, 1, 2, 0, "[0,5)A [7,10)B"},
        {"insert before every run moves them all", {{2, 4, 'A'}}, Expand, 0, 3, 0, "[5,7)A"},
        {"insert into a gap", {{0, 2, 'A'}, {5, 7, 'B'}}, Expand, 3, 1, 0, "[0,2)A [6,8)B"},
        {"remove a whole run", {{0, 2, 'A'}, {2, 5, 'B'}, {5, 7, 'C'}}, RemoveR, 2, 3, 0, "[0,2)A [2,4)C"},
        {"remove between runs of one object",
         {{0, 2, 'A'}, {2, 3, 'B'}, {3, 5, 'A'}},
         RemoveR,
         2,
         1,
         0,
         "[0,4)A"},
        {"remove a gap between runs of one object", {{0, 2, 'A'}, {3, 5, 'A'}}, RemoveR, 2, 1, 0, "[0,4)A"},
        {"remove inside a run", {{0, 10, 'A'}}, RemoveR, 3, 4, 0, "[0,6)A"},
        {"remove across two runs", {{0, 4, 'A'}, {4, 8, 'B'}}, RemoveR, 2, 4, 0, "[0,2)A [2,4)B"},
        {"remove to the end", {{0, 4, 'A'}, {4, 8, 'B'}}, RemoveR, 2, -1, 0, "[0,2)A"},
        {"a length below -1 removes nothing", {{0, 4, 'A'}}, RemoveR, 1, -7, 0, "[0,4)A"},
        {"set the middle of one run", {{0, 10, 'A'}}, Set, 3, 3, 'B', "[0,3)A [3,6)B [6,10)A"},
        {"set with the neighbour's format extends it",
         {{0, 3, 'A'}, {3, 6, 'B'}},
         Set,
         6,
         2,
         'B',
         "[0,3)A [3,8)B"},
        {"set over several runs",
         {{0, 2, 'A'}, {2, 4, 'B'}, {4, 6, 'C'}},
         Set,
         1,
         4,
         'D',
         "[0,1)A [1,5)D [5,6)C"},
        {"set a run's own format inside it", {{0, 10, 'A'}}, Set, 3, 3, 'A', "[0,10)A"},
        {"set on an empty array", {}, Set, 2, 2, 'A', "[2,4)A"},
        {"set joining both neighbours", {{0, 2, 'A'}, {2, 4, 'B'}, {4, 6, 'A'}}, Set, 2, 2, 'A', "[0,6)A"},
        {"set into a gap", {{0, 2, 'A'}, {6, 8, 'B'}}, Set, 3, 2, 'C', "[0,2)A [3,5)C [6,8)B"},
        {"set of nothing", {{0, 2, 'A'}}, Set, 1, 0, 'B', "[0,2)A"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        FormatRunArray runs;
        Fill(runs, c.Before);
        switch (c.Operation)
        {
        case Expand:
            runs.ExpandRange(uint64_t(c.Pos), uint64_t(c.N));
            break;
        case RemoveR:
            runs.RemoveRange(uint64_t(c.Pos), c.N);
            break;
        case Set:
            runs.SetRange(FormatRun{c.Pos, uint64_t(c.N), Formats[c.Format]});
            break;
        }
        EXPECT_EQ(Dump(runs), c.After);
    }
}

// Setting many ranges at once ends as setting them one by one, gaps between them included.
TEST_F(ParagraphTest, SetRangesMatchesOneByOne)
{
    // A fixed seed makes every run of the test try the same 400 rounds, so a reported round number
    // can be repeated.
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of this kind of generator repeat after short periods, so they are shifted
        // out before the remainder is taken.
        return (seed >> 8) % n;
    };
    const char names[] = "ABCD";
    for (int round = 0; round < 400; ++round)
    {
        FormatRunArray one, many;
        const uint32_t before = next(6);
        for (uint32_t i = 0; i < before; ++i)
        {
            // Braces evaluate their items from left to right, so the order of the next() calls,
            // and with it the sequence, is the same on every compiler.
            const FormatRun r{int64_t(next(30)), 1 + next(8), Formats[names[next(4)]]};
            one.SetRange(r);
            // Both arrays begin from the same runs, so a later difference can only come from the
            // batch.
            many.SetRange(r);
        }
        std::vector<FormatRun> batch;
        uint64_t at = next(5);
        for (uint32_t i = 0, n = 1 + next(6); i < n; ++i)
        {
            batch.push_back(FormatRun{int64_t(at), 1 + next(5), Formats[names[next(4)]]});
            // Keeps the batch in ascending order without overlaps. A range ending at 7 is followed
            // by one starting at 7, 8 or 9, so both touching ranges and gaps come up.
            at = batch.back().End() + next(3);
        }
        for (const FormatRun& r : batch)
            one.SetRange(r);
        many.SetRanges(batch.data(), batch.size());
        ASSERT_EQ(Dump(many), Dump(one)) << "round " << round;
    }
    // The arrays and the batch ended with their rounds, so any count above one is a reference that
    // was not given back.
    for (auto& [name, f] : Formats)
        EXPECT_EQ(f->GetRefCount(), 1) << name; // only the map holds it: nothing leaked
}

TEST_F(ParagraphTest, RunArrayCapacityGrowsByAQuarter)
{
    FormatRunArray runs;
    // The runs start at 0, 2 up to 16 and are one long, so the gaps keep these runs of one object
    // apart.
    for (int i = 0; i < 9; ++i)
        runs.InsertAt(runs.GetCount(), FormatRun{2 * i, 1, Formats['A']});
    EXPECT_EQ(runs.GetCapacity() % 4, 0u);
    EXPECT_GE(runs.GetCapacity(), 9u);
    // Takes an index and a count: seven of the nine go, leaving the first and the last.
    runs.RemoveRuns(1, 7);
    EXPECT_EQ(Dump(runs), "[0,1)A [16,17)A");
    // Removal gives memory back as well: two runs fit the smallest step of four.
    EXPECT_EQ(runs.GetCapacity(), 4u);
    // The map and the two remaining runs; the seven removed slots must have dropped theirs.
    EXPECT_EQ(Formats['A']->GetRefCount(), 3);
}

TEST_F(ParagraphTest, TerminatorTakesTheDefaultOrJoinsTheLastRun)
{
    Paragraph* bare = NewParagraph(u"ab");
    bare->AppendTermNull(Allocator.GetPtr(), Formats['A'].GetPtr());
    // The full length counts the terminator, the plain length does not.
    EXPECT_EQ(bare->GetFullLength(), 3u);
    EXPECT_EQ(bare->GetLength(), 2u);
    // With no run to join, the terminator gets its own in the format passed in.
    EXPECT_EQ(Dump(bare->GetRuns()), "[2,3)A");
    bare->AppendTermNull(Allocator.GetPtr(), Formats['B'].GetPtr()); // already terminated
    EXPECT_EQ(bare->GetFullLength(), 3u);

    Paragraph* ran = NewParagraph(u"ab");
    ran->SetTextFormat(Allocator.GetPtr(), Formats['B'].GetPtr(), 0, -1);
    const std::string merged = Dump(ran->GetRuns());
    // Format A is not used here, because the text's last run ends at 2 and simply grows to 3.
    ran->AppendTermNull(Allocator.GetPtr(), Formats['A'].GetPtr());
    EXPECT_EQ(ran->GetRuns().GetCount(), 1u);
    EXPECT_EQ(ran->GetRuns()[0].End(), 3u); // the NUL joined the run ending at the text's end
    ran->ReleaseTermNull();
    EXPECT_EQ(ran->GetFullLength(), 2u);
    EXPECT_EQ(ran->GetRuns()[0].End(), 2u);
    // Only the sizes are compared: one run with one-digit bounds always dumps to the same number
    // of characters.
    EXPECT_EQ(Dump(ran->GetRuns()).size(), merged.size());
    delete bare;
    delete ran;
}

TEST_F(ParagraphTest, InsertAtARunsEndExtendsItAndFormatsApply)
{
    Paragraph* p = NewParagraph(u"abcd");
    p->GetRuns().SetRange(FormatRun{0, 2, Formats['A']});
    const uint16_t counter = p->GetModCounter();
    p->InsertString(Allocator.GetPtr(), u"xy", 2, -1, nullptr);
    EXPECT_EQ(Dump(p->GetRuns()), "[0,4)A");
    // The counter has 16 bits and the sum is an int, so the cast keeps the comparison right when
    // it wraps.
    EXPECT_EQ(p->GetModCounter(), uint16_t(counter + 2));
    p->InsertString(Allocator.GetPtr(), u"z", 1, 1, Formats['B'].GetPtr());
    // The z with its own format splits the run [0,4)A at 1, and the part behind it moves up by
    // one.
    EXPECT_EQ(Dump(p->GetRuns()), "[0,1)A [1,2)B [2,5)A");
    EXPECT_EQ(std::u16string(p->GetText(), p->GetFullLength()), u"azbxycd");
    // The arguments are a start and an end, so this takes out the z alone.
    p->Remove(1, 2);
    EXPECT_EQ(Dump(p->GetRuns()), "[0,4)A"); // the runs of one object around the removal joined
    p->Remove(5, 1000);                      // clamped and empty: nothing
    p->Remove(4, 1000);
    EXPECT_EQ(std::u16string(p->GetText(), p->GetFullLength()), u"abxy");
    // A length below -1 inserts nothing, and the returned count says so.
    EXPECT_EQ(p->InsertString(Allocator.GetPtr(), u"q", 100, -5, nullptr), 0u);
    delete p;
}

TEST_F(ParagraphTest, PieceAndCharacterIterators)
{
    Paragraph* p = NewParagraph(u"abcdefgh");
    p->GetRuns().SetRange(FormatRun{2, 2, Formats['A']});
    p->GetRuns().SetRange(FormatRun{6, 1, Formats['B']});
    std::string pieces;
    // Stretches without a run come out as pieces too, with a null format, so the pieces together
    // cover the whole text.
    for (PieceIterator it(*p); !it.IsFinished(); it.Next())
        pieces += "[" + std::to_string(it.GetStart()) + "," + std::to_string(it.GetEnd()) + ")" +
                  (it.GetFormat() == Formats['A'].GetPtr()   ? "A"
                   : it.GetFormat() == Formats['B'].GetPtr() ? "B"
                                                             : "-");
    EXPECT_EQ(pieces, "[0,2)-[2,4)A[4,6)-[6,7)B[7,8)-");
    // A start inside a piece is moved back to the piece's beginning: 5 gives [4,6), and the text
    // pointer stands at the e.
    PieceIterator at(*p, 5);
    EXPECT_EQ(at.GetStart(), 4u);
    EXPECT_EQ(at.GetLength(), 2u);
    EXPECT_EQ(*at.GetText(), u'e');

    std::string formats;
    for (CharIterator c(*p, 1); !c.IsFinished(); c.Advance())
        formats += c.GetFormat() == Formats['A'].GetPtr()   ? 'A'
                   : c.GetFormat() == Formats['B'].GetPtr() ? 'B'
                                                            : '-';
    EXPECT_EQ(formats, "-AA--B-");
    CharIterator c(*p, 3);
    EXPECT_EQ(c.GetChar(), u'd');
    // The current character is included: 8 - 3 = 5.
    EXPECT_EQ(c.GetRemainingLength(), 5u);
    // Going past the end is allowed and stops there; the iterator then answers with NUL and a null
    // format.
    c.Advance(100);
    EXPECT_EQ(c.GetChar(), 0);
    EXPECT_EQ(c.GetFormat(), nullptr);
    delete p;
}

TEST_F(ParagraphTest, FormatsOfARangeAndCopies)
{
    Paragraph* p = NewParagraph(u"abcdef");
    TextFormat bold;
    bold.SetBold(true);
    TextFormat italic;
    italic.SetItalic(true);
    p->SetTextFormat(Allocator.GetPtr(), &bold, 0, 4);
    // Adds to what is there instead of replacing it: [0,2) is bold, [2,4) both and [4,6) italic.
    p->SetTextFormat(Allocator.GetPtr(), &italic, 2, 6);
    Ptr<TextFormat> common = p->GetTextFormat(1, 4);
    // Only what the whole range shares is kept. The character at 1 is bold but not italic, so
    // italic drops out.
    EXPECT_EQ(common->GetPresentMask(), TextFormat::Present_Bold);
    EXPECT_EQ(p->GetTextFormat(1, 5)->GetPresentMask(), 0); // [4,6) is italic only
    Ptr<TextFormat> tail = p->GetTextFormat(4, 6);
    EXPECT_EQ(tail->GetPresentMask(), TextFormat::Present_Italic);
    // An empty range still gives a format object, with nothing present in it.
    EXPECT_EQ(p->GetTextFormat(3, 3)->GetPresentMask(), 0);

    Paragraph* q = NewParagraph(u"XY");
    // Inserts three characters from position 1, "bcd", at position 1 of the target, and their
    // formats come along; the Y behind them stays without one.
    q->CopyFrom(Allocator.GetPtr(), *p, 1, 1, 3);
    EXPECT_EQ(std::u16string(q->GetText(), q->GetFullLength()), u"XbcdY");
    ASSERT_NE(q->GetTextFormatAt(1), nullptr);
    EXPECT_TRUE(q->GetTextFormatAt(1)->IsBold());
    EXPECT_TRUE(q->GetTextFormatAt(2)->IsItalic());
    EXPECT_EQ(q->GetTextFormatAt(4), nullptr);
    delete p;
    delete q;
}

} // namespace
