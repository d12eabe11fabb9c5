// The HTML writer of styled text: one TEXTFORMAT element per paragraph around a P or LI element,
// FONT elements for runs that share font attributes, A, B, I and U per run and IMG for images.
// Nothing else is written (no line breaks). Attribute values are written raw except that '"' in
// FACE, HREF, ID and SRC values becomes "&quot;", so the document reads back whole.
#include "fx/text/StyledText.h"

#include "fx/text/TextUtf.h"
#include "kernel/MessageFormat.h"

#include <cstring>

namespace Lodestone::Render::Text
{

namespace
{

// Appends bytes through a small local block, so short pieces cost no call each.
class HtmlWriter
{
public:
    explicit HtmlWriter(StringBuffer& out) : Out(out) {}
    // Leaving the scope delivers the pending bytes. FontTagCache relies on this when it measures a
    // tag it has just written.
    ~HtmlWriter() { Flush(); }

    void Flush()
    {
        if (!Used) return;
        Append(Block, Used);
        Used = 0;
    }
    // Bytes collect in Block and move to the buffer when the next piece does not fit. With 1000
    // bytes used, a piece of 30 would reach 1030 of 1024, so the block is flushed and the piece
    // starts at 0. A piece larger than the whole block goes straight to the buffer, after the
    // flush that keeps the order.
    void Literal(const char* text, size_t size)
    {
        if (Used + size > sizeof Block)
        {
            Flush();
            if (size > sizeof Block)
            {
                Append(text, size);
                return;
            }
        }
        std::memcpy(Block + Used, text, size);
        Used += size;
    }
    template <size_t N>
    void Lit(const char (&text)[N])
    {
        // N counts the literal's NUL, which must not reach the output.
        Literal(text, N - 1);
    }
    // A value written raw but for '"'.
    void Quoted(const String& value)
    {
        const char* p = value.ToCStr();
        const char* end = p + value.GetSize();
        while (p < end)
        {
            // The value is cut at each quote: a"b goes out as a, then the entity, then b. Other
            // markup characters pass through unchanged here, unlike in Text.
            const char* quote = static_cast<const char*>(std::memchr(p, '"', size_t(end - p)));
            const char* stop = quote ? quote : end;
            Literal(p, size_t(stop - p));
            if (!quote) break;
            Lit("&quot;");
            p = quote + 1;
        }
    }
    // Formats one value through the message formatter.
    template <class Bind>
    void Format(const char* format, Bind bind)
    {
        // The formatter writes to Out directly, so the bytes still waiting in Block must go first
        // or the value would land ahead of them.
        Flush();
        MessageFormat fmt{MessageFormat::Sink(Out)};
        fmt.Parse(format);
        bind(fmt);
        fmt.FinishFormatting();
    }
    void Int(const char* format, int32_t value)
    {
        Format(format, [value](MessageFormat& f) { f.FormatInt(value); });
    }
    void UInt(const char* format, uint32_t value)
    {
        Format(format, [value](MessageFormat& f) { f.FormatInt(value); });
    }

    // Units of a piece: the newline unit and NUL skipped, markup characters escaped, valid
    // surrogate pairs joined and lone halves written as U+FFFD.
    void Text(const char16_t* text, size_t n, char16_t newLine)
    {
        for (size_t i = 0; i < n; ++i)
        {
            // One unit gives at most six bytes (&quot;, &apos;, &nbsp;) and a surrogate pair four.
            // Making room for eight up front lets the code below store into Block without further
            // checks. A longer entity would need a larger reserve.
            if (Used + 8 > sizeof Block) Flush();
            uint32_t c = text[i];
            if (c < 0x80)
            {
                switch (c)
                {
                case 0:
                    break;
                case '"':
                    Lit("&quot;");
                    break;
                case '&':
                    Lit("&amp;");
                    break;
                case '\'':
                    Lit("&apos;");
                    break;
                case '<':
                    Lit("&lt;");
                    break;
                case '>':
                    Lit("&gt;");
                    break;
                default:
                    // The newline unit is CR or LF, both below 0x80, so testing for it in this
                    // branch is enough. Paragraph breaks are expressed by the P and LI elements
                    // instead.
                    if (c != newLine) Block[Used++] = char(c);
                }
                continue;
            }
            if (c == 0xA0)
            {
                Lit("&nbsp;");
                continue;
            }
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the increment of i
            // consumes the low half. A high half in the last unit of the piece counts as lone,
            // because the piece must not be read past n.
            if (IsHighSurrogate(char16_t(c)) && i + 1 < n && IsLowSurrogate(text[i + 1]))
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
            else if (c >= 0xD800 && c <= 0xDFFF)
                c = 0xFFFD;
            // From here c is a whole code point encoded as UTF-8: the branches write the lead byte
            // and the middle bytes, the line after them the final one. 0x20AC becomes E2 82 AC.
            if (c < 0x800)
            {
                Block[Used++] = char(0xC0 | (c >> 6));
            }
            else
            {
                if (c < 0x10000)
                    Block[Used++] = char(0xE0 | (c >> 12));
                else
                {
                    // Four bytes, for code points from surrogate pairs: 0x1F600 becomes F0 9F 98
                    // 80.
                    Block[Used++] = char(0xF0 | (c >> 18));
                    Block[Used++] = char(0x80 | ((c >> 12) & 0x3F));
                }
                Block[Used++] = char(0x80 | ((c >> 6) & 0x3F));
            }
            Block[Used++] = char(0x80 | (c & 0x3F));
        }
    }

private:
    // The buffer's own growth steps are small: it is reserved twice as large when it fills.
    void Append(const char* bytes, size_t size)
    {
        const size_t needed = Out.GetSize() + size;
        // With 3000 bytes held and 1024 more to add, 8048 are reserved, so a long document causes
        // few reallocations.
        if (needed >= Out.GetCapacity()) Out.Reserve(needed * 2);
        Out.AppendString(bytes, intptr_t(size));
    }

