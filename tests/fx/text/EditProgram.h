/*
 * A single cursor moves through the input: Run takes one byte as the opcode, and Step and the
 * small generator methods take whatever operands that opcode needs. The number of bytes per step
 * therefore varies, and changing what one operand consumes shifts the meaning of all the bytes
 * after it. Two documents live for the length of a run: one is edited, the other serves as a
 * source for insertions and a target for copies. Both are checked after a step, and the first
 * problem ends the run.
 */
#pragma once
// Runs bytes as an edit program on a styled-text document and checks the document's invariants
// after every step. Shared by the random-edit test and the fuzz target; every operand is read from
// the bytes (zeros once they run out), positions include hostile values.
#include "fx/text/StyledText.h"
#include "tests/fx/text/TextTestSupport.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace LsTest
{

class EditProgram
{
public:
    // The bytes are not copied, so the caller's buffer must outlive the run.
    EditProgram(const uint8_t* data, size_t size) : Data(data), Size(size) {}

    // "" when every step kept the invariants, else what broke and at which step.
    std::string Run()
    {
        Ptr<StyledText> doc = NewDocument();
        Ptr<StyledText> other = NewDocument();
        other->AppendString("other\ndoc");
        // The opcode is always a real byte because Pos is tested first, while its operands may run
        // past the end and read as zero. Bytes left after 400 steps are ignored.
        for (int step = 0; Pos < Size && step < 400; ++step)
        {
            const unsigned op = Byte() % 16;
            Step(*doc, *other, op);
            std::string problem = CheckDocument(*doc);
            if (problem.empty())
            {
                // The second document is checked even on steps that do not target it, so damage
                // reaching it through an edit of the first is reported at that step.
                problem = CheckDocument(*other);
                if (!problem.empty()) problem = "copy: " + problem;
            }
            if (!problem.empty())
                return "step " + std::to_string(step) + " op " + std::to_string(op) + ": " + problem;
        }
        return "";
    }

private:
    uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }

    // Seven of the twelve residues give fixed extremes or the exact end; the other five give a
    // position from 0 up to and including the length. With length 10, byte 20 has residue 8 and
    // yields 20 % 11 = 9. In an empty document the result is 0 to 3, so it can lie past the end.
    // An exhausted input gives -5.
    int64_t Position(const StyledText& doc)
    {
        const uint8_t b = Byte();
        switch (b % 12)
        {
        case 0:
            return -5;
        case 1:
            return -1;
        case 2:
            return -7;
        case 3:
            return 1000000000000;
        case 4:
            return std::numeric_limits<int64_t>::max();
        case 5:
            return std::numeric_limits<int64_t>::min();
        case 6:
            return int64_t(doc.GetLength());
        default:
            return doc.GetLength() ? int64_t(b % (doc.GetLength() + 1)) : int64_t(b % 4);
        }
    }

    float Spacing()
    {
        // Besides ordinary values, the table holds NaN, both infinities and a finite value far
        // beyond any 32-bit integer, which stress conversions and comparisons.
        static const float values[] = {0, 12.7f, -3.9f, 40000, NAN, INFINITY, -INFINITY, 1e30f};
        return values[Byte() % 8];
    }

    // Each mask bit decides whether a property is set at all, and its operand byte is read only
    // then. Unselected properties stay as f had them, so partial formats arise; mask bits above
    // 0x0400 have no effect.
    void MakeTextFormat(TextFormat& f)
    {
        const unsigned mask = unsigned(Byte()) | unsigned(Byte()) << 8;
        // The multiplication repeats the byte in the three low bytes: 0x80 becomes 0x808080.
        if (mask & 0x0001) f.SetColor(uint32_t(Byte()) * 0x10101);
        if (mask & 0x0002) f.SetLetterSpacing(Spacing());
        if (mask & 0x0004)
        {
            static const char* lists[] = {"Arial", "arial", "Arial,Verdana", "a\"b", ""};
            f.SetFontList(lists[Byte() % 5]);
        }
        if (mask & 0x0008) f.SetFontSize(uint16_t(Byte() * 20));
        if (mask & 0x0010) f.SetBold(Byte() & 1);
        if (mask & 0x0020) f.SetItalic(Byte() & 1);
        if (mask & 0x0040) f.SetUnderline(Byte() & 1);
        if (mask & 0x0080) f.SetKerning(Byte() & 1);
        if (mask & 0x0100) f.SetUrl((Byte() & 1) ? "http://x/\"" : "");
        if (mask & 0x0200)
        {
            // With an even byte the pointer stays null, so SetImageDesc is also called with no
            // image.
            Ptr<HtmlImageDesc> image;
            if (Byte() & 1)
            {
                image.Adopt(new HtmlImageDesc());
                image->Url = "i.png";
                image->ScreenWidth = Spacing();
                // The byte is taken as signed, so 0xFF gives -7 and the range is -896 to 889.
                image->VSpace = int32_t(int8_t(Byte())) * 7;
            }
            f.SetImageDesc(image.GetPtr());
        }
        if (mask & 0x0400) f.SetAlpha(Byte());
    }

    void MakeParagraphFormat(ParagraphFormat& p)
    {
        const unsigned mask = Byte();
        if (mask & 0x01) p.SetAlignment(ParagraphFormat::AlignType(Byte() & 3));
        if (mask & 0x02) p.SetIndent(int16_t(int8_t(Byte())));
        if (mask & 0x04) p.SetLeading(int16_t(int8_t(Byte())));
        if (mask & 0x08) p.SetBullet(Byte() & 1);
        if (mask & 0x10) p.SetLeftMargin(Byte());
        if (mask & 0x20)
        {
            uint32_t stops[8];
            // At most 8, which is the size of the array. The stops are neither sorted nor made
            // unique.
            const uint32_t n = Byte() % 9;
            for (uint32_t i = 0; i < n; ++i)
                stops[i] = Byte();
            p.SetTabStops(stops, n);
        }
        if (mask & 0x40) p.SetDisplay(ParagraphFormat::DisplayType(Byte() % 3));
    }

    // Short UTF-16 texts with newlines, surrogates (paired and lone) and markup characters.
    std::u16string Units()
    {
        // Units are picked independently, so a surrogate pair forms only when 0xD83D happens to be
        // followed by 0xDE00. The final zero can land inside a text, which is why callers pass the
        // length explicitly.
        static const char16_t alphabet[] = {u'a',   u'b',   u'\n', u'\r', u'<',   u'&',   u'"', 0x00A0,
                                            0xD83D, 0xDE00, u'x',  u' ',  0x4E00, 0xD800, u'z', 0};
        std::u16string s;
        const unsigned n = Byte() % 12;
        for (unsigned i = 0; i < n; ++i)
            s += alphabet[Byte() % 16];
        return s;
    }

    std::string Utf8()
    {
        // The pieces include a three-byte sequence cut after two bytes, which no following piece
        // can complete, and 0xFF, which is never valid in UTF-8.
        static const char* pieces[] = {"a",        "\n",       "\r\n", "\xF0\x9F\x98\x80",
                                       "\xE2\x82", "\xC3\xA9", "<&>",  "\xFF"};
        std::string s;
        const unsigned n = Byte() % 8;
        for (unsigned i = 0; i < n; ++i)
            s += pieces[Byte() % 8];
        return s;
    }

    StyledText::NewLinePolicy Mode() { return StyledText::NewLinePolicy(Byte() % 3); }

    // The size cut comes before the operation, so positions are drawn from the shortened length.
    // At length 2600 it removes 1600 units and keeps the last 1000. A single step may still exceed
    // 2000 until the next one begins.
    void Step(StyledText& doc, StyledText& other, unsigned op)
    {
        // Keeps the document small, so long programs stay fast.
        // (Inserting the document into itself doubles it, so the cut keeps the later half.)
        if (doc.GetLength() > 2000) doc.Remove(0, int64_t(doc.GetLength()) - 1000);
        switch (op)
        {
        case 0:
        {
            const std::string s = Utf8();
            TextFormat f;
            MakeTextFormat(f);
            doc.AppendString(s.c_str(), int64_t(s.size()), Mode(), (Byte() & 1) ? &f : nullptr);
            break;
        }
        case 1:
        {
            const std::u16string s = Units();
            ParagraphFormat p;
            MakeParagraphFormat(p);
            doc.AppendString(s.c_str(), int64_t(s.size()), Mode(), nullptr, (Byte() & 1) ? &p : nullptr);
            break;
        }
        // Insertion and removal hold two opcodes each, so they are drawn twice as often as the
        // others.
        case 2:
        case 3:
        {
            const std::u16string s = Units();
            TextFormat f;
            MakeTextFormat(f);
            const int64_t at = Position(doc);
            // When the two low bits are zero, the length is given as -1 instead of the real count.
            doc.InsertString(s.c_str(), at, (Byte() & 3) ? int64_t(s.size()) : -1, Mode(),
                             (Byte() & 1) ? &f : nullptr);
            break;
        }
        case 4:
        case 5:
        {
            // Separate statements fix the order in which the two operands are read from the bytes.
            const int64_t start = Position(doc);
            const int64_t length = Position(doc);
            doc.Remove(start, length);
            break;
        }
        case 6:
        {
            TextFormat f;
            MakeTextFormat(f);
            const int64_t start = Position(doc);
            doc.SetTextFormat(&f, start, Position(doc));
            break;
        }
        case 7:
        {
            ParagraphFormat p;
            MakeParagraphFormat(p);
            const int64_t start = Position(doc);
            doc.SetParagraphFormat(&p, start, Position(doc));
            break;
        }
        case 8:
        {
            // An even byte makes the document its own source, so the insertion reads from the text
            // it is changing.
            StyledText& src = (Byte() & 1) ? other : doc;
            const int64_t at = Position(doc);
            doc.InsertStyledText(src, at, (Byte() & 1) ? int64_t(Byte() % 8) : -1);
            break;
        }
        case 9:
        {
            const int64_t start = Position(doc);
            doc.CopyStyledText(&other, start, Position(doc));
            break;
        }
        case 10:
        {
            // The results are discarded; the calls exercise the read paths, and the check after
            // the step shows whether they disturbed the document.
            const String html = doc.GetHtml();
            const String text = doc.GetText(Position(doc), Position(doc));
            (void)html;
            (void)text;
            break;
        }
        case 11:
        {
            TextFormat t;
            ParagraphFormat p;
            const int64_t start = Position(doc);
            doc.GetTextAndParagraphFormat(&t, &p, start, Position(doc));
            TextFormat* tp = nullptr;
            ParagraphFormat* pp = nullptr;
            doc.GetTextAndParagraphFormat(Position(doc), &tp, &pp);
            break;
        }
        case 12:
        {
            TextFormat f;
            MakeTextFormat(f);
            doc.SetDefaultTextFormat(&f);
            break;
        }
        case 13:
        {
            const std::u16string s = Units();
            doc.SetText(s.c_str(), int64_t(s.size()));
            break;
        }
        case 14:
            // The newline unit is chosen before any text arrives.
            if (doc.GetLength() == 0) doc.SetNewLineCR(Byte() & 1);
            break;
        case 15:
            // Only one byte value in eight clears, so content can build up between clears. An
            // exhausted input reads zero and does clear.
            if ((Byte() & 7) == 0) doc.Clear();
            break;
        }
    }

    const uint8_t* Data;
    size_t Size;
    // Run does not reset this, so an object serves for one run; a second would start where the
    // first stopped.
    size_t Pos = 0;
};

} // namespace LsTest
