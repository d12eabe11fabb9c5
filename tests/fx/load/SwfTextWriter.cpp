/*
 * Turns text layouts into tag bodies, returned as bytes without a tag header, so the caller still
 * has to wrap them in a tag. Each function fills a local SwfWriter and opens a BitWriter on the
 * same Data for the packed parts. That BitWriter must go out of scope before the next whole-byte
 * write, because its destructor flushes the last partial byte.
 */
#include "tests/fx/load/SwfTextWriter.h"

namespace LsTest
{

std::vector<uint8_t> DefineTextBody(uint32_t tagCode, uint16_t id, const StaticTextLayout& t)
{
    SwfWriter body;
    body.U16(id).Rect(t.XMin, t.XMax, t.YMin, t.YMax).Matrix(t.Matrix);
    int glyphBits = t.GlyphBits, advanceBits = t.AdvanceBits;
    // One pair of widths serves all runs, so a negative width becomes the maximum over every
    // glyph, and at least 1. Indexes up to 5 with advances up to 200 give 3 and 9 bits.
    if (glyphBits < 0 || advanceBits < 0)
    {
        int g = 1, a = 1;
        for (const TextRunLayout& run : t.Runs)
            for (const auto& [index, advance] : run.Glyphs)
            {
                const int gi = BitWriter::UnsignedBits({index});
                const int ai = BitWriter::SignedBits({advance});
                g = gi > g ? gi : g;
                a = ai > a ? ai : a;
            }
        if (glyphBits < 0) glyphBits = g;
        if (advanceBits < 0) advanceBits = a;
    }
    body.U8(uint8_t(glyphBits)).U8(uint8_t(advanceBits));
    for (const TextRunLayout& run : t.Runs)
    {
        uint8_t flags = 0x80;
        if (run.FontId) flags |= 0x08;
        if (run.Color) flags |= 0x04;
        if (run.Y) flags |= 0x02;
        if (run.X) flags |= 0x01;
        body.U8(flags);
        if (run.FontId) body.U16(*run.FontId);
        if (run.Color)
        {
            const uint32_t c = *run.Color;
            body.U8(uint8_t(c >> 24)).U8(uint8_t(c >> 16)).U8(uint8_t(c >> 8));
            if (tagCode != 11) body.U8(uint8_t(c));
        }
        // X precedes Y although its flag is the lower bit, and the height follows both although
        // FontId's flag announces it.
        if (run.X) body.U16(uint16_t(*run.X));
        if (run.Y) body.U16(uint16_t(*run.Y));
        if (run.FontId) body.U16(run.Height);
        // The count is one byte, so a run holds at most 255 glyphs.
        body.U8(uint8_t(run.Glyphs.size()));
        BitWriter w(body.Data);
        for (const auto& [index, advance] : run.Glyphs)
        {
            w.UBits(index, glyphBits);
            w.SBits(advance, advanceBits);
        }
    }
    if (t.End) body.U8(0);
    return body.Data;
}

std::vector<uint8_t> DefineEditTextBody(uint16_t id, const EditTextLayout& e)
{
    SwfWriter body;
    body.U16(id).Rect(e.XMin, e.XMax, e.YMin, e.YMax);
    {
        BitWriter w(body.Data);
        // Sixteen flags, first one highest, fill exactly two bytes; InitialText alone gives 0x80
        // 0x00. Reordering the list changes the format.
        for (bool bit :
             {e.InitialText.has_value(), e.WordWrap, e.Multiline, e.Password, e.ReadOnly, e.Color.has_value(),
              e.MaxLength.has_value(), e.FontId.has_value(), e.FontClass.has_value(), e.AutoSize,
              e.Layout.has_value(), e.NoSelect, e.Border, e.WasStatic, e.Html, e.UseOutlines})
            w.Flag(bit);
    }
    if (e.FontId) body.U16(*e.FontId);
    // With both set, only the id is written, and one height follows.
    if (e.FontClass && !e.FontId) body.String(*e.FontClass);
    if (e.FontId || e.FontClass) body.U16(e.FontHeight);
    if (e.Color)
    {
        const uint32_t c = *e.Color;
        body.U8(uint8_t(c >> 24)).U8(uint8_t(c >> 16)).U8(uint8_t(c >> 8)).U8(uint8_t(c));
    }
    if (e.MaxLength) body.U16(*e.MaxLength);
    if (e.Layout)
    {
        const auto& l = *e.Layout;
        body.U8(uint8_t(l[0])).U16(l[1]).U16(l[2]).U16(l[3]).U16(l[4]);
    }
    body.String(e.VariableName);
    if (e.InitialText) body.String(*e.InitialText);
    return body.Data;
}

std::vector<uint8_t> CSMTextSettingsBody(uint16_t id, uint8_t flashType, uint8_t gridFit, float thickness,
                                         float sharpness)
{
    SwfWriter body;
    body.U16(id);
    {
        // The five bits are padded to a byte: flashType 1 and gridFit 2 give 01 010 000, or 0x50.
        BitWriter w(body.Data);
        w.UBits(flashType, 2);
        w.UBits(gridFit, 3);
    }
    body.Float(thickness).Float(sharpness).U8(0);
    return body.Data;
}

} // namespace LsTest
