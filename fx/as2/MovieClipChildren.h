#pragma once
// MovieClip methods that make, find and remove a clip's children: attachBitmap, attachMovie,
// attachAudio, duplicateMovieClip, removeMovieClip, createEmptyMovieClip, createTextField,
// getNextHighestDepth and getInstanceAtDepth.
//
// Script depths are stored as d + 16384; a created child's stored depth must lie in
// [0, 0x7EFFFFFD]. Threading: the movie's thread.
#include <cstdint>

namespace Lodestone::Fx
{
class DisplayObject;
struct CharPosInfo;
}

namespace Lodestone::Fx::AS2
{

class CallRecord;
class ScriptEnvironment;
class Value;

void MovieClipAttachBitmap(CallRecord& call);
void MovieClipAttachMovie(CallRecord& call);
void MovieClipAttachAudio(CallRecord& call);
void MovieClipDuplicateMovieClip(CallRecord& call);
void MovieClipRemoveMovieClip(CallRecord& call);
void MovieClipCreateEmptyMovieClip(CallRecord& call);
void MovieClipCreateTextField(CallRecord& call);
void MovieClipGetNextHighestDepth(CallRecord& call);
void MovieClipGetInstanceAtDepth(CallRecord& call);

// removeMovieClip and removeTextField: the parent removes an object a script placed (script depth 0
// or more); any other keeps its place and the object's log gets the script warning.
void RemoveScriptPlacedObject(DisplayObject* object);

// Largest stored depth a script may create at.
constexpr uint32_t MaxScriptStoredDepth = 0x7EFFFFFD;
constexpr int64_t ScriptDepthOffset = 16384;

// The stored depth of a script depth value: truncated toward zero to 32 bits (NaN, infinities and
// values out of range give the int minimum), plus 16384 in 64 bits so nothing wraps.
int64_t StoredDepthOf(const Value& depth, ScriptEnvironment* env);
bool IsCreatableDepth(int64_t storedDepth);

// The placement of a script-created child: identity colour transform and matrix, no filters,
// ratio 0, clip depth 0, flags 0x000C, blend mode 0, visible.
void InitScriptPlacement(CharPosInfo& pos, int64_t storedDepth, uint32_t characterId);

} // namespace Lodestone::Fx::AS2
