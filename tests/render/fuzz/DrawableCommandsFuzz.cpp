// Drawable commands from bytes run on the CPU over three small images: every command ends, writes no
// byte outside the images' pixels, and gives the same pixels with word rows and with the per-pixel
// access.
//
// Input: a header of six bytes, two per image: the size (width 1 + bits 0-2, height 1 + bits 3-5) and
// the kind (bit 0 transparent, bit 1 bytes red, green, blue, alpha instead of blue, green, red,
// alpha). Then records of 36 bytes: the command (byte 0, modulo 21), the images (byte 1: destination
// bits 0-1, source bits 2-3, third image bits 4-5, each modulo 3; the destination is its own source
// when they are equal), two unused bytes and eight 32-bit values (least significant byte first) used
// as rectangles, points, seeds, counts, colours, table entries and float bits as each command needs.
#include "kernel/System.h"
#include "render/drawable/DrawableCommands.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// A record is 4 selector bytes plus eight 32-bit values, 4 + 8 * 4 = 36, so index 7 is the last
// one value() may read.
constexpr unsigned RecordBytes = 36;
constexpr uint8_t Guard = 0xA5;

// One image with its own pixel memory. Data and View both point into Bytes, so Bytes must not be
// resized or reallocated after Init.
struct Surface
{
    uint32_t W = 0, H = 0, Format = 0;
    uint64_t Pitch = 0;
    std::vector<uint8_t> Bytes;
    Ptr<DrawableImage> Image;
    ImageData Data;
    ImageData View; // what a command reads its sources through

    void Init(DrawableImageContext* context, uint8_t size, uint8_t kind, uint32_t seed)
    {
        W = 1 + (size & 7), H = 1 + ((size >> 3) & 7);
        Format = (kind & 2) ? Image_R8G8B8A8 : Image_B8G8R8A8;
        // Each row is followed by 4 bytes that belong to no pixel: width 3 gives 12 pixel bytes
        // and a pitch of 16.
        Pitch = uint64_t(W) * 4 + 4;
        // Everything starts as guard, with 4 more bytes after the last row. For 3 by 2 that is 36
        // bytes, with guards at 12-15, 28-31 and 32-35.
        Bytes.assign(Pitch * H + 4, Guard);
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < 4 * W; ++x)
            {
                // The step wraps modulo 2^32 and depends only on the seed, so both passes start
                // from identical pixels. The top byte is used because the low bits of such a
                // generator repeat after short periods.
                seed = seed * 1664525u + 1013904223u;
                Bytes[y * Pitch + x] = uint8_t(seed >> 24);
            }
        Image.Adopt(new DrawableImage(Format, {W, H}, (kind & 1) != 0, 0, context));
        Data.Initialize(Format, W, H, Pitch, Bytes.data());
        // View covers the same memory as Data, so a command whose source is its own destination
        // reads pixels it may already have written.
        View.Initialize(Format, W, H, Pitch, Bytes.data());
    }
    void CheckGuards() const
    {
        for (uint32_t y = 0; y < H; ++y)
            for (unsigned i = 0; i < 4; ++i)
                if (Bytes[y * Pitch + W * 4 + i] != Guard) std::abort();
        for (unsigned i = 0; i < 4; ++i)
            if (Bytes[Pitch * H + i] != Guard) std::abort();
    }
};

