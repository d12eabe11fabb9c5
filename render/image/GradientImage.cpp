/*
 * Turns a gradient fill into pixels for a texture: a 256x1 strip for a linear gradient, a square
 * for the other types. The constructor fixes the size, and Decode and GetTexture both rely on it.
 * Decode blends the stops first if the gradient morphs, expands them into a ramp of 256 RGBA
 * entries, and then picks an entry for each pixel by its distance from the centre or the focal
 * point. GetTexture passes the image itself to the texture manager as the source of the pixels.
 */
#include "render/image/GradientImage.h"

#include "kernel/Atomic.h"
#include "render/TextureManager.h"

#include <cmath>
#include <cstring>

namespace Lodestone::Render
{
namespace
{

// Indexed by the steepness figure GetRampSize computes, 0 to 17. Every side listed needs a case in
// radialIndicesFor to get a precomputed table.
constexpr unsigned RampSizes[18] = {16,  32,  32,  64,  64,  64,  64,  128, 128,
                                    128, 128, 128, 128, 256, 256, 256, 256, 256};

void putColor(uint8_t* e, Color c)
{
    e[0] = c.GetRed(), e[1] = c.GetGreen(), e[2] = c.GetBlue(), e[3] = c.GetAlpha();
}

// Adding 0.5 before the floor rounds to nearest. With gamma 2, 51 becomes 0.2 squared * 65535 =
// 2621.4, stored as 2621.
int32_t toLinear16(uint8_t c, float gamma)
{
    return int32_t(std::floor(std::pow(c / 255.0, double(gamma)) * 65535.0 + 0.5));
}

// The blended stops of a morph at t: the end's records pair with the start's by index; a start record
// past the end's count pairs with the end's last (with its own when the end has none).
void blendRecords(GradientRecord* out, const GradientData& start, const GradientData& end, float t)
{
    for (unsigned i = 0; i < start.RecordCount; ++i)
    {
        const GradientRecord& a = start.pRecords[i];
        const GradientRecord& b = i < end.RecordCount ? end.pRecords[i]
                                  : end.RecordCount   ? end.pRecords[end.RecordCount - 1]
                                                      : a;
        float ratio = (float(b.Ratio) - float(a.Ratio)) * t + float(a.Ratio);
        // Clamped as a float: a ratio outside 0-255 (or NaN) never reaches the integer conversion.
        ratio = ratio >= 0.0f ? (ratio <= 255.0f ? ratio : 255.0f) : 0.0f;
        // The conversion truncates: ratios 10 and 15 at t = 0.5 give 12.5, stored as 12.
        out[i].Ratio = uint8_t(ratio);
        out[i].ColorV = Color::Blend(a.ColorV, b.ColorV, t);
    }
}

// The ramp index of every pixel of a radial picture depends only on its side: one table per side,
// made on first use (function statics are made once, thread-safely).
// The ramp ends at the picture's edge, half a side from the centre: fill matrices map the gradient
// square's edges (16384 twips from its centre) onto the texture's edges.
template <unsigned W>
const uint8_t* radialIndices()
{
    static const auto table = []
    {
        static uint8_t t[W * W];
        // For W = 16 the radius is 8 and the scale 32. Pixel (14, 8) lies (6.5, 0.5) from the
        // centre, a distance of about 6.52, which gives index 209.
        const float half = float(W / 2), radius = half, scale = 256.0f / radius;
        for (unsigned y = 0; y < W; ++y)
            for (unsigned x = 0; x < W; ++x)
            {
                const float px = float(x) - half + 0.5f, py = float(y) - half + 0.5f;
                const float v = std::floor(std::sqrt(px * px + py * py) * scale + 0.5f);
                // Clamped before the conversion; the border takes the last entry.
                const bool border = x == 0 || y == 0 || x == W - 1 || y == W - 1;
                t[y * W + x] = border || !(v < 255.0f) ? 255 : v > 0.0f ? uint8_t(v) : 0;
            }
        return t;
    }();
    return table;
}

const uint8_t* radialIndicesFor(uint32_t side)
{
    // The tables are templates, so the side has to be matched to a compile-time constant. For any
    // other side the null result sends Decode to its per-pixel path.
    switch (side)
    {
    case 16:
        return radialIndices<16>();
    case 32:
        return radialIndices<32>();
    case 64:
        return radialIndices<64>();
    case 128:
        return radialIndices<128>();
    case 256:
        return radialIndices<256>();
    default:
        return nullptr;
    }
}

float finiteOr0(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

uint32_t rampIndex(float v)
{
    // Clamped before the conversion: NaN and far values are not integers to convert.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint32_t(v);
}

} // namespace

// Entries below the first ratio take the first colour, those from the last position on take the
// last colour, and each pair of neighbouring stops fills the span between them. With no records
// the whole ramp is opaque black.
void BuildGradientRamp(uint8_t ramp[256 * 4], const GradientRecord* records, unsigned count, float gamma)
{
    static const GradientRecord Black{0, Color(0, 0, 0, 255)};
    if (!records || count == 0)
    {
        records = &Black;
        count = 1;
    }
    const GradientRecord& first = records[0];
    // s is the next entry to write. It never moves back, so the spans neither overlap nor leave
    // gaps.
    unsigned s = first.Ratio;
    for (unsigned i = 0; i < (count == 1 ? 256u : s); ++i)
        putColor(ramp + 4 * i, first.ColorV);
    if (count == 1) return;
    const bool gamma1 = gamma == 1.0f;
    for (unsigned k = 0; k + 1 < count; ++k)
    {
        const GradientRecord& a = records[k];
        const GradientRecord& b = records[k + 1];
        // A ratio that steps backwards yields an empty span. With ratios 0, 100, 60 the second
        // pair has e = 100 and n = 0, and the last colour then fills from entry 100.
        const unsigned e = b.Ratio > s ? b.Ratio : s;
        const int32_t n = int32_t(e - s);
        if (n > 0)
        {
            // Dividing by n - 1 lets the last entry of the span reach b's colour exactly: red 0 to
            // 200 over ratios 0 to 5 writes 0, 50, 100, 150, 200. The minimum of 1 avoids dividing
            // by zero when the span is a single entry, which takes a's colour.
            const int32_t d = n - 1 > 1 ? n - 1 : 1;
            const int32_t ca[4] = {a.ColorV.GetRed(), a.ColorV.GetGreen(), a.ColorV.GetBlue(),
                                   a.ColorV.GetAlpha()};
            const int32_t cb[4] = {b.ColorV.GetRed(), b.ColorV.GetGreen(), b.ColorV.GetBlue(),
                                   b.ColorV.GetAlpha()};
            int32_t la[3], lb[3];
            if (!gamma1)
                for (int c = 0; c < 3; ++c)
                    la[c] = toLinear16(uint8_t(ca[c]), gamma), lb[c] = toLinear16(uint8_t(cb[c]), gamma);
            for (int32_t i = 0; i < n; ++i)
            {
                uint8_t* out = ramp + 4 * (s + unsigned(i));
                for (int c = 0; c < 3; ++c)
                {
                    if (gamma1)
                        out[c] = uint8_t(ca[c] + i * (cb[c] - ca[c]) / d);
                    else
                    {
                        // Interpolates in linear light, then converts back to gamma space. The
                        // result lies between two 16-bit values, so the mask leaves it unchanged,
                        // and the product stays far below the int32 limit.
                        const int32_t v = (la[c] + i * (lb[c] - la[c]) / d) & 0xFFFF;
                        out[c] =
                            uint8_t(std::floor(std::pow(v / 65535.0, 1.0 / double(gamma)) * 255.0 + 0.5));
                    }
                }
                // Alpha is interpolated directly in both modes; gamma applies to colour only.
                out[3] = uint8_t(ca[3] + i * (cb[3] - ca[3]) / d);
            }
        }
        s = e;
    }
    for (unsigned i = s; i < 256; ++i)
        putColor(ramp + 4 * i, records[count - 1].ColorV);
}

// Picks the side from the steepest change of any channel per ratio step, because abrupt
// transitions need more pixels. Opaque black to white over 0 to 255 has m = 1, root = sqrt(1.18 *
// 5) = 2.4, index 2 and side 32; squeezed into 10 steps, m = 25.5 gives index 11 and side 128.
unsigned GetRampSize(const GradientData& g)
{
    if (g.RecordCount < 2 || !g.pRecords) return 64;
    float m = 0.0f;
    for (unsigned k = 0; k + 1 < g.RecordCount; ++k)
    {
        const GradientRecord& a = g.pRecords[k];
        const GradientRecord& b = g.pRecords[k + 1];
        // Stops at the same or a lower ratio have no width to measure over; skipping them also
        // keeps dr above zero.
        if (b.Ratio <= a.Ratio) continue;
        const float dr = float(b.Ratio - a.Ratio);
        // Visits all four bytes of the raw colour, so alpha counts as well and the channel order
        // is irrelevant.
        for (int shift = 0; shift < 32; shift += 8)
        {
            const int diff = int((a.ColorV.Raw >> shift) & 0xFF) - int((b.ColorV.Raw >> shift) & 0xFF);
            const float v = float(diff < 0 ? -diff : diff) / dr;
            if (v > m) m = v;
        }
    }
    if (m == 0.0f) return 64;
    if (g.IsLinearRGB()) m *= 1.5f;
    const float focal = std::fabs(g.FocalPoint);
    // Colours crowd together on the side the focal point is shifted to. A focal point of 0.91
    // divides by about 0.1 and makes m ten times larger.
    if (g.Type == Gradient_FocalRadial && focal > 0.5f) m /= (1.01f - focal);
    // The floor of 0 keeps the root's argument positive, since a focal point beyond 1.01 would
    // make m negative. The limit of 17 is applied before the conversion, so a huge m never reaches
    // the integer cast.
    const double root = std::sqrt((double(m > 0.0f ? m : 0.0f) + 0.18) * 5.0);
    const unsigned index = root < 17.0 ? unsigned(root) : 17u;
    return RampSizes[index];
}

// The size is computed from the start gradient only, even for a morph. With no gradient, Decode
// writes a single clear pixel.
GradientImage::GradientImage(PrimitiveFillManager* manager, const GradientData* gradient, float morphRatio)
    : pGradient(const_cast<GradientData*>(gradient)), Key{gradient, morphRatio, this}
{
    if (manager) pTable.SetPtr(manager->GetGradientTable());
    if (!gradient) return;
    if (gradient->Type == Gradient_Linear)
        Size = {256, 1};
    else
    {
        const unsigned side = GetRampSize(*gradient);
        Size = {side, side};
    }
}

// Key carries this object's address, so the table is told before the memory goes away.
GradientImage::~GradientImage()
{
    if (pTable) pTable->RemoveGradientImage(this);
}

// Takes a reference only while the count is still positive. An object whose count has reached 0 is
// on its way to destruction, and a plain increment would bring it back. The loop retries when
// another thread changed the count between the load and the exchange.
bool GradientImage::TryAddRef()
{
    for (;;)
    {
        const int32_t count = __atomic_load_n(&RefCount, __ATOMIC_ACQUIRE);
        if (count <= 0) return false;
        if (AtomicOps::CompareAndSet(&RefCount, count, count + 1)) return true;
    }
}

bool GradientImage::Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const
{
    ImagePlane plane;
    if (!dest || !copy || !dest->GetPlane(0, &plane) || !plane.pData) return false;
    const GradientData* g = pGradient.GetPtr();
    if (!g)
    {
        const uint8_t clear[4] = {};
        copy(plane.pData, clear, 4, nullptr, arg);
        return true;
    }
    // The copies below are sized by Size, so a smaller plane would be overrun.
    if (plane.Width < Size.Width || plane.Height < Size.Height) return false;

    const GradientRecord* records = g->pRecords;
    unsigned count = g->RecordCount;
    float focal = finiteOr0(g->FocalPoint);
    GradientRecord* blended = nullptr;
    // A morph with no start records skips the blend and ends up with the black ramp.
    if (g->pMorphTarget && count)
    {
        const float t = Key.MorphRatio;
        blended = static_cast<GradientRecord*>(Memory::Alloc(sizeof(GradientRecord) * count));
        if (!blended) return false;
        blendRecords(blended, *g, *g->pMorphTarget, t);
        records = blended;
        focal = finiteOr0((finiteOr0(g->pMorphTarget->FocalPoint) - focal) * t + focal);
    }
    alignas(16) uint8_t ramp[256 * 4];
    // The morph blend interpolates normally whatever the ends say.
    const bool linearRGB = g->IsLinearRGB() && !blended;
    BuildGradientRamp(ramp, records, count, linearRGB ? GradientLinearRGBGamma : 1.0f);
    // records may still point into this array, so nothing below may read it.
    Memory::Free(blended);

    if (g->Type == Gradient_Linear)
    {
        copy(plane.pData, ramp, 256 * 4, nullptr, arg);
        return true;
    }

    const uint32_t w = Size.Width;
    alignas(16) uint8_t row[256 * 4];
    // The plain radial case needs just a table lookup per pixel, with no square roots.
    if (g->Type == Gradient_Radial)
        if (const uint8_t* indices = radialIndicesFor(w))
        {
            for (uint32_t y = 0; y < w; ++y, indices += w)
            {
                for (uint32_t x = 0; x < w; ++x)
                    std::memcpy(row + 4 * x, ramp + 4 * indices[x], 4);
                copy(plane.pData + y * plane.Pitch, row, uint64_t(w) * 4, nullptr, arg);
            }
            return true;
        }
    // The outermost pixels all take the last entry, so whatever samples beyond the edge by
    // clamping sees the end colour. The loop further down rewrites only x = 1 to w - 2, which
    // leaves the left and right pixels set here in place for every row.
    const uint8_t* last = ramp + 255 * 4;
    for (uint32_t x = 0; x < w; ++x)
        std::memcpy(row + 4 * x, last, 4);
    copy(plane.pData, row, uint64_t(w) * 4, nullptr, arg);
    if (w > 1) copy(plane.pData + (w - 1) * plane.Pitch, row, uint64_t(w) * 4, nullptr, arg);

    const float half = float(w / 2);
    const float radius = half; // the gradient square's edge, as in radialIndices
    const float scale = 256.0f / radius;
    const bool isFocal = g->Type == Gradient_FocalRadial;
    float fx = focal * radius, fy = 0.0f, k = 0.0f;
    const float r2 = radius * radius;
    if (isFocal)
    {
        // d is 0 when the focal point lies exactly on the circle, and k would be infinite. Moving
        // it one pixel towards the centre avoids that: for w = 64 and focal = 1, fx goes from 32
        // to 31 and d becomes 1024 - 961 = 63.
        float d = r2 - (fx * fx + fy * fy);
        if (d == 0.0f)
        {
            fx = fx < 0.0f ? fx + 1.0f : fx > 0.0f ? fx - 1.0f : fx;
            fy = fy < 0.0f ? fy + 1.0f : fy > 0.0f ? fy - 1.0f : fy;
            d = r2 - (fx * fx + fy * fy);
        }
        k = radius / d;
    }
    for (uint32_t y = 1; y + 1 < w; ++y)
    {
        const float py = float(y) - half + 0.5f;
        for (uint32_t x = 1; x + 1 < w; ++x)
        {
            const float px = float(x) - half + 0.5f;
            float v;
            if (!isFocal)
                v = std::sqrt(px * px + py * py) * scale + 0.5f;
            else
            {
                const float qx = px - fx, qy = py - fy;
                const float cross = fy * qx - fx * qy;
                const float dot = fx * qx + fy * qy;
                // The pixel's distance from the focal point, as a fraction of the distance to the
                // circle along the same ray, times 256. At the focal point it is 0, on the circle
                // 256, which rampIndex limits to 255. With focal = 0 it reduces to the plain
                // radial formula. fabs keeps the root real if the difference comes out negative.
                v = (std::sqrt(std::fabs((qx * qx + qy * qy) * r2 - cross * cross)) + dot) * k * scale + 0.5f;
            }
            std::memcpy(row + 4 * x, ramp + 4 * rampIndex(std::floor(v)), 4);
        }
        copy(plane.pData + y * plane.Pitch, row, uint64_t(w) * 4, nullptr, arg);
    }
    return true;
}

// A texture belongs to one manager, so one made by another is dropped and replaced. The result is
// null when there is no manager or the manager creates nothing.
Texture* GradientImage::GetTexture(TextureManager* manager)
{
    if (!manager) return nullptr;
    Texture* t = PeekTexture();
    if (t && t->GetManager() == manager) return t;
    ReplaceTexture(nullptr);
    Texture* made = manager->CreateTexture(GetFormat(), 1, Size, 1, this);
    ReplaceTexture(made);
    return made;
}

// A null heap selects the global one; a null manager leaves the image outside any gradient table.
GradientImage* MakeGradientImage(PrimitiveFillManager* manager, MemoryHeap* heap,
                                 const GradientData* gradient, float morphRatio)
{
    return new (heap ? heap : Memory::pGlobalHeap) GradientImage(manager, gradient, morphRatio);
}

} // namespace Lodestone::Render
