// Bytes as a document view: view flags, rectangle and font metrics (zero and huge included), then a
// program of text, character and paragraph formats, image keys, rectangles, scrolls and edits. After
// every format the lines must cover the text once, in order, and stay inside the view when wrapped.
#include "fx/text/DocumentView.h"
#include "tests/fx/fuzz/FuzzHeap.h"
#include "tests/fx/text/LayoutFakes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

using namespace Lodestone;
using namespace Lodestone::Render::Text;

// Hands out the input from the front. Past the end it yields zeros instead of failing, so an
// operation cut short still gets defined operands and the main loop then stops on Done.
struct Reader
{
    const uint8_t* Data;
    size_t Size;
    uint8_t Byte() { return Size ? (--Size, *Data++) : 0; }
    uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
    bool Done() const { return Size == 0; }
};

// Mixes letters with spaces, line breaks, a combining mark, ideographs and Hangul, so that line
// breaking meets different kinds of characters. Users index it modulo its size less one, which
// keeps the closing NUL out of the texts.
const char16_t Alphabet[] = u"abcdefgh    AV-*.\n\r\t\u00A0\u0300\u4E00\u3002\uAC00#\u2022:)";

// Prints the view's settings and its dump before aborting, since the state that broke the rule is
// the product of many earlier operations.
[[noreturn]] void Fail(DocumentView& v, const char* what)
{
    std::fprintf(stderr, "%s (flags %x, alignment %x, state %x, view %g,%g-%g,%g)\n%s", what, v.Flags, v.AlignmentByte,
                 v.StateFlags, v.ViewRect.x1, v.ViewRect.y1, v.ViewRect.x2, v.ViewRect.y2, v.Dump().c_str());
    std::abort();
}

