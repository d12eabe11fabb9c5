/*
 * Turns a format value and a size into pitches, rows, plane sizes and plane counts, and builds
 * plane lists, mip levels, row copies and single-pixel access on those rules. The table of format
 * records, reached through findFormat, keeps pitch, size and copy limits in agreement. An
 * ImageData points at its inline plane, at a list it borrows or at a heap list it owns, and
 * Flag_AllocPlanes decides whether ReleasePlanes frees that list. A copy goes from CopyPlanesTo
 * through GetPlane, which computes chained levels on demand, to copyPlaneRows, which hands rows to
 * the copy function. Pixel access works on a cursor whose image is set first, then its row through
 * SetRow.
 */
#include "render/image/Image.h"

#include "kernel/Atomic.h"

#include <array>
#include <cstring>
#include <new>

namespace Lodestone::Render
{

namespace
{

// How the bytes of a row follow from its width w. The rule is kept apart from the bit count
// because codes 60 to 62 have a pitch but no bits per pixel.
enum class Pitch : uint8_t
{
    Zero,
    Times4,
    Times3Aligned, // (3w + 3) with the two low bits cleared
    Times2,
    Times1,
    Half,
    Quarter,
    Block8,  // 4x4 blocks of 8 bytes
    Block16, // 4x4 blocks of 16 bytes
};

struct FormatInfo
{
    uint16_t Code;
    // 0 means no size rule in bits: rowPixels then keeps the plane's width and GetFormatRowBytes
    // gives 0. Block formats are sized through blockBytes, not through this value.
    uint8_t Bits;
    Pitch Rule;
    // 0 for code 0 alone; AllocPlanes and InitializeFromLevel put 1 in its place.
    uint8_t Planes;
};

// Codes are unique, so the order of the rows affects only the search. The array size has to grow
// with a new row.
constexpr std::array<FormatInfo, 27> FormatTable = {{
    {0, 0, Pitch::Zero, 0},           {1, 32, Pitch::Times4, 1},        {2, 32, Pitch::Times4, 1},
    {3, 24, Pitch::Times3Aligned, 1}, {4, 24, Pitch::Times3Aligned, 1}, {9, 8, Pitch::Times1, 1},
    {21, 16, Pitch::Times2, 1},       {50, 16, Pitch::Block8, 1},       {51, 32, Pitch::Block16, 1},
    {52, 32, Pitch::Block16, 1},      {53, 32, Pitch::Block16, 1},      {54, 4, Pitch::Half, 1},
    {55, 4, Pitch::Half, 1},          {58, 4, Pitch::Half, 1},          {56, 2, Pitch::Quarter, 1},
    {57, 2, Pitch::Quarter, 1},       {60, 0, Pitch::Half, 1},          {62, 0, Pitch::Half, 1},
    {61, 0, Pitch::Times1, 1},        {63, 16, Pitch::Block8, 1},       {64, 32, Pitch::Block16, 1},
    {65, 32, Pitch::Block16, 1},      {66, 4, Pitch::Half, 2},          {100, 8, Pitch::Times1, 1},
    {101, 8, Pitch::Times1, 1},       {200, 8, Pitch::Times1, 3},       {201, 8, Pitch::Times1, 4},
}};
// Codes in no row: 0 bits, pitch 0, one plane.
constexpr FormatInfo UnknownFormat = {0xFFFF, 0, Pitch::Zero, 1};

// Variant bits and bit 20 are masked off first, so 0x3001 finds the row of code 1. A miss returns
// UnknownFormat, whose code 0xFFFF lies outside the 12-bit mask and so cannot equal a masked code.
const FormatInfo& findFormat(uint32_t format)
{
    const uint32_t code = format & ImageFormat_CodeMask;
    for (const FormatInfo& f : FormatTable)
        if (f.Code == code) return f;
    return UnknownFormat;
}

bool isTiled(uint32_t format)
{
    return (format & ImageFormat_VariantMask) == ImageFormat_Tiled;
}

bool isBlock(const FormatInfo& f)
{
    return f.Rule == Pitch::Block8 || f.Rule == Pitch::Block16;
}

// The next mip side, held at 1 so that a long strip keeps shrinking: 5 x 1 goes to 2 x 1, then 1 x
// 1. A side of 0 also becomes 1.
uint32_t half(uint32_t v)
{
    return v > 1 ? v / 2 : 1;
}

// Meaningful only after isBlock, since any rule other than Block8 answers 16.
unsigned blockBytes(const FormatInfo& f)
{
    return f.Rule == Pitch::Block8 ? 8 : 16;
}

// The pixels a row of the plane holds: its width, cut to what its pitch can take (whole blocks of
// four columns for block formats). Formats without a size rule keep the width.
uint64_t rowPixels(uint32_t format, const ImagePlane& p)
{
    const FormatInfo& f = findFormat(format);
    uint64_t fit = p.Width;
    // Code 50, width 6, pitch 16: 16 / 8 * 4 = 8 pixels fit, cut to 6 below. Code 3, width 5,
    // pitch 16: 128 / 24 = 5 pixels.
    if (isBlock(f))
        fit = p.Pitch / blockBytes(f) * 4;
    else if (f.Bits)
        fit = p.Pitch * 8 / f.Bits;
    return fit < p.Width ? fit : p.Width;
}

// The rows both planes hold; the copy function may widen pixels, so each row is bounded by the pixels
// both sides hold, not by bytes. A row of blocks is whole blocks, a partial one at the right edge
// included.
void copyPlaneRows(ImagePlane& d, uint32_t to, const ImagePlane& s, uint32_t from, ImageCopyFunc copy,
                   const ImagePalette* palette, void* arg)
{
    const FormatInfo& f = findFormat(from);
    const uint32_t sRows = ImageData::GetFormatScanlineCount(from, s.Height);
    const uint32_t dRows = ImageData::GetFormatScanlineCount(to, d.Height);
    const uint32_t rows = sRows < dRows ? sRows : dRows;
    const uint64_t sPixels = rowPixels(from, s), dPixels = rowPixels(to, d);
    const uint64_t pixels = sPixels < dPixels ? sPixels : dPixels;
    // The byte count is in terms of the source format; a copy function that widens pixels works
    // out its own output length. Six pixels of code 50 are two blocks, 16 bytes; five pixels of
    // code 3 are 15 bytes, without the row padding.
    const uint64_t bytes = isBlock(f) ? (pixels + 3) / 4 * blockBytes(f) : pixels * f.Bits / 8;
    const uint8_t* src = s.pData;
    uint8_t* dst = d.pData;
    // The two sides advance by their own pitches, so planes with different padding still line up
    // row by row.
    for (uint32_t y = 0; y < rows; ++y, src += s.Pitch, dst += d.Pitch)
        copy(dst, src, bytes, palette, arg);
}

// Reads the flags as they are at the call, so Flag_LocalHeap must be set before a list is
// allocated. If no heap is reported for the owner, the global heap serves.
MemoryHeap* listHeap(const ImageData* owner, uint8_t flags)
{
    MemoryHeap* global = Memory::GetGlobalHeap();
    if (flags & ImageData::Flag_LocalHeap)
        if (MemoryHeap* h = global->GetAllocHeap(owner)) return h;
    return global;
}

} // namespace

// Format rules

unsigned ImageData::GetFormatBitsPerPixel(uint32_t format)
{
    return findFormat(format).Bits;
}

uint64_t ImageData::GetFormatPitch(uint32_t format, uint32_t width)
{
    // Widened before multiplying: 4 * 0x40000000 would wrap to 0 in 32 bits.
    const uint64_t w = width;
    switch (findFormat(format).Rule)
    {
    case Pitch::Zero:
        return 0;
    case Pitch::Times4:
        return 4 * w;
    case Pitch::Times3Aligned:
        // Rounds the 3w bytes up to a multiple of 4: width 5 gives 18, cut to 16, for 15 bytes of
        // pixels.
        return (3 * w + 3) & ~uint64_t(3);
    case Pitch::Times2:
        return 2 * w;
    case Pitch::Times1:
        return w;
    case Pitch::Half:
        return w / 2;
    case Pitch::Quarter:
        return w / 4;
    case Pitch::Block8:
        // Width 100 gives 4 tiles * 16 = 64 bytes when tiled, 25 blocks * 8 = 200 when linear.
        return isTiled(format) ? ((w + 31) / 32) * 16 : ((w + 3) / 4) * 8;
    case Pitch::Block16:
        // A tile of 32 pixels takes 32 bytes here, so the width rounded up to 32 is already the
        // byte count: 100 gives 128.
        return isTiled(format) ? (w + 31) & ~uint64_t(31) : ((w + 3) / 4) * 16;
    }
    return 0;
}

// Counts storage rows, which for block formats are rows of blocks or tiles: height 10 gives 3
// linear rows or 1 tiled row. The sum is 64-bit so that a height near the 32-bit limit does not
// wrap.
uint32_t ImageData::GetFormatScanlineCount(uint32_t format, uint32_t height)
{
    if (!isBlock(findFormat(format))) return height;
    const uint64_t h = height;
    return uint32_t(isTiled(format) ? (h + 31) / 32 : (h + 3) / 4);
}

// Differs from GetFormatPitch in leaving out row padding and ignoring tiling: code 3 at width 5
// gives 15 bytes, where the pitch is 16.
uint64_t ImageData::GetFormatRowBytes(uint32_t format, uint32_t width)
{
    const FormatInfo& f = findFormat(format);
    if (isBlock(f)) return (uint64_t(width) + 3) / 4 * blockBytes(f);
    return (uint64_t(width) * f.Bits) >> 3;
}

bool ImageData::IsFormatKnown(uint32_t format)
{
    // Code 0 has a table row of its own, so finding a row is not enough and it is excluded
    // separately.
    return findFormat(format).Code != UnknownFormat.Code && (format & ImageFormat_CodeMask) != 0;
}

unsigned ImageData::GetFormatPlaneCount(uint32_t format)
{
    return findFormat(format).Planes;
}

// Block formats count at least one block or tile each way, so a side of 0 still takes storage;
// other formats give 0. A 10 x 10 plane of code 50 is 3 * 3 blocks * 8 = 72 bytes.
uint64_t ImageData::GetFormatPlaneSize(uint32_t format, ImageSize size)
{
    const FormatInfo& f = findFormat(format);
    const uint64_t w = size.Width, h = size.Height;
    if (!isBlock(f)) return GetFormatPitch(format, size.Width) * h;
    const bool small = f.Rule == Pitch::Block8;
    auto atLeast1 = [](uint64_t v) { return v ? v : 1; };
    // A 32 x 32 tile holds 64 blocks, hence 512 or 1024 bytes.
    if (isTiled(format)) return atLeast1((h + 31) / 32) * atLeast1((w + 31) / 32) * (small ? 512 : 1024);
    return atLeast1((h + 3) / 4) * atLeast1((w + 3) / 4) * (small ? 8 : 16);
}

// Walks the sides down just as GetMipLevel does, so the total and the level offsets agree. Three
// levels of 4 x 4 in code 1 take 64 + 16 + 4 = 84 bytes.
uint64_t ImageData::GetMipChainSize(uint32_t format, ImageSize size, unsigned levels)
{
    uint64_t total = 0;
    for (unsigned i = 0; i < levels; ++i)
    {
        total += GetFormatPlaneSize(format, size);
        size = {half(size.Width), half(size.Height)};
    }
    return total;
}

// Chroma sides round up, 5 x 3 giving 3 x 2; adding the low bit after halving avoids the wrap of w
// + 1 at the largest side.
ImageSize ImageData::GetFormatPlaneDimensions(uint32_t format, ImageSize size, unsigned plane)
{
    const uint32_t code = format & ImageFormat_CodeMask;
    // Chroma covers odd edges: the video library writes (w + 1) / 2 x (h + 1) / 2 and refuses less.
    if ((code == Image_Y8_U2_V2 || code == Image_Y8_U2_V2_A8) && (plane == 1 || plane == 2))
        return {size.Width / 2 + (size.Width & 1), size.Height / 2 + (size.Height & 1)};
    return size;
}

// The chain ends as soon as either side reaches 1: 16 x 16 has 5 levels, 16 x 4 has 3 (16 x 4, 8 x
// 2, 4 x 1).
unsigned ImageData::GetMipLevelCount(ImageSize size)
{
    if (size.Width < 2) return 1;
    unsigned levels = 1;
    uint32_t w = size.Width, h = size.Height;
    while (h > 1)
    {
        // Tested before halving: a width of 2 or 3 becomes 1 in this step, so the level counted
        // here is the last.
        const bool last = w < 4;
        w = half(w);
        h = half(h);
        levels++;
        if (last) break;
    }
    return levels;
}

// Works on a local copy, so out may be this very plane. Level 1 of an 8 x 8 chain in code 1 starts
// 256 bytes in and is 4 x 4 with pitch 16.
void ImagePlane::GetMipLevel(uint32_t format, unsigned level, ImagePlane* out) const
{
    ImagePlane p = *this;
    for (unsigned i = 0; i < level; ++i)
    {
        const uint64_t skip = ImageData::GetFormatPlaneSize(format, {p.Width, p.Height});
        p.pData += skip;
        // Ends at 0 instead of wrapping when the recorded size is smaller than the levels skipped.
        p.DataSize = p.DataSize > skip ? p.DataSize - skip : 0;
        p.Width = half(p.Width);
        p.Height = half(p.Height);
    }
    // Recomputed even for level 0: a chain is taken to be packed at its format's own pitch.
    p.Pitch = ImageData::GetFormatPitch(format, p.Width);
    *out = p;
}

// ImageData

void ImageData::Clear()
{
    // Must come before Flags is zeroed, because the ownership bit tells whether the list is freed.
    ReleasePlanes();
    if (pPalette) pPalette->Release();
    Format = Image_None;
    Use = 0;
    Flags = 0;
    LevelCount = 0;
    RawPlaneCount = 1;
    pPalette = nullptr;
    Plane0 = ImagePlane();
}

// Borrowed lists stay with their owner. The ownership bit is dropped with the list, so a second
// call frees nothing.
void ImageData::ReleasePlanes()
{
    if (Flags & Flag_AllocPlanes) Memory::Free(pPlanes);
    Flags &= uint8_t(~Flag_AllocPlanes);
    pPlanes = &Plane0;
    RawPlaneCount = 1;
}

bool ImageData::AllocPlanes(uint32_t format, unsigned levels, bool separateLevels)
{
    ReleasePlanes();
    Flags &= uint8_t(~Flag_SeparateLevels);
    // Format 200 with 4 levels needs 12 entries when levels are separate, 3 when each plane holds
    // its own chain. A single entry uses the inline plane and needs no heap.
    const unsigned entries = GetFormatPlaneCount(format) * (separateLevels ? levels : 1);
    if (entries > 1)
    {
        auto* list = static_cast<ImagePlane*>(listHeap(this, Flags)->Alloc(sizeof(ImagePlane) * entries));
        // On refusal Format and LevelCount are still the earlier ones, and the list is the inline
        // plane.
        if (!list) return false;
        std::memset(static_cast<void*>(list), 0, sizeof(ImagePlane) * entries);
        pPlanes = list;
        Flags |= Flag_AllocPlanes;
    }
    Format = format;
    // Held at 1 or more because GetPlane divides by it.
    RawPlaneCount = uint16_t(entries ? entries : 1);
    LevelCount = uint8_t(levels);
    if (separateLevels) Flags |= Flag_SeparateLevels;
    return true;
}

void ImageData::Initialize(uint32_t format, unsigned levels, ImagePlane* planes, unsigned planeCount,
                           bool separateLevels)
{
    // Frees any owned list first, so planes must not point into this object. Two or more planes
    // are borrowed below without Flag_AllocPlanes, and the caller's list has to outlive its use
    // here.
    Clear();
    Format = format;
    LevelCount = uint8_t(levels);
    if (separateLevels) Flags |= Flag_SeparateLevels;
    RawPlaneCount = uint16_t(planeCount ? planeCount : 1);
    if (planeCount <= 1)
    {
        if (planes && planeCount) Plane0 = planes[0];
        pPlanes = &Plane0;
    }
    else
        pPlanes = planes;
}

bool ImageData::InitializeFromLevel(const ImageData& source, unsigned firstLevel, unsigned levelCount)
{
    const unsigned sourceLevels = source.LevelCount ? source.LevelCount : 1;
    if (firstLevel >= sourceLevels) return false;
    // With 6 source levels and firstLevel 2, a count of 0 or 9 becomes 4.
    if (levelCount == 0 || firstLevel + levelCount > sourceLevels) levelCount = sourceLevels - firstLevel;
    const unsigned planes = GetFormatPlaneCount(source.Format) ? GetFormatPlaneCount(source.Format) : 1;
    const bool separate = (source.Flags & Flag_SeparateLevels) != 0;
    if (firstLevel == 0 || separate)
    {
        // Existing entries can serve as they are, so this object points into source's list, which
        // must stay alive; only a single plane is copied. In a separate list of format 200, level
        // 2 starts at entry 2 * 3 = 6.
        ImagePlane* at = source.pPlanes + (separate ? firstLevel * planes : 0);
        const unsigned count = separate ? levelCount * planes : source.RawPlaneCount;
        Initialize(source.Format, levelCount, at, count, separate);
    }
    else
    {
        Clear();
        // Only the heap choice is taken over, since the other bits describe source's list. It has
        // to sit between Clear, which zeroes Flags, and AllocPlanes, which reads it.
        Flags = source.Flags & Flag_LocalHeap;
        if (!AllocPlanes(source.Format, levelCount, false)) return false;
        for (unsigned p = 0; p < RawPlaneCount && p < source.RawPlaneCount; ++p)
            source.pPlanes[p].GetMipLevel(source.Format, firstLevel, &pPlanes[p]);
    }
    Use = source.Use;
    if ((pPalette = source.pPalette)) pPalette->AddRef();
    return true;
}

// Duplicates the plane list at most: the entries still point at the same pixels, which must
// outlive both objects.
bool ImageData::CopyFrom(const ImageData& other)
{
    // Without this, Clear would empty the source of the copy.
    if (&other == this) return true;
    Clear();
    Format = other.Format;
    Use = other.Use;
    Flags = other.Flags;
    LevelCount = other.LevelCount;
    RawPlaneCount = other.RawPlaneCount;
    Plane0 = other.Plane0;
    // An inline plane has to be redirected to this object's own, or the pointer would lead into
    // other.
    if (other.pPlanes == &other.Plane0)
        pPlanes = &Plane0;
    else if (other.Flags & Flag_AllocPlanes)
    {
        auto* list =
            static_cast<ImagePlane*>(listHeap(this, Flags)->Alloc(sizeof(ImagePlane) * other.RawPlaneCount));
        if (!list)
        {
            // The copied flags may already claim an owned list while pPlanes is still the inline
            // plane; Clear would then try to free that.
            Flags = 0;
            Clear();
            return false;
        }
        std::memcpy(static_cast<void*>(list), other.pPlanes, sizeof(ImagePlane) * other.RawPlaneCount);
        pPlanes = list;
    }
    else
        pPlanes = other.pPlanes;
    if ((pPalette = other.pPalette)) pPalette->AddRef();
    return true;
}

bool ImageData::GetPlane(unsigned index, ImagePlane* out) const
{
    if (index < RawPlaneCount)
    {
        *out = pPlanes[index];
        return true;
    }
    // Past the list, indexes run through the planes of one level before the next: with three
    // chained planes, index 7 is plane 1 of level 2.
    const unsigned level = index / RawPlaneCount;
    if (level >= (LevelCount ? LevelCount : 1u)) return false;
    pPlanes[index % RawPlaneCount].GetMipLevel(Format, level, out);
    return true;
}

bool ImageData::GetMipLevelPlane(unsigned level, unsigned plane, ImagePlane* out) const
{
    return GetPlane(level * GetFormatPlaneCount(Format) + plane, out);
}

// Planes of every level: list entries when stored separately, else entries times levels.
unsigned ImageData::GetCopyPlaneCount() const
{
    return (Flags & Flag_SeparateLevels) ? RawPlaneCount : RawPlaneCount * (LevelCount ? LevelCount : 1u);
}

bool ImageData::CopyPlanesTo(ImageData& dest, ImageCopyFunc copy, void* arg) const
{
    const uint32_t from = Format & ~uint32_t(ImageFormat_Converted);
    const uint32_t to = dest.Format & ~uint32_t(ImageFormat_Converted);
    // Planes that only one side has are left out, and the copy still succeeds.
    const unsigned count =
        GetCopyPlaneCount() < dest.GetCopyPlaneCount() ? GetCopyPlaneCount() : dest.GetCopyPlaneCount();
    // Variant bits on either side lead here, those of 0x3001 included. Bytes are then moved
    // unconverted and copy is not called. A false result may come after earlier planes were
    // already written.
    if ((from & ImageFormat_VariantMask) || (to & ImageFormat_VariantMask))
    {
        // A variant layout has no rows to bound: the whole plane, only when it fits.
        for (unsigned i = 0; i < count; ++i)
        {
            ImagePlane s, d;
            if (!GetPlane(i, &s) || !dest.GetPlane(i, &d) || d.DataSize < s.DataSize) return false;
            if (s.DataSize) std::memcpy(d.pData, s.pData, s.DataSize);
        }
        return true;
    }
    for (unsigned i = 0; i < count; ++i)
    {
        ImagePlane s, d;
        if (!GetPlane(i, &s) || !dest.GetPlane(i, &d)) return false;
        copyPlaneRows(d, to, s, from, copy, pPalette, arg);
    }
    return true;
}

void ImagePlane::CopyFrom(const ImagePlane& source, uint32_t format, ImageCopyFunc copy,
                          const ImagePalette* palette, void* arg)
{
    format &= ~uint32_t(ImageFormat_Converted);
    copyPlaneRows(*this, format, source, format, copy, palette, arg);
}

// ImagePalette

ImagePalette* ImagePalette::Create(uint16_t colorCount, bool hasAlpha, MemoryHeap* heap)
{
    // Header and colours share one block, so GetColors finds the colours right behind the header
    // and Release frees both at once.
    const std::size_t bytes = sizeof(ImagePalette) + std::size_t(colorCount) * sizeof(Color);
    void* mem = (heap ? heap : Memory::GetGlobalHeap())->Alloc(bytes);
    if (!mem) return nullptr;
    // Covers the colours too, which the constructor does not touch.
    std::memset(mem, 0, bytes);
    auto* p = new (mem) ImagePalette();
    // The first reference belongs to the caller.
    p->RefCount = 1;
    p->ColorCount = colorCount;
    p->HasAlphaFlag = hasAlpha ? 1 : 0;
    return p;
}

void ImagePalette::AddRef()
{
    AtomicOps::ExchangeAdd(&RefCount, 1);
}

void ImagePalette::Release()
{
    // ExchangeAdd gives the count before the change, so just the thread that drops the last
    // reference sees 1 and frees the block.
    if (AtomicOps::ExchangeAdd(&RefCount, -1) == 1) Memory::Free(this);
}

// Pixel access

void ImagePixelAccess::SetRow(Cursor& c, uint32_t y) const
{
    // Addresses plane 0 alone. The cursor's pData must be set beforehand, and y must lie within
    // the plane.
    const ImagePlane& p = c.pData->pPlanes[0];
    c.pRow = p.pData + uint64_t(y) * p.Pitch;
}

// Needs a row from SetRow and an x inside it. The colour 0xFF102030 is stored in format 1 as bytes
// 10, 20, 30, FF; formats without alpha drop the top byte.
void ImagePixelAccess::SetPixel(Cursor& c, uint32_t x, uint32_t color) const
{
    const uint8_t a = uint8_t(color >> 24), r = uint8_t(color >> 16), g = uint8_t(color >> 8),
                  b = uint8_t(color);
    uint8_t* px = c.pRow;
    switch (c.pData->Format & ~uint32_t(ImageFormat_Converted))
    {
    case Image_R8G8B8A8:
        px += uint64_t(x) * 4;
        px[0] = r, px[1] = g, px[2] = b, px[3] = a;
        break;
    case Image_B8G8R8A8:
        px += uint64_t(x) * 4;
        px[0] = b, px[1] = g, px[2] = r, px[3] = a;
        break;
    case Image_A8R8G8B8:
        px += uint64_t(x) * 4;
        px[0] = a, px[1] = r, px[2] = g, px[3] = b;
        break;
    case Image_R8G8B8:
        px += uint64_t(x) * 3;
        px[0] = r, px[1] = g, px[2] = b;
        break;
    case Image_B8G8R8:
        px += uint64_t(x) * 3;
        px[0] = b, px[1] = g, px[2] = r;
        break;
    case Image_A8:
        px[x] = a;
        break;
    default:
        break;
    }
}

// The inverse of SetPixel, with missing channels filled in: formats 3 and 4 read as opaque.
void ImagePixelAccess::GetPixel(const Cursor& c, uint32_t x, Color* out) const
{
    const uint8_t* px = c.pRow;
    switch (c.pData->Format & ~uint32_t(ImageFormat_Converted))
    {
    case Image_R8G8B8A8:
        px += uint64_t(x) * 4;
        *out = Color(px[0], px[1], px[2], px[3]);
        break;
    case Image_B8G8R8A8:
        px += uint64_t(x) * 4;
        *out = Color(px[2], px[1], px[0], px[3]);
        break;
    case Image_A8R8G8B8:
        px += uint64_t(x) * 4;
        *out = Color(px[1], px[2], px[3], px[0]);
        break;
    case Image_R8G8B8:
        px += uint64_t(x) * 3;
        *out = Color(px[0], px[1], px[2], 255);
        break;
    case Image_B8G8R8:
        px += uint64_t(x) * 3;
        *out = Color(px[2], px[1], px[0], 255);
        break;
    // Only alpha is stored, so the colour reads as white: 0x80102030 written here comes back as
    // white with alpha 0x80.
    case Image_A8:
        *out = Color(255, 255, 255, px[x]);
        break;
    // out keeps what it held, so a caller that may meet other formats sets it beforehand.
    default:
        break;
    }
}

// The object has no state, so one constant instance can be shared between threads.
const ImagePixelAccess& GetDefaultPixelAccess()
{
    static constexpr ImagePixelAccess access;
    return access;
}

} // namespace Lodestone::Render
