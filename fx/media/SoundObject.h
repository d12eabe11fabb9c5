#pragma once
// What a sprite needs of a script sound object: it starts sounds on a sprite, can carry its own
// volume and pan, and hears when its sound completes or the sprite lets it go.
//
// Threading: called on the thread that advances the movie.
// Ownership: the sprite holds plain pointers; the object detaches itself before it dies, and the
// sprite sends the detach notice when it lets go first.
#include <cstdint>

namespace Lodestone::Fx
{

class MovieDef;

namespace AS3
{

class SoundObject
{
public:
    virtual ~SoundObject() {}
    virtual void OnDetach() = 0;
    virtual void OnSoundComplete() = 0;
    virtual MovieDef* GetMovieDef() const = 0;
    virtual bool HasOwnTransform() const = 0;
    virtual int32_t GetOwnVolume() const = 0; // percent
    virtual int32_t GetOwnPan() const = 0;    // percent
};

} // namespace AS3
} // namespace Lodestone::Fx
