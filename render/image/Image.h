#pragma once
// Image formats and image data: a format value and the size rules that turn a format and a size into
// rows, bytes and planes; ImageData, a list of planes (rectangles of rows in memory) with optional mip
// levels and a palette; the shared pixel access for the common formats; and the counted Image base.
//
// A format value holds the code in bits 0-11, a layout variant in bits 12-15 (0xA: tiled blocks of 32
// pixels; 0x3 with code 1: alpha, red, green, blue bytes) and, in bit 20, a marker that pixel access and
// copies clear before comparing.
//
// Threading: ImageData is a plain value of its owner; palettes and images are counted thread-safely.
// Errors: bool results; sizes are 64-bit so no product of two 32-bit sides wraps.
#include "kernel/MemoryHeap.h"
#include "kernel/RefCount.h"
#include "render/Color.h"

#include <cstdint>

namespace Lodestone::Render
{

enum ImageFormat : uint32_t
{
    Image_None = 0,
    Image_R8G8B8A8 = 1, // bytes red, green, blue, alpha
    Image_B8G8R8A8 = 2, // bytes blue, green, red, alpha
    Image_R8G8B8 = 3,   // bytes red, green, blue; rows padded to 4 bytes
    Image_B8G8R8 = 4,
    Image_A8 = 9,
    Image_X1R5G5B5 = 21, // 16-bit pixels
    Image_BC1 = 50,      // 4x4 blocks of 8 bytes
    Image_BC2 = 51,      // 4x4 blocks of 16 bytes
    Image_BC3 = 52,
    Image_BC7 = 53,
    Image_P8 = 100,
    Image_Y8_U2_V2 = 200,    // planes Y, U, V; U and V at half size
    Image_Y8_U2_V2_A8 = 201, // and a full-size alpha plane

    ImageFormat_CodeMask = 0xFFF,
    ImageFormat_VariantMask = 0xF000,
    ImageFormat_Tiled = 0xA000,
    Image_A8R8G8B8 = 0x3001,          // bytes alpha, red, green, blue
    ImageFormat_Converted = 0x100000, // marker of a raw image holding converted data
};

struct ImageSize
{
    uint32_t Width = 0, Height = 0;
    bool operator==(const ImageSize& o) const = default;
};

class ImagePalette;

// One row handed over by CopyPlanesTo: (destination row, source row, bytes, source palette, argument).
using ImageCopyFunc = void (*)(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette* palette,
                               void* arg);

struct ImagePlane
{
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint64_t Pitch = 0;    // bytes per row of storage
    uint64_t DataSize = 0; // bytes of the plane (of the chain from this level down, for a mip chain)
    uint8_t* pData = nullptr;

    // The plane of a level of the mip chain this plane holds; the data pointer and DataSize skip the
    // levels before it.
    void GetMipLevel(uint32_t format, unsigned level, ImagePlane* out) const;
    // The rows of source (both of format) through copy, bounded by the rows and pixels both hold.
    void CopyFrom(const ImagePlane& source, uint32_t format, ImageCopyFunc copy, const ImagePalette* palette,
                  void* arg);
    // Fills this plane's size from source, bilinear in 10-bit fixed point: formats 1 and 2 as four
    // channels, 9, 200 and 201 as one (bit 20 ignored); other formats leave it untouched.
    void ResampleFrom(const ImagePlane& source, uint32_t format);
};
static_assert(sizeof(ImagePlane) == 32);

class ImageData
{
public:
    enum : uint8_t
    {
        Flag_SeparateLevels = 0x1, // every mip level is a list entry of its own
        Flag_AllocPlanes = 0x2,    // the list is this object's heap block
        Flag_LocalHeap = 0x4,      // allocate the list in the heap that owns this object
        Flag_Mapped = 0x10,        // mapped for writing
    };

    ImageData() = default;
    ~ImageData() { Clear(); }
    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;

    // Format rules.
    static unsigned GetFormatBitsPerPixel(uint32_t format);
    static uint64_t GetFormatPitch(uint32_t format, uint32_t width);
    static uint32_t GetFormatScanlineCount(uint32_t format, uint32_t height);
    static unsigned GetFormatPlaneCount(uint32_t format);
    static uint64_t GetFormatPlaneSize(uint32_t format, ImageSize size);
    static uint64_t GetMipChainSize(uint32_t format, ImageSize size, unsigned levels);
    static ImageSize GetFormatPlaneDimensions(uint32_t format, ImageSize size, unsigned plane);
    static unsigned GetMipLevelCount(ImageSize size);
    // Bytes of one storage row: a row of 4x4 blocks (whole blocks) for block formats.
    static uint64_t GetFormatRowBytes(uint32_t format, uint32_t width);
    // Whether the code names a pixel layout of this renderer (variant bits and bit 20 aside).
    static bool IsFormatKnown(uint32_t format);

