// The CPU executors of the drawable commands: the exact per-pixel arithmetic of every script bitmap
// operation on mapped pixel memory.
//
// Colours are 0xAARRGGBB and never premultiplied. Every executor reads and writes through a row
// accessor: the shared pixel access (any format it knows), or for formats 1 and 2 a word accessor
// that gives the same bytes without the per-pixel format switch. Each executor is one template over
// the accessors, so both paths run the same arithmetic.
//
// Threading: whatever thread runs the command; nothing is kept between calls. Errors: none; a clip
// that leaves nothing, an unknown channel or operation, or a missing result pointer does nothing.
#include "render/drawable/DrawableCommands.h"

#include "kernel/Array.h"
#include "kernel/Timer.h"
#include "render/FloatToInt.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

namespace Lodestone::Render
{

namespace
{
// Swap, the alpha masks in copyRow and the colour words themselves assume that byte 3 of a pixel
// lands in bits 24 to 31 of a loaded word; with the other byte order every mask would pick the
// wrong channel.
static_assert(std::endian::native == std::endian::little, "the word accessors read pixels as little-endian");

// Process-wide switch read by rowKind. Relaxed order is enough because it guards no other data:
// both settings give the same pixels, and only the route to them changes.
std::atomic<bool> RowPaths{true};

// Four pixels at once where every lane does the same (fills, copies with alpha forced).
using Quad = uint32_t __attribute__((vector_size(16)));

// Every pixel through the shared pixel access.
class AnyRow
{
public:
    // The cursor keeps the image pointer, so the mapped data must outlive the accessor. It has no
    // row yet: SetRow must come before the first Get, Set or Fill, as with WordRow.
    explicit AnyRow(const ImageData* d) : C{nullptr, d} {}
    void SetRow(int64_t y) { GetDefaultPixelAccess().SetRow(C, uint32_t(y)); }
    uint32_t Get(int64_t x) const
    {
        Color c;
        GetDefaultPixelAccess().GetPixel(C, uint32_t(x), &c);
        return c.Raw;
    }
    void Set(int64_t x, uint32_t v) { GetDefaultPixelAccess().SetPixel(C, uint32_t(x), v); }
    // Same contract as WordRow::Fill: the range is half-open, and x1 >= x2 writes nothing.
    void Fill(int64_t x1, int64_t x2, uint32_t v)
    {
        for (int64_t x = x1; x < x2; ++x)
            Set(x, v);
    }

private:
    ImagePixelAccess::Cursor C;
};

// Four-byte pixels read as one word: bytes blue, green, red, alpha (format 2) are the colour value
// itself; red, green, blue, alpha (format 1) swap red and blue.
template <bool SwapRB>
class WordRow
{
public:
    // Takes base address and pitch from plane 0 without any check. rowKind has already refused
    // null planes, odd pitches and unaligned data, so construct this only for an image that
    // rowKind accepted.
    explicit WordRow(const ImageData* d) : pData(d->pPlanes[0].pData), Pitch(d->pPlanes[0].Pitch) {}
    // Exchanges bits 0-7 with bits 16-23 and leaves green and alpha alone, so 0xFF112233 becomes
    // 0xFF332211. It is its own inverse, which is why Get and Set can share it.
    static uint32_t Swap(uint32_t w)
    {
        if constexpr (SwapRB)
            return (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16);
        else
            return w;
    }
    // The multiplication runs in 64 bits, so row times pitch cannot wrap on large images. y is not
    // checked; callers pass rows they have clipped.
    void SetRow(int64_t y) { pRow = pData + uint64_t(y) * Pitch; }
    uint32_t Get(int64_t x) const
    {
        // memcpy rather than a pointer cast keeps the access valid under the aliasing rules, and
        // compilers turn it into a single load.
        uint32_t w;
        std::memcpy(&w, pRow + 4 * x, 4);
        return Swap(w);
    }
    void Set(int64_t x, uint32_t v)
    {
        v = Swap(v);
        std::memcpy(pRow + 4 * x, &v, 4);
    }
    void Fill(int64_t x1, int64_t x2, uint32_t v)
    {
        // The channel swap is done once for the whole run instead of once per pixel.
        const uint32_t w = Swap(v);
        const Quad q = {w, w, w, w};
        uint8_t* p = pRow + 4 * x1;
        // Ten pixels go out as two blocks of four and then two single words. An empty or inverted
        // range makes n zero or negative, and both loops are skipped.
        int64_t n = x2 - x1;
        for (; n >= 4; n -= 4, p += 16)
            std::memcpy(p, &q, 16);
        for (; n > 0; --n, p += 4)
            std::memcpy(p, &w, 4);
    }

private:
    uint8_t* pData;
    uint64_t Pitch;
    uint8_t* pRow = nullptr;
};

// The accessor an image may use. The two word kinds also tell copyRows whether words can move
// between images unchanged.
enum RowKind
{
    Row_Any,
    Row_RGBA,
    Row_BGRA,
};

// Row_Any is the answer for every doubt, including null data. The accessor is then still
// constructed, so callers rely on planeDims or destDims giving 0 by 0 for such data and never
// touching a pixel.
RowKind rowKind(const ImageData* d)
{
    if (!RowPaths.load(std::memory_order_relaxed) || !d || !d->pPlanes || !d->pPlanes[0].pData)
        return Row_Any;
    // Word access needs 4-byte rows on 4-byte boundaries.
    if ((d->pPlanes[0].Pitch & 3) || (reinterpret_cast<uintptr_t>(d->pPlanes[0].pData) & 3)) return Row_Any;
    // The converted flag does not alter the byte layout tested here, so it is masked off before
    // the format is compared.
    switch (d->Format & ~uint32_t(ImageFormat_Converted))
    {
    case Image_R8G8B8A8:
        return Row_RGBA;
    case Image_B8G8R8A8:
        return Row_BGRA;
    default:
        return Row_Any;
    }
}

// Calls f exactly once with an accessor by value. f is a generic lambda compiled for each of the
// three accessor types, so the format is decided once per command and not once per pixel.
template <class F>
void withRow(const ImageData* d, F&& f)
{
    switch (rowKind(d))
    {
    case Row_RGBA:
        f(WordRow<true>(d));
        break;
    case Row_BGRA:
        f(WordRow<false>(d));
        break;
    default:
        f(AnyRow(d));
        break;
    }
}

// The word accessors only when both images have them.
template <class F>
void withRows(const ImageData* d, const ImageData* s, F&& f)
{
    // One image without a word layout sends both through AnyRow. That keeps each executor at five
    // instantiations instead of the nine that every pairing would need.
    const RowKind kd = rowKind(d), ks = rowKind(s);
    if (kd == Row_RGBA && ks == Row_RGBA)
        f(WordRow<true>(d), WordRow<true>(s));
    else if (kd == Row_RGBA && ks == Row_BGRA)
        f(WordRow<true>(d), WordRow<false>(s));
    else if (kd == Row_BGRA && ks == Row_RGBA)
        f(WordRow<false>(d), WordRow<true>(s));
    else if (kd == Row_BGRA && ks == Row_BGRA)
        f(WordRow<false>(d), WordRow<false>(s));
    else
        f(AnyRow(d), AnyRow(s));
}

// Signed 64-bit sizes, so that offsets, negative origins and sums with rectangle edges can be
// compared without wrapping or mixing signedness.
struct Dims
{
    int64_t W = 0, H = 0;
};

// Missing or unmapped data counts as 0 by 0. This is what lets executors skip separate null
// checks: their loops run over an empty range.
Dims planeDims(const ImageData* d)
{
    if (!d || !d->pPlanes || !d->pPlanes[0].pData) return {};
    return {int64_t(d->pPlanes[0].Width), int64_t(d->pPlanes[0].Height)};
}

// The image's size, never beyond the memory mapped for it.
Dims destDims(const DrawableImage* image, const ImageData* d)
{
    // A 100 by 50 image mapped as a 128 by 50 plane gives 100 by 50, so padding columns are never
    // drawn on; a smaller plane shrinks the result instead.
    const Dims p = planeDims(d);
    if (!image) return {};
    const ImageSize s = image->GetSize();
    return {std::min<int64_t>(s.Width, p.W), std::min<int64_t>(s.Height, p.H)};
}

// Images that are not drawable (library bitmaps) keep their alpha.
bool isTransparent(const Image* image)
{
    // The cast is valid only after the type test. A null image also falls through to true, so its
    // alpha is taken as stored.
    if (image && image->GetImageType() == ImageType_Drawable)
        return static_cast<const DrawableImage*>(image)->IsTransparent();
    return true;
}

// The source and destination alpha rules: an opaque image's alpha counts as 255.
inline uint32_t alphaRule(uint32_t c, bool transparent)
{
    return transparent ? c : c | 0xFF000000u;
}

// Compares the start of plane 0, not the ImageData pointers, since two descriptions can refer to
// the same memory. Missing data never counts as shared.
bool sharesPixels(const ImageData* a, const ImageData* b)
{
    return a && b && a->pPlanes && b->pPlanes && a->pPlanes[0].pData &&
           a->pPlanes[0].pData == b->pPlanes[0].pData;
}

// Visits the half-open range [a, b) in either direction; a >= b visits nothing. Backward starts at
// b - 1, so both directions cover the same indices.
template <class F>
inline void forRange(int64_t a, int64_t b, bool backward, F&& f)
{
    if (backward)
        for (int64_t i = b - 1; i >= a; --i)
            f(i);
    else
        for (int64_t i = a; i < b; ++i)
            f(i);
}

// Clips in three stages: the source rectangle to the source, then to the alpha image, then, moved
// by the offset, to the destination. With source rectangle (10,0)-(30,20), destination point
// (5,5), a 20 by 20 source and a 12 by 100 destination, the offset is (-5,5), the clipped source
// is (10,0)-(20,20) and the result is (5,5)-(12,25).
bool clipDestRect(const ImageRect& sr, int64_t dx, int64_t dy, Dims src, const Dims* alpha, int64_t ax,
                  int64_t ay, Dims dest, DrawableDestRect* out)
{
    // Widened to 64 bits so that adding the offset to an edge cannot overflow.
    const int64_t sx1 = sr.x1, sy1 = sr.y1, sx2 = sr.x2, sy2 = sr.y2;
    // Destination minus source position: executors find the source pixel of destination x as x -
    // OffsetX. The offset and an empty rectangle are stored before any test, so out is defined
    // when the function returns false too.
    out->OffsetX = dx - sx1;
    out->OffsetY = dy - sy1;
    out->Rect = ImageRect();
    // The tests are strict, so a rectangle that only touches an edge gets through with zero width
    // or height, and an inverted one can stay inverted. True therefore does not promise any
    // pixels; users must loop over half-open ranges or clamp the size.
    if (src.H < sy1 || sy2 < 0 || sx2 < 0 || src.W < sx1) return false;
    int64_t x1 = std::max<int64_t>(sx1, 0), x2 = std::min(sx2, src.W);
    int64_t y1 = std::max<int64_t>(sy1, 0), y2 = std::min(sy2, src.H);
    if (alpha)
    {
        // The alpha image's origin in source coordinates.
        const int64_t ox = sx1 - ax, oy = sy1 - ay;
        // With a source rectangle starting at column 10 and an alpha point of 3, ox is 7: alpha
        // column 0 lies under source column 7, and source column 10 meets alpha column 3.
        if (y2 < oy || alpha->H + oy < y1 || alpha->W + ox < x1 || x2 < ox) return false;
        x1 = std::max(x1, ox);
        x2 = std::min(x2, alpha->W + ox);
        y1 = std::max(y1, oy);
        y2 = std::min(y2, alpha->H + oy);
    }
    // From here on the edges are destination coordinates; the clipping above had to happen in
    // source coordinates first.
    x1 += out->OffsetX, x2 += out->OffsetX;
    y1 += out->OffsetY, y2 += out->OffsetY;
    if (y2 < 0 || dest.H < y1 || dest.W < x1 || x2 < 0) return false;
    // After the test above the lower edges are at most the destination size and the upper edges at
    // least 0, so the clamped values fit the 32-bit fields.
    out->Rect = {int32_t(std::max<int64_t>(x1, 0)), int32_t(std::max<int64_t>(y1, 0)),
                 int32_t(std::min(x2, dest.W)), int32_t(std::min(y2, dest.H))};
    return true;
}

// Every destination pixel of the rectangle with its source pixel: f(d, s, out) returns whether to
// write out. When the source is the destination's own memory, rows and columns run against the
// offset, so each source pixel is read before it is overwritten (the result of a copy through a
// temporary).
template <bool ReadDest, class F>
void mapPixels(const DrawableDestRect& r, ImageData* dest, const ImageData* source, F&& f)
{
    // With OffsetX of 1 in shared memory, destination 5 reads source 4. Walking down from the
    // right writes 5 before 4 is overwritten; walking up would smear the first pixel along the
    // row. Negative offsets need the opposite direction, which is the forward default.
    const bool alias = sharesPixels(dest, source);
    const bool backY = alias && r.OffsetY > 0, backX = alias && r.OffsetX > 0;
    withRows(dest, source,
             [&](auto dRow, auto sRow)
             {
                 forRange(r.Rect.y1, r.Rect.y2, backY,
                          [&](int64_t y)
                          {
                              dRow.SetRow(y);
                              sRow.SetRow(y - r.OffsetY);
                              forRange(r.Rect.x1, r.Rect.x2, backX,
                                       [&](int64_t x)
                                       {
                                           // Without ReadDest the load is skipped and f receives 0
                                           // for d. When f returns false, out is never read and
                                           // may stay unset, and the destination pixel keeps its
                                           // value.
                                           const uint32_t d = ReadDest ? dRow.Get(x) : 0;
                                           uint32_t out;
                                           if (f(d, sRow.Get(x - r.OffsetX), out)) dRow.Set(x, out);
                                       });
                          });
             });
}

// Sources arrive as an array that may itself be null; entry 0 is the source image and entry 1,
// where a command uses one, the second image.
ImageData* firstSource(ImageData** sources)
{
    return sources ? sources[0] : nullptr;
}
} // namespace

// May be called while commands run: a running command keeps the accessor it has picked. If the
// value changes between the two rowKind calls of withRows or copyRows, the pair just falls back to
// the shared access.
void SetDrawableRowPaths(bool enabled)
{
    RowPaths.store(enabled, std::memory_order_relaxed);
}

// words describes the whole image, packed with no padding, although only rect is written: in an
// image 100 wide, pixel (3,2) comes from word 203. The values are stored as they are, without the
// alpha rule.
bool WriteDrawableWords(const DrawableImage* image, ImageData* data, const ImageRect& rect,
                        const uint32_t* words)
{
    const Dims d = destDims(image, data);
    const ImageSize s = image ? image->GetSize() : ImageSize{};
    // The index y * d.W + x is right only when the mapped width is the image's own width, so any
    // difference refuses the call. False means nothing was written and the caller has to take
    // another route.
    if (rowKind(data) == Row_Any || d.W != int64_t(s.Width) || d.H != int64_t(s.Height)) return false;
    // A rectangle leaving the image is refused, not clipped. An empty one inside it succeeds and
    // writes nothing.
    if (rect.x1 < 0 || rect.y1 < 0 || rect.x2 > d.W || rect.y2 > d.H) return false;
    withRow(data,
            [&](auto row)
            {
                for (int64_t y = rect.y1; y < rect.y2; ++y)
                {
                    row.SetRow(y);
                    for (int64_t x = rect.x1; x < rect.x2; ++x)
                        row.Set(x, words[y * d.W + x]);
                }
            });
    return true;
}

// Fills out with width times height colours, row by row without padding, the order
// WriteDrawableWords takes. The caller provides the room; on false, out is untouched.
bool ReadDrawableWords(const DrawableImage* image, const ImageData* data, uint32_t* out)
{
    // Only where a stored word reads back as written: the four-byte layouts.
    const RowKind kind = rowKind(data);
    const Dims d = destDims(image, data);
    const ImageSize s = image ? image->GetSize() : ImageSize{};
    // A partly mapped image is refused, because the caller could not tell which words of out had
    // been filled.
    if (kind == Row_Any || d.W != int64_t(s.Width) || d.H != int64_t(s.Height)) return false;
    withRow(data,
            [&](auto row)
            {
                for (int64_t y = 0; y < d.H; ++y)
                {
                    row.SetRow(y);
                    for (int64_t x = 0; x < d.W; ++x)
                        *out++ = row.Get(x);
                }
            });
    return true;
}

// Pure geometry: it reads only plane sizes, never pixels. A missing source counts as 0 by 0, so no
// pixels result.
bool DrawableSourceCommand::ComputeDestRect(ImageSize destSize, ImageData* const* sources,
                                            DrawableDestRect* out) const
{
    return clipDestRect(SourceRect, DestX, DestY, planeDims(sources ? sources[0] : nullptr), nullptr, 0, 0,
                        {destSize.Width, destSize.Height}, out);
}

// Narrows the rectangle to where the alpha image has pixels as well. The alpha image must be
// sources[1], the same slot ExecuteSW reads; if it is missing its size is 0 by 0 and nothing is
// left to draw.
bool CopyPixelsCommand::ComputeDestRect(ImageSize destSize, ImageData* const* sources,
                                        DrawableDestRect* out) const
{
    if (!pAlphaImage) return DrawableSourceCommand::ComputeDestRect(destSize, sources, out);
    const Dims alpha = planeDims(sources ? sources[1] : nullptr);
    return clipDestRect(SourceRect, DestX, DestY, planeDims(sources ? sources[0] : nullptr), &alpha, AlphaX,
                        AlphaY, {destSize.Width, destSize.Height}, out);
}

namespace
{
// The destination size for ComputeDestRect, bounded by the mapped memory.
ImageSize destSizeOf(const DrawableImage* image, const ImageData* dest)
{
    // Clipping against this size is what keeps executors from writing past the mapping, since
    // mapPixels and copyRows do no bounds checks of their own.
    const Dims d = destDims(image, dest);
    return {uint32_t(d.W), uint32_t(d.H)};
}
} // namespace

// ---- Whole-image and single-pixel commands

void ClearCommand::ExecuteSW(HAL*, ImageData* dest, ImageData**)
{
    // Color is stored as given; the alpha rule that FillRectCommand applies is not applied here.
    const Dims d = destDims(pImage.GetPtr(), dest);
    withRow(dest,
            [&](auto row)
            {
                for (int64_t y = 0; y < d.H; ++y)
                {
                    row.SetRow(y);
                    row.Fill(0, d.W, Color);
                }
            });
}

void FillRectCommand::ExecuteSW(HAL*, ImageData* dest, ImageData**)
{
    const Dims d = destDims(pImage.GetPtr(), dest);
    // Rectangles entirely outside end here. Those that merely touch an edge, or are inverted, go
    // on and yield empty loops or empty fills.
    if (d.H < Rect.y1 || Rect.y2 < 0 || Rect.x2 < 0 || d.W < Rect.x1) return;
    // The rule is applied once to the colour, so Fill can write one constant word over the whole
    // rectangle.
    const uint32_t value = alphaRule(Color, pImage->IsTransparent());
    const int64_t x1 = std::max(Rect.x1, 0), x2 = std::min<int64_t>(Rect.x2, d.W);
    const int64_t y1 = std::max(Rect.y1, 0), y2 = std::min<int64_t>(Rect.y2, d.H);
    withRow(dest,
            [&](auto row)
            {
                for (int64_t y = y1; y < y2; ++y)
                {
                    row.SetRow(y);
                    row.Fill(x1, x2, value);
                }
            });
}

void SetPixelCommand::ExecuteSW(HAL*, ImageData* dest, ImageData**)
{
    const Dims d = destDims(pImage.GetPtr(), dest);
    // A position outside the image is ignored. Here the upper bounds are exclusive, unlike the
    // rectangle tests, since a single pixel has no empty case.
    if (X < 0 || Y < 0 || X >= d.W || Y >= d.H) return;
    withRow(dest,
            [&](auto row)
            {
                row.SetRow(Y);
                // An opaque image stays opaque, as its fills do.
                uint32_t value = alphaRule(Color, pImage->IsTransparent());
                // The alpha already stored wins over both Color's alpha and the forced 255: Color
                // 0x80112233 over a pixel with alpha 0x40 stores 0x40112233.
                if (!UseAlpha) value = (value & 0x00FFFFFFu) | (row.Get(X) & 0xFF000000u);
                row.Set(X, value);
            });
}

void GetPixel32Command::ExecuteSW(HAL*, ImageData* dest, ImageData**)
{
    const Dims d = destDims(pImage.GetPtr(), dest);
    // Outside the image *pResult is left as it was, so the caller must have set the value it wants
    // to see in that case.
    if (!pResult || X < 0 || Y < 0 || X >= d.W || Y >= d.H) return;
    withRow(dest,
            [&](auto row)
            {
                row.SetRow(Y);
                *pResult = row.Get(X);
            });
}

void GetPixelsCommand::ExecuteSW(HAL*, ImageData* dest, ImageData**)
{
    const Dims d = destDims(pImage.GetPtr(), dest);
    // The recording side refuses rectangles that leave the image; nothing here clips.
    if (!pSink || Rect.x1 < 0 || Rect.y1 < 0 || Rect.x2 > d.W || Rect.y2 > d.H) return;
    // Appends row by row, left to right, the alpha as stored. The sink receives width times height
    // values or, when the check above refuses, none at all.
    withRow(dest,
            [&](auto row)
            {
                for (int64_t y = Rect.y1; y < Rect.y2; ++y)
                {
                    row.SetRow(y);
                    for (int64_t x = Rect.x1; x < Rect.x2; ++x)
                        pSink->Append(row.Get(x));
                }
            });
    // Set only after every pixel has been appended; a refused rectangle leaves it untouched, so a
    // caller that presets false can tell the two apart.
    if (pResult) *pResult = true;
}

void SetPixelsCommand::ExecuteSW(HAL*, ImageData* dest, ImageData**)
{
    const Dims d = destDims(pImage.GetPtr(), dest);
    if (!pSource) return;
    // Source values are consumed only for pixels inside the clip: for a rectangle from x -2 to 3,
    // each row takes three values, not five.
    const int64_t x1 = std::max(Rect.x1, 0), x2 = std::min<int64_t>(Rect.x2, d.W);
    const int64_t y1 = std::max(Rect.y1, 0), y2 = std::min<int64_t>(Rect.y2, d.H);
    // The count is read once, and written is compared with it before each Next, so Next is not
    // called more than count times.
    const uint64_t count = pSource->GetCount();
    const bool transparent = pImage->IsTransparent();
    uint64_t written = 0;
    bool complete = true;
    withRow(dest,
            [&](auto row)
            {
                for (int64_t y = y1; y < y2 && complete; ++y)
                {
                    row.SetRow(y);
                    for (int64_t x = x1; x < x2; ++x)
                    {
                        // Tested before the write, so exactly enough data still counts as
                        // complete. Five values for a 3 by 2 rectangle write five pixels, and the
                        // sixth finds the source used up.
                        if (written == count)
                        {
                            // break leaves only this row; the flag is what stops the row loop.
                            complete = false;
                            break;
                        }
                        row.Set(x, alphaRule(pSource->Next(), transparent));
                        ++written;
                    }
                }
            });
    if (pResult) *pResult = complete;
}

void GetColorBoundsRectCommand::ExecuteSW(HAL*, ImageData* dest, ImageData**)
{
    const Dims d = destDims(pImage.GetPtr(), dest);
    // maxX of -1 doubles as the sign that nothing matched, since every real column is at least 0.
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = -1, maxY = -1;
    withRow(dest,
            [&](auto row)
            {
                for (int64_t y = 0; y < d.H; ++y)
                {
                    row.SetRow(y);
                    for (int64_t x = 0; x < d.W; ++x)
                    {
                        const uint32_t p = row.Get(x);
                        // Skips pixels outside the searched set: with FindColor the set is the
                        // pixels equal to Color, otherwise those that differ. Only the pixel is
                        // masked, so Color must have no bits outside Mask to equal anything.
                        if (FindColor ? (p & Mask) != Color : (p & Mask) == Color) continue;
                        minX = std::min(minX, x), maxX = std::max(maxX, x);
                        // Rows are visited downwards, so the latest matching row is always the
                        // largest one and needs no comparison.
                        minY = std::min(minY, y), maxY = y;
                    }
                }
            });
    if (!pResult) return;
    // The right and bottom edges are exclusive: a single match at (3,4) gives (3,4)-(4,5). No
    // match gives a default rectangle.
    if (maxX < 0)
        *pResult = ImageRect();
    else
        *pResult = {int32_t(minX), int32_t(minY), int32_t(maxX + 1), int32_t(maxY + 1)};
}

void HistogramCommand::ExecuteSW(HAL*, ImageData* dest, ImageData**)
{
    const Dims d = destDims(pImage.GetPtr(), dest);
    // The counters are added to and never cleared here, so the caller zeroes them or accumulates
    // on purpose.
    if (!pCounters) return;
    const int64_t x1 = std::max(Rect.x1, 0), x2 = std::min<int64_t>(Rect.x2, d.W);
    const int64_t y1 = std::max(Rect.y1, 0), y2 = std::min<int64_t>(Rect.y2, d.H);
    withRow(dest,
            [&](auto row)
            {
                for (int64_t y = y1; y < y2; ++y)
                {
                    row.SetRow(y);
                    for (int64_t x = x1; x < x2; ++x)
                    {
                        const uint32_t p = row.Get(x);
                        // Tables follow the order red, green, blue, alpha. Alpha is counted as
                        // stored, with no rule for opaque images.
                        ++pCounters[0][(p >> 16) & 0xFF];
                        ++pCounters[1][(p >> 8) & 0xFF];
                        ++pCounters[2][p & 0xFF];
                        ++pCounters[3][p >> 24];
                    }
                }
            });
}

// Tests alphas as stored against inclusive thresholds, so a threshold of 0 is met by every pixel
// tested. The partner is either a rectangle or, when pSecond is set, another image read from
// sources[0].
void HitTestCommand::ExecuteSW(HAL*, ImageData* dest, ImageData** sources)
{
    const Dims d = destDims(pImage.GetPtr(), dest);
    bool hit = false;
    const int64_t fx = FirstPoint.x, fy = FirstPoint.y;
    if (!pSecond)
    {
        const int64_t rw = std::min<int64_t>(d.W, int64_t(Rect.x2) - Rect.x1);
        const int64_t rh = std::min<int64_t>(d.H, int64_t(Rect.y2) - Rect.y1);
        // FirstPoint is where the image's top left corner lies, and Rect uses the same space.
        // Subtracting gives image coordinates: with the point at (10,10), a rectangle starting at
        // (12,15) starts at pixel (2,5).
        const int64_t ox = Rect.x1 - fx, oy = Rect.y1 - fy;
        withRow(dest,
                [&](auto row)
                {
                    for (int64_t y = std::max<int64_t>(oy, 0); y < oy + rh && y < d.H && !hit; ++y)
                    {
                        row.SetRow(y);
                        for (int64_t x = std::max<int64_t>(ox, 0); x < ox + rw && x < d.W; ++x)
                            if ((row.Get(x) >> 24) >= FirstThreshold)
                            {
                                // One pixel is enough. break ends the row, and the hit test in the
                                // outer loop ends the search.
                                hit = true;
                                break;
                            }
                    }
                });
    }
    else if (const ImageData* second = firstSource(sources))
    {
        const Dims s = planeDims(second);
        const int64_t rows = std::min(d.H, s.H), cols = std::min(d.W, s.W);
        // The second image's origin in the first image's coordinates: pixel (x, y) of the first
        // lies over (x - ox, y - oy) of the second.
        const int64_t ox = int64_t(SecondPoint.x) - fx, oy = int64_t(SecondPoint.y) - fy;
        withRows(dest, second,
                 [&](auto first, auto other)
                 {
                     for (int64_t y = std::max<int64_t>(oy, 0); y < oy + rows && !hit; ++y)
                     {
                         if (y >= d.H || y - oy >= s.H) break;
                         first.SetRow(y);
                         other.SetRow(y - oy);
                         for (int64_t x = std::max<int64_t>(ox, 0); x < ox + cols; ++x)
                         {
                             if (x >= d.W || x - ox >= s.W) break;
                             // Both images have to reach their threshold at the same place; two
                             // solid pixels at different positions do not count.
                             if ((first.Get(x) >> 24) >= FirstThreshold &&
                                 (other.Get(x - ox) >> 24) >= SecondThreshold)
                             {
                                 hit = true;
                                 break;
                             }
                         }
                     }
                 });
    }
    // Written on every path, so a second image that could not be read reports no hit.
    if (pResult) *pResult = hit;
}

void FloodFillCommand::ExecuteSW(HAL*, ImageData* dest, ImageData**)
{
    const Dims d = destDims(pImage.GetPtr(), dest);
    if (X < 0 || Y < 0 || X >= d.W || Y >= d.H) return;
    const uint32_t fill = alphaRule(Color, pImage->IsTransparent());
    // Coordinates inside the image fit 32 bits, which halves the stack compared with the 64-bit
    // loop variables.
    struct Seed
    {
        int32_t x, y;
    };
    withRow(dest,
            [&](auto row)
            {
                row.SetRow(Y);
                const uint32_t target = row.Get(X);
                // Besides saving work this ends the fill: the loop recognises finished pixels by
                // their no longer having the target colour, which would never happen here.
                if (fill == target) return;
                // A format that drops what tells the two apart would refill its own pixels forever.
                row.Set(X, fill);
                // Writes the fill to the seed pixel, reads it back and restores it. If the format
                // rounds both colours to the same stored value, the read returns target and the
                // fill is given up before the main loop.
                const bool same = row.Get(X) == target;
                row.Set(X, target);
                if (same) return;
                // The filled set is the 4-connected region of the target colour around the seed,
                // whatever the visiting order: spans keep the stack small on large images.
                ArrayPOD8<Seed> stack;
                // Number of live entries. The array itself only grows, to 64 entries first and
                // then by doubling, so popping just lowers this index.
                uint64_t top = 0;
                auto push = [&](int64_t x, int64_t y)
                {
                    // Growing can fail; the false return lets the caller stop without writing
                    // outside the array.
                    if (top == stack.GetSize() && !stack.Resize(std::max<uint64_t>(64, top * 2)))
                        return false;
                    stack[top++] = {int32_t(x), int32_t(y)};
                    return true;
                };
                if (!push(X, Y)) return;
                while (top)
                {
                    const Seed s = stack[--top];
                    row.SetRow(s.y);
                    // A seed can go stale: two spans may push the same run, and whichever is
                    // popped first fills it. Without this test the second would widen from a
                    // filled pixel.
                    if (row.Get(s.x) != target) continue;
                    // Grows the seed into the whole horizontal run of target pixels before
                    // filling, so one stack entry stands for a full span.
                    int64_t l = s.x, r = s.x;
                    while (l > 0 && row.Get(l - 1) == target)
                        --l;
                    while (r + 1 < d.W && row.Get(r + 1) == target)
                        ++r;
                    row.Fill(l, r + 1, fill);
                    for (int64_t ny : {int64_t(s.y) - 1, int64_t(s.y) + 1})
                    {
                        if (ny < 0 || ny >= d.H) continue;
                        row.SetRow(ny);
                        bool inRun = false;
                        // One seed per run of matches is enough, as popping it widens it again,
                        // even past l and r. If columns 3, 4 and 7 match, only 3 and 7 are pushed.
                        for (int64_t x = l; x <= r; ++x)
                        {
                            const bool match = row.Get(x) == target;
                            if (match && !inRun && !push(x, ny)) return; // no room: what is filled stays
                            inRun = match;
                        }
                    }
                }
            });
}

// ---- Source commands

void ColorTransformCommand::ExecuteSW(HAL*, ImageData* dest, ImageData** sources)
{
    const ImageData* source = firstSource(sources);
    if (!source) return;
    DrawableDestRect r;
    if (!ComputeDestRect(destSizeOf(pImage.GetPtr(), dest), sources, &r)) return;
    const bool destT = pImage->IsTransparent(), srcT = isTransparent(pSource.GetPtr());
    // Multipliers in m and additions in a, where 1 stands for a full channel. Local copies,
    // because the opaque case below rewrites them.
    float m[4], a[4];
    for (int c = 0; c < 4; ++c)
        m[c] = Cx.M[0][c], a[c] = Cx.M[1][c];
    if (!destT)
    {
        // An opaque destination cannot keep alpha, so colours are scaled by the alpha a pixel of
        // full alpha would get: an alpha multiplier of 0.5 with nothing added halves red, green
        // and blue. The source pixel's own alpha plays no part in this factor.
        const float k = m[Cxform::A] + a[Cxform::A];
        for (int c = 0; c < 3; ++c)
            m[c] *= k, a[c] *= k;
        m[Cxform::A] = 1;
        a[Cxform::A] = 0;
    }
    // Each output channel depends on its input byte alone: one table per channel.
    uint8_t table[4][256];
    for (int c = 0; c < 4; ++c)
        for (int v = 0; v < 256; ++v)
        {
            // Scaling by 256 and cutting off at 255 keeps the identity exact: 128 gives about
            // 128.5 and truncates to 128, while 255 gives 256 and is clamped. Scaling by 255 could
            // land just below a whole number and lose one.
            float f = (a[c] + (float(v) / 255.0f) * m[c]) * 256.0f;
            // Comparisons let NaN through to the conversion, which maps it to 0.
            f = f < 0.0f ? 0.0f : f;
            f = f > 255.0f ? 255.0f : f;
            table[c][v] = uint8_t(TruncateToInt32(f));
        }
    mapPixels<false>(r, dest, source,
                     [&](uint32_t, uint32_t s, uint32_t& out)
                     {
                         // The rule comes before the lookup, so an opaque source reads the alpha
                         // entry for 255 whatever its stored alpha byte is.
                         s = alphaRule(s, srcT);
                         const uint32_t alpha = table[Cxform::A][s >> 24];
                         out =
                             alphaRule((alpha << 24) | (uint32_t(table[Cxform::R][(s >> 16) & 0xFF]) << 16) |
                                           (uint32_t(table[Cxform::G][(s >> 8) & 0xFF]) << 8) |
                                           table[Cxform::B][s & 0xFF],
                                       destT);
                         return true;
                     });
}

namespace
{
// One channel of Color::Blend(d, s, f) for f in [0, 1): v lies in [0, 255], where truncating
// double(v) + 0.5 is floor(v) plus whether v's fraction reaches one half, both exact in float.
inline uint32_t blendChannel(uint32_t d, uint32_t s, float f)
{
    // Because f is below 1 and both ends are bytes, v is never negative; truncation is therefore
    // the floor the rounding below relies on.
    const float cd = float(d), v = cd + (float(s) - cd) * f;
    const int32_t i = int32_t(v);
    // Rounds halves up: 10 towards 11 with factor 0.5 gives v = 10.5, i = 10, and the comparison
    // adds 1.
    return uint32_t(i + (v - float(i) >= 0.5f));
}

// The pixels of CopyPixels: source s (its alpha rule applied), destination d, alpha-image factor m.
class CopyBlend
{
public:
    // One object serves one copy and is called for its pixels in turn. It remembers the last
    // factor, so it must not be shared between threads.
    CopyBlend(bool mergeAlpha, bool destT) : MergeAlpha(mergeAlpha), DestT(destT) {}
    uint32_t operator()(uint32_t d, uint32_t s, uint32_t m)
    {
        // m runs from 1 to 256, with 256 meaning no reduction: alpha 128 stays 128 with 256 and
        // becomes 64 with 128. The product shifted down never exceeds 255.
        const uint32_t a = ((s >> 24) * m) >> 8;
        // w is the alpha of the result: 255 for an opaque destination, the source's own when not
        // merging, otherwise the source laid over the destination. With a = 128 over a destination
        // alpha of 128, 127 * 0.502 + 128 truncates to 191.
        uint32_t w = 255;
        if (DestT)
            w = MergeAlpha
                    ? uint32_t(TruncateToInt32(float(255 - a) * (float(d >> 24) / 255.0f) + float(a))) & 0xFF
                    : a;
        // Factor 1 gives the source's channels and factor 0 the destination's, exactly; a <= w always.
        if (a == w) return w ? (s & 0x00FFFFFFu) | (w << 24) : 0;
        // The case where both are 0 was handled above, so w is not 0 here, and below this line a
        // is not 0 either: the division always has a positive divisor.
        if (a == 0) return (d & 0x00FFFFFFu) | (w << 24);
        // Neighbouring pixels often share their alphas, so the division is repeated only when one
        // changes. The initial 0, 0 can never match, because a is at least 1 here, so Factor is
        // always computed before its first use.
        if (a != LastA || w != LastW) LastA = a, LastW = w, Factor = float(a) / float(w);
        return (w << 24) | (blendChannel((d >> 16) & 0xFF, (s >> 16) & 0xFF, Factor) << 16) |
               (blendChannel((d >> 8) & 0xFF, (s >> 8) & 0xFF, Factor) << 8) |
               blendChannel(d & 0xFF, s & 0xFF, Factor);
    }

private:
    bool MergeAlpha, DestT;
    uint32_t LastA = 0, LastW = 0;
    float Factor = 0;
};

// One row of a copy whose pixels need no destination: n words from from to to, alpha forced to 255,
// or else a word with alpha 0 cleared. Four words are read before any is written, so to may lie
// inside from's row when the caller walks the row away from the overlap.
template <bool Opaque>
void copyRow(uint8_t* to, const uint8_t* from, int64_t n, bool backward)
{
    auto word = [](uint32_t w) { return Opaque ? w | 0xFF000000u : ((w >> 24) ? w : 0u); };
    auto quad = [](Quad q)
    {
        // The vector comparison yields all ones in each lane whose alpha is not 0 and zeros
        // elsewhere, so the AND keeps or clears whole words without a branch.
        if constexpr (Opaque)
            return q | Quad{0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
        else
            return q & Quad((q >> 24) != 0);
    };
    // The part handled in blocks of four: for n = 10 this is 8, leaving words 8 and 9 to the
    // single-word step.
    const int64_t whole = n & ~int64_t(3);
    auto one = [&](int64_t i)
    {
        uint32_t w;
        std::memcpy(&w, from + 4 * i, 4);
        w = word(w);
        std::memcpy(to + 4 * i, &w, 4);
    };
    auto four = [&](int64_t i)
    {
        Quad q;
        std::memcpy(&q, from + 4 * i, 16);
        q = quad(q);
        std::memcpy(to + 4 * i, &q, 16);
    };
    if (backward)
    {
        // Going backward the leftover words must come first, as they have the highest indices. For
        // n = 10 the order is 9, 8, then block 4-7, then block 0-3; starting with a block could
        // overwrite words not yet read.
        for (int64_t i = n - 1; i >= whole; --i)
            one(i);
        for (int64_t i = whole - 4; i >= 0; i -= 4)
            four(i);
        return;
    }
    for (int64_t i = 0; i < whole; i += 4)
        four(i);
    for (int64_t i = whole; i < n; ++i)
        one(i);
}

// The copy as whole rows of words when both images have the same word layout (a word then means the
// same colour in both); false, nothing written, otherwise. Over its own pixels it walks against the
// offset as mapPixels does.
bool copyRows(const DrawableDestRect& r, ImageData* dest, const ImageData* source, bool opaque)
{
    // Returning true means the copy is finished, including an empty one, and the caller must not
    // draw again. False sends it to mapPixels, which can convert between layouts.
    const RowKind kind = rowKind(dest);
    if (kind == Row_Any || kind != rowKind(source)) return false;
    const int64_t n = int64_t(r.Rect.x2) - r.Rect.x1;
    if (n <= 0) return true;
    const bool alias = sharesPixels(dest, source);
    // The column direction matters only when source and destination lie in the same row. With a
    // vertical offset a row never overlaps itself, and the row order alone protects the source.
    const bool backY = alias && r.OffsetY > 0, backX = alias && r.OffsetY == 0 && r.OffsetX > 0;
    const uint64_t dp = dest->pPlanes[0].Pitch, sp = source->pPlanes[0].Pitch;
    forRange(r.Rect.y1, r.Rect.y2, backY,
             [&](int64_t y)
             {
                 // Each image uses its own pitch, and the start address is worked out from the row
                 // number, so rows can be walked in either order.
                 uint8_t* to = dest->pPlanes[0].pData + uint64_t(y) * dp + 4 * uint64_t(r.Rect.x1);
                 const uint8_t* from = source->pPlanes[0].pData + uint64_t(y - r.OffsetY) * sp +
                                       4 * uint64_t(r.Rect.x1 - r.OffsetX);
                 if (opaque)
                     copyRow<true>(to, from, n, backX);
                 else
                     copyRow<false>(to, from, n, backX);
             });
    return true;
}
} // namespace

void CopyPixelsCommand::ExecuteSW(HAL*, ImageData* dest, ImageData** sources)
{
    const ImageData* source = firstSource(sources);
    // The second source is looked at only if the command has an alpha image. One that is set but
    // has no data stops the copy on the next line, rather than drawing without its alpha.
    const ImageData* alpha = pAlphaImage && sources ? sources[1] : nullptr;
    if (!source || (pAlphaImage && !alpha)) return;
    DrawableDestRect r;
    if (!ComputeDestRect(destSizeOf(pImage.GetPtr(), dest), sources, &r)) return;
    const bool destT = pImage->IsTransparent(), srcT = isTransparent(pSource.GetPtr());
    CopyBlend blend(MergeAlpha, destT);
    if (!alpha)
    {
        // Each pixel the source's alone: an opaque source gives a = w = 255, its words with alpha 255;
        // a transparent one into a transparent destination without merging gives a = w, its words
        // with a fully transparent pixel cleared.
        if ((!srcT || (destT && !MergeAlpha)) && copyRows(r, dest, source, !srcT)) return;
        // 256 is the neutral alpha factor, so the source alpha reaches the blend unchanged. The
        // destination is read because an opaque or merged result can mix both colours.
        mapPixels<true>(r, dest, source,
                        [&](uint32_t d, uint32_t s, uint32_t& out)
                        {
                            out = blend(d, alphaRule(s, srcT), 256);
                            return true;
                        });
        return;
    }
    // The alpha image as placed in destination coordinates.
    const Dims ad = planeDims(alpha);
    // Adding the offset turns source coordinates into destination ones; the sum equals DestX -
    // AlphaX. With DestX 50 and AlphaX 3 it is 47, so destination column 50 reads alpha column 3.
    const int64_t aox = r.OffsetX + SourceRect.x1 - AlphaX, aoy = r.OffsetY + SourceRect.y1 - AlphaY;
    // An alpha image that is the destination itself is read before anything is written.
    ArrayPOD<uint8_t> kept;
    // Clamped at 0 because the clipped rectangle can be inverted, and a negative size would turn
    // into a huge allocation.
    const int64_t w = std::max<int64_t>(0, int64_t(r.Rect.x2) - r.Rect.x1);
    const int64_t h = std::max<int64_t>(0, int64_t(r.Rect.y2) - r.Rect.y1);
    const bool keep = sharesPixels(dest, alpha);
    // withRows can choose accessors for two images only, so the third always goes through the
    // shared access.
    AnyRow alphaRow(alpha);
    auto alphaAt = [&](int64_t x, int64_t y) -> int32_t
    {
        const int64_t axp = x - aox, ayp = y - aoy;
        // The clip already keeps the rectangle within the alpha image, so this is a second guard.
        // -1 cannot be mistaken for an alpha, which lies in 0 to 255.
        if (axp < 0 || ayp < 0 || axp >= ad.W || ayp >= ad.H) return -1;
        alphaRow.SetRow(ayp);
        return int32_t(alphaRow.Get(axp) >> 24);
    };
    if (keep)
    {
        // If there is no room for the saved alphas, nothing is drawn. Reading them during the loop
        // would mix in alphas already changed by earlier pixels.
        if (!kept.Resize(uint64_t(w * h))) return;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x)
            {
                const int32_t v = alphaAt(r.Rect.x1 + x, r.Rect.y1 + y);
                // Indexed from the clipped rectangle's corner, the same formula the pixel loop
                // uses to read it back.
                kept[uint64_t(y * w + x)] = uint8_t(v < 0 ? 0 : v);
            }
    }
    // The walk is that of mapPixels, written out because the alpha lookup needs x and y, which
    // mapPixels does not pass on.
    const bool alias = sharesPixels(dest, source);
    const bool backY = alias && r.OffsetY > 0, backX = alias && r.OffsetX > 0;
    withRows(dest, source,
             [&](auto dRow, auto sRow)
             {
                 forRange(r.Rect.y1, r.Rect.y2, backY,
                          [&](int64_t y)
                          {
                              dRow.SetRow(y);
                              sRow.SetRow(y - r.OffsetY);
                              forRange(r.Rect.x1, r.Rect.x2, backX,
                                       [&](int64_t x)
                                       {
                                           const int32_t av =
                                               keep ? kept[uint64_t((y - r.Rect.y1) * w + (x - r.Rect.x1))]
                                                    : alphaAt(x, y);
                                           if (av < 0) return;
                                           const uint32_t s = alphaRule(sRow.Get(x - r.OffsetX), srcT);
                                           // Adding 1 maps 0..255 to 1..256: alpha 255 leaves the
                                           // source untouched, and alpha 0 gives a factor of 1,
                                           // which the shift by 8 reduces to 0 for every source
                                           // alpha.
                                           dRow.Set(x, blend(dRow.Get(x), s, uint32_t(av) + 1));
                                       });
                          });
             });
}

void MergeCommand::ExecuteSW(HAL*, ImageData* dest, ImageData** sources)
{
    const ImageData* source = firstSource(sources);
    if (!source) return;
    DrawableDestRect r;
    if (!ComputeDestRect(destSizeOf(pImage.GetPtr(), dest), sources, &r)) return;
    const bool destT = pImage->IsTransparent(), srcT = isTransparent(pSource.GetPtr());
    // Shifts 16 red, 8 green, 0 blue, 24 alpha.
    const uint32_t m[4] = {std::min(BlueMultiplier, 256u), std::min(GreenMultiplier, 256u),
                           std::min(RedMultiplier, 256u), std::min(AlphaMultiplier, 256u)};
    mapPixels<true>(r, dest, source,
                    [&](uint32_t d, uint32_t s, uint32_t& out)
                    {
                        // Both inputs follow their alpha rule before mixing, so an opaque image
                        // contributes 255 to the alpha average whatever it has stored.
                        s = alphaRule(s, srcT);
                        d = alphaRule(d, destT);
                        out = 0;
                        for (unsigned c = 0; c < 4; ++c)
                        {
                            // c counts bytes from the lowest, matching m's order of blue, green,
                            // red, alpha. Source 200 and destination 100 with multiplier 64 give
                            // (12800 + 19200) >> 8 = 125. The cap of 256 on m keeps 256 - m from
                            // wrapping.
                            const uint32_t sc = (s >> (8 * c)) & 0xFF, dc = (d >> (8 * c)) & 0xFF;
                            out |= std::min((sc * m[c] + dc * (256 - m[c])) >> 8, 255u) << (8 * c);
                        }
                        out = alphaRule(out, destT);
                        return true;
                    });
}

void CopyChannelCommand::ExecuteSW(HAL*, ImageData* dest, ImageData** sources)
{
    // Channels are single bits: 1 red, 2 green, 4 blue, 8 alpha. Combinations such as 3 name no
    // single channel and give -1, which makes the command do nothing.
    auto shiftOf = [](uint32_t channel) -> int
    {
        switch (channel)
        {
        case 1:
            return 16;
        case 2:
            return 8;
        case 4:
            return 0;
        case 8:
            return 24;
        default:
            return -1;
        }
    };
    const int from = shiftOf(SourceChannel), to = shiftOf(DestChannel);
    if (from < 0 || to < 0) return;
    const ImageData* source = firstSource(sources);
    if (!source) return;
    DrawableDestRect r;
    if (!ComputeDestRect(destSizeOf(pImage.GetPtr(), dest), sources, &r)) return;
    const bool destT = pImage->IsTransparent(), srcT = isTransparent(pSource.GetPtr());
    mapPixels<true>(r, dest, source,
                    [&](uint32_t d, uint32_t s, uint32_t& out)
                    {
                        const uint32_t v = (alphaRule(s, srcT) >> from) & 0xFF;
                        // Replaces one byte and keeps the other three. The rule runs last, so
                        // writing into the alpha of an opaque image still leaves 255.
                        out = alphaRule((d & ~(0xFFu << to)) | (v << to), destT);
                        return true;
                    });
}

void PaletteMapCommand::ExecuteSW(HAL*, ImageData* dest, ImageData** sources)
{
    if (!pTables) return;
    const ImageData* source = firstSource(sources);
    if (!source) return;
    DrawableDestRect r;
    if (!ComputeDestRect(destSizeOf(pImage.GetPtr(), dest), sources, &r)) return;
    const bool destT = pImage->IsTransparent(), srcT = isTransparent(pSource.GetPtr());
    // Four tables of 256 words in a row: red at 0, green at 256, blue at 512, alpha at 768. A bit
    // in Present marks each one in use; without it the channel keeps its byte in its own place.
    const uint32_t* t = pTables;
    const uint32_t present = Present;
    mapPixels<false>(r, dest, source,
                     [&](uint32_t, uint32_t s, uint32_t& out)
                     {
                         s = alphaRule(s, srcT);
                         const uint32_t rv = (s >> 16) & 0xFF, gv = (s >> 8) & 0xFF, bv = s & 0xFF,
                                        av = s >> 24;
                         const uint32_t red = (present & 1) ? t[rv] : rv << 16;
                         const uint32_t green = (present & 2) ? t[256 + gv] : gv << 8;
                         const uint32_t blue = (present & 4) ? t[512 + bv] : bv;
                         const uint32_t alpha = (present & 8) ? t[768 + av] : av << 24;
                         // Table entries are full words and are added, not combined by OR:
                         // 0x00100000 from red and 0x00200000 from green give 0x00300000. A
                         // channel that overflows carries into the next one, and the total wraps
                         // at 32 bits.
                         out = alphaRule(red + green + blue + alpha, destT);
                         return true;
                     });
}

void ThresholdCommand::ExecuteSW(HAL*, ImageData* dest, ImageData** sources)
{
    // Cleared first, so each early return below reports 0 matches.
    if (pResult) *pResult = 0;
    const ImageData* source = firstSource(sources);
    if (!source) return;
    DrawableDestRect r;
    if (!ComputeDestRect(destSizeOf(pImage.GetPtr(), dest), sources, &r)) return;
    const bool destT = pImage->IsTransparent(), srcT = isTransparent(pSource.GetPtr());
    // Threshold is masked like the pixels, so bits outside Mask influence neither side.
    const uint32_t t = Threshold & Mask;
    uint32_t count = 0;
    mapPixels<false>(r, dest, source,
                     [&](uint32_t, uint32_t s, uint32_t& out)
                     {
                         // The comparison uses the source word as stored; the opaque rule is
                         // applied only to the colour that is copied. Masked words compare as
                         // unsigned numbers, so alpha weighs most, then red, green and blue.
                         const uint32_t v = s & Mask;
                         bool pass;
                         switch (Operation)
                         {
                         case 0:
                             pass = v < t;
                             break;
                         case 1:
                             pass = v <= t;
                             break;
                         case 2:
                             pass = v > t;
                             break;
                         case 3:
                             pass = v >= t;
                             break;
                         case 4:
                             pass = v == t;
                             break;
                         case 5:
                             pass = v != t;
                             break;
                         // An unknown code passes no pixel, so the count is 0 and pixels are
                         // written only if CopySource asks for it.
                         default:
                             pass = false;
                             break;
                         }
                         // A passing pixel takes Color, and a failing one its source colour, which
                         // counts only when CopySource is set.
                         out = alphaRule(pass ? Color : alphaRule(s, srcT), destT);
                         count += pass;
                         return pass || CopySource;
                     });
    if (pResult) *pResult = count;
}

void ScrollCommand::ExecuteSW(HAL*, ImageData* dest, ImageData** sources)
{
    const ImageData* source = firstSource(sources);
    if (!source) return;
    DrawableDestRect r;
    if (!ComputeDestRect(destSizeOf(pImage.GetPtr(), dest), sources, &r)) return;
    // Stored alpha survives only if both images are transparent; if either is opaque, 255 is
    // written.
    const bool keepAlpha = pImage->IsTransparent() && isTransparent(pSource.GetPtr());
    // Against the scroll direction: every pixel is read before it is overwritten.
    withRows(dest, source,
             [&](auto dRow, auto sRow)
             {
                 // The direction depends on the offset alone, without the sharesPixels test of
                 // mapPixels; for separate memory the order makes no difference.
                 forRange(r.Rect.y1, r.Rect.y2, r.OffsetY > 0,
                          [&](int64_t y)
                          {
                              dRow.SetRow(y);
                              sRow.SetRow(y - r.OffsetY);
                              forRange(r.Rect.x1, r.Rect.x2, r.OffsetX > 0,
                                       [&](int64_t x)
                                       { dRow.Set(x, alphaRule(sRow.Get(x - r.OffsetX), keepAlpha)); });
                          });
             });
}

void CompareCommand::ExecuteSW(HAL*, ImageData* dest, ImageData** sources)
{
    const ImageData* first = firstSource(sources);
    const ImageData* second = sources ? sources[1] : nullptr;
    if (!first || !second) return;
    const Dims d = destDims(pImage.GetPtr(), dest), a = planeDims(first), b = planeDims(second);
    // Compares from the top left corner over the area common to all three images; destination
    // pixels beyond it are left alone.
    const int64_t w = std::min({d.W, a.W, b.W}), h = std::min({d.H, a.H, b.H});
    const bool t1 = isTransparent(pSource.GetPtr()), t2 = isTransparent(pResult.GetPtr());
    // A third image again, so it uses the shared access. It has its own row, which has to be moved
    // along with the other two.
    AnyRow secondRow(second);
    withRows(dest, first,
             [&](auto dRow, auto firstRow)
             {
                 for (int64_t y = 0; y < h; ++y)
                 {
                     dRow.SetRow(y);
                     firstRow.SetRow(y);
                     secondRow.SetRow(y);
                     for (int64_t x = 0; x < w; ++x)
                     {
                         const uint32_t p1 = alphaRule(firstRow.Get(x), t1),
                                        p2 = alphaRule(secondRow.Get(x), t2);
                         uint32_t diff = 0;
                         // Each byte is subtracted on its own, modulo 256, so there is no borrow
                         // between channels: 0x10 - 0x20 gives 0xF0.
                         for (unsigned shift = 0; shift < 32; shift += 8)
                             diff |= ((((p1 >> shift) & 0xFF) - ((p2 >> shift) & 0xFF)) & 0xFF) << shift;
                         // Equal colours with different alphas store the alpha difference over
                         // white: 0x80112233 against 0x40112233 gives 0x40FFFFFF. Otherwise the
                         // colour difference is stored with alpha 255, so identical pixels give
                         // 0xFF000000.
                         if ((diff & 0x00FFFFFFu) == 0 && diff != 0)
                             dRow.Set(x, diff | 0x00FFFFFFu);
                         else
                             dRow.Set(x, diff | 0xFF000000u);
                     }
                 }
             });
}

// ---- Generated pictures

void NoiseCommand::ExecuteSW(HAL*, ImageData* dest, ImageData**)
{
    const Dims d = destDims(pImage.GetPtr(), dest);
    const bool destT = pImage->IsTransparent();
    // The generator is local and starts from Seed, so the same seed and settings always repeat the
    // same picture.
    Random::State generator(Seed);
    const float low = float(Low), range = float(int32_t(High - Low));
    // Each value keeps its channel's low byte.
    auto next = [&]()
    { return uint32_t(TruncateToInt32(low + Random::NextUnitFloat(&generator) * range)) & 0xFF; };
    withRow(dest,
            [&](auto row)
            {
                // Column by column: the order fixes which random number each pixel draws.
                for (int64_t x = 0; x < d.W; ++x)
                    for (int64_t y = 0; y < d.H; ++y)
                    {
                        uint32_t value;
                        if (GrayScale)
                        {
                            // Grey draws one number for all three colours and a second only for
                            // alpha. Dividing by 255 and multiplying back rounds twice, and
                            // dropping the pair could change a truncated byte by one.
                            const float g = (low + Random::NextUnitFloat(&generator) * range) / 255.0f;
                            const float a = (ChannelMask & 8)
                                                ? (low + Random::NextUnitFloat(&generator) * range) / 255.0f
                                                : 1.0f;
                            const uint32_t grey = uint32_t(TruncateToInt32(g * 255.0f)) & 0xFF;
                            const uint32_t alpha = uint32_t(TruncateToInt32(a * 255.0f)) & 0xFF;
                            value = (alpha << 24) | (grey << 16) | (grey << 8) | grey;
                        }
                        else
                        {
                            value = 0;
                            // The draws come in the order red, green, blue, alpha, and a channel
                            // not selected draws nothing, so reordering these lines or drawing
                            // extra numbers changes the rest of the picture.
                            if (ChannelMask & 1) value |= next() << 16;
                            if (ChannelMask & 2) value |= next() << 8;
                            if (ChannelMask & 4) value |= next();
                            value |= ((ChannelMask & 8) ? next() : 255u) << 24;
                        }
                        // The row has to be set for every pixel because the inner loop runs down a
                        // column. An opaque image still uses up its alpha draw before the rule
                        // overrides it.
                        row.SetRow(y);
                        row.Set(x, alphaRule(value, destT));
                    }
            });
}

namespace
{
// Constants of one hash: Stride folds the row into the column number, and A, B and K are the
// factors of the cubic, linear and constant terms.
struct PerlinParams
{
    uint32_t Stride, A, B, K;
};
// Eight sets, matching the 3-bit index PerlinNoiseCommand computes. Any changed number alters the
// picture of each seed that selects its set.
constexpr PerlinParams PerlinTable[8] = {
    {67, 19937, 178757, 7978189}, {97, 21701, 100511, 2200591}, {73, 23209, 499321, 9218263},
    {19, 44497, 422861, 6200351}, {59, 43261, 300589, 9299317}, {17, 33461, 475333, 1200809},
    {23, 96557, 457117, 6267011}, {43, 28657, 199669, 2299553},
};

// Integer lattice noise in [-1, 1]; all integer steps wrap.
inline float latticeNoise(const PerlinParams& p, uint32_t i, uint32_t j)
{
    // A pure function of the cell and the constants, so neighbouring pixels get the same lattice
    // values without a table. Unsigned arithmetic makes the wrapping well defined.
    const uint32_t m = i + j * p.Stride;
    const uint32_t n = m ^ (m << 13);
    const uint32_t t = (p.A * n * n * n + p.B * n + p.K) & 0x7FFFFFFFu;
    // t has 31 bits, so dividing by 2^30 spans 0 to 2: t = 0 gives 1 and the largest t gives -1
    // after float rounding.
    return 1.0f - float(t) / 1073741824.0f;
}

inline float smoothNoise(const PerlinParams& p, uint32_t i, uint32_t j)
{
    // Averages a 3 by 3 neighbourhood. The weights add up to 4/16 + 4/8 + 1/4 = 1, so the result
    // stays within [-1, 1]. At column or row 0, i - 1 and j - 1 wrap, which the hash accepts.
    const float corners = latticeNoise(p, i - 1, j - 1) + latticeNoise(p, i + 1, j - 1) +
                          latticeNoise(p, i - 1, j + 1) + latticeNoise(p, i + 1, j + 1);
    const float sides = latticeNoise(p, i - 1, j) + latticeNoise(p, i + 1, j) + latticeNoise(p, i, j - 1) +
                        latticeNoise(p, i, j + 1);
    return corners / 16.0f + sides / 8.0f + latticeNoise(p, i, j) / 4.0f;
}

inline float interpolatedNoise(const PerlinParams& p, float u, float v)
{
    constexpr float Pi = 3.14159265358979f;
    const int32_t iu = TruncateToInt32(u), iv = TruncateToInt32(v);
    // The cosine turns the fraction into a weight that is flat at both ends, so cells join without
    // a visible crease. For u = 2.5 the fraction 0.5 gives a weight of 0.5.
    const float wx = (1.0f - std::cos((u - float(iu)) * Pi)) / 2.0f;
    const float wy = (1.0f - std::cos((v - float(iv)) * Pi)) / 2.0f;
    const uint32_t i = uint32_t(iu), j = uint32_t(iv);
    // Blends along x on two rows, then along y. Each of the four corners sums nine lattice values,
    // so one call costs 36 hashes.
    return (smoothNoise(p, i, j) * (1.0f - wx) + smoothNoise(p, i + 1, j) * wx) * (1.0f - wy) +
           (smoothNoise(p, i + 1, j + 1) * wx + smoothNoise(p, i, j + 1) * (1.0f - wx)) * wy;
}
} // namespace

void PerlinNoiseCommand::ExecuteSW(HAL*, ImageData* dest, ImageData**)
{
    const Dims d = destDims(pImage.GetPtr(), dest);
    const bool destT = pImage->IsTransparent();
    // Grey computes its value in the red slot and keeps only the alpha choice from the mask: mask
    // 14 becomes 9, and mask 7 becomes 1.
    const uint32_t channels = GrayScale ? (ChannelMask & ~6u) | 1u : ChannelMask;
    // An opaque image would lose its alpha to the rule anyway, so that channel's noise is not
    // computed.
    const unsigned channelCount = destT ? 4 : 3;
    const PerlinParams* params[4];
    // Multiplying by -3 acts as multiplying by 5 modulo 8. As 5 is odd, the four channels always
    // select different sets: seed 0 gives entries 0, 5, 2 and 7.
    for (unsigned k = 0; k < 4; ++k)
        params[k] = &PerlinTable[((Seed + k) * uint32_t(-3)) & 7];
    // Bounds the reads from Offsets; octaves beyond it simply run without an offset.
    const uint32_t offsetCount = std::min(OffsetCount, MaxOffsets);
    // Shifts of red, green, blue and alpha.
    static constexpr unsigned Shift[4] = {16, 8, 0, 24};
    withRow(dest,
            [&](auto row)
            {
                for (int64_t y = 0; y < d.H; ++y)
                {
                    row.SetRow(y);
                    for (int64_t x = 0; x < d.W; ++x)
                    {
                        // Channels not selected keep these values: colours 0 and alpha 255.
                        uint32_t value = 0xFF000000u;
                        for (unsigned k = 0; k < channelCount; ++k)
                        {
                            if (!(channels & (1u << k))) continue;
                            // The first octave has one lattice cell per half base length: BaseX of
                            // 100 gives fx = 0.02, a cell every 50 pixels.
                            float fx = 2.0f / BaseX, fy = 2.0f / BaseY, amplitude = 1.0f, sum = 0.0f,
                                  total = 0.0f;
                            // Once the amplitude underflows to 0 no octave adds anything.
                            for (uint32_t i = 0; i < Octaves && amplitude != 0.0f; ++i)
                            {
                                float u = float(x) * fx, v = float(y) * fy;
                                // Added after scaling, so offsets count lattice cells of their
                                // octave and not pixels.
                                if (i < offsetCount) u += Offsets[i].x, v += Offsets[i].y;
                                // Moves the noise from [-1, 1] to [0, 1] before weighting. Each
                                // further octave has twice the frequency and half the weight.
                                sum += (interpolatedNoise(*params[k], u, v) + 1.0f) * 0.5f * amplitude;
                                total += amplitude;
                                fx *= 2.0f, fy *= 2.0f;
                                amplitude *= 0.5f;
                            }
                            // Dividing by the weights used, 1.75 for three octaves, brings the sum
                            // back to [0, 1]. With no octaves this is 0 / 0, and the conversion
                            // maps the NaN to 0.
                            const uint32_t c = uint32_t(TruncateToInt32(sum / total * 255.0f)) & 0xFF;
                            // The red slot of a grey picture fills all three colours and keeps the
                            // alpha; the alpha channel itself takes the other branch.
                            if (GrayScale && k == 0)
                                value = (value & 0xFF000000u) | (c << 16) | (c << 8) | c;
                            else
                                value = (value & ~(0xFFu << Shift[k])) | (c << Shift[k]);
                        }
                        row.Set(x, alphaRule(value, destT));
                    }
                }
            });
}

namespace
{
// Galois masks of maximal length for registers of n + 1 bits; the last one is 25 bits wide, for
// regions of up to 2^24 pixels.
constexpr uint32_t DissolveTaps[25] = {
    0x1,     0x3,     0x6,      0xC,      0x14,     0x30,     0x60,      0xB8,   0x110,
    0x240,   0x500,   0xE08,    0x1C80,   0x3802,   0x6000,   0xB400,    0x9000, 0x20400,
    0x72000, 0x90000, 0x140000, 0x300000, 0x420000, 0xE10000, 0x1200000,
};
} // namespace

void PixelDissolveCommand::ExecuteSW(HAL*, ImageData* dest, ImageData** sources)
{
    const Dims d = destDims(pImage.GetPtr(), dest);
    // Naming the destination as its own source selects filling with FillColor instead of copying
    // pixels.
    const bool fillMode = static_cast<Image*>(pImage.GetPtr()) == pSource.GetPtr();
    const ImageData* source = firstSource(sources);
    const Dims s = fillMode ? d : planeDims(source);
    const int64_t cx1 = std::max(SourceRect.x1, 0), cx2 = std::min<int64_t>(SourceRect.x2, s.W);
    const int64_t cy1 = std::max(SourceRect.y1, 0), cy2 = std::min<int64_t>(SourceRect.y2, s.H);
    int64_t w = cx2 - cx1, h = cy2 - cy1;
    if (fillMode)
    {
        // Leaves *pResult alone, whereas an empty region in copy mode stores 0.
        if (w <= 0 || h <= 0) return;
    }
    else
    {
        // Only the right and bottom edges shrink the region. A negative destination point does
        // not, so its outside positions are passed over one by one in the loop.
        w = std::min(w, d.W - DestX);
        h = std::min(h, d.H - DestY);
        if (w <= 0 || h <= 0 || !source)
        {
            if (pResult) *pResult = 0;
            return;
        }
    }
    const uint64_t positions = uint64_t(w) * uint64_t(h);
    unsigned n = 0;
    // Finds the smallest n with 2^n >= positions. The register has n + 1 bits, so its cycle covers
    // every position: a 10 by 10 region gives n = 7 and an 8-bit register with 255 states.
    while ((uint64_t(1) << n) < positions)
        ++n;
    // Regions above 2^24 pixels have no mask in the table; nothing is written for them, the result
    // included.
    if (n >= std::size(DissolveTaps)) return;
    const uint32_t taps = DissolveTaps[n];
    uint32_t value = Seed;
    // Shifts right and applies the mask when a 1 drops out, repeating while the value lies outside
    // 1..positions. With 100 positions, 1 becomes 0xB8 = 184, which is too large, and then 92,
    // which is taken.
    auto step = [&]
    {
        do
        {
            value = (value >> 1) ^ ((value & 1) ? taps : 0);
            // 0 would stay 0 for ever.
            if (!value) value = 1;
        } while (value > positions);
    };
    // From the first position on the register runs through its cycle, which passes every position
    // exactly once: steps past one full pass write nothing new, only the final value depends on them.
    const uint64_t steps = PixelCount;
    const uint64_t writing = std::min<uint64_t>(steps, positions);
    // The step within the first pass that has the same register value as the last one requested:
    // 250 steps over 100 positions end as step 50 does. With 0 steps the result stays Seed.
    const uint64_t finalStep = steps <= positions ? steps : (steps - 1) % positions + 1;
    uint32_t finalValue = value;
    auto positionAt = [&](int64_t& col, int64_t& row)
    {
        // The register never holds 0, so 1..positions maps to indices from 0. This is valid only
        // after step(), as Seed itself may be 0 or too large. In a region 10 wide, value 92 is
        // index 91: row 9, column 1.
        const uint32_t index = value - 1;
        row = int64_t(index / uint64_t(w));
        col = int64_t(index % uint64_t(w));
    };
    if (fillMode)
    {
        const uint32_t fill = FillColor;
        withRow(dest,
                [&](auto row)
                {
                    for (uint64_t i = 1; i <= writing; ++i)
                    {
                        // Must come first in each round: the position is taken from the register
                        // after the step, and a position that turns out to lie outside still uses
                        // up its step.
                        step();
                        if (i == finalStep) finalValue = value;
                        int64_t col, r;
                        positionAt(col, r);
                        const int64_t x = DestX + col, y = DestY + r;
                        if (x < 0 || y < 0 || x >= d.W || y >= d.H) continue;
                        row.SetRow(y);
                        row.Set(x, fill);
                    }
                });
    }
    else
    {
        withRows(dest, source,
                 [&](auto dRow, auto sRow)
                 {
                     for (uint64_t i = 1; i <= writing; ++i)
                     {
                         step();
                         if (i == finalStep) finalValue = value;
                         int64_t col, r;
                         positionAt(col, r);
                         const int64_t sx = int64_t(SourceRect.x1) + col, sy = int64_t(SourceRect.y1) + r;
                         const int64_t x = DestX + col, y = DestY + r;
                         if (sx < 0 || sy < 0 || sx >= s.W || sy >= s.H) continue;
                         if (x < 0 || y < 0 || x >= d.W || y >= d.H) continue;
                         // Consecutive positions are scattered over the region, so both rows are
                         // set anew for each pixel.
                         sRow.SetRow(sy);
                         dRow.SetRow(y);
                         dRow.Set(x, sRow.Get(sx));
                     }
                 });
    }
    // Passed back as Seed for the same region, this value continues the sequence where this call
    // stopped, so a dissolve can be spread over several calls.
    if (pResult) *pResult = finalValue;
}

} // namespace Lodestone::Render
