/*
 * Keeps a separate list of weakly held script objects for each kind and finds them again by id, or
 * by extension id and context type. Additions go through AddEntry, which keeps an object to one
 * entry per list; lookups go through Live, which drops an entry whose object has gone. An entry's
 * proxy reference is released just before the entry leaves its list.
 */
#include "fx/as3/DeviceRegistry.h"

namespace Lodestone::Fx::AS3
{

Object* DeviceRegistry::Live(std::vector<Entry>& list, size_t index)
{
    WeakProxy* proxy = list[index].pProxy;
    if (proxy->pObject) return static_cast<Object*>(proxy->pObject);
    proxy->Release();
    // Erasing moves later entries down one place, so callers walk from the end: with three
    // entries, dropping index 1 moves entry 2 to 1, already visited, and the walk goes on at 0.
    list.erase(list.begin() + std::ptrdiff_t(index));
    return nullptr;
}

bool DeviceRegistry::AddEntry(Kind kind, Object* object, Entry entry)
{
    if (!object) return false;
    std::vector<Entry>& list = Lists[uint32_t(kind)];
    // A repeated add succeeds but leaves the stored id or strings as they were.
    for (const Entry& e : list)
        if (e.pProxy->pObject == object) return true;
    entry.pProxy = object->GetWeakProxy();
    if (!entry.pProxy) return false;
    list.push_back(std::move(entry));
    return true;
}

bool DeviceRegistry::Add(Kind kind, Object* object, int32_t id)
{
    Entry entry;
    entry.Id = id;
    return AddEntry(kind, object, std::move(entry));
}

bool DeviceRegistry::AddExtensionContext(Object* object, const String& extensionId, const String& contextType)
{
    Entry entry;
    entry.ExtensionId = extensionId;
    entry.ContextType = contextType;
    return AddEntry(Kind::ExtensionContext, object, std::move(entry));
}

void DeviceRegistry::Remove(Kind kind, const Object* object)
{
    std::vector<Entry>& list = Lists[uint32_t(kind)];
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].pProxy->pObject == object)
        {
            list[i].pProxy->Release();
            list.erase(list.begin() + std::ptrdiff_t(i));
            return;
        }
}

void DeviceRegistry::Clear()
{
    for (std::vector<Entry>& list : Lists)
    {
        for (Entry& e : list)
            e.pProxy->Release();
        list.clear();
    }
}

Object* DeviceRegistry::FindById(Kind kind, int32_t id)
{
    std::vector<Entry>& list = Lists[uint32_t(kind)];
    for (size_t i = list.size(); i-- > 0;)
    {
        Object* object = Live(list, i);
        // The null test comes first: once Live has dropped an entry, list[i] is a different entry
        // or past the end.
        if (object && list[i].Id == id) return object;
    }
    return nullptr;
}

Object* DeviceRegistry::FindExtensionContext(const String& extensionId, const String& contextType)
{
    std::vector<Entry>& list = Lists[uint32_t(Kind::ExtensionContext)];
    for (size_t i = list.size(); i-- > 0;)
    {
        Object* object = Live(list, i);
        if (object && list[i].ExtensionId == extensionId && list[i].ContextType == contextType) return object;
    }
    return nullptr;
}

} // namespace Lodestone::Fx::AS3
