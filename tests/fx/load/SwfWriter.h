#pragma once
// Writes SWF and LFX files for the loader tests and fuzz seeds: integers, bit fields and records,
// tags with short or long headers and any stated length, nested sprites, the four file headers, and
// raw bytes, truncation and overwriting for malformed files.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace LsTest
{

// Appends bit fields most significant bit first; Align pads the last byte with zeros.
class BitWriter
{
public:
    explicit BitWriter(std::vector<uint8_t>& out) : Out(out) {}
    ~BitWriter() { Align(); }

    void UBits(uint32_t value, int bits);
    void SBits(int32_t value, int bits) { UBits(uint32_t(value), bits); }
    void Flag(bool value) { UBits(value ? 1 : 0, 1); }
    void Align();

    // The fewest bits holding every value as a signed (or unsigned) field.
    static int SignedBits(std::initializer_list<int32_t> values);
    static int UnsignedBits(std::initializer_list<uint32_t> values);

private:
    std::vector<uint8_t>& Out;
    uint8_t Current = 0;
    int Used = 0;
};

struct MatrixLayout
{
    bool HasScale = false;
    int32_t ScaleX = 65536, ScaleY = 65536;
    bool HasRotate = false;
    int32_t Rotate0 = 0, Rotate1 = 0;
    int32_t TranslateX = 0, TranslateY = 0;
    int TranslateBits = -1; // -1: the fewest that fit
};

struct CxformLayout
{
    bool HasAdd = false, HasMult = false;
    int Bits = -1; // -1: the fewest that fit
    int32_t Mult[4] = {256, 256, 256, 256};
    int32_t Add[4] = {0, 0, 0, 0};
    bool Alpha = true;
};

// Every field of a PlaceObject2 or PlaceObject3 record; absent optionals leave their flag clear.
struct PlaceLayout
{
    bool Move = false;
    uint16_t Depth = 1;
    std::optional<uint16_t> CharacterId;
    std::optional<MatrixLayout> Matrix;
    std::optional<CxformLayout> Cxform; // written with alpha
    std::optional<uint16_t> Ratio;
    std::optional<std::string> Name;
    std::optional<uint16_t> ClipDepth;
    std::vector<uint8_t> ClipActions; // raw; non-empty sets HasClipActions
    // PlaceObject3 only.
    std::optional<std::string> ClassName;
    std::optional<std::vector<uint8_t>> FilterList; // raw FILTERLIST bytes
    std::optional<uint8_t> BlendMode;
    std::optional<uint8_t> CacheAsBitmap;
    std::optional<uint8_t> Visible;
};

// One BUTTONRECORD: the state flags (0x01 up, 0x02 over, 0x04 down, 0x08 hit test) and the fields;
// Filters and BlendMode set their flags (0x10, 0x20).
struct ButtonRecordLayout
{
    uint8_t States = 0x01;
    uint16_t CharacterId = 1;
    uint16_t Depth = 1;
    MatrixLayout Matrix;
    CxformLayout Cxform;                            // DefineButton2 only
    std::optional<std::vector<uint8_t>> FilterList; // raw FILTERLIST bytes
    std::optional<uint8_t> BlendMode;
};

// FontTextureInfo pieces: one glyph's place in the texture, and the glyph pairs of one font.
struct TexGlyphLayout
{
    float Bounds[4] = {0, 0, 0, 0}; // x1, y1, x2, y2
    float Origin[2] = {0, 0};
};
struct TextureFontLayout
{
    uint16_t FontId = 0;
    std::vector<std::pair<uint16_t, uint16_t>> Pairs; // glyph index, record index
};

class SwfWriter
{
public:
    std::vector<uint8_t> Data;

    SwfWriter& U8(uint8_t v);
    SwfWriter& U16(uint16_t v);
    SwfWriter& U32(uint32_t v);
    SwfWriter& Float(float v);
    SwfWriter& EncodedU32(uint32_t v);
    SwfWriter& String(const std::string& text); // NUL-terminated
    SwfWriter& LengthString(const std::string& text);
    SwfWriter& Rgb(uint8_t r, uint8_t g, uint8_t b);
    SwfWriter& Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    SwfWriter& Rect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax, int bits = -1);
    SwfWriter& Matrix(const MatrixLayout& m);
    SwfWriter& Cxform(const CxformLayout& c);
    SwfWriter& Raw(const std::vector<uint8_t>& bytes);
    SwfWriter& Raw(std::initializer_list<uint8_t> bytes);

    // A tag header stating any length; the long form is forced for lengths of 63 and more.
    SwfWriter& TagHeader(uint32_t code, uint32_t statedLength, bool longForm = false);
    // A whole tag with its body.
    SwfWriter& Tag(uint32_t code, const std::vector<uint8_t>& body, bool longForm = false);
    // A tag whose length is patched by EndTag (long form, so any body fits).
    size_t BeginTag(uint32_t code);
    void EndTag(size_t mark);
    size_t BeginSprite(uint16_t id, uint16_t frameCount);
    void EndSprite(size_t mark) { EndTag(mark); }
    // A DefineSprite holding the frames given, each a run of tags (labels included) ended by
    // ShowFrame; showLast false leaves the last run pending, without its ShowFrame.
    SwfWriter& Sprite(uint16_t id, uint16_t frameCount, const std::vector<SwfWriter>& frames,
                      bool showLast = true);
    SwfWriter& ShowFrame() { return TagHeader(1, 0); }
    SwfWriter& End() { return TagHeader(0, 0); }
    SwfWriter& FileAttributes(uint32_t flags);
    SwfWriter& ExportInfo(uint16_t version, uint32_t flags, uint16_t bitmapFormat, const std::string& prefix,
                          const std::string& swfName, const std::vector<uint32_t>& codeOffsets = {});

    // Control tags.
    SwfWriter& PlaceObject(uint16_t id, uint16_t depth, const MatrixLayout& m,
                           const CxformLayout* cx = nullptr);
    // PlaceObject2 (or 3) with a character, a depth and a matrix; clip actions are given as raw bytes
    // after the flag is set.
    SwfWriter& PlaceObject2(uint16_t id, uint16_t depth, const MatrixLayout& m, bool clipActions = false,
                            bool placeObject3 = false);
    // A PlaceObject2 (26) or PlaceObject3 (70) body with the fields given.
    static std::vector<uint8_t> PlaceBody(const PlaceLayout& p, bool placeObject3);
    SwfWriter& Place(const PlaceLayout& p, bool placeObject3)
    {
        return Tag(placeObject3 ? 70 : 26, PlaceBody(p, placeObject3));
    }
    // FILTERLIST pieces: the whole list is the count byte then the filters.
    SwfWriter& Fixed16(double v) { return U32(uint32_t(int64_t(v * 65536.0))); }
    SwfWriter& BlurFilter(double blurX, double blurY, uint8_t flags);
    SwfWriter& DropShadowFilter(uint32_t rgba, double blurX, double blurY, double angle, double distance,
                                double strength, uint8_t flags);
    SwfWriter& BevelFilter(uint32_t rgba, uint32_t rgba2, double blurX, double blurY, double angle,
                           double distance, double strength, uint8_t flags);
    SwfWriter& ColorMatrixFilter(const float (&values)[20]);
    SwfWriter& RemoveObject(uint16_t id, uint16_t depth);
    SwfWriter& RemoveObject2(uint16_t depth);
    SwfWriter& SetBackgroundColor(uint8_t r, uint8_t g, uint8_t b);
    SwfWriter& FrameLabel(const std::string& label);
    SwfWriter& DoAction(const std::vector<uint8_t>& actions = {0});
    SwfWriter& DoInitAction(uint16_t spriteId);
    SwfWriter& ExportAssets(const std::vector<std::pair<uint16_t, std::string>>& entries);
    SwfWriter& ImportAssets(const std::string& url,
                            const std::vector<std::pair<uint16_t, std::string>>& entries,
                            bool version2 = false);
    SwfWriter& SceneAndFrameLabelData(const std::vector<std::pair<uint32_t, std::string>>& scenes,
                                      const std::vector<std::pair<uint32_t, std::string>>& labels);
    SwfWriter& Metadata(const std::string& text);
    SwfWriter& DefineBinaryData(uint16_t id, const std::vector<uint8_t>& data);
    SwfWriter& SetTabIndex(uint16_t depth, uint16_t index);

    // Bitmap tags; JPEG data and zlib streams are given whole (see Compress).
    SwfWriter& DefineBits(uint16_t id, const std::vector<uint8_t>& jpeg) { return Tag(6, Id(id, jpeg)); }
    SwfWriter& JPEGTables(const std::vector<uint8_t>& tables) { return Tag(8, tables); }
    SwfWriter& DefineBitsJPEG2(uint16_t id, const std::vector<uint8_t>& jpeg)
    {
        return Tag(21, Id(id, jpeg));
    }
    // The alpha offset defaults to the JPEG data's size.
    SwfWriter& DefineBitsJPEG3(uint16_t id, const std::vector<uint8_t>& jpeg,
                               const std::vector<uint8_t>& alpha,
                               std::optional<uint32_t> alphaOffset = std::nullopt);
    SwfWriter& DefineBitsJPEG4(uint16_t id, uint16_t deblocking, const std::vector<uint8_t>& jpeg,
                               const std::vector<uint8_t>& alpha);
    // DefineBitsLossless (20) or DefineBitsLossless2 (36): format 3 writes tableSize - 1 as its byte.
    SwfWriter& DefineBitsLossless(bool version2, uint16_t id, uint8_t format, uint16_t width, uint16_t height,
                                  uint16_t tableSize, const std::vector<uint8_t>& zlibData);
    // DefineButton: records, the zero byte, then raw actions (ending with their own zero).
    SwfWriter& DefineButton(uint16_t id, const std::vector<ButtonRecordLayout>& records,
                            const std::vector<uint8_t>& actions = {0});
    // DefineButton2: actions non-empty sets ActionOffset to the records' size + 2.
    SwfWriter& DefineButton2(uint16_t id, bool trackAsMenu, const std::vector<ButtonRecordLayout>& records,
                             const std::vector<uint8_t>& actions = {});
    static std::vector<uint8_t> ButtonRecords(const std::vector<ButtonRecordLayout>& records, bool button2);
    SwfWriter& DefineButtonSound(uint16_t id, const std::vector<uint8_t>& body)
    {
        return Tag(17, Id(id, body));
    }
    static std::vector<uint8_t> Id(uint16_t id, const std::vector<uint8_t>& rest);

    // The runtime's own tags (strings with a length byte).
    static std::vector<uint8_t> FontTextureInfoBody(uint32_t textureId, uint16_t format,
                                                    const std::string& file, uint16_t width, uint16_t height,
                                                    uint8_t padPixels, uint16_t nominalSize,
                                                    const std::vector<TexGlyphLayout>& glyphs,
                                                    const std::vector<TextureFontLayout>& fonts);
    SwfWriter& FontTextureInfo(uint32_t textureId, uint16_t format, const std::string& file, uint16_t width,
                               uint16_t height, uint8_t padPixels, uint16_t nominalSize,
                               const std::vector<TexGlyphLayout>& glyphs,
                               const std::vector<TextureFontLayout>& fonts)
    {
        return Tag(1002, FontTextureInfoBody(textureId, format, file, width, height, padPixels, nominalSize,
                                             glyphs, fonts));
    }
    SwfWriter& DefineExternalGradientImage(uint16_t id, uint16_t format, uint16_t size,
                                           const std::string& file);
    SwfWriter& DefineGradientMap() { return Tag(1004, {}); }
    // Tag 1008: the rectangle left, top, right, bottom of image source.
    SwfWriter& DefineSubImage(uint16_t id, uint16_t source, uint16_t left, uint16_t top, uint16_t right,
                              uint16_t bottom);
    SwfWriter& DefineExternalImage(uint32_t id, uint16_t format, uint16_t width, uint16_t height,
                                   const std::string& exportName, const std::string& file);

    void Truncate(size_t size) { Data.resize(size); }
    void Overwrite(size_t position, const std::vector<uint8_t>& bytes);
    size_t Size() const { return Data.size(); }
};

struct MovieLayout
{
    std::string Signature = "FWS"; // FWS, CWS, LFX, CFX (or anything, for refusals)
    uint8_t Version = 10;
    int32_t XMin = 0, XMax = 11000, YMin = 0, YMax = 8000;
    uint16_t FrameRate = 24 * 256;
    uint16_t FrameCount = 1;
    // The length field; by default 8 + the uncompressed body.
    std::optional<uint32_t> StatedLength;
};

// The 8-byte header, then the frame record and the tags (zlib-compressed for CWS and CFX).
std::vector<uint8_t> BuildMovie(const MovieLayout& layout, const std::vector<uint8_t>& tags);
// zlib-compressed bytes.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& bytes, int level = 6);

} // namespace LsTest