// Index 0 starts at byte 4, index 7 covers bytes 32 to 35. Building the value from bytes works at
// any alignment and host byte order, and the unsigned casts keep the shift by 24 out of the sign
// bit.
int32_t value(const uint8_t* p, unsigned i)
{
    p += 4 + 4 * i;
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Takes the bits as they are, so NaN, infinities and denormals reach the commands too.
float floatValue(const uint8_t* p, unsigned i)
{
    const int32_t v = value(p, i);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

class Sink final : public DrawablePixelSink
{
public:
    void Append(uint32_t c) override { Last ^= c; }
    uint32_t Last = 0;
};

// Count is only what GetCount reports; Next goes on producing values regardless. Value starts at
// 0, so the sequence is 1, 69070 and so on, the same in both passes.
class Source final : public DrawablePixelSource
{
public:
    explicit Source(uint64_t count) : Count(count) {}
    uint64_t GetCount() const override { return Count; }
    uint32_t Next() override { return Value = Value * 69069u + 1; }
    uint64_t Count;
    uint32_t Value = 0;
};

// Runs one record on s[dest] (sources as the record names them).
void runRecord(const uint8_t* p, Surface* s)
{
    // Two bits give 0 to 3 and the modulo folds 3 onto image 0. Byte 1 = 0x39 picks destination 1,
    // source 2 and third image 0.
    Surface& d = s[(p[1] & 3) % 3];
    Surface& src = s[((p[1] >> 2) & 3) % 3];
    Surface& third = s[((p[1] >> 4) & 3) % 3];
    DrawableImage* image = d.Image.GetPtr();
    const ImageRect rect{value(p, 0), value(p, 1), value(p, 2), value(p, 3)};
    const int32_t x = value(p, 4), y = value(p, 5);
    // With the rectangle in values 0-3 and the point in 4-5, these use up the record; commands
    // needing more arguments reuse the same words.
    const uint32_t a = uint32_t(value(p, 6)), b = uint32_t(value(p, 7));
    ImageData* one[2] = {&src.View, nullptr};
    ImageData* two[2] = {&src.View, &third.View};
    // These receive what commands report; the comparison of the two passes covers only pixel
    // memory.
    uint32_t u = 0;
    bool flag = false;
    ImageRect r;
    switch (p[0] % 21)
    {
    case 0:
        ClearCommand(image, a).ExecuteSW(nullptr, &d.Data, nullptr);
        break;
    case 1:
        FillRectCommand(image, rect, a).ExecuteSW(nullptr, &d.Data, nullptr);
        break;
    case 2:
        SetPixelCommand(image, x, y, a, b & 1).ExecuteSW(nullptr, &d.Data, nullptr);
        break;
    case 3:
        GetPixel32Command(image, x, y, &u).ExecuteSW(nullptr, &d.Data, nullptr);
        break;
    case 4:
    {
        Sink sink;
        GetPixelsCommand(image, rect, &sink, &flag).ExecuteSW(nullptr, &d.Data, nullptr);
        break;
    }
    case 5:
    {
        // Offers 0 to 127 pixels whatever the rectangle asks for, so the source can be empty or
        // shorter than the area.
        Source source(a % 128);
        SetPixelsCommand(image, rect, &source, &flag).ExecuteSW(nullptr, &d.Data, nullptr);
        break;
    }
    case 6:
        GetColorBoundsRectCommand(image, a, b, x & 1, &r).ExecuteSW(nullptr, &d.Data, nullptr);
        break;
    case 7:
    {
        uint32_t counters[4][256] = {};
        HistogramCommand(image, rect, counters).ExecuteSW(nullptr, &d.Data, nullptr);
        break;
    }
    case 8:
    {
        // The image argument and the source list must agree: both are given or both are null.
        const bool withImage = b & 1;
        HitTestCommand(image, withImage ? src.Image.GetPtr() : nullptr, rect, {x, y}, {int32_t(a), int32_t(b)},
                       a >> 24, b >> 24, &flag)
            .ExecuteSW(nullptr, &d.Data, withImage ? one : nullptr);
        break;
    }
    case 9:
        FloodFillCommand(image, x, y, a).ExecuteSW(nullptr, &d.Data, nullptr);
        break;
    case 10:
    {
        const float mul[4] = {floatValue(p, 4), floatValue(p, 5), floatValue(p, 6), floatValue(p, 7)};
        const float add[4] = {floatValue(p, 7), floatValue(p, 6), floatValue(p, 5), floatValue(p, 4)};
        ImageData* self[2] = {&d.View, nullptr};
        ColorTransformCommand(image, rect, Cxform(mul, add)).ExecuteSW(nullptr, &d.Data, self);
        break;
    }
    case 11:
    {
        const bool withAlpha = b & 1;
        ImageData* sources[2] = {&src.View, withAlpha ? &third.View : nullptr};
        CopyPixelsCommand(image, src.Image.GetPtr(), rect, x, y, withAlpha ? third.Image.GetPtr() : nullptr,
                          int32_t(a), int32_t(b >> 8), (b & 2) != 0)
            .ExecuteSW(nullptr, &d.Data, sources);
        break;
    }
    case 12:
        // The four factors are the low and the high ten bits of a and b, each 0 to 1023. For a =
        // 0x40000100 both are 256.
        MergeCommand(image, src.Image.GetPtr(), rect, x, y, a & 0x3FF, a >> 22, b & 0x3FF, b >> 22)
            .ExecuteSW(nullptr, &d.Data, one);
        break;
    case 13:
        CopyChannelCommand(image, src.Image.GetPtr(), rect, x, y, a & 15, b & 15).ExecuteSW(nullptr, &d.Data, one);
        break;
    case 14:
    {
        // Entries wrap modulo 2^32. With a = 1 and b = 16, tables[2][5] is 6 + 32 = 38.
        uint32_t tables[4][256];
        for (unsigned k = 0; k < 4; ++k)
            for (unsigned i = 0; i < 256; ++i)
                tables[k][i] = a * (i + 1) + b * k;
        // The low four bits of b decide which tables are passed: b = 5 gives tables 0 and 2 and
        // null for 1 and 3.
        const uint32_t* given[4] = {b & 1 ? tables[0] : nullptr, b & 2 ? tables[1] : nullptr,
                                    b & 4 ? tables[2] : nullptr, b & 8 ? tables[3] : nullptr};
        PaletteMapCommand command(image, src.Image.GetPtr(), rect, x, y, given);
        command.ExecuteSW(nullptr, &d.Data, one);
        break;
    }
    case 15:
        ThresholdCommand(image, src.Image.GetPtr(), rect, x, y, b & 7, a, b, a ^ b, (b & 8) != 0, &u)
            .ExecuteSW(nullptr, &d.Data, one);
        break;
    case 16:
    {
        ImageData* self[2] = {&d.View, nullptr};
        ScrollCommand(image, x, y).ExecuteSW(nullptr, &d.Data, self);
        break;
    }
    case 17:
        CompareCommand(image, src.Image.GetPtr(), third.Image.GetPtr()).ExecuteSW(nullptr, &d.Data, two);
        break;
    case 18:
        NoiseCommand(image, a, uint32_t(x), uint32_t(y), b & 15, (b & 16) != 0).ExecuteSW(nullptr, &d.Data, nullptr);
        break;
    case 19:
    {
        const PointF offsets[3] = {{floatValue(p, 0), floatValue(p, 1)}, {floatValue(p, 2), floatValue(p, 3)}, {}};
        PerlinNoiseCommand(image, floatValue(p, 4), floatValue(p, 5), a, b, false, false, b & 15, (b & 16) != 0,
                           offsets, 3)
            .ExecuteSW(nullptr, &d.Data, nullptr);
        break;
    }
    // Only 20 is left here, since the command byte is taken modulo 21.
    default:
    {
        const bool fill = &src == &d;
        ImageData* from[2] = {fill ? &d.View : &src.View, nullptr};
        PixelDissolveCommand(image, src.Image.GetPtr(), rect, x, y, a, b, a ^ b, &u).ExecuteSW(nullptr, &d.Data, from);
        break;
    }
    }
}

void Run(const uint8_t* data, size_t size)
{
    if (size < 6) return;
    ContextImpl::Context movie;
    Ptr<DrawableImageContext> context;
    context.Adopt(new DrawableImageContext(&movie, nullptr));
    // The same commands twice: word rows, then the per-pixel access.
    std::vector<uint8_t> results[2];
    // The surfaces are built anew in each pass from the same header and seeds, so a difference at
    // the end can come only from how the commands ran.
    for (int pass = 0; pass < 2; ++pass)
    {
        SetDrawableRowPaths(pass == 0);
        Surface s[3];
        for (unsigned i = 0; i < 3; ++i)
            s[i].Init(context.GetPtr(), data[2 * i], data[2 * i + 1], 12345u + i);
        // A trailing piece shorter than a record is ignored: 10 bytes after the last full record
        // run nothing.
        for (const uint8_t* p = data + 6; p + RecordBytes <= data + size; p += RecordBytes)
        {
            runRecord(p, s);
            // Checking all three surfaces after each record stops at the command that did the
            // damage, and catches writes around a source as well.
            for (const Surface& one : s)
                one.CheckGuards();
        }
        for (const Surface& one : s)
            results[pass].insert(results[pass].end(), one.Bytes.begin(), one.Bytes.end());
    }
    SetDrawableRowPaths(true);
    if (results[0] != results[1]) std::abort();
    // The surfaces, and the image references they hold, ended with the loop body, so the context
    // shuts down after them.
    context->OnShutdown(false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static AlignedSysAlloc allocator;
    static bool started = System::Init(&allocator);
    // At most 40 records, 1446 bytes in all, which bounds the time of one input; each record runs
    // twice.
    if (!started || size > 6 + 40 * RecordBytes) return 0;
    Run(data, size);
    return 0;
}
