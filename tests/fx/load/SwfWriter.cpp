/*
 * Builds SWF byte streams in memory, with integers low byte first and bit fields high bit first.
 * Most tag methods assemble a body in a local SwfWriter and hand it to Tag, which can then state
 * the measured length; sprites and ExportInfo write in place between BeginTag and EndTag, which
 * patches the length afterwards. Methods return the writer so that calls chain, and they all
 * append to Data. A BitWriter holds its unfinished byte outside that vector, so it must be aligned
 * or destroyed before anything else is appended. BuildMovie puts the file header in front of the
 * finished tags and compresses what follows it when the signature asks for that.
 */
#include "tests/fx/load/SwfWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace LsTest
{

// Feeds the low bits of value into Current from the top down and pushes each byte as it fills, so
// fields run across byte boundaries and calls. On an empty writer, UBits(5, 3) leaves Current at
// 0xA0 with Used 3, and a true flag then makes it 0xB0. A width of 0 writes nothing.
void BitWriter::UBits(uint32_t value, int bits)
{
    for (int i = bits - 1; i >= 0; --i)
    {
        // Shifting a 32-bit value by 32 or more is undefined, so the positions above bit 31 are
        // written as zeros.
        const uint32_t bit = i < 32 ? (value >> i) & 1 : 0;
        Current = uint8_t(Current | (bit << (7 - Used)));
        if (++Used == 8)
        {
            Out.push_back(Current);
            Current = 0;
            Used = 0;
        }
    }
}

// Does nothing on a byte boundary, so calling it before the destructor does adds no extra byte.
void BitWriter::Align()
{
    if (Used)
    {
        Out.push_back(Current);
        Current = 0;
        Used = 0;
    }
}

// Finds the two's complement width of each value and keeps the largest. 127 needs 8 bits, 128
// needs 9, -128 needs 8 and -1 needs 1.
int BitWriter::SignedBits(std::initializer_list<int32_t> values)
{
    int bits = 0;
    for (int32_t v : values)
    {
        int n = 1;
        while (n < 32 && (v < -(int64_t(1) << (n - 1)) || v >= (int64_t(1) << (n - 1))))
            ++n;
        // The search starts at 1 bit, so zero is skipped here to let an all-zero set report width
        // 0, which the callers write as a field with no value bits.
        if (v != 0 && n > bits) bits = n;
    }
    return bits;
}

int BitWriter::UnsignedBits(std::initializer_list<uint32_t> values)
{
    int bits = 0;
    for (uint32_t v : values)
    {
        int n = 0;
        // The n < 32 test comes first so that the shift never reaches 32. The value 5 stops at 3,
        // and 0 stops at once with 0.
        while (n < 32 && (v >> n) != 0)
            ++n;
        if (n > bits) bits = n;
    }
    return bits;
}

SwfWriter& SwfWriter::U8(uint8_t v)
{
    Data.push_back(v);
    return *this;
}

SwfWriter& SwfWriter::U16(uint16_t v)
{
    return U8(uint8_t(v)).U8(uint8_t(v >> 8));
}

SwfWriter& SwfWriter::U32(uint32_t v)
{
    return U16(uint16_t(v)).U16(uint16_t(v >> 16));
}

SwfWriter& SwfWriter::Float(float v)
{
    uint32_t bits;
    // Copies the float's bit pattern unchanged; going through U32 then fixes the byte order
    // whatever the host uses.
    std::memcpy(&bits, &v, 4);
    return U32(bits);
}

SwfWriter& SwfWriter::EncodedU32(uint32_t v)
{
    // Seven bits a byte, lowest group first, with 0x80 meaning that more follow: 300 becomes 0xAC
    // 0x02. The test comes last so that zero still writes one byte.
    do
    {
        uint8_t b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        U8(b);
    } while (v);
    return *this;
}

SwfWriter& SwfWriter::String(const std::string& text)
{
    Data.insert(Data.end(), text.begin(), text.end());
    return U8(0);
}

// The length is a single byte and no terminator follows, so text must be at most 255 bytes to be
// stated correctly.
SwfWriter& SwfWriter::LengthString(const std::string& text)
{
    U8(uint8_t(text.size()));
    Data.insert(Data.end(), text.begin(), text.end());
    return *this;
}

SwfWriter& SwfWriter::Rgb(uint8_t r, uint8_t g, uint8_t b)
{
    return U8(r).U8(g).U8(b);
}

SwfWriter& SwfWriter::Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return U8(r).U8(g).U8(b).U8(a);
}

