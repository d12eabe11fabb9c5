#include "tests/fx/load/HostileFiles.h"

#include "tests/fx/load/SwfFontWriter.h"
#include "tests/fx/load/SwfWriter.h"

namespace LsTest
{

namespace
{

// Far past any data, yet positive as an end position.
constexpr uint32_t LyingLength = 0x7FFFFF00;

// Compressed, with a header length as large as the tag claims.
HostileFile Compressed(const std::string& name, const SwfWriter& tags)
{
    MovieLayout movie;
    movie.Signature = "CWS";
    movie.StatedLength = 0xFFFFFF00;
    return {name, BuildMovie(movie, tags.Data)};
}

HostileFile Whole(const std::string& name, SwfWriter tags)
{
    tags.ShowFrame().End();
    MovieLayout movie;
    movie.Signature = "CWS";
    return {name, BuildMovie(movie, tags.Data)};
}

} // namespace

std::vector<HostileFile> HostileFiles()
{
    std::vector<HostileFile> files;
    {
        // A DefineShape stating 2 GB: bounds, empty style tables and a few record bytes.
        SwfWriter w;
        w.TagHeader(2, LyingLength).U16(HostileShapeId).Rect(0, 200, 0, 200).U8(0).U8(0).Raw({0x10, 0x3F});
        files.push_back(Compressed("lying_shape.swf", w));
    }
    {
        // A DefineMorphShape whose end edges start 1 GB into a tag stating 2 GB.
        SwfWriter w;
        w.TagHeader(46, LyingLength).U16(HostileMorphId).Rect(0, 20, 0, 20).Rect(0, 40, 0, 40);
        w.U32(0x40000000).U8(0).U8(0).Raw({0x10, 0x3F, 0x00});
        files.push_back(Compressed("lying_morph.swf", w));
    }
    {
        // A DefineFont3 with wide offsets: glyphs of 1 GB each and a code table beyond them.
        SwfWriter w;
        w.TagHeader(75, LyingLength).U16(HostileFontId).U8(0x08).U8(1).LengthString("lie").U16(3);
        w.U32(16).U32(0x20000000).U32(0x40000000).U32(0x60000000).Raw({0x10, 0x3F});
        files.push_back(Compressed("lying_font3.swf", w));
    }
    {
        // A DefineFont whose last glyph runs to the end of a tag stating 2 GB.
        SwfWriter w;
        w.TagHeader(10, LyingLength).U16(HostileFontId).U16(4).U16(40).Raw({0x10, 0x3F});
        files.push_back(Compressed("lying_font1.swf", w));
    }
    {
        // DefineFont2 whose even glyphs all cover the same 57 KB of edges (the odd ones run backwards
        // and are empty): copied once per glyph, they would take 1,500 times their size.
        const uint32_t table = 2 * (HostileOverlapGlyphs + 1);
        std::vector<uint8_t> edges = {0x00};
        while (edges.size() + table < 65000)
            edges.insert(edges.end(), {0xD9, 0x10}); // a vertical line of 16 twips
        edges.push_back(0x00);
        const uint32_t end = table + uint32_t(edges.size());
        FontLayout f;
        f.Name = "overlap";
        f.WideCodes = false;
        f.NumGlyphs = uint16_t(HostileOverlapGlyphs);
        std::vector<uint32_t> offsets;
        for (uint32_t j = 0; j < HostileOverlapGlyphs; ++j)
            offsets.push_back(j % 2 ? end : table);
        f.Offsets = offsets;
        f.CodeTableOffset = end;
        std::vector<uint8_t> body = DefineFont2Body(48, HostileFontId, f);
        body.insert(body.end(), edges.begin(), edges.end());
        body.insert(body.end(), HostileOverlapGlyphs, 'A');
        SwfWriter w;
        w.Tag(48, body, true);
        files.push_back(Whole("overlapping_glyphs.swf", w));
    }
    {
        // DefineButton2 with a few distinct records and then a long run at one depth: inserting each
        // in depth order scanned the records read so far.
        std::vector<ButtonRecordLayout> first(4);
        const uint16_t depths[] = {7, 3, 7, 1};
        for (uint16_t i = 0; i < 4; ++i)
        {
            first[i].CharacterId = uint16_t(10 + i);
            first[i].Depth = depths[i];
        }
        std::vector<uint8_t> records = SwfWriter::ButtonRecords(first, true);
        records.pop_back(); // the list goes on
        ButtonRecordLayout same;
        same.CharacterId = 20;
        same.Depth = 5;
        const std::vector<uint8_t> one = SwfWriter::ButtonRecords({same}, true);
        for (uint32_t i = 0; i < HostileButtonRepeats; ++i)
            records.insert(records.end(), one.begin(), one.end() - 1);
        records.push_back(0);
        SwfWriter body;
        body.U16(HostileButtonId).U8(0).U16(0).Raw(records);
        SwfWriter w;
        w.Tag(34, body.Data, true);
        files.push_back(Whole("button_records.swf", w));
    }
    {
        // DefineFont2 without glyphs whose kerning table repeats one pair.
        FontLayout f;
        f.Name = "kerning";
        f.HasLayout = true;
        f.WideCodes = false;
        f.Kerning.assign(HostileRepeatCount, KerningLayout{'A', 'V', -20});
        SwfWriter w;
        w.Tag(48, DefineFont2Body(48, HostileFontId, f), true);
        files.push_back(Whole("repeated_kerning.swf", w));
    }
    {
        // DefineFont2 with as many glyphs as a font may have, no shapes, and one code for all.
        FontLayout f;
        f.Name = "codes";
        f.NumGlyphs = uint16_t(HostileRepeatCount);
        f.Offsets = std::vector<uint32_t>{0};
        f.CodeTableOffset = 4;
        f.Codes.assign(HostileRepeatCount, 'A');
        SwfWriter w;
        w.Tag(48, DefineFont2Body(48, HostileFontId, f), true);
        files.push_back(Whole("repeated_codes.swf", w));
    }
    return files;
}

} // namespace LsTest
