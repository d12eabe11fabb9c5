/*
 * Lays out a static text definition as lines in a line buffer. BuildStaticTextLines walks the
 * records in order: it resolves the font, appends a line, places it relative to the box from
 * GetStaticTextBox, fills the glyph entries and hangs font and colour on the first glyph.
 * StaticTextFont is a counted handle that neighbouring lines in the same font share, so references
 * taken in the loop must balance on its exits. A failed font or allocation ends the loop but keeps
 * the lines already made.
 */
#include "fx/load/StaticTextLines.h"

#include "fx/load/FontResource.h"
#include "fx/load/ImageResource.h"
#include "kernel/Log.h"
#include "render/Font.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Lodestone::Fx
{

using Render::Text::GlyphEntry;
using Render::Text::LineBuffer;

namespace
{

enum : uint32_t
{
    LongLineGlyphs = 256,
    FormatsPerLine = 2,
};

// The negated test sends NaN to 0 along with negative values, since converting an out-of-range
// float to an integer is undefined. 12.9 gives 12 and 70000 gives 65535.
uint16_t SaturateU16(float v)
{
    if (!(v > 0.0f)) return 0;
    return v >= 65535.0f ? uint16_t(65535) : uint16_t(v);
}

Render::Font* ResolveFont(const StaticTextRecord& record, ResourceBinding* binding,
                          const MovieDataContent* content)
{
    Resource* resource = record.Font.GetResource(binding);
    ResourceHandle later;
    // Files may define a font after the text that uses it: by now the id names it.
    if (!resource && record.Font.IsNull() && content && content->GetResourceHandle(record.FontId, &later))
        resource = later.GetResource(binding);
    // The type code is checked before the cast, so an id that names another kind of resource
    // counts as having no font.
    if (!resource || resource->GetResourceTypeCode() != FontResource::TypeCode_Font) return nullptr;
    return static_cast<FontResource*>(resource)->GetFont();
}

void ReportImportedFont(const StaticTextRecord& record, const ImportRecord* imports, Log* log)
{
    for (const ImportRecord* import = imports; import; import = import->pNext)
        for (uint32_t i = 0; i < import->SymbolCount; ++i)
        {
            const ImportSymbol& symbol = import->pSymbols[i];
            if (symbol.CharacterId != record.FontId) continue;
            if (log)
                log->LogMessageById(LogMessageId::Error,
                                    "Static text uses imported font! FontId = %d, import name = %s",
                                    int(record.FontId), symbol.SymbolName.ToCStr());
        }
}

// The glyph size field and its flag: sixteenths of a pixel when the size has a fraction of them,
// else whole pixels, 12 bits either way.
void GlyphSize(float heightTwips, uint16_t* size, uint16_t* flags)
{
    // Twenty twips make a pixel. 250 twips are 12.5 pixels or 200 sixteenths, not a multiple of
    // 16, so 200 is stored with the flag; 240 twips are exactly 12 pixels and are stored as 12
    // without it.
    const float s = heightTwips * 0.05f;
    const float s16 = std::trunc(s * 16.0f);
    if (s < 256.0f && s16 > 0.0f && (uint32_t(s16) & 0xF) != 0)
    {
        *size = uint16_t(uint32_t(s16) & 0xFFF);
        *flags = GlyphEntry::Flag_SizeSixteenths;
        return;
    }
    *size = uint16_t(!(s > 0.0f) ? 0u : s >= 4095.0f ? 4095u : uint32_t(s));
    *flags = 0;
}

} // namespace

// --- line font ---

StaticTextFont* StaticTextFont::Create(Render::Font* font)
{
    AllocInfo info(Stat_Render_Text);
    void* block = Memory::Alloc(sizeof(StaticTextFont), &info);
    return block ? new (block) StaticTextFont(font) : nullptr;
}

void StaticTextFont::ReleaseResolvedRef()
{
    // fetch_sub answers the count before the decrement, so 1 marks the last holder. The
    // acquire-release order makes other holders' earlier use of the object visible before it is
    // destroyed.
    if (Count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    this->~StaticTextFont();
    Memory::Free(this);
}

// --- lines ---

int32_t RoundToInt32(float v)
{
    if (!(v == v)) return 0;
    // The sum is made in double because float could round it up: 0.49999997 plus 0.5 would become
    // 1. The final cast truncates, so -2.5 goes to -3.0 and gives -3.
    const double r = v > 0.0f ? double(v) + 0.5 : double(v) - 0.5;
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return int32_t(r);
}

Render::RectF GetStaticTextBox(const StaticTextDef& def)
{
    Render::RectF box = def.Matrix.GetInverse().EncloseTransform(def.TextRect);
    if (box.x1 > 0.0f) box.x1 = 0.0f;
    if (box.y1 > 0.0f) box.y1 = 0.0f;
    if (box.x2 < 0.0f) box.x2 = 0.0f;
    if (box.y2 < 0.0f) box.y2 = 0.0f;
    return box;
}

Render::RectF BuildStaticTextLines(const StaticTextLinesInput& input, LineBuffer* lines)
{
    StaticTextDef* def = input.Definition;
    if (!def || !lines) return {};
    const Render::RectF box = GetStaticTextBox(*def);
    Render::RectF bounds = box;
    // Read before the flag is set at the end, so the import report runs for the first build of a
    // definition and not for later ones.
    const bool checkImports = (def->Flags & StaticTextDef::Flag_CharacterMade) == 0;
    uint64_t textPos = 0;
    StaticTextFont* lastFont = nullptr;
    const auto& records = def->GetRecords();
    for (uint64_t i = 0; i < records.GetSize(); ++i)
    {
        const StaticTextRecord& record = *records[i];
        Render::Font* font = ResolveFont(record, input.Binding, input.Content);
        if (!font)
        {
            if (input.ErrorLog)
                input.ErrorLog->LogMessageById(
                    LogMessageId::Error, "Text style with undefined font; FontId = %d", int(record.FontId));
            break;
        }
        if (checkImports) ReportImportedFont(record, input.Imports, input.ErrorLog);
        // Lines of one font share its handle, each holding a reference.
        if (!lastFont || lastFont->GetFace() != font)
        {
            // Just the previous record's font is remembered: runs in fonts A, B, A make three
            // handles.
            if (lastFont) lastFont->ReleaseResolvedRef();
            lastFont = StaticTextFont::Create(font);
            if (!lastFont) break;
        }
        StaticTextFont* lineFont = lastFont;
        // This reference is the line's own; a path that does not store the pointer in the line has
        // to release it.
        lineFont->AddResolvedRef();

        const uint32_t n = uint32_t(record.Glyphs.GetSize());
        const bool hasLayout = font->HasLayoutData();
        const bool isLong = n >= LongLineGlyphs || hasLayout;
        LineBuffer::Line* line =
            lines->InsertLine(lines->GetLineCount(), n, n ? uint32_t(FormatsPerLine) : 0u, isLong);
        if (!line)
        {
            lineFont->ReleaseResolvedRef();
            break;
        }
        line->SetTextPos(int64_t(textPos));
        line->SetTextLength(n);
        float y = record.YOffset;
        // Moving the line up by the text height and setting the baseline to that same height keeps
        // the baseline at YOffset, apart from rounding.
        if (hasLayout)
        {
            y -= record.TextHeight;
            line->SetBaseline(RoundToInt32(record.TextHeight));
        }
        const int32_t lineX = RoundToInt32(record.XOffset - box.x1);
        const int32_t lineY = RoundToInt32(y - box.y1);
        line->SetX(lineX);
        line->SetY(lineY);

        GlyphEntry* glyphs = line->GetGlyphs();
        uint16_t size, sizeFlags;
        GlyphSize(record.TextHeight, &size, &sizeFlags);
        // Each glyph stands for one character of the snapshot text.
        const uint16_t sizeAndChars = uint16_t((1u << 12) | size);
        const StaticTextRecord::Glyph* source = record.Glyphs.GetDataPtr();
        for (uint32_t k = 0; k < n; ++k)
        {
            const float a = source[k].Advance;
            const uint32_t index = source[k].Index;
            GlyphEntry& e = glyphs[k];
            // A larger index becomes NoGlyph, because cutting it to 16 bits could name a different
            // glyph.
            e.Index = index >= GlyphEntry::NoGlyph ? GlyphEntry::NoGlyph : uint16_t(index);
            e.SizeAndChars = sizeAndChars;
            // The sign moves into a flag and the magnitude is stored: -30 becomes 30 with
            // Flag_NegativeAdvance.
            if (a < 0.0f)
            {
                e.Advance = SaturateU16(-a);
                e.Flags = uint16_t(sizeFlags | GlyphEntry::Flag_NegativeAdvance);
            }
            else
            {
                e.Advance = SaturateU16(a);
                e.Flags = sizeFlags;
            }
        }
        if (n)
        {
            glyphs[0].Flags |= GlyphEntry::Flag_Formats | GlyphEntry::Flag_Font | GlyphEntry::Flag_Color;
            uint8_t* formats = line->GetFormatData();
            std::memset(formats, 0, FormatsPerLine * 8);
            // The cast to the base comes first, so the stored address is that of the ResolvedFont
            // part. The line's reference goes with this pointer and is not released here.
            const uintptr_t fontBits =
                reinterpret_cast<uintptr_t>(static_cast<Render::Text::ResolvedFont*>(lineFont));
            std::memcpy(formats, &fontBits, sizeof(fontBits));
            const uint32_t color = record.Color.ToColor32();
            std::memcpy(formats + 8, &color, sizeof(color));
        }
        else
            lineFont->ReleaseResolvedRef();

        if (hasLayout)
        {
            float sum = 0.0f;
            for (uint32_t k = 0; k < n; ++k)
                sum += source[k].Advance;
            const float width = sum > 0.0f ? sum : 0.0f;
            const int32_t w = RoundToInt32(width);
            line->SetWidth(w);
            // The descent is in 1024ths of the text height: a descent of 256 at height 240 adds 60
            // and gives 300.
            const int32_t h =
                RoundToInt32(font->GetDescent() * record.TextHeight / 1024.0f + record.TextHeight);
            line->SetHeight(h);
            const float right = float(lineX) + float(line->GetWidth());
            const float bottom = float(lineY) + float(line->GetHeight());
            if (right > bounds.x2) bounds.x2 = right;
            if (bottom > bounds.y2) bounds.y2 = bottom;
            if (right < bounds.x1) bounds.x1 = right;
            if (bottom < bounds.y1) bounds.y1 = bottom;
        }
        textPos += n;
    }
    // Drops the builder's own reference; lines that stored the handle still hold theirs.
    if (lastFont) lastFont->ReleaseResolvedRef();
    def->Flags |= StaticTextDef::Flag_CharacterMade;
    return bounds;
}

} // namespace Lodestone::Fx
