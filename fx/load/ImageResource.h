#pragma once
// Minimal records that the shape readers need before their owners complete them: the image
// resource (type 0x100, one counted image) and the resource binding of a movie instance (resources
// by import index, and the mesh providers made for definitions whose image fills it bound).
//
// Threading: an image resource is immutable once made. The binding guards its tables with one lock;
// the direct read is taken only once the binding is complete, when nothing writes any more.
#include "fx/load/Resource.h"
#include "kernel/Array.h"
#include "kernel/Lock.h"
#include "render/Image.h"
#include "render/TreeNode.h"

#include <cstdint>

namespace Lodestone::Fx
{

class ImageResource : public Resource
{
public:
    enum : uint32_t
    {
        TypeCode_Image = 0x100,
    };
    explicit ImageResource(Render::Image* image, uint32_t use = 0) : pImage(image), Use(use) {}
    uint32_t GetResourceTypeCode() const override { return MakeTypeCode(Kind_Image, Use & 0xFF); }
    Render::Image* GetImage() const { return pImage.GetPtr(); }

private:
    Ptr<Render::Image> pImage;
    uint32_t Use;
};

// Image resources answer 0x100 with the low byte cleared.
inline bool IsImageResource(const Resource* resource)
{
    return resource && (resource->GetResourceTypeCode() & ~0xFFu) == ImageResource::TypeCode_Image;
}

class ResourceBinding
{
public:
    ResourceBinding() = default;
    ~ResourceBinding();
    ResourceBinding(const ResourceBinding&) = delete;
    ResourceBinding& operator=(const ResourceBinding&) = delete;

    // Sizes the table; the binding is complete once every index is set.
    void SetSize(uint32_t count);
    void SetResource(uint32_t index, Resource* resource);
    void SetComplete(bool complete) { Complete = complete; }
    // The resource at index with a reference added; null when absent or out of range.
    Resource* GetResource(uint32_t index);

    // Mesh providers made for one definition (compared by address only).
    Render::MeshProvider* FindMeshProvider(const void* definition);
    void StoreMeshProvider(const void* definition, Render::MeshProvider* provider);

private:
    struct CachedProvider
    {
        const void* Definition;
        Render::MeshProvider* pProvider; // counted
    };
    Lock BindLock;
    ArrayPOD<Resource*> Resources; // counted
    ArrayPOD<CachedProvider> Providers;
    bool Complete = false;
};

} // namespace Lodestone::Fx