// The four values share one width, stated in five bits, so it can be at most 31. For 0, 2000, 0,
// 400 the width is 12, which makes 53 bits, padded to 7 bytes. Passing bits forces a width, and
// values that need more lose their high bits.
SwfWriter& SwfWriter::Rect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax, int bits)
{
    if (bits < 0) bits = BitWriter::SignedBits({xmin, xmax, ymin, ymax});
    BitWriter w(Data);
    w.UBits(uint32_t(bits), 5);
    for (int32_t v : {xmin, xmax, ymin, ymax})
        w.SBits(v, bits);
    return *this;
}

// Each pair has its own width, measured over its two values, and an absent pair costs only its
// flag bit. A default matrix is seven zero bits, padded to the single byte 0x00; a scale of 65536
// needs 18 bits.
SwfWriter& SwfWriter::Matrix(const MatrixLayout& m)
{
    BitWriter w(Data);
    w.Flag(m.HasScale);
    if (m.HasScale)
    {
        const int bits = BitWriter::SignedBits({m.ScaleX, m.ScaleY});
        w.UBits(uint32_t(bits), 5);
        w.SBits(m.ScaleX, bits);
        w.SBits(m.ScaleY, bits);
    }
    w.Flag(m.HasRotate);
    if (m.HasRotate)
    {
        const int bits = BitWriter::SignedBits({m.Rotate0, m.Rotate1});
        w.UBits(uint32_t(bits), 5);
        w.SBits(m.Rotate0, bits);
        w.SBits(m.Rotate1, bits);
    }
    // A forced width of 0 leaves the translation out even when its values are not zero.
    const int bits =
        m.TranslateBits >= 0 ? m.TranslateBits : BitWriter::SignedBits({m.TranslateX, m.TranslateY});
    w.UBits(uint32_t(bits), 5);
    if (bits)
    {
        w.SBits(m.TranslateX, bits);
        w.SBits(m.TranslateY, bits);
    }
    return *this;
}

SwfWriter& SwfWriter::Cxform(const CxformLayout& c)
{
    const int terms = c.Alpha ? 4 : 3;
    int bits = c.Bits;
    if (bits < 0)
    {
        bits = 0;
        // Only the groups and terms that will be written are measured, so alpha does not widen an
        // RGB transform. A multiplier of 256 needs 10 bits; with neither group the width stays 0.
        // The field below has four bits, so a width can be at most 15.
        for (int i = 0; i < terms; ++i)
        {
            if (c.HasMult) bits = std::max(bits, BitWriter::SignedBits({c.Mult[i]}));
            if (c.HasAdd) bits = std::max(bits, BitWriter::SignedBits({c.Add[i]}));
        }
    }
    BitWriter w(Data);
    w.Flag(c.HasAdd);
    w.Flag(c.HasMult);
    w.UBits(uint32_t(bits), 4);
    // The multipliers come before the additions, the reverse of their flags.
    if (c.HasMult)
        for (int i = 0; i < terms; ++i)
            w.SBits(c.Mult[i], bits);
    if (c.HasAdd)
        for (int i = 0; i < terms; ++i)
            w.SBits(c.Add[i], bits);
    return *this;
}

SwfWriter& SwfWriter::Raw(const std::vector<uint8_t>& bytes)
{
    Data.insert(Data.end(), bytes.begin(), bytes.end());
    return *this;
}

SwfWriter& SwfWriter::Raw(std::initializer_list<uint8_t> bytes)
{
    Data.insert(Data.end(), bytes.begin(), bytes.end());
    return *this;
}

