/*
 * Turns formats and whole documents into plain text that reads the same for the same content.
 * DumpStyledText walks the paragraphs and, inside each, the format runs, handing formats to the
 * two format dumpers, which write a word per field whose presence bit is set. Everything is
 * appended to the caller's StringBuffer and nothing is cleared first, so dumps can be chained.
 */
#include "fx/text/TextDump.h"

#include "fx/text/TextUtf.h"

#include <cinttypes>
#include <cstdio>

namespace Lodestone::Render::Text
{

namespace
{

// Formats into a fixed buffer, so one call adds at most 95 characters. snprintf answers the length
// it wanted, hence the cut to the buffer size; a negative answer adds nothing. Strings of unknown
// length go through AppendQuoted instead.
void Appendf(StringBuffer& out, const char* format, auto... args)
{
    char buffer[96];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n > 0) out.AppendString(buffer, intptr_t(n < int(sizeof buffer) ? n : int(sizeof buffer) - 1));
}

// The size is passed on explicitly, so nothing here depends on a terminator. Bytes go out as
// stored, without the escaping AppendUnits does.
void AppendQuoted(StringBuffer& out, const char* bytes, size_t size)
{
    out.AppendString("\"", 1);
    out.AppendString(bytes, intptr_t(size));
    out.AppendString("\"", 1);
}

// Printable ASCII as is, everything else as \uXXXX.
void AppendUnits(StringBuffer& out, const char16_t* text, uint64_t n)
{
    out.AppendString("\"", 1);
    for (uint64_t i = 0; i < n; ++i)
    {
        const char16_t c = text[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
        {
            const char b = char(c);
            out.AppendString(&b, 1);
        }
        else
            Appendf(out, "\\u%04X", unsigned(c));
    }
    out.AppendString("\"", 1);
}

} // namespace

void DumpTextFormat(const TextFormat& f, StringBuffer& out)
{
    // Masked to 24 bits because alpha has its own presence bit and its own word.
    if (f.IsPresent(TextFormat::Present_Color))
        Appendf(out, " color=%06X", unsigned(f.GetColor() & 0xFFFFFF));
    if (f.IsPresent(TextFormat::Present_Alpha)) Appendf(out, " alpha=%02X", unsigned(f.GetAlpha()));
    if (f.IsPresent(TextFormat::Present_LetterSpacing))
        Appendf(out, " spacing=%g", double(f.GetLetterSpacing()));
    if (f.IsPresent(TextFormat::Present_FontList))
    {
        out.AppendString(" font=");
        AppendQuoted(out, f.GetFontList().ToCStr(), f.GetFontList().GetSize());
    }
    if (f.IsPresent(TextFormat::Present_FontSize)) Appendf(out, " size=%u", unsigned(f.GetFontSize()));
    if (f.IsPresent(TextFormat::Present_Bold)) Appendf(out, " bold=%d", int(f.IsBold()));
    if (f.IsPresent(TextFormat::Present_Italic)) Appendf(out, " italic=%d", int(f.IsItalic()));
    if (f.IsPresent(TextFormat::Present_Underline)) Appendf(out, " underline=%d", int(f.IsUnderline()));
    if (f.IsPresent(TextFormat::Present_Kerning)) Appendf(out, " kerning=%d", int(f.IsKerning()));
    if (f.IsPresent(TextFormat::Present_Url))
    {
        out.AppendString(" url=");
        AppendQuoted(out, f.GetUrl().ToCStr(), f.GetUrl().GetSize());
    }
    if (f.IsPresent(TextFormat::Present_ImageDesc))
    {
        const HtmlImageDesc* image = f.GetImageDesc();
        // A format can carry the image bit with a null description; "none" keeps that apart from a
        // format without the bit, which prints nothing.
        if (!image)
            out.AppendString(" image=none");
        else
        {
            out.AppendString(" image=");
            AppendQuoted(out, image->Url.ToCStr(), image->Url.GetSize());
            Appendf(out, " %gx%g v=%" PRId32 " h=%" PRId32 " align=%u", double(image->ScreenWidth),
                    double(image->ScreenHeight), image->VSpace, image->HSpace, unsigned(image->Align));
            if (image->Id.GetSize())
            {
                out.AppendString(" id=");
                AppendQuoted(out, image->Id.ToCStr(), image->Id.GetSize());
            }
        }
    }
}

void DumpParagraphFormat(const ParagraphFormat& f, StringBuffer& out)
{
    // Both tables have four entries and are indexed with "& 3", so no stored value reads past
    // them. Display value 3 has no word and prints as its number.
    static const char* const aligns[] = {"left", "right", "justify", "center"};
    static const char* const displays[] = {"inline", "block", "none", "3"};
    if (f.IsPresent(ParagraphFormat::Present_Alignment))
        Appendf(out, " align=%s", aligns[f.GetAlignment() & 3]);
    if (f.IsPresent(ParagraphFormat::Present_BlockIndent))
        Appendf(out, " blockindent=%u", unsigned(f.GetBlockIndent()));
    if (f.IsPresent(ParagraphFormat::Present_Indent)) Appendf(out, " indent=%d", int(f.GetIndent()));
    if (f.IsPresent(ParagraphFormat::Present_Leading)) Appendf(out, " leading=%d", int(f.GetLeading()));
    if (f.IsPresent(ParagraphFormat::Present_LeftMargin))
        Appendf(out, " leftmargin=%u", unsigned(f.GetLeftMargin()));
    if (f.IsPresent(ParagraphFormat::Present_RightMargin))
        Appendf(out, " rightmargin=%u", unsigned(f.GetRightMargin()));
    if (f.IsPresent(ParagraphFormat::Present_TabStops))
    {
        uint32_t count = 0;
        const uint32_t* stops = f.GetTabStops(&count);
        out.AppendString(" tabstops=[");
        // Stops 20 and 40 print as [20,40]; a null or empty list with the presence bit set still
        // prints [].
        for (uint32_t i = 0; stops && i < count; ++i)
            Appendf(out, i ? ",%u" : "%u", unsigned(stops[i]));
        out.AppendString("]");
    }
    if (f.IsPresent(ParagraphFormat::Present_Bullet)) Appendf(out, " bullet=%d", int(f.IsBullet()));
    if (f.IsPresent(ParagraphFormat::Present_Display))
        Appendf(out, " display=%s", displays[f.GetDisplay() & 3]);
}

// A paragraph "Hi", left aligned and bold throughout, gives the line P0 { align=left } "Hi" and
// below it the indented line [0,2) { bold=1 }. Null formats print empty braces.
void DumpStyledText(const StyledText& doc, StringBuffer& out)
{
    for (uint64_t i = 0; i < doc.GetParagraphCount(); ++i)
    {
        const Paragraph& p = *doc.GetParagraph(i);
        Appendf(out, "P%" PRIu64 " {", i);
        if (p.GetFormat()) DumpParagraphFormat(*p.GetFormat(), out);
        out.AppendString(" } ");
        AppendUnits(out, p.GetText(), p.GetLength());
        out.AppendString("\n");
        const FormatRunArray& runs = p.GetRuns();
        for (uint64_t r = 0; r < runs.GetCount(); ++r)
        {
            const FormatRun& run = runs[r];
            if (run.Start >= int64_t(p.GetLength())) continue; // the terminator's run
            Appendf(out, "  [%" PRId64 ",%" PRIu64 ") {", run.Start, run.End());
            if (run.pFormat) DumpTextFormat(*run.pFormat, out);
            out.AppendString(" }\n");
        }
    }
}

} // namespace Lodestone::Render::Text
