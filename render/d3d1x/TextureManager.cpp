/*
 * Creates, fills, binds and releases textures and depth surfaces on the device. A texture gets its
 * device objects in Initialize, takes pixels through whole-level uploads or through staging copies
 * that are mapped, written and copied back, and is bound by ApplyTexture, which also attaches a
 * fence. Released objects pass to the manager's queue and stay there until that fence has passed.
 * Creation from other threads goes through pending queues that the render thread services; the
 * manager's lock guards these queues and the release queue, and its condition wakes the waiting
 * threads.
 */
#include "render/d3d1x/TextureManager.h"

#include "render/image/ImageResize.h"
#include "render/image/ImageSource.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace Lodestone::Render::D3D1x
{

namespace gpu = port::gpu;

namespace
{

// Row order matters. The manager's constructor takes the first supported row of an image format,
// so alternatives must stand next to each other. InitializeWrapped looks up rows by device format,
// so the plain format must come before those converted into it. Block formats have 0 bytes per
// pixel because their sizes are counted in blocks.
constexpr std::array<TextureFormatMapping, 15> FormatTable = {{
    {Image_R8G8B8A8, gpu::Format_R8G8B8A8_Unorm, 4, gpu::Level_9_1, 0, true},
    {Image_B8G8R8A8, gpu::Format_B8G8R8A8_Unorm, 4, gpu::Level_9_1, 0, true},
    {Image_R8G8B8, gpu::Format_R8G8B8A8_Unorm, 4, gpu::Level_9_1, Image_R8G8B8, true},
    {Image_B8G8R8, gpu::Format_B8G8R8A8_Unorm, 4, gpu::Level_9_1, Image_B8G8R8, true},
    {Image_A8, gpu::Format_R8_Unorm, 1, gpu::Level_9_1, 0, true},
    // Both 16-bit rows widen 5-5-5 through the core's converter; the second serves only when the
    // first is refused.
    {Image_X1R5G5B5, gpu::Format_R8G8B8A8_Unorm, 4, gpu::Level_9_1, Image_X1R5G5B5, false},
    {Image_X1R5G5B5, gpu::Format_R8G8B8A8_Unorm, 4, gpu::Level_9_1, Image_X1R5G5B5, false},
    {101, gpu::Format_R8G8B8A8_Unorm, 4, gpu::Level_9_1, 101, false},
    {101, gpu::Format_R8G8B8A8_Unorm, 4, gpu::Level_9_1, 101, false},
    {Image_BC1, gpu::Format_BC1_Unorm, 0, gpu::Level_9_1, 0, true},
    {Image_BC2, gpu::Format_BC2_Unorm, 0, gpu::Level_9_1, 0, true},
    {Image_BC3, gpu::Format_BC3_Unorm, 0, gpu::Level_9_1, 0, true},
    {Image_BC7, gpu::Format_BC7_Unorm, 0, gpu::Level_11_0, 0, true},
    {Image_Y8_U2_V2, gpu::Format_R8_Unorm, 1, gpu::Level_9_1, 0, true},
    {Image_Y8_U2_V2_A8, gpu::Format_R8_Unorm, 1, gpu::Level_9_1, 0, true},
}};
static_assert(FormatTable.size() == 15);

// Device formats on which a texture may carry a generated mip chain.
constexpr std::array<uint8_t, 22> AutoMipFormats = {2,  10, 11, 13, 16, 24, 26, 28, 29, 31, 34,
                                                    35, 37, 41, 49, 51, 54, 56, 58, 61, 63, 65};
static_assert(AutoMipFormats.size() == 22);

bool isAutoMipFormat(uint32_t deviceFormat)
{
    return std::find(AutoMipFormats.begin(), AutoMipFormats.end(), deviceFormat) != AutoMipFormats.end();
}

bool isBlockFormat(uint32_t imageFormat)
{
    const uint32_t code = imageFormat & ImageFormat_CodeMask;
    return code >= 50 && code <= 99;
}

// The image format a converting row writes: what the device format holds.
uint32_t convertedFormat(const TextureFormatMapping& row)
{
    // The byte order must match the device format, or red and blue would change places.
    if (row.DeviceFormat == gpu::Format_B8G8R8A8_Unorm) return Image_B8G8R8A8;
    return row.BytesPerPixel == 1 ? uint32_t(Image_A8) : uint32_t(Image_R8G8B8A8);
}

// Halvings while both sides exceed 1, plus one.
unsigned mipChainLength(uint32_t w, uint32_t h)
{
    // The chain ends when the shorter side reaches 1. For 256 by 64 that is six halvings, down to
    // 4 by 1, so the result is 7 and not the 9 levels of a full chain.
    unsigned n = 1;
    while (w > 1 && h > 1)
    {
        w = std::max(w / 2, 1u);
        h = std::max(h / 2, 1u);
        n++;
    }
    return n;
}

uint32_t maxTextureSide(gpu::FeatureLevel level)
{
    // Tested from the highest level down, so a level between two steps gets the limit of the step
    // below it.
    if (level >= gpu::Level_11_0) return 16384;
    if (level >= gpu::Level_10_0) return 8192;
    if (level >= gpu::Level_9_3) return 4096;
    return 2048;
}

// Has the signature of the pixel converters, so Texture::Update can call either through one
// pointer and recognise a plain copy by its address.
void copyBytes(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

// Bytes of a row of width pixels in the image format's storage (block rows for block formats).
uint64_t rowBytes(uint32_t format, uint64_t width)
{
    // The width is capped because GetFormatPitch takes 32 bits. Other formats round up to whole
    // bytes: 5 pixels of 24 bits give 15.
    if (isBlockFormat(format))
        return ImageData::GetFormatPitch(format, uint32_t(std::min<uint64_t>(width, 1u << 30)));
    return (uint64_t(ImageData::GetFormatBitsPerPixel(format)) * width + 7) / 8;
}

// Whether plane holds rows rows of rowLength bytes starting at row firstRow.
bool planeHolds(const ImagePlane& plane, uint64_t firstRow, uint64_t rows, uint64_t rowLength)
{
    // No rows always fit, even without data; rows without data never do.
    if (!plane.pData || rows == 0) return rows == 0;
    if (plane.Pitch < rowLength) return false;
    const uint64_t last = firstRow + rows - 1;
    // Makes sure that the sum on the next line cannot wrap around and pass as a small number.
    if (plane.Pitch && last > (UINT64_MAX - rowLength) / plane.Pitch) return false;
    // The last row needs only its own bytes, not a full pitch. Three rows of 10 bytes at a pitch
    // of 16 need 2 * 16 + 10 = 42 bytes.
    return last * plane.Pitch + rowLength <= plane.DataSize;
}

// Carries a request from another thread to the render thread. The Ptr keeps the manager alive
// while the command waits in its queue.
class ServiceCommand final : public ThreadCommand
{
public:
    explicit ServiceCommand(TextureManager* manager) : pManager(manager) {}
    void Execute() override { pManager->ServiceQueues(); }

private:
    Ptr<TextureManager> pManager;
};

} // namespace

// --- Texture ---

Texture::Texture(TextureManagerLocks* locks, const Render::TextureFormat* format,
                 const TextureFormatMapping* mapping, unsigned levels, ImageSize size, uint32_t use,
                 ImageBase* image)
    : Render::Texture(locks, format, levels, size, use, image), pFormatMapping(mapping)
{
    // The clamp keeps the loops over Planes inside the array, and a texture without a format still
    // gets one plane.
    const unsigned planes = format ? ImageData::GetFormatPlaneCount(format->Format) : 1;
    PlaneCount = uint8_t(std::clamp(planes, 1u, unsigned(MaxPlanes)));
}

Texture::Texture(TextureManagerLocks* locks, gpu::Resource* deviceTexture, ImageSize size, ImageBase* image)
    : Render::Texture(locks, nullptr, 1, size, 0, image), TextureFlags(Flag_Wrapped)
{
    // Stays 0 until InitializeWrapped reads the real number of levels from the device texture.
    LevelCount = 0;
    Planes[0].pTexture = gpu::Ref<gpu::Resource>(deviceTexture);
    Planes[0].Width = size.Width;
    Planes[0].Height = size.Height;
}

Texture::~Texture()
{
    const int32_t s = GetState();
    // Passing true for dying hands the fence over to the release queue, because this object will
    // not be there to hold it.
    if (s == State_Valid || s == State_Lost) ReleaseDevice(true, true);
}

TextureManager* Texture::GetD3DManager() const
{
    return static_cast<TextureManager*>(GetManager());
}

bool Texture::Initialize()
{
    if (TextureFlags & Flag_Wrapped) return InitializeWrapped();
    TextureManager* m = GetD3DManager();
    // A lost texture is being rebuilt. It keeps its plane sizes, and if this fails it stays lost,
    // so that ApplyTexture tries again on its next use.
    const bool lost = GetState() == State_Lost;
    auto fail = [&]
    {
        // Gives back what earlier planes already created, so a failure leaves no half-built set.
        ReleaseHWTextures(true);
        if (!lost) SetState(State_InitFailed);
        return false;
    };
    if (!m || !m->pDevice || !pFormat || !pFormatMapping) return fail();
    if (!lost)
        for (unsigned p = 0; p < PlaneCount; ++p)
        {
            const ImageSize s = ImageData::GetFormatPlaneDimensions(pFormat->Format, Size, p);
            Planes[p].Width = s.Width;
            Planes[p].Height = s.Height;
        }
    // A format that cannot have its mips generated keeps the level count it was created with.
    if ((Use & ImageUse_GenMipmaps) && isAutoMipFormat(pFormatMapping->DeviceFormat))
    {
        TextureFlags |= Flag_GeneratedMips;
        UpdateFlags |= Update_GenMipmaps;
        // The planes share one level count, so the plane with the shortest chain decides. 31 is
        // just a starting value above any real chain.
        unsigned levels = 31;
        for (unsigned p = 0; p < PlaneCount; ++p)
            levels = std::min(levels, mipChainLength(Planes[p].Width, Planes[p].Height));
        LevelCount = uint8_t(levels);
    }
    const bool dynamic = (Use & 0xE0) != 0 && (Use & ImageUse_InitOnly) != 0;
    for (unsigned p = 0; p < PlaneCount; ++p)
    {
        TexturePlane& plane = Planes[p];
        gpu::Texture2DDesc d;
        d.Width = plane.Width;
        d.Height = plane.Height;
        d.MipLevels = LevelCount;
        d.Fmt = pFormatMapping->DeviceFormat;
        d.Use = dynamic ? gpu::Usage_Dynamic : gpu::Usage_Default;
        d.CpuAccess = dynamic ? uint32_t(gpu::Cpu_Write) : 0u;
        d.Bind = gpu::Bind_ShaderResource | ((Use & 0x400) ? uint32_t(gpu::Bind_RenderTarget) : 0u);
        if (gpu::failed(m->pDevice->createTexture2D(d, nullptr, 0, &plane.pTexture))) return fail();
        if (gpu::failed(m->pDevice->createShaderResourceView(plane.pTexture.get(), &plane.pView)))
            return fail();
    }
    // Only the first plane can be drawn to.
    if ((Use & 0x400) &&
        gpu::failed(m->pDevice->createRenderTargetView(Planes[0].pTexture.get(), &Planes[0].pTargetView)))
        return fail();
    // The pixels are loaded before the state says Valid, so code that checks the state does not
    // find the texture ready too early.
    if (pImage) Update();
    SetState(State_Valid);
    return true;
}

bool Texture::InitializeWrapped()
{
    TextureManager* m = GetD3DManager();
    TexturePlane& plane = Planes[0];
    if (!m || !m->pDevice || !plane.pTexture)
    {
        SetState(State_InitFailed);
        return false;
    }
    const gpu::Texture2DDesc d = plane.pTexture->desc();
    // The level count is held in eight bits, so it is capped instead of wrapping.
    LevelCount = uint8_t(std::min(d.MipLevels, 255u));
    const TextureFormatMapping* row = nullptr;
    const Render::TextureFormat* f = nullptr;
    // The source image knows best which format the pixels have, so it is asked first. The
    // conversion flag is removed because the table lists formats without it.
    if (pImage)
    {
        f = m->FindTextureFormat(pImage->GetFormat() & ~uint32_t(ImageFormat_Converted));
        row = f ? m->GetFormatMapping(f->Format) : nullptr;
    }
    // Otherwise the first row with the same device format that the manager supports is used. A
    // one-channel texture is thus taken as Image_A8 before the multi-plane formats that share its
    // device format.
    if (!row)
        for (const TextureFormatMapping& r : FormatTable)
            if (r.DeviceFormat == d.Fmt && (f = m->FindTextureFormat(r.ImageFormat)))
            {
                row = m->GetFormatMapping(r.ImageFormat);
                break;
            }
    if (!row)
    {
        SetState(State_InitFailed);
        return false;
    }
    pFormat = f;
    pFormatMapping = row;
    plane.Width = d.Width;
    plane.Height = d.Height;
    // A size given by the caller is kept, even when it differs from the device texture's.
    if (Size.Width == 0 && Size.Height == 0) Size = {d.Width, d.Height};
    if (gpu::failed(m->pDevice->createShaderResourceView(plane.pTexture.get(), &plane.pView)))
    {
        SetState(State_InitFailed);
        return false;
    }
    SetState(State_Valid);
    return true;
}

void Texture::ReleaseHWTextures(bool releaseStaging)
{
    ReleaseDevice(releaseStaging, false);
}

void Texture::ReleaseDevice(bool releaseStaging, bool dying)
{
    // Holds a reference to each device object before the planes let go of theirs, so nothing is
    // destroyed while the GPU may still use it.
    std::vector<gpu::Ref<gpu::Object>> objects;
    for (unsigned p = 0; p < PlaneCount; ++p)
    {
        TexturePlane& plane = Planes[p];
        for (gpu::Object* o :
             {static_cast<gpu::Object*>(plane.pTexture.get()),
              static_cast<gpu::Object*>(plane.pStaging.get()), static_cast<gpu::Object*>(plane.pView.get()),
              static_cast<gpu::Object*>(plane.pTargetView.get())})
            if (o) objects.emplace_back(o);
        if (!(TextureFlags & Flag_Wrapped)) plane.pTexture.reset();
        plane.pView.reset();
        plane.pTargetView.reset();
        if (releaseStaging) plane.pStaging.reset();
    }
    if (TextureFlags & Flag_Wrapped)
    {
        // The wrapped texture stays with the object for a later Initialize; only its view goes.
        Planes[0].pTexture.reset();
    }
    if (objects.empty()) return;
    TextureManager* m = GetD3DManager();
    // Without a manager there is no queue, and the references end with the local list.
    if (!m) return;
    m->QueueRelease(pFence, std::move(objects), dying);
    // The queue now owns this reference; keeping the pointer would release it twice.
    if (dying) pFence = nullptr;
}

void Texture::ApplyTexture(unsigned stage, uint16_t samplerMode)
{
    TextureManager* m = GetD3DManager();
    if (!m || stage >= TextureManager::StageCount) return;
    if (GetState() == State_Lost) Initialize();
    // The fence makes a later release wait until the GPU has finished with this use.
    if (Render::RenderSync* sync = m->GetRenderSync()) SetFence(sync);
    if (TextureManagerObserver* o = m->GetObserver()) o->OnTextureUpdate(this);
    const unsigned wrap = samplerMode & 0xFF, filter = (samplerMode >> 8) & 0xFF;
    // Samplers are stored by filter and then by wrap mode. Mode 0x0102 has filter 1 and wrap 2,
    // giving index 5, linear with mirroring. The remainder keeps unknown modes inside the array.
    gpu::SamplerState* sampler = m->Samplers[(filter * 3 + wrap) % TextureManager::SamplerCount].get();
    std::array<gpu::ShaderResourceView*, MaxPlanes> views{};
    // Planes take consecutive stages, and those beyond the last stage are left out.
    const unsigned count = std::min<unsigned>(PlaneCount, TextureManager::StageCount - stage);
    for (unsigned p = 0; p < count; ++p)
        views[p] = Planes[p].pView.get();
    m->SetSamplerState(stage, count, views.data(), sampler);
}

bool Texture::UploadImageData(const ImageData& data)
{
    TextureManager* m = GetD3DManager();
    if (!m || !pFormat) return false;
    const uint32_t format = pFormat->Format;
    bool all = true;
    for (unsigned p = 0; p < PlaneCount; ++p)
    {
        uint32_t w = Planes[p].Width, h = Planes[p].Height;
        // The sizes are halved in the loop header so that they also advance when a level is
        // skipped with continue.
        for (unsigned j = 0; j < LevelCount; ++j, w = std::max(w / 2, 1u), h = std::max(h / 2, 1u))
        {
            ImagePlane src;
            // The source has no more levels for this plane, which is not an error.
            if (!data.GetMipLevelPlane(j, p, &src)) break;
            if (!Planes[p].pTexture || !src.pData) continue;
            // The device reads the level's whole size: a smaller or short source is not uploaded.
            const uint64_t rows = ImageData::GetFormatScanlineCount(format, h);
            if (src.Width < w || src.Height < h || !planeHolds(src, 0, rows, rowBytes(format, w)) ||
                src.Pitch > UINT32_MAX)
            {
                // One bad level does not stop the others; the result only reports that something
                // was left out.
                all = false;
                continue;
            }
            m->pContext->updateSubresource(Planes[p].pTexture.get(), j, nullptr, src.pData,
                                           uint32_t(src.Pitch),
                                           uint32_t(std::min<uint64_t>(src.Pitch * rows, UINT32_MAX)));
        }
    }
    return all;
}

bool Texture::UploadRegion(unsigned plane, const ImagePlane& source, const ImageRect& rect)
{
    TextureManager* m = GetD3DManager();
    if (!m || !pFormat || plane >= PlaneCount || !Planes[plane].pTexture) return false;
    const TexturePlane& dst = Planes[plane];
    // The rectangle is cut to the plane, and one that lies wholly outside is refused.
    const int32_t x1 = std::max(rect.x1, 0), y1 = std::max(rect.y1, 0);
    const int32_t x2 = std::min<int64_t>(rect.x2, dst.Width), y2 = std::min<int64_t>(rect.y2, dst.Height);
    if (x2 <= x1 || y2 <= y1) return false;
    const uint32_t w = uint32_t(x2 - x1), h = uint32_t(y2 - y1);
    const uint32_t format = pFormat->Format;
    // Block formats can only be written from a block corner. Joining both coordinates tests them
    // at once: 4 and 8 pass, 4 and 6 do not.
    if (isBlockFormat(format) && ((x1 | y1) & 3)) return false;
    if (source.Width < w || source.Height < h || source.Pitch > UINT32_MAX ||
        !planeHolds(source, 0, ImageData::GetFormatScanlineCount(format, h), rowBytes(format, w)))
        return false;
    gpu::Box box;
    box.Left = uint32_t(x1);
    box.Top = uint32_t(y1);
    box.Right = uint32_t(x2);
    box.Bottom = uint32_t(y2);
    // Writes to the top level only; other levels keep their contents.
    m->pContext->updateSubresource(dst.pTexture.get(), 0, &box, source.pData, uint32_t(source.Pitch), 0);
    return true;
}

bool Texture::Resample(ImageData* dest, const ImageData& source)
{
    // Only the layouts the bilinear resize knows; anything else is refused rather than copied unscaled.
    const int layout = GetResizeLayout(source.GetFormat());
    return layout != 0 && dest->ResizePlanesFrom(source, layout);
}

void Texture::HalveLevel(const ImagePlane& source, ImagePlane* dest) { dest->ResampleFrom(source, GetFormat()); }

// A format that needs conversion is decoded into what the device texture holds, so Image_R8G8B8 is
// decoded as Image_R8G8B8A8. A plain copy is possible exactly when the format has no pixel
// converter.
void Texture::GetDecodeFormat(uint32_t* format, unsigned* filter, bool* plainCopy) const
{
    *filter = 0;
    *format = pFormatMapping && pFormatMapping->ConvertFrom ? convertedFormat(*pFormatMapping) : GetFormat();
    *plainCopy = !pFormat || !pFormat->ConvertPixels;
}

void Texture::GetUploadConversion(bool rescale, bool autoMip, unsigned* resampleKind, uint32_t* convertFormat,
                                  bool* needsConvert) const
{
    *resampleKind = 0;
    *convertFormat = GetFormat();
    *needsConvert = false;
    if (!pFormatMapping) return;
    const uint32_t df = pFormatMapping->DeviceFormat;
    // Sets the resize kind and its format together, or leaves both alone and answers false when
    // the device format has no matching resize.
    auto assign = [&]
    {
        if (df == 28 || df == 87)
            *resampleKind = 2, *convertFormat = Image_R8G8B8A8;
        else if (df == 61 || df == 65)
            *resampleKind = 4, *convertFormat = Image_A8;
        else
            return false;
        return true;
    };
    // The call to assign is wanted for its outputs too: a rescale that it can serve needs no extra
    // conversion, one that it cannot serve does.
    if (rescale && !assign()) *needsConvert = true;
    if (pFormat && pFormat->ConvertPixels && assign()) *needsConvert = true;
    // Mips that the device will not generate must be made from converted pixels.
    if (autoMip && !isAutoMipFormat(df)) *needsConvert = true;
}

Matrix2x4 Texture::GetTexelScaleMatrix() const
{
    // With the nominal flag the scale follows the size the texture was asked for, not that of its
    // first plane. A width of 256 gives 1/256, and a zero side gives 0 instead of a division by
    // zero.
    const uint32_t w = (TextureFlags & Flag_NominalScale) ? Size.Width : Planes[0].Width;
    const uint32_t h = (TextureFlags & Flag_NominalScale) ? Size.Height : Planes[0].Height;
    return Matrix2x4::Scaling(w ? 1.0f / float(w) : 0.0f, h ? 1.0f / float(h) : 0.0f);
}

bool Texture::MapLevels(MappedTexture* mapping, unsigned firstLevel, unsigned levelCount)
{
    TextureManager* m = GetD3DManager();
    // A deferred context cannot give back staging memory for the CPU to use, and levels outside
    // the texture have nothing to map.
    if (!m || !pFormat || !(Use & 0xF0) || m->Deferred || levelCount == 0 ||
        firstLevel + levelCount > LevelCount)
        return false;
    const uint32_t format = pFormat->Format;
    ImageData& data = mapping->Data;
    data.Clear();
    if (!data.AllocPlanes(format, levelCount, true)) return false;
    data.Format = format;
    data.Use = Use;
    data.LevelCount = uint8_t(levelCount);
    data.Flags |= ImageData::Flag_Mapped;
    // Copies the current contents into the staging texture first, so that pixels the caller does
    // not write survive the copy back.
    const bool readBack = (Use & 0x480) == 0x480 && m->pDevice->featureLevel() >= gpu::Level_10_0;
    unsigned mappedPlanes = 0, mappedLevels = 0;
    // Undoes the maps made so far: finished planes have levelCount levels mapped, the current one
    // mappedLevels. If the second plane fails on its second level, two levels are unmapped on the
    // first plane and one on the second.
    auto undo = [&]
    {
        for (unsigned p = 0; p <= mappedPlanes && p < PlaneCount; ++p)
        {
            const unsigned levels = p < mappedPlanes ? levelCount : mappedLevels;
            for (unsigned j = 0; j < levels; ++j)
                m->pContext->unmap(Planes[p].pStaging.get(), firstLevel + j);
        }
        data.Clear();
        return false;
    };
    for (unsigned p = 0; p < PlaneCount; ++p)
    {
        TexturePlane& plane = Planes[p];
        if (!plane.pTexture) return undo();
        // The staging texture is made on first use and kept in the plane for later maps. It has
        // the full level chain, so any range of levels can use the same one.
        if (!plane.pStaging)
        {
            gpu::Texture2DDesc d = plane.pTexture->desc();
            d.Use = gpu::Usage_Staging;
            d.Bind = 0;
            d.CpuAccess = gpu::Cpu_Write;
            if (gpu::failed(m->pDevice->createTexture2D(d, nullptr, 0, &plane.pStaging))) return undo();
        }
        if (readBack) m->pContext->copyResource(plane.pStaging.get(), plane.pTexture.get());
        uint32_t w = std::max(plane.Width >> firstLevel, 1u), h = std::max(plane.Height >> firstLevel, 1u);
        mappedLevels = 0;
        for (unsigned j = 0; j < levelCount; ++j, w = std::max(w / 2, 1u), h = std::max(h / 2, 1u))
        {
            gpu::Mapped mm;
            if (gpu::failed(m->pContext->map(plane.pStaging.get(), firstLevel + j, gpu::Map_Write, 0, &mm)))
                return undo();
            mappedLevels++;
            // Entries are ordered by level and then by plane: with three planes, level 1 of plane
            // 2 is entry 5. UnmapLevels uses the same order.
            ImagePlane& e = data.pPlanes[j * PlaneCount + p];
            e.Width = w;
            e.Height = h;
            // The pitch comes from the driver and can exceed the width in bytes, so writers must
            // step by it.
            e.Pitch = mm.RowPitch;
            e.DataSize = uint64_t(mm.RowPitch) * ImageData::GetFormatScanlineCount(format, h);
            e.pData = static_cast<uint8_t*>(mm.Data);
        }
        mappedPlanes++;
        // Cleared before the next plane starts, because that plane can fail before it maps
        // anything and undo would then unmap levels that are not mapped.
        mappedLevels = 0;
    }
    mapping->FirstLevel = firstLevel;
    mapping->LevelCount = levelCount;
    return true;
}

void Texture::UnmapLevels(MappedTexture* mapping, bool apply)
{
    TextureManager* m = GetD3DManager();
    if (!m) return;
    for (unsigned p = 0; p < PlaneCount; ++p)
        for (unsigned j = 0; j < mapping->LevelCount; ++j)
        {
            const unsigned sub = mapping->FirstLevel + j;
            // Unmapping comes before the copy, since the device cannot copy from a resource that
            // is still mapped.
            m->pContext->unmap(Planes[p].pStaging.get(), sub);
            ImagePlane& e = mapping->Data.pPlanes[j * PlaneCount + p];
            // Without apply the written pixels are dropped and the device texture stays as it was.
            if (apply && e.pData && Planes[p].pTexture)
                m->pContext->copySubresourceRegion(Planes[p].pTexture.get(), sub, 0, 0, 0,
                                                   Planes[p].pStaging.get(), sub, nullptr);
            e.pData = nullptr;
        }
    // With zero levels recorded, a second call would find nothing to unmap.
    mapping->FirstLevel = 0;
    mapping->LevelCount = 0;
}

bool Texture::Update(const TextureUpdate* updates, unsigned count, unsigned mipLevel)
{
    TextureManager* m = GetD3DManager();
    if (!m || !pFormat) return false;
    // The update goes through a mapped staging copy of one level, not straight to the device
    // texture.
    TextureMapping* map = m->MapTexture(this, mipLevel, 1);
    if (!map) return false;
    const uint32_t format = pFormat->Format;
    const bool block = isBlockFormat(format);
    const ImageCopyFunc copy = pFormat->ConvertPixels ? pFormat->ConvertPixels : copyBytes;
    // Destination bytes per pixel (per block for block formats).
    const uint64_t dstUnit =
        block ? rowBytes(format, 4) : (pFormatMapping ? pFormatMapping->BytesPerPixel : 4);
    const uint64_t srcBits = ImageData::GetFormatBitsPerPixel(format);
    bool ok = true;
    for (unsigned i = 0; i < count; ++i)
    {
        const TextureUpdate& u = updates[i];
        ImagePlane dst;
        // A bad entry is skipped and reported, and the remaining updates still run.
        if (u.Plane >= PlaneCount || !map->Data.GetPlane(u.Plane, &dst) || !dst.pData)
        {
            ok = false;
            continue;
        }
        // Clip to the plane, then to the source (which starts at the rectangle's corner).
        const int64_t l = std::max<int64_t>(u.Left, 0), t = std::max<int64_t>(u.Top, 0);
        // How far clipping moved the corner, and so how much of the source to skip. With Left at
        // -3 the write starts at 0 and reads from source column 3.
        const int64_t sx = l - u.Left, sy = t - u.Top;
        int64_t r = std::min<int64_t>(u.Right, dst.Width), b = std::min<int64_t>(u.Bottom, dst.Height);
        // The source may be narrower than the rectangle. Left -3 with a source 10 wide ends at
        // column 7.
        r = std::min<int64_t>(r, int64_t(u.Left) + u.Source.Width);
        b = std::min<int64_t>(b, int64_t(u.Top) + u.Source.Height);
        // Nothing left after clipping counts as success.
        if (r <= l || b <= t) continue;
        // Blocks cannot be split, so both corners must lie on multiples of 4. The far edge may be
        // uneven only where the plane ends: in a plane 10 wide, 10 is accepted and 6 is not.
        if (block && (((l | t | sx | sy) & 3) || ((r & 3) && r != dst.Width) || ((b & 3) && b != dst.Height)))
        {
            ok = false;
            continue;
        }
        const uint64_t w = uint64_t(r - l);
        // For block formats a row means a row of blocks, so 10 pixel rows are 3 block rows.
        const uint64_t rows = block ? (uint64_t(b - t) + 3) / 4 : uint64_t(b - t);
        const uint64_t srcRow0 = block ? uint64_t(sy) / 4 : uint64_t(sy);
        const uint64_t srcOffset = block ? uint64_t(sx) / 4 * dstUnit : uint64_t(sx) * srcBits / 8;
        const uint64_t srcBytes = block ? (w + 3) / 4 * dstUnit : (w * srcBits + 7) / 8;
        // A plain copy needs the destination row to hold the source row: a source format wider
        // than the texture's would write past the mapped rows.
        const uint64_t dstBytes = block ? (w + 3) / 4 * dstUnit : w * dstUnit;
        // Row lengths are compared only for a plain copy. A converter reads and writes different
        // sizes, as when 5 pixels of 24 bits turn 15 bytes into 20.
        if (!planeHolds(u.Source, srcRow0, rows, srcOffset + srcBytes) ||
            (copy == copyBytes && srcBytes > dstBytes))
        {
            ok = false;
            continue;
        }
        uint8_t* d = dst.pData + (block ? uint64_t(t) / 4 : uint64_t(t)) * dst.Pitch +
                     (block ? uint64_t(l) / 4 : uint64_t(l)) * dstUnit;
        const uint8_t* s = u.Source.pData + srcRow0 * u.Source.Pitch + srcOffset;
        // Row addresses by index: stepping past the last row could leave the address space.
        for (uint64_t row = 0; row < rows; ++row)
            copy(d + row * dst.Pitch, s + row * u.Source.Pitch, srcBytes, nullptr, nullptr);
    }
    // Reached on every path after a successful map, including refused updates, so the mapping is
    // always ended and the accepted writes are copied.
    m->UnmapTexture(this);
    return ok;
}

// --- DepthStencilSurface ---

DepthStencilSurface::~DepthStencilSurface()
{
    TextureManager* m = GetTextureManager();
    std::vector<gpu::Ref<gpu::Object>> objects;
    if (pTexture) objects.emplace_back(pTexture.get());
    if (pView) objects.emplace_back(pView.get());
    if (m)
    {
        // QueueRelease locks this mutex again on the same thread, so it must allow nested locking.
        Mutex::Locker lock(&pManagerLocks->Lock);
        // Leaves the pending list first, or ProcessInitQueues would later initialize a deleted
        // surface.
        m->PendingSurfaces.erase(std::remove(m->PendingSurfaces.begin(), m->PendingSurfaces.end(), this),
                                 m->PendingSurfaces.end());
        if (!objects.empty())
        {
            m->QueueRelease(pFence, std::move(objects), true);
            // The queue has taken over the fence. When there was no manager or no object to queue,
            // the fence is released at the end instead.
            pFence = nullptr;
        }
    }
    pTexture.reset();
    pView.reset();
    if (pFence) pFence->Release();
}

TextureManager* DepthStencilSurface::GetTextureManager() const
{
    // The manager's destructor clears this pointer, so a surface that outlives the manager gets
    // null here.
    return pManagerLocks ? static_cast<TextureManager*>(pManagerLocks->pManager) : nullptr;
}

void DepthStencilSurface::SetFence(Render::RenderSync* sync)
{
    // The previous reference is let go before a new fence is asked for, so the surface does not
    // hold two.
    if (pFence) pFence->Release();
    pFence = nullptr;
    sync->GetFence(pFence);
}

bool DepthStencilSurface::Initialize()
{
    TextureManager* m = GetTextureManager();
    if (!m || !m->pDevice)
    {
        State.store(State_Failed);
        return false;
    }
    gpu::Texture2DDesc d;
    d.Width = Size.Width;
    d.Height = Size.Height;
    d.Fmt = gpu::Format_D24_Unorm_S8_Uint;
    d.Bind = gpu::Bind_DepthStencil;
    // Texture and view are kept only as a pair; if the view fails, the texture is dropped as well.
    if (gpu::failed(m->pDevice->createTexture2D(d, nullptr, 0, &pTexture)) ||
        gpu::failed(m->pDevice->createDepthStencilView(pTexture.get(), &pView)))
    {
        pTexture.reset();
        pView.reset();
        State.store(State_Failed);
        return false;
    }
    // Stored last, because a thread waiting in CreateDepthStencilSurface goes on as soon as the
    // state is no longer pending.
    State.store(State_Valid);
    return true;
}

// --- TextureManager ---

TextureManager::TextureManager(gpu::Device* device, gpu::Context* context, uint32_t renderThreadId,
                               ThreadCommandQueue* commandQueue)
    : Render::TextureManager(renderThreadId, this), pDevice(device), pContext(context),
      pCommandQueue(commandQueue)
{
    // Without a device or context the format list stays empty and no samplers are made.
    if (!pDevice || !pContext) return;
    Deferred = pContext->isDeferred();
    const gpu::FeatureLevel level = pDevice->featureLevel();
    for (size_t i = 0; i < FormatTable.size(); ++i)
    {
        const TextureFormatMapping& row = FormatTable[i];
        uint32_t support = 0;
        // A refused row does not end the search: a following row for the same image format is
        // tried next.
        if (row.MinLevel > level || gpu::failed(pDevice->checkFormatSupport(row.DeviceFormat, &support)) ||
            !(support & gpu::Support_Texture2D))
            continue;
        Render::TextureFormat f;
        f.Format = row.ImageFormat;
        f.ConvertPixels =
            row.ConvertFrom ? FindScanlineConvertFunc(convertedFormat(row), row.ConvertFrom) : nullptr;
        // Formats and FormatRows must grow together, because GetFormatMapping pairs them by index.
        if (!Formats.PushBack(f)) continue;
        FormatRows.push_back(&row);
        // Once a row is accepted, the alternatives for the same image format are passed over, so
        // each format is listed once.
        while (i + 1 < FormatTable.size() && FormatTable[i + 1].ImageFormat == row.ImageFormat)
            ++i;
    }
    // A second pass is needed because GetTextureUseCaps looks the format up in the finished list.
    for (Render::TextureFormat& f : Formats)
        f.Caps = GetTextureUseCaps(f.Format);
    constexpr gpu::AddressMode wraps[3] = {gpu::Address_Wrap, gpu::Address_Clamp, gpu::Address_Mirror};
    for (unsigned wrap = 0; wrap < 3; ++wrap)
        for (unsigned filter = 0; filter < 2; ++filter)
        {
            gpu::SamplerDesc d;
            d.Filt = filter ? gpu::Filter_Linear : gpu::Filter_Point;
            d.U = d.V = wraps[wrap];
            d.W = gpu::Address_Clamp;
            // A negative bias makes the sampler choose a more detailed level than the default,
            // which looks sharper.
            d.MipLodBias = -0.75f;
            d.MaxAnisotropy = 1;
            d.Compare = gpu::Cmp_Always;
            d.MinLod = 0;
            d.MaxLod = FLT_MAX;
            // The index must match the one that ApplyTexture computes from the sampler mode.
            pDevice->createSamplerState(d, &Samplers[filter * 3 + wrap]);
        }
}

TextureManager::~TextureManager()
{
    {
        // The reset and the clearing of the back pointer happen under one lock, so no other thread
        // holding the lock sees a manager that is half shut down.
        Mutex::Locker lock(&pLocks->Lock);
        Reset();
        pLocks->pManager = nullptr;
    }
    // Gives entries whose fence wait failed during Reset another try.
    ProcessReleaseQueue(true);
    for (MappedTexture* mt : ExtraMappings)
        delete mt;
}

const TextureFormatMapping* TextureManager::GetFormatMapping(uint32_t imageFormat) const
{
    for (uint64_t i = 0; i < Formats.GetSize(); ++i)
        if (Formats[i].Format == imageFormat) return FormatRows[i];
    return nullptr;
}

uint32_t TextureManager::GetTextureUseCaps(uint32_t format) const
{
    // Matches MapLevels, which refuses to map with a deferred context, so such textures can only
    // be filled when they are created.
    if (Deferred) return ImageUse_InitOnly;
    if (!FindTextureFormat(format)) return 0;
    return (isBlockFormat(format) ? 0x0110u : 0x0132u) | 0x0080u;
}

bool TextureManager::AcceptsTextureSize(ImageSize size, uint32_t) const
{
    // Without a device the limit is 0, and no size is accepted.
    const uint32_t max = pDevice ? maxTextureSide(pDevice->featureLevel()) : 0;
    return size.Width && size.Height && size.Width <= max && size.Height <= max;
}

Texture* TextureManager::CreateTexture(uint32_t format, unsigned levels, ImageSize size, uint32_t use,
                                       ImageBase* image)
{
    if (!pDevice || !AcceptsTextureSize(size, use)) return nullptr;
    const Render::TextureFormat* f = ChooseTextureFormat(format, use, image);
    if (!f) return nullptr;
    // The mapping is looked up by the chosen format, which may differ from the one asked for.
    auto* t = new Texture(pLocks.GetPtr(), f, GetFormatMapping(f->Format), levels, size, use, image);
    return static_cast<Texture*>(InitTexture(t, use));
}

Texture* TextureManager::CreateTexture(gpu::Resource* deviceTexture, ImageSize size, ImageBase* image)
{
    if (!pDevice || !deviceTexture) return nullptr;
    auto* t = new Texture(pLocks.GetPtr(), deviceTexture, size, image);
    return static_cast<Texture*>(InitTexture(t, 0));
}

DepthStencilSurface* TextureManager::CreateDepthStencilSurface(ImageSize size)
{
    if (!pDevice || !AcceptsTextureSize(size, 0)) return nullptr;
    auto* s = new DepthStencilSurface(pLocks.GetPtr(), size);
    Mutex::Locker lock(&pLocks->Lock);
    if (ShutDown)
        s->State.store(DepthStencilSurface::State_Failed);
    else if (CanCreateTextureCurrentThread())
    {
        // Released memory is given back and older requests are served before this surface takes
        // its own memory.
        ProcessReleaseQueue(false);
        ProcessInitQueues();
        s->Initialize();
    }
    else
    {
        PendingSurfaces.push_back(s);
        // Unlocked so that the render thread can take the lock and serve the queue while this
        // thread posts its request.
        pLocks->Lock.Unlock();
        WakeUp();
        pLocks->Lock.DoLock();
        // The condition is shared with other requests, so a wake-up may be for someone else and
        // the state is checked again. If WakeUp could not post a command, the state is already
        // failed and there is no wait.
        while (s->GetState() == DepthStencilSurface::State_Pending)
            pLocks->Condition.Wait(&pLocks->Lock);
    }
    // The surface is returned even when it failed, so callers must check its state.
    return s;
}

DepthStencilSurface* TextureManager::CreateDepthStencilSurface(gpu::Resource* deviceTexture)
{
    if (!deviceTexture) return nullptr;
    const gpu::Texture2DDesc d = deviceTexture->desc();
    auto* s = new DepthStencilSurface(pLocks.GetPtr(), ImageSize{d.Width, d.Height});
    s->pTexture = gpu::Ref<gpu::Resource>(deviceTexture);
    // Takes the texture as it is: no view is made here, and the surface counts as valid at once.
    s->State.store(DepthStencilSurface::State_Valid);
    return s;
}

void TextureManager::WakeUp()
{
    if (pCommandQueue)
    {
        Ptr<ThreadCommand> command;
        command.Adopt(new ServiceCommand(this));
        // A posted command is enough, since it serves both queues when it runs.
        if (pCommandQueue->TryQueueRenderCommand(command)) return;
    }
    // Nobody will service the queues: what waits fails now instead of hanging.
    Mutex::Locker lock(&pLocks->Lock);
    // This fails what is waiting in both queues, including requests from other threads.
    FailPendingLocked();
    for (DepthStencilSurface* s : PendingSurfaces)
        s->State.store(DepthStencilSurface::State_Failed);
    PendingSurfaces.clear();
    pLocks->Condition.NotifyAll();
}

void TextureManager::QueueRelease(Fence* fence, std::vector<gpu::Ref<gpu::Object>>&& objects, bool adoptFence)
{
    Mutex::Locker lock(&pLocks->Lock);
    ReleasedResources e;
    e.pFence = fence;
    // When the caller keeps its own reference, the entry takes another, because
    // ProcessReleaseQueue releases one for each entry.
    if (fence && !adoptFence) fence->AddRef();
    e.Objects = std::move(objects);
    ReleaseQueue.push_back(std::move(e));
}

void TextureManager::ProcessReleaseQueue(bool wait)
{
    Mutex::Locker lock(&pLocks->Lock);
    size_t kept = 0;
    for (size_t i = 0; i < ReleaseQueue.size(); ++i)
    {
        ReleasedResources& e = ReleaseQueue[i];
        // An entry stays if its fence is still pending and either no wait was asked for or the
        // wait failed. An entry without a fence goes at once.
        const bool busy = e.pFence && e.pFence->IsPending(1) && (!wait || !e.pFence->Wait(1));
        if (busy)
        {
            // Kept entries move down over released ones. With busy, done, busy, the third entry
            // moves to the second place and the list shrinks to two. The test avoids moving an
            // entry onto itself.
            if (kept != i) ReleaseQueue[kept] = std::move(e);
            kept++;
            continue;
        }
        if (e.pFence) e.pFence->Release();
        e.pFence = nullptr;
        e.Objects.clear();
    }
    ReleaseQueue.resize(kept);
}

void TextureManager::ProcessInitQueues()
{
    Mutex::Locker lock(&pLocks->Lock);
    if (PendingTextures.GetSize() == 0 && PendingSurfaces.empty()) return;
    Render::TextureManager::ProcessPendingTextures();
    std::vector<DepthStencilSurface*> surfaces;
    // Taken out of the member first, so the list is already empty while the surfaces are
    // initialized.
    surfaces.swap(PendingSurfaces);
    for (DepthStencilSurface* s : surfaces)
        s->Initialize();
    // Wakes the waiting creators once the states are set; each then checks its own surface.
    pLocks->Condition.NotifyAll();
}

void TextureManager::Reset()
{
    Mutex::Locker lock(&pLocks->Lock);
    Render::TextureManager::Reset();
    // Surfaces still waiting can no longer be created, so they fail here and their threads are
    // woken.
    for (DepthStencilSurface* s : PendingSurfaces)
        s->State.store(DepthStencilSurface::State_Failed);
    PendingSurfaces.clear();
    pLocks->Condition.NotifyAll();
    ProcessReleaseQueue(true);
    for (auto& s : Samplers)
        s.reset();
    BoundSamplers.fill(nullptr);
    BoundViews.fill(nullptr);
    // Dropped after the queue and samplers. From here on CreateTexture returns null, while the
    // context stays for ResetTextureBindings.
    pDevice.reset();
}

void TextureManager::ResetTextureBindings()
{
    // Clears the record together with the real bindings. If the two differed, SetSamplerState
    // would skip binds that are needed.
    BoundSamplers.fill(nullptr);
    BoundViews.fill(nullptr);
    if (!pContext) return;
    gpu::SamplerState* samplers[StageCount] = {};
    gpu::ShaderResourceView* views[StageCount] = {};
    pContext->setPSSamplers(0, StageCount, samplers);
    pContext->setPSShaderResources(0, StageCount, views);
}

void TextureManager::SetSamplerState(unsigned firstStage, unsigned count,
                                     gpu::ShaderResourceView* const* views, gpu::SamplerState* sampler)
{
    if (!pContext || firstStage >= StageCount) return;
    // The clamp also keeps the local sampler array below from overflowing.
    count = std::min(count, StageCount - firstStage);
    bool samplersDiffer = false, viewsDiffer = false;
    for (unsigned i = 0; i < count; ++i)
    {
        samplersDiffer |= BoundSamplers[firstStage + i] != sampler;
        viewsDiffer |= BoundViews[firstStage + i] != views[i];
    }
    // One difference rebinds the whole range, which costs a single call. Samplers and views are
    // tested apart, so a new texture with the same sampler sets only views.
    if (samplersDiffer)
    {
        gpu::SamplerState* s[StageCount];
        for (unsigned i = 0; i < count; ++i)
            s[i] = BoundSamplers[firstStage + i] = sampler;
        pContext->setPSSamplers(firstStage, count, s);
    }
    if (viewsDiffer)
    {
        for (unsigned i = 0; i < count; ++i)
            BoundViews[firstStage + i] = views[i];
        pContext->setPSShaderResources(firstStage, count, views);
    }
}

TextureMapping* TextureManager::GetMapping(Render::Texture*)
{
    return &BuiltInMapping;
}

TextureMapping* TextureManager::CreateMapping(Render::Texture*)
{
    // Reuses the first mapping not in use. New ones stay in the list, which owns them until the
    // manager is destroyed.
    for (MappedTexture* mt : ExtraMappings)
        if (!mt->Busy.load()) return mt;
    auto* mt = new MappedTexture();
    ExtraMappings.push_back(mt);
    return mt;
}

bool TextureManager::MapLevels(TextureMapping* mapping, Render::Texture* texture, unsigned firstLevel,
                               unsigned levelCount)
{
    return static_cast<Texture*>(texture)->MapLevels(static_cast<MappedTexture*>(mapping), firstLevel,
                                                     levelCount);
}

void TextureManager::UnmapTexture(Render::Texture* texture)
{
    // The levels are unmapped and copied to the device before the base class ends the mapping,
    // while pMapping still points at it.
    if (auto* mt = static_cast<MappedTexture*>(texture->pMapping))
        static_cast<Texture*>(texture)->UnmapLevels(mt, true);
    Render::TextureManager::UnmapTexture(texture);
}

} // namespace Lodestone::Render::D3D1x