SwfWriter& SwfWriter::TagHeader(uint32_t code, uint32_t statedLength, bool longForm)
{
    // The low six bits hold a short length, and 0x3F there means that a 32-bit length follows, so
    // 62 is the longest short form. Code 9 with length 3 gives 0x243, written as 43 02. The code
    // has the upper ten bits and must stay below 1024.
    if (longForm || statedLength >= 0x3F) return U16(uint16_t((code << 6) | 0x3F)).U32(statedLength);
    return U16(uint16_t((code << 6) | statedLength));
}

SwfWriter& SwfWriter::Tag(uint32_t code, const std::vector<uint8_t>& body, bool longForm)
{
    TagHeader(code, uint32_t(body.size()), longForm);
    return Raw(body);
}

size_t SwfWriter::BeginTag(uint32_t code)
{
    // The long form is forced because its four length bytes can be patched whatever the size
    // becomes. The mark returned is the offset of the first body byte, just after that field; an
    // offset stays usable when Data reallocates.
    TagHeader(code, 0, true);
    return Data.size();
}

// Counts everything appended since the mark, so call it once the body is complete and, for nested
// tags, on the inner one first. The mark must come from BeginTag on this same writer, with nothing
// inserted or removed before it.
void SwfWriter::EndTag(size_t mark)
{
    const uint32_t length = uint32_t(Data.size() - mark);
    for (int i = 0; i < 4; ++i)
        Data[mark - 4 + i] = uint8_t(length >> (8 * i));
}

size_t SwfWriter::BeginSprite(uint16_t id, uint16_t frameCount)
{
    // The mark is taken before the id and frame count, so those four bytes count towards the tag's
    // length.
    const size_t mark = BeginTag(39);
    U16(id).U16(frameCount);
    return mark;
}

SwfWriter& SwfWriter::Sprite(uint16_t id, uint16_t frameCount, const std::vector<SwfWriter>& frames,
                             bool showLast)
{
    const size_t mark = BeginSprite(id, frameCount);
    // The frame count already written comes from the argument, not from frames.size(), so the two
    // may differ. Three frames with showLast false get two ShowFrame tags.
    for (size_t i = 0; i < frames.size(); ++i)
    {
        Raw(frames[i].Data);
        if (showLast || i + 1 < frames.size()) ShowFrame();
    }
    EndSprite(mark);
    return *this;
}

SwfWriter& SwfWriter::FileAttributes(uint32_t flags)
{
    TagHeader(69, 4);
    return U32(flags);
}

SwfWriter& SwfWriter::ExportInfo(uint16_t version, uint32_t flags, uint16_t bitmapFormat,
                                 const std::string& prefix, const std::string& swfName,
                                 const std::vector<uint32_t>& codeOffsets)
{
    const size_t mark = BeginTag(1000);
    U16(version);
    // The version decides which fields exist: 0x200 writes the flags but no code offsets.
    // Arguments for fields that the version lacks are dropped silently.
    if (version >= 0x10A) U32(flags);
    U16(bitmapFormat);
    String(prefix);
    String(swfName);
    if (version >= 0x401)
    {
        U16(uint16_t(codeOffsets.size()));
        for (uint32_t offset : codeOffsets)
            U32(offset);
    }
    EndTag(mark);
    return *this;
}

SwfWriter& SwfWriter::PlaceObject(uint16_t id, uint16_t depth, const MatrixLayout& m, const CxformLayout* cx)
{
    SwfWriter body;
    body.U16(id).U16(depth).Matrix(m);
    if (cx)
    {
        // This tag has no alpha terms, so alpha is turned off on a copy, leaving the caller's
        // layout as it was. No flag tells whether a transform is present; without one the body
        // just ends after the matrix.
        CxformLayout rgb = *cx;
        rgb.Alpha = false;
        body.Cxform(rgb);
    }
    return Tag(4, body.Data);
}

