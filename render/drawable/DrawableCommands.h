#pragma once
// The commands of drawable images: every change to, and read of, a drawable image's pixels.
//
// A command is built on the caller's stack and then either run at once on the CPU or copied by value
// into a page of the context's queue, to run later on the render thread. Its class says whether the
// CPU can run it (0x01), whether the caller waits for it (0x10) and whether it only reads (0x20); the
// HAL adds whether the GPU runs it (0x02), draws it into the image's target (0x04) or needs no target
// (0x08). Copies take their own references; a queued draw command takes over its tree root instead,
// because entry counts belong to the movie thread and queued commands die on the render thread.
//
// Threading: built and copied on the movie thread, run and destroyed on the thread that executes
// them. Errors: none; a command that cannot run is dropped and its results keep their initial values.
#include "render/Filters.h"
#include "render/Primitive.h"
#include "render/drawable/DrawableCommandBase.h"
#include "render/drawable/DrawableImageContext.h"

#include <cassert>
#include <cstdint>
#include <new>
#include <type_traits>

namespace Lodestone::Render
{

// The destination pixels a source command changes (half-open) and the offset of the destination from
// the source (source pixel = destination pixel - offset). The offset is 64-bit: a far point minus a far
// rectangle corner leaves the 32-bit range.
struct DrawableDestRect
{
    ImageRect Rect;
    int64_t OffsetX = 0, OffsetY = 0;
};

// The render-queue items the filter command pushes around its draw: a blend of mode 16, and the
// filter set with the area's matrix.
using BlendPrimitive = BlendItem;
using FilterPrimitive = FilterItem;

// What the shared GPU path hands a source command's own drawing step: the images read with their
// textures (an absent image leaves its slot null and its matrix the identity; an image without a
// texture stops the command) and the texture matrices, which map the unit square onto the texels
// under the destination rectangle.
struct DrawableHALSources
{
    static constexpr unsigned MaxImages = 3;
    Image* Images[MaxImages] = {};
    Texture* Textures[MaxImages] = {};
    Matrix2F TextureMatrices[MaxImages];
    unsigned Count = 0;
    DrawableDestRect Dest;
    bool TempTarget = false; // drawing into a temporary target of the rectangle's size
};

// The commands that read a rectangle of a source image into the destination at a point.
class DrawableSourceCommand : public DrawableCommand
{
public:
    DrawableSourceCommand(DrawableImage* image, Image* source, const ImageRect& sourceRect, int32_t dx,
                          int32_t dy)
        : DrawableCommand(image), pSource(source), SourceRect(sourceRect), DestX(dx), DestY(dy)
    {
    }
    unsigned GetSourceImages(Image** out) const override
    {
        out[0] = pSource.GetPtr();
        return 1;
    }
    // Whether the GPU path must copy its own destination first (it reads what it writes).
    virtual bool NeedsTempTarget() const { return false; }
    // Where the GPU path reads, as the texel under the destination rectangle's top-left corner: the
    // destination first when it needs a copy of it, then the source.
    virtual unsigned GetSourceOrigins(Image** images, ImagePoint* origins,
                                      const DrawableDestRect& dest) const;
    // The command's own drawing step on the GPU, into the current target; false when it drew nothing
    // (then a temporary target is not copied back over the destination).
    virtual bool DrawOnHAL(HAL* hal, const DrawableHALSources& sources)
    {
        (void)hal, (void)sources;
        return false;
    }
    // The one GPU execution of every source command.
    void ExecuteHW(HAL* hal) final;
    // The source rectangle clipped to the source (sources[0]; null counts as 0 x 0) and moved to the
    // destination point, clipped to destSize; false when nothing is left.
    virtual bool ComputeDestRect(ImageSize destSize, ImageData* const* sources, DrawableDestRect* out) const;

