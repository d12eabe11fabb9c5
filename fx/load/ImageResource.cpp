#include "fx/load/ImageResource.h"

namespace Lodestone::Fx
{

ResourceBinding::~ResourceBinding()
{
    for (Resource* r : Resources)
        if (r) r->Release();
    for (CachedProvider& c : Providers)
        c.pProvider->Release();
}

void ResourceBinding::SetSize(uint32_t count)
{
    Lock::Locker lock(&BindLock);
    const uint64_t old = Resources.GetSize();
    for (uint64_t i = count; i < old; ++i)
        if (Resources[i]) Resources[i]->Release();
    if (!Resources.Resize(count)) return;
    for (uint64_t i = old; i < count; ++i)
        Resources[i] = nullptr;
}

void ResourceBinding::SetResource(uint32_t index, Resource* resource)
{
    Lock::Locker lock(&BindLock);
    if (index >= Resources.GetSize()) return;
    if (resource) resource->AddRef();
    if (Resources[index]) Resources[index]->Release();
    Resources[index] = resource;
}

Resource* ResourceBinding::GetResource(uint32_t index)
{
    if (Complete && index < Resources.GetSize())
    {
        Resource* r = Resources[index];
        if (r) r->AddRef();
        return r;
    }
    Lock::Locker lock(&BindLock);
    if (index >= Resources.GetSize()) return nullptr;
    Resource* r = Resources[index];
    if (r) r->AddRef();
    return r;
}

Render::MeshProvider* ResourceBinding::FindMeshProvider(const void* definition)
{
    Lock::Locker lock(&BindLock);
    for (CachedProvider& c : Providers)
        if (c.Definition == definition) return c.pProvider;
    return nullptr;
}

void ResourceBinding::StoreMeshProvider(const void* definition, Render::MeshProvider* provider)
{
    if (!provider) return;
    Lock::Locker lock(&BindLock);
    for (CachedProvider& c : Providers)
        if (c.Definition == definition)
        {
            provider->AddRef();
            c.pProvider->Release();
            c.pProvider = provider;
            return;
        }
    if (Providers.PushBack({definition, provider})) provider->AddRef();
}

} // namespace Lodestone::Fx
