#pragma once
// The image behind a script bitmap: drawn like any other image, and a surface whose pixel operations
// are commands (render/drawable/DrawableCommands.h).
//
// Pixels live in a texture with a render target on it, and in a CPU copy that is valid only while the
// texture is mapped. An operation runs at once on the movie thread when the CPU copy is current and
// nobody else holds the image; otherwise it is recorded into the context's queue and runs on the
// render thread at the next capture (or at once there, when the caller needs a result).
//
// Threading: constructors, the public operations and AddCommand on the movie thread; the render
// target, the texture, the executors and the destructor on the render thread. The queue lock guards
// State, the modified-list links, the mapping and the fence. The last Release hands the image to the
// render thread. Errors: none reported beyond the results of the reading operations; refused
// arguments record nothing; an operation dropped for want of memory or of a running render loop is
// logged, changes nothing and leaves its result at its initial value.
#include "render/Cxform.h"
#include "render/Matrix2x4.h"
#include "render/RenderTarget.h"
#include "render/ThreadCommand.h"
#include "render/image/Image.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Render
{

class DrawableImageContext;
class DrawableCommandQueue;
class DrawableCommand;
class Fence;
class Filter;
class RenderSync;
class TreeNode;

inline constexpr uint32_t ImageType_Drawable = 6;
// Images of this type never lend their texture to a drawable image over them.
inline constexpr uint32_t ImageType_NoDelegateTexture = 7;

enum DrawableImageState : uint32_t
{
    DIS_Mapped = 0x01,      // the CPU copy is the texture's, writable
    DIS_MappedRead = 0x02,  // the CPU copy is valid for reading (alone: the delegate's pixels)
    DIS_CpuModified = 0x08, // in the queue's CPU-modified list
    DIS_GpuModified = 0x10, // in the queue's GPU-modified list
    DIS_Disposed = 0x20,
};

struct ImagePoint
{
    int32_t x = 0, y = 0;
    bool operator==(const ImagePoint& o) const = default;
};

// Where GetPixels puts pixels and where SetPixels takes them from: byte arrays and vectors both serve.
class DrawablePixelSink
{
public:
    virtual ~DrawablePixelSink() = default;
    virtual void Append(uint32_t color) = 0;
};

class DrawablePixelSource
{
public:
    virtual ~DrawablePixelSource() = default;
    virtual uint64_t GetCount() const = 0;
    virtual uint32_t Next() = 0;
};

class DrawableImage final : public Image
{
public:
    DrawableImage(uint32_t format, ImageSize size, bool transparent, uint32_t fillColor,
                  DrawableImageContext* context);
    DrawableImage(bool transparent, Image* delegate, DrawableImageContext* context);
    ~DrawableImage() override;

    // At zero: destroyed on the render thread when there is one and this is another thread.
    void Release() override;

    uint32_t GetImageType() const override { return ImageType_Drawable; }
    uint32_t GetFormat() const override { return Format; }
    ImageSize GetSize() const override { return {Width, Height}; }
    unsigned GetMipmapCount() const override { return 1; }
    Image* GetUnderlyingImage() override { return this; }
    uint32_t GetUse() const override { return 0; }
    Texture* GetTexture(TextureManager* manager) override;
    void TextureLost(unsigned reason) override;
    RenderTarget* GetRenderTarget() const { return pRenderTarget.GetPtr(); }

    // The script operations. Rectangles are {x1, y1, x2, y2} with right and bottom exclusive.
    void ApplyFilter(Image* source, const ImageRect& sourceRect, int32_t dx, int32_t dy, Filter* filter);
    void ColorTransform(const ImageRect& rect, const Cxform& cx);
    void Compare(Image* other, Image* second);
    void CopyChannel(Image* source, const ImageRect& sourceRect, int32_t dx, int32_t dy,
                     uint32_t sourceChannel, uint32_t destChannel);
    void CopyPixels(Image* source, const ImageRect& sourceRect, int32_t dx, int32_t dy, Image* alphaImage,
                    const ImageRect* alphaPoint, bool mergeAlpha);
    void Dispose();
    void DrawImage(Image* source, const Matrix2x4& m, const Cxform& cx, uint32_t blendMode,
                   const ImageRect* clip);
    void DrawTree(TreeNode* node, const Matrix2x4& m, const Cxform& cx, uint32_t blendMode,
                  const ImageRect* clip);
    void FillRect(const ImageRect& rect, uint32_t color);
    void FloodFill(int32_t x, int32_t y, uint32_t color);
    void GetColorBoundsRect(ImageRect* out, uint32_t mask, uint32_t color, bool findColor);
    uint32_t GetPixel32(int32_t x, int32_t y)
    {
        if (pShadow && uint32_t(x) < Width && uint32_t(y) < Height)
            return pShadow[size_t(y) * Width + uint32_t(x)];
        return GetPixel32Slow(x, y);
    }
    uint32_t GetPixel(int32_t x, int32_t y) { return GetPixel32(x, y) & 0x00FFFFFFu; }
    bool GetPixels(DrawablePixelSink* out, const ImageRect& rect);
    void Histogram(const ImageRect* rect, uint32_t (*out)[256]);
    bool HitTestRect(int32_t fx, int32_t fy, const ImageRect& rect, uint32_t threshold);
    bool HitTestImage(Image* second, int32_t fx, int32_t fy, int32_t sx, int32_t sy, uint32_t firstThreshold,
                      uint32_t secondThreshold);
    void Merge(Image* source, const ImageRect& sourceRect, int32_t dx, int32_t dy, uint32_t red,
               uint32_t green, uint32_t blue, uint32_t alpha);
    void Noise(uint32_t seed, uint32_t low, uint32_t high, uint32_t channels, bool grayScale);
    void PaletteMap(Image* source, const ImageRect& sourceRect, int32_t dx, int32_t dy, const uint32_t* red,
                    const uint32_t* green, const uint32_t* blue, const uint32_t* alpha);
    void PerlinNoise(float baseX, float baseY, uint32_t octaves, uint32_t seed, bool stitch, bool fractal,
                     uint32_t channels, bool grayScale, const PointF* offsets, uint32_t offsetCount);
    uint32_t PixelDissolve(Image* source, const ImageRect& sourceRect, int32_t dx, int32_t dy, uint32_t seed,
                           uint32_t pixelCount, uint32_t fillColor);
    void Scroll(int32_t dx, int32_t dy);
    void SetPixel32(int32_t x, int32_t y, uint32_t color)
    {
        // An opaque image stays opaque, as the command's write keeps it.
        if (pShadow && uint32_t(x) < Width && uint32_t(y) < Height)
            return ShadowWrite(x, y, Transparent ? color : color | 0xFF000000u);
        SetPixel32Slow(x, y, color);
    }
    void SetPixel(int32_t x, int32_t y, uint32_t color);
    bool SetPixels(const ImageRect& rect, DrawablePixelSource* source);
    uint32_t Threshold(Image* source, const ImageRect& sourceRect, int32_t dx, int32_t dy, uint32_t operation,
                       uint32_t threshold, uint32_t color, uint32_t mask, bool copySource);
    // The rectangle widened by what the filter draws around it.
    static void CalcFilterRect(RectF* out, const ImageRect& rect, const Filter* filter);

    // Runs the command at once when it can, else records it (waiting for it when the caller needs its
    // result). False when it was dropped unrun (logged by the queue): the image keeps its pixels and a
    // result its initial value. Defined with the commands.
    template <class C>
    bool AddCommand(C& command);

    // Used by the queue, the commands and the executors.
    bool IsMapped() const
    {
        return (State.load(std::memory_order_relaxed) & (DIS_Mapped | DIS_MappedRead)) != 0;
    }
    // Mapped well enough for a command: writers need the texture's own copy.
    bool IsMappedFor(bool readOnly) const
    {
        const uint32_t s = State.load(std::memory_order_relaxed);
        return readOnly ? (s & (DIS_Mapped | DIS_MappedRead)) != 0 : (s & DIS_Mapped) != 0;
    }
    using Image::Map;
    bool Map(bool readOnly);
    // True when it was mapped.
    bool Unmap() override;
    void UploadCPUChanges(HAL* hal);
    void ReadBackGPUChanges(HAL* hal);
    // Waits for the last GPU work on the image when called on the render thread.
    ImageData* GetCPUData(bool renderThread);
    // queueLocked: the caller holds the queue lock.
    void SetCPUModified(bool queueLocked = false);
    void SetGPUModified();
    bool EnsureRenderTarget(HAL* hal);
    bool CreateTexture(HAL* hal, TextureManager* manager);
    // A CPU view of image for the executors: a drawable image's mapped copy or a raw image's data.
    static bool MapSourceImage(ImageData* out, Image* image);
    // The fence of the last GPU work (render thread), and whether it may still be pending as far as
    // the movie thread can tell (no device query: only what the render sync has published).
    void SetFence(Fence* fence);
    bool IsFencePendingPublished() const;

    uint32_t GetState() const { return State.load(std::memory_order_relaxed); }
    void SetDisposed() { State.fetch_or(DIS_Disposed, std::memory_order_relaxed); }
    bool IsTransparent() const { return Transparent; }
    Image* GetDelegate() const { return pDelegate.GetPtr(); }
    DrawableImageContext* GetContext() const { return pContext.GetPtr(); }
    DrawableCommandQueue* GetQueue() const { return pQueue.GetPtr(); }
    // The render interfaces of the context (its overrides applied).
    ThreadCommandQueue::Interfaces GetRenderInterfaces() const;

private:
    friend class DrawableCommandQueue;

    void Initialize(uint32_t format, ImageSize size, DrawableImageContext* context);
    void RecordClear(uint32_t color);
    // Fences belong to the render thread (or to the one thread when there is none).
    bool OnRenderThread() const;
    // Waits for the fence of the last GPU work (render thread), unless the device cannot wait for it now.
    void WaitForGPU();
    // The movie thread's copy of the pixels for runs of single-pixel calls (which then take no lock):
    // made once the image has taken enough of them at once, written back with one SetPixels before any
    // other command or a capture, and dropped then.
    void NotePixelCall();
    void ShadowWrite(int32_t x, int32_t y, uint32_t value)
    {
        pShadow[size_t(y) * Width + uint32_t(x)] = value;
        ShadowWritten = true;
    }
    // Writes the copy back when it was written to, and drops it (movie thread). Whole images: a copy is
    // made only after a run of calls as long as a 64th of the image, which pays for both passes.
    void FlushShadow();
    uint32_t GetPixel32Slow(int32_t x, int32_t y);
    void SetPixel32Slow(int32_t x, int32_t y, uint32_t color);

    uint32_t Format = 0;
    uint32_t Width = 0, Height = 0;
    std::atomic<uint32_t> State{0};
    bool Transparent = false;
    Fence* pFence = nullptr;
    RenderSync* pFenceSync = nullptr;
    uint64_t FenceSequence = 0;
    Ptr<DrawableCommandQueue> pQueue;
    ImageData CpuData;
    Ptr<DrawableImage> pNextCpuModified;
    Ptr<DrawableImage> pNextGpuModified;
    uint32_t* pShadow = nullptr; // movie thread, with the three below
    bool ShadowWritten = false;
    uint32_t PixelCallRun = 0;        // single-pixel calls run at once since the copy was last dropped
    Ptr<DrawableImage> pNextShadowed; // the queue's list of images with a copy
    Ptr<Image> pDelegate;
    Ptr<DrawableImageContext> pContext;
    Ptr<RenderTarget> pRenderTarget;
};

// Runs the destructor of an image on the render thread; dropped unrun, it destroys the image itself.
class DrawableImageReleaseCommand final : public ThreadCommand
{
public:
    explicit DrawableImageReleaseCommand(DrawableImage* image) : pImage(image) {}
    ~DrawableImageReleaseCommand() override;
    void Execute() override;

private:
    std::atomic<DrawableImage*> pImage;
};

} // namespace Lodestone::Render
