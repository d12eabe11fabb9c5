/*
 * Walks a styled document paragraph by paragraph and turns the first broken structural rule into a
 * short message, so a caller such as a fuzz target only has to test the string for emptiness
 * before it aborts. The walk carries two running positions, the start expected of the next
 * paragraph and the end of the previous format run, and holds the document's own figures against
 * them. The other helpers copy text and HTML out by explicit length and create an empty document.
 * Nothing is kept between calls.
 */
#pragma once
// Helpers of the text-model tests and the edit-program fuzz target: the document's invariants,
// its text and HTML as standard strings.
#include "fx/text/StyledText.h"

#include <cstdio>
#include <string>

namespace LsTest
{

using namespace Lodestone;
using namespace Lodestone::Render::Text;

// The first broken invariant of a document, or "" when all hold.
inline std::string CheckDocument(StyledText& doc)
{
    char what[160];
    const uint64_t count = doc.GetParagraphCount();
    // Sum of the lengths so far, hence the start the next paragraph must report: lengths 3 and 1
    // give starts 0 and 3 and a document length of 4.
    uint64_t start = 0;
    TextAllocator* allocator = doc.GetAllocator();
    for (uint64_t i = 0; i < count; ++i)
    {
        const Paragraph* p = doc.GetParagraph(i);
        const bool last = i + 1 == count;
        const uint64_t full = p->GetFullLength();
        auto fail = [&](const char* problem)
        {
            std::snprintf(what, sizeof what, "paragraph %llu of %llu: %s", (unsigned long long)i,
                          (unsigned long long)count, problem);
            return std::string(what);
        };
        if (!p->GetFormat()) return fail("no paragraph format");
        if (p->GetFormat()->GetAllocator() != allocator) return fail("paragraph format not interned here");
        if (p->GetStartIndex() != start) return fail("start not consecutive");
        if (full > p->GetCapacity()) return fail("length above capacity");
        // Must pass before the newline unit is read below, where full - 1 would wrap around for a
        // paragraph without units.
        if (last ? !p->HasTermNull() : !p->EndsWithNewLine())
            return fail(last ? "last paragraph without terminator" : "paragraph without newline");
        if (!last && p->GetText()[full - 1] != doc.GetNewLineChar()) return fail("foreign newline unit");
        // Leaves out the last unit, which is the newline or terminator tested above.
        for (uint64_t u = 0; u + 1 < full; ++u)
        {
            const char16_t c = p->GetText()[u];
            if (c == 0) return fail("NUL inside the text");
            if (c == '\n' || c == '\r') return fail("newline inside the text");
        }
        const FormatRunArray& runs = p->GetRuns();
        uint64_t end = 0;
        for (uint64_t r = 0; r < runs.GetCount(); ++r)
        {
            const FormatRun& run = runs[r];
            if (run.Start < 0 || run.Length == 0) return fail("empty or negative run");
            if (r && uint64_t(run.Start) < end) return fail("runs overlap or are out of order");
            // Compares pointers: runs 0-3 and 3-5 need different format objects, but two objects
            // with equal contents pass. Gaps between runs are accepted.
            if (r && uint64_t(run.Start) == end && runs[r - 1].pFormat == run.pFormat)
                return fail("touching runs with one format object");
            if (run.End() > full) return fail("run past the paragraph");
            if (run.pFormat && run.pFormat->GetAllocator() != allocator)
                return fail("run format not interned here");
            end = run.End();
        }
        start += p->GetLength();
    }
    if (doc.GetLength() != start) return "document length is not the sum of the paragraph lengths";
    WStringBuffer text;
    doc.GetText(&text);
    if (text.GetLength() != start) return "text length differs from the document length";
    return "";
}

inline std::u16string TextOf(const StyledText& doc, int64_t start = 0, int64_t end = -1)
{
    WStringBuffer buffer;
    doc.GetText(&buffer, start, end);
    // A standard string must not be built from a null pointer, so a buffer without text becomes an
    // empty string.
    return buffer.GetText() ? std::u16string(buffer.GetText(), buffer.GetLength()) : std::u16string();
}

inline std::string HtmlOf(const StyledText& doc)
{
    String html = doc.GetHtml();
    return std::string(html.ToCStr(), html.GetSize());
}

// A document on an allocator of its own (keeping font handles).
inline Ptr<StyledText> NewDocument()
{
    Ptr<StyledText> doc;
    doc.Adopt(new StyledText());
    return doc;
}

} // namespace LsTest
