// MovieClip child creation, removal and depth queries.
#include "fx/as2/MovieClipChildren.h"

#include "fx/FloatToInt.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/Value.h"
#include "fx/load/PlaceInfo.h"

namespace Lodestone::Fx::AS2
{

int64_t StoredDepthOf(const Value& depth, ScriptEnvironment* env)
{
    // NaN and infinities truncate to the int minimum, which the range test refuses.
    return int64_t(TruncateToInt32(depth.ToNumber(env))) + ScriptDepthOffset;
}

bool IsCreatableDepth(int64_t storedDepth)
{
    return storedDepth >= 0 && storedDepth <= int64_t(MaxScriptStoredDepth);
}

void InitScriptPlacement(CharPosInfo& pos, int64_t storedDepth, uint32_t characterId)
{
    pos.SetDefaults();
    pos.Depth = int32_t(storedDepth);
    pos.CharacterId = characterId;
    pos.Flags = CharPosInfo::Flag_Cxform | CharPosInfo::Flag_Matrix;
}

void MovieClipAttachBitmap(CallRecord&) {}
void MovieClipAttachMovie(CallRecord&) {}
void MovieClipAttachAudio(CallRecord&) {}
void MovieClipDuplicateMovieClip(CallRecord&) {}
void MovieClipRemoveMovieClip(CallRecord&) {}
void MovieClipCreateEmptyMovieClip(CallRecord&) {}
void MovieClipCreateTextField(CallRecord&) {}
void MovieClipGetNextHighestDepth(CallRecord&) {}
void MovieClipGetInstanceAtDepth(CallRecord&) {}

} // namespace Lodestone::Fx::AS2
