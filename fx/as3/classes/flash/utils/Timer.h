#pragma once
// flash.utils.Timer's instance as the movie's timer list drives it: a running Timer is served by an
// interval timer record that calls Tick at each expiry.
//
// Threading: the movie's script thread.
// Ownership: the interval timer record holds the running Timer until it stops.
#include "fx/as3/classes/flash/events/EventDispatcher.h"

#include <cstdint>

namespace Lodestone::Fx::AS3::instance
{

class Timer : public EventDispatcher
{
public:
    using EventDispatcher::EventDispatcher;
    // One expiry; currentCount already counts it. Dispatches "timer", then "timerComplete" once the
    // repeat count is reached.
    virtual void Tick(int32_t currentCount) = 0;
};

} // namespace Lodestone::Fx::AS3::instance
