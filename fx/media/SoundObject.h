#pragma once
// What a sprite needs of whoever started a sound on it (the script sound object): it can carry its
// own volume and pan, and hears when its sound completes or the sprite lets it go.
//
// Threading: called on the thread that advances the movie.
// Ownership: the sprite holds plain pointers; the owner detaches itself before it dies, and the
// sprite calls ReleaseTarget when it lets go first.
#include <cstdint>

namespace Lodestone::Fx
{

class MovieDef;

class SpriteSoundOwner
{
public:
    virtual ~SpriteSoundOwner() {}
    virtual void ReleaseTarget() = 0;
    virtual void OnSoundComplete() = 0;
    virtual MovieDef* GetSourceMovieDef() const { return nullptr; }
    virtual bool HasOwnSoundSettings() const { return false; }
    virtual int32_t GetVolume() const { return 100; } // percent
    virtual int32_t GetPan() const { return 0; }      // percent
};

} // namespace Lodestone::Fx
