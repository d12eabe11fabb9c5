#include "fx/as2/DepthMethods.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/MovieClipChildren.h"
#include "fx/as2/ScriptRoot.h"
#include "fx/as2/XMLNodeObject.h"
#include "fx/core/DisplayObjContainer.h"

namespace Lodestone::Fx::AS2
{

namespace
{

// The display object of a call: a character this's, the target's without a this; null for any
// other this.
DisplayObject* DisplayObjectOf(const CallRecord& call)
{
    if (!call.pThis) return call.pEnv->GetTarget();
    return IsCharacterType(call.pThis->GetObjectType()) ? call.pThis->GetCharacter() : nullptr;
}

// A path resolves from the clip itself: the lookup runs as the clip's own code would, with the
// clip as target at its SWF version.
DisplayObject* FindPartner(ScriptEnvironment* env, DisplayObject* clip, const Value& target)
{
    ScriptRoot* root = FindScriptRoot(env);
    const auto version = uint8_t(clip->GetVersion());
    if (!root || !(clip->Flags & DisplayObjectBase::Flag_Sprite) ||
        (env->GetTarget() == clip && env->GetVersion() == version))
        return env->FindTargetByValue(target);
    RootEnvironment clipEnv(root, clip, version);
    return clipEnv.FindTargetByValue(target);
}

} // namespace

void DisplayObjectGetDepth(CallRecord& call)
{
    if (call.pThis && IsCharacterType(call.pThis->GetObjectType()))
    {
        if (DisplayObject* object = call.pThis->GetCharacter())
            call.pResult->SetInt(int32_t(int64_t(object->Depth) - ScriptDepthOffset));
        return;
    }
    if (DisplayObject* target = call.pEnv->GetTarget())
        call.pResult->SetInt(int32_t(int64_t(target->Depth) - ScriptDepthOffset));
}

void MovieClipSwapDepths(CallRecord& call)
{
    DisplayObject* object = DisplayObjectOf(call);
    if (!object || call.ArgCount < 1) return;
    ScriptEnvironment* env = call.pEnv;
    const Value& arg = *call.Arg(0);

    int64_t newDepth;
    DisplayObject* partner = nullptr;
    if (arg.GetKind() == ValueKind::Number || arg.GetKind() == ValueKind::Integer)
    {
        newDepth = StoredDepthOf(arg, env);
        if (!IsCreatableDepth(newDepth)) return;
    }
    else
    {
        partner = FindPartner(env, object, arg);
        if (!partner || partner == object || partner->Parent != object->Parent) return;
        newDepth = partner->Depth;
    }
    if (object->Depth < 0) return;

    // The script owns the clip's place from now on, even when there is nothing to swap with.
    object->SetAcceptAnimMoves(false);
    DisplayObjectBase* parent = object->Parent;
    if (!parent || !(parent->Flags & DisplayObjectBase::Flag_Container)) return;
    auto* container = static_cast<DisplayObjContainer*>(parent);
    const bool changed = container->GetDisplayList().SwapDepths(container, object->Depth, int32_t(newDepth),
                                                                int32_t(container->GetCurrentFrame()));
    if (changed && partner) partner->SetAcceptAnimMoves(false);
}

} // namespace Lodestone::Fx::AS2
