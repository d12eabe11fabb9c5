// flash.sensors.Accelerometer and Geolocation over the movie's sensor states.
#include "fx/as3/classes/flash/sensors/SensorClasses.h"

#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/core/MovieImpl.h"

#include <atomic>

namespace Lodestone::Fx::AS3
{

namespace
{

// One counter per class, for the process: ids are never given twice.
std::atomic<uint32_t> NextId[2];

// The movie behind the machine, or null both when the machine has no host and when its host has no
// movie. The thunks below test only this one pointer, so the two cases look the same to a script.
MovieImpl* MovieOf(VM& vm)
{
    DeviceHost* host = DeviceHost::Of(vm);
    return host ? host->GetDeviceMovie() : nullptr;
}

bool IsAccelerometer(DeviceHost::List list)
{
    return list == DeviceHost::List::Accelerometer;
}

} // namespace

namespace instance
{

// The counter is picked by class, 0 for Accelerometer and 1 for Geolocation, and fetch_add hands
// out the value before the addition. The first object of either class therefore gets id 0: an id
// is unique only together with Kind. Nothing is registered yet; that waits for AS3Constructor.
Sensor::Sensor(InstanceTraits& traits, DeviceHost::List list)
    : EventDispatcher(traits), Kind(list), Id(NextId[IsAccelerometer(list) ? 0 : 1].fetch_add(1))
{
}

// Undoes AS3Constructor. The movie root's list holds the object without a reference, so leaving
// out RemoveDevice would keep a pointer to a dead object there.
Sensor::~Sensor()
{
    VM& vm = GetVM();
    // While the machine unloads, neither the host nor the movie is called.
    if (vm.IsUnloading()) return;
    if (DeviceHost* host = DeviceHost::Of(vm))
    {
        host->RemoveDevice(Kind, this);
        // Asked for separately, since a host can be without a movie; the object has left the list
        // by then in either case.
        if (MovieImpl* movie = host->GetDeviceMovie())
            (void)(IsAccelerometer(Kind) ? movie->UnregisterAccelerometer(Id)
                                         : movie->UnregisterGeolocation(Id));
    }
}

// Joins the list before registering the id, so the object can already be found when the sensor
// state learns of it. Without a host it remains a plain event dispatcher.
void Sensor::AS3Constructor(unsigned argc, const Value* argv)
{
    EventDispatcher::AS3Constructor(argc, argv);
    DeviceHost* host = DeviceHost::Of(GetVM());
    if (!host) return;
    // The list takes a signed id while the movie's calls take it unsigned: 2147483648 would be
    // listed as -2147483648 but registered unchanged.
    host->AddDevice(Kind, this, int32_t(Id));
    if (MovieImpl* movie = host->GetDeviceMovie())
        (void)(IsAccelerometer(Kind) ? movie->RegisterAccelerometer(Id) : movie->RegisterGeolocation(Id));
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::Sensor;

// Fixes the list at compile time, so an object can be built from its traits alone. It adds no
// fields, which is why the type records below can give sizeof(Sensor).
template <DeviceHost::List L>
class SensorOf final : public Sensor
{
public:
    explicit SensorOf(InstanceTraits& traits) : Sensor(traits, L) {}
};

// A class getter has no Sensor to read Kind from, so the list comes as a template argument.
// Without a movie r is never set and keeps its default.
template <DeviceHost::List L>
void SupportedGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (MovieImpl* movie = MovieOf(vm))
        r.Set(IsAccelerometer(L) ? movie->IsAccelerometerSupported() : movie->IsGeolocationSupported());
}

// Serves both classes by reading Kind from the receiver. The movie is asked about the kind of
// sensor, not about Id, so two Accelerometer objects get the same answer.
void MutedGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    Sensor* s = NativeOf<Sensor>(self);
    MovieImpl* movie = MovieOf(vm);
    if (s && movie)
        r.Set(IsAccelerometer(s->Kind) ? movie->IsAccelerometerMuted() : movie->IsGeolocationMuted());
}

// The interval as ToInt32 gives it: no range check, NaN is 0.
void SetInterval(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Sensor* s = NativeOf<Sensor>(self);
    MovieImpl* movie = MovieOf(vm);
    int32_t ms = 0;
    // The argument is converted last, so nothing is converted when there is no movie to tell. A
    // failed conversion leaves the interval as it was.
    if (!s || !movie || !argc || !argv[0].ToInt32(ms)) return;
    // The cast keeps the bits: a script's -1 reaches the movie as 4294967295.
    if (IsAccelerometer(s->Kind))
        movie->SetAccelerometerInterval(s->Id, uint32_t(ms));
    else
        movie->SetGeolocationInterval(s->Id, uint32_t(ms));
}

constinit const ThunkInfo AccelerometerClassMethods[] = {
    {SupportedGet<DeviceHost::List::Accelerometer>, BooleanResult, "isSupported", nullptr, Getter(), nullptr},
};
constinit const ThunkInfo GeolocationClassMethods[] = {
    {SupportedGet<DeviceHost::List::Geolocation>, BooleanResult, "isSupported", nullptr, Getter(), nullptr},
};
// Shared by both classes; each thunk tells them apart by the receiver's Kind.
constinit const ThunkInfo InstanceMethods[] = {
    {MutedGet, BooleanResult, "muted", nullptr, Getter(), nullptr},
    {SetInterval, NumberArg, "setRequestedUpdateInterval", nullptr, Method(1, 1), nullptr},
};

// Declared ahead because each class info names its maker and each maker names its class info.
ClassTraits* MakeAccelerometer(VM& vm);
ClassTraits* MakeGeolocation(VM& vm);

const ClassInfo AccelerometerInfo =
    NativeInfo(AccelerometerType, MakeAccelerometer, AccelerometerClassMethods, {}, InstanceMethods);
const ClassInfo GeolocationInfo =
    NativeInfo(GeolocationType, MakeGeolocation, GeolocationClassMethods, {}, InstanceMethods);

ClassTraits* MakeAccelerometer(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<SensorOf<DeviceHost::List::Accelerometer>>>(
        vm, AccelerometerInfo);
}
ClassTraits* MakeGeolocation(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<SensorOf<DeviceHost::List::Geolocation>>>(
        vm, GeolocationInfo);
}

} // namespace

const TypeInfo AccelerometerType = NativeType(0, "Accelerometer", "flash.sensors", &EventDispatcherType,
                                              sizeof(Sensor), AccelerometerClassMethods, {}, InstanceMethods);
const TypeInfo GeolocationType = NativeType(0, "Geolocation", "flash.sensors", &EventDispatcherType,
                                            sizeof(Sensor), GeolocationClassMethods, {}, InstanceMethods);

const ClassInfo* const SensorClassTable[] = {&AccelerometerInfo, &GeolocationInfo, nullptr};

} // namespace Classes

} // namespace Lodestone::Fx::AS3
