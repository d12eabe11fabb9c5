/*
 * Holds an image that script can draw into, keeping its pixels coherent between a CPU-mapped
 * texture and a GPU render target. Script operations build a command on the stack and pass it to
 * AddCommand; those that return a value give the command a pointer to a local and read it
 * afterwards. Map and Unmap change the state flags and CpuData under the queue's lock, and images
 * with fresh CPU or GPU changes are chained into lists headed in that queue. An image may start as
 * a wrapper over a delegate and gets a texture and target of its own only when EnsureRenderTarget
 * is called. Long runs of single-pixel calls ask the queue for a shadow copy, which FlushShadow
 * later records as one command.
 */
#include "render/drawable/DrawableImage.h"

#include "kernel/Thread.h"
#include "render/HAL.h"
#include "render/ShapeData.h"
#include "render/TextureManager.h"
#include "render/drawable/DrawableCommands.h"
#include "render/image/RawImage.h"
#include "render/tree/RenderSync.h"
#include "render/tree/States.h"
#include "render/tree/TreeNode.h"

#include <algorithm>
#include <cstring>

namespace Lodestone::Render
{

namespace
{
constexpr uint32_t DrawableTextureUse = 0x480;

// Doubles from 1 until it reaches v, so 0 gives 1, 64 stays 64 and 300 gives 512. The second loop
// test stops at the top bit: without it a v above 0x80000000 would shift p out to 0 and never
// finish.
uint32_t nextPowerOfTwo(uint32_t v)
{
    uint32_t p = 1;
    while (p < v && p < 0x80000000u)
        p <<= 1;
    return p;
}

// Copier handed to Decode when the bytes need no conversion. It ignores the palette and the last
// pointer, so source and destination must share one pixel layout.
void plainCopy(uint8_t* d, const uint8_t* s, uint64_t n, const ImagePalette*, void*)
{
    std::memcpy(d, s, size_t(n));
}
} // namespace

DrawableImage::DrawableImage(uint32_t format, ImageSize size, bool transparent, uint32_t fillColor,
                             DrawableImageContext* context)
    : Transparent(transparent)
{
    Initialize(format, size, context);
    // An opaque image stores full alpha whatever the caller passed: 0x00123456 is cleared as
    // 0xFF123456.
    if (!transparent) fillColor |= 0xFF000000u;
    // Recorded after Initialize, which may itself have queued the texture's creation; the clear
    // has to come behind that.
    RecordClear(fillColor);
}

// The delegate is stored before Initialize runs, because Initialize stops short of creating a
// texture when it finds one. Size and format are the delegate's; with a null delegate the format
// is 0 and the size a default one.
DrawableImage::DrawableImage(bool transparent, Image* delegate, DrawableImageContext* context)
    : Transparent(transparent), pDelegate(delegate), pContext(context)
{
    const ImageSize s = delegate ? delegate->GetSize() : ImageSize();
    Initialize(delegate ? delegate->GetFormat() : 0, s, context);
}

void DrawableImage::RecordClear(uint32_t color)
{
    ClearCommand command(this, color);
    AddCommand(command);
}

// Without a context this is a default set, so callers test the pointers and the thread id they
// take from it.
ThreadCommandQueue::Interfaces DrawableImage::GetRenderInterfaces() const
{
    return pContext ? pContext->GetRenderInterfaces() : ThreadCommandQueue::Interfaces();
}

// Runs from the constructors and again from EnsureRenderTarget when a delegate is given up, so it
// resets the target and list links as well as filling in the fields.
void DrawableImage::Initialize(uint32_t format, ImageSize size, DrawableImageContext* context)
{
    // The context must be in place before GetRenderInterfaces, which reads it.
    pContext.SetPtr(context);
    pRenderTarget.Clear();
    const ThreadCommandQueue::Interfaces ri = GetRenderInterfaces();
    Format = format;
    Width = size.Width;
    Height = size.Height;
    pNextCpuModified.Clear();
    pNextGpuModified.Clear();
    pQueue.SetPtr(context ? context->GetQueue() : nullptr);
    // A wrapped delegate supplies the pixels for now, so no texture is made until something needs
    // to write.
    if (pDelegate) return;
    // The texture is made at once where this thread may do so; otherwise a command carries the
    // creation to where it can run.
    if (ri.pTextureManager && ri.pTextureManager->CanCreateTextureCurrentThread())
        CreateTexture(ri.pHAL, ri.pTextureManager);
    else
    {
        CreateTextureCommand command(this);
        AddCommand(command);
    }
}

// Unmapping comes first, while the texture, the queue and its lock are still held. The queue
// reference is let go only after the other pointers.
DrawableImage::~DrawableImage()
{
    if (IsMapped())
    {
        // The queue may be gone with its context at the very end; the lock then guards nothing shared.
        if (pQueue)
        {
            Lock::Locker lock(&pQueue->GetQueueLock());
            if (Texture* t = PeekTexture()) t->Unmap();
        }
        else if (Texture* t = PeekTexture())
            t->Unmap();
        State.fetch_and(~uint32_t(DIS_Mapped | DIS_MappedRead));
    }
    pRenderTarget.Clear();
    pContext.Clear();
    pDelegate.Clear();
    pNextGpuModified.Clear();
    pNextCpuModified.Clear();
    pNextShadowed.Clear();
    // Pixels written only to the shadow are dropped with it here; nothing is recorded for a dying
    // image.
    Memory::Free(pShadow);
    CpuData.Clear();
    pQueue.Clear();
    if (pFence) pFence->Release();
}

// Drops one reference, and the last one destroys the image on the render thread if there is one to
// send it to. ExchangeAdd returns the count before the change, so 1 means this was the last.
void DrawableImage::Release()
{
    if (AtomicOps::ExchangeAdd(&RefCount, -1) != 1) return;
    pDelegate.Clear();
    const ThreadCommandQueue::Interfaces ri = GetRenderInterfaces();
    ThreadCommandQueue* queue = pContext ? pContext->GetThreadQueue() : nullptr;
    // With no queue, no known render thread, or when already on that thread, the image is deleted
    // directly below.
    if (queue && ri.RenderThreadId && ri.RenderThreadId != Thread::GetCurrentThreadId())
    {
        Ptr<ThreadCommand> command;
        // The command now owns the image and deletes it when run or when destroyed. If no command
        // could be made, control falls through to the direct delete.
        command.Adopt(new DrawableImageReleaseCommand(this));
        if (command)
        {
            queue->QueueRenderCommand(command);
            return;
        }
    }
    delete this;
}

DrawableImageReleaseCommand::~DrawableImageReleaseCommand()
{
    // Dropped unrun by a render loop that stopped: nobody else will.
    if (DrawableImage* image = pImage.exchange(nullptr)) delete image;
}

// The exchange leaves null behind, so the destructor that follows finds nothing and the image is
// deleted exactly once.
void DrawableImageReleaseCommand::Execute()
{
    if (DrawableImage* image = pImage.exchange(nullptr)) delete image;
}

// A disposed image has no texture. Otherwise a delegate answers for itself unless its type is 0 or
// ImageType_NoDelegateTexture, in which case the image's own texture is used.
Texture* DrawableImage::GetTexture(TextureManager* manager)
{
    if (GetState() & DIS_Disposed) return nullptr;
    if (Image* d = pDelegate.GetPtr())
    {
        const uint32_t type = d->GetImageType();
        if (type != 0 && type != ImageType_NoDelegateTexture)
            return manager ? d->GetTexture(manager) : d->PeekTexture();
    }
    return PeekTexture();
}

// For reason 1 only the render target goes. The next EnsureRenderTarget sees it missing and builds
// another, over the image's own texture if it still has one.
void DrawableImage::TextureLost(unsigned reason)
{
    if (reason == 1) pRenderTarget.Clear();
}

// ---- Mapping and coherence

bool DrawableImage::Map(bool readOnly)
{
    if (!pQueue) return false;
    // The texture is read back below: after the GPU's last work on it, which not every device's read
    // waits for (a draw through a target bound no longer can still be running).
    if (!IsMappedFor(readOnly) && OnRenderThread()) WaitForGPU();
    // The lock has to be re-entrant: EnsureRenderTarget, called below, takes it again and may call
    // back into Map.
    Lock::Locker lock(&pQueue->GetQueueLock());
    // Tested again because the first test ran without the lock and another thread may have mapped
    // the image since.
    if (IsMappedFor(readOnly)) return true;
    if (!pContext) return false;
    // A reader can use the delegate's pixels directly, with no texture of its own. Only
    // DIS_MappedRead is set then, which later tells Unmap that there is no texture to unmap. If
    // the delegate cannot be viewed this way, the reader goes on to the texture path like a
    // writer.
    if (readOnly && pDelegate && MapSourceImage(&CpuData, pDelegate.GetPtr()))
    {
        State.fetch_or(DIS_MappedRead);
        return true;
    }
    // A writer never writes into the delegate's pixels: its read view goes first.
    if (GetState() & DIS_MappedRead)
    {
        CpuData.Clear();
        State.fetch_and(~uint32_t(DIS_MappedRead));
    }
    // This gives up the delegate and copies its pixels into a texture owned by this image, so that
    // there is something to map.
    if (pDelegate && !EnsureRenderTarget(nullptr)) return false;
    Texture* t = PeekTexture();
    if (!t || !t->Map(&CpuData, 0, 0)) return false;
    // Both bits are set even for a read-only request, because the texture itself is mapped here.
    State.fetch_or(DIS_Mapped | DIS_MappedRead);
    return true;
}

// Ends either kind of mapping. DIS_Mapped means the texture is mapped and must be unmapped; with
// DIS_MappedRead alone only the view in CpuData is cleared. Returns false if nothing was mapped.
bool DrawableImage::Unmap()
{
    if (!pQueue) return false;
    Lock::Locker lock(&pQueue->GetQueueLock());
    if (!IsMapped()) return false;
    if (Texture* t = PeekTexture(); t && (GetState() & DIS_Mapped)) t->Unmap();
    CpuData.Clear();
    State.fetch_and(~uint32_t(DIS_Mapped | DIS_MappedRead));
    return true;
}

// Carries CPU writes to the GPU side. The unmap comes first so that the writes have ended before
// the target is refreshed from the texture; without a target the unmap is all there is to do.
void DrawableImage::UploadCPUChanges(HAL* hal)
{
    Texture* t = PeekTexture();
    if (!t) return;
    Unmap();
    if (pRenderTarget) t->RefreshTargetFromTexture(hal);
}

// The opposite direction to UploadCPUChanges: the texture is refreshed from the target, so any CPU
// mapping of it must end first.
void DrawableImage::ReadBackGPUChanges(HAL* hal)
{
    Texture* t = PeekTexture();
    if (!t) return;
    Unmap();
    if (!pRenderTarget) return;
    t->RefreshCopyFromTarget();
    // The fence marks the copy just issued, so that WaitForGPU can hold back a later Map until the
    // texture has its new pixels.
    if (RenderSync* sync = hal ? hal->GetRenderSync() : nullptr) SetFence(sync->InsertFence(2));
}

// Swaps the fence under the queue lock, so pQueue must be set. The new fence gains its reference
// before the old one loses its own, which keeps the object alive when the same fence is set twice.
void DrawableImage::SetFence(Fence* fence)
{
    if (fence) fence->AddRef();
    Fence* old;
    {
        Lock::Locker lock(&pQueue->GetQueueLock());
        old = pFence;
        pFence = fence;
        const FenceRecord* record = fence ? fence->GetRecord() : nullptr;
        // Owner and sequence are copied out so that IsFencePendingPublished can answer without
        // following pFence.
        pFenceSync = record ? record->pOwner : nullptr;
        FenceSequence = record ? record->Sequence : 0;
    }
    if (old) old->Release();
}

bool DrawableImage::IsFencePendingPublished() const
{
    return pFenceSync && !pFenceSync->IsPublishedPassed(FenceSequence);
}

// An id of 0 means no render thread is known, as with no context; the caller then counts as being
// on it.
bool DrawableImage::OnRenderThread() const
{
    const uint32_t id = GetRenderInterfaces().RenderThreadId;
    return id == 0 || id == Thread::GetCurrentThreadId();
}

void DrawableImage::WaitForGPU()
{
    if (!pFence || !pFence->HasFence() || !pFence->IsPending(2)) return;
    // A fence not yet issued is issued by the first wait, which answers false. A second false is a device
    // that cannot wait for it now (a deferred context, an open frame it may not end): asking again would
    // never end.
    for (int tries = 0; tries < 2 && !pFence->Wait(2); ++tries)
    {
    }
}

// Hands out CpuData whether or not it is mapped, so callers map first. Only the render thread asks
// for the GPU wait.
ImageData* DrawableImage::GetCPUData(bool renderThread)
{
    if (renderThread) WaitForGPU();
    return &CpuData;
}

// Puts the image on the queue's list of CPU-modified images, once. queueLocked says that the
// caller already holds the queue lock, which makes the early flag test reliable.
void DrawableImage::SetCPUModified(bool queueLocked)
{
    if (pContext) pContext->SetMovieCapturePending();
    if (!pQueue) return;
    // Under the lock the flag is exact: an image already listed needs no second take.
    if (queueLocked && (GetState() & DIS_CpuModified)) return;
    Lock::Locker lock(&pQueue->GetQueueLock());
    if (GetState() & DIS_CpuModified) return;
    State.fetch_or(DIS_CpuModified);
    // Pushes at the head: with A listed, marking B gives B -> A. The flag test above matters,
    // since pushing the head image again would link it to itself and lose the rest.
    pNextCpuModified = std::move(pQueue->pCpuModifiedHead);
    pQueue->pCpuModifiedHead.SetPtr(this);
}

void DrawableImage::SetGPUModified()
{
    if (pContext) pContext->SetMovieCapturePending();
    if (!pQueue) return;
    Lock::Locker lock(&pQueue->GetQueueLock());
    if (GetState() & DIS_GpuModified) return;
    State.fetch_or(DIS_GpuModified);
    pNextGpuModified = std::move(pQueue->pGpuModifiedHead);
    pQueue->pGpuModifiedHead.SetPtr(this);
    // Stored last and with release order, so a thread that reads true with acquire order also sees
    // the list linked above.
    pQueue->GpuModifiedListed.store(true, std::memory_order_release);
}

// Makes the texture and then the target over it. Success means having a target, so with a null hal
// the texture is still replaced but the result is false.
bool DrawableImage::CreateTexture(HAL* hal, TextureManager* manager)
{
    if (!manager) return false;
    // An empty image still gets a texture of at least 1 by 1.
    ImageSize size{Width ? Width : 1, Height ? Height : 1};
    manager->GetDrawableFormat();
    // If the size is refused, both sides are rounded up: 300 by 200 becomes 512 by 256. Width and
    // Height keep the image's own size, so the texture can be larger than the image.
    if (!manager->AcceptsTextureSize(size, DrawableTextureUse))
        size = {nextPowerOfTwo(size.Width), nextPowerOfTwo(size.Height)};
    ImageBase* source = pDelegate ? static_cast<ImageBase*>(pDelegate.GetPtr()) : this;
    Texture* t = manager->CreateTexture(Format, 1, size, DrawableTextureUse, source);
    if (!t) return false;
    ReplaceTexture(t);
    Ptr<RenderTarget> target;
    if (hal) target.Adopt(hal->CreateRenderTarget(t, false));
    pRenderTarget = std::move(target);
    return bool(pRenderTarget);
}

// Makes sure there is a target to draw into and returns true at once if there is one. An image
// with its own texture only gets a target over it; one that wraps a delegate is turned into an
// independent image holding a copy of the delegate's pixels.
bool DrawableImage::EnsureRenderTarget(HAL* hal)
{
    if (!pQueue) return false;
    Lock::Locker lock(&pQueue->GetQueueLock());
    if (pRenderTarget) return true;
    const ThreadCommandQueue::Interfaces ri = GetRenderInterfaces();
    if (!hal) hal = ri.pHAL;
    if (!hal) return false;
    TextureManager* manager = ri.pTextureManager ? ri.pTextureManager : hal->GetTextureManager();
    Ptr<Image> delegate;
    Texture* delegateTexture = nullptr;
    if (Texture* own = PeekTexture())
    {
        Ptr<RenderTarget> target;
        target.Adopt(hal->CreateRenderTarget(own, false));
        pRenderTarget = std::move(target);
        if (!pRenderTarget) return false;
    }
    else if (pDelegate)
    {
        if (!manager) return false;
        const ImageSize size = pDelegate->GetSize();
        // Fetched while pDelegate is still set; it decides below between a copy on the GPU and a
        // decode on the CPU.
        if (Image* under = pDelegate->GetUnderlyingImage()) delegateTexture = under->GetTexture(manager);
        // The read view of the delegate's pixels must not outlive it.
        if (GetState() & DIS_MappedRead)
        {
            CpuData.Clear();
            State.fetch_and(~uint32_t(DIS_Mapped | DIS_MappedRead));
        }
        // Moving the pointer out empties pDelegate, so Initialize no longer stops at its delegate
        // test, while the local reference keeps the delegate alive until its pixels are copied.
        delegate = std::move(pDelegate);
        Initialize(manager->GetDrawableFormat(), size, pContext.GetPtr());
        // Initialize may only have queued the creation, but the copy below needs the target now.
        if (!pRenderTarget) CreateTexture(hal, manager);
    }
    if (!pRenderTarget) return false;
    if (delegateTexture)
    {
        // The delegate's pixels into the new target on the GPU.
        const bool hadFrame = hal->checkState(HS_InFrame);
        const bool hadScene = hal->checkState(HS_InScene);
        if (!hadFrame) hal->BeginFrame();
        // The copy gets a scene of its own. A scene that was open is closed here and a new one
        // begun at the end, and a frame is ended only if it was begun here, so the caller finds
        // the same state.
        if (hadScene) hal->EndScene();
        hal->BeginScene();
        const ImageSize ts = pRenderTarget->GetBufferSize();
        hal->PushRenderTarget(pRenderTarget.GetPtr(), 2, RectF{0, 0, float(ts.Width), float(ts.Height)},
                              Color());
        Matrix2F position;
        if (MatrixState* ms = hal->GetMatrixState())
            position = ms->GetViewportMatrix(int32_t(ts.Width), int32_t(ts.Height));
        const ImageSize texSize = delegateTexture->GetSize();
        Matrix2F texMatrix;
        // Scales by target size over texture size, so pixels are not stretched when the target was
        // rounded up. For a 512-wide target and a 300-wide texture the factor is about 1.707, and
        // column 300 lands on 300 / 512 * 1.707 = 1, the texture's right edge.
        texMatrix.M[0][0] = texSize.Width ? float(ts.Width) / float(texSize.Width) : 1.0f;
        texMatrix.M[1][1] = texSize.Height ? float(ts.Height) / float(texSize.Height) : 1.0f;
        hal->applyBlendMode(16, true, true);
        hal->DrawableCopyback(delegateTexture, position, texMatrix, ~0u);
        hal->PopRenderTarget(2);
        // Brings the copied pixels back to the texture as well and sets the fence, still inside
        // the scene.
        ReadBackGPUChanges(hal);
        hal->EndScene();
        if (hadScene) hal->BeginScene();
        if (!hadFrame) hal->EndFrame();
    }
    else if (delegate && Map(false))
    {
        // With no delegate texture the pixels are decoded straight into the mapped texture.
        // Map(false) does not come back here, as pDelegate is already empty.
        delegate->Decode(GetCPUData(true), plainCopy, nullptr);
        Unmap();
    }
    return true;
}

// Fills out with the pixels of another image, for drawable and raw images only. False sends Map on
// to a texture of its own.
bool DrawableImage::MapSourceImage(ImageData* out, Image* image)
{
    if (!out || !image) return false;
    if (image->GetImageType() == ImageType_Drawable)
    {
        auto* d = static_cast<DrawableImage*>(image);
        // A source that was not mapped is mapped for reading here and left mapped on return.
        if (!d->IsMapped() && !d->Map(true)) return false;
        return out->InitializeFromLevel(*d->GetCPUData(false), 0, 0);
    }
    if (image->GetImageType() == ImageType_Raw)
    {
        auto* raw = static_cast<RawImage*>(image->GetUnderlyingImage());
        const uint32_t code = raw ? raw->GetImageData().GetFormat() & ImageFormat_CodeMask : 0;
        // Raw pixels are taken only in the two four-channel, 8-bit layouts.
        if (code != Image_R8G8B8A8 && code != Image_B8G8R8A8) return false;
        return out->CopyFrom(raw->GetImageData());
    }
    return false;
}

// The area a filter touches: the rectangle as floats, grown by the filter's reach. A null filter
// leaves it as it was.
void DrawableImage::CalcFilterRect(RectF* out, const ImageRect& rect, const Filter* filter)
{
    RectF r{float(rect.x1), float(rect.y1), float(rect.x2), float(rect.y2)};
    if (filter) ExpandBoundsByFilter(filter, &r);
    if (out) *out = r;
}

// ---- Script operations

void DrawableImage::ApplyFilter(Image* source, const ImageRect& sourceRect, int32_t dx, int32_t dy,
                                Filter* filter)
{
    ApplyFilterCommand command(this, source, sourceRect, dx, dy, filter);
    AddCommand(command);
}

void DrawableImage::ColorTransform(const ImageRect& rect, const Cxform& cx)
{
    ColorTransformCommand command(this, rect, cx);
    AddCommand(command);
}

void DrawableImage::Compare(Image* other, Image* second)
{
    CompareCommand command(this, other, second);
    AddCommand(command);
}

void DrawableImage::CopyChannel(Image* source, const ImageRect& sourceRect, int32_t dx, int32_t dy,
                                uint32_t sourceChannel, uint32_t destChannel)
{
    CopyChannelCommand command(this, source, sourceRect, dx, dy, sourceChannel, destChannel);
    AddCommand(command);
}

void DrawableImage::CopyPixels(Image* source, const ImageRect& sourceRect, int32_t dx, int32_t dy,
                               Image* alphaImage, const ImageRect* alphaPoint, bool mergeAlpha)
{
    // Only the top-left corner of alphaPoint is used; without one the alpha image is read from 0,
    // 0.
    CopyPixelsCommand command(this, source, sourceRect, dx, dy, alphaImage, alphaPoint ? alphaPoint->x1 : 0,
                              alphaPoint ? alphaPoint->y1 : 0, mergeAlpha);
    AddCommand(command);
}

void DrawableImage::Dispose()
{
    DisposeCommand command(this);
    AddCommand(command);
}

void DrawableImage::FillRect(const ImageRect& rect, uint32_t color)
{
    // Field by field: callers build the rectangle so, and one wide load of it waits for those stores
    // to reach the cache.
    const volatile ImageRect& fields = rect;
    FillRectCommand command(this, {fields.x1, fields.y1, fields.x2, fields.y2}, color);
    AddCommand(command);
}

void DrawableImage::FloodFill(int32_t x, int32_t y, uint32_t color)
{
    FloodFillCommand command(this, x, y, color);
    AddCommand(command);
}

void DrawableImage::GetColorBoundsRect(ImageRect* out, uint32_t mask, uint32_t color, bool findColor)
{
    *out = ImageRect();
    // Alpha of an opaque image takes no part.
    if (!Transparent) mask &= 0x00FFFFFFu;
    // The command writes through out itself, so one that never runs leaves the empty rectangle set
    // above.
    GetColorBoundsRectCommand command(this, mask, color, findColor, out);
    AddCommand(command);
}

uint32_t DrawableImage::GetPixel32Slow(int32_t x, int32_t y)
{
    // The sign is tested before the casts, so the unsigned compares only see non-negative values.
    // Outside the image the answer is 0.
    if (x < 0 || y < 0 || uint32_t(x) >= Width || uint32_t(y) >= Height) return 0;
    uint32_t result = 0;
    GetPixel32Command command(this, x, y, &result);
    AddCommand(command);
    NotePixelCall();
    return result;
}

bool DrawableImage::GetPixels(DrawablePixelSink* out, const ImageRect& rect)
{
    // A rectangle reaching past any edge is refused whole, where SetPixels clamps it. Widening to
    // 64 bits keeps the signed and unsigned values comparable.
    if (rect.x2 > int64_t(Width) || rect.y2 > int64_t(Height) || rect.x1 < 0 || rect.y1 < 0) return false;
    bool result = false;
    GetPixelsCommand command(this, rect, out, &result);
    AddCommand(command);
    return result;
}

void DrawableImage::Histogram(const ImageRect* rect, uint32_t (*out)[256])
{
    // Four tables of 256 counts, cleared first so that a command that never runs leaves zeros.
    std::memset(out, 0, 4 * 256 * sizeof(uint32_t));
    HistogramCommand command(this, rect ? *rect : ImageRect{0, 0, int32_t(Width), int32_t(Height)}, out);
    AddCommand(command);
}

bool DrawableImage::HitTestRect(int32_t fx, int32_t fy, const ImageRect& rect, uint32_t threshold)
{
    bool result = false;
    // The null second image marks a test against the rectangle; HitTestImage uses the same command
    // with an image and an empty rectangle.
    HitTestCommand command(this, nullptr, rect, {fx, fy}, {}, threshold, 0, &result);
    AddCommand(command);
    return result;
}

bool DrawableImage::HitTestImage(Image* second, int32_t fx, int32_t fy, int32_t sx, int32_t sy,
                                 uint32_t firstThreshold, uint32_t secondThreshold)
{
    bool result = false;
    HitTestCommand command(this, second, ImageRect(), {fx, fy}, {sx, sy}, firstThreshold, secondThreshold,
                           &result);
    AddCommand(command);
    return result;
}

void DrawableImage::Merge(Image* source, const ImageRect& sourceRect, int32_t dx, int32_t dy, uint32_t red,
                          uint32_t green, uint32_t blue, uint32_t alpha)
{
    MergeCommand command(this, source, sourceRect, dx, dy, red, green, blue, alpha);
    AddCommand(command);
}

void DrawableImage::Noise(uint32_t seed, uint32_t low, uint32_t high, uint32_t channels, bool grayScale)
{
    NoiseCommand command(this, seed, low, high, channels, grayScale);
    AddCommand(command);
}

void DrawableImage::PaletteMap(Image* source, const ImageRect& sourceRect, int32_t dx, int32_t dy,
                               const uint32_t* red, const uint32_t* green, const uint32_t* blue,
                               const uint32_t* alpha)
{
    const uint32_t* const tables[4] = {red, green, blue, alpha};
    PaletteMapCommand command(this, source, sourceRect, dx, dy, tables);
    // A command that ended up without its tables is not recorded, and the image stays as it is.
    if (!command.pTables) return;
    AddCommand(command);
}

void DrawableImage::PerlinNoise(float baseX, float baseY, uint32_t octaves, uint32_t seed, bool stitch,
                                bool fractal, uint32_t channels, bool grayScale, const PointF* offsets,
                                uint32_t offsetCount)
{
    PerlinNoiseCommand command(this, baseX, baseY, octaves, seed, stitch, fractal, channels, grayScale,
                               offsets, offsetCount);
    AddCommand(command);
}

uint32_t DrawableImage::PixelDissolve(Image* source, const ImageRect& sourceRect, int32_t dx, int32_t dy,
                                      uint32_t seed, uint32_t pixelCount, uint32_t fillColor)
{
    // The command writes the value to return here; it stays 0 if the command does not run.
    uint32_t next = 0;
    PixelDissolveCommand command(this, source, sourceRect, dx, dy, seed, pixelCount, fillColor, &next);
    AddCommand(command);
    return next;
}

void DrawableImage::Scroll(int32_t dx, int32_t dy)
{
    ScrollCommand command(this, dx, dy);
    AddCommand(command);
}

void DrawableImage::SetPixel32Slow(int32_t x, int32_t y, uint32_t color)
{
    if (x < 0 || y < 0 || uint32_t(x) >= Width || uint32_t(y) >= Height) return;
    // The last argument is where this differs from SetPixel: true here, where the colour's alpha
    // is meant to be stored too.
    SetPixelCommand command(this, x, y, color, true);
    AddCommand(command);
    NotePixelCall();
}

void DrawableImage::SetPixel(int32_t x, int32_t y, uint32_t color)
{
    if (x < 0 || y < 0 || uint32_t(x) >= Width || uint32_t(y) >= Height) return;
    if (pShadow)
    {
        // Keeps the stored alpha and takes only the colour: 0x80112233 overwritten with 0xFF445566
        // becomes 0x80445566. Rows follow each other at Width words, so in an image 100 wide pixel
        // (5, 2) is word 205.
        const uint32_t alpha = pShadow[size_t(y) * Width + uint32_t(x)] & 0xFF000000u;
        return ShadowWrite(x, y, (color & 0x00FFFFFFu) | alpha);
    }
    SetPixelCommand command(this, x, y, color, false);
    AddCommand(command);
    NotePixelCall();
}

// Counts single-pixel commands and, after a long enough run, asks the queue for a CPU shadow of
// the image. Nothing is counted while a shadow exists.
void DrawableImage::NotePixelCall()
{
    if (pShadow || !pQueue) return;
    // The copy costs a pass over the image: only for runs long enough to pay for it.
    const uint64_t run = std::max<uint64_t>(64, uint64_t(Width) * Height / 64);
    if (++PixelCallRun < run) return;
    // Reset before the request, so if no shadow comes of it a whole new run must pass before the
    // next try.
    PixelCallRun = 0;
    pQueue->MakeShadow(this);
}

// Takes ownership of words, which must hold width times height pixels. The count is multiplied in
// 64 bits so that large images do not overflow it.
SetPixelsFromCopyCommand::SetPixelsFromCopyCommand(DrawableImage* image, uint32_t* words)
    : DrawableCommandImpl(image, CompareCommand::FullRect(image), nullptr, nullptr), pWords(words),
      Source(words, image->GetSize().Width, uint64_t(image->GetSize().Width) * image->GetSize().Height)
{
    pSource = &Source;
}

// Takes the words over from other rather than sharing them, so that only one of the two
// destructors frees them. pSource is pointed at this object's own Source, since the base copy
// would leave it aimed at a member of other.
SetPixelsFromCopyCommand::SetPixelsFromCopyCommand(SetPixelsFromCopyCommand& other)
    : DrawableCommandImpl(other), pWords(other.pWords), Source(other.Source)
{
    other.pWords = nullptr;
    pSource = &Source;
}

SetPixelsFromCopyCommand::~SetPixelsFromCopyCommand()
{
    Memory::Free(pWords);
}

// Ends the shadow and brings its pixels back to the image as one whole-image command.
void DrawableImage::FlushShadow()
{
    uint32_t* words = pShadow;
    if (!words) return;
    // Detached before anything else, so the words have a single owner from here on: this method,
    // or the command.
    pShadow = nullptr;
    PixelCallRun = 0;
    // An unwritten shadow has nothing to bring back, so it is freed without recording a command.
    if (!ShadowWritten)
    {
        Memory::Free(words);
        return;
    }
    // Recorded without waiting: the command frees the words when it dies.
    SetPixelsFromCopyCommand command(this, words);
    AddCommand(command);
}

bool DrawableImage::SetPixels(const ImageRect& rect, DrawablePixelSource* source)
{
    // Refuses only rectangles wholly outside. One that just touches an edge passes and clamps to
    // an empty one: x from 100 to 150 in an image 100 wide becomes 100 to 100.
    if (rect.y1 > int64_t(Height) || rect.y2 < 0 || rect.x2 < 0 || rect.x1 > int64_t(Width)) return false;
    // Cuts the rectangle to the image: x from -10 to 150 in an image 100 wide becomes 0 to 100.
    const ImageRect clamped{std::max(rect.x1, 0), std::max(rect.y1, 0),
                            int32_t(std::min<int64_t>(rect.x2, Width)),
                            int32_t(std::min<int64_t>(rect.y2, Height))};
    bool result = false;
    SetPixelsCommand command(this, clamped, source, &result);
    AddCommand(command);
    return result;
}

uint32_t DrawableImage::Threshold(Image* source, const ImageRect& sourceRect, int32_t dx, int32_t dy,
                                  uint32_t operation, uint32_t threshold, uint32_t color, uint32_t mask,
                                  bool copySource)
{
    uint32_t count = 0;
    ThresholdCommand command(this, source, sourceRect, dx, dy, operation, threshold, color, mask, copySource,
                             &count);
    AddCommand(command);
    return count;
}

// ---- Draw trees

namespace
{
// The viewport of a draw tree's root: the clip, or the whole image.
Viewport drawViewport(ImageSize size, const ImageRect* clip)
{
    const int32_t w = int32_t(size.Width), h = int32_t(size.Height);
    // A clip from (20, 10) to (120, 60) gives a viewport of 100 by 50 placed at (20, 10).
    if (clip) return Viewport(w, h, clip->x1, clip->y1, clip->x2 - clip->x1, clip->y2 - clip->y1, 1);
    return Viewport(w, h, 0, 0, w, h, 1);
}

// The root's matrix: a display puts the tree's origin at its viewport's corner, and the clip must
// only cut the drawing, not move it.
Matrix2x4 drawMatrix(const Matrix2x4& m, const ImageRect* clip)
{
    Matrix2x4 out = m;
    // Takes the clip's corner off the translation. With a clip at (20, 10), a move to (50, 50)
    // becomes (30, 40) within the viewport, which is again (50, 50) in the image.
    if (clip) out.M[0][3] -= float(clip->x1), out.M[1][3] -= float(clip->y1);
    return out;
}
} // namespace

// Draws by building a throwaway tree: a root with one rectangle shape, filled with the source
// image. It needs the context's own tree context and does nothing without it or without a source.
void DrawableImage::DrawImage(Image* source, const Matrix2x4& m, const Cxform& cx, uint32_t blendMode,
                              const ImageRect* clip)
{
    ContextImpl::Context* own = pContext ? pContext->GetOwnContext() : nullptr;
    if (!own || !source) return;
    Ptr<TreeRoot> root;
    root.Adopt(own->CreateTreeRoot());
    if (!root) return;
    Ptr<TreeShape> shape;
    shape.Adopt(own->CreateTreeShape());
    Ptr<ComplexFill> fill;
    fill.Adopt(new ComplexFill);
    Ptr<SimpleShapeMeshProvider> provider;
    provider.Adopt(new SimpleShapeMeshProvider);
    if (!shape || !fill || !provider) return;
    root->Add(shape.GetPtr());
    fill->pImage.SetPtr(source);
    fill->BindingIndex = 0xFFFFFFFFu;
    ShapeDataFloat* data = provider->GetData();
    FillStyleType style;
    style.pFill = fill;
    data->FillStyles.PushBack(style);
    data->StartShape();
    data->StartPath(1, 0, 0);
    const ImageSize s = source->GetSize();
    const float w = float(s.Width), h = float(s.Height);
    // The outline is in source pixels, from the origin to its width and height, so m places and
    // scales the image from its natural size.
    data->MoveTo(0, 0);
    data->LineTo(w, 0);
    data->LineTo(w, h);
    data->LineTo(0, h);
    data->LineTo(0, 0);
    data->ClosePath();
    provider->EndShape();
    shape->SetShape(provider.GetPtr());
    root->SetViewport(drawViewport(GetSize(), clip));
    root->SetMatrix(drawMatrix(m, clip));
    // The placement is all on the root, so the shape's own matrix is a default one.
    shape->SetMatrix(Matrix2x4());
    if (TreeNode::NodeData* d = shape->GetWritableData(Change_Cxform)) d->Cx = cx;
    shape->SetBlendMode(blendMode);
    // The command's reference; the tree must be in a captured snapshot before it can run.
    root->AddRef();
    pContext->SetMovieCapturePending();
    pContext->OnCapture();
    DrawCommand command(this, root.GetPtr(), clip);
    AddCommand(command);
}

void DrawableImage::DrawTree(TreeNode* node, const Matrix2x4& m, const Cxform& cx, uint32_t blendMode,
                             const ImageRect* clip)
{
    ContextImpl::Context* own = pContext ? pContext->GetOwnContext() : nullptr;
    if (!own || !node) return;
    Ptr<TreeRoot> root;
    root.Adopt(own->CreateTreeRoot());
    if (!root) return;
    Ptr<TreeNode> copy;
    // A clone is drawn, so the node keeps its parent and its own matrix, colour and blend mode.
    copy.Adopt(node->CloneTree(*own));
    if (!copy) return;
    root->Add(copy.GetPtr());
    root->SetViewport(drawViewport(GetSize(), clip));
    root->SetMatrix(drawMatrix(m, clip));
    // The view and projection of the nearest ancestor that sets them.
    Matrix3x4 view;
    Matrix4x4 projection;
    // The search starts at the node itself and ends at the first one with either flag, even if it
    // sets only one of the two; the other then stays at its default.
    for (const TreeNode* n = node; n; n = n->GetParent())
    {
        const TreeNode::NodeData* d = n->GetReadOnlyData();
        if (!(d->Flags & (NodeFlag_HasViewMatrix | NodeFlag_HasProjection))) continue;
        if (const Render::State* v = d->States.GetState(State_ViewMatrix3D))
            view = Matrix3x4(v->GetData<ViewMatrix3DState>()->M);
        if (const Render::State* p = d->States.GetState(State_ProjectionMatrix3D))
            projection = Matrix4x4(p->GetData<ProjectionMatrix3DState>()->M);
        break;
    }
    root->SetViewMatrix3D(view);
    root->SetProjectionMatrix3D(projection);
    // The caller's values replace the clone's own: its matrix is reset because m sits on the root,
    // and a hidden node is made visible so that it draws.
    copy->SetMatrix(Matrix2x4());
    copy->SetVisible(true);
    if (TreeNode::NodeData* d = copy->GetWritableData(Change_Cxform)) d->Cx = cx;
    copy->SetBlendMode(blendMode);
    // One reference for the command, as in DrawImage; the local pointer gives up its own on
    // return. The capture must again come before the command is added.
    root->AddRef();
    pContext->SetMovieCapturePending();
    pContext->OnCapture();
    DrawCommand command(this, root.GetPtr(), clip);
    AddCommand(command);
}

} // namespace Lodestone::Render
