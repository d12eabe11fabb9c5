// fx_load_make_seeds CORPUS_FOLDER: writes the seed files of the loader's fuzz targets (made with the
// test SWF writer) into CORPUS_FOLDER/HeaderWalk, CORPUS_FOLDER/FrameLoop, CORPUS_FOLDER/InflateSeek,
// CORPUS_FOLDER/InflateWrapper, CORPUS_FOLDER/ShapeRecords, CORPUS_FOLDER/SpriteBody, CORPUS_FOLDER/FontTags
// and CORPUS_FOLDER/CompactBlock.
#include "tests/fx/load/CompactBlockWriter.h"
#include "tests/fx/load/HostileFiles.h"
#include "tests/fx/load/SwfFontWriter.h"
#include "tests/fx/load/SwfShapeWriter.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/fx/load/fuzz/SeedFormat.h"
#include "tests/render/JpegTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace LsTest;

// Binary mode matters here: text mode on Windows would expand each 0x0A byte and so change the
// seed.
static void Save(const std::filesystem::path& folder, const std::string& name,
                 const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Builds one small timeline, a two-frame sprite followed by a main frame, that the HeaderWalk
// seeds share. The files made from it thus differ in their container and leading tags rather than
// in their content.
static std::vector<uint8_t> SampleTags()
{
    SwfWriter w;
    w.FileAttributes(0x08).Tag(9, {0x10, 0x20, 0x30});
    // The returned mark goes back to EndSprite once the body is complete, so whatever belongs to
    // the sprite has to be written between the two calls.
    const size_t sprite = w.BeginSprite(1, 2);
    w.Tag(26, {0x06, 0x01, 0x00, 0x01, 0x00}).ShowFrame().ShowFrame().End();
    w.EndSprite(sprite);
    w.Tag(26, {0x06, 0x01, 0x00, 0x01, 0x00}).ShowFrame().End();
    return w.Data;
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fx_load_make_seeds CORPUS_FOLDER\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::filesystem::path walk = root / "HeaderWalk";
    const std::vector<uint8_t> tags = SampleTags();
    // FWS is the plain SWF signature and CWS the zlib-compressed one, so the same tags are met
    // with and without inflation.
    for (const char* sig : {"FWS", "CWS"})
    {
        MovieLayout layout;
        layout.Signature = sig;
        Save(walk, std::string(sig) + ".swf", BuildMovie(layout, tags));
    }
    for (const char* sig : {"LFX", "CFX"})
    {
        SwfWriter w;
        // The export information goes in front of the shared tags, so a header walk meets it
        // first.
        w.ExportInfo(0x402, 0x10, 1, "prefix", "name.swf", {1, 2}).Tag(1001, {1, 2}).Raw(tags);
        MovieLayout layout;
        layout.Signature = sig;
        Save(walk, std::string(sig) + ".lfx", BuildMovie(layout, w.Data));
    }
    {
        // Lying lengths: a huge long-form tag, a tag past its sprite, a header length past the file.
        SwfWriter w;
        const size_t sprite = w.BeginSprite(2, 1);
        // States 5000 bytes but supplies two, so the length reaches far beyond the end of the
        // enclosing sprite.
        w.TagHeader(26, 5000).Raw({1, 2});
        w.EndSprite(sprite);
        // The largest 32-bit length with only three bytes behind it; adding it to a 32-bit
        // position would wrap around.
        w.TagHeader(2, 0xFFFFFFFF).Raw({1, 2, 3});
        MovieLayout layout;
        layout.StatedLength = 0xFFFFFF00;
        Save(walk, "lying.swf", BuildMovie(layout, w.Data));
        // The same layout is used again, so the compressed file keeps the lying stated length as
        // well.
        layout.Signature = "CWS";
        Save(walk, "lying_cws.swf", BuildMovie(layout, w.Data));
    }
    {
        SwfWriter w;
        // Each sprite is opened inside the one before it, 18 deep with ids 1 to 18, and the marks
        // are kept so that they can be closed in reverse.
        std::vector<size_t> marks;
        for (int i = 0; i < 18; ++i)
            marks.push_back(w.BeginSprite(uint16_t(i + 1), 1));
        w.ShowFrame();
        // Closes the innermost sprite first. Testing before decrementing takes i from 17 down to 0
        // without the unsigned index wrapping.
        for (size_t i = marks.size(); i-- > 0;)
            w.EndSprite(marks[i]);
        Save(walk, "nested.swf", BuildMovie(MovieLayout(), w.Data));
    }

    // The frame loop: every control tag, in AS2 and AS3 files, whole and cut short.
    const std::filesystem::path loop = root / "FrameLoop";
    {
        MatrixLayout m;
        m.TranslateX = 100;
        CxformLayout cx;
        cx.HasMult = true;
        // Holds the tags without file attributes, so that the same body can be placed behind each
        // combination of signature and attributes below.
        SwfWriter w;
        w.SetBackgroundColor(1, 2, 3).FrameLabel("start").PlaceObject(1, 1, m, &cx).PlaceObject2(1, 2, m);
        w.PlaceObject2(1, 3, m, true).PlaceObject2(1, 4, m, true, true).RemoveObject(1, 1).RemoveObject2(2);
        // Export id 9 has no definition in this stream, which covers a name whose character cannot
        // be found.
        w.ShowFrame().DoAction().DoInitAction(1).ExportAssets({{0x10001, "e"}, {9, "missing"}});
        w.ImportAssets("a.swf", {{5, "five"}}).ImportAssets("b.swf", {{6, "six"}}, true);
        w.SceneAndFrameLabelData({{0, "one"}, {1, "two"}}, {{0, "a"}, {1, "b"}}).Metadata("<x/>");
        w.DefineBinaryData(7, {1, 2, 3}).SetTabIndex(1, 1).Tag(63, std::vector<uint8_t>(16, 1)).ShowFrame();
        // No ShowFrame follows these two tags, so they are still pending when the file ends, after
        // the two frames that the layout states.
        w.FrameLabel("tail").SetBackgroundColor(9, 9, 9);
        for (const char* sig : {"FWS", "CWS"})
            for (uint32_t attributes : {0u, 8u})
            {
                SwfWriter file;
                file.FileAttributes(attributes).Raw(w.Data);
                MovieLayout layout;
                layout.Signature = sig;
                layout.FrameCount = 2;
                const std::vector<uint8_t> movie = BuildMovie(layout, file.Data);
                const std::string name = std::string(sig) + (attributes ? "_as3" : "_as2");
                Save(loop, name + ".swf", movie);
                // The cut is made on the finished file, keeping the first two thirds: of 300
                // bytes, 200 remain. The header is not adjusted to the shorter size.
                Save(loop, name + "_cut.swf",
                     std::vector<uint8_t>(movie.begin(), movie.begin() + long(movie.size() * 2 / 3)));
            }
    }

    // DefineVideoStream bodies for the video state: every flag bit, the largest sizes, one inside a
    // sprite, one cut short by its own length and one by the file's end.
    {
        SwfWriter w;
        // The body is id, frame count, width and height as 16-bit values with the low byte first,
        // then a flag byte and a codec byte. The first one reads as id 1, 10 frames, 0x0140 x
        // 0x00F0 = 320 x 240, codec 2.
        w.Tag(60, {1, 0, 10, 0, 0x40, 0x01, 0xF0, 0x00, 0x00, 2}).Tag(60, {2, 0, 1, 0, 16, 0, 16, 0, 0x0F, 4});
        // Stream 3 has 65535 for its frame count, width and height. Stream 4 has just five bytes,
        // so its body ends after the first half of the width.
        w.Tag(60, {3, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 5}).Tag(60, {4, 0, 3, 0, 8});
        SwfWriter frame;
        frame.Tag(60, {6, 0, 1, 0, 2, 0, 2, 0, 0x03, 3});
        w.Sprite(5, 1, {frame}).PlaceObject2(5, 1, MatrixLayout()).ShowFrame();
        for (uint32_t attributes : {0u, 8u})
        {
            SwfWriter file;
            file.FileAttributes(attributes).Raw(w.Data);
            const std::vector<uint8_t> movie = BuildMovie(MovieLayout(), file.Data);
            const std::string name = std::string("video") + (attributes ? "_as3" : "_as2");
            Save(loop, name + ".swf", movie);
            // A fixed 14 bytes are dropped instead of a fraction, so the streams at root level
            // stay whole and the damage falls on the tail of the file.
            Save(loop, name + "_cut.swf", std::vector<uint8_t>(movie.begin(), movie.begin() + long(movie.size() - 14)));
        }
    }

    // Files that once took gigabytes or minutes: lying lengths under the definition loaders and
    // inputs that made a loader quadratic.
    for (const HostileFile& file : HostileFiles())
        Save(loop, file.Name, file.Bytes);

    // The frame loop with every definition and runtime tag: images of each kind (tables shared),
    // shapes, a button and a sprite with scaling grids, a font with its texture glyphs, and the
    // runtime's image, gradient, sub-image and sound tags; in a SWF and a runtime-format file, whole and
    // cut short.
    {
        const RgbPixels pixels = GradientPixels(8, 8);
        const std::vector<uint8_t> whole = EncodeJpeg(pixels);
        // One alpha byte per pixel, 64 for the 8 x 8 image.
        const std::vector<uint8_t> alpha = Compress(std::vector<uint8_t>(64, 0x80));
        SwfWriter w;
        // Image 1 carries its own tables and so can stand before JPEGTables. Image 2 is
        // abbreviated and depends on the tables tag written between them, so this order has to
        // stay.
        w.DefineBits(1, whole).JPEGTables(EncodeJpeg(pixels, JpegPart::TablesOnly));
        w.DefineBits(2, EncodeJpeg(pixels, JpegPart::Abbreviated)).DefineBitsJPEG2(3, whole);
        w.DefineBitsJPEG3(4, whole, alpha).DefineBitsJPEG4(5, 1, whole, alpha);
        // The 14 bytes are two RGB palette entries (6 bytes) and two rows of two indices, each row
        // padded to four bytes (8 bytes).
        w.DefineBitsLossless(false, 6, 3, 2, 2, 2, Compress({1, 2, 3, 4, 5, 6, 0, 1, 0, 0, 1, 0, 0, 0}));
        // Two pixels of four bytes with alpha first: 255, 1, 2, 3 and 128, 4, 5, 6.
        w.DefineBitsLossless(true, 7, 5, 2, 1, 0, Compress({255, 1, 2, 3, 128, 4, 5, 6}));
        // Two 16-bit pixels fill a four-byte row exactly, so no padding is needed.
        w.DefineBitsLossless(false, 8, 4, 2, 1, 0, Compress({0x00, 0x7C, 0xE0, 0x03}));
        DefineShape(w, 2, 9, ShapeLayout());
        ButtonRecordLayout record;
        record.CharacterId = 9;
        w.DefineButton2(10, false, {record});
        w.Sprite(11, 1, {SwfWriter()});
        // Gives scaling grids to the button, the sprite and the shape. They come after the
        // definitions because a grid refers to its character by id.
        for (uint16_t id : {10, 11, 9})
        {
            SwfWriter grid;
            grid.U16(id).Rect(20, 400, 40, 200);
            w.Tag(78, grid.Data);
        }
        FontLayout font;
        font.Glyphs = {GlyphBox(0, 0, 100, 100), GlyphBox(10, 10, 50, 50)};
        font.Codes = {'a', 'b'};
        // Font 12 has to be defined before the texture information below, whose glyph list names
        // it.
        w.Tag(48, DefineFont2Body(48, 12, font));
        TexGlyphLayout uv{{0.0f, 0.0f, 0.5f, 0.5f}, {0.0f, 0.5f}};
        w.FontTextureInfo(0x60001, 10, "glyphs.png", 256, 256, 2, 32, {uv, uv}, {{12, {{0, 0}, {1, 1}}}});
        w.DefineExternalGradientImage(13, 11, 256, "gradient.png").DefineGradientMap();
        w.Tag(1006, {14, 0}).Tag(1007, {15, 0}).DefineSubImage(16, 6, 0, 0, 1, 1);
        w.DefineExternalImage(0x9000A, 10, 64, 32, "logo", "logo.jpg").ShowFrame();
        for (const char* sig : {"FWS", "LFX"})
        {
            SwfWriter file;
            // Only the runtime-format file starts with export information; the SWF gets the same
            // runtime tags without it.
            if (sig[0] == 'L') file.ExportInfo(0x402, 0x10, 3, "pre", "defs.swf");
            file.Raw(w.Data);
            MovieLayout layout;
            layout.Signature = sig;
            const std::vector<uint8_t> movie = BuildMovie(layout, file.Data);
            const std::string name = std::string(sig) + "_definitions";
            Save(loop, name + ".swf", movie);
            Save(loop, name + "_cut.swf",
                 std::vector<uint8_t>(movie.begin(), movie.begin() + long(movie.size() * 3 / 5)));
        }
    }

    // DefineSprite bodies (after the id): frames of every display-list record, labels, a nested
    // sprite, a pending last frame, and a cut one.
    const std::filesystem::path spriteBody = root / "SpriteBody";
    {
        MatrixLayout m;
        m.TranslateX = 40;
        // Fills in the optional parts of a place record together, so a single record takes a
        // reader through all of these fields.
        PlaceLayout every;
        every.Depth = 2;
        every.CharacterId = 3;
        every.Matrix = m;
        every.Cxform = CxformLayout();
        every.Ratio = 100;
        every.Name = "name";
        every.ClipDepth = 4;
        every.ClassName = "Cls";
        SwfWriter filters;
        // The leading byte is the number of filters and must match the calls chained after it,
        // here two.
        filters.U8(2).BlurFilter(2, 2, 0x18).DropShadowFilter(0xFF0000FF, 4, 4, 0.5, 3, 1, 0x21);
        every.FilterList = filters.Data;
        every.BlendMode = 3;
        every.CacheAsBitmap = 1;
        every.Visible = 1;
        // A move without a character id changes what already stands at its depth. Depth 2 is where
        // the full record above puts its object, so the second frame alters the object of the
        // first.
        PlaceLayout move;
        move.Move = true;
        move.Depth = 2;
        move.Matrix = m;
        SwfWriter first, second, inner;
        inner.PlaceObject2(7, 1, m).FrameLabel("inner");
        first.FrameLabel("_up").Place(every, true).PlaceObject(5, 6, m).Sprite(9, 1, {inner});
        second.Place(move, false).RemoveObject(5, 6).RemoveObject2(2).FrameLabel("end");
        SwfWriter body;
        // States three frames but closes only two: the tags of the first frame are repeated at the
        // end without a ShowFrame, so the third stays open.
        body.U16(3).Raw(first.Data).ShowFrame().Raw(second.Data).ShowFrame().Raw(first.Data);
        Save(spriteBody, "frames.bin", body.Data);
        Save(spriteBody, "cut.bin",
             std::vector<uint8_t>(body.Data.begin(), body.Data.begin() + long(body.Size() / 2)));
        SwfWriter empty;
        // The shortest complete body: a frame count of zero and no tags, not even an end tag.
        empty.U16(0);
        Save(spriteBody, "empty.bin", empty.Data);
    }

    const std::filesystem::path inflate = root / "InflateSeek";
    // The content is computed, so each run packs the same bytes. i * 7 alone would repeat every
    // 256 bytes; mixing in i >> 5 breaks that up, so a read from a wrong offset is more likely to
    // show. Byte 33 is 231 ^ 1 = 230.
    std::vector<uint8_t> plain(20000);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t((i * 7) ^ (i >> 5));
    const std::vector<uint8_t> packed = Compress(plain);
    // The first program reads to 10, steps back to 5 and reads the same five bytes again. The
    // second goes back from 10000 to 5000, far behind what was already inflated. The third visits
    // the end, returns to 19990 and asks for 40 bytes where only 10 of the 20000 remain.
    const std::vector<std::vector<LsFuzz::InflateOp>> programs = {
        {{LsFuzz::InflateOp::Read, 10}, {LsFuzz::InflateOp::SeekBack, 5}, {LsFuzz::InflateOp::Read, 5}},
        {{LsFuzz::InflateOp::Read, 10000},
         {LsFuzz::InflateOp::SeekSet, 5000},
         {LsFuzz::InflateOp::Read, 100}},
        {{LsFuzz::InflateOp::SeekEnd, 0}, {LsFuzz::InflateOp::SeekSet, 19990}, {LsFuzz::InflateOp::Read, 40}},
    };
    int n = 0;
    for (const auto& program : programs)
    {
        // The number of operations has to come first, since it tells the reader where the zlib
        // stream begins: after 1 + 3 * count bytes, so 10 for three operations.
        std::vector<uint8_t> seed = {uint8_t(program.size())};
        for (const LsFuzz::InflateOp& op : program)
        {
            seed.push_back(op.OpKind);
            // The argument is stored low byte first: 10000 is 0x2710 and becomes 10 27.
            seed.push_back(uint8_t(op.Argument));
            seed.push_back(uint8_t(op.Argument >> 8));
        }
        seed.insert(seed.end(), packed.begin(), packed.end());
        Save(inflate, "program" + std::to_string(++n) + ".bin", seed);
    }
    // A single operation that reads 0x0FFF = 4095 bytes.
    std::vector<uint8_t> corrupt = {1, LsFuzz::InflateOp::Read, 0xFF, 0x0F};
    std::vector<uint8_t> broken = packed;
    // Changes one byte in the middle of a copy, so the start of the stream stays valid and the
    // damage is met only during inflation. XOR with a nonzero value is certain to alter the byte.
    broken[broken.size() / 2] ^= 0x5A;
    corrupt.insert(corrupt.end(), broken.begin(), broken.end());
    Save(inflate, "corrupt.bin", corrupt);

    // Inflation into a buffer: a 16-bit buffer size, then the zlib bytes.
    const std::filesystem::path wrapper = root / "InflateWrapper";
    // Puts the buffer size in front, low byte first: 3000 is 0x0BB8 and becomes B8 0B. The size is
    // independent of the stream, which lets the seeds below state a buffer that does not match the
    // data.
    auto sized = [](uint16_t bufferSize, const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> seed = {uint8_t(bufferSize), uint8_t(bufferSize >> 8)};
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        return seed;
    };
    const std::vector<uint8_t> small = Compress(std::vector<uint8_t>(plain.begin(), plain.begin() + 3000));
    // The same 3000 bytes of content meet a buffer that fits exactly, one with 1000 bytes to spare
    // and one that is full after a third of the data.
    Save(wrapper, "whole.bin", sized(3000, small));
    Save(wrapper, "larger-buffer.bin", sized(4000, small));
    Save(wrapper, "smaller-buffer.bin", sized(1000, small));
    Save(wrapper, "cut-short.bin",
         sized(3000, std::vector<uint8_t>(small.begin(), small.begin() + long(small.size() / 2))));
    // Works on a copy, since the intact stream is what the seeds above are made of.
    std::vector<uint8_t> bad = small;
    bad[bad.size() / 3] ^= 0x5A;
    Save(wrapper, "corrupt.bin", sized(3000, bad));

    // Shape and morph bodies: a selector byte (index into 2, 22, 32, 83, 46, 84), then the body.
    const std::filesystem::path shapes = root / "ShapeRecords";
    {
        using R = ShapeRecordLayout;
        FillStyleLayout gradient;
        gradient.Type = 0x13;
        gradient.Records = {{0, 0xFFFF0000}, {255, 0xFF0000FF}};
        FillStyleLayout bitmap;
        bitmap.Type = 0x41;
        // Id 5 is the one that the shape target imports in the movie it builds, so this fill
        // refers to an imported character there.
        bitmap.BitmapId = 5;
        NewStylesLayout more;
        more.Fills = {gradient, bitmap};
        more.Lines = {LineStyleLayout{}};
        // Carries new style arrays in the middle of the shape. From here on the indices count in
        // those arrays: fill 1 is now the gradient and fill 2 the bitmap, where before they were
        // the default fill and the gradient.
        R withNew = R::Style(std::pair{10, 10}, 1u, std::nullopt, 1u);
        withNew.NewStyles = more;
        ShapeLayout s;
        s.Fills = {FillStyleLayout{}, gradient, bitmap};
        s.Lines = {LineStyleLayout{}, LineStyleLayout{40, 0xFF00FF00, 0x0028, 0x0180, gradient}};
        s.Records = {R::Style(std::pair{0, 0}, 1u, 2u, 1u),
                     R::LineTo(100, 0),
                     R::CurveTo(50, 50, -50, 50),
                     withNew,
                     R::LineTo(0, -100),
                     R::Style(std::nullopt, 2u, std::nullopt, 1u),
                     R::LineTo(-5, 7)};
        // Has to keep the order of the first four entries in the target's table, because the loop
        // index is written as the selector: 2 selects tag 32 in both places.
        const uint32_t shapeCodes[] = {2, 22, 32, 83};
        for (uint8_t i = 0; i < 4; ++i)
        {
            std::vector<uint8_t> seed = {i};
            const std::vector<uint8_t> body = ShapeBody(shapeCodes[i], 1, s);
            seed.insert(seed.end(), body.begin(), body.end());
            Save(shapes, "shape" + std::to_string(shapeCodes[i]) + ".bin", seed);
        }
        MorphFillLayout morphGradient;
        morphGradient.Type = 0x12;
        // Each record pairs a start and an end value: the first fades from red to green while its
        // ratio stays 0.
        morphGradient.Records = {{{0, 0xFFFF0000}, {0, 0xFF00FF00}}, {{255, 0xFF0000FF}, {255, 0xFF000000}}};
        MorphFillLayout morphBitmap;
        morphBitmap.Type = 0x40;
        morphBitmap.BitmapId = 5;
        MorphLayout m;
        m.Fills = {MorphFillLayout{}, morphGradient, morphBitmap};
        m.Lines = {MorphLineLayout{}, MorphLineLayout{20, 40, 0, 0, 0x0028, 0x0200, morphGradient}};
        // Both lists hold one line and one curve in the same order, because a morph pairs the
        // edges one by one. The end list only moves its pen, as the styles belong to the start
        // list.
        m.StartRecords = {R::Style(std::pair{0, 0}, 1u, 2u, 1u), R::LineTo(100, 0),
                          R::CurveTo(50, 50, -50, 50)};
        m.EndRecords = {R::Style(std::pair{10, 10}, std::nullopt), R::LineTo(200, 0),
                        R::CurveTo(5, 5, -5, 5)};
        // Selectors 4 and 5 continue after the four shape tags and stand for tags 46 and 84.
        for (uint8_t i = 4; i < 6; ++i)
        {
            std::vector<uint8_t> seed = {i};
            const std::vector<uint8_t> body = MorphBody(i == 4 ? 46 : 84, 1, m);
            seed.insert(seed.end(), body.begin(), body.end());
            Save(shapes, std::string("morph") + (i == 4 ? "46" : "84") + ".bin", seed);
        }
    }
    // Font tag bodies (after the id): a selector byte (see FontTagsFuzz), then the body.
    const std::filesystem::path fonts = root / "FontTags";
    // Declared outside the block layouts because the same compact block is saved by itself and
    // again as the body of a font seed.
    std::vector<uint8_t> block;
    {
        CompactFontLayout c;
        CompactGlyphLayout box;
        box.Code = 'a';
        box.Advance = 600;
        // The steps are relative and close the contour: x goes 400 - 200 - 200 = 0 and y goes 500
        // + 100 - 100 - 500 = 0, back to the start at (0, -500).
        box.Contours.push_back(
            {0,
             -500,
             {CompactEdgeLayout::L(400, 0), CompactEdgeLayout::L(0, 500),
              CompactEdgeLayout::Q(-200, 100, -200, -100), CompactEdgeLayout::L(0, -500)}});
        CompactGlyphLayout twin = box;
        twin.Code = 'b';
        // The second glyph holds the first one's contour twice, so there are three equal contours
        // for sharing to work on.
        twin.Contours.push_back(box.Contours[0]);
        // The space has an advance but no contours, which covers a glyph without an outline.
        c.Glyphs = {box, twin, CompactGlyphLayout{' ', 250, std::nullopt, {}}};
        c.Kerning = {{'a', 'b', -20}, {'b', 'a', 10}};
        c.ShareContours = true;
        block = BuildCompactBlock(c);
        Save(root / "CompactBlock", "shared.bin", block);
        // Changing the layout now does not touch the block already built, which is still needed
        // below.
        c.NominalSize = 2048;
        c.ShareContours = false;
        Save(root / "CompactBlock", "plain2048.bin", BuildCompactBlock(c));

        FontLayout f;
        f.Name = "Seed";
        f.HasLayout = true;
        f.Glyphs = {GlyphBox(0, -700, 500, 700), GlyphCurve(20, -600, 400)};
        f.Codes = {'A', 'B'};
        f.Ascent = 900, f.Descent = 200;
        f.Advances = {600, 500};
        f.Kerning = {{'A', 'B', -30}};
        // Takes the body by value, so the edits stay in the copy. The first two bytes, the font
        // id, give way to one selector: id, id, x becomes selector, x. The body must therefore
        // hold at least two bytes.
        auto seed = [](uint8_t selector, std::vector<uint8_t> body)
        {
            body.erase(body.begin(), body.begin() + 2); // the target writes the id
            body.insert(body.begin(), selector);
            return body;
        };
        Save(fonts, "font1.bin", seed(0, DefineFontBody(1, f.Glyphs)));
        Save(fonts, "font2.bin", seed(1, DefineFont2Body(48, 1, f)));
        // The same body as font2.bin under another selector, so only the way the target handles it
        // differs.
        Save(fonts, "font2_info.bin", seed(9, DefineFont2Body(48, 1, f)));
        Save(fonts, "font3.bin", seed(2, DefineFont2Body(75, 1, f)));
        Save(fonts, "font2_compacted.bin", seed(0x24, DefineFont2Body(48, 1, f)));
        Save(fonts, "font3_compacted.bin", seed(0x15, DefineFont2Body(75, 1, f)));
        // Built by hand instead of through the helper, because a compact block has no leading font
        // id to remove.
        std::vector<uint8_t> compacted = {3};
        compacted.insert(compacted.end(), block.begin(), block.end());
        Save(fonts, "compacted.bin", compacted);
    }
    return 0;
}
