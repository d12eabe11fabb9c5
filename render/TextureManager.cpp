/*
 * Creates textures on the owner thread, fills them from their images and takes them out of service
 * again. A request goes through InitTexture, which creates the texture at once or parks it in the
 * pending list until the owner thread calls ProcessPendingTextures. Image changes arrive through
 * the update queue, and DrainUpdateQueue turns each into Texture::Update, which decodes into a
 * mapping or a temporary image, followed by OnUpdate. Textures and manager share one counted lock
 * object, whose back pointer is cleared when the manager dies. That lock is taken again by nested
 * calls on the same thread, so it has to be re-entrant.
 */
#include "render/TextureManager.h"

#include "kernel/Thread.h"
#include "render/image/RawImage.h"

#include <cstring>

namespace Lodestone::Render
{

namespace
{

// Removes the first match and does nothing when the item is absent, so RemoveTexture can try both
// lists without knowing which one holds the texture.
template <class T>
void removeFrom(ArrayPOD<T*>& list, T* item)
{
    for (uint64_t i = 0; i < list.GetSize(); ++i)
        if (list[i] == item)
        {
            list.RemoveAt(i);
            return;
        }
}

// Has the signature of a format's ConvertPixels so that Update can pass either one to Decode and
// CopyPlanesTo; the palette and context are ignored.
void copyRows(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

} // namespace

// --- Texture ---

Texture::Texture(TextureManagerLocks* locks, const TextureFormat* format, unsigned levels, ImageSize size,
                 uint32_t use, ImageBase* image)
    : pManagerLocks(locks), pImage(image), LevelCount(uint8_t(levels ? levels : 1)), Use(uint16_t(use)),
      Size(size), pFormat(format)
{
}

// The manager's lists hold plain pointers, so the texture has to take itself off them before its
// memory goes. The back end's derived part is already destroyed here, so ReleaseDeviceTexture can
// no longer be reached from this destructor.
Texture::~Texture()
{
    if (TextureManager* m = GetManager()) m->RemoveTexture(this);
    if (pFence) pFence->Release();
}

void Texture::GetDecodeFormat(uint32_t* format, unsigned* filter, bool* plainCopy) const
{
    *format = GetFormat();
    *filter = 0;
    *plainCopy = !pFormat || !pFormat->ConvertPixels;
}

bool Texture::UpdateRegions(const TextureRegionUpdate* updates, unsigned count, unsigned mipLevel)
{
    // Only level 0 is handled because UploadRegion has no level parameter; a back end that can
    // replace lower levels overrides this method.
    if (mipLevel != 0) return false;
    bool all = true;
    // A refused rectangle does not stop the loop: the later ones are still sent and only the
    // result turns false. With a count of 0 the result is true.
    for (unsigned i = 0; i < count; ++i)
        all &= UploadRegion(0, updates[i].Source, updates[i].Dest);
    return all;
}

// Maps texel coordinates to the 0 to 1 range. In a 256 x 128 texture, texel (64, 64) becomes
// (0.25, 0.5). A zero dimension gives a scale of 0 instead of a division by zero.
Matrix2x4 Texture::GetUVMatrix() const
{
    return Matrix2x4::Scaling(Size.Width ? 1.0f / float(Size.Width) : 0.0f,
                              Size.Height ? 1.0f / float(Size.Height) : 0.0f);
}

// Computed from the format and the top level's size alone; the number of stored levels does not
// enter.
uint64_t Texture::GetBytes() const
{
    return ImageData::GetFormatPlaneSize(GetFormat(), Size);
}

void Texture::Lose()
{
    // Telling the image may drop the last reference, so this one keeps the texture alive to the
    // end. It is declared before the locker so that the lock is released first; the texture may be
    // holding the last reference to the lock object.
    Ptr<Texture> keep(this);
    Mutex::Locker lock(&pManagerLocks->Lock);
    if (TextureManager* m = GetManager()) m->RemoveTexture(this);
    // The device texture goes while pFormat is still set, so the back end can still read the
    // format. After pFormat is cleared below, GetFormat returns 0.
    ReleaseDeviceTexture(true);
    SetState(State_Dead);
    pFormat = nullptr;
    // An image of type 0 is not treated as an Image and gets no notice. The argument tells the two
    // cases apart: 0 here for a final loss, 1 in LoseResources, where the texture object stays in
    // use.
    if (pImage && pImage->GetImageType() != 0) static_cast<Image*>(pImage)->TextureLost(0);
}

void Texture::LoseResources()
{
    ReleaseDeviceTexture(false);
    SetState(State_Lost);
    Mutex::Locker lock(&pManagerLocks->Lock);
    if (pImage && pImage->GetImageType() != 0) static_cast<Image*>(pImage)->TextureLost(1);
}

void Texture::FlagForRecreate()
{
    LoseResources();
    SetState(State_NeedRecreate);
}

bool Texture::Map(ImageData* out, unsigned firstLevel, unsigned levelCount)
{
    TextureManager* m = GetManager();
    if (!m) return false;
    // A count of 0 means all levels from firstLevel on: with 5 levels and firstLevel 2 it becomes
    // 3. A firstLevel past the end yields 0 rather than wrapping around.
    if (levelCount == 0) levelCount = LevelCount > firstLevel ? LevelCount - firstLevel : 0;
    TextureMapping* mapping = m->MapTexture(this, firstLevel, levelCount);
    if (!mapping) return false;
    if (!out->InitializeFromLevel(mapping->Data, 0, 0)) return false;
    out->Format = GetFormat();
    out->Use = Use;
    return true;
}

bool Texture::Unmap()
{
    TextureManager* m = GetManager();
    if (!pMapping || !m) return false;
    m->UnmapTexture(this);
    return true;
}

// Taking the lock makes the image wait for an Update in progress, which holds the same lock while
// it reads from pImage.
void Texture::ImageLost()
{
    Mutex::Locker lock(&pManagerLocks->Lock);
    pImage = nullptr;
}

// Takes the pixels through up to four places: the image, a temporary image, a resampled copy and
// the mapping. From step 3 on, inMapping says that the current pixels are in pMapping; otherwise
// source points at them. The later steps choose their work by these two variables.
bool Texture::Update()
{
    TextureManager* m = GetManager();
    if (!m) return false;
    // 1. What to decode into.
    uint32_t decodeFormat;
    unsigned filter;
    bool plainCopy;
    GetDecodeFormat(&decodeFormat, &filter, &plainCopy);

    // 2. Nothing to fill from.
    Mutex::Locker lock(&pManagerLocks->Lock);
    // The lock taken above is held until the method returns, so pImage stays valid through
    // decoding and resampling.
    if (!pImage || (UpdateFlags & Update_NoImage)) return false;

    const bool rescale = (UpdateFlags & Update_Rescale) != 0;
    const bool genMips = (UpdateFlags & Update_GenMipmaps) != 0;
    const bool canMapFormat = m->CanMapFormat(pFormat);
    ImageCopyFunc convert =
        plainCopy || !pFormat || !pFormat->ConvertPixels ? copyRows : pFormat->ConvertPixels;

    // 3. Where the pixels come from.
    Ptr<RawImage> temp;
    const ImageData* source = nullptr;
    bool inMapping = false;
    if (rescale && pImage->GetImageType() == ImageType_Raw)
    {
        // A raw image already has its pixels in memory, so resampling reads them in place and the
        // decoding step is skipped.
        source = &static_cast<RawImage*>(pImage)->GetImageData();
    }
    else
    {
        TextureMapping* mapping = nullptr;
        // Decoding straight into the mapping saves the temporary image. It is not possible with
        // rescaling, because the decoded picture then has the image's size and not the texture's.
        if (!plainCopy && canMapFormat && !rescale) mapping = m->MapTexture(this);
        if (!mapping)
        {
            // When the lower levels are to be generated, only the first is decoded. When
            // rescaling, the temporary image takes the picture's own size, since Resample needs
            // the unscaled pixels.
            const unsigned levels = genMips ? 1 : LevelCount;
            temp.Adopt(RawImage::Create(decodeFormat, levels, rescale ? pImage->GetSize() : Size, 0));
            if (!temp) return false;
            temp->GetImageData().Format |= ImageFormat_Converted;
            if (!pImage->Decode(&temp->GetImageData(), plainCopy ? copyRows : convert, nullptr)) return false;
            // The flag is set only for the duration of Decode; the steps below, such as the Create
            // call that reuses the source's format, get the format without it.
            temp->GetImageData().Format &= ~uint32_t(ImageFormat_Converted);
            source = &temp->GetImageData();
        }
        else
        {
            if (!pImage->Decode(&mapping->Data, convert, nullptr))
            {
                m->UnmapTexture(this);
                return true;
            }
            inMapping = true;
        }
    }

    // 4. Resampling to the texture's size.
    if (rescale)
    {
        TextureMapping* mapping = canMapFormat ? m->MapTexture(this) : nullptr;
        if (mapping)
        {
            if (!Resample(&mapping->Data, *source)) return false;
            inMapping = true;
        }
        else
        {
            Ptr<RawImage> scaled;
            scaled.Adopt(RawImage::Create(source->GetFormat(), LevelCount, Size, 0));
            if (!scaled || !Resample(&scaled->GetImageData(), *source)) return false;
            // Resample has finished reading by now, which matters because this assignment can free
            // the decoded image that source points into. For the same reason source is set again
            // right after.
            temp = scaled;
            source = &temp->GetImageData();
        }
    }

    // 5. Into the mapping, or straight to the device.
    if (!inMapping)
    {
        if (canMapFormat)
        {
            TextureMapping* mapping = m->MapTexture(this);
            if (mapping)
            {
                source->CopyPlanesTo(mapping->Data, convert, nullptr);
                inMapping = true;
            }
            else if (source != (temp ? &temp->GetImageData() : nullptr))
            {
                Ptr<RawImage> converted;
                converted.Adopt(RawImage::Create(GetFormat(), LevelCount, Size, 0));
                if (!converted || !source->CopyPlanesTo(converted->GetImageData(), convert, nullptr))
                    return false;
                temp = converted;
                source = &temp->GetImageData();
            }
        }
        else
        {
            for (unsigned i = 0; i < source->RawPlaneCount; ++i)
            {
                ImagePlane plane;
                source->GetMipLevelPlane(0, i, &plane);
                UploadRegion(i, plane, {0, 0, int32_t(plane.Width), int32_t(plane.Height)});
            }
            source = nullptr;
        }
    }

    // 6. Levels below the first.
    ImageData* levelsOf = inMapping ? &pMapping->Data : (temp ? &temp->GetImageData() : nullptr);
    if (genMips && levelsOf)
    {
        const unsigned planes = ImageData::GetFormatPlaneCount(levelsOf->GetFormat());
        // Each level is made from the one directly above it, so the levels must be visited in
        // ascending order. With LevelCount 4, level 1 comes from 0, 2 from 1 and 3 from 2. A plane
        // count of 0 is treated as one plane.
        for (unsigned p = 0; p < (planes ? planes : 1); ++p)
            for (unsigned level = 1; level < LevelCount; ++level)
            {
                ImagePlane above, below;
                if (levelsOf->GetMipLevelPlane(level - 1, p, &above) &&
                    levelsOf->GetMipLevelPlane(level, p, &below))
                    HalveLevel(above, &below);
            }
    }

    // 7. Release the pixels.
    if (inMapping)
        m->UnmapTexture(this);
    else if (source)
        UploadImage(*source);
    return true;
}

void Texture::OnUpdate()
{
    if (GetState() == State_Lost) Initialize();
    TextureManager* m = GetManager();
    if (!m) return;
    // The fence is renewed with each update, so that it covers the GPU work that may use the new
    // contents.
    if (RenderSync* sync = m->GetRenderSync()) SetFence(sync);
    if (TextureManagerObserver* o = m->GetObserver()) o->OnTextureUpdate(this);
}

void Texture::SetFence(RenderSync* sync)
{
    if (pFence) pFence->Release();
    pFence = nullptr;
    sync->GetFence(pFence);
}

// --- TextureManager ---

TextureManager::TextureManager(uint32_t ownerThreadId, TextureManagerWakeup* wakeup,
                               TextureManagerObserver* observer)
    : OwnerThreadId(ownerThreadId), pWakeup(wakeup), pObserver(observer)
{
    pLocks.Adopt(new TextureManagerLocks(this));
}

TextureManager::~TextureManager()
{
    // Threads still waiting in InitTexture are failed and woken first, and later requests are
    // refused.
    Shutdown();
    // Work still queued is dropped: the back end that would run it is already gone.
    for (uintptr_t entry : UpdateQueue)
    {
        // The low bit marks a command; subtracting 1 restores its address. Either kind of entry
        // carries a reference taken when it was queued, which is given back here.
        if (entry & 1)
            reinterpret_cast<TextureUpdateCommand*>(entry - 1)->Release();
        else
            reinterpret_cast<Image*>(entry)->Release();
    }
    UpdateQueue.Clear();
    // Released while the back pointer is still set, so that the texture's destructor can still
    // take itself off the lists.
    pDefaultTexture.Clear();
    if (pLocks)
    {
        Mutex::Locker lock(&pLocks->Lock);
        // Textures that outlive the manager no longer find it.
        pLocks->pManager = nullptr;
    }
}

uint32_t TextureManager::GetTextureFormatSupport(uint32_t format) const
{
    const TextureFormat* f = FindTextureFormat(format);
    return f ? f->Caps : 0;
}

bool TextureManager::CanCreateTextureCurrentThread() const
{
    return OwnerThreadId == 0 || OwnerThreadId == Thread::GetCurrentThreadId();
}

// Textures are created before the updates run, so waiting threads are not held up by image
// decoding. The queue is drained after the lock is left, because commands are foreign code and may
// take any length of time.
void TextureManager::ProcessQueues()
{
    {
        Mutex::Locker lock(&pLocks->Lock);
        ReleasePassedResources();
        ProcessPendingTextures();
    }
    DrainUpdateQueue();
}

void TextureManager::DrainUpdateQueue()
{
    // The entries are copied out under the lock and run without it. Other threads can go on
    // queueing, and work queued by a running command lands in the emptied queue for the next drain
    // instead of changing the array being walked.
    ArrayPOD<uintptr_t> work;
    {
        Mutex::Locker lock(&pLocks->Lock);
        if (UpdateQueue.GetSize() == 0) return;
        work.Resize(UpdateQueue.GetSize());
        for (uint64_t i = 0; i < UpdateQueue.GetSize(); ++i)
            work[i] = UpdateQueue[i];
        UpdateQueue.Clear();
        UpdateQueue.Reserve(4);
    }
    for (uintptr_t entry : work)
    {
        if (entry & 1)
        {
            auto* command = reinterpret_cast<TextureUpdateCommand*>(entry - 1);
            command->Run(this);
            command->Release();
        }
        else
        {
            auto* image = reinterpret_cast<Image*>(entry);
            // The image may have no texture for this manager; the entry is then dropped, and only
            // its reference is given back.
            if (Texture* t = image->GetTexture(this))
                if (t->Update()) t->OnUpdate();
            image->Release();
        }
    }
}

void TextureManager::Reset()
{
    Mutex::Locker lock(&pLocks->Lock);
    pDefaultTexture.Clear();
    // Lose takes the texture off this list through RemoveTexture, which is what ends the loop. The
    // nested locking relies on the re-entrant lock.
    while (Textures.GetSize())
        Textures[Textures.GetSize() - 1]->Lose();
    FailPendingLocked();
    ReleasePassedResources();
}

void TextureManager::BeginFrame()
{
    ProcessQueues();
    if (pObserver) pObserver->OnBeginFrame();
}

void TextureManager::EndFrame()
{
    if (pObserver) pObserver->OnEndFrame();
}

// Initialize must itself move the state away from State_InitPending on success: the waiting thread
// in InitTexture loops on that state and would otherwise go back to sleep.
void TextureManager::ProcessPendingTextures()
{
    Mutex::Locker lock(&pLocks->Lock);
    if (PendingTextures.GetSize() == 0) return;
    while (PendingTextures.GetSize())
    {
        Texture* t = PendingTextures[0];
        PendingTextures.RemoveAt(0);
        if (t->Initialize())
        {
            Textures.PushBack(t);
            if (pObserver) pObserver->OnTextureInit(t);
        }
        else
            t->SetState(Texture::State_InitFailed);
    }
    // One notification serves the whole batch. The waiters need the lock to continue, so they see
    // their results once the owner thread has let go of it.
    pLocks->Condition.NotifyAll();
}

const TextureFormat* TextureManager::FindTextureFormat(uint32_t format) const
{
    for (const TextureFormat& f : Formats)
        if (f.Format == format) return &f;
    return nullptr;
}

TextureMapping* TextureManager::MapTexture(Texture* texture)
{
    return MapTexture(texture, 0, texture->GetLevelCount());
}

TextureMapping* TextureManager::MapTexture(Texture* texture, unsigned firstLevel, unsigned levelCount)
{
    // An existing mapping is returned as it is, even when other levels are asked for; unmap first
    // to get a different range.
    if (texture->pMapping) return texture->pMapping;
    TextureMapping* mapping = GetMapping(texture);
    bool expected = false;
    // Busy is claimed atomically, so two textures cannot share a mapping. If the back end's usual
    // mapping is absent or taken, a new one is requested.
    if (!mapping || !mapping->Busy.compare_exchange_strong(expected, true))
    {
        mapping = CreateMapping(texture);
        // A failed exchange writes the value it found, true, into expected; without this reset the
        // second attempt would succeed on a mapping that is in use.
        expected = false;
        if (!mapping || !mapping->Busy.compare_exchange_strong(expected, true)) return nullptr;
    }
    if (!MapLevels(mapping, texture, firstLevel, levelCount))
    {
        mapping->Busy.store(false);
        return nullptr;
    }
    mapping->pTexture = texture;
    texture->pMapping = mapping;
    return mapping;
}

void TextureManager::UnmapTexture(Texture* texture)
{
    TextureMapping* mapping = texture->pMapping;
    if (!mapping) return;
    texture->pMapping = nullptr;
    mapping->pTexture = nullptr;
    mapping->Data.Clear();
    // Busy is cleared last, because another thread may claim the mapping from this moment and must
    // find it already emptied.
    mapping->Busy.store(false);
}

bool TextureManager::CreateDefaultTexture()
{
    Ptr<Texture> t;
    t.Adopt(CreateTexture(Image_R8G8B8A8, 1, {16, 16}, ImageUse_MapRenderThread | ImageUse_MapSimThread,
                          nullptr));
    if (!t) return false;
    ImageData data;
    if (t->Map(&data, 0, 1))
    {
        for (unsigned i = 0; i < data.RawPlaneCount; ++i)
        {
            ImagePlane p;
            // Clears whole rows including any padding: 16 rows with a pitch of 64 bytes make 1024
            // bytes. A texture that cannot be mapped is still accepted as the default.
            if (data.GetPlane(i, &p) && p.pData) std::memset(p.pData, 0, size_t(p.Pitch * p.Height));
        }
        t->Unmap();
    }
    pDefaultTexture = t;
    return true;
}

void TextureManager::OnHALNotify(unsigned kind)
{
    switch (kind)
    {
    case 4:
        BeginFrame();
        break;
    case 5:
        EndFrame();
        break;
    case 6:
        BeginScene();
        break;
    case 7:
        EndScene();
        break;
    default:
        break;
    }
}

const TextureFormat* TextureManager::ChooseTextureFormat(uint32_t format, uint32_t use,
                                                         const ImageBase* image) const
{
    if (image)
    {
        // Only the code bits are compared, so an image whose format differs in flag bits alone
        // still matches.
        if ((image->GetFormat() & ImageFormat_CodeMask) != (format & ImageFormat_CodeMask)) return nullptr;
        if (image->GetImageType() == 0 && !(use & ImageUse_InitOnly)) return nullptr;
    }
    else if (!(use & (0x10 | 0x20 | 0x40 | 0x80 | 0x400)))
        return nullptr;
    const TextureFormat* f = FindTextureFormat(format);
    if (!f) return nullptr;
    const uint32_t code = format & ImageFormat_CodeMask;
    // Together with the test for textures without an image, this leaves little room: for code 60
    // and no image, the use needs one of 0x10, 0x20, 0x40, 0x80 or 0x400 but may have none of the
    // last four, so 0x10 has to be set.
    if (code >= 50 && code <= 99 && (use & (0x2 | 0x20 | 0x40 | 0x80 | 0x400))) return nullptr;
    if ((use & (ImageUse_MapRenderThread | ImageUse_MapSimThread)) && !CanMapFormat(f)) return nullptr;
    return f;
}

Texture* TextureManager::InitTexture(Texture* texture, uint32_t use)
{
    // Runs before the lock is taken and before the texture is in any list, so a refusal only has
    // to give back the caller's reference.
    if (!texture->Prepare(use))
    {
        texture->Release();
        return nullptr;
    }
    {
        Mutex::Locker lock(&pLocks->Lock);
        // Tested under the lock that Shutdown holds while it sets the flag. A request therefore
        // either sees the flag here or is already pending and gets failed by Shutdown; it cannot
        // be left waiting.
        if (ShutDown)
            texture->SetState(Texture::State_InitFailed);
        else if (CanCreateTextureCurrentThread())
        {
            ReleasePassedResources();
            ProcessPendingTextures();
            if (texture->Initialize())
            {
                Textures.PushBack(texture);
                if (pObserver) pObserver->OnTextureInit(texture);
            }
            else
                texture->SetState(Texture::State_InitFailed);
        }
        else
        {
            // The list takes no reference. The texture stays alive because the caller's reference
            // is kept for as long as this thread waits.
            if (!PendingTextures.PushBack(texture))
                texture->SetState(Texture::State_InitFailed);
            else
            {
                // The wake-up runs without the lock so that the owner thread can take it at once.
                pLocks->Lock.Unlock();
                if (pWakeup) pWakeup->WakeUp();
                pLocks->Lock.DoLock();
                // A notification wakes all waiters, whichever texture was finished, so each checks
                // its own state again. This also covers a texture created between the unlock and
                // the relock above, when no wait is needed.
                while (texture->GetState() == Texture::State_InitPending)
                    pLocks->Condition.Wait(&pLocks->Lock);
            }
        }
        if (texture->GetState() != Texture::State_InitFailed && (use & ImageUse_InitOnly))
        {
            ImageBase* image = texture->pImage;
            // An init-only texture is not filled from its image again, so the link is cut, and a
            // raw image's pixels are freed.
            texture->pImage = nullptr;
            if (image && image->GetImageType() == ImageType_Raw) static_cast<RawImage*>(image)->FreePixels();
        }
    }
    if (texture->GetState() == Texture::State_InitFailed)
    {
        texture->Release();
        return nullptr;
    }
    return texture;
}

void TextureManager::FailPendingLocked()
{
    // The state is set before the entry is removed, and the waiters are woken after the loop, so
    // each one finds State_InitFailed and returns null from InitTexture.
    while (PendingTextures.GetSize())
    {
        PendingTextures[0]->SetState(Texture::State_InitFailed);
        PendingTextures.RemoveAt(0);
    }
    pLocks->Condition.NotifyAll();
}

void TextureManager::Shutdown()
{
    if (!pLocks) return;
    Mutex::Locker lock(&pLocks->Lock);
    ShutDown = true;
    FailPendingLocked();
}

void TextureManager::QueueUpdate(TextureUpdateCommand* command)
{
    {
        Mutex::Locker lock(&pLocks->Lock);
        command->AddRef();
        // The added 1 is the mark that DrainUpdateQueue tests: a command at 0x1000 is stored as
        // 0x1001. This needs objects at even addresses. The reference is taken before the push, so
        // the queue never holds an uncounted entry.
        if (!UpdateQueue.PushBack(reinterpret_cast<uintptr_t>(command) + 1))
        {
            command->Release();
            return;
        }
    }
    if (pWakeup) pWakeup->WakeUp();
}

void TextureManager::QueueImageUpdate(Image* image)
{
    {
        Mutex::Locker lock(&pLocks->Lock);
        image->AddRef();
        if (!UpdateQueue.PushBack(reinterpret_cast<uintptr_t>(image)))
        {
            image->Release();
            return;
        }
    }
    // Called after the lock is released, so that an owner thread woken by it can take the queue at
    // once.
    if (pWakeup) pWakeup->WakeUp();
}

// Called from both Lose and the destructor, so a lost texture comes through here twice; the second
// search finds nothing and changes nothing.
void TextureManager::RemoveTexture(Texture* texture)
{
    Mutex::Locker lock(&pLocks->Lock);
    removeFrom(Textures, texture);
    removeFrom(PendingTextures, texture);
}

} // namespace Lodestone::Render