// Formats first, so the lines examined belong to the current text and settings. It then adds up
// line lengths in next, which is both the position the following line must start at and, at the
// end, the text covered.
void Check(DocumentView& v)
{
    v.Format();
    const uint64_t length = v.GetDocument()->GetLength();
    int64_t next = 0;
    for (uint32_t i = 0; i < v.Lines.GetLineCount(); ++i)
    {
        const LineBuffer::Line* l = v.Lines.GetLine(i);
        if (l->GetTextPos() != next) Fail(v, "line out of order");
        next += l->GetTextLength();
        uint32_t chars = 0;
        for (uint32_t g = 0; g < l->GetGlyphCount(); ++g)
            chars += l->GetGlyphs()[g].GetCharCount();
        // Lines marked short are exempt from the match between glyph characters and line length.
        if (chars != l->GetTextLength() && !l->IsShort()) Fail(v, "glyph characters differ from the line length");
        // A wrapped line holding more than one character glyph starts its last one inside the field.
        const bool wrap = (v.Flags & DocumentView::View_WordWrap) && !v.GetAutoFitMode() &&
                          !(v.Flags & (DocumentView::View_AutoSizeX | DocumentView::View_AutoSizeY));
        const int64_t room = int64_t(v.Lines.ViewRight - v.Lines.ViewLeft);
        // A glyph fits when the pen after it (its advance with letter spacing) is inside: with a
        // negative spacing that pen is left of where the glyph starts.
        int64_t x = 0, lastStart = 0;
        // Counts the entries that carry characters, without justification and newline entries.
        // Those still move the pen below, because their advance shifts whatever follows.
        uint32_t inked = 0;
        for (uint32_t g = 0; g < l->GetGlyphCount(); ++g)
        {
            const GlyphEntry& e = l->GetGlyphs()[g];
            const int64_t advance = int64_t(e.GetAdvance());
            if (e.GetCharCount() && !(e.Flags & (GlyphEntry::Flag_Justify | GlyphEntry::Flag_NewLine)))
            {
                ++inked;
                // With the pen at 100, an advance of 20 gives 100, while an advance of -5 gives
                // 95, the pen position after the glyph.
                lastStart = x + (advance < 0 ? advance : 0);
            }
            x += advance;
        }
        // Right and centred lines are placed after the break; a negative first-line indent may push
        // them past the field, so the rule is checked on left lines, whose x is what the break used.
        uint32_t word0;
        // The alignment is read from two bits of the line's first four bytes, where 0 stands for
        // left; copying them out avoids reading the object through an unrelated pointer type.
        std::memcpy(&word0, l, 4);
        const bool left = ((word0 >> LineBuffer::Line::AlignShift) & 3) == 0;
        // A single glyph may be wider than the field, so at least two are required. With room 100
        // and a line x of 10, a last start of 85 passes and 95 fails.
        if (wrap && left && inked > 1 && l->GetX() + lastStart > room && lastStart > 0)
            Fail(v, "line wider than the view");
    }
    if (v.Lines.GetLineCount() && uint64_t(next) != length) Fail(v, "lines do not cover the text");
    if (v.GetVScrollOffset() > v.GetMaxVScroll()) Fail(v, "scrolled past the maximum");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Comes before the objects below, which take their memory from the global heap.
    LsFuzz::StartHeap();
    Reader in{data, size};
    Ptr<LsTest::FakeFontManager> fonts;
    fonts.Adopt(new LsTest::FakeFontManager());
    LsTest::FixedFont* font = fonts->Add("F");
    // The ascent may be negative, down to -32768, while the descent runs from 0 to 65535 and the
    // leading from -128 to 127.
    font->SetAscent(float(int16_t(in.Word())));
    font->SetDescent(float(in.Word()));
    font->SetLeading(float(int8_t(in.Byte())));
    const uint16_t advance = in.Word();
    // An odd word gives a huge advance, up to 65535 * 64 = 4194240; an even one keeps only its low
    // byte, so 0x1234 gives 52 and 0x0100 gives 0.
    font->Advances[u'a'] = advance & 1 ? float(advance) * 64.0f : float(advance & 0xFF);
    Ptr<LsTest::TextLog> log;
    log.Adopt(new LsTest::TextLog());
    Ptr<TextAllocator> allocator;
    allocator.Adopt(new TextAllocator(Memory::GetGlobalHeap(), false));
    Ptr<DocumentView> view;
    view.Adopt(new DocumentView(allocator.GetPtr(), fonts.GetPtr(), log.GetPtr()));
    {
        TextFormat tf(Memory::GetGlobalHeap());
        tf.SetFontList("F");
        tf.SetFontSize(uint16_t(in.Word() % 2000 + 1));
        view->GetDocument()->SetDefaultTextFormat(&tf);
    }
    view->Flags = in.Byte();
    view->AlignmentByte = in.Byte();
    view->SetViewRect({0, 0, float(in.Word()), float(in.Word())}, 0);

    while (!in.Done())
    {
        const uint8_t op = in.Byte();
        const int64_t len = int64_t(view->GetDocument()->GetLength());
        // Positions run from 0 to the length inclusive: with 5 characters, 13 becomes 13 % 6 = 1.
        // An empty document uses no input for them. They come unordered, so an edit may get a
        // start behind its end, while the format operations sort them first.
        const int64_t a = len ? int64_t(in.Word()) % (len + 1) : 0;
        const int64_t b = len ? int64_t(in.Word()) % (len + 1) : 0;
        switch (op % 9)
        {
        case 0:
        {
            std::u16string text;
            for (int n = in.Byte() % 40; n > 0; --n)
                text.push_back(Alphabet[in.Byte() % (sizeof Alphabet / 2 - 1)]);
            DocumentView::EditRecord r;
            r.Start = a;
            r.End = b;
            // Points into the local string, which therefore has to outlive the EditText call.
            r.Text = text.c_str();
            r.Count = int64_t(text.size());
            r.Char = text.empty() ? u'x' : text[0];
            view->EditText(DocumentView::EditKind(in.Byte() % 9), r);
            break;
        }
        case 1:
        {
            TextFormat tf(Memory::GetGlobalHeap());
            const uint8_t bits = in.Byte();
            // One bit per attribute, so formats with only some attributes set occur too. The size
            // can be 0 here, unlike the default format's, which is at least 1.
            if (bits & 1) tf.SetFontSize(in.Word());
            if (bits & 2) tf.SetLetterSpacing(float(int16_t(in.Word())));
            if (bits & 4) tf.SetKerning(true);
            if (bits & 8) tf.SetFontList(bits & 16 ? "Missing" : "F");
            if (bits & 32) tf.SetUrl("u");
            if (bits & 64) tf.SetUnderline(true);
            view->SetTextFormat(&tf, std::min(a, b), std::max(a, b));
            break;
        }
        case 2:
        {
            ParagraphFormat pf;
            pf.SetAlignment(ParagraphFormat::AlignType(in.Byte() & 3));
            const uint8_t bits = in.Byte();
            pf.SetBullet(bits & 1);
            if (bits & 2) pf.SetIndent(int16_t(in.Word()));
            if (bits & 4) pf.SetBlockIndent(in.Word());
            if (bits & 8) pf.SetLeftMargin(in.Word());
            if (bits & 16) pf.SetRightMargin(in.Word());
            if (bits & 32) pf.SetLeading(int16_t(in.Word()));
            if (bits & 64)
            {
                uint32_t stops[4];
                const uint32_t n = in.Byte() % 5;
                // Between 0 and 4 stops, left unsorted. The shift is either 0 or 16, so a word of
                // 3 becomes 3 or 196608.
                for (uint32_t i = 0; i < n; ++i)
                    stops[i] = uint32_t(in.Word()) << (in.Byte() & 16);
                pf.SetTabStops(stops, n);
            }
            view->SetParagraphFormat(&pf, std::min(a, b), std::max(a, b));
            break;
        }
        case 3: Check(*view); break;
        case 4:
        {
            DocumentView::ImageSubstitution e;
            // Lengths 0 to 16 are tried, the empty key included; the loop fills just that many
            // units.
            e.KeyLength = uint8_t(in.Byte() % 17);
            for (uint32_t i = 0; i < e.KeyLength && i < 16; ++i)
                e.Key[i] = Alphabet[in.Byte() % (sizeof Alphabet / 2 - 1)];
            e.pImage.Adopt(new ImageDesc());
            e.pImage->ScreenWidth = float(in.Word());
            e.pImage->ScreenHeight = float(in.Word());
            view->AddImageSubstitution(e);
            break;
        }
        // The left edge is signed and independent of the right one, so the rectangle may be
        // inverted or empty.
        case 5: view->SetViewRect({float(int16_t(in.Word())), 0, float(in.Word()), float(in.Word())}, 1); break;
        case 6:
            // Negative offsets are passed on purpose; the next check compares the resulting
            // vertical offset with the maximum.
            view->SetVScrollOffset(int64_t(int16_t(in.Word())));
            view->SetHScrollOffset(int64_t(int16_t(in.Word())));
            break;
        case 7:
            view->FontScale = in.Word();
            // Replaces the font scale bits alone and keeps the other state bits. Both fields are
            // written directly, so the view has to be told of the change afterwards.
            view->StateFlags = uint8_t((view->StateFlags & ~DocumentView::State_FontScale) |
                                       (in.Byte() & DocumentView::State_FontScale));
            view->OnDocumentChanged(0x100);
            break;
        default:
            // The owner writes the flags directly and asks for a relayout.
            view->Flags = in.Byte();
            view->OnDocumentChanged(0x100);
            break;
        }
    }
    // Covers inputs that never chose the check operation, and edits made since the last one.
    Check(*view);
    view->Close();
    return 0;
}