SwfWriter& SwfWriter::PlaceObject2(uint16_t id, uint16_t depth, const MatrixLayout& m, bool clipActions,
                                   bool placeObject3)
{
    SwfWriter body;
    // Flags: clip actions 0x80, matrix 0x04, character 0x02.
    body.U8(uint8_t((clipActions ? 0x80 : 0) | 0x04 | 0x02));
    // PlaceObject3 has a second flag byte, here with nothing set.
    if (placeObject3) body.U8(0);
    // Depth comes before the id, the other way round from PlaceObject.
    body.U16(depth).U16(id).Matrix(m);
    if (clipActions)
    {
        // Reserved, all-events flags (32-bit form), then the end of the records.
        body.U16(0).U32(0x10).U32(0);
    }
    return Tag(placeObject3 ? 70 : 26, body.Data);
}

std::vector<uint8_t> SwfWriter::PlaceBody(const PlaceLayout& p, bool placeObject3)
{
    SwfWriter body;
    // Each flag must test the same condition as the write of its field below, or a reader would
    // lose its place. A character with a matrix gives 0x06; a move with a matrix gives 0x05.
    uint8_t flags = uint8_t((p.Move ? 0x01 : 0) | (p.CharacterId ? 0x02 : 0) | (p.Matrix ? 0x04 : 0) |
                            (p.Cxform ? 0x08 : 0) | (p.Ratio ? 0x10 : 0) | (p.Name ? 0x20 : 0) |
                            (p.ClipDepth ? 0x40 : 0) | (p.ClipActions.empty() ? 0 : 0x80));
    body.U8(flags);
    if (placeObject3)
        body.U8(uint8_t((p.FilterList ? 0x01 : 0) | (p.BlendMode ? 0x02 : 0) | (p.CacheAsBitmap ? 0x04 : 0) |
                        (p.ClassName ? 0x08 : 0) | (p.Visible ? 0x20 : 0)));
    // The fields follow in a fixed order that is not the order of the flag bits. ClassName, for
    // instance, is flagged in the second byte but comes before the character id.
    body.U16(p.Depth);
    if (placeObject3 && p.ClassName) body.String(*p.ClassName);
    if (p.CharacterId) body.U16(*p.CharacterId);
    if (p.Matrix) body.Matrix(*p.Matrix);
    if (p.Cxform)
    {
        CxformLayout rgba = *p.Cxform;
        rgba.Alpha = true;
        body.Cxform(rgba);
    }
    if (p.Ratio) body.U16(*p.Ratio);
    if (p.Name) body.String(*p.Name);
    if (p.ClipDepth) body.U16(*p.ClipDepth);
    // For PlaceObject2 these members are ignored even when set, since their flag byte is not
    // written either.
    if (placeObject3)
    {
        if (p.FilterList) body.Raw(*p.FilterList);
        if (p.BlendMode) body.U8(*p.BlendMode);
        if (p.CacheAsBitmap) body.U8(*p.CacheAsBitmap);
        if (p.Visible) body.U8(*p.Visible);
    }
    body.Raw(p.ClipActions);
    return body.Data;
}

// Like the other filter methods, this appends a bare filter, its type byte first, with no tag and
// no count. Fixed16 stores 16.16 values, so a blur of 1.5 becomes 0x00018000.
SwfWriter& SwfWriter::BlurFilter(double blurX, double blurY, uint8_t flags)
{
    return U8(1).Fixed16(blurX).Fixed16(blurY).U8(flags);
}

SwfWriter& SwfWriter::DropShadowFilter(uint32_t rgba, double blurX, double blurY, double angle,
                                       double distance, double strength, uint8_t flags)
{
    // Colours are packed as 0xRRGGBBAA and written from the top byte down, so U32 would not do: it
    // would reverse them.
    U8(0).Rgba(uint8_t(rgba >> 24), uint8_t(rgba >> 16), uint8_t(rgba >> 8), uint8_t(rgba));
    Fixed16(blurX).Fixed16(blurY).Fixed16(angle).Fixed16(distance);
    // Strength is 8.8 fixed point, unlike the 16.16 values before it: 1.5 becomes 0x0180.
    return U16(uint16_t(strength * 256.0)).U8(flags);
}