    StringBuffer& Out;
    char Block[1024];
    // Bytes of Block in use, at most its size. They are not yet in Out, so nothing else may write
    // to Out before a flush.
    size_t Used = 0;
};

// Opens two elements, TEXTFORMAT and then LI or P. GetHtml closes both at the end of the paragraph
// and must choose between LI and P by the same bullet test.
void WriteParagraphHead(HtmlWriter& w, const ParagraphFormat& f)
{
    w.Lit("<TEXTFORMAT");
    // A field is written when the format holds it, not when it differs from zero, so a margin
    // explicitly set to 0 still appears.
    if (f.IsPresent(ParagraphFormat::Present_Indent)) w.Int(" INDENT=\"{0}\"", f.GetIndent());
    if (f.IsPresent(ParagraphFormat::Present_BlockIndent)) w.UInt(" BLOCKINDENT=\"{0}\"", f.GetBlockIndent());
    if (f.IsPresent(ParagraphFormat::Present_LeftMargin)) w.UInt(" LEFTMARGIN=\"{0}\"", f.GetLeftMargin());
    if (f.IsPresent(ParagraphFormat::Present_RightMargin)) w.UInt(" RIGHTMARGIN=\"{0}\"", f.GetRightMargin());
    if (f.IsPresent(ParagraphFormat::Present_Leading)) w.Int(" LEADING=\"{0}\"", f.GetLeading());
    if (f.IsPresent(ParagraphFormat::Present_TabStops))
    {
        w.Lit(" TABSTOPS=\"");
        uint32_t count = 0;
        const uint32_t* stops = f.GetTabStops(&count);
        for (uint32_t i = 0; stops && i < count; ++i)
        {
            const uint32_t stop = stops[i];
            // The first argument switches the comma on for every stop but the first, the second is
            // the stop: 10 and 20 give "10,20". The bind calls must follow the order of the
            // placeholders.
            w.Format("{0:sw:,:}{1}",
                     [i, stop](MessageFormat& m)
                     {
                         m.FormatBool(i != 0);
                         m.FormatInt(stop);
                     });
        }
        w.Lit("\"");
    }
    w.Lit("><");
    if (f.IsBullet())
        w.Lit("LI");
    else
        w.Lit("P");
    w.Lit(" ALIGN=\"");
    switch (f.GetAlignment())
    {
    case ParagraphFormat::Align_Left:
        w.Lit("LEFT");
        break;
    case ParagraphFormat::Align_Right:
        w.Lit("RIGHT");
        break;
    case ParagraphFormat::Align_Justify:
        w.Lit("JUSTIFY");
        break;
    case ParagraphFormat::Align_Center:
        w.Lit("CENTER");
        break;
    }
    w.Lit("\">");
}

// What this writes and what SameFontTag compares must stay in step. An attribute added here alone
// would let FontTagCache hand out the tag of a different format.
void OpenFont(HtmlWriter& w, const TextFormat& f)
{
    w.Lit("<FONT");
    if (f.IsPresent(TextFormat::Present_FontList))
    {
        w.Lit(" FACE=\"");
        w.Quoted(f.GetFontList());
        w.Lit("\"");
    }
    if (f.IsPresent(TextFormat::Present_FontSize))
        w.Int(" SIZE=\"{0}\"", FloatToInt32(f.GetFontSize() * 0.05));
    // The top byte of the colour is dropped here, and SameFontTag ignores it as well.
    if (f.IsPresent(TextFormat::Present_Color)) w.UInt(" COLOR=\"#{0:X:.6}\"", f.GetColor() & 0xFFFFFFu);
    if (f.IsPresent(TextFormat::Present_LetterSpacing))
    {
        const float spacing = float(f.GetLetterSpacing() * 0.05);
        w.Format(" LETTERSPACING=\"{0}\"", [spacing](MessageFormat& m) { m.FormatDouble(spacing); });
    }
    if (f.IsPresent(TextFormat::Present_Alpha)) w.UInt(" ALPHA=\"#{0:X:.2}\"", f.GetAlpha());
    // Kerning is written whether or not the format holds it, which is why it is missing from
    // FontTagFields and compared separately.
    const bool kerning = f.IsKerning();
    w.Format(" KERNING=\"{0:sw:1:0}\"", [kerning](MessageFormat& m) { m.FormatBool(kerning); });
    w.Lit(">");
}

constexpr uint16_t FontTagFields = TextFormat::Present_FontList | TextFormat::Present_FontSize |
                                   TextFormat::Present_Color | TextFormat::Present_LetterSpacing |
                                   TextFormat::Present_Alpha;

// Whether two formats open the same FONT tag: the fields OpenFont writes, compared as written.
bool SameFontTag(const TextFormat& a, const TextFormat& b)
{
    // Both formats must hold the same set of fields. After that a value is compared only if it is
    // held, since the value of an absent field does not reach the tag.
    const uint16_t m = a.GetPresentMask() & FontTagFields;
    if (m != (b.GetPresentMask() & FontTagFields) || a.IsKerning() != b.IsKerning()) return false;
    if ((m & TextFormat::Present_FontSize) && a.GetFontSize() != b.GetFontSize()) return false;
    if ((m & TextFormat::Present_Color) && ((a.GetColor() ^ b.GetColor()) & 0xFFFFFFu)) return false;
    if ((m & TextFormat::Present_Alpha) && a.GetAlpha() != b.GetAlpha()) return false;
    if ((m & TextFormat::Present_LetterSpacing) && !(a.GetLetterSpacing() == b.GetLetterSpacing()))
        return false;
    if (m & TextFormat::Present_FontList)
    {
        const String& fa = a.GetFontList();
        const String& fb = b.GetFontList();
        // Equal sizes are required first, so the byte comparison stays inside both strings.
        if (fa.GetSize() != fb.GetSize() || std::memcmp(fa.ToCStr(), fb.ToCStr(), fa.GetSize())) return false;
    }
    return true;
}

// Open FONT tags already written in this document, found by the values they write: documents
// repeat a few font settings over many runs (each run often holding its own format object), and
// a tag costs several formatter calls.
class FontTagCache
{
public:
    // Writes the FONT tag for f, composing it only when its slot holds no equal one. The tags lie
    // one after another in Bytes, and a slot remembers where its tag begins and how long it is.
    void Write(HtmlWriter& w, const TextFormat& f)
    {
        const uint32_t mask = f.GetPresentMask() & FontTagFields;
        // The key only picks a slot. Two face lists of equal length can share one, so a hit still
        // needs SameFontTag, and a miss overwrites the slot.
        const uint64_t key = (uint64_t(f.GetColor()) << 20) ^ (uint64_t(f.GetFontSize()) << 4) ^ mask ^
                             (f.GetFontList().GetSize() << 11) ^ (f.IsKerning() ? 0x8000u : 0u);
        Slot& slot = Slots[(key ^ (key >> 29)) % SlotCount];
        if (!slot.Key || !SameFontTag(*slot.Key, f))
        {
            // The size is tested before a tag is added, so Bytes may pass the limit by one tag.
            // Emptying it makes every stored offset meaningless, hence all keys are cleared with
            // it.
            if (Bytes.GetSize() > MaxBytes)
            {
                Bytes = "";
                for (Slot& s : Slots)
                    s.Key = nullptr;
            }
            const size_t offset = Bytes.GetSize();
            {
                // The inner scope ends the writer, and so flushes it, before the length is taken
                // from Bytes.
                HtmlWriter tag(Bytes);
                OpenFont(tag, f);
            }
            slot = Slot{&f, offset, Bytes.GetSize() - offset};
        }
        // The address is taken only now, because adding a tag may have moved the buffer.
        w.Literal(Bytes.ToCStr() + slot.Offset, slot.Length);
    }

private:
    static constexpr size_t SlotCount = 61;
    static constexpr size_t MaxBytes = 64 * 1024;
    struct Slot
    {
        const TextFormat* Key = nullptr; // alive while the document is written
        size_t Offset = 0;
        size_t Length = 0;
    };
    Slot Slots[SlotCount];
    StringBuffer Bytes;
};

void OpenLink(HtmlWriter& w, const TextFormat& f)
{
    w.Lit("<A HREF=\"");
    w.Quoted(f.GetUrl());
    w.Lit("\">");
}

// Writes an image with its own link around it, independent of the text runs. The caller leaves an
// open FONT element as it is.
void WriteImage(HtmlWriter& w, const TextFormat& f, const HtmlImageDesc& image)
{
    const bool link = f.HasUrl();
    if (link) OpenLink(w, f);
    w.Lit("<IMG SRC=\"");
    w.Quoted(image.Url);
    w.Lit("\"");
    // Sizes and spacing are in twentieths, so a width of 2000 is written as 100. A size of 0 or
    // less is left out, as is a spacing of 0.
    if (image.ScreenWidth > 0) w.Int(" WIDTH=\"{0}\"", FloatToInt32(image.ScreenWidth * 0.05));
    if (image.ScreenHeight > 0) w.Int(" HEIGHT=\"{0}\"", FloatToInt32(image.ScreenHeight * 0.05));
    if (image.VSpace) w.Int(" VSPACE=\"{0}\"", image.VSpace / 20);
    if (image.HSpace) w.Int(" HSPACE=\"{0}\"", image.HSpace / 20);
    if (image.Id.GetSize())
    {
        w.Lit(" ID=\"");
        w.Quoted(image.Id);
        w.Lit("\"");
    }
    w.Lit(" ALIGN=\"");
    switch (image.Align)
    {
    case HtmlImageDesc::Align_Baseline:
        w.Lit("baseline");
        break;
    case HtmlImageDesc::Align_Right:
        w.Lit("right");
        break;
    case HtmlImageDesc::Align_Left:
        w.Lit("left");
        break;
    default:
        break;
    }
    w.Lit("\">");
    if (link) w.Lit("</A>");
}

} // namespace

StringBuffer& StyledText::GetHtml(StringBuffer& out) const
{
    out = "";
    HtmlWriter w(out);
    FontTagCache fontTags;
    const char16_t newLine = GetNewLineChar();
    const uint64_t count = Paragraphs.GetSize();
    for (uint64_t i = 0; i < count; ++i)
    {
        const Paragraph& para = *Paragraphs[i];
        // Text ending in a newline has an empty last paragraph. It is not written, so "a" followed
        // by a newline gives one P element, not two.
        if (i + 1 == count && para.GetLength() == 0) break;
        const ParagraphFormat empty;
        const ParagraphFormat& pf = para.GetFormat() ? *para.GetFormat() : empty;
        WriteParagraphHead(w, pf);
        bool fontOpen = false;
        // The format of the last text run written. It is set in every pass that leaves a FONT
        // element open, so it is not null where fontOpen is true.
        const TextFormat* previous = nullptr;
        for (PieceIterator piece(para); !piece.IsFinished(); piece.Next())
        {
            const TextFormat* f = piece.GetFormat();
            // A piece without a format adds its text to whatever element is open and changes
            // neither the FONT state nor previous.
            if (!f)
            {
                w.Text(piece.GetText(), size_t(piece.GetLength()), newLine);
                continue;
            }
            // The image replaces the piece's own text. FONT stays open across it, so text in the
            // same font on both sides shares one element.
            if (const HtmlImageDesc* image = f->GetImageDesc())
            {
                WriteImage(w, *f, *image);
                continue;
            }
            if (fontOpen && !previous->IsFontTagSame(*f))
            {
                w.Lit("</FONT>");
                fontOpen = false;
            }
            if (!fontOpen)
            {
                fontTags.Write(w, *f);
                fontOpen = true;
            }
            const bool link = f->HasUrl();
            // Link and style elements open and close within each run, inside FONT, and close in
            // reverse order. That keeps the nesting valid when the next run has to change the
            // font.
            if (link) OpenLink(w, *f);
            if (f->IsBold()) w.Lit("<B>");
            if (f->IsItalic()) w.Lit("<I>");
            if (f->IsUnderline()) w.Lit("<U>");
            w.Text(piece.GetText(), size_t(piece.GetLength()), newLine);
            if (f->IsUnderline()) w.Lit("</U>");
            if (f->IsItalic()) w.Lit("</I>");
            if (f->IsBold()) w.Lit("</B>");
            if (link) w.Lit("</A>");
            previous = f;
        }
        // FONT does not span paragraphs: it must close before the P or LI around it, and the next
        // paragraph opens its own.
        if (fontOpen) w.Lit("</FONT>");
        if (pf.IsBullet())
            w.Lit("</LI></TEXTFORMAT>");
        else
            w.Lit("</P></TEXTFORMAT>");
    }
    w.Flush();
    return out;
}

String StyledText::GetHtml() const
{
    StringBuffer out;
    GetHtml(out);
    return out.GetSize() ? String(out.ToCStr(), out.GetSize()) : String();
}

} // namespace Lodestone::Render::Text
