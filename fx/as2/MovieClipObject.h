#pragma once
// The MovieClip class of the older engine (class id 6): its method table in script order, the
// timeline, progress, bounds, coordinate, hit-test, drag and mask methods, and the helpers the
// other MovieClip method files share with them.
//
// Every method acts on the clip of its call (MovieClipOf) and returns at once without one. Script
// coordinates are pixels; the movie core works in twips (1/20 pixel): pixels go in as single
// precision times 20 and come back as doubles times 0.05.
//
// Threading: the movie's thread. Errors: failures are logged to the clip (script warnings and
// errors) or dropped; no method reports a missing clip.
#include <cstdint>

namespace Lodestone::Fx
{
class DisplayObject;
class Sprite;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS2
{

class CallRecord;
class Value;
struct ClassRow;
struct FunctionTableEntry;

// Class id 6, the 42 methods hidden on the prototype.
extern const ClassRow MovieClipClassRow;
// The table itself, null-terminated.
extern const FunctionTableEntry MovieClipMethods[];

// The clip of a MovieClip method: the sprite of a movie-clip this (object type 2), none for a this
// of any other type, the environment's target without a this. Only sprites count.
Sprite* MovieClipOf(const CallRecord& call);

inline float PixelsToTwips(double pixels)
{
    return float(pixels) * 20.0f;
}
inline double TwipsToPixels(float twips)
{
    return double(twips) * 0.05;
}

// A Character value of object's handle when it is a script character; otherwise a Character value
// without a handle.
void SetCharacterResult(Value* result, DisplayObject* object);

} // namespace Lodestone::Fx::AS2