SwfWriter& SwfWriter::BevelFilter(uint32_t rgba, uint32_t rgba2, double blurX, double blurY, double angle,
                                  double distance, double strength, uint8_t flags)
{
    U8(3).Rgba(uint8_t(rgba >> 24), uint8_t(rgba >> 16), uint8_t(rgba >> 8), uint8_t(rgba));
    Rgba(uint8_t(rgba2 >> 24), uint8_t(rgba2 >> 16), uint8_t(rgba2 >> 8), uint8_t(rgba2));
    Fixed16(blurX).Fixed16(blurY).Fixed16(angle).Fixed16(distance);
    return U16(uint16_t(strength * 256.0)).U8(flags);
}

SwfWriter& SwfWriter::ColorMatrixFilter(const float (&values)[20])
{
    U8(6);
    for (float v : values)
        Float(v);
    return *this;
}

SwfWriter& SwfWriter::RemoveObject(uint16_t id, uint16_t depth)
{
    // The body is listed byte by byte, so the low byte of each number has to come first by hand,
    // to match U16.
    return Tag(5, {uint8_t(id), uint8_t(id >> 8), uint8_t(depth), uint8_t(depth >> 8)});
}

SwfWriter& SwfWriter::RemoveObject2(uint16_t depth)
{
    return Tag(28, {uint8_t(depth), uint8_t(depth >> 8)});
}

SwfWriter& SwfWriter::SetBackgroundColor(uint8_t r, uint8_t g, uint8_t b)
{
    return Tag(9, {r, g, b});
}

SwfWriter& SwfWriter::FrameLabel(const std::string& label)
{
    SwfWriter body;
    body.String(label);
    return Tag(43, body.Data);
}

SwfWriter& SwfWriter::DoAction(const std::vector<uint8_t>& actions)
{
    return Tag(12, actions);
}

SwfWriter& SwfWriter::DoInitAction(uint16_t spriteId)
{
    // The trailing zero ends the action list at once, so the tag carries no actions.
    return Tag(59, {uint8_t(spriteId), uint8_t(spriteId >> 8), 0});
}

SwfWriter& SwfWriter::ExportAssets(const std::vector<std::pair<uint16_t, std::string>>& entries)
{
    SwfWriter body;
    body.U16(uint16_t(entries.size()));
    for (const auto& [id, name] : entries)
        body.U16(id).String(name);
    return Tag(56, body.Data);
}

SwfWriter& SwfWriter::ImportAssets(const std::string& url,
                                   const std::vector<std::pair<uint16_t, std::string>>& entries,
                                   bool version2)
{
    SwfWriter body;
    body.String(url);
    // Only the second version has these two bytes between the URL and the count.
    if (version2) body.U8(1).U8(0);
    body.U16(uint16_t(entries.size()));
    for (const auto& [id, name] : entries)
        body.U16(id).String(name);
    return Tag(version2 ? 71 : 57, body.Data);
}

SwfWriter& SwfWriter::SceneAndFrameLabelData(const std::vector<std::pair<uint32_t, std::string>>& scenes,
                                             const std::vector<std::pair<uint32_t, std::string>>& labels)
{
    SwfWriter body;
    // Counts, offsets and frame numbers here are variable-length, unlike the 16-bit counts of the
    // export and import tags.
    body.EncodedU32(uint32_t(scenes.size()));
    for (const auto& [offset, name] : scenes)
        body.EncodedU32(offset).String(name);
    body.EncodedU32(uint32_t(labels.size()));
    for (const auto& [frame, name] : labels)
        body.EncodedU32(frame).String(name);
    return Tag(86, body.Data);
}

SwfWriter& SwfWriter::Metadata(const std::string& text)
{
    SwfWriter body;
    body.String(text);
    return Tag(77, body.Data);
}

SwfWriter& SwfWriter::DefineBinaryData(uint16_t id, const std::vector<uint8_t>& data)
{
    SwfWriter body;
    // Four reserved zero bytes stand between the id and the data.
    body.U16(id).U32(0).Raw(data);
    return Tag(87, body.Data);
}

SwfWriter& SwfWriter::SetTabIndex(uint16_t depth, uint16_t index)
{
    return Tag(66, {uint8_t(depth), uint8_t(depth >> 8), uint8_t(index), uint8_t(index >> 8)});
}

