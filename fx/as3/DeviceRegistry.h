#pragma once
// The script objects that take device and host status events: Accelerometer and Geolocation objects
// by their id, ExtensionContext objects by their extension id and context type. Each object adds itself
// when it is made and removes itself when it goes; the lists hold it weakly, so an object the collector
// freed is dropped the next time its list is walked.
//
// Threading: the movie's thread only.
// Ownership: the registry holds one weak-proxy reference per entry, never the object.
#include "fx/as3/vm/Object.h"
#include "kernel/String.h"

#include <cstdint>
#include <vector>

namespace Lodestone::Fx::AS3
{

class DeviceRegistry
{
public:
    enum class Kind : uint32_t
    {
        Accelerometer,
        Geolocation,
        ExtensionContext,
    };

    DeviceRegistry() = default;
    ~DeviceRegistry() { Clear(); }
    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    // An object already listed under kind is not added again; false when no weak reference can be made.
    bool Add(Kind kind, Object* object, int32_t id);
    bool AddExtensionContext(Object* object, const String& extensionId, const String& contextType);
    void Remove(Kind kind, const Object* object);
    void Clear();

    // The newest live object of kind with id; null when none.
    Object* FindById(Kind kind, int32_t id);
    // The newest live context of extensionId whose type is contextType (an empty type matches only an
    // empty one); null when none.
    Object* FindExtensionContext(const String& extensionId, const String& contextType);
    // Calls visit with each live object of kind, newest first (a snapshot: objects the visits add or
    // remove do not change this walk).
    template <class F>
    void ForEach(Kind kind, F&& visit)
    {
        std::vector<Entry>& list = Lists[uint32_t(kind)];
        std::vector<SPtr<Object>> live;
        for (size_t i = list.size(); i-- > 0;)
            if (Object* object = Live(list, i)) live.emplace_back(object);
        for (SPtr<Object>& object : live)
            visit(*object);
    }
    // Live and dead entries of kind (dead ones go on the next walk).
    size_t GetCount(Kind kind) const { return Lists[uint32_t(kind)].size(); }

private:
    struct Entry
    {
        WeakProxy* pProxy = nullptr; // counted
        int32_t Id = 0;
        String ExtensionId;
        String ContextType;
    };
    // The object of list[index], or null after dropping the entry when the object has gone.
    static Object* Live(std::vector<Entry>& list, size_t index);
    bool AddEntry(Kind kind, Object* object, Entry entry);

    std::vector<Entry> Lists[3];
};

} // namespace Lodestone::Fx::AS3
