#pragma once
// The MovieClip drawing methods: scripts draw into the clip's drawing context, below its children.
// Each routine acts on the clip of the call (this when it is a movie clip, the environment's target
// without a this, nothing otherwise), writes no result and logs nothing: a missing or unsuitable
// argument ends the call. Pixels arrive as script numbers and reach the context in twips (single
// precision times 20).
//
// Also here: the Matrix member reader the fills share with the Matrix class, and two small value
// routines of that class.
//
// Threading: the movie's thread.
#include "render/Matrix2x4.h"

namespace Lodestone::Fx::AS2
{

class CallRecord;
class MemberInterface;
class ScriptEnvironment;
class Value;

void MovieClipClear(CallRecord& call);
void MovieClipBeginFill(CallRecord& call);
void MovieClipBeginGradientFill(CallRecord& call);
void MovieClipBeginBitmapFill(CallRecord& call);
void MovieClipLineGradientStyle(CallRecord& call);
void MovieClipEndFill(CallRecord& call);
void MovieClipLineStyle(CallRecord& call);
void MovieClipMoveTo(CallRecord& call);
void MovieClipLineTo(CallRecord& call);
void MovieClipCurveTo(CallRecord& call);

// "a", "b", "c", "d", "tx", "ty" read directly (no getters), each narrowed to single precision; a
// missing one keeps the identity's value. Rows (a, c, 0, tx) and (b, d, 0, ty).
Render::Matrix2x4 ReadMatrixMembers(ScriptEnvironment* env, MemberInterface* object);

// *value = Number(ToNumber(factor) * ToNumber(*value)).
void MultiplyValue(ScriptEnvironment* env, Value* value, const Value& factor);

// "x" and "y" set directly with flags 0, unconverted.
void SetPointMembers(ScriptEnvironment* env, MemberInterface* object, const Value& x, const Value& y);

} // namespace Lodestone::Fx::AS2
