#pragma once
// flash.sensors: Accelerometer and Geolocation objects take a process-wide id of their class at
// construction, join the movie root's list of their class (which delivers sensor events to them)
// and register the id with the movie's sensor state; without a state they answer that no sensor is
// there.
//
// Threading: the movie's script thread; the id counters are atomic.
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/flash/sensors/DeviceHost.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class Sensor : public EventDispatcher
{
public:
    Sensor(InstanceTraits& traits, DeviceHost::List list);
    ~Sensor() override;
    void AS3Constructor(unsigned argc, const Value* argv) override;

    const DeviceHost::List Kind;
    const uint32_t Id;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo AccelerometerType;
extern const TypeInfo GeolocationType;
// The package's registry entries, null-terminated.
extern const ClassInfo* const SensorClassTable[];

} // namespace Classes

} // namespace Lodestone::Fx::AS3
