// The GPU execution of drawable commands: what each command hands the HAL on the render thread, inside
// the display that the queue opened on the destination's render target.
#include "render/drawable/DrawableCommands.h"

#include "render/FloatToInt.h"
#include "render/HAL.h"
#include "render/TextureManager.h"
#include "render/tree/TreeNode.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Render
{

namespace
{

// Source and destination replace the target's pixels; an opaque destination keeps its alpha.
constexpr uint32_t BlendOverwrite = 16;
constexpr uint32_t BlendColourOverwrite = 15;
constexpr uint32_t BlendNormal = 1;

// Every channel of a copy-back.
constexpr uint32_t AllChannels = ~0u;

// The largest side of a filtered area that the filter stack takes.
constexpr int64_t MaxFilterSide = 8192;

void setBlend(HAL* hal, uint32_t mode)
{
    hal->applyBlendMode(mode, true, true);
}

void setCopyBlend(HAL* hal, const DrawableImage* dest)
{
    setBlend(hal, dest->IsTransparent() ? BlendOverwrite : BlendColourOverwrite);
}

// Maps the unit square onto the whole current target.
Matrix2F unitSquareView(const HAL* hal)
{
    const float s = hal->getTextureYOrientation();
    Matrix2F m;
    m.M[0][0] = 2, m.M[0][1] = 0, m.M[0][3] = -1;
    m.M[1][0] = 0, m.M[1][1] = 2 * s, m.M[1][3] = -s;
    return m;
}

Matrix2F scaleOffset(float sx, float sy, float ox, float oy)
{
    Matrix2F m;
    m.M[0][0] = sx, m.M[0][3] = ox;
    m.M[1][1] = sy, m.M[1][3] = oy;
    return m;
}

// Maps the unit square onto a rectangle of the current viewport's buffer; false without a buffer.
bool rectView(const HAL* hal, const ImageRect& r, Matrix2F* out)
{
    const Viewport& vp = hal->GetViewport();
    if (vp.BufferWidth <= 0 || vp.BufferHeight <= 0) return false;
    const float s = hal->getTextureYOrientation();
    const float bw = float(vp.BufferWidth), bh = float(vp.BufferHeight);
    *out = scaleOffset(2 * float(int64_t(r.x2) - r.x1) / bw, 2 * s * float(int64_t(r.y2) - r.y1) / bh,
                       2 * (float(r.x1) / bw - 0.5f), 2 * s * (float(r.y1) / bh - 0.5f));
    return true;
}

// A disposed image's target has lost its texture: nothing draws into it any more.
bool takesDrawing(const DrawableImage* image)
{
    return image && !(image->GetState() & DIS_Disposed);
}

// Any non-null address: the clipping reads only the sizes of these records.
uint8_t SizeOnlyByte;

// Where the source pair samples: the texel that lands on the rectangle's corner.
ImagePoint sourceOrigin(const DrawableDestRect& dest)
{
    return {int32_t(int64_t(dest.Rect.x1) - dest.OffsetX), int32_t(int64_t(dest.Rect.y1) - dest.OffsetY)};
}

} // namespace

// ---- Commands without a source

void CreateTextureCommand::ExecuteHW(HAL* hal)
{
    if (!pImage) return;
    TextureManager* manager = pImage->GetRenderInterfaces().pTextureManager;
    if (!manager && hal) manager = hal->GetTextureManager();
    pImage->CreateTexture(hal, manager);
}

void ClearCommand::ExecuteHW(HAL* hal)
{
    if (!hal || !takesDrawing(pImage.GetPtr())) return;
    const ImageSize s = pImage->GetSize();
    setBlend(hal, BlendOverwrite);
    // One pixel past every edge, so that no edge row is left to the rasterizer's rounding.
    hal->ClearSolidRectangle(-1, -1, int32_t(s.Width) + 1, int32_t(s.Height) + 1, Render::Color(Color),
                             false);
    setBlend(hal, 0);
}

void FillRectCommand::ExecuteHW(HAL* hal)
{
    if (!hal || !takesDrawing(pImage.GetPtr())) return;
    const uint32_t value = pImage->IsTransparent() ? Color : (Color | 0xFF000000u);
    setBlend(hal, BlendOverwrite);
    hal->ClearSolidRectangle(Rect.x1, Rect.y1, Rect.x2, Rect.y2, Render::Color(value), false);
}

void DisposeCommand::ExecuteHW(HAL* hal)
{
    if (!pImage) return;
    TextureManager* manager = hal ? hal->GetTextureManager() : nullptr;
    // The image's own texture: a library bitmap it still reads from keeps its pixels.
    Ptr<Texture> texture(pImage->PeekTexture());
    pImage->SetDisposed();
    if (!texture || !manager || texture.GetPtr() == manager->GetDefaultTexture()) return;
    texture->LoseResources();
    // No cached mesh may keep drawing the released texture.
    hal->ForceUpdateImages();
}

void DrawCommand::ExecuteHW(HAL* hal)
{
    if (!hal || !pRoot || !takesDrawing(pImage.GetPtr()))
    {
        HandOverRoot();
        return;
    }
    if (DrawableImageContext* context = pImage ? pImage->GetContext() : nullptr)
        context->ServiceOwnContext(hal->GetRenderNotify());
    const Viewport saved = hal->GetViewport();
    const bool hadDisplay = hal->checkState(HS_InDisplay);
    if (hadDisplay) hal->EndDisplay();
    hal->FlushRenderQueue();
    // The renderer blends into premultiplied colour, and a transparent image keeps straight colour: the
    // tree is drawn over a premultiplied copy of the image, which then comes back straight. Only the
    // clip takes the round trip, so that pixels the draw cannot reach keep their exact values.
    Ptr<RenderTarget> premultiplied;
    DrawableImage* image = pImage.GetPtr();
    const ImageSize size = image->GetSize();
    const int64_t w = size.Width, h = size.Height;
    Texture* own = image->PeekTexture();
    ImageRect area{0, 0, int32_t(w), int32_t(h)};
    if (HasClip)
        area = {int32_t(std::clamp<int64_t>(Clip.x1, 0, w)), int32_t(std::clamp<int64_t>(Clip.y1, 0, h)),
                int32_t(std::clamp<int64_t>(Clip.x2, 0, w)), int32_t(std::clamp<int64_t>(Clip.y2, 0, h))};
    const float aw = float(area.x2 - area.x1), ah = float(area.y2 - area.y1);
    const float orient = hal->getTextureYOrientation();
    // The unit square onto the area, in a target of the image's size.
    const Matrix2F areaView =
        scaleOffset(2 * aw / float(w), 2 * orient * ah / float(h), 2 * (float(area.x1) / float(w) - 0.5f),
                    2 * orient * (float(area.y1) / float(h) - 0.5f));
    if (image->IsTransparent() && own && aw > 0 && ah > 0)
    {
        premultiplied.Adopt(hal->CreateTempRenderTarget(size, false));
        if (premultiplied &&
            !hal->PushRenderTarget(premultiplied.GetPtr(), 0xA, RectF{0, 0, float(w), float(h)}))
        {
            premultiplied->SetInUse(false);
            premultiplied.Clear();
        }
        if (premultiplied)
        {
            const ImageSize ts = own->GetSize();
            setBlend(hal, BlendOverwrite);
            hal->DrawablePremultiply(own, areaView,
                                     scaleOffset(aw / float(ts.Width), ah / float(ts.Height),
                                                 float(area.x1) / float(ts.Width),
                                                 float(area.y1) / float(ts.Height)));
        }
    }
    setBlend(hal, BlendNormal);
    hal->Display(pRoot);
    hal->FlushRenderQueue();
    if (premultiplied)
    {
        hal->PopRenderTarget(2);
        const RenderTarget::Rect& used = premultiplied->GetRect();
        const ImageSize allocated = premultiplied->GetBufferSize();
        setBlend(hal, BlendOverwrite);
        if (allocated.Width && allocated.Height)
        {
            const float bw = float(allocated.Width), bh = float(allocated.Height);
            hal->DrawableUnpremultiply(premultiplied->GetTexture(), areaView,
                                       scaleOffset(aw / bw, ah / bh, (float(used.Left) + float(area.x1)) / bw,
                                                   (float(used.Top) + float(area.y1)) / bh));
        }
        premultiplied->SetInUse(false);
    }
    if (hadDisplay) hal->BeginDisplay(Render::Color(), saved, Matrix2F());
    HandOverRoot();
}

// ---- The shared path of the source commands

void DrawableSourceCommand::ExecuteHW(HAL* hal)
{
    DrawableImage* image = pImage.GetPtr();
    if (!hal || !takesDrawing(image)) return;
    TextureManager* manager = hal->GetTextureManager();

    // The clipping needs only the sources' sizes: records of those stand in for mapped pixels.
    Image* read[2] = {};
    const unsigned readCount = std::min(GetSourceImages(read), 2u);
    ImageData sizes[2];
    ImageData* sizePointers[2] = {};
    for (unsigned i = 0; i < readCount; ++i)
        if (read[i])
        {
            const ImageSize s = read[i]->GetSize();
            sizes[i].Initialize(Image_R8G8B8A8, s.Width, s.Height, uint64_t(s.Width) * 4, &SizeOnlyByte);
            sizePointers[i] = &sizes[i];
        }
    DrawableHALSources in;
    if (!ComputeDestRect(image->GetSize(), sizePointers, &in.Dest)) return;
    const ImageRect& r = in.Dest.Rect;
    const int64_t w = int64_t(r.x2) - r.x1, h = int64_t(r.y2) - r.y1;
    if (w <= 0 || h <= 0) return;

    ImagePoint origins[DrawableHALSources::MaxImages];
    in.Count = std::min(GetSourceOrigins(in.Images, origins, in.Dest), DrawableHALSources::MaxImages);
    for (unsigned i = 0; i < in.Count; ++i)
    {
        if (!in.Images[i]) continue;
        Texture* t = in.Images[i]->GetTexture(manager);
        // A named image without a texture (disposed, or never made): drawing without it would put
        // an empty temporary target over the rectangle, so nothing is drawn at all.
        if (!t) return;
        in.Textures[i] = t;
        const ImageSize ts = t->GetSize();
        if (!ts.Width || !ts.Height) return;
        const float tw = float(ts.Width), th = float(ts.Height);
        in.TextureMatrices[i] =
            scaleOffset(float(w) / tw, float(h) / th, float(origins[i].x) / tw, float(origins[i].y) / th);
    }

    Ptr<RenderTarget> temp;
    if (NeedsTempTarget())
    {
        temp.Adopt(hal->CreateTempRenderTarget(ImageSize{uint32_t(w), uint32_t(h)}, false));
        if (!temp) return;
        if (!hal->PushRenderTarget(temp.GetPtr(), 0xA, RectF{0, 0, float(w), float(h)}))
        {
            temp->SetInUse(false);
            return;
        }
        in.TempTarget = true;
    }
    const bool drawn = DrawOnHAL(hal, in);
    if (!temp) return;
    hal->PopRenderTarget(2);
    if (!drawn)
    {
        temp->SetInUse(false);
        return;
    }
    const RenderTarget::Rect& used = temp->GetRect();
    const ImageSize allocated = temp->GetBufferSize();
    Matrix2F view;
    if (allocated.Width && allocated.Height && rectView(hal, r, &view))
    {
        const Matrix2F texture = scaleOffset(float(used.Width()) / float(allocated.Width),
                                             float(used.Height()) / float(allocated.Height), 0, 0);
        hal->DrawableCopyback(temp->GetTexture(), view, texture, AllChannels);
    }
    temp->SetInUse(false);
}

unsigned DrawableSourceCommand::GetSourceOrigins(Image** images, ImagePoint* origins,
                                                 const DrawableDestRect& dest) const
{
    unsigned n = 0;
    if (NeedsTempTarget())
    {
        images[n] = pImage.GetPtr();
        origins[n++] = {dest.Rect.x1, dest.Rect.y1};
    }
    images[n] = pSource.GetPtr();
    origins[n++] = sourceOrigin(dest);
    return n;
}

unsigned CopyPixelsCommand::GetSourceOrigins(Image** images, ImagePoint* origins,
                                             const DrawableDestRect& dest) const
{
    images[0] = pImage.GetPtr();
    origins[0] = {dest.Rect.x1, dest.Rect.y1};
    images[1] = pSource.GetPtr();
    origins[1] = sourceOrigin(dest);
    if (!pAlphaImage) return 2;
    // The alpha image lies at the alpha point of the source rectangle's corner.
    const int64_t ox = dest.OffsetX + SourceRect.x1 - AlphaX, oy = dest.OffsetY + SourceRect.y1 - AlphaY;
    images[2] = pAlphaImage.GetPtr();
    origins[2] = {int32_t(dest.Rect.x1 - ox), int32_t(dest.Rect.y1 - oy)};
    return 3;
}

unsigned CompareCommand::GetSourceOrigins(Image** images, ImagePoint* origins, const DrawableDestRect&) const
{
    images[0] = pSource.GetPtr();
    images[1] = pResult.GetPtr();
    origins[0] = origins[1] = {0, 0};
    return 2;
}

unsigned ApplyFilterCommand::GetSourceOrigins(Image** images, ImagePoint* origins,
                                              const DrawableDestRect& dest) const
{
    images[0] = pImage.GetPtr();
    origins[0] = {dest.Rect.x1, dest.Rect.y1};
    images[1] = pSource.GetPtr();
    origins[1] = {SourceRect.x1, SourceRect.y1};
    return 2;
}

// ---- Each command's own drawing step

bool ColorTransformCommand::DrawOnHAL(HAL* hal, const DrawableHALSources& in)
{
    const DrawableImage* dest = pImage.GetPtr();
    setCopyBlend(hal, dest);
    Cxform cx = Cx;
    // An opaque destination keeps alpha 255: the alpha terms fold into the colour as on the CPU.
    if (!dest->IsTransparent())
    {
        const float k = cx.M[0][Cxform::A] + cx.M[1][Cxform::A];
        for (int c = 0; c < 3; ++c)
            cx.M[0][c] *= k, cx.M[1][c] *= k;
        cx.M[0][Cxform::A] = 1;
        cx.M[1][Cxform::A] = 0;
    }
    // The software path keeps trunc(256 v) of each transformed channel v, the target stores
    // round(255 v'): v' = (256 v - 0.5) / 255 gives the same level. A sliver of a level above the
    // half sends exact whole levels (ties for the target's rounding) up, as truncation keeps them.
    constexpr float TieBias = 1.0f / 16384.0f;
    for (int c = 0; c < 4; ++c)
    {
        cx.M[0][c] *= 256.0f / 255.0f;
        cx.M[1][c] = (cx.M[1][c] * 256.0f - 0.5f + TieBias) / 255.0f;
    }
    const unsigned s = in.Count - 1;
    hal->DrawableCxform(&in.Textures[s], &in.TextureMatrices[s], cx);
    return true;
}

bool CompareCommand::DrawOnHAL(HAL* hal, const DrawableHALSources& in)
{
    hal->DrawableCompare(in.Textures, in.TextureMatrices);
    return true;
}

namespace
{
// Channel masks 1, 2, 4, 8 as red, green, blue, alpha rows; -1 for anything else.
int channelRow(uint32_t channel)
{
    switch (channel)
    {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    default:
        return -1;
    }
}

// The HAL wants the source texture first and the destination second: the shared path lists the
// destination (the copy of what the target held) first.
struct SourceFirst
{
    Texture* Textures[2];
    Matrix2F Matrices[2];
    explicit SourceFirst(const DrawableHALSources& in)
        : Textures{in.Textures[1], in.Textures[0]}, Matrices{in.TextureMatrices[1], in.TextureMatrices[0]}
    {
    }
};
} // namespace

bool CopyChannelCommand::DrawOnHAL(HAL* hal, const DrawableHALSources& in)
{
    setCopyBlend(hal, pImage.GetPtr());
    // weights[0..15] apply to the source, [16..31] to the destination; row = output channel.
    float weights[32] = {};
    const int from = channelRow(SourceChannel), to = channelRow(DestChannel);
    for (int k = 0; k < 4; ++k)
        weights[16 + 4 * k + k] = 1;
    // A channel outside the four leaves the destination as it was, as on the CPU.
    if (from >= 0 && to >= 0)
    {
        weights[16 + 4 * to + to] = 0;
        weights[4 * to + from] = 1;
    }
    const SourceFirst s(in);
    hal->DrawableCopyChannel(s.Textures, s.Matrices, weights);
    return true;
}

bool CopyPixelsCommand::NeedsTempTarget() const
{
    if (pAlphaImage || pSource.GetPtr() == static_cast<Image*>(pImage.GetPtr())) return true;
    // Every source alpha 255, or a transparent destination that takes the source's alpha: the
    // destination's pixels do not count.
    const Image* source = pSource.GetPtr();
    const bool opaqueSource = source && source->GetImageType() == ImageType_Drawable &&
                              !static_cast<const DrawableImage*>(source)->IsTransparent();
    return !opaqueSource && (!pImage->IsTransparent() || MergeAlpha);
}

bool CopyPixelsCommand::DrawOnHAL(HAL* hal, const DrawableHALSources& in)
{
    const DrawableImage* dest = pImage.GetPtr();
    setCopyBlend(hal, dest);
    if (!in.TempTarget)
    {
        // Straight into the destination: the source stands in for the destination it does not read,
        // so that the target is never sampled while drawn into.
        Texture* textures[2] = {in.Textures[1], in.Textures[1]};
        const Matrix2F matrices[2] = {in.TextureMatrices[1], in.TextureMatrices[1]};
        Matrix2F view;
        if (rectView(hal, in.Dest.Rect, &view))
            hal->DrawableCopyPixels(textures, matrices, view, MergeAlpha, dest->IsTransparent(), false);
        return true;
    }
    Texture* textures[3] = {in.Textures[1], in.Textures[0], in.Textures[2]};
    const Matrix2F matrices[3] = {in.TextureMatrices[1], in.TextureMatrices[0], in.TextureMatrices[2]};
    hal->DrawableCopyPixels(textures, matrices, unitSquareView(hal), MergeAlpha, dest->IsTransparent(),
                            in.Count > 2 && textures[2]);
    return true;
}

bool MergeCommand::DrawOnHAL(HAL* hal, const DrawableHALSources& in)
{
    setCopyBlend(hal, pImage.GetPtr());
    const uint32_t m[4] = {RedMultiplier, GreenMultiplier, BlueMultiplier, AlphaMultiplier};
    float weights[32] = {};
    for (int k = 0; k < 4; ++k)
    {
        const float f = float(std::min(m[k], 256u)) / 256.0f;
        weights[4 * k + k] = f;
        weights[16 + 4 * k + k] = 1.0f - f;
    }
    const SourceFirst s(in);
    hal->DrawableMerge(s.Textures, s.Matrices, weights);
    return true;
}

bool PaletteMapCommand::DrawOnHAL(HAL* hal, const DrawableHALSources& in)
{
    if (!pTables) return false;
    setCopyBlend(hal, pImage.GetPtr());
    const unsigned s = in.Count - 1;
    Matrix2F view = unitSquareView(hal);
    // Straight into the destination's target: the unit square onto the rectangle.
    if (!in.TempTarget && !rectView(hal, in.Dest.Rect, &view)) return false;
    // Channels without a table pass through.
    hal->DrawablePaletteMap(&in.Textures[s], &in.TextureMatrices[s], view, Present, pTables);
    return true;
}

bool ScrollCommand::DrawOnHAL(HAL* hal, const DrawableHALSources& in)
{
    setCopyBlend(hal, pImage.GetPtr());
    // The image read as the source: from where the scrolled pixels come.
    const unsigned s = in.Count - 1;
    hal->DrawableCopyback(in.Textures[s], unitSquareView(hal), in.TextureMatrices[s], AllChannels);
    return true;
}

bool ApplyFilterCommand::DrawOnHAL(HAL* hal, const DrawableHALSources& in)
{
    Texture* source = in.Textures[1];
    if (!source || !pFilter) return false;
    const ImageSize ts = source->GetSize();
    const Viewport& vp = hal->GetViewport();
    if (!ts.Width || !ts.Height || vp.BufferWidth <= 0 || vp.BufferHeight <= 0) return false;
    // The part of the source that is read, in pixels and in twips.
    const ImageRect& r = in.Dest.Rect;
    const ImagePoint so = sourceOrigin(in.Dest);
    const int64_t sx1 = so.x, sy1 = so.y, sw = int64_t(r.x2) - r.x1, sh = int64_t(r.y2) - r.y1;
    constexpr int64_t TwipLimit = INT32_MAX / 20;
    if (std::max({std::abs(sx1), std::abs(sy1), std::abs(sx1 + sw), std::abs(sy1 + sh)}) > TwipLimit)
        return false;
    const ImageRect twips{int32_t(sx1 * 20), int32_t(sy1 * 20), int32_t((sx1 + sw) * 20),
                          int32_t((sy1 + sh) * 20)};
    RectF b;
    DrawableImage::CalcFilterRect(&b, twips, pFilter.GetPtr());
    // Half a pixel of margin on every side, back in pixels.
    const double x1 = std::floor(double(b.x1) - 10) * 0.05, y1 = std::floor(double(b.y1) - 10) * 0.05;
    const double x2 = std::ceil(double(b.x2) + 10) * 0.05, y2 = std::ceil(double(b.y2) + 10) * 0.05;
    const int32_t ix1 = TruncateToInt32(x1), iy1 = TruncateToInt32(y1);
    const int32_t ix2 = TruncateToInt32(std::ceil(x2)), iy2 = TruncateToInt32(std::ceil(y2));
    // A bound outside the integer range (or NaN) leaves nothing usable to filter.
    if (ix1 == INT32_MIN || iy1 == INT32_MIN || ix2 == INT32_MIN || iy2 == INT32_MIN) return false;
    const int64_t bw = int64_t(ix2) - ix1, bh = int64_t(iy2) - iy1;
    // What the destination takes: every pixel the filter's spread reaches, without the margins (a
    // filter that spreads nothing changes only the rectangle). Blur-based filters come widened by
    // half a pixel already.
    const double m = pFilter->GetFilterType() <= Filter_GradientBevel ? 10 : 0;
    const int32_t cx1 = TruncateToInt32(std::floor((double(b.x1) + m) / 20));
    const int32_t cy1 = TruncateToInt32(std::floor((double(b.y1) + m) / 20));
    const int32_t cx2 = TruncateToInt32(std::ceil((double(b.x2) - m) / 20));
    const int32_t cy2 = TruncateToInt32(std::ceil((double(b.y2) - m) / 20));
    if (cx1 == INT32_MIN || cy1 == INT32_MIN || cx2 <= cx1 || cy2 <= cy1) return false;
    // Sizes in whole 32-pixel steps, so that the pooled targets of the filter passes are reused.
    const int64_t fw = (bw + 31) & ~int64_t(31), fh = (bh + 31) & ~int64_t(31);
    // Unusable bounds draw nothing, as the filter stack treats them.
    if (bw <= 0 || bh <= 0 || fw > MaxFilterSide || fh > MaxFilterSide) return false;

    MatrixPool* pool = hal->GetMatrixPool();
    if (!pool) return false;
    // Gradient glows and bevels look their colours up in a ramp the fill manager makes, as for a node.
    const uint32_t type = pFilter->GetFilterType();
    if (type == Filter_GradientGlow || type == Filter_GradientBevel)
        static_cast<GradientFilter*>(pFilter.GetPtr())->PrepareGradientImage(hal->GetPrimitiveFillManager());
    Ptr<FilterSet> set;
    set.Adopt(new FilterSet(pFilter.GetPtr()));
    Ptr<FilterPrimitive> filter;
    filter.Adopt(new FilterPrimitive(set.GetPtr()));
    Ptr<BlendPrimitive> blend;
    blend.Adopt(new BlendPrimitive(BlendOverwrite));
    if (!set || !filter || !blend) return false;
    HMatrix area = pool->CreateMatrix(scaleOffset(float(fw), float(fh), 0, 0));
    if (area.IsNull() || !filter->InsertMatrix(0, area)) return false;

    // The filtered area is drawn into a target of its own: the rounding to 32 pixels must not reach
    // the destination, which takes only the filter's bounds.
    Ptr<RenderTarget> result;
    result.Adopt(hal->CreateTempRenderTarget(ImageSize{uint32_t(fw), uint32_t(fh)}, false));
    if (!result) return false;
    if (!hal->PushRenderTarget(result.GetPtr(), 0xA, RectF{0, 0, float(fw), float(fh)}))
    {
        result->SetInUse(false);
        return false;
    }
    const float orient = hal->getTextureYOrientation();
    auto place = [&](double x, double y, double w, double h, double W, double H)
    {
        return scaleOffset(float(2 * w / W), float(2 * orient * h / H), float(2 * (x / W - 0.5)),
                           float(2 * orient * (y / H - 0.5)));
    };
    hal->PushBlendMode(blend.GetPtr());
    hal->PushFilters(filter.GetPtr());
    // The filter reads the source as far around the rectangle as it spreads; beyond the image the
    // clamped lookup repeats its edge pixels, so a picture's border does not fade into nothing.
    hal->DrawableCopyback(source, place(0, 0, double(bw), double(bh), double(fw), double(fh)),
                          scaleOffset(float(bw) / float(ts.Width), float(bh) / float(ts.Height),
                                      float(ix1) / float(ts.Width), float(iy1) / float(ts.Height)),
                          AllChannels);
    hal->PopFilters();
    hal->PopBlendMode();
    filter->RemoveMatrices(0, filter->GetMatrixCount());
    hal->PopRenderTarget(2);

    // The bounds land at the destination point: the source was sampled where it lies.
    setBlend(hal, BlendOverwrite);
    const RenderTarget::Rect& used = result->GetRect();
    const ImageSize allocated = result->GetBufferSize();
    const int64_t cw = std::min<int64_t>(int64_t(cx2) - cx1, fw),
                  ch = std::min<int64_t>(int64_t(cy2) - cy1, fh);
    if (allocated.Width && allocated.Height && cw > 0 && ch > 0)
    {
        const double dx = double(cx1) + double(in.Dest.OffsetX), dy = double(cy1) + double(in.Dest.OffsetY);
        const double aw = double(allocated.Width), ah = double(allocated.Height);
        const Matrix2F view =
            place(dx, dy, double(cw), double(ch), double(vp.BufferWidth), double(vp.BufferHeight));
        const Matrix2F texture = scaleOffset(float(double(cw) / aw), float(double(ch) / ah),
                                             float((used.Left + double(cx1 - ix1)) / aw),
                                             float((used.Top + double(cy1 - iy1)) / ah));
        // The filter passes leave colour premultiplied: a transparent image keeps it straight, an
        // opaque one takes it as it is (over black) and keeps its alpha.
        if (pImage->IsTransparent())
            hal->DrawableUnpremultiply(result->GetTexture(), view, texture);
        else
        {
            setBlend(hal, BlendColourOverwrite);
            hal->DrawableCopyback(result->GetTexture(), view, texture, AllChannels);
        }
    }
    result->SetInUse(false);
    return true;
}

} // namespace Lodestone::Render