// Prefixes a 16-bit id to ready-made bytes, for the tags whose body is just those two parts.
std::vector<uint8_t> SwfWriter::Id(uint16_t id, const std::vector<uint8_t>& rest)
{
    SwfWriter body;
    body.U16(id).Raw(rest);
    return body.Data;
}

SwfWriter& SwfWriter::DefineBitsJPEG3(uint16_t id, const std::vector<uint8_t>& jpeg,
                                      const std::vector<uint8_t>& alpha, std::optional<uint32_t> alphaOffset)
{
    SwfWriter body;
    // The offset counts from the first JPEG byte, so the JPEG's size is where the alpha data
    // starts. Giving alphaOffset changes only the stated number; the alpha bytes still follow the
    // JPEG directly.
    body.U16(id).U32(alphaOffset.value_or(uint32_t(jpeg.size()))).Raw(jpeg).Raw(alpha);
    return Tag(35, body.Data);
}

SwfWriter& SwfWriter::DefineBitsJPEG4(uint16_t id, uint16_t deblocking, const std::vector<uint8_t>& jpeg,
                                      const std::vector<uint8_t>& alpha)
{
    SwfWriter body;
    // The deblocking value sits after the offset but is not counted in it.
    body.U16(id).U32(uint32_t(jpeg.size())).U16(deblocking).Raw(jpeg).Raw(alpha);
    return Tag(90, body.Data);
}

SwfWriter& SwfWriter::DefineBitsLossless(bool version2, uint16_t id, uint8_t format, uint16_t width,
                                         uint16_t height, uint16_t tableSize,
                                         const std::vector<uint8_t>& zlibData)
{
    SwfWriter body;
    body.U16(id).U8(format).U16(width).U16(height);
    // Storing the size less one lets a byte cover tables of 1 to 256 entries; 256 is written as
    // 255. Other formats have no such byte, and tableSize is ignored.
    if (format == 3) body.U8(uint8_t(tableSize - 1));
    body.Raw(zlibData);
    return Tag(version2 ? 36 : 20, body.Data);
}

std::vector<uint8_t> SwfWriter::FontTextureInfoBody(uint32_t textureId, uint16_t format,
                                                    const std::string& file, uint16_t width, uint16_t height,
                                                    uint8_t padPixels, uint16_t nominalSize,
                                                    const std::vector<TexGlyphLayout>& glyphs,
                                                    const std::vector<TextureFontLayout>& fonts)
{
    SwfWriter body;
    body.U32(textureId).U16(format).LengthString(file).U16(width).U16(height).U8(padPixels).U16(nominalSize);
    body.U16(uint16_t(glyphs.size()));
    // Each glyph record is six floats, 24 bytes, with no index of its own; its position in the
    // list identifies it.
    for (const TexGlyphLayout& g : glyphs)
    {
        for (float v : g.Bounds)
            body.Float(v);
        body.Float(g.Origin[0]).Float(g.Origin[1]);
    }
    body.U16(uint16_t(fonts.size()));
    for (const TextureFontLayout& f : fonts)
    {
        body.U16(f.FontId).U16(uint16_t(f.Pairs.size()));
        for (const auto& [glyph, record] : f.Pairs)
            body.U16(glyph).U16(record);
    }
    return body.Data;
}

SwfWriter& SwfWriter::DefineExternalGradientImage(uint16_t id, uint16_t format, uint16_t size,
                                                  const std::string& file)
{
    SwfWriter body;
    body.U16(id).U16(format).U16(size).LengthString(file);
    return Tag(1003, body.Data);
}

SwfWriter& SwfWriter::DefineSubImage(uint16_t id, uint16_t source, uint16_t left, uint16_t top,
                                     uint16_t right, uint16_t bottom)
{
    SwfWriter body;
    body.U16(id).U16(source).U16(left).U16(top).U16(right).U16(bottom);
    return Tag(1008, body.Data);
}

SwfWriter& SwfWriter::DefineExternalImage(uint32_t id, uint16_t format, uint16_t width, uint16_t height,
                                          const std::string& exportName, const std::string& file)
{
    SwfWriter body;
    // The id takes 32 bits here, against 16 in DefineSubImage.
    body.U32(id).U16(format).U16(width).U16(height).LengthString(exportName).LengthString(file);
    return Tag(1009, body.Data);
}

