#include "fx/text/DocumentView.h"
#include "fx/text/LineBreak.h"
#include "render/text/TextLayout.h"

#include "tests/fx/text/LayoutFakes.h"
#include "tests/kernel/ForwardingHeap.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Render::Text;
using Lodestone::Render::RectF;

namespace
{

using LsTest::FakeFontManager;
using LsTest::TextLog;

using Scene = LsTest::ViewScene;

// The first line of a dump after its header.
std::string LineOf(const std::string& dump, int index)
{
    size_t at = dump.find('\n') + 1;
    for (int i = 0; i < index * 2; ++i)
        at = dump.find('\n', at) + 1;
    return dump.substr(at, dump.find('\n', at) - at);
}

using DocumentViewTest = LsTest::KernelFixture;

TEST_F(DocumentViewTest, PlainLineGolden)
{
    Scene s;
    s->SetText(u"ab c");
    // The last glyph is the paragraph's terminator. It has an advance of 100, but the line still
    // reports length 4 and width 4 x 200 = 800, so it counts in neither.
    EXPECT_EQ(s->Dump(), "text 800x400 lines 1 first 0 hscroll 0\n"
                         "0: pos 0 len 4 x 0 y 0 w 800 h 400 base 312 lead 0\n"
                         "  1:200:20/7000 2:200:20 0:200:20/202 3:200:20 0:100:20*0/300\n");
}


TEST_F(DocumentViewTest, WordWrapBreaksAtSpacesAndInsideLongWords)
{
    // Ten glyphs fit on a line, 2000 / 200. In "abcd efgh ijkl" the space after efgh is the tenth,
    // so line one takes it and the next starts at 10. Lengths include a line's trailing spaces and
    // its newline.
    struct Case
    {
        const char16_t* Text;
        const char* Lines; // "pos+len" per line
    } cases[] = {
        {u"abcd efgh ijkl", "0+10 10+4"},          // trailing space stays on the first line
        {u"abcdefghijklmn", "0+10 10+4"},          // a word wider than the line breaks where it stops fitting
        {u"abcd    efgh", "0+8 8+4"},              // spaces never break
        {u"ab-cdefghijkl", "0+3 3+10"},            // after a hyphen
        {u"a\nb", "0+2 2+1"},                      // paragraph end
        {u"", ""},                                 // no paragraph, no line
    };
    for (const Case& c : cases)
    {
        Scene s;
        s->SetText(c.Text);
        std::string got;
        for (uint32_t i = 0; i < s->GetLinesCount(); ++i)
        {
            const LineBuffer::Line* l = s->Lines.GetLine(i);
            got += (i ? " " : "") + std::to_string(l->GetTextPos()) + "+" + std::to_string(l->GetTextLength());
        }
        EXPECT_EQ(got, c.Lines) << std::string(c.Text, c.Text + std::char_traits<char16_t>::length(c.Text)).size();
    }
}

TEST_F(DocumentViewTest, WordWrapCountsTheLetterSpacingOfTheGlyphThatMustFit)
{
    // 200-twip glyphs with 100 twips of spacing: the fourth starts at 900 and needs 300, so it fits
    // 1200 twips but not 1150, although its 200 of ink would.
    struct Case
    {
        // 80 is added for the margins on both sides, so the text area is 1200, 1150 and 1100.
        float Width;
        uint32_t Lines;
    } cases[] = {{1200 + 80, 1}, {1150 + 80, 2}, {1100 + 80, 2}};
    for (const Case& c : cases)
    {
        Scene s;
        s->SetText(u"abcd");
        TextFormat tf(Memory::GetGlobalHeap());
        tf.SetLetterSpacing(100.0f);
        s->SetTextFormat(&tf);
        s->SetViewRect({0, 0, c.Width, 1280}, 0);
        s->Format();
        EXPECT_EQ(s->GetLinesCount(), c.Lines) << c.Width;
    }
}

TEST_F(DocumentViewTest, AlignmentsAndJustify)
{
    // The text area is 1600. Right alignment puts the first line at 1600 - 1400 = 200 and the
    // second at 1600 - 600 = 1000; centring halves both to 100 and 500.
    struct Case
    {
        ParagraphFormat::AlignType Align;
        const char* Line0;
        const char* Line1;
    } cases[] = {
        {ParagraphFormat::Align_Left, "0: pos 0 len 8 x 0 y 0 w 1600 h 400 base 312 lead 0",
         "1: pos 8 len 3 x 0 y 400 w 600 h 400 base 312 lead 0"},
        // Right and centred lines measure without their trailing space.
        {ParagraphFormat::Align_Right, "0: pos 0 len 8 x 200 y 0 w 1400 h 400 base 312 lead 0 right",
         "1: pos 8 len 3 x 1000 y 400 w 600 h 400 base 312 lead 0 right"},
        {ParagraphFormat::Align_Center, "0: pos 0 len 8 x 100 y 0 w 1400 h 400 base 312 lead 0 centre",
         "1: pos 8 len 3 x 500 y 400 w 600 h 400 base 312 lead 0 centre"},
        // Justify: trunc(1600 - 30) - 1400 = 170 more for the one inner space, the trailing one grows
        // too; the paragraph's last line is not stretched.
        {ParagraphFormat::Align_Justify, "0: pos 0 len 8 x 0 y 0 w 1770 h 400 base 312 lead 0",
         "1: pos 8 len 3 x 0 y 400 w 600 h 400 base 312 lead 0"},
    };
    for (const Case& c : cases)
    {
        Scene s;
        s->SetText(u"abc def ghi");
        ParagraphFormat pf;
        pf.SetAlignment(c.Align);
        s->SetParagraphFormat(&pf);
        // Eight glyphs per line.
        s->SetViewRect({0, 0, 1680, 1280}, 0);
        s->Format();
        const std::string d = s->Dump();
        EXPECT_EQ(LineOf(d, 0), c.Line0) << int(c.Align);
        EXPECT_EQ(LineOf(d, 1), c.Line1) << int(c.Align);
    }
}

TEST_F(DocumentViewTest, ScrollSettersClampToTheirRange)
{
    Scene s(2080, 880); // two lines visible
    s->SetText(u"a\nb\nc\nd\ne");
    EXPECT_EQ(s->GetLinesCount(), 5u);
    // Five lines less the two visible leave 3 as the last useful offset.
    EXPECT_EQ(s->GetMaxVScroll(), 3u);
    struct Case
    {
        // The 64-bit extremes have to be clamped before the value is narrowed. Cut to a signed
        // 32-bit value first, INT64_MAX would turn into -1 and end at 0 instead of 3.
        int64_t Set;
        uint32_t Want;
    } cases[] = {{-5, 0}, {2, 2}, {1000000000, 3}, {INT64_MIN, 0}, {INT64_MAX, 3}};
    for (const Case& c : cases)
    {
        s->SetVScrollOffset(c.Set);
        EXPECT_EQ(s->GetVScrollOffset(), c.Want) << c.Set;
    }
    // Word wrap on: no horizontal scroll at all.
    EXPECT_FALSE(s->SetHScrollOffset(500));
    EXPECT_EQ(s->GetHScrollOffset(), 0);
    // Horizontal scrolling exists only without word wrap: 15 glyphs of 200 are 3000, which leaves
    // 1000 beyond the 2000 view.
    s->ClearWordWrap();
    s->SetText(u"abcdefghijklmno"); // 3000 wide in a 2000 view
    EXPECT_EQ(s->GetMaxHScroll(), 1000);
    for (int64_t v : {int64_t(-5), int64_t(1000000000), int64_t(300)})
    {
        s->SetHScrollOffset(v);
        EXPECT_EQ(s->GetHScrollOffset(), v < 0 ? 0 : v > 1000 ? 1000 : int32_t(v)) << v;
    }
}

TEST_F(DocumentViewTest, HorizontalScrollFollowsAnEditorGoingReadOnlyOrAway)
{
    Scene s(2080, 880, DocumentView::View_Multiline);
    s->SetText(u"abcdefghijklmno"); // 3000 wide in a 2000 view
    Ptr<LsTest::FakeEditor> editor;
    editor.Adopt(new LsTest::FakeEditor());
    for (bool remove : {false, true})
    {
        SCOPED_TRACE(remove);
        editor->ReadOnly = false;
        s->SetEditor(editor.GetPtr());
        ASSERT_EQ(s->GetMaxHScroll(), 1000 + 1200); // room to type past the end
        s->SetHScrollOffset(2200);
        if (remove)
            s->SetEditor(nullptr);
        else
            editor->ReadOnly = true;
        // In the read-only round the flag was changed on the editor without telling the view, so
        // the query has to look at the editor again. The offset of 2200, allowed a moment ago,
        // comes down to the new maximum of 1000.
        EXPECT_EQ(s->GetMaxHScroll(), 1000);
        EXPECT_EQ(s->GetHScrollOffset(), 1000);
    }
}

TEST_F(DocumentViewTest, MaxVScrollTreatsTheEmptyLastLineAsFitting)
{
    // Height 880 less 80 of margins shows two lines, 480 shows one, so the four-line text in the
    // smallest view can scroll by 3.
    struct Case
    {
        const char16_t* Text;
        float Height;
        uint32_t Want;
    } cases[] = {
        {u"a\nb\n", 880, 0},  // the empty last line does not count without an editor
        {u"a\nb\nc", 880, 1}, // three real lines in a two-line view
        {u"a", 880, 0},
        {u"a\nb\nc\nd", 480, 3},
    };
    for (const Case& c : cases)
    {
        Scene s(2080, c.Height);
        s->SetText(c.Text);
        EXPECT_EQ(s->GetMaxVScroll(), c.Want);
    }
}

TEST_F(DocumentViewTest, EditTextKindsWithAndWithoutMaxLength)
{
    using K = DocumentView;
    // Want is the return value: characters inserted, or removed where nothing is put in. Start and
    // End may come in either order, an insertion past the end goes to the end, and a Max of 0
    // means no limit. Replacing b and c with xyz under a Max of 3 leaves two characters and room
    // for one, giving axd.
    struct Case
    {
        K::EditKind Kind;
        int64_t Start, End;
        char16_t Char;
        const char16_t* Text;
        uint32_t Max;
        uint64_t Want;
        const char16_t* After;
    } cases[] = {
        {K::Edit_InsertChar, 1, 0, u'x', nullptr, 0, 1, u"axbcd"},
        {K::Edit_InsertChar, 1, 0, u'x', nullptr, 4, 0, u"abcd"},
        {K::Edit_InsertChar, 99, 0, u'x', nullptr, 0, 1, u"abcdx"},
        {K::Edit_InsertText, 0, 0, 0, u"xyz", 0, 3, u"xyzabcd"},
        {K::Edit_InsertText, 0, 0, 0, u"xyz", 6, 2, u"xyabcd"},
        {K::Edit_InsertText, 0, 0, 0, u"xyz", 2, 0, u"abcd"}, // already longer than a lowered max
        {K::Edit_DeleteChar, 1, 0, 0, nullptr, 0, 1, u"acd"},
        {K::Edit_DeleteChar, 4, 0, 0, nullptr, 0, 0, u"abcd"},
        {K::Edit_DeleteRange, 3, 1, 0, nullptr, 0, 2, u"ad"},
        {K::Edit_ReplaceByChar, 3, 1, u'x', nullptr, 0, 1, u"axd"},
        {K::Edit_ReplaceByChar, 1, 1, u'x', nullptr, 4, 0, u"abcd"},
        {K::Edit_ReplaceByChar, 1, 2, u'x', nullptr, 4, 1, u"axcd"},
        {K::Edit_ReplaceByText, 1, 3, 0, u"xyz", 0, 3, u"axyzd"},
        {K::Edit_ReplaceByText, 1, 3, 0, u"xyz", 3, 1, u"axd"},
        {K::Edit_ReplaceByText, 1, 3, 0, u"xyz", 1, 2, u"ad"}, // nothing fits: the range goes all the same
        {K::Edit_Backspace, 2, 0, 0, nullptr, 0, 1, u"acd"},
        {K::Edit_Backspace, 0, 0, 0, nullptr, 0, 0, u"abcd"},
    };
    for (const Case& c : cases)
    {
        Scene s;
        s->SetText(u"abcd");
        // Set after the text, so a case can start with more characters than the limit allows.
        s->MaxLength = c.Max;
        DocumentView::EditRecord r;
        r.Start = c.Start;
        r.End = c.End;
        r.Char = c.Char;
        r.Text = c.Text;
        r.Count = c.Text ? int64_t(std::char_traits<char16_t>::length(c.Text)) : 0;
        EXPECT_EQ(s->EditText(c.Kind, r), c.Want) << int(c.Kind) << " max " << c.Max;
        WStringBuffer text;
        s->GetText(&text);
        EXPECT_EQ(std::u16string(text.GetText(), text.GetLength()), c.After) << int(c.Kind) << " max " << c.Max;
    }
}

TEST_F(DocumentViewTest, BackspaceAtABulletSwitchesItOff)
{
    Scene s;
    s->SetText(u"ab\ncd");
    ParagraphFormat pf;
    pf.SetBullet(true);
    s->SetParagraphFormat(&pf, 3, 4);
    DocumentView::EditRecord r;
    // Position 3 is the first of the second paragraph, after "ab" and the newline.
    r.Start = 3;
    // Returns 0 because no character went; the bullet took the keystroke.
    EXPECT_EQ(s->EditText(DocumentView::Edit_Backspace, r), 0u);
    const ParagraphFormat* after = s->GetDocument()->GetParagraph(1)->GetFormat();
    EXPECT_FALSE(after->IsBullet());
    // The format still says that a bullet value is present, now false, so it is switched off
    // explicitly and not merely left unset.
    EXPECT_TRUE(after->IsPresent(ParagraphFormat::Present_Bullet));
    // The next backspace joins the paragraphs.
    EXPECT_EQ(s->EditText(DocumentView::Edit_Backspace, r), 1u);
    EXPECT_EQ(s->GetText(), String("abcd"));
}

TEST_F(DocumentViewTest, BulletIndentsAndMargins)
{
    Scene s;
    s->SetText(u"abcdefgh");
    ParagraphFormat pf;
    pf.SetBullet(true);
    // Margins are in pixels of 20 twips: 5 becomes 100 and 10 becomes 200 in the numbers below.
    pf.SetLeftMargin(5);
    pf.SetRightMargin(10);
    s->SetParagraphFormat(&pf);
    // The bullet (two thirds of the size, 300 wide) sits at 100 + 700 - 300, but the pen starts the
    // text at 700: a glyph fits while pen + its advance + 800 left - 300 indent stays within
    // 2000 - 200 right margin, so three on the first line.
    EXPECT_EQ(s->Dump(), "text 1800x800 lines 2 first 0 hscroll 0\n"
                         "0: pos 0 len 3 x 500 y 0 w 1300 h 400 base 312 lead 0\n"
                         "  32:300:13.3125*0/7000 1:200:20 2:200:20 3:200:20\n"
                         "1: pos 3 len 5 x 800 y 400 w 1000 h 400 base 312 lead 0\n"
                         "  4:200:20/7000 5:200:20 6:200:20 7:200:20 8:200:20 0:100:20*0/300\n");
}

TEST_F(DocumentViewTest, TabStopsAndTheIntervalPastTheLast)
{
    Scene s;
    s->ClearWordWrap();
    s->SetText(u"a\tb\tc\td");
    ParagraphFormat pf;
    // Stops are in pixels, 600 and 400 twips, and keep the order given. The pen goes 200, tab to
    // 600, 800, tab of 0, 1000, tab of 920 to 1920, and d ends at 2120, the line's width.
    const uint32_t stops[] = {30, 20};
    pf.SetTabStops(stops, 2);
    s->SetParagraphFormat(&pf);
    // Tab 1 to 600; tab 2 at 800 past its stop of 400: nothing; tab 3 at 1000 past the last stop goes
    // to the next multiple of floor((2 x 20 + 8) / 8) x 160 = 960, that is 1920.
    const std::string d = s->Dump();
    EXPECT_EQ(LineOf(d, 0) + "\n", "0: pos 0 len 7 x 0 y 0 w 2120 h 400 base 312 lead 0\n") << d;
    EXPECT_NE(d.find("1:200:20/7000 -:400:20/2 2:200:20 -:0:20/2 3:200:20 -:920:20/2 4:200:20"), std::string::npos)
        << d;
}

TEST_F(DocumentViewTest, KerningOnlyWhenTheFormatAsksForIt)
{
    // With kerning off the same pair keeps its full advance of 200, and with it on the following V
    // A pair is untouched.
    for (bool kerning : {false, true})
    {
        Scene s;
        s->ClearWordWrap();
        s->SetText(u"AVA");
        TextFormat tf(Memory::GetGlobalHeap());
        tf.SetKerning(kerning);
        s->SetTextFormat(&tf);
        // -128 units x 20 px / 1024 x 20 = -50 twips on the pair A V only.
        const std::string d = s->Dump();
        EXPECT_NE(d.find(kerning ? "27:150:20/7000 28:200:20 27:200:20" : "27:200:20/7000 28:200:20 27:200:20"),
                  std::string::npos)
            << d;
    }
}

TEST_F(DocumentViewTest, PasswordShowsStars)
{
    Scene s(2080, 1280, DocumentView::View_Password);
    s->SetText(u"ab");
    // Both letters come out as glyph 31, where the plain text would show 1 and 2.
    EXPECT_NE(s->Dump().find("31:200:20/7000 31:200:20 0:100:20*0/300"), std::string::npos) << s->Dump();
}

TEST_F(DocumentViewTest, MissingFontReportedOncePerViewAndAgainAfterSetTextFormat)
{
    Scene s;
    struct Owner : DocumentView::ViewListener
    {
        // Registers for no notifications; the view still asks it for the owner's name that goes
        // into the message.
        Owner() : ViewListener(0) {}
        String GetOwnerName() override { return String("field1"); }
    };
    Ptr<Owner> owner;
    owner.Adopt(new Owner());
    s->SetListener(owner.GetPtr());
    TextFormat tf(Memory::GetGlobalHeap());
    tf.SetFontList("Nope");
    s->GetDocument()->SetDefaultTextFormat(&tf);
    s->SetText(u"ab\ncd");
    s->Format();
    // Two paragraphs use the missing font, yet one message is written.
    ASSERT_EQ(s.Sink->Messages.size(), 1u);
    EXPECT_EQ(s.Sink->Messages[0], "Missing font \"Nope\" in \"field1\". Search log:\n   Searching for font: \"x\"\n");
    // The default font still lays the text out.
    EXPECT_EQ(s->GetLinesCount(), 2u);
    // New text in the same view does not bring the report back; applying a text format does, which
    // the last check shows.
    s->SetText(u"xy");
    s->Format();
    EXPECT_EQ(s.Sink->Messages.size(), 1u);
    s->SetTextFormat(&tf);
    s->Format();
    EXPECT_EQ(s.Sink->Messages.size(), 2u);
}

TEST_F(DocumentViewTest, EmptyParagraphNulNeverReportsAMissingFont)
{
    Scene s;
    TextFormat tf(Memory::GetGlobalHeap());
    tf.SetFontList("Nope");
    s->GetDocument()->SetDefaultTextFormat(&tf);
    s->SetText(u"ab\n");
    ParagraphFormat pf;
    TextFormat good(Memory::GetGlobalHeap());
    good.SetFontList("F");
    // The good font covers positions 0 to 3, that is both letters and the newline. What keeps the
    // missing font is the empty last paragraph, which holds nothing but its terminator.
    s->SetTextFormat(&good, 0, 3);
    // Reports from before the good font was applied are dropped, so what the check sees comes from
    // this Format.
    s.Sink->Messages.clear();
    s->Format();
    EXPECT_TRUE(s.Sink->Messages.empty());
}

TEST_F(DocumentViewTest, MissingGlyphReport)
{
    struct Case
    {
        const char16_t* Text;
        const char* Message; // "" for none
    } cases[] = {
        {u"a#", "Missing \"F\" glyph '#' (0x23) in \"\".\nFont has 35 glyphs, ranges 0x20-0x7a.\nSearch log: \n"
                "   Searching for font: \"x\"\n"},
        // The low byte 0 does not end the message.
        {u"a\u0100", "Missing \"F\" glyph '' (0x100) in \"\".\nFont has 35 glyphs, ranges 0x20-0x7a.\nSearch log: \n"
                     "   Searching for font: \"x\"\n"},
        {u"a\u00A0b", ""}, // drawn with the space glyph
        {u"a\tb", ""},
    };
    for (const Case& c : cases)
    {
        Scene s;
        s->SetText(c.Text);
        s->Format();
        if (!*c.Message)
            EXPECT_TRUE(s.Sink->Messages.empty());
        else
        {
            ASSERT_EQ(s.Sink->Messages.size(), 1u);
            EXPECT_EQ(s.Sink->Messages[0], c.Message);
        }
    }
}

TEST_F(DocumentViewTest, OneCharacterEditRelaysOutOnlyItsParagraph)
{
    Scene s;
    s->SetText(u"one\ntwo\nthree\nfour");
    s->Format();
    // The counter is compared by difference, because the first layout has already counted the
    // paragraphs.
    const uint64_t before = s->GetParagraphLayoutCount();
    DocumentView::EditRecord r;
    r.Start = 5;
    r.Char = u'x';
    EXPECT_EQ(s->EditText(DocumentView::Edit_InsertChar, r), 1u);
    s->Format();
    EXPECT_EQ(s->GetParagraphLayoutCount() - before, 1u);
    // The line after the edited paragraph starts one character later, 9 instead of 8, without
    // having been laid out again; the fourth keeps its y of 3 x 400.
    EXPECT_EQ(s->Lines.GetLine(2)->GetTextPos(), 9);
    EXPECT_EQ(s->Lines.GetLine(3)->GetY(), 1200);
    // A whole new text lays out everything.
    s->SetText(u"one\ntwo");
    s->Format();
    // One from the edit plus two for the new text's paragraphs.
    EXPECT_EQ(s->GetParagraphLayoutCount() - before, 3u);
}

TEST_F(DocumentViewTest, LineBreakTest)
{
    struct Case
    {
        // Options switch rules on by bit, as the paired cases show: two Hangul syllables may be
        // split under 3 but not under 7, and an ideographic full stop may start a line under 1 but
        // not under 7.
        uint32_t Options;
        char16_t Before, After;
        bool Want;
    } cases[] = {
        {7, u'a', u'b', false},       {7, u' ', u'b', true},        {7, u'a', u' ', false},
        {7, u'-', u'x', true},        {7, 0x4E00, 0x4E01, true},    {7, 0x4E00, 0x3002, false},
        {7, 0x300C, 0x4E00, false},   {7, 0xAC00, 0xAC01, false},   {3, 0xAC00, 0xAC01, true},
        {7, 0, u'b', false},          {1, 0x4E00, 0x3002, true},    {7, 0x4E00, 0x2122, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanBreakLineBetween(c.Options, c.Before, c.After), c.Want)
            << c.Options << " " << int(c.Before) << " " << int(c.After);

    uint32_t count = 0;
    const PunctuationEntry* table = GetPunctuationTable(&count);
    ASSERT_EQ(count, 112u);
    int notStart = 0, notEnd = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        // The codes must rise strictly, which rules out duplicates and keeps the table fit for a
        // binary search.
        const char16_t ch = table[i].Char;
        if (i) EXPECT_LT(table[i - 1].Char, ch);
        // In Bits, the value 1 marks characters that may not start a line and 2 those that may not
        // end one. The ideographic space 0x3000 is non-starting whether or not its entry says so.
        EXPECT_EQ(IsNonStartingChar(2, ch), (table[i].Bits & 1) != 0 || ch == 0x3000) << int(ch);
        EXPECT_EQ(IsNonEndingChar(2, ch), (table[i].Bits & 2) != 0) << int(ch);
        EXPECT_FALSE(IsNonEndingChar(0, ch));
        notStart += table[i].Bits & 1;
        notEnd += (table[i].Bits >> 1) & 1;
    }
    // 85 and 28 add up to 113 for 112 entries, so at least one character is barred from both
    // places.
    EXPECT_EQ(notStart, 85);
    EXPECT_EQ(notEnd, 28);
    for (char16_t ch : {char16_t(0x2122), char16_t(0x2212), char16_t(0x2213)})
        EXPECT_TRUE(IsNonStartingChar(2, ch) || IsNonEndingChar(2, ch)) << int(ch);
}

TEST_F(DocumentViewTest, ImageSubstitutionTableOrderAndLookup)
{
    Scene s;
    auto entry = [](const char16_t* key)
    {
        DocumentView::ImageSubstitution e;
        const size_t n = std::char_traits<char16_t>::length(key);
        // Copies at most 16 units but records the longer length below, so that
        // AddImageSubstitution can refuse a key that is too long instead of seeing a cut one.
        for (size_t i = 0; i < n && i < 16; ++i)
            e.Key[i] = key[i];
        e.KeyLength = uint8_t(n > 255 ? 255 : n);
        e.pImage.Adopt(new ImageDesc());
        e.pImage->ScreenWidth = 300;
        e.pImage->ScreenHeight = 200;
        return e;
    };
    EXPECT_TRUE(s->AddImageSubstitution(entry(u":)")));
    EXPECT_TRUE(s->AddImageSubstitution(entry(u":(")));
    EXPECT_FALSE(s->AddImageSubstitution(entry(u":)x"))); // an existing key begins it
    EXPECT_TRUE(s->AddImageSubstitution(entry(u":")));    // a prefix sorts first
    EXPECT_FALSE(s->AddImageSubstitution(entry(u"0123456789abcdef"))); // 16 units
    EXPECT_FALSE(s->AddImageSubstitution(entry(u"")));
    ASSERT_EQ(s->GetImageSubstitutionCount(), 3u);
    // The three keys are stored sorted: ":" first, then ":(" before ":)", although they were added
    // in another order.
    EXPECT_EQ(s->GetImageSubstitution(0).KeyLength, 1);
    EXPECT_EQ(s->GetImageSubstitution(1).Key[1], u'(');
    uint32_t keyLength = 0;
    EXPECT_EQ(s->FindImageSubstitution(u":)", 2, &keyLength), s->GetImageSubstitution(0).pImage.GetPtr());
    EXPECT_EQ(keyLength, 1u); // the shortest key that begins the text wins
    // The key must begin the text; a match further in does not count.
    EXPECT_EQ(s->FindImageSubstitution(u"a:", 2, &keyLength), nullptr);
    EXPECT_EQ(s->FindImageSubstitution(u"", 0, &keyLength), nullptr);

    s->ClearImageSubstitutions();
    EXPECT_TRUE(s->AddImageSubstitution(entry(u"::")));
    s->SetText(u"a::b");
    // The key's two units become one image glyph 300 wide plus 40, raising the line to the image.
    EXPECT_NE(s->Dump().find("-:340:20*2/4800"), std::string::npos) << s->Dump();
    // Entries are removed by their image, not by their key.
    s->RemoveImageSubstitution(s->GetImageSubstitution(0).pImage.GetPtr());
    EXPECT_EQ(s->GetImageSubstitutionCount(), 0u);
}

TEST_F(DocumentViewTest, SetViewRectLightPathAgainstEachRelayoutCondition)
{
    struct Case
    {
        const char* What;
        void (*Setup)(Scene&);
        RectF Rect;
        bool Relayout;
    } cases[] = {
        {"taller only", [](Scene&) {}, {0, 0, 2080, 2000}, false},
        {"same", [](Scene&) {}, {0, 0, 2080, 1280}, false},
        {"wider with word wrap", [](Scene&) {}, {0, 0, 3000, 1280}, true},
        {"wider without word wrap", [](Scene& s) { s->ClearWordWrap(); }, {0, 0, 3000, 1280}, false},
        {"auto-fit", [](Scene& s) { s->SetAutoFitMode(1); }, {0, 0, 2080, 2000}, true},
        {"bottom aligned", [](Scene& s) { s->SetVerticalAlignment(2); }, {0, 0, 2080, 2000}, true},
        {"centre aligned", [](Scene& s) { s->SetVerticalAlignment(3); }, {0, 0, 2080, 2000}, true},
        {"auto-size alignment", [](Scene& s) { s->ClearWordWrap(); s->SetAutoSizeAlignment(1); }, {0, 0, 3000, 1280}, true},
        {"right paragraph", [](Scene& s) {
             s->ClearWordWrap();
             ParagraphFormat pf;
             pf.SetAlignment(ParagraphFormat::Align_Right);
             s->SetParagraphFormat(&pf);
         }, {0, 0, 3000, 1280}, true},
        {"narrower while all visible", [](Scene& s) { s->ClearWordWrap(); }, {0, 0, 2000, 1280}, true},
        {"shorter while all visible", [](Scene&) {}, {0, 0, 2080, 1000}, true},
    };
    for (const Case& c : cases)
    {
        Scene s;
        s->SetText(u"ab");
        c.Setup(s);
        s->Format();
        // Read after the first Format, so what follows shows the effect of SetViewRect alone. A
        // changed rectangle that needs no layout still raises the counter by one; otherwise the
        // layout is left pending.
        const uint16_t counter = s->FormatCounter;
        s->SetViewRect(c.Rect, 1);
        EXPECT_EQ(s->IsFormatPending(), c.Relayout) << c.What;
        if (!c.Relayout && std::string(c.What) != "same") EXPECT_EQ(s->FormatCounter, counter + 1) << c.What;
        // The visible edge follows the rectangle at once in each case, even while the new layout
        // is still pending: 2080 gives 2040.
        EXPECT_EQ(s->Lines.ViewRight, c.Rect.x2 - 40) << c.What;
    }
}

TEST_F(DocumentViewTest, DisplayFlagsForEachCombination)
{
    struct Case
    {
        uint8_t ViewFlags, State, Options;
        float Scale;
        // The scale is cut to a whole number and placed from bit 12 up, so 3.7 gives 0x3000;
        // negative and NaN scales give 0. With the small-text state, DisplayB yields 0x101 and its
        // own 0x2 is gone.
        uint32_t Want;
    } cases[] = {
        {0, 0, 0, 0, 0},
        {DocumentView::View_DisplayA, 0, 0, 0, 0x1},
        {DocumentView::View_DisplayB, 0, 0, 0, 0x2},
        {DocumentView::View_DisplayA | DocumentView::View_DisplayB, DocumentView::State_SmallTextFont, 0, 0, 0x101},
        {DocumentView::View_DisplayB, DocumentView::State_SmallTextFont, 0, 0, 0x101},
        {0, 0, 0x1, 0, 0x8},
        {0, 0, 0x2, 0, 0x10},
        {0, 0, 0x8, 0, 0x400},
        {0, 0, 0x4, 0, 0},
        {0, 0, 0, 3.7f, 0x3000},
        {0, 0, 0, -2.0f, 0},
        {0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
    {
        Scene s;
        s->Flags = c.ViewFlags;
        s->StateFlags = c.State;
        s->DisplayOptions = c.Options;
        s->DisplayScale = c.Scale;
        EXPECT_EQ(s->GetDisplayFlags(), c.Want) << int(c.ViewFlags) << " " << int(c.State) << " " << int(c.Options);
    }
}

TEST_F(DocumentViewTest, TheLayoutCarriesTheDisplayFlagsInItsParameterBlocks)
{
    // The glyph block starts from the text filter's flags (0x80) and takes every display flag; the
    // shadow block takes only the sizing and fitting requests.
    struct Case
    {
        uint8_t ViewFlags, Options;
        // 0x82 is 0x80 with the view's 0x2 added. Option 0x8 becomes 0x400 and reaches the glyph
        // block alone, leaving the shadow at 0x80.
        uint16_t Glyph, Shadow;
    } cases[] = {
        {DocumentView::View_DisplayB, 0, 0x82, 0x82},
        {DocumentView::View_DisplayA | DocumentView::View_DisplayB, 0, 0x83, 0x83},
        {0, 0x8, 0x480, 0x80},
    };
    for (const Case& c : cases)
    {
        Scene s;
        s->SetText(u"ab");
        s->Flags = c.ViewFlags;
        s->DisplayOptions = c.Options;
        TextLayoutBuilder b;
        s->PrepareRender(&b);
        EXPECT_EQ(b.Params.GlyphParams.KeyFlags, c.Glyph) << int(c.ViewFlags) << " " << int(c.Options);
        EXPECT_EQ(b.Params.ShadowParams.KeyFlags, c.Shadow) << int(c.ViewFlags) << " " << int(c.Options);
    }
}

TEST_F(DocumentViewTest, AutoSizeKeepsTheEdgeItsAlignmentNames)
{
    // Three glyphs and the margins need 680. Alignment 0 keeps the left edge at 1000, 1 keeps the
    // right edge at 3080, so the left becomes 2400, and 2 keeps the middle at 2040, giving 1700 to
    // 2380.
    struct Case
    {
        uint8_t Align;
        RectF Want;
    } cases[] = {
        {0, {1000, 0, 1680, 1280}},
        {1, {2400, 0, 3080, 1280}},
        {2, {1700, 0, 2380, 1280}},
    };
    for (const Case& c : cases)
    {
        Scene s;
        s->ClearWordWrap();
        s->SetViewRect({1000, 0, 3080, 1280}, 0);
        s->SetAutoSizeX();
        s->SetAutoSizeAlignment(c.Align);
        s->SetText(u"abc");
        const RectF r = s->GetViewRect();
        EXPECT_EQ(r, c.Want) << int(c.Align);
    }
}

TEST_F(DocumentViewTest, AutoFitShrinksDownToThe120TwipFloor)
{
    Scene s(2080, 1280, DocumentView::View_Multiline);
    s->SetAutoFitMode(1);
    s->SetText(u"abcdefghijklmnopqrst"); // 4000 wide in 2000
    s->Format();
    // Twice too wide, so the text shrinks by half and the line goes from 400 to 200 high.
    EXPECT_EQ(s->GetTextWidth(), 2000.0f);
    EXPECT_EQ(s->Lines.GetLine(0)->GetHeight(), 200);
    // 200 glyphs would be 40000 wide, 20 times the view.
    s->SetText(std::u16string(200, u'a').c_str());
    s->Format();
    // 400 x 1/20 would be 20 high: held at 120.
    EXPECT_EQ(s->Lines.GetLine(0)->GetHeight(), 120);
    EXPECT_FALSE(s->Lines.GetLine(0)->IsShort());
}

TEST_F(DocumentViewTest, VerticalAlignmentMovesTheVisibleTop)
{
    // Top is the y where the visible lines start. The area runs from 40 to 1240 and the text is
    // 400 high: bottom alignment starts at 840, centring at 440.
    struct Case
    {
        uint8_t Align;
        float Top;
    } cases[] = {{0, 40}, {1, 40}, {2, 1240 - 400}, {3, 40 + 600 - 200}};
    for (const Case& c : cases)
    {
        Scene s;
        s->SetVerticalAlignment(c.Align);
        s->SetText(u"ab");
        s->Format();
        EXPECT_EQ(s->Lines.ViewTop, c.Top) << int(c.Align);
    }
}

TEST_F(DocumentViewTest, ListenerEditingOnEveryNotificationCannotLoopForever)
{
    struct Editing : DocumentView::ViewListener
    {
        Editing() : ViewListener(Listener_Formatted | Listener_MaxScroll) {}
        // Each notification changes the text and so asks for another layout, which could notify
        // again; the view must stop after a bounded number of rounds.
        void OnVScrollChanged(DocumentView* v, uint32_t) override { v->AppendText("x"); ++Calls; }
        void OnViewFormatted(DocumentView* v) override { v->AppendText("y"); ++Calls; }
        int Calls = 0;
    };
    // One visible line lets the four-line text scroll to 3; the one-line text set afterwards takes
    // that range away, so the scroll position has to change as well as the layout.
    Scene s(2080, 480);
    Ptr<Editing> l;
    l.Adopt(new Editing());
    s->SetListener(l.GetPtr());
    s->SetText(u"a\nb\nc\nd");
    s->SetVScrollOffset(3);
    s->SetText(u"a");
    s->Format();
    EXPECT_LT(l->Calls, 10);
    // The pending bit stays: the next query formats again.
    EXPECT_TRUE(s->IsFormatPending());
}

TEST_F(DocumentViewTest, BadInputsStayInRange)
{
    Scene s;
    // With such a rectangle no exact layout is expected, just that the view still makes lines.
    s->SetViewRect({std::numeric_limits<float>::quiet_NaN(), 0, -100, 500}, 1);
    s->SetText(u"abc def");
    EXPECT_GE(s->GetLinesCount(), 1u);
    // Size and spacing at the edges of their fields.
    Scene t;
    TextFormat tf(Memory::GetGlobalHeap());
    tf.SetFontSize(uint16_t(65535));
    tf.SetLetterSpacing(32767.0f);
    t->FontScale = 400;
    t->StateFlags |= DocumentView::State_FontScale;
    t->SetText(u"ab cd");
    t->SetTextFormat(&tf);
    EXPECT_GE(t->GetLinesCount(), 1u);
    tf.SetLetterSpacing(-32767.0f);
    t->SetTextFormat(&tf);
    EXPECT_GE(t->GetLinesCount(), 1u);
    // Tab stops near 2^32.
    Scene u;
    u->ClearWordWrap();
    ParagraphFormat pf;
    // Turned into twips, times 20, these stops no longer fit 32 bits; the width check below would
    // catch a result that wrapped to a negative number.
    const uint32_t stops[] = {0xFFFFFFF0u, 0xFFFFFFFFu};
    pf.SetTabStops(stops, 2);
    u->SetText(u"a\tb\tc");
    u->SetParagraphFormat(&pf);
    ASSERT_EQ(u->GetLinesCount(), 1u);
    EXPECT_GE(u->Lines.GetLine(0)->GetWidth(), 0);
}

} // namespace

namespace
{

// Plays an owner with its own line breaking and text analysis. It saves what the view offered,
// then answers with the fixed Break and Hyphen values; returning true means that the answer is to
// be used.
struct Breaker : DocumentView::ViewListener
{
    explicit Breaker(uint8_t flags) : ViewListener(flags) {}
    bool OnCustomLineBreak(DocumentView*, CustomLineBreak* r, uint32_t) override
    {
        ++Calls;
        Candidate = r->CandidateBreak;
        Available = r->AvailableWidth;
        r->ChosenBreak = Break;
        r->Hyphenate = Hyphen;
        return true;
    }
    bool OnCustomTextAnalysis(DocumentView*, CustomTextAnalysis* a) override
    {
        // False leaves the text to the view's own handling.
        if (!Analyse) return false;
        // Each letter by the next one, positions as they are.
        for (uint64_t i = 0; i < a->Length; ++i)
        {
            // z has no next letter and stays, like anything that is not a small letter.
            a->Chars[i] = a->Text[i] >= u'a' && a->Text[i] < u'z' ? char16_t(a->Text[i] + 1) : a->Text[i];
            a->Positions[i] = uint32_t(i);
        }
        return true;
    }
    uint64_t Break = 4;
    bool Hyphen = false;
    bool Analyse = false;
    int Calls = 0;
    uint64_t Candidate = 0;
    int64_t Available = 0;
};

TEST_F(DocumentViewTest, CustomLineBreaksAndHyphens)
{
    for (bool hyphen : {false, true})
    {
        Scene s;
        Ptr<Breaker> l;
        l.Adopt(new Breaker(DocumentView::ViewListener::Listener_CustomBreaks));
        l->Hyphen = hyphen;
        s->SetListener(l.GetPtr());
        s->SetText(u"abcdefghijklmn");
        const std::string d = s->Dump();
        EXPECT_GE(l->Calls, 1);
        // The view offers the break it would choose itself, after 10 glyphs in 2000 twips, and the
        // listener moves it to 4. The other ten letters fit exactly on the second line.
        EXPECT_EQ(l->Candidate, 10u);
        EXPECT_EQ(l->Available, 2000);
        EXPECT_NE(d.find("0: pos 0 len 4 "), std::string::npos) << d;
        EXPECT_NE(d.find("1: pos 4 len 10 "), std::string::npos) << d;
        // The hyphen ends the first line: its ink right edge (200) + 20 beats its advance.
        EXPECT_EQ(d.find(" 30:220:20*0\n") != std::string::npos, hyphen) << d;
    }
}

TEST_F(DocumentViewTest, CustomTextAnalysisReplacesAndReversesTheCharacters)
{
    Scene s;
    Ptr<Breaker> l;
    l.Adopt(new Breaker(DocumentView::ViewListener::Listener_TextAnalysis));
    l->Analyse = true;
    s->SetListener(l.GetPtr());
    s->SetText(u"abc");
    // Not without the owner's display option.
    EXPECT_NE(s->Dump().find("1:200:20/7000 2:200:20 3:200:20"), std::string::npos) << s->Dump();
    // Written straight into the field, which starts no layout by itself, hence the change notice
    // after it.
    s->DisplayOptions |= DocumentView::Display_CustomAnalysis;
    s->OnDocumentChanged(0x100);
    // Read from the last character down, then the line turned back: b c d in the listener's order,
    // the paragraph's terminator ahead of them.
    const std::string d = s->Dump();
    EXPECT_NE(d.find("0:100:20*0/7300 2:200:20 3:200:20 4:200:20\n"), std::string::npos) << d;
    EXPECT_TRUE(s->StateFlags & DocumentView::State_NoHighlight);
}

TEST_F(DocumentViewTest, HugeParagraphWithARefusingHeapLaysOutEmpty)
{
    Scene s;
    std::u16string big(5u << 20, u'a'); // 10 MB of text
    s->ClearWordWrap();
    // Set while the normal heap is in place, so that the limit applies to the layout alone.
    s->SetText(big.c_str());
    // The working line for 5 M glyphs is far beyond what this heap allows.
    struct RefuseLarge final : LsTest::ForwardingHeap
    {
        using ForwardingHeap::ForwardingHeap;
        // Each allocation overload needs the same limit, or a large request could pass through the
        // one left out. Null is how this heap refuses.
        void* Alloc(std::size_t size, std::size_t align, const AllocInfo* info) override
        {
            return size > Max ? nullptr : Inner->Alloc(size, align, info);
        }
        void* Alloc(std::size_t size, const AllocInfo* info) override
        {
            return size > Max ? nullptr : Inner->Alloc(size, info);
        }
        void* AllocAutoHeap(const void* owner, std::size_t size, std::size_t align, const AllocInfo* info) override
        {
            return size > Max ? nullptr : Inner->AllocAutoHeap(owner, size, align, info);
        }
        void* AllocAutoHeap(const void* owner, std::size_t size, const AllocInfo* info) override
        {
            return size > Max ? nullptr : Inner->AllocAutoHeap(owner, size, info);
        }
        MemoryHeap* GetAllocHeap(const void* p) override
        {
            // Blocks from the inner heap are said to belong to this one, so code that asks a block
            // for its heap and allocates there meets the limit too. Blocks of other heaps keep
            // their own.
            MemoryHeap* heap = Inner->GetAllocHeap(p);
            return heap == Inner ? this : heap;
        }
        std::size_t Max = 16u << 20;
    } heap(Memory::pGlobalHeap);
    Memory::pGlobalHeap = &heap;
    s->Format();
    // Restored before the checks run: heap is a local object, and the global pointer must not
    // outlive it.
    Memory::pGlobalHeap = heap.Inner;
    EXPECT_EQ(s->GetLinesCount(), 0u);
}

} // namespace

namespace
{

TEST_F(DocumentViewTest, HtmlInAndOut)
{
    Scene s;
    auto text = [&] { return std::string(s->GetText().ToCStr()); };
    // Each closing p ends a paragraph with a newline, so an empty third line follows, and the
    // appended text goes into it.
    s->ParseHtml("<p>ab</p><p>cd</p>", -1, nullptr, false);
    EXPECT_EQ(text(), "ab\ncd\n");
    EXPECT_EQ(s->GetLinesCount(), 3u);
    s->AppendHtml("<b>ef</b>", -1, false, nullptr);
    EXPECT_EQ(text(), "ab\ncd\nef");
    EXPECT_NE(std::string(s->GetHtml().ToCStr()).find("<B>ef</B>"), std::string::npos) << s->GetHtml().ToCStr();
}

TEST_F(DocumentViewTest, MaxVScrollWithAndWithoutAnEditor)
{
    for (bool editable : {false, true})
    {
        // Two lines are visible. With an editor the empty last line makes three, hence a scroll of
        // 1 and a height of 3 x 400.
        Scene s(2080, 880);
        s->SetText(u"a\nb\n");
        Ptr<LsTest::FakeEditor> e;
        if (editable)
        {
            e.Adopt(new LsTest::FakeEditor());
            s->SetEditor(e.GetPtr());
        }
        // The empty last line counts only for an editable field.
        EXPECT_EQ(s->GetMaxVScroll(), editable ? 1u : 0u);
        EXPECT_EQ(s->GetTextHeight(), editable ? 1200.0f : 800.0f);
        s->Close();
    }
}

TEST_F(DocumentViewTest, PrepareRenderBuildsTheVisibleLinesAndTheEditorsCursor)
{
    Scene s;
    s->SetText(u"ab");
    s->BackgroundColor = 0xFF00FF00u;
    Ptr<LsTest::FakeEditor> e;
    e.Adopt(new LsTest::FakeEditor());
    s->SetEditor(e.GetPtr());
    s->SetSelection(0, 1, true);
    TextLayoutBuilder b;
    s->PrepareRender(&b);
    EXPECT_EQ(e->Draws, 1);
    EXPECT_EQ(b.Bounds, (RectF{0, 0, 2080, 1280}));
    int glyphs = 0, backgrounds = 0, highlights = 0;
    // Records differ in size. The first byte gives the kind, and the kind's size leads to the next
    // record, so a wrong size would make the walk read from the middle of one.
    for (uint32_t at = 0; at < b.GetRecordSize();)
    {
        const uint8_t kind = b.GetRecordData()[at];
        glyphs += kind == TextRecord_Glyph;
        backgrounds += kind == TextRecord_Background;
        highlights += kind == TextRecord_Highlight;
        at += TextRecordSizes[kind];
    }
    // Two letters and the paragraph's terminator.
    EXPECT_EQ(glyphs, 3);
    EXPECT_EQ(backgrounds, 1);
    EXPECT_EQ(highlights, 1);
    // Close drops the document, listener and editor; queries see no lines.
    s->Close();
    EXPECT_EQ(s->GetLinesCount(), 0u);
    EXPECT_EQ(s->GetEditor(), nullptr);
    EXPECT_EQ(s->GetCursorPosAtPoint(10, 10), 0);
}

} // namespace

namespace
{

// Latin after an ideograph may start a new line; the line keeps the ideograph.
TEST_F(DocumentViewTest, BreaksAfterIdeographsBeforeLatin)
{
    Scene s;
    // The fake font gets the ideograph first, or it would count as a missing glyph. The whole text
    // is 13 glyphs for a line of ten; the break falls after the ninth.
    s.Fonts->Fonts["F"]->Codes += u"\u4E00";
    s->SetText(u"abcdefgh\u4E00abcd");
    const std::string d = s->Dump();
    EXPECT_NE(d.find("0: pos 0 len 9 "), std::string::npos) << d;
    EXPECT_NE(d.find("1: pos 9 len 4 "), std::string::npos) << d;
}

} // namespace

#include "render/text/TreeText.h"
#include "tests/render/ContextTestSupport.h"

namespace
{

// Told that the layout changed, the text tree node formats the view and takes its lines as the
// node's layout, holding the view while a snapshot uses it.
TEST_F(DocumentViewTest, TheTextNodeFormatsTheViewAndTakesItsLayout)
{
    Scene s;
    s->SetText(u"ab");
    DocumentViewBase& base = *s.operator->();
    EXPECT_NE(base.GetReformatFlags(), 0);

    auto notify = std::make_unique<LsTest::RecordingNotify>();
    auto* ctx = new Render::ContextImpl::Context;
    Render::TreeRoot* root = ctx->CreateTreeRoot();
    Render::ContextImpl::DisplayHandle<Render::TreeRoot> handle(root);
    Render::TreeText* text = Render::TreeText::Create(*ctx);
    ASSERT_NE(text, nullptr);
    root->Add(text);
    // Counted before the node gets the view, so the last check can prove that node and snapshots
    // gave back their references.
    const int32_t refs = s->GetRefCount();
    text->SetDocumentView(&base);
    EXPECT_EQ(s->GetRefCount(), refs + 1);
    text->NotifyLayoutChanged();
    ctx->Capture();
    handle.NextCapture(notify.get());

    EXPECT_EQ(base.GetReformatFlags(), 0);
    const Render::TreeText::NodeData* d = text->GetReadOnlyData();
    ASSERT_NE(d->pLayout, nullptr);
    EXPECT_EQ(d->Bounds, (RectF{0, 0, 2080, 1280}));

    // Detaching the view has to go through another capture, because the earlier snapshot still
    // holds it.
    text->SetDocumentView(nullptr);
    ctx->Capture();
    handle.NextCapture(notify.get());
    text->Release();
    root->Release();
    handle.Clear();
    // The context goes after the objects made from it; the reference count is read once none of
    // them is left to hold the view.
    delete ctx;
    EXPECT_EQ(s->GetRefCount(), refs);
    s->Close();
}

} // namespace
