/*
 * Hands image pixels to textures and maps image coordinates onto them. The base class holds the
 * texture in one slot, changed by atomic exchange after construction; whatever is swapped out is
 * told that its image is lost and then released. A raw image checks its size, allocates its planes
 * and builds a texture when a manager asks for one, a texture image forwards mapping to the
 * texture it holds, and a sub-image leans on its source. Once the pixels are freed, a raw image
 * can no longer decode, map or build a texture for another manager.
 */
#include "render/image/RawImage.h"

#include "render/Matrix2x4.h"
#include "render/TextureManager.h"

#include <new>

namespace Lodestone::Render
{

// --- Image base ---

Image::~Image()
{
    Texture* t = __atomic_exchange_n(&pTexture, nullptr, __ATOMIC_ACQ_REL);
    if (t)
    {
        t->ImageLost();
        t->Release();
    }
    if (pInverseMatrix) Memory::Free(pInverseMatrix);
}

// Takes over the caller's reference to t, which gets no AddRef here; null just empties the slot.
void Image::ReplaceTexture(Texture* t)
{
    // The exchange gives the old pointer to one caller, so two threads replacing at once cannot
    // both release it. ImageLost comes first because Release may destroy the texture.
    Texture* old = __atomic_exchange_n(&pTexture, t, __ATOMIC_ACQ_REL);
    if (old)
    {
        old->ImageLost();
        old->Release();
    }
}

Image* Image::CreateSubImage(const ImageRect& rect, MemoryHeap* heap)
{
    if (!heap) heap = Memory::GetAllocHeap(this);
    return new (heap) SubImage(this, rect);
}

void Image::SetMatrixInverse(const Matrix2x4& m, MemoryHeap* heap)
{
    // The block is allocated by the first call and reused by later ones, so heap matters only
    // then. If the heap refuses, the image stays without a matrix.
    if (!pInverseMatrix)
    {
        if (!heap) heap = Memory::GetAllocHeap(this);
        void* block = heap->Alloc(sizeof(Matrix2x4), alignof(Matrix2x4));
        if (!block) return;
        pInverseMatrix = new (block) Matrix2x4();
    }
    *pInverseMatrix = m;
}

void Image::SetMatrix(const Matrix2x4& m, MemoryHeap* heap)
{
    // Stored inverted because the UV methods need the inverse; GetMatrix pays for a second
    // inversion instead.
    SetMatrixInverse(m.GetInverse(), heap);
}

Matrix2x4 Image::GetMatrix() const
{
    return pInverseMatrix ? pInverseMatrix->GetInverse() : Matrix2x4();
}

bool Image::GetMatrixInverse(Matrix2x4* out) const
{
    if (!pInverseMatrix) return false;
    *out = *pInverseMatrix;
    return true;
}

bool Image::QueueUpdate(TextureUpdateCommand* command)
{
    if (!pUpdateSync) return false;
    pUpdateSync->QueueUpdate(command);
    return true;
}

bool Image::QueueUpdate()
{
    if (!pUpdateSync) return false;
    pUpdateSync->QueueImageUpdate(this);
    return true;
}

Texture* Image::GetTexture(TextureManager* manager)
{
    Texture* t = PeekTexture();
    // A texture waiting to be recreated is replaced by the manager's default one for this call
    // only; the slot keeps the real texture. Without a manager the caller gets it in whatever
    // state it is.
    if (t && t->GetState() == Texture::State_NeedRecreate && manager) return manager->GetDefaultTexture();
    return t;
}

// Texture coordinates of image pixels: the image's inverse matrix, then the rectangle's origin inside
// the texture, then the texture's scale.
void Image::GetUVGenMatrix(Matrix2x4* out, TextureManager* manager)
{
    Texture* t = GetTexture(manager);
    if (!t)
    {
        out->SetIdentity();
        return;
    }
    Matrix2x4 m = t->GetUVMatrix();
    if (pInverseMatrix) m.Prepend(*pInverseMatrix);
    const ImageRect r = GetRect();
    m.Prepend(Matrix2x4::Translation(float(r.x1), float(r.y1)));
    *out = m;
}

// The same for coordinates 0-1 across the image rectangle.
void Image::GetUVNormMatrix(Matrix2x4* out, TextureManager* manager)
{
    Texture* t = GetTexture(manager);
    if (!t)
    {
        out->SetIdentity();
        return;
    }
    Matrix2x4 m = t->GetUVMatrix();
    const ImageRect r = GetRect();
    // A texture of exactly the rectangle's size skips the inverse matrix here, while
    // GetUVGenMatrix applies it whatever the sizes.
    if (pInverseMatrix && !(t->GetSize() == r.GetSize())) m.Prepend(*pInverseMatrix);
    m.Prepend(Matrix2x4::Translation(float(r.x1), float(r.y1)));
    // Prepended last, the scaling acts first: with a rectangle 64 wide starting at x1 = 32,
    // coordinate 0.5 becomes 32 and the translation then moves it to 64.
    m.Prepend(Matrix2x4::Scaling(float(r.Width()), float(r.Height())));
    *out = m;
}

void Image::TextureLost(unsigned flag)
{
    if (flag == 0) ReplaceTexture(nullptr);
}

// --- RawImage ---

namespace
{

// Below 2^32 pixels no plane's byte count can overflow, so the sum is checked only against the cap.
constexpr uint64_t MaxImagePixels = uint64_t(1) << 32;

// The cap itself still fits: 32768 x 16384 at four bytes a pixel is exactly 2^31 bytes and passes
// with one level, but not with a second one. Testing after each plane stops the sum early.
bool fitsCap(uint32_t format, unsigned levels, ImageSize size)
{
    if (uint64_t(size.Width) * size.Height > MaxImagePixels) return false;
    uint64_t total = 0;
    for (unsigned i = 0, n = ImageData::GetFormatPlaneCount(format); i < n; ++i)
    {
        const ImageSize ps = ImageData::GetFormatPlaneDimensions(format, size, i);
        total += ImageData::GetMipChainSize(format, ps, levels);
        if (total > MaxRawImageBytes) return false;
    }
    return true;
}

} // namespace

RawImage* RawImage::Create(uint32_t format, unsigned levels, ImageSize size, uint32_t use, MemoryHeap* heap,
                           ImageUpdateSync* updateSync)
{
    // Tested before 0 becomes 1, so a level count of 0 together with generated mipmaps is refused
    // as well.
    if ((use & ImageUse_GenMipmaps) && levels != 1) return nullptr;
    if (levels == 0) levels = 1;
    if (levels > 32 || !fitsCap(format, levels, size)) return nullptr;
    if (!heap) heap = Memory::pGlobalHeap;
    RawImage* image = new (heap) RawImage(use, updateSync);
    if (!image) return nullptr;
    ImageData& data = image->Data;
    data.Flags |= ImageData::Flag_LocalHeap;
    if (!data.AllocPlanes(format, levels, false))
    {
        // Releasing the image is the whole cleanup, here and below: its destructor frees the
        // planes that already have pixels.
        image->Release();
        return nullptr;
    }
    for (unsigned i = 0; i < data.RawPlaneCount; ++i)
    {
        const ImageSize ps = ImageData::GetFormatPlaneDimensions(format, size, i);
        // One block holds the plane's whole mip chain, while the pitch is that of the first level.
        // A plane of zero bytes keeps a null pointer and does not count as a failure.
        const uint64_t bytes = ImageData::GetMipChainSize(format, ps, levels);
        ImagePlane& p = data.pPlanes[i];
        p.Width = ps.Width;
        p.Height = ps.Height;
        p.Pitch = ImageData::GetFormatPitch(format, ps.Width);
        p.DataSize = bytes;
        p.pData = bytes ? static_cast<uint8_t*>(heap->Alloc(size_t(bytes))) : nullptr;
        if (bytes && !p.pData)
        {
            image->Release();
            return nullptr;
        }
    }
    return image;
}

RawImage::~RawImage()
{
    FreePixels();
}

bool RawImage::HasPixels() const
{
    for (unsigned i = 0; i < Data.RawPlaneCount; ++i)
        if (Data.pPlanes[i].pData) return true;
    return false;
}

// Sizes, pitches, format and level count stay, so GetSize and GetMipmapCount still answer
// afterwards. The cleared pointers make a second call, such as the destructor's, harmless.
void RawImage::FreePixels()
{
    for (unsigned i = 0; i < Data.RawPlaneCount; ++i)
    {
        ImagePlane& p = Data.pPlanes[i];
        if (p.pData) Memory::Free(p.pData);
        p.pData = nullptr;
        p.DataSize = 0;
    }
}

bool RawImage::Decode(ImageData* dest, ImageCopyFunc copy, void* arg) const
{
    if (!HasPixels()) return false;
    return Data.CopyPlanesTo(*dest, copy, arg);
}

bool RawImage::Map(ImageData* data, unsigned firstLevel, unsigned levelCount)
{
    if (!HasPixels() || !data->InitializeFromLevel(Data, firstLevel, levelCount)) return false;
    data->Flags |= ImageData::Flag_Mapped;
    return true;
}

bool RawImage::Unmap()
{
    Data.Flags &= uint8_t(~ImageData::Flag_Mapped);
    return true;
}

Texture* RawImage::GetTexture(TextureManager* manager)
{
    Texture* t = PeekTexture();
    // A texture is reused only for the manager that made it. Another manager gets a new one, which
    // needs the pixels and pushes the old texture out of the slot.
    if (t && t->GetManager() == manager)
        return t->GetState() == Texture::State_NeedRecreate ? manager->GetDefaultTexture() : t;
    if (!manager || !HasPixels()) return nullptr;
    Texture* made =
        manager->CreateTexture(Data.GetFormat(), Data.LevelCount, GetSize(),
                               Use & ~uint32_t(ImageUse_MapRenderThread | ImageUse_MapSimThread), this);
    // A texture made with use 0x100 owns the pixels now and has forgotten this image; it still belongs
    // to it for later lookups.
    ReplaceTexture(made);
    // The pointer carries no reference for the caller; the one from creation now belongs to the
    // slot.
    return made;
}

// --- TextureImage ---

TextureImage::TextureImage(uint32_t format, ImageSize size, uint32_t use, Texture* texture,
                           ImageUpdateSync* updateSync)
    : Image(updateSync), Format(format), Size(size), Use(use)
{
    if (texture)
    {
        // The base destructor releases the slot's texture, so the image needs a reference of its
        // own beside the caller's.
        texture->AddRef();
        pTexture = texture;
    }
}

unsigned TextureImage::GetMipmapCount() const
{
    const Texture* t = PeekTexture();
    // Levels generated for the texture are not reported: such a texture counts as one level, as
    // does a missing one.
    if (!t || (t->GetUse() & ImageUse_GenMipmaps)) return 1;
    return t->GetLevelCount();
}

bool TextureImage::Map(ImageData* data, unsigned firstLevel, unsigned levelCount)
{
    Texture* t = PeekTexture();
    return t && t->Map(data, firstLevel, levelCount);
}

bool TextureImage::Unmap()
{
    Texture* t = PeekTexture();
    return t && t->Unmap();
}

void TextureImage::TextureLost(unsigned flag)
{
    (void)flag;
    // Dropped for every flag, unlike in the base class, which keeps the texture unless flag is 0.
    // Afterwards Map and Unmap return false.
    ReplaceTexture(nullptr);
}

// --- SubImage ---

SubImage::SubImage(Image* source, const ImageRect& rect)
    : Image(source->GetUpdateSync()), pSource(source), Rect(rect)
{
    // Format, use, decoding and textures are all asked of the source, so it must live as long as
    // this image.
    source->AddRef();
}

SubImage::~SubImage()
{
    pSource->Release();
}

bool SubImage::GetMatrixInverse(Matrix2x4* out) const
{
    Matrix2x4 own, src;
    // The qualified call reads this image's own matrix; an unqualified one would come back here
    // without end.
    const bool hasOwn = Image::GetMatrixInverse(&own);
    const bool hasSource = pSource->GetMatrixInverse(&src);
    if (!hasOwn && !hasSource) return false;
    // With both present, the sub-image's own inverse applies first and the source's after it. When
    // neither exists, out is left untouched.
    if (hasOwn && hasSource)
        own.Append(src);
    else if (hasSource)
        own = src;
    *out = own;
    return true;
}

} // namespace Lodestone::Render