    // Frees an owned list, releases the palette and returns to the empty state.
    void Clear();
    // A list of planes-of-format x (separateLevels ? levels : 1) zeroed entries; false (one inline entry
    // kept) when the list cannot be allocated.
    bool AllocPlanes(uint32_t format, unsigned levels, bool separateLevels);
    // Adopts the caller's plane list (a single plane is copied into the inline plane).
    void Initialize(uint32_t format, unsigned levels, ImagePlane* planes, unsigned planeCount,
                    bool separateLevels);
    // One plane over memory the caller keeps.
    void Initialize(uint32_t format, uint32_t width, uint32_t height, uint64_t pitch, uint8_t* data)
    {
        ImagePlane plane{width, height, pitch, pitch * height, data};
        Initialize(format, 1, &plane, 1, false);
    }
    // Levels firstLevel .. firstLevel + levelCount - 1 of source (levelCount 0: the rest of the chain).
    bool InitializeFromLevel(const ImageData& source, unsigned firstLevel, unsigned levelCount);
    // A copy of other sharing its palette; false (and empty) when a list cannot be duplicated.
    bool CopyFrom(const ImageData& other);

    uint32_t GetFormat() const { return Format; }
    // RawPlaneCount, times LevelCount when the levels are stored separately.
    unsigned GetPlaneCount() const
    {
        return RawPlaneCount * ((Flags & Flag_SeparateLevels) ? LevelCount : 1u);
    }
    // Entries of the list are copied; a higher index is a level computed from the chain.
    bool GetPlane(unsigned index, ImagePlane* out) const;
    bool GetMipLevelPlane(unsigned level, unsigned plane, ImagePlane* out) const;
    // Frees an owned list and points back at the inline plane.
    void ReleasePlanes();
    // Copies pixel rows into dest through copy (the copy is bounded by both sides).
    bool CopyPlanesTo(ImageData& dest, ImageCopyFunc copy, void* arg = nullptr) const;
    bool CopyPlanesFrom(const ImageData& source, ImageCopyFunc copy, void* arg = nullptr)
    {
        return source.CopyPlanesTo(*this, copy, arg);
    }
    // Every plane of source resized bilinearly into the plane of the same index (layout: see
    // GetResizeLayout); false when a plane is missing here.
    bool ResizePlanesFrom(const ImageData& source, int layout);

    uint32_t Format = Image_None;
    uint32_t Use = 0;
    uint8_t Flags = 0;
    uint8_t LevelCount = 0;
    uint16_t RawPlaneCount = 1;
    ImagePlane* pPlanes = &Plane0;
    ImagePalette* pPalette = nullptr;
    ImagePlane Plane0;

private:
    unsigned GetCopyPlaneCount() const;
};

// Colours shared by image data: one block of an 8-byte header and ColorCount colours.
class ImagePalette
{
public:
    // Zeroed colours; null when the heap (null: the global heap) refuses.
    static ImagePalette* Create(uint16_t colorCount, bool hasAlpha, MemoryHeap* heap = nullptr);
    void AddRef();
    void Release();

    int32_t GetRefCount() const { return RefCount; }
    uint16_t GetColorCount() const { return ColorCount; }
    bool HasAlpha() const { return HasAlphaFlag != 0; }
    Color* GetColors() { return reinterpret_cast<Color*>(this + 1); }
    const Color* GetColors() const { return reinterpret_cast<const Color*>(this + 1); }
    Color& operator[](unsigned i) { return GetColors()[i]; }

private:
    ImagePalette() = default;
    volatile int32_t RefCount;
    uint16_t ColorCount;
    uint16_t HasAlphaFlag;
};
static_assert(sizeof(ImagePalette) == 8);

// Reads and writes 32-bit colours (0xAARRGGBB) in rows of formats 1, 2, 3, 4, 9 and 0x3001 (bit 20
// ignored); other formats are left untouched.
class ImagePixelAccess
{
public:
    struct Cursor
    {
        uint8_t* pRow = nullptr;
        const ImageData* pData = nullptr;
    };

