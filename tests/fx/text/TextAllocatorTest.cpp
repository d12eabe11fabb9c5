/*
 * Checks how TextAllocator shares formats, numbers paragraphs and manages lifetimes. A format
 * passed to an Allocate call comes back itself if that very object is cached; otherwise the
 * allocator makes a copy and, unless an image is present, caches it. The cache is not an owner:
 * formats live through the Ptr objects that hold them, and a dying format takes the entry equal to
 * it out of the cache. Formats in turn hold their allocator, so it can outlive the document that
 * made it.
 */
#include "fx/text/TextAllocator.h"

#include "fx/load/FontHandle.h"
#include "fx/text/Paragraph.h"
#include "fx/text/StyledText.h"

#include "tests/fx/load/FontSourceFakes.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Render::Text;

namespace
{

using TextAllocatorTest = LsTest::KernelFixture;

// Adopt takes over the reference that new created without adding another, so the caller starts
// with a count of 1.
Ptr<TextAllocator> NewAllocator(bool dropFontHandles = false)
{
    Ptr<TextAllocator> a;
    a.Adopt(new TextAllocator(Memory::GetGlobalHeap(), dropFontHandles));
    return a;
}

TEST_F(TextAllocatorTest, StartsEmpty)
{
    Ptr<TextAllocator> a = NewAllocator();
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(a->GetTextFormatCount(), 0u);
    EXPECT_EQ(a->GetParagraphFormatCount(), 0u);
    EXPECT_EQ(a->GetTextFormatLimit(), 100u);
    EXPECT_EQ(a->GetParagraphFormatLimit(), 100u);
    EXPECT_EQ(a->GetNextParagraphId(), 1u);
    EXPECT_EQ(a->GetDefaultTextFormat().GetPresentMask(), 0);
    // The default colour can be read although the mask is 0: a getter returns a value even for a
    // property that is not marked present.
    EXPECT_EQ(a->GetDefaultTextFormat().GetColor(), 0xFF000000u);
    EXPECT_EQ(a->GetHeap(), Memory::GetGlobalHeap());
}

TEST_F(TextAllocatorTest, SharesByPointerAndReplacesEqualEntries)
{
    Ptr<TextAllocator> a = NewAllocator();
    TextFormat plain;
    plain.SetBold(true);
    // plain lives on the stack and is not in the cache, so the allocator has to return a copy of
    // its own.
    Ptr<TextFormat> first = a->AllocateTextFormat(&plain);
    ASSERT_TRUE(first);
    EXPECT_NE(first.GetPtr(), &plain);
    EXPECT_EQ(first->GetAllocator(), a.GetPtr());
    EXPECT_EQ(a->GetRefCount(), 2); // the owned format holds its allocator

    // The cached object itself comes back, counted once more each time.
    Ptr<TextFormat> again = a->AllocateTextFormat(first.GetPtr());
    Ptr<TextFormat> third = a->AllocateTextFormat(first.GetPtr());
    EXPECT_EQ(again.GetPtr(), first.GetPtr());
    // The three references are first, again and third. The cache adds none, otherwise a format
    // could never die while cached.
    EXPECT_EQ(first->GetRefCount(), 3);

    // A distinct but equal format is copied; the cache then holds the copy only.
    Ptr<TextFormat> second = a->AllocateTextFormat(&plain);
    EXPECT_NE(second.GetPtr(), first.GetPtr());
    EXPECT_EQ(a->GetTextFormatCount(), 1u);
    EXPECT_TRUE(a->IsTextFormatCached(second.GetPtr()));
    EXPECT_FALSE(a->IsTextFormatCached(first.GetPtr()));
    // This copy now takes the single entry from second, as second took it from first before.
    Ptr<TextFormat> fourth = a->AllocateTextFormat(first.GetPtr());
    EXPECT_NE(fourth.GetPtr(), first.GetPtr()); // no longer found: copied
    // A format dying removes the entry equal to it by value: the cache loses a hit, nothing dangles.
    first.Clear();
    again.Clear();
    third.Clear();
    // The count is zero although second and fourth are still alive, because the entry is matched
    // by value and not by address. Later requests just make another copy.
    EXPECT_EQ(a->GetTextFormatCount(), 0u);
    EXPECT_FALSE(a->IsTextFormatCached(fourth.GetPtr()));
    fourth.Clear();
    second.Clear();
    EXPECT_EQ(a->GetRefCount(), 1);
}

TEST_F(TextAllocatorTest, ParagraphFormatsWithTabStopsLeaveTheCache)
{
    Ptr<TextAllocator> a = NewAllocator();
    ParagraphFormat p;
    const uint32_t stops[] = {5, 10};
    p.SetTabStops(stops, 2);
    Ptr<ParagraphFormat> shared = a->AllocateParagraphFormat(&p);
    EXPECT_TRUE(a->IsParagraphFormatCached(shared.GetPtr()));
    // The temporary Ptr is released at the end of this statement, so shared is the only holder
    // again when it is cleared below.
    EXPECT_EQ(a->AllocateParagraphFormat(shared.GetPtr()).GetPtr(), shared.GetPtr());
    shared.Clear(); // its entry goes with it: no pointer to freed memory stays behind
    EXPECT_EQ(a->GetParagraphFormatCount(), 0u);
}

TEST_F(TextAllocatorTest, ImageFormatsAreNeverCached)
{
    Ptr<TextAllocator> a = NewAllocator();
    TextFormat f;
    f.SetImageDesc(nullptr); // the bit alone is enough
    Ptr<TextFormat> one = a->AllocateTextFormat(&f);
    // Even the allocator's own format is not handed back: it was never entered in the cache, so
    // the lookup misses and a second copy is made.
    Ptr<TextFormat> two = a->AllocateTextFormat(one.GetPtr());
    EXPECT_NE(one.GetPtr(), two.GetPtr());
    EXPECT_EQ(a->GetTextFormatCount(), 0u);
}

TEST_F(TextAllocatorTest, DropFontHandlesFlag)
{
    Ptr<Render::Font> font;
    font.Adopt(LsTest::FakeFont::WithGlyphs("Sans", 0));
    Ptr<Fx::FontHandle> handle;
    handle.Adopt(new Fx::FontHandle(nullptr, font.GetPtr()));
    TextFormat f;
    f.SetFontHandle(handle.GetPtr());
    for (bool drop : {false, true})
    {
        SCOPED_TRACE(drop);
        Ptr<TextAllocator> a = NewAllocator(drop);
        Ptr<TextFormat> shared = a->AllocateTextFormat(&f);
        // With dropping on, the handle, the raw field and the presence bit must go together. A bit
        // left behind would announce a handle that is not there.
        EXPECT_EQ(shared->GetFontHandle() != nullptr, !drop);
        EXPECT_EQ(shared->GetFontHandleField() != nullptr, !drop);
        EXPECT_EQ(shared->IsPresent(TextFormat::Present_FontHandle), !drop);
    }
    // Only handle and f still hold a reference; the copy that kept the handle gave its own back at
    // the end of its loop pass.
    EXPECT_EQ(handle->GetRefCount(), 2);
}

TEST_F(TextAllocatorTest, ParagraphIdsCountUpAlsoForCopies)
{
    Ptr<TextAllocator> a = NewAllocator();
    Paragraph* p1 = a->AllocateParagraph();
    Paragraph* p2 = a->AllocateParagraph();
    // A copy takes the next free id instead of repeating that of p1, and its change counter starts
    // at 0.
    Paragraph* p3 = Paragraph::CopyOf(a.GetPtr(), *p1);
    EXPECT_EQ(p1->GetId(), 1u);
    EXPECT_EQ(p2->GetId(), 2u);
    EXPECT_EQ(p3->GetId(), 3u);
    EXPECT_EQ(p3->GetModCounter(), 0);
    // Paragraphs are plain pointers without a reference count, so the caller has to delete them.
    delete p1;
    delete p2;
    delete p3;
}

TEST_F(TextAllocatorTest, FlushGrowsTheTableAndPacesTheLimit)
{
    Ptr<TextAllocator> a = NewAllocator();
    // Keeps the formats alive. Without it each one would die at once and take its entry along, and
    // the count would never reach the limit.
    std::vector<Ptr<TextFormat>> kept;
    for (int i = 0; i < 100; ++i)
    {
        TextFormat f;
        // Sizes 0 to 99 make 100 distinct formats; equal ones would replace each other and not add
        // to the count.
        f.SetFontSize(uint16_t(i));
        kept.push_back(a->AllocateTextFormat(&f));
    }
    EXPECT_EQ(a->GetTextFormatCount(), 100u);
    EXPECT_EQ(a->GetTextFormatLimit(), 100u);
    TextFormat f;
    // Size 1000 is not in use yet, so this is entry 101. It arrives with the count at the limit of
    // 100, which then rises to 110.
    f.SetFontSize(1000);
    kept.push_back(a->AllocateTextFormat(&f));
    EXPECT_EQ(a->GetTextFormatCapacity(), 128u);
    EXPECT_EQ(a->GetTextFormatLimit(), 110u);
    EXPECT_EQ(a->GetTextFormatCount(), 101u);

    // Flushing never evicts; with allocations forbidden the table stays as it is.
    EXPECT_FALSE(a->FlushTextFormatCache(true));
    EXPECT_EQ(a->GetTextFormatCapacity(), 128u);
    // Releases 96 of the 101 formats, and their entries go with them. The flush below then shrinks
    // the table for the 5 left from 128 to 8 and sets the limit back to 100.
    kept.resize(5);
    EXPECT_FALSE(a->FlushTextFormatCache(false));
    EXPECT_EQ(a->GetTextFormatCapacity(), 8u);
    EXPECT_EQ(a->GetTextFormatLimit(), 100u);
    EXPECT_FALSE(a->FlushParagraphFormatCache(false));
    EXPECT_EQ(a->GetParagraphFormatLimit(), 100u);
}

TEST_F(TextAllocatorTest, VisitorRemovesTheFormatsItDoesNotKeep)
{
    Ptr<TextAllocator> a = NewAllocator();
    std::vector<Ptr<TextFormat>> kept;
    for (int i = 0; i < 40; ++i)
    {
        TextFormat f;
        f.SetFontSize(uint16_t(i));
        kept.push_back(a->AllocateTextFormat(&f));
    }
    // Returning false from Keep takes the entry out of the cache but does not destroy the format,
    // which belongs to its holders.
    struct DropOdd final : TextAllocator::TextFormatVisitor
    {
        int Seen = 0;
        bool Keep(TextFormat* f) override
        {
            ++Seen;
            return f->GetFontSize() % 2 == 0;
        }
    } visitor;
    a->VisitTextFormats(visitor);
    EXPECT_EQ(visitor.Seen, 40);
    EXPECT_EQ(a->GetTextFormatCount(), 20u);
    // Each index equals the font size of its format, so the odd ones must be missing from the
    // cache although kept still holds them.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(a->IsTextFormatCached(kept[i].GetPtr()), i % 2 == 0) << i;
    // Half of these formats have no entry any more, and their end must leave the count right as
    // well.
    kept.clear();
    EXPECT_EQ(a->GetTextFormatCount(), 0u);
}

TEST_F(TextAllocatorTest, FormatsOutliveTheirDocumentAndAllocator)
{
    Ptr<TextFormat> survivor;
    Ptr<ParagraphFormat> paragraphSurvivor;
    {
        Ptr<StyledText> doc;
        doc.Adopt(new StyledText());
        TextFormat bold;
        bold.SetBold(true);
        doc->AppendString("abc", -1, StyledText::NewLine_CRLFAsOne, &bold);
        // SetPtr adds a reference to an object that the document also holds. A plain pointer would
        // dangle once the block ends.
        survivor.SetPtr(doc->GetParagraph(0)->GetTextFormatAt(0));
        paragraphSurvivor.SetPtr(doc->GetParagraph(0)->GetFormat());
    }
    // The document is gone; its allocator lives on through the formats it made.
    ASSERT_TRUE(survivor);
    EXPECT_TRUE(survivor->IsBold());
    // A plain pointer without a reference of its own: it can be used only while some format still
    // holds the allocator.
    TextAllocator* owner = survivor->GetAllocator();
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(owner->IsTextFormatCached(survivor.GetPtr()));
    // The argument has no property present, so merging it changes nothing and the result is equal
    // by value.
    Ptr<TextFormat> merged = survivor->Merge(TextFormat());
    EXPECT_TRUE(*merged == *survivor);
    survivor.Clear();
    paragraphSurvivor.Clear(); // the last one takes the allocator with it (the fixture checks the heap)
}

} // namespace