    Ptr<Image> pSource;
    ImageRect SourceRect;
    int32_t DestX, DestY;
};

class CreateTextureCommand final : public DrawableCommandImpl<CreateTextureCommand, DICT_CreateTexture, 0x00>
{
public:
    using DrawableCommandImpl::DrawableCommandImpl;
    void ExecuteHW(HAL* hal) override;
};

class ClearCommand final : public DrawableCommandImpl<ClearCommand, DICT_Clear, DCC_CPU>
{
public:
    ClearCommand(DrawableImage* image, uint32_t color) : DrawableCommandImpl(image), Color(color) {}
    void ExecuteHW(HAL* hal) override;
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    uint32_t Color;
};

class ApplyFilterCommand final
    : public DrawableCommandImpl<ApplyFilterCommand, DICT_ApplyFilter, 0x00, DrawableSourceCommand>
{
public:
    ApplyFilterCommand(DrawableImage* image, Image* source, const ImageRect& rect, int32_t dx, int32_t dy,
                       Filter* filter)
        : DrawableCommandImpl(image, source, rect, dx, dy), pFilter(filter)
    {
    }
    unsigned GetSourceOrigins(Image** images, ImagePoint* origins,
                              const DrawableDestRect& dest) const override;
    bool DrawOnHAL(HAL* hal, const DrawableHALSources& sources) override;
    Ptr<Filter> pFilter;
};

class DrawCommand final : public DrawableCommandImpl<DrawCommand, DICT_Draw, 0x00>
{
public:
    // Takes over one entry reference of root.
    DrawCommand(DrawableImage* image, TreeRoot* root, const ImageRect* clip)
        : DrawableCommandImpl(image), pRoot(root), Clip(clip ? *clip : ImageRect()), HasClip(clip != nullptr)
    {
    }
    // The copy into a page takes the root over from the stack command.
    DrawCommand(DrawCommand& other)
        : DrawableCommandImpl(other), pRoot(other.pRoot), Clip(other.Clip), HasClip(other.HasClip)
    {
        other.pRoot = nullptr;
    }
    ~DrawCommand() override { assert(!pRoot && "a draw command's root must be handed to its context"); }
    void ExecuteHW(HAL* hal) override;
    void Discard() override { HandOverRoot(); }
    TreeRoot* GetRoot() const { return pRoot; }

    // Gives the root to the context, which releases it on the movie thread.
    void HandOverRoot();

