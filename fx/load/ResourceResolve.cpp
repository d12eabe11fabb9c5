// What ids and export names mean in one movie definition: the content's tables give a handle, and
// index handles resolve through the definition's binding. Lookups run on the main thread while the
// file may still load; the content and binding take their locks only until they are complete.
#include "fx/load/MovieDef.h"

namespace Lodestone::Fx
{

Resource* ResourceHandle::GetResource(ResourceBinding* binding) const
{
    if (Kind == Kind_Pointer) return pResource;
    if (!binding) return nullptr;
    BoundResource bound;
    binding->GetResourceData(Index, &bound);
    return bound.pResource.GetPtr();
}

namespace
{
// isCharacterDef comes from where the resource was stored, so the hot path makes no virtual call.
CharacterCreateRecord MakeCreateRecord(MovieDef* def, Resource* resource, bool isCharacterDef,
                                       ResourceBinding* binding, const ResourceBinding* own)
{
    CharacterCreateRecord record;
    if (!resource) return record;
    record.pResource = resource;
    if (isCharacterDef)
    {
        record.pCharacterDef = static_cast<CharacterDef*>(resource);
        // Our imported definitions keep a source definition alive.
        record.pResourceDef = !binding || binding == own ? def : binding->PeekOwnerDefinition();
    }
    return record;
}

// While the file loads or the binding fills: copies under the content's and the binding's locks.
[[gnu::noinline]] CharacterCreateRecord GetCreateInfoLocked(MovieDef* def, uint32_t id)
{
    ResourceHandle handle;
    if (!def->GetContent()->GetResourceHandle(id, &handle)) return CharacterCreateRecord();
    ResourceBinding* own = &def->GetBinding()->GetResourceBinding();
    if (!handle.IsIndex())
        return MakeCreateRecord(def, handle.GetResourcePtr(), handle.HoldsCharacterDef(), own, own);
    // The binding keeps the entry alive once this copy goes.
    BoundResource bound;
    own->GetResourceData(handle.GetBindIndex(), &bound);
    Resource* resource = bound.pResource.GetPtr();
    return MakeCreateRecord(def, resource,
                            resource && Resource::IsCharacterDefCode(resource->GetResourceTypeCode()),
                            bound.pBinding, own);
}
} // namespace

// The hot path of display-list building: once the file is loaded and the binding frozen it takes no
// lock and no reference.
CharacterCreateRecord MovieDef::GetCharacterCreateInfo(uint32_t id)
{
    const ResourceHandle* handle = GetContent()->PeekResourceHandle(id);
    if (!handle) return GetCreateInfoLocked(this, id);
    ResourceBinding* own = &pBinding->GetResourceBinding();
    if (!handle->IsIndex())
        return MakeCreateRecord(this, handle->GetResourcePtr(), handle->HoldsCharacterDef(), own, own);
    Resource* resource;
    ResourceBinding* binding;
    bool isCharacterDef;
    if (!own->PeekFrozen(handle->GetBindIndex(), &resource, &binding, &isCharacterDef))
        return GetCreateInfoLocked(this, id);
    return MakeCreateRecord(this, resource, isCharacterDef, binding, own);
}

namespace
{
// The definitions an export search is inside, so a cycle of imports cannot recurse forever.
struct SearchChain
{
    const MovieDef* pDef;
    const SearchChain* pOuter;
    bool Contains(const MovieDef* def) const
    {
        for (const SearchChain* c = this; c; c = c->pOuter)
            if (c->pDef == def) return true;
        return false;
    }
};

bool FindExported(MovieDef* def, BoundResource* out, const String& exportName, const MovieDef* excludedDef,
                  const SearchChain* outer)
{
    ResourceHandle handle;
    if (def->GetContent()->FindExport(exportName, &handle))
    {
        ResourceBinding* own = &def->GetBinding()->GetResourceBinding();
        if (handle.IsIndex()) return own->GetResourceData(handle.GetBindIndex(), out);
        out->pResource.SetPtr(handle.GetResourcePtr());
        out->pBinding = own;
        return out->pResource.GetPtr() != nullptr;
    }
    // Searched outside the binding lock: the copies keep the definitions alive.
    Array<Ptr<MovieDef>> imports;
    def->GetBinding()->CopyImportedMovies(&imports);
    const SearchChain chain{def, outer};
    for (const Ptr<MovieDef>& imported : imports)
    {
        if (!imported || imported.GetPtr() == excludedDef || chain.Contains(imported.GetPtr())) continue;
        if (FindExported(imported.GetPtr(), out, exportName, nullptr, &chain)) return true;
    }
    return false;
}
} // namespace

bool MovieDef::GetExportedResource(BoundResource* out, const String& exportName, MovieDef* excludedDef)
{
    return FindExported(this, out, exportName, excludedDef, nullptr);
}

Resource* MovieDef::GetResource(const char* exportName)
{
    if (!exportName) return nullptr;
    ResourceHandle handle;
    if (!GetContent()->FindExport(String(exportName), &handle)) return nullptr;
    return handle.GetResource(&pBinding->GetResourceBinding());
}

bool MovieDef::GetExportName(uint32_t id, String* out) const
{
    return GetContent()->GetExportName(id, out);
}

} // namespace Lodestone::Fx
