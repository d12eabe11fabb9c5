/*
 * Exercises editing, copying, formatting and notifications of StyledText documents, and compares
 * the resulting text, paragraphs and formats. Positions count UTF-16 units across the whole
 * document, a newline being one unit and the terminator of the last paragraph none. Remove takes a
 * start and a length, while reading and copying take a start and an end. Tests build their own
 * documents, so they do not depend on each other's order. After edits they usually call
 * CheckDocument, which is expected to return an empty string.
 */
#include "fx/text/StyledText.h"

#include "tests/fx/text/TextTestSupport.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render::Text;
using LsTest::CheckDocument;
using LsTest::NewDocument;
using LsTest::TextOf;

namespace
{

using StyledTextTest = LsTest::KernelFixture;

// Each paragraph's units, the newline or terminator included.
std::vector<std::u16string> Units(const StyledText& doc)
{
    std::vector<std::u16string> out;
    for (uint64_t i = 0; i < doc.GetParagraphCount(); ++i)
    {
        const Paragraph* p = doc.GetParagraph(i);
        // The explicit length keeps a NUL terminator in the string, so the last paragraph can be
        // told from one that ends in a newline.
        out.emplace_back(p->GetText(), p->GetFullLength());
    }
    return out;
}

// Builds an expected paragraph that contains a NUL. The length must be passed, because a
// constructor given only the pointer would stop at the NUL and lose the terminator.
std::u16string U(const char16_t* s, size_t n)
{
    return std::u16string(s, n);
}

TEST_F(StyledTextTest, NewLineModesSplitParagraphs)
{
    const struct Case
    {
        const char16_t* Text;
        // SetText takes no mode, so Mode has no effect in such a row. There "a\r\nb" becomes three
        // paragraphs and 4 units, as CR and LF each end one; with NewLine_CRLFAsOne it becomes two
        // paragraphs and 3 units.
        bool SetText; // else AppendString with the mode
        StyledText::NewLinePolicy Mode;
        // Selects the unit stored for a newline: when true, "a\nb" is kept as "a\r" and "b".
        bool NewLineCR;
        std::vector<std::u16string> Paragraphs;
        // Newlines count and the terminator does not: "abc\n" has length 4, although its second
        // paragraph holds a terminator.
        uint64_t Length;
    } cases[] = {
        {u"a\r\nb", true, StyledText::NewLine_Each, false, {u"a\n", u"\n", U(u"b\0", 2)}, 4},
        {u"a\r\nb", false, StyledText::NewLine_CRLFAsOne, false, {u"a\n", U(u"b\0", 2)}, 3},
        {u"abc", false, StyledText::NewLine_CRLFAsOne, false, {U(u"abc\0", 4)}, 3},
        {u"abc\n", false, StyledText::NewLine_CRLFAsOne, false, {u"abc\n", U(u"\0", 1)}, 4},
        {u"a\nb", false, StyledText::NewLine_CRLFAsOne, true, {u"a\r", U(u"b\0", 2)}, 3},
        {u"\r\r", false, StyledText::NewLine_CRLFAsOne, false, {u"\n", u"\n", U(u"\0", 1)}, 2},
        {u"a\nb", false, StyledText::NewLine_Drop, false, {U(u"ab\0", 3)}, 2},
        {u"", false, StyledText::NewLine_CRLFAsOne, false, {}, 0},
    };
    for (const Case& c : cases)
    {
        // The rows have no names, so the pointer difference gives the row index for the failure
        // message.
        SCOPED_TRACE(testing::Message() << &c - cases);
        Ptr<StyledText> doc = NewDocument();
        doc->SetNewLineCR(c.NewLineCR);
        if (c.SetText)
            doc->SetText(c.Text);
        else
            doc->AppendString(c.Text, -1, c.Mode);
        EXPECT_EQ(Units(*doc), c.Paragraphs);
        EXPECT_EQ(doc->GetLength(), c.Length);
        EXPECT_EQ(CheckDocument(*doc), "");
    }
    // A UTF-16 NUL ends appended text.
    Ptr<StyledText> doc = NewDocument();
    // Five units are passed, but only the two before the NUL are stored and counted in the result.
    EXPECT_EQ(doc->AppendString(u"ab\0cd", 5), 2u);
    EXPECT_EQ(TextOf(*doc), u"ab");
}

TEST_F(StyledTextTest, InsertingANewLineSplitsTheParagraph)
{
    Ptr<StyledText> doc = NewDocument();
    ParagraphFormat right;
    right.SetAlignment(ParagraphFormat::Align_Right);
    doc->AppendString(u"abcd", -1, StyledText::NewLine_CRLFAsOne, nullptr, &right);
    // Position 2 lies between b and c, so "ab" takes "x\n" and the rest becomes "ycd". The result
    // 3 counts the newline too.
    EXPECT_EQ(doc->InsertString(u"x\ny", 2), 3u);
    EXPECT_EQ(Units(*doc), (std::vector<std::u16string>{u"abx\n", U(u"ycd\0", 4)}));
    // Compares pointers: both halves of the split paragraph use the same format object, not just
    // equal ones.
    EXPECT_EQ(doc->GetParagraph(1)->GetFormat(), doc->GetParagraph(0)->GetFormat());
    EXPECT_EQ(doc->GetParagraph(0)->GetFormat()->GetAlignment(), ParagraphFormat::Align_Right);
    EXPECT_EQ(CheckDocument(*doc), "");

    // Mode 2 drops newlines; hostile positions clamp.
    EXPECT_EQ(doc->InsertString(u"\n\nab", 0, -1, StyledText::NewLine_Drop), 2u);
    // The text is "ababx\nycd" by now. A position far past the end appends the E, and the negative
    // one below puts the S at the start.
    EXPECT_EQ(doc->InsertString(u"E", 1000000000000), 1u);
    EXPECT_EQ(doc->InsertString(u"S", -5), 1u);
    // A length of 0, or a negative one such as -7, inserts nothing. Only -1, as passed above,
    // takes the text up to its NUL.
    EXPECT_EQ(doc->InsertString(u"none", 2, 0), 0u);
    EXPECT_EQ(doc->InsertString(u"none", 2, -7), 0u);
    EXPECT_EQ(TextOf(*doc), u"Sababx\nycdE");
    EXPECT_EQ(CheckDocument(*doc), "");
}

TEST_F(StyledTextTest, RemovingTheNewLineJoinsParagraphsWithTheirFormats)
{
    Ptr<StyledText> doc = NewDocument();
    TextFormat bold, italic;
    bold.SetBold(true);
    italic.SetItalic(true);
    doc->AppendString(u"ab\n", -1, StyledText::NewLine_CRLFAsOne, &bold);
    doc->AppendString(u"cd", -1, StyledText::NewLine_CRLFAsOne, &italic);
    ASSERT_EQ(doc->GetParagraphCount(), 2u);
    // Unit 2 is the newline after "ab". Once it is gone, c moves from position 3 to 2, where the
    // italic is looked for below.
    doc->Remove(2, 1);
    ASSERT_EQ(doc->GetParagraphCount(), 1u);
    EXPECT_EQ(TextOf(*doc), u"abcd");
    const Paragraph* p = doc->GetParagraph(0);
    EXPECT_TRUE(p->GetTextFormatAt(1)->IsBold());
    EXPECT_TRUE(p->GetTextFormatAt(2)->IsItalic());
    EXPECT_EQ(CheckDocument(*doc), "");
}

TEST_F(StyledTextTest, HostileRangesClamp)
{
    const struct Case
    {
        int64_t Start, Length;
        // What remains of "abcd\nef\ngh", 10 units with newlines at 4 and 7. A negative start
        // moves to 0 without shortening the length, so {-5, 3} removes "abc". Length -1 runs to
        // the end, while -7 removes nothing. {3, 4} takes "d\nef" and leaves "abc\ngh".
        const char16_t* Left;
    } removals[] = {
        {-5, 3, u"d\nef\ngh"},    {10, 3, u"abcd\nef\ngh"}, {0, 1000000000000, u""},
        {1, -7, u"abcd\nef\ngh"}, {2, -1, u"ab"},           {3, 4, u"abc\ngh"},
        {4, 1, u"abcdef\ngh"},    {4, 4, u"abcdgh"},        {5, 3, u"abcd\ngh"},
    };
    for (const Case& c : removals)
    {
        SCOPED_TRACE(testing::Message() << c.Start << "," << c.Length);
        Ptr<StyledText> doc = NewDocument();
        doc->AppendString(u"abcd\nef\ngh");
        doc->Remove(c.Start, c.Length);
        EXPECT_EQ(TextOf(*doc), c.Left);
        EXPECT_EQ(CheckDocument(*doc), "");
    }
    Ptr<StyledText> doc = NewDocument();
    doc->AppendString(u"abcdef");
    // The second number is an end, not a length. The start is raised to 0 and the end stays 3,
    // which gives "abc".
    EXPECT_EQ(TextOf(*doc, -5, 3), u"abc");
    EXPECT_EQ(TextOf(*doc, 10, 3), u"");
    EXPECT_EQ(TextOf(*doc, 4, 2), u""); // end before start: empty
    EXPECT_EQ(TextOf(*doc, 0, 1000000000000), u"abcdef");
    // An end of -1 means the end of the text.
    EXPECT_EQ(std::string(doc->GetText(2, -1).ToCStr()), "cdef");
    TextFormat bold;
    bold.SetBold(true);
    doc->SetTextFormat(&bold, -5, 1000000000000);
    // The start lies past the six units and also after the end. The call must leave the document
    // intact, which CheckDocument confirms below.
    doc->SetParagraphFormat(doc->GetDefaultParagraphFormat(), 10, 3);
    EXPECT_TRUE(doc->GetParagraph(0)->GetTextFormatAt(5)->IsBold());
    EXPECT_EQ(CheckDocument(*doc), "");
}

TEST_F(StyledTextTest, CharactersAboveTheBasicPlaneTravelAsPairs)
{
    Ptr<StyledText> doc = NewDocument();
    // The result counts UTF-16 units, not bytes: the four-byte character becomes a surrogate pair,
    // so six bytes give 1 + 2 + 1 = 4.
    EXPECT_EQ(doc->AppendString("x\xF0\x9F\x98\x80y"), 4u);
    EXPECT_EQ(TextOf(*doc), u"x\xD83D\xDE00y");
    EXPECT_EQ(doc->GetLength(), 4u);
    EXPECT_STREQ(doc->GetText().ToCStr(), "x\xF0\x9F\x98\x80y");
    const std::string html = LsTest::HtmlOf(*doc);
    EXPECT_NE(html.find(">x\xF0\x9F\x98\x80y<"), std::string::npos) << html;

    // A lone half is U+FFFD in UTF-8 output; broken UTF-8 input is U+FFFD too.
    Ptr<StyledText> lone = NewDocument();
    // The literal is split because a hex escape takes in all hex digits that follow, and b is one.
    lone->AppendString(u"a\xD800"
                       u"b");
    EXPECT_STREQ(lone->GetText().ToCStr(), "a\xEF\xBF\xBD"
                                           "b");
    EXPECT_NE(LsTest::HtmlOf(*lone).find(">a\xEF\xBF\xBD"
                                         "b<"),
              std::string::npos);
    Ptr<StyledText> broken = NewDocument();
    // A three-byte sequence cut off after two bytes gives one U+FFFD, and the b behind it
    // survives. The five-byte form starting with F8 also gives one, not five.
    broken->AppendString("a\xE2\x82"
                         "b\xF8\x88\x80\x80\x80");
    EXPECT_EQ(TextOf(*broken), u"a\uFFFDb\uFFFD");
}

TEST_F(StyledTextTest, InsertStyledTextHonoursTheLimitAndParagraphs)
{
    Ptr<StyledText> src = NewDocument();
    TextFormat bold;
    bold.SetBold(true);
    // The source has 8 units, both newlines included, so the limits below cut it at different
    // places.
    src->AppendString(u"12\n34\n56", -1, StyledText::NewLine_CRLFAsOne, &bold);
    const struct Case
    {
        // Limit counts source units, newlines included, and -1 takes them all. Limit 4 takes
        // "12\n3", so the old text continues the second paragraph as "3abc". Limit 6 takes
        // "12\n34\n", which at the end of the text leaves an empty third paragraph.
        int64_t Pos, Limit;
        const char16_t* Text;
        uint64_t Paragraphs;
    } cases[] = {
        {1, 2, u"a12bc", 1},    {1, -1, u"a12\n34\n56bc", 3}, {1, 3, u"a12\nbc", 2},
        {0, 4, u"12\n3abc", 2}, {3, 6, u"abc12\n34\n", 3},    {-4, 1, u"1abc", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Pos << "," << c.Limit);
        Ptr<StyledText> doc = NewDocument();
        doc->AppendString(u"abc");
        doc->InsertStyledText(*src, c.Pos, c.Limit);
        EXPECT_EQ(TextOf(*doc), c.Text);
        EXPECT_EQ(doc->GetParagraphCount(), c.Paragraphs);
        EXPECT_EQ(CheckDocument(*doc), "");
    }
    Ptr<StyledText> doc = NewDocument();
    doc->AppendString(u"ab");
    EXPECT_EQ(doc->InsertStyledText(*NewDocument(), 1), 0u);
    // The document's "ab" goes between its own a and b. Reading the source while it is being
    // changed could pick up units that were just inserted.
    EXPECT_EQ(doc->InsertStyledText(*doc, 1), 2u); // itself, through a copy
    EXPECT_EQ(TextOf(*doc), u"aabb");
}

TEST_F(StyledTextTest, CopiesShareTheAllocatorAndKeepFormats)
{
    Ptr<StyledText> doc = NewDocument();
    TextFormat bold;
    bold.SetBold(true);
    bold.SetUrl("http://x/");
    doc->AppendString(u"ab\ncd\nef", -1, StyledText::NewLine_CRLFAsOne, &bold);
    // Units 1 to 6 of "ab\ncd\nef" are copied: the range starts and ends inside a paragraph and
    // takes a whole one between.
    Ptr<StyledText> copy = doc->CopyStyledText(1, 7);
    EXPECT_EQ(copy->GetAllocator(), doc->GetAllocator());
    EXPECT_EQ(TextOf(*copy), u"b\ncd\ne");
    EXPECT_TRUE(copy->HasUrl());
    EXPECT_TRUE(copy->GetParagraph(2)->GetTextFormatAt(0)->IsBold());
    EXPECT_EQ(CheckDocument(*copy), "");

    // The range holds only the newline at 2. The copy still gets an empty last paragraph, since
    // the terminator needs one after a newline.
    Ptr<StyledText> tail = doc->CopyStyledText(2, 3);
    EXPECT_EQ(Units(*tail), (std::vector<std::u16string>{u"\n", U(u"\0", 1)}));
    // An end before the start gives a valid empty document, not a null pointer.
    Ptr<StyledText> empty = doc->CopyStyledText(5, 2);
    EXPECT_EQ(empty->GetLength(), 0u);
    EXPECT_EQ(CheckDocument(*empty), "");
    doc->Clear();
    EXPECT_FALSE(doc->HasUrl());
}

TEST_F(StyledTextTest, FormatsOfPositionsAndRanges)
{
    Ptr<StyledText> doc = NewDocument();
    TextFormat* t = nullptr;
    ParagraphFormat* p = nullptr;
    // The result is false in a document without text, yet both pointers are set to the defaults,
    // so a caller can still read formats from them.
    EXPECT_FALSE(doc->GetTextAndParagraphFormat(3, &t, &p));
    EXPECT_EQ(t, doc->GetDefaultTextFormat());
    EXPECT_EQ(p, doc->GetDefaultParagraphFormat());

    TextFormat bold, big;
    bold.SetBold(true);
    big.SetFontSize(400);
    doc->AppendString(u"ab\ncd", -1, StyledText::NewLine_CRLFAsOne, &bold);
    // Covers b, the newline and c. The size is added to the bold already there, which the check of
    // the common format below relies on.
    doc->SetTextFormat(&big, 1, 4);
    EXPECT_TRUE(doc->GetTextAndParagraphFormat(1, &t, &p));
    EXPECT_EQ(t->GetFontSize(), 400);

    TextFormat common;
    ParagraphFormat commonP;
    // Reports what the whole range shares. From 1 to 4 that includes bold and size; from 0 to 5
    // the size drops out, because a and d do not have it.
    doc->GetTextAndParagraphFormat(&common, &commonP, 1, 4);
    EXPECT_TRUE(common.IsPresent(TextFormat::Present_Bold));
    EXPECT_TRUE(common.IsPresent(TextFormat::Present_FontSize));
    doc->GetTextAndParagraphFormat(&common, &commonP, 0, 5);
    EXPECT_FALSE(common.IsPresent(TextFormat::Present_FontSize));
    // An empty range has nothing in common. The mask of 0 also shows that values from the previous
    // call do not linger in the output object.
    doc->GetTextAndParagraphFormat(&common, &commonP, 2, 2);
    EXPECT_EQ(common.GetPresentMask(), 0);
}

TEST_F(StyledTextTest, SetFormatWalksReachTheFollowingParagraph)
{
    Ptr<StyledText> doc = NewDocument();
    doc->AppendString(u"ab\ncd\nef\n");
    ParagraphFormat center;
    center.SetAlignment(ParagraphFormat::Align_Center);
    // The first paragraph covers units 0 to 2, yet the second one, starting at 3, is aligned as
    // well. The third, starting at 6, is left alone.
    doc->SetParagraphFormat(&center, 0, 2);
    EXPECT_TRUE(doc->GetParagraph(0)->GetFormat()->IsPresent(ParagraphFormat::Present_Alignment));
    EXPECT_TRUE(doc->GetParagraph(1)->GetFormat()->IsPresent(ParagraphFormat::Present_Alignment));
    EXPECT_FALSE(doc->GetParagraph(2)->GetFormat()->IsPresent(ParagraphFormat::Present_Alignment));

    // The empty last paragraph right after the range gets the format on its terminator.
    TextFormat red;
    red.SetColor(0xFF0000);
    // Units 6 to 8 are "ef\n", and the empty last paragraph starts at 9, exactly where the range
    // ends.
    doc->SetTextFormat(&red, 6, 9);
    const Paragraph* last = doc->GetParagraph(3);
    ASSERT_EQ(last->GetLength(), 0u);
    ASSERT_NE(last->GetTextFormatAt(0), nullptr);
    // The mask removes the top byte, so only the red, green and blue parts are compared.
    EXPECT_EQ(last->GetTextFormatAt(0)->GetColor() & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(CheckDocument(*doc), "");
}

TEST_F(StyledTextTest, NotificationsPrecedeChanges)
{
    // Logs the notification hooks as strings, so that their order and arguments can be compared in
    // one step. The two inserting hooks differ only in the character type, which tells UTF-8 input
    // from UTF-16.
    struct Recorder final : StyledText
    {
        std::vector<std::string> Calls;
        void OnTextInserting(uint64_t pos, uint64_t length, const char*) override
        {
            Calls.push_back("utf8 " + std::to_string(pos) + " " + std::to_string(length));
        }
        void OnTextInserting(uint64_t pos, uint64_t length, const char16_t*) override
        {
            Calls.push_back("utf16 " + std::to_string(pos) + " " + std::to_string(length));
        }
        void OnTextRemoving(uint64_t pos, uint64_t length) override
        {
            // The length is read inside the hook. A value of 9, the length before the removal,
            // shows that the text has not been touched yet.
            Calls.push_back("remove " + std::to_string(pos) + " " + std::to_string(length) + " at length " +
                            std::to_string(GetLength()));
        }
        void OnParagraphRemoving(const Paragraph& p) override
        {
            Calls.push_back("paragraph " + std::to_string(p.GetStartIndex()));
        }
    };
    Ptr<Recorder> doc;
    doc.Adopt(new Recorder());
    doc->AppendString("ab\ncd\nef");
    doc->InsertString(u"X", 1);
    // The text is "aXb\ncd\nef" here, and the range takes "Xb\ncd". The paragraph that started at
    // 4 is merged into the first one, so its removal is announced after that of the text.
    doc->Remove(1, 5);
    EXPECT_EQ(doc->Calls,
              (std::vector<std::string>{"utf8 0 8", "utf16 1 1", "remove 1 5 at length 9", "paragraph 4"}));
    EXPECT_EQ(TextOf(*doc), u"a\nef");
}

TEST_F(StyledTextTest, DefaultFormats)
{
    Ptr<StyledText> doc = NewDocument();
    EXPECT_EQ(doc->GetDefaultTextFormat()->GetPresentMask(), 0);
    EXPECT_EQ(doc->GetDefaultTextFormat()->GetAllocator(), doc->GetAllocator());
    Ptr<HtmlImageDesc> image;
    image.Adopt(new HtmlImageDesc());
    TextFormat f;
    f.SetFontSize(300);
    f.SetImageDesc(image.GetPtr());
    // The document takes over the size but not the image, so text appended later does not turn
    // into pictures.
    doc->SetDefaultTextFormat(&f);
    EXPECT_EQ(doc->GetDefaultTextFormat()->GetImageDesc(), nullptr);
    EXPECT_EQ(doc->GetDefaultTextFormat()->GetFontSize(), 300);
    // No format is passed, so the new run takes the document's default size of 300.
    doc->AppendString(u"a");
    EXPECT_EQ(doc->GetParagraph(0)->GetTextFormatAt(0)->GetFontSize(), 300);
    ParagraphFormat pf;
    pf.SetLeading(4);
    doc->SetDefaultParagraphFormat(&pf);
    // The newline comes first, so b opens a new paragraph, and that one picks up the default set
    // just before.
    doc->AppendString(u"\nb");
    EXPECT_EQ(doc->GetParagraph(1)->GetFormat()->GetLeading(), 4);
    EXPECT_EQ(CheckDocument(*doc), "");
}

} // namespace