std::vector<uint8_t> SwfWriter::ButtonRecords(const std::vector<ButtonRecordLayout>& records, bool button2)
{
    SwfWriter out;
    for (const ButtonRecordLayout& r : records)
    {
        // A zero byte in this place ends the list, so a record needs at least one state or flag
        // set. State 0x01 with a blend mode gives 0x21.
        out.U8(uint8_t(r.States | (r.FilterList ? 0x10 : 0) | (r.BlendMode ? 0x20 : 0)));
        out.U16(r.CharacterId).U16(r.Depth).Matrix(r.Matrix);
        // Alpha is written as the layout says, whereas PlaceBody forces it on.
        if (button2) out.Cxform(r.Cxform);
        if (r.FilterList) out.Raw(*r.FilterList);
        if (r.BlendMode) out.U8(*r.BlendMode);
    }
    out.U8(0);
    return out.Data;
}

SwfWriter& SwfWriter::DefineButton(uint16_t id, const std::vector<ButtonRecordLayout>& records,
                                   const std::vector<uint8_t>& actions)
{
    SwfWriter body;
    body.U16(id).Raw(ButtonRecords(records, false)).Raw(actions);
    return Tag(7, body.Data);
}

SwfWriter& SwfWriter::DefineButton2(uint16_t id, bool trackAsMenu,
                                    const std::vector<ButtonRecordLayout>& records,
                                    const std::vector<uint8_t>& actions)
{
    // The list is built first because its size is needed for the offset that precedes it. That
    // offset counts from its own field, hence the 2. One record with default fields takes 7 bytes
    // and the closing zero 1, so the offset is 10; with no actions it is 0.
    const std::vector<uint8_t> list = ButtonRecords(records, true);
    SwfWriter body;
    body.U16(id)
        .U8(trackAsMenu ? 1 : 0)
        .U16(actions.empty() ? 0 : uint16_t(list.size() + 2))
        .Raw(list)
        .Raw(actions);
    return Tag(34, body.Data);
}

void SwfWriter::Overwrite(size_t position, const std::vector<uint8_t>& bytes)
{
    // Writing past the end grows Data, and a gap before position is filled with zeros. Four bytes
    // at position 8 of a 10-byte buffer make it 12. Tag lengths already written are not adjusted.
    if (Data.size() < position + bytes.size()) Data.resize(position + bytes.size());
    std::memcpy(Data.data() + position, bytes.data(), bytes.size());
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& bytes, int level)
{
    // compressBound gives the worst-case size for the buffer. compress2 takes size as the capacity
    // and replaces it with the length used, to which the buffer is then cut.
    uLongf size = compressBound(uLong(bytes.size()));
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, bytes.data(), uLong(bytes.size()), level);
    out.resize(size);
    return out;
}

std::vector<uint8_t> BuildMovie(const MovieLayout& layout, const std::vector<uint8_t>& tags)
{
    SwfWriter body;
    body.Rect(layout.XMin, layout.XMax, layout.YMin, layout.YMax).U16(layout.FrameRate).U16(layout.FrameCount).Raw(tags);
    SwfWriter file;
    // A signature is cut or padded with zeros to three bytes, so the fields after it keep their
    // places.
    for (size_t i = 0; i < 3; ++i)
        file.U8(i < layout.Signature.size() ? uint8_t(layout.Signature[i]) : 0);
    file.U8(layout.Version);
    // The default counts the header and the uncompressed body, even when the body is compressed
    // below. With the default frame and no tags, the rectangle takes 9 bytes and the rate and
    // count 4, so the length is 21.
    file.U32(layout.StatedLength ? *layout.StatedLength : uint32_t(8 + body.Size()));
    // Only the first letter decides, and the 8 header bytes always stay uncompressed.
    const bool compressed = !layout.Signature.empty() && layout.Signature[0] == 'C';
    file.Raw(compressed ? Compress(body.Data) : body.Data);
    return file.Data;
}

} // namespace LsTest