    TreeRoot* pRoot;
    ImageRect Clip;
    bool HasClip;
};

class DisposeCommand final : public DrawableCommandImpl<DisposeCommand, DICT_Dispose, 0x00>
{
public:
    using DrawableCommandImpl::DrawableCommandImpl;
    void ExecuteHW(HAL* hal) override;
};

class CopyChannelCommand final
    : public DrawableCommandImpl<CopyChannelCommand, DICT_CopyChannel, DCC_CPU, DrawableSourceCommand>
{
public:
    CopyChannelCommand(DrawableImage* image, Image* source, const ImageRect& rect, int32_t dx, int32_t dy,
                       uint32_t sourceChannel, uint32_t destChannel)
        : DrawableCommandImpl(image, source, rect, dx, dy), SourceChannel(sourceChannel),
          DestChannel(destChannel)
    {
    }
    bool NeedsTempTarget() const override { return true; }
    bool DrawOnHAL(HAL* hal, const DrawableHALSources& sources) override;
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    uint32_t SourceChannel, DestChannel;
};

class CopyPixelsCommand final
    : public DrawableCommandImpl<CopyPixelsCommand, DICT_CopyPixels, DCC_CPU, DrawableSourceCommand>
{
public:
    CopyPixelsCommand(DrawableImage* image, Image* source, const ImageRect& rect, int32_t dx, int32_t dy,
                      Image* alphaImage, int32_t ax, int32_t ay, bool mergeAlpha)
        : DrawableCommandImpl(image, source, rect, dx, dy), pAlphaImage(alphaImage), AlphaX(ax), AlphaY(ay),
          MergeAlpha(mergeAlpha)
    {
    }
    unsigned GetSourceImages(Image** out) const override
    {
        out[0] = pSource.GetPtr();
        out[1] = pAlphaImage.GetPtr();
        return pAlphaImage ? 2 : 1;
    }
    // Only a copy that blends with what the destination holds reads it.
    bool NeedsTempTarget() const override;
    // Also clipped to the alpha image (sources[1]) placed by the alpha point, when there is one.
    bool ComputeDestRect(ImageSize destSize, ImageData* const* sources, DrawableDestRect* out) const override;
    // Destination, source and alpha image.
    unsigned GetSourceOrigins(Image** images, ImagePoint* origins,
                              const DrawableDestRect& dest) const override;
    bool DrawOnHAL(HAL* hal, const DrawableHALSources& sources) override;
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    Ptr<Image> pAlphaImage;
    int32_t AlphaX, AlphaY;
    bool MergeAlpha;
};

class ColorTransformCommand final
    : public DrawableCommandImpl<ColorTransformCommand, DICT_ColorTransform, DCC_CPU, DrawableSourceCommand>
{
public:
    ColorTransformCommand(DrawableImage* image, const ImageRect& rect, const Cxform& cx)
        : DrawableCommandImpl(image, image, rect, rect.x1, rect.y1), Cx(cx)
    {
    }
    bool NeedsTempTarget() const override { return true; }
    bool DrawOnHAL(HAL* hal, const DrawableHALSources& sources) override;
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    Cxform Cx;
};

// Source is the image compared with the destination's pixels, Second the other one; the script side
// records it on the fresh result image.
class CompareCommand final
    : public DrawableCommandImpl<CompareCommand, DICT_Compare, DCC_CPU, DrawableSourceCommand>
{
public:
    CompareCommand(DrawableImage* image, Image* source, Image* second)
        : DrawableCommandImpl(image, source, FullRect(image), 0, 0), pResult(second)
    {
    }
    unsigned GetSourceImages(Image** out) const override
    {
        out[0] = pSource.GetPtr();
        out[1] = pResult.GetPtr();
        return 2;
    }
    bool NeedsTempTarget() const override
    {
        return pImage.GetPtr() == pSource.GetPtr() ||
               static_cast<Image*>(pImage.GetPtr()) == pResult.GetPtr();
    }
    static ImageRect FullRect(const Image* image)
    {
        const ImageSize s = image->GetSize();
        return {0, 0, int32_t(s.Width), int32_t(s.Height)};
    }
    // The two compared images, both from their corner.
    unsigned GetSourceOrigins(Image** images, ImagePoint* origins,
                              const DrawableDestRect& dest) const override;
    bool DrawOnHAL(HAL* hal, const DrawableHALSources& sources) override;
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    Ptr<Image> pResult; // the second compared image
};

class FillRectCommand final : public DrawableCommandImpl<FillRectCommand, DICT_FillRect, DCC_CPU>
{
public:
    FillRectCommand(DrawableImage* image, const ImageRect& rect, uint32_t color)
        : DrawableCommandImpl(image), Rect(rect), Color(color)
    {
    }
    void ExecuteHW(HAL* hal) override;
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    ImageRect Rect;
    uint32_t Color;
};

class FloodFillCommand final : public DrawableCommandImpl<FloodFillCommand, DICT_FloodFill, DCC_CPU>
{
public:
    FloodFillCommand(DrawableImage* image, int32_t x, int32_t y, uint32_t color)
        : DrawableCommandImpl(image), X(x), Y(y), Color(color)
    {
    }
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    int32_t X, Y;
    uint32_t Color;
};

inline constexpr uint32_t DrawableReadCaps = DCC_CPU | DCC_Wait | DCC_ReadOnly;

class GetColorBoundsRectCommand final
    : public DrawableCommandImpl<GetColorBoundsRectCommand, DICT_GetColorBoundsRect, DrawableReadCaps>
{
public:
    GetColorBoundsRectCommand(DrawableImage* image, uint32_t mask, uint32_t color, bool findColor,
                              ImageRect* result)
        : DrawableCommandImpl(image), Mask(mask), Color(color), FindColor(findColor), pResult(result)
    {
    }
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    uint32_t Mask, Color;
    bool FindColor;
    ImageRect* pResult;
};

class GetPixel32Command final
    : public DrawableCommandImpl<GetPixel32Command, DICT_GetPixel32, DrawableReadCaps>
{
public:
    GetPixel32Command(DrawableImage* image, int32_t x, int32_t y, uint32_t* result)
        : DrawableCommandImpl(image), X(x), Y(y), pResult(result)
    {
    }
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    int32_t X, Y;
    uint32_t* pResult;
};

class GetPixelsCommand final : public DrawableCommandImpl<GetPixelsCommand, DICT_GetPixels, DrawableReadCaps>
{
public:
    GetPixelsCommand(DrawableImage* image, const ImageRect& rect, DrawablePixelSink* sink, bool* result)
        : DrawableCommandImpl(image), Rect(rect), pSink(sink), pResult(result)
    {
    }
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    ImageRect Rect;
    DrawablePixelSink* pSink;
    bool* pResult;
};

class HistogramCommand final : public DrawableCommandImpl<HistogramCommand, DICT_Histogram, DrawableReadCaps>
{
public:
    HistogramCommand(DrawableImage* image, const ImageRect& rect, uint32_t (*counters)[256])
        : DrawableCommandImpl(image), Rect(rect), pCounters(counters)
    {
    }
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    ImageRect Rect;
    uint32_t (*pCounters)[256];
};

class HitTestCommand final : public DrawableCommandImpl<HitTestCommand, DICT_HitTest, DrawableReadCaps>
{
public:
    HitTestCommand(DrawableImage* image, Image* second, const ImageRect& rect, ImagePoint first,
                   ImagePoint secondPoint, uint32_t firstThreshold, uint32_t secondThreshold, bool* result)
        : DrawableCommandImpl(image), pSecond(second), Rect(rect), FirstPoint(first),
          SecondPoint(secondPoint), FirstThreshold(firstThreshold), SecondThreshold(secondThreshold),
          pResult(result)
    {
    }
    unsigned GetSourceImages(Image** out) const override
    {
        out[0] = pSecond.GetPtr();
        return pSecond ? 1 : 0;
    }
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    Ptr<Image> pSecond;
    ImageRect Rect;
    ImagePoint FirstPoint, SecondPoint;
    uint32_t FirstThreshold, SecondThreshold;
    bool* pResult;
};

class MergeCommand final
    : public DrawableCommandImpl<MergeCommand, DICT_Merge, DCC_CPU, DrawableSourceCommand>
{
public:
    MergeCommand(DrawableImage* image, Image* source, const ImageRect& rect, int32_t dx, int32_t dy,
                 uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
        : DrawableCommandImpl(image, source, rect, dx, dy), RedMultiplier(red), GreenMultiplier(green),
          BlueMultiplier(blue), AlphaMultiplier(alpha)
    {
    }
    bool NeedsTempTarget() const override { return true; }
    bool DrawOnHAL(HAL* hal, const DrawableHALSources& sources) override;
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    uint32_t RedMultiplier, GreenMultiplier, BlueMultiplier, AlphaMultiplier;
};

class NoiseCommand final : public DrawableCommandImpl<NoiseCommand, DICT_Noise, DCC_CPU>
{
public:
    NoiseCommand(DrawableImage* image, uint32_t seed, uint32_t low, uint32_t high, uint32_t channels,
                 bool gray)
        : DrawableCommandImpl(image), Seed(seed), Low(low), High(high), ChannelMask(channels), GrayScale(gray)
    {
    }
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    uint32_t Seed, Low, High, ChannelMask;
    bool GrayScale;
};

class PaletteMapCommand final
    : public DrawableCommandImpl<PaletteMapCommand, DICT_PaletteMap, DCC_CPU, DrawableSourceCommand>
{
public:
    static constexpr unsigned TableBytes = 4 * 256 * sizeof(uint32_t);

    // Tables red, green, blue, alpha (each may be null); without its block the command does nothing.
    PaletteMapCommand(DrawableImage* image, Image* source, const ImageRect& rect, int32_t dx, int32_t dy,
                      const uint32_t* const tables[4]);
    PaletteMapCommand(const PaletteMapCommand& other);
    ~PaletteMapCommand() override;
    bool NeedsTempTarget() const override { return pImage.GetPtr() == pSource.GetPtr(); }
    bool DrawOnHAL(HAL* hal, const DrawableHALSources& sources) override;
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;

    uint32_t* pTables; // 4 x 256 values
    uint32_t Present;  // 0x1 red, 0x2 green, 0x4 blue, 0x8 alpha
};

class PerlinNoiseCommand final : public DrawableCommandImpl<PerlinNoiseCommand, DICT_PerlinNoise, DCC_CPU>
{
public:
    static constexpr uint32_t MaxOffsets = 16;

    PerlinNoiseCommand(DrawableImage* image, float baseX, float baseY, uint32_t octaves, uint32_t seed,
                       bool stitch, bool fractal, uint32_t channels, bool gray, const PointF* offsets,
                       uint32_t offsetCount);
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    float BaseX, BaseY;
    uint32_t Octaves, Seed;
    bool Stitch, Fractal;
    uint32_t ChannelMask;
    bool GrayScale;
    PointF Offsets[MaxOffsets];
    uint32_t OffsetCount;
};

// The fields of a source command without its GPU operations: it has no GPU path.
class PixelDissolveCommand final
    : public DrawableCommandImpl<PixelDissolveCommand, DICT_PixelDissolve, DCC_CPU | DCC_Wait>
{
public:
    PixelDissolveCommand(DrawableImage* image, Image* source, const ImageRect& rect, int32_t dx, int32_t dy,
                         uint32_t seed, uint32_t pixelCount, uint32_t fillColor, uint32_t* result)
        : DrawableCommandImpl(image), pSource(source), SourceRect(rect), DestX(dx), DestY(dy), Seed(seed),
          PixelCount(pixelCount), FillColor(fillColor), pResult(result)
    {
    }
    unsigned GetSourceImages(Image** out) const override
    {
        out[0] = pSource.GetPtr();
        return 1;
    }
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    Ptr<Image> pSource;
    ImageRect SourceRect;
    int32_t DestX, DestY;
    uint32_t Seed, PixelCount, FillColor;
    uint32_t* pResult;
};

class SetPixelCommand final : public DrawableCommandImpl<SetPixelCommand, DICT_SetPixel, DCC_CPU>
{
public:
    SetPixelCommand(DrawableImage* image, int32_t x, int32_t y, uint32_t color, bool useAlpha)
        : DrawableCommandImpl(image), X(x), Y(y), Color(color), UseAlpha(useAlpha)
    {
    }
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    int32_t X, Y;
    uint32_t Color;
    bool UseAlpha;
};

class SetPixelsCommand : public DrawableCommandImpl<SetPixelsCommand, DICT_SetPixels, DCC_CPU | DCC_Wait>
{
public:
    SetPixelsCommand(DrawableImage* image, const ImageRect& rect, DrawablePixelSource* source, bool* result)
        : DrawableCommandImpl(image), Rect(rect), pSource(source), pResult(result)
    {
    }
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    ImageRect Rect;
    DrawablePixelSource* pSource;
    bool* pResult;
};

// The write-back of the movie thread's copy of a whole image (words of the image's width, row after
// row). It owns the words, so the caller need not wait for it: a capture flushes copies while it
// holds the movie context, which the render thread may be waiting for.
class SetPixelsFromCopyCommand final
    : public DrawableCommandImpl<SetPixelsFromCopyCommand, DICT_SetPixels, DCC_CPU, SetPixelsCommand>
{
public:
    // Takes over words (allocated with Memory::Alloc).
    SetPixelsFromCopyCommand(DrawableImage* image, uint32_t* words);
    // The copy into a page takes the words over from the stack command.
    SetPixelsFromCopyCommand(SetPixelsFromCopyCommand& other);
    ~SetPixelsFromCopyCommand() override;

private:
    class Rows final : public DrawablePixelSource
    {
    public:
        Rows(const uint32_t* words, uint32_t width, uint64_t count)
            : pWords(words), Width(width), Count(count)
        {
        }
        uint64_t GetCount() const override { return Count; }
        uint32_t Next() override { return pWords[At++]; }

        const uint32_t* pWords;
        uint32_t Width;
        uint64_t Count;
        uint64_t At = 0;
    };
    uint32_t* pWords;
    Rows Source;
};

class ScrollCommand final
    : public DrawableCommandImpl<ScrollCommand, DICT_Scroll, DCC_CPU, DrawableSourceCommand>
{
public:
    ScrollCommand(DrawableImage* image, int32_t dx, int32_t dy)
        : DrawableCommandImpl(image, image, CompareCommand::FullRect(image), dx, dy), Dx(dx), Dy(dy)
    {
    }
    bool NeedsTempTarget() const override { return true; }
    bool DrawOnHAL(HAL* hal, const DrawableHALSources& sources) override;
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    int32_t Dx, Dy;
};

class ThresholdCommand final
    : public DrawableCommandImpl<ThresholdCommand, DICT_Threshold, DCC_CPU | DCC_Wait, DrawableSourceCommand>
{
public:
    ThresholdCommand(DrawableImage* image, Image* source, const ImageRect& rect, int32_t dx, int32_t dy,
                     uint32_t operation, uint32_t threshold, uint32_t color, uint32_t mask, bool copySource,
                     uint32_t* result)
        : DrawableCommandImpl(image, source, rect, dx, dy), Operation(operation), Threshold(threshold),
          Color(color), Mask(mask), CopySource(copySource), pResult(result)
    {
    }
    bool NeedsTempTarget() const override { return CopySource; }
    void ExecuteSW(HAL* hal, ImageData* dest, ImageData** sources) override;
    uint32_t Operation, Threshold, Color, Mask;
    bool CopySource;
    uint32_t* pResult;
};

template <class C>
bool DrawableImage::AddCommand(C& command)
{
    static_assert(std::is_base_of_v<DrawableCommand, C>);
    DrawableCommandQueue* queue = pQueue.GetPtr();
    // Any other command may read or change what the movie thread's pixel copies hold.
    if (queue) queue->FlushShadows();
    // The caps of a final command class are known here; an unmapped image cannot run anything at once.
    const uint32_t caps = command.GetBaseCaps();
    if (queue && (caps & DCC_CPU) && IsMappedFor((caps & DCC_ReadOnly) != 0) &&
        queue->TryExecuteNow(command, this))
    {
        // A change run at once has marked the capture already (after the change, where it counts).
        if ((caps & DCC_ReadOnly) && pContext) pContext->SetMovieCapturePending();
        return true;
    }
    if (pContext) pContext->SetMovieCapturePending();
    void* storage = queue ? queue->AllocCommand(command.GetSize()) : nullptr;
    if (!storage)
    {
        command.Discard();
        if (queue) queue->NoteDroppedCommand();
        return false;
    }
    DrawableCommandQueue::Page* page = queue->Recorded.pLast;
    DrawableCommand* previous = page->pLastCommand;
    if (previous && previous->HoldsImageReference() && previous->GetImage() == command.GetImage())
        command.pImage.TakeCountFrom(previous->pImage);
    DrawableCommand* stored = command.CopyInto(storage);
    page->pLastCommand = stored;
    return !(caps & DCC_Wait) || queue->FlushAndWait();
}

} // namespace Lodestone::Render
