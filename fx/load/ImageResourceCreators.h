#pragma once
// Image resources made when a movie is bound, from what its tags recorded: an image file
// (ImageFileInfo), a decoded image source, or a rectangle of another image (SubImageInfo). Each kind
// has a stateless creator; a ResourceData pairs the creator with its counted record.
//
// Also here: the sub-image resource (an image resource over part of another) and the image-source
// delegate (a source that forwards to another and falls back to the generic creation).
//
// Threading: creators are shared and stateless; they run on the binding thread. Image-file creations
// of one key from several bindings are serialised by the resource library's slots.
// Errors: CreateResource answers false and leaves the output alone; failures of image files are logged
// and leave nothing in the library, so the next binding tries again.
#include "fx/load/ImageFileInfo.h"
#include "fx/load/ImageResource.h"
#include "fx/load/MovieData.h"
#include "render/image/ImageSource.h"

#include <cstdint>

namespace Lodestone::Fx
{

class LoadStates;

// Resources by character id, for the creators that refer to other resources.
class ResourceIdLookup
{
public:
    virtual ~ResourceIdLookup() {}
    // The resource registered under id with a reference, or null.
    virtual Resource* FindResourceAddRef(uint32_t id) const = 0;
};

// Looks an id up in a movie's content: resources held by pointer directly, index handles through the
// binding (either may be null).
class ContentResourceLookup final : public ResourceIdLookup
{
public:
    ContentResourceLookup(const MovieDataContent* content, ResourceBinding* binding)
        : pContent(content), pBinding(binding)
    {
    }
    Resource* FindResourceAddRef(uint32_t id) const override;

private:
    const MovieDataContent* pContent;
    ResourceBinding* pBinding;
};

class ResourceDataCreator : public ResourceDataInterface
{
public:
    // Makes the resource of data; the output takes it (releasing what it held). lookup may be null for
    // creators that need none.
    virtual bool CreateResource(void* data, Ptr<Resource>* out, LoadStates* states, MemoryHeap* heap,
                                const ResourceIdLookup* lookup) const = 0;
};

// data: an ImageFileInfo.
class ImageFileDataCreator final : public ResourceDataCreator
{
public:
    void AddRef(void* data) override { static_cast<ImageFileInfo*>(data)->AddRef(); }
    void Release(void* data) override { static_cast<ImageFileInfo*>(data)->Release(); }
    bool CreateResource(void* data, Ptr<Resource>* out, LoadStates* states, MemoryHeap* heap,
                        const ResourceIdLookup* lookup) const override;
    static ImageFileDataCreator* GetInstance();
    // A record over info (a reference added).
    static ResourceData MakeData(ImageFileInfo* info);
};

// data: a Render::ImageSource.
class ImageSourceDataCreator final : public ResourceDataCreator
{
public:
    void AddRef(void* data) override { static_cast<Render::ImageSource*>(data)->AddRef(); }
    void Release(void* data) override { static_cast<Render::ImageSource*>(data)->Release(); }
    bool CreateResource(void* data, Ptr<Resource>* out, LoadStates* states, MemoryHeap* heap,
                        const ResourceIdLookup* lookup) const override;
    static ImageSourceDataCreator* GetInstance();
    static ResourceData MakeData(Render::ImageSource* source);
};

// data: a SubImageInfo; its source is found through the lookup.
class SubImageDataCreator final : public ResourceDataCreator
{
public:
    void AddRef(void* data) override { static_cast<SubImageInfo*>(data)->AddRef(); }
    void Release(void* data) override { static_cast<SubImageInfo*>(data)->Release(); }
    bool CreateResource(void* data, Ptr<Resource>* out, LoadStates* states, MemoryHeap* heap,
                        const ResourceIdLookup* lookup) const override;
    static SubImageDataCreator* GetInstance();
    static ResourceData MakeData(SubImageInfo* info);
    // The sub-image of a source already found; false for a resource that is not an image or a rectangle
    // that is empty once clamped to the source.
    static bool CreateFromSource(Resource* source, const SubImageInfo& info, Ptr<Resource>* out,
                                 MemoryHeap* heap);
};

// An image resource (use 1) showing the rectangle of a source image resource it holds.
class SubImageResource final : public ImageResource
{
public:
    SubImageResource(ImageResource* source, Render::Image* image, const Render::ImageRect& rect);
    ImageResource* GetSourceResource() const { return pSource.GetPtr(); }
    const Render::ImageRect& GetRect() const { return Rect; }

private:
    Ptr<ImageResource> pSource;
    Render::ImageRect Rect;
};

// Forwards every image-source operation to the source it holds; creation asks that source first and
// falls back to the generic creation from a source.
class ImageSourceDelegate final : public Render::ImageSource
{
public:
    explicit ImageSourceDelegate(Render::ImageSource* source);
    uint32_t GetFormat() const override { return pSource->GetFormat(); }
    Render::ImageSize GetSize() const override { return pSource->GetSize(); }
    Render::ImageRect GetRect() const override { return pSource->GetRect(); }
    unsigned GetMipmapCount() const override { return pSource->GetMipmapCount(); }
    bool Decode(Render::ImageData* dest, Render::ImageCopyFunc copy, void* arg) const override
    {
        return pSource->Decode(dest, copy, arg);
    }
    uint32_t GetUse() const override { return pSource->GetUse(); }
    bool KeepsFileBytes(const Render::ImageCreateArgs& args) const override
    {
        return pSource->KeepsFileBytes(args);
    }
    Render::Image* CreateImage(const Render::ImageCreateArgs& args) override;

private:
    Ptr<Render::ImageSource> pSource;
};

} // namespace Lodestone::Fx