    void SetRow(Cursor& c, uint32_t y) const;
    void SetPixel(Cursor& c, uint32_t x, uint32_t color) const;
    void SetPixel(Cursor& c, uint32_t x, const Color& color) const { SetPixel(c, x, color.Raw); }
    void GetPixel(const Cursor& c, uint32_t x, Color* out) const;
};

const ImagePixelAccess& GetDefaultPixelAccess();

class Image;
class ImageSource;
class ImageUpdateSync;
class Texture;
class TextureManager;
class Matrix2x4;

struct ImageRect
{
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int32_t Width() const { return x2 - x1; }
    int32_t Height() const { return y2 - y1; }
    ImageSize GetSize() const { return {uint32_t(x2 - x1), uint32_t(y2 - y1)}; }
    bool operator==(const ImageRect& o) const = default;
};

enum ImageUse : uint32_t
{
    ImageUse_GenMipmaps = 0x2,
    ImageUse_Update = 0x10,          // the texture is refilled from its image
    ImageUse_PartialUpdate = 0x20,   // rectangles of the texture are replaced through UpdateRegions
    ImageUse_MapRenderThread = 0x40, // capabilities the texture format must offer
    ImageUse_MapSimThread = 0x80,
    ImageUse_InitOnly = 0x100, // decoded straight into a texture
};

// What images and image sources share: a picture of a format, a size and levels that can decode into
// image data. GetImageType is 0 for sources, 1 and above for images.
class ImageBase : public RefCountBase<ImageBase, Stat_Mem_Image>
{
public:
    // Virtual so that an image can choose the thread it dies on, whatever pointer drops it last.
    virtual void Release() { RefCountBase::Release(); }
    virtual uint32_t GetImageType() const = 0;
    virtual uint32_t GetFormat() const = 0;
    virtual ImageSize GetSize() const = 0;
    virtual ImageRect GetRect() const
    {
        const ImageSize s = GetSize();
        return {0, 0, int32_t(s.Width), int32_t(s.Height)};
    }
    virtual unsigned GetMipmapCount() const = 0;
    // Fills dest's planes, each row through copy (destination row, source row, bytes, palette, arg).
    virtual bool Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const
    {
        (void)dest, (void)copy, (void)arg;
        return false;
    }
    virtual uint32_t GetUse() const = 0;
};

// The counted base of every image. Images are made on any thread; the render thread asks each for its
// texture in a texture manager.
class Image : public ImageBase
{
public:
    explicit Image(ImageUpdateSync* updateSync = nullptr) : pUpdateSync(updateSync) {}
    ~Image() override;

    uint32_t GetImageType() const override { return 1; }
    // The image that holds the pixels.
    virtual Image* GetUnderlyingImage() = 0;
    virtual bool IsWrapper() const { return false; }
    // Null when the heap (null: the one that owns this image) refuses.
    virtual Image* CreateSubImage(const ImageRect& rect, MemoryHeap* heap);

    // The block holds the inverse of the matrix given; heap null: the heap that owns the image.
    virtual void SetMatrix(const Matrix2x4& m, MemoryHeap* heap = nullptr);
    virtual Matrix2x4 GetMatrix() const;
    virtual void SetMatrixInverse(const Matrix2x4& m, MemoryHeap* heap = nullptr);
    virtual bool GetMatrixInverse(Matrix2x4* out) const;

    virtual bool Map(ImageData* data, unsigned firstLevel, unsigned levelCount)
    {
        (void)data, (void)firstLevel, (void)levelCount;
        return false;
    }
    virtual bool Unmap() { return false; }
    // Hand an update to the update sync; false without one.
    virtual bool QueueUpdate(class TextureUpdateCommand* command);
    virtual bool QueueUpdate();

    virtual Texture* GetTexture(TextureManager* manager);
    virtual void GetUVGenMatrix(Matrix2x4* out, TextureManager* manager);
    virtual void GetUVNormMatrix(Matrix2x4* out, TextureManager* manager);
    // Flag 0: the texture is gone for good (dropped); 1: its device resources are (kept).
    virtual void TextureLost(unsigned flag);

    ImageUpdateSync* GetUpdateSync() const { return pUpdateSync; }
    // The texture currently linked, without a reference; null when none.
    Texture* PeekTexture() const { return __atomic_load_n(&pTexture, __ATOMIC_ACQUIRE); }

protected:
    // Swaps t (a reference the caller hands over, or null) in; the old texture is told and released.
    void ReplaceTexture(Texture* t);

    Texture* pTexture = nullptr; // one reference, exchanged atomically
    ImageUpdateSync* pUpdateSync;
    Matrix2x4* pInverseMatrix = nullptr;
};

} // namespace Lodestone::Render
