#pragma once
// An object that needs time every tick of the movie that holds it (a script video stream).
//
// Threading: called on the thread that advances the movie.
// Ownership: single-thread count with weak references; the movie holds one reference per object and
// releases them all when it is destroyed.
#include "kernel/RefCount.h"

namespace Lodestone::Fx
{

class MediaObject : public RefCountWeakSupport
{
public:
    virtual void Advance() = 0;
    virtual bool IsActive() const = 0;
    // Seconds until the object next needs an Advance.
    virtual float GetNextAdvanceTime() const = 0;
    virtual void Stop() = 0;
    virtual void Pause(bool pause) = 0;
};

} // namespace Lodestone::Fx
