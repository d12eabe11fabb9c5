#pragma once
// What the sensor and extension-context classes ask of the movie that runs them: its movie (whose
// sensor states and extension handler answer them), the movie root's lists of live Accelerometer,
// Geolocation and ExtensionContext objects, and the host-value conversions. The movie root
// implements it beside its machine's output sink, so the classes find it from the machine alone
// (DeviceHost::Of); a machine without a movie gets null and takes the paths of a movie without
// those states.
//
// Threading: the movie's thread only.
// Ownership: the lists hold their objects weakly; an object removes itself when it goes.
#include "fx/as3/vm/VM.h"

#include <cstdint>
#include <functional>

namespace Lodestone::Fx
{
class MovieImpl;
class Value;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS3
{

class DeviceHost
{
public:
    enum class List : uint32_t
    {
        Accelerometer,
        Geolocation,
        ExtensionContext,
    };

    virtual ~DeviceHost() = default;

    // The host of vm (its output sink), or null.
    static DeviceHost* Of(VM& vm) { return dynamic_cast<DeviceHost*>(vm.GetOutputSink()); }

    // Null while the root has no movie.
    virtual MovieImpl* GetDeviceMovie() = 0;
    // An object already in the list is not added again.
    virtual void AddDevice(List list, Object* object, int32_t id) = 0;
    virtual void AddExtensionContext(Object* object, const char* extensionId, const char* contextType) = 0;
    virtual void RemoveDevice(List list, const Object* object) = 0;
    // The newest live object of the list that match accepts; null when none.
    virtual Object* FindDevice(List list, const std::function<bool(Object&)>& match) = 0;
    // Script values to host values and back, as the root converts them for its host.
    virtual void ToHostValue(const Value& from, Fx::Value* to) = 0;
    virtual void FromHostValue(const Fx::Value& from, Value& to) = 0;
};

} // namespace Lodestone::Fx::AS3
