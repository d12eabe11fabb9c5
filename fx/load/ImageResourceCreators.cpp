/*
 * Turns the records that a movie's tags left behind into image resources while the movie is being
 * bound. An image file name is resolved to a URL, checked against the movie folder and made into a
 * library key; the image is then either loaded here or awaited from the binding that already loads
 * it. Decoded sources and sub-images skip the library and are made for their own binding. The
 * creators hand out counted records through one shared helper and write their output only once a
 * resource exists. Sub-images find their source by id, so that source must be available before
 * they are made.
 */
#include "fx/load/ImageResourceCreators.h"

#include "fx/load/ImageCreator.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "render/Matrix2x4.h"

#include <algorithm>

namespace Lodestone::Fx
{

namespace
{

// An image file as the library shares it: the file's URL, how it is read and who makes it. Keyed by
// the URL the name resolved to, not the name, so equal names in different folders stay apart.
struct ImageFileKeyData : RefCountBase<ImageFileKeyData, Stat_Mem_General>
{
    String URL;
    uint32_t Format = 0;
    uint32_t Use = 0;
    uint16_t TargetWidth = 0, TargetHeight = 0;
    String ExportName;
    // Opener and creator are held by reference, so an address compared in KeyEquals cannot be
    // reused by another object while the key lives. The heap is a plain pointer and is not kept
    // alive by the key.
    Ptr<FileOpener> pOpener;
    Ptr<ImageCreator> pCreator;
    MemoryHeap* pHeap = nullptr;
};

ImageFileKeyData* ImageKeyOf(ResourceKey::KeyData data)
{
    return static_cast<ImageFileKeyData*>(data);
}

uint64_t PointerBits(const void* p)
{
    return uint64_t(reinterpret_cast<uintptr_t>(p));
}

class ImageFileKeyInterface final : public ResourceKey::KeyInterface
{
public:
    void AddRef(ResourceKey::KeyData data) override { ImageKeyOf(data)->AddRef(); }
    void Release(ResourceKey::KeyData data) override { ImageKeyOf(data)->Release(); }
    uint32_t GetKeyType(ResourceKey::KeyData) const override { return ResourceKey::KeyType_File; }
    // Mixes only the URL, the format and the three pointers. Keys that differ just in use, target
    // size or export name share a hash and are told apart by KeyEquals. Every hashed field is also
    // compared there, so equal keys have equal hashes, which must stay true when a field is added.
    uint64_t GetHashCode(ResourceKey::KeyData data) const override
    {
        const ImageFileKeyData* k = ImageKeyOf(data);
        const uint64_t p =
            PointerBits(k->pOpener.GetPtr()) ^ PointerBits(k->pCreator.GetPtr()) ^ PointerBits(k->pHeap);
        return String::BernsteinHash(k->URL.ToCStr(), k->URL.GetSize()) ^ k->Format ^ (p >> 7) ^ p;
    }
    bool KeyEquals(ResourceKey::KeyData data, const ResourceKey& other) const override
    {
        // Data of another interface has another type, so this test has to come before the casts.
        if (other.GetKeyInterface() != this) return false;
        const ImageFileKeyData* a = ImageKeyOf(data);
        const ImageFileKeyData* b = ImageKeyOf(other.GetKeyData());
        return a->URL == b->URL && a->Format == b->Format && a->Use == b->Use &&
               a->TargetWidth == b->TargetWidth && a->TargetHeight == b->TargetHeight &&
               a->ExportName == b->ExportName && a->pOpener == b->pOpener && a->pCreator == b->pCreator &&
               a->pHeap == b->pHeap;
    }
    const char* GetFileURL(ResourceKey::KeyData data) const override
    {
        return ImageKeyOf(data)->URL.ToCStr();
    }
};

ImageFileKeyInterface ImageFileKeys;

// An image resource registered in the library: it answers its key so that its last release removes it.
class FileImageResource final : public ImageResource
{
public:
    FileImageResource(Render::Image* image, uint32_t use, const ResourceKey& key)
        : ImageResource(image, use), Key(key)
    {
    }
    ResourceKey GetKey() const override { return Key; }

private:
    ResourceKey Key;
};

// Copies everything that affects the loaded image into the key, so two movies share an image only
// when all of it agrees. When the data cannot be allocated the key is empty, and CreateResource
// then makes an image without the library.
ResourceKey MakeImageFileKey(const ImageFileInfo& info, const String& url, FileOpener* opener,
                             ImageCreator* creator, MemoryHeap* heap)
{
    ImageFileKeyData* data = new ImageFileKeyData();
    if (!data) return ResourceKey();
    data->URL = url;
    data->Format = info.Format;
    data->Use = info.Use;
    data->TargetWidth = info.TargetWidth;
    data->TargetHeight = info.TargetHeight;
    data->ExportName = info.ExportName;
    data->pOpener.SetPtr(opener);
    data->pCreator.SetPtr(creator);
    data->pHeap = heap;
    return ResourceKey(&ImageFileKeys, data);
}

// Scales the image to the size the movie was made for; 0 on an axis keeps the image's own size. An
// image without pixels on an axis gets no matrix.
void ApplyTargetSize(Render::Image* image, const ImageFileInfo& info)
{
    const Render::ImageSize size = image->GetSize();
    if (!size.Width || !size.Height) return;
    // The factors are target size over real size. A 256 by 256 image with target width 512 and
    // target height 0 gets 2.0 and 1.0. When both factors are 1 the image's matrix is left as it
    // is.
    const float sx = info.TargetWidth ? float(info.TargetWidth) / float(size.Width) : 1.0f;
    const float sy = info.TargetHeight ? float(info.TargetHeight) / float(size.Height) : 1.0f;
    if (sx != 1.0f || sy != 1.0f) image->SetMatrix(Render::Matrix2x4::Scaling(sx, sy));
}

// Without exporter info the file is loaded as a plain image and the target size and export name
// are not passed on. With it the request becomes an exported one and carries the file type derived
// from the format. The caller adopts the returned reference.
Render::Image* LoadImageOfInfo(ImageCreator* creator, const ImageFileInfo& info, const String& url,
                               LoadStates* states, MemoryHeap* heap)
{
    ImageCreateInfo create;
    create.pHeap = heap;
    create.Use = info.Use;
    create.pFileOpener = states->GetFileOpener();
    create.pRegistry = AsImageFileHandlerRegistry(states->GetImageFileHandlerRegistry());
    if (!info.pExporterInfo) return creator->LoadImageFile(create, url);
    create.Kind = ImageCreateInfo::Kind_Exported;
    create.pExporterInfo = info.pExporterInfo;
    create.ImageFileType = GetImageFileType(info.Format);
    create.TargetWidth = info.TargetWidth;
    create.TargetHeight = info.TargetHeight;
    create.ExportName = info.ExportName;
    return creator->LoadExportedImage(create, url);
}

// Resource data over a counted object: the data holds one reference, the creator's singleton reads it.
template <class Creator, class T>
ResourceData MakeCountedData(T* object)
{
    ResourceData data;
    if (!object) return data;
    // This reference belongs to the returned data, apart from the caller's own; whoever gets the
    // data must release it through its interface.
    object->AddRef();
    data.pInterface = Creator::GetInstance();
    // Stored as a void pointer made from T, so the creator's AddRef, Release and CreateResource
    // must cast back to exactly T.
    data.pData = object;
    return data;
}

} // namespace

Resource* ContentResourceLookup::FindResourceAddRef(uint32_t id) const
{
    ResourceHandle handle;
    if (!pContent || !pContent->GetResourceHandle(id, &handle)) return nullptr;
    // An index handle names a slot that each binding fills for itself, so it yields nothing
    // without a binding. A pointer handle needs no binding, but its reference has to be added here
    // to match what callers adopt.
    if (handle.IsIndex()) return pBinding ? pBinding->GetResource(handle.GetBindIndex()) : nullptr;
    Resource* resource = handle.GetResourcePtr();
    if (resource) resource->AddRef();
    return resource;
}

// Image files.

ImageFileDataCreator* ImageFileDataCreator::GetInstance()
{
    static ImageFileDataCreator instance;
    return &instance;
}

ResourceData ImageFileDataCreator::MakeData(ImageFileInfo* info)
{
    return MakeCountedData<ImageFileDataCreator>(info);
}

bool ImageFileDataCreator::CreateResource(void* data, Ptr<Resource>* out, LoadStates* states,
                                          MemoryHeap* heap, const ResourceIdLookup*) const
{
    if (!data || !states) return false;
    // The record can serve several bindings, so a missing format is filled in on a local copy and
    // the shared record stays unchanged.
    ImageFileInfo info(*static_cast<const ImageFileInfo*>(data));
    if (info.Format == ResourceFileInfo::Format_Unknown && info.pExporterInfo)
        info.Format = info.pExporterInfo->Format;

    String url;
    states->BuildURL(&url, URLLocationInfo(URLLocationInfo::Location_ImageImport, info.FileName,
                                           states->GetRelativePath()));
    const String failure("Failed to load image '", url.ToCStr(), "'");
    // Names outside the movie's folder are turned away before a key or library slot exists, so
    // there is nothing to cancel on this path.
    if (!states->IsInMovieFolder(info.FileName))
    {
        if (LogState* log = states->GetLogState()) log->LogError("%s", failure.ToCStr());
        return false;
    }

    ImageCreator* creator = states->GetBindStates() ? states->GetBindStates()->GetImageCreator() : nullptr;
    ResourceWeakLib* lib = states->GetWeakLib();
    // A shared image can outlive the binding that loaded it, so the library's image heap is
    // preferred to the heap passed in.
    MemoryHeap* imageHeap = lib && lib->GetImageHeap() ? lib->GetImageHeap() : heap;
    const ResourceKey key = MakeImageFileKey(info, url, states->GetFileOpener(), creator, imageHeap);

    Ptr<Resource> resource;
    String error = failure;
    BindHandle handle;
    // State_Error also stands for having no library or an empty key; both lead to an unshared
    // image.
    const int32_t bound =
        lib && !key.IsEmpty() ? lib->BindResourceKey(&handle, key) : BindHandle::State_Error;
    // NeedsResolve means this call has to produce the image for everyone using the key. In any
    // other state another binding has made it or is making it.
    if (bound == BindHandle::State_NeedsResolve || bound == BindHandle::State_Error)
    {
        // Without a library slot the image is made for this binding alone.
        Ptr<Render::Image> image;
        if (creator) image.Adopt(LoadImageOfInfo(creator, info, url, states, imageHeap));
        if (image)
        {
            // The matrix is set before the resource is handed to the library, so no other binding
            // sees the image unscaled. An unshared resource gets an empty key, as it has no slot
            // to be removed from.
            ApplyTargetSize(image.GetPtr(), info);
            // Shared with other movies through the library: it lives in the image heap, not the binding's.
            resource.Adopt(new (imageHeap ? imageHeap : Memory::pGlobalHeap) FileImageResource(
                image.GetPtr(), info.Use, bound == BindHandle::State_Error ? ResourceKey() : key));
        }
        // One of the two calls must be reached on every path through this branch, since other
        // bindings of the key may be waiting for the outcome. Cancelling passes them the failure
        // text.
        if (resource)
            handle.ResolveResource(resource.GetPtr());
        else
            handle.CancelResource(failure);
    }
    else
    {
        // Waits until the binding that owns the slot has resolved or cancelled it. After a cancel
        // its message replaces the local one, so the log gives the original reason.
        resource.Adopt(handle.WaitForResolve());
        if (!resource) error = handle.GetErrorMessage();
    }

    if (!resource)
    {
        if (LogState* log = states->GetLogState()) log->LogError("%s", error.ToCStr());
        return false;
    }
    *out = resource;
    return true;
}

// Decoded image sources.

ImageSourceDataCreator* ImageSourceDataCreator::GetInstance()
{
    static ImageSourceDataCreator instance;
    return &instance;
}

ResourceData ImageSourceDataCreator::MakeData(Render::ImageSource* source)
{
    return MakeCountedData<ImageSourceDataCreator>(source);
}

bool ImageSourceDataCreator::CreateResource(void* data, Ptr<Resource>* out, LoadStates* states,
                                            MemoryHeap* heap, const ResourceIdLookup*) const
{
    // The creator comes from the bind states, so without load states or bind states nothing can be
    // made.
    ImageCreator* creator =
        states && states->GetBindStates() ? states->GetBindStates()->GetImageCreator() : nullptr;
    if (!data || !creator) return false;
    ImageCreateInfo create;
    create.Use = ImageFileInfo::Use_Plain;
    create.pHeap = heap;
    Ptr<Render::Image> image;
    // The new image arrives with a reference that is adopted here; the resource built next is
    // given the bare pointer, and this local reference ends on return.
    image.Adopt(creator->CreateImage(create, static_cast<Render::ImageSource*>(data)));
    if (!image) return false;
    Ptr<Resource> resource;
    resource.Adopt(new (heap ? heap : Memory::pGlobalHeap)
                       ImageResource(image.GetPtr(), ImageFileInfo::Use_Plain));
    if (!resource) return false;
    *out = resource;
    return true;
}

// Sub-images.

SubImageResource::SubImageResource(ImageResource* source, Render::Image* image, const Render::ImageRect& rect)
    : ImageResource(image, ImageFileInfo::Use_Plain), pSource(source), Rect(rect)
{
}

SubImageDataCreator* SubImageDataCreator::GetInstance()
{
    static SubImageDataCreator instance;
    return &instance;
}

ResourceData SubImageDataCreator::MakeData(SubImageInfo* info)
{
    return MakeCountedData<SubImageDataCreator>(info);
}

// Needs no lookup or load states, so a caller that already has the source can use it directly. The
// output is assigned last, which leaves it untouched on every failure.
bool SubImageDataCreator::CreateFromSource(Resource* source, const SubImageInfo& info, Ptr<Resource>* out,
                                           MemoryHeap* heap)
{
    if (!IsImageResource(source)) return false;
    ImageResource* sourceImage = static_cast<ImageResource*>(source);
    Render::Image* image = sourceImage->GetImage();
    if (!image) return false;
    // The rectangle comes from the file: it is kept inside the source, and nothing is made when that
    // leaves no pixel.
    const Render::ImageSize size = image->GetSize();
    Render::ImageRect rect;
    // With a source 100 wide, Left 90 and Right 150 become 90 and 100, a part 10 pixels wide. Left
    // 120 and Right 150 both become 100, and the empty result is refused below.
    rect.x1 = int32_t(std::min(info.Left, size.Width));
    rect.y1 = int32_t(std::min(info.Top, size.Height));
    rect.x2 = int32_t(std::min(info.Right, size.Width));
    rect.y2 = int32_t(std::min(info.Bottom, size.Height));
    if (rect.x2 <= rect.x1 || rect.y2 <= rect.y1) return false;
    MemoryHeap* target = heap ? heap : Memory::pGlobalHeap;
    Ptr<Render::Image> part;
    part.Adopt(image->CreateSubImage(rect, target));
    if (!part) return false;
    Ptr<Resource> resource;
    // The resource keeps the source resource as well as the part, so the source lives at least as
    // long as its sub-image.
    resource.Adopt(new (target) SubImageResource(sourceImage, part.GetPtr(), rect));
    if (!resource) return false;
    *out = resource;
    return true;
}

bool SubImageDataCreator::CreateResource(void* data, Ptr<Resource>* out, LoadStates*, MemoryHeap* heap,
                                         const ResourceIdLookup* lookup) const
{
    if (!data || !lookup) return false;
    const SubImageInfo& info = *static_cast<const SubImageInfo*>(data);
    Ptr<Resource> source;
    // The lookup's reference is adopted, so it is dropped on return whether or not the part was
    // made.
    source.Adopt(lookup->FindResourceAddRef(info.SourceImageId));
    return CreateFromSource(source.GetPtr(), info, out, heap);
}

// The image-source delegate.

ImageSourceDelegate::ImageSourceDelegate(Render::ImageSource* source) : pSource(source)
{
    Use = source ? source->GetUse() : 0;
}

Render::Image* ImageSourceDelegate::CreateImage(const Render::ImageCreateArgs& args)
{
    if (Render::Image* image = pSource->CreateImage(args)) return image;
    // The qualified name calls the base version directly; an unqualified call would come back to
    // this override and never end.
    return Render::ImageSource::CreateImage(args);
}

} // namespace Lodestone::Fx
