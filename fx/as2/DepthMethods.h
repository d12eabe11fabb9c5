#pragma once
// Depth methods shared by the display classes: getDepth (one body for the MovieClip, Button and
// TextField tables) and MovieClip.swapDepths.
//
// A display object stores its depth as script depth + 16384; swapDepths computes that sum in 64
// bits and accepts stored depths 0 to 0x7EFFFFFD. Threading: the movie's thread. Errors: refusals
// are silent, except a target that is neither a number, a path nor a clip (the target lookup's
// script error).
namespace Lodestone::Fx::AS2
{

class CallRecord;

// The integer script depth of the display object a character this stands for, else of the
// environment's target; Undefined with neither.
void DisplayObjectGetDepth(CallRecord& call);
// swapDepths(depth or target): exchanges the clip's depth with a depth or with a sibling's.
void MovieClipSwapDepths(CallRecord& call);

} // namespace Lodestone::Fx::AS2
