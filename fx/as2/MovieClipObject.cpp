// The MovieClip class: its table and the methods that play, measure, convert, hit-test, drag and
// mask a clip. Child creation lives in MovieClipChildren.cpp, drawing in MovieClipDrawing.cpp, loads
// in MovieLoads.cpp.
#include "fx/as2/MovieClipObject.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/DepthMethods.h"
#include "fx/as2/MovieClipChildren.h"
#include "fx/as2/MovieClipDrawing.h"
#include "fx/as2/MovieClipLoader.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/TextSnapshotObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/MovieData.h"
#include "fx/load/MovieDef.h"

#include <algorithm>
#include <cstdarg>
#include <iterator>

namespace Lodestone::Fx::AS2
{

using Render::Matrix2x4;
using Render::PointF;
using Render::RectF;

namespace
{

// Null gives false. Only objects with this flag are asked for a character handle in
// SetCharacterResult.
bool IsScriptCharacter(const DisplayObject* object)
{
    return object && (object->Flags & DisplayObjectBase::Flag_Interactive);
}

// The flag stands in for a run-time type check, so the cast is made only for objects that carry
// it. Null and other objects give null.
Sprite* AsSprite(DisplayObject* object)
{
    return object && (object->Flags & DisplayObjectBase::Flag_Sprite) ? static_cast<Sprite*>(object)
                                                                      : nullptr;
}

// A script error (0x34000) to the clip's log, through its script-message filter.
void LogClipError(const DisplayObject* clip, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogClipError(const DisplayObject* clip, const char* format, ...)
{
    Log* log = clip->GetLog();
    // Tested before va_start, so this return needs no va_end.
    if (!log || !clip->AcceptsScriptMessages()) return;
    va_list args;
    va_start(args, format);
    log->LogMessageVarg(LogMessageId::ScriptError, format, args);
    va_end(args);
}

// ---- timeline

void Play(CallRecord& call)
{
    if (Sprite* clip = MovieClipOf(call)) clip->SetPlayState(InteractiveObject::State_Playing);
}

void Stop(CallRecord& call)
{
    if (Sprite* clip = MovieClipOf(call)) clip->SetPlayState(InteractiveObject::State_Stopped);
}

// The clip stops even when there is no later frame to go to.
void NextFrame(CallRecord& call)
{
    Sprite* clip = MovieClipOf(call);
    if (!clip) return;
    const uint32_t current = clip->GetCurrentFrame();
    if (current < clip->GetLoadingFrame()) clip->GotoFrame(current + 1);
    clip->SetPlayState(InteractiveObject::State_Stopped);
}

void PrevFrame(CallRecord& call)
{
    Sprite* clip = MovieClipOf(call);
    if (!clip) return;
    const uint32_t current = clip->GetCurrentFrame();
    // The frame index is unsigned; without the test above, frame 0 would wrap to the largest
    // value.
    if (current > 0) clip->GotoFrame(current - 1);
    clip->SetPlayState(InteractiveObject::State_Stopped);
}

// A 1-based frame number as a 0-based index inside the loaded frames: 0 and 1 give the first
// frame, anything past the loaded ones the last loaded frame.
uint32_t LoadedFrameIndex(const Sprite* clip, uint32_t number)
{
    // Calculated in 64 bits so that 0 - 1 is -1 and clamps to 0. The floor of 0 keeps the clamp's
    // bounds in order while no frame is loaded. With 5 frames loaded, number 3 gives index 2 and
    // number 9 gives index 4.
    const int64_t last = std::max<int64_t>(int64_t(clip->GetLoadingFrame()) - 1, 0);
    return uint32_t(std::clamp<int64_t>(int64_t(number) - 1, 0, last));
}

// Shared by gotoAndPlay and gotoAndStop, which differ only in the play state set at the end and
// the text of the error.
template <bool ThenPlay>
void GotoFrameMethod(CallRecord& call)
{
    Sprite* clip = MovieClipOf(call);
    if (!clip) return;
    if (call.ArgCount < 1)
    {
        // A call without arguments is only logged; neither the frame nor the play state changes.
        LogClipError(clip, ThenPlay ? "AvmSprite::SpriteGotoAndPlay needs one arg"
                                    : "AvmSprite::SpriteGotoAndStop needs one arg");
        return;
    }
    ScriptEnvironment* env = call.pEnv;
    const Value& target = *call.Arg(0);
    uint32_t frame = 0;
    // Only a value that is already a string is looked up as a label. Other kinds are converted to
    // an unsigned number and clamped to the loaded frames.
    if (target.GetKind() == ValueKind::String)
    {
        // An unknown label (or a numeric text with anything after it) changes nothing at all.
        if (!clip->GetLabeledFrame(target.ToString(env).ToCStr(), &frame)) return;
    }
    else
        frame = LoadedFrameIndex(clip, target.ToUInt32(env));
    clip->GotoFrame(frame);
    clip->SetPlayState(ThenPlay ? InteractiveObject::State_Playing : InteractiveObject::State_Stopped);
}

// ---- progress

void GetBytesLoaded(CallRecord& call)
{
    // Without a clip the result is left as it was.
    if (Sprite* clip = MovieClipOf(call)) call.pResult->SetInt(int32_t(clip->GetBytesLoaded()));
}

void GetBytesTotal(CallRecord& call)
{
    Sprite* clip = MovieClipOf(call);
    if (!clip) return;
    MovieDef* def = clip->GetResourceMovieDef();
    // Each link of the chain from definition to data to content may be null, and the total is then
    // 0.
    MovieData* data = def ? def->GetMovieData() : nullptr;
    MovieDataContent* content = data ? data->GetContent() : nullptr;
    call.pResult->SetInt(content ? int32_t(content->GetHeader().FileLength) : 0);
}

void GetSWFVersion(CallRecord& call)
{
    if (Sprite* clip = MovieClipOf(call)) call.pResult->SetInt(clip->GetVersion());
}

// ---- bounds

void SetNumberMember(ScriptEnvironment* env, MemberInterface* object, BuiltinName name, double value)
{
    // The name comes from the built-in table, so no string has to be made for it.
    object->SetMemberDirect(env->GetNameContext(), env->GetGlobals()->GetBuiltin(name), Value(value), 0);
}

// The clip's bounds in the space of the sprite argument 0 names (the clip's own without one); zeros
// when the argument names no sprite.
template <bool WithoutStrokes>
void BoundsMethod(CallRecord& call)
{
    Sprite* clip = MovieClipOf(call);
    if (!clip) return;
    ScriptEnvironment* env = call.pEnv;
    // Without an argument the clip is its own space.
    DisplayObject* space = clip;
    if (call.ArgCount >= 1)
    {
        const Value& arg = *call.Arg(0);
        // Only a character value can name the space. A path given as text is not looked up and
        // gives zeros.
        CharacterHandle* handle = arg.GetKind() == ValueKind::Character ? arg.GetCharacterHandle() : nullptr;
        space = handle ? handle->ResolveCharacter(clip->GetMovieImpl()) : nullptr;
        if (!IsScriptCharacter(space)) space = nullptr;
    }
    RectF r;
    // When space is null or not a sprite, r keeps its initial zeros and the result object is still
    // made.
    if (Sprite* target = AsSprite(space))
    {
        Matrix2x4 m;
        // For the clip itself m stays the identity, which avoids the rounding of multiplying a
        // matrix by its own inverse.
        if (target != clip)
        {
            Matrix2x4 targetWorld;
            target->GetWorldMatrix(&targetWorld);
            clip->GetWorldMatrix(&m);
            // Goes from the clip to the world and from there into the target's space. With plain
            // offsets of 300 twips for the clip and 100 for the target, the bounds move by 200.
            m.Append(targetWorld.GetInverse());
        }
        const RectF own =
            WithoutStrokes ? clip->GetRectBounds(Matrix2x4::Identity) : clip->GetBounds(Matrix2x4::Identity);
        // The box is transformed, not the shape, so for a rotated clip the result encloses the
        // turned box and can be larger than the drawing needs.
        r = m.EncloseTransform(own);
    }
    RefCountCollector* collector = env->GetGlobals()->GetCollector();
    if (!collector) return;
    auto* result = new Object(collector);
    result->SetPrototype(env->GetNameContext(), env->GetGlobals()->GetPrototype(Builtin_Object));
    SetNumberMember(env, result, Builtin_xMin, TwipsToPixels(r.x1));
    SetNumberMember(env, result, Builtin_xMax, TwipsToPixels(r.x2));
    SetNumberMember(env, result, Builtin_yMin, TwipsToPixels(r.y1));
    SetNumberMember(env, result, Builtin_yMax, TwipsToPixels(r.y2));
    call.pResult->SetObject(result);
    // Gives up the creator's reference. This must come after SetObject, since releasing the only
    // reference first could destroy the object.
    result->Release();
}

// ---- coordinates

// ToNumber with numbers read in place: hit tests run per mouse move.
double NumberOf(ScriptEnvironment* env, const Value& v)
{
    if (v.GetKind() == ValueKind::Number) return v.GetNumber();
    if (v.GetKind() == ValueKind::Integer) return v.GetInteger();
    return v.ToNumber(env);
}

bool IsNumeric(const Value& v)
{
    return v.GetKind() == ValueKind::Number || v.GetKind() == ValueKind::Integer;
}

// Works in place: the converted coordinates are written back to the object passed in, and the
// call's result stays undefined.
template <bool ToGlobal>
void ConvertPointMethod(CallRecord& call)
{
    call.pResult->SetUndefined();
    Sprite* clip = MovieClipOf(call);
    if (!clip || call.ArgCount < 1) return;
    ScriptEnvironment* env = call.pEnv;
    MemberInterface* point = call.Arg(0)->ToMemberInterface(env);
    if (!point) return;
    const NameContext names = env->GetNameContext();
    const ASString& xName = env->GetGlobals()->GetBuiltin(Builtin_x);
    const ASString& yName = env->GetGlobals()->GetBuiltin(Builtin_y);
    Value x, y;
    point->GetMemberDirect(names, xName, &x);
    point->GetMemberDirect(names, yName, &y);
    // Both members must already be numbers. A text such as "10" or a missing member leaves the
    // point untouched.
    if (!IsNumeric(x) || !IsNumeric(y)) return;
    // The conversion works in twips, so 10 pixels go in as 200. Each output coordinate may depend
    // on both inputs, which is why both are read before either is written.
    const float tx = PixelsToTwips(x.ToNumber(env)), ty = PixelsToTwips(y.ToNumber(env));
    PointF out{tx, ty};
    if (ToGlobal)
        clip->LocalToGlobal(&out, tx, ty, 0.0f);
    else
        clip->GlobalToLocal(&out, PointF{tx, ty});
    point->SetMemberDirect(names, xName, Value(TwipsToPixels(out.x)), 0);
    point->SetMemberDirect(names, yName, Value(TwipsToPixels(out.y)), 0);
}

// ---- hit tests

bool IsPoint(const RectF& r)
{
    // Both sides must be zero; a straight horizontal or vertical line still has an extent and is
    // not a point.
    return r.x1 == r.x2 && r.y1 == r.y2;
}

bool Contains(const RectF& r, PointF p)
{
    return r.x1 <= p.x && p.x <= r.x2 && r.y1 <= p.y && p.y <= r.y2;
}

// The point form: p in stage twips, bounds the clip's own; mode bit 1 tests the shape, bit 2 only
// visible objects. Borders count as inside.
bool HitTestPoint(Sprite* clip, const RectF& bounds, PointF p, uint8_t mode)
{
    // One walk up for both the world matrix (the root's own matrix left out) and the 3-D test.
    Matrix2x4 world = Matrix2x4::Identity;
    bool any3D = false;
    // Appends each parent's matrix after its child's, going outwards. The object without a parent
    // adds no matrix but still counts for the 3-D test.
    for (const DisplayObjectBase* o = clip; o; o = o->Parent)
    {
        any3D = any3D || o->Is3D();
        if (o->Parent) world.Append(o->GetMatrix());
    }
    // The movie is fetched only when something on the way up is 3-D; without one the flat test
    // below is used.
    MovieImpl* movie = any3D ? clip->GetMovieImpl() : nullptr;
    if (movie)
    {
        // The point and the matrices have to be in place before GetPoint2D, which works out the
        // local point from them.
        movie->SetNormalizedPoint(p);
        PointSource& source = movie->Point;
        Render::Matrix4x4 projection;
        // The stored projection is replaced only when the clip has one; the view below is handled
        // the same way.
        if (clip->GetProjectionMatrix3D(&projection, true)) source.HitProjection = projection;
        Render::Matrix3x4 view;
        if (clip->GetViewMatrix3D(&view, true)) source.HitView = view;
        clip->GetWorldMatrix3D(&source.HitWorld);
        PointF local;
        // No local point can be found for this position, so nothing is hit.
        if (!source.GetPoint2D(&local.x, &local.y)) return false;
        return clip->PointTestLocal(local, mode);
    }
    const PointF local = world.TransformByInverse(p);
    // With nine-part scaling active the plain bounds do not decide, so the point test runs without
    // the quick rejection below.
    if (clip->Flags & DisplayObjectBase::Flag_Scale9Active) return clip->PointTestLocal(local, mode);
    if (!Contains(bounds, local)) return false;
    // Without the shape bit, lying inside the bounds is already a hit and the visible-only bit has
    // no effect. With it, the more costly shape test decides.
    return !(mode & 1) || clip->PointTestLocalInBounds(local, mode);
}

// The object argument 0 names: a Character value's own, else the variable path its text names.
DisplayObject* HitTestTarget(ScriptEnvironment* env, const Value& arg)
{
    if (arg.GetKind() == ValueKind::Character) return arg.ToCharacter(env);
    const ASString path = arg.ToString(env);
    Value found;
    VariableQuery query;
    query.pName = &path;
    query.pResult = &found;
    // The lookup honours accessors, so a getter may run here. An unknown path gives null and the
    // hit test stays false.
    if (!env->GetVariableWithAccessors(query)) return nullptr;
    return found.ToCharacter(env);
}

void HitTest(CallRecord& call)
{
    Sprite* clip = MovieClipOf(call);
    if (!clip) return;
    // Set first, so each early return below answers false.
    call.pResult->SetBool(false);
    const RectF bounds = clip->GetBounds(Matrix2x4::Identity);
    // A clip whose bounds shrink to a point hits nothing, in either form.
    if (IsPoint(bounds)) return;
    ScriptEnvironment* env = call.pEnv;
    if (call.ArgCount >= 2)
    {
        const PointF p{PixelsToTwips(NumberOf(env, *call.Arg(0))),
                       PixelsToTwips(NumberOf(env, *call.Arg(1)))};
        // The optional flags become mode bits: shape alone gives 1, visible-only alone 2, both 3.
        const bool shape = call.ArgCount >= 3 && call.Arg(2)->ToBoolean(env);
        const bool visibleOnly = call.ArgCount >= 4 && call.Arg(3)->ToBoolean(env);
        const uint8_t mode = uint8_t((shape ? 1 : 0) | (visibleOnly ? 2 : 0));
        call.pResult->SetBool(HitTestPoint(clip, bounds, p, mode));
        return;
    }
    if (call.ArgCount != 1) return;
    DisplayObject* other = HitTestTarget(env, *call.Arg(0));
    if (!other) return;
    const RectF theirs = other->GetBounds(Matrix2x4::Identity);
    if (IsPoint(theirs)) return;
    Matrix2x4 mine, their;
    clip->GetWorldMatrix(&mine);
    other->GetWorldMatrix(&their);
    // Both boxes are brought into world space, where they can be compared although the clips may
    // have different parents. As upright boxes they can overlap where the drawings themselves do
    // not.
    const RectF a = mine.EncloseTransform(bounds), b = their.EncloseTransform(theirs);
    // Touching edges count: a box ending at x = 200 hits one that starts at x = 200.
    call.pResult->SetBool(a.y2 >= b.y1 && b.y2 >= a.y1 && b.x2 >= a.x1 && a.x2 >= b.x1);
}

// ---- dragging and masks

void StartDrag(CallRecord& call)
{
    Sprite* clip = MovieClipOf(call);
    MovieImpl* movie = clip ? clip->GetMovieImpl() : nullptr;
    if (!movie) return;
    ScriptEnvironment* env = call.pEnv;
    DragState drag;
    drag.Character = clip;
    const bool lockCenter = call.ArgCount >= 1 && call.Arg(0)->ToBoolean(env);
    // The limits apply only when all four are given; with fewer, those present are ignored and the
    // drag is unbounded.
    if (call.ArgCount >= 5)
    {
        drag.Bound = 1;
        float left = PixelsToTwips(call.Arg(1)->ToNumber(env));
        float top = PixelsToTwips(call.Arg(2)->ToNumber(env));
        float right = PixelsToTwips(call.Arg(3)->ToNumber(env));
        float bottom = PixelsToTwips(call.Arg(4)->ToNumber(env));
        // Limits given in reverse are put in order, so left 100 and right 20 become 400 and 2000
        // twips.
        if (left > right) std::swap(left, right);
        if (top > bottom) std::swap(top, bottom);
        drag.BoundLeft = left, drag.BoundTop = top, drag.BoundRight = right, drag.BoundBottom = bottom;
    }
    drag.InitCenterDelta(lockCenter, 0);
    movie->SetDragState(drag);
    clip->ModifyOptimizedPlayList();
}

void StopDrag(CallRecord& call)
{
    Sprite* clip = MovieClipOf(call);
    MovieImpl* movie = clip ? clip->GetMovieImpl() : nullptr;
    if (!movie) return;
    // The clip serves only to find the movie. No check is made that it is the one being dragged.
    movie->StopDrag(0);
    clip->ModifyOptimizedPlayList();
}

void SetMask(CallRecord& call)
{
    call.pResult->SetUndefined();
    Sprite* clip = MovieClipOf(call);
    if (!clip || call.ArgCount < 1) return;
    const Value& arg = *call.Arg(0);
    // Null removes the mask. A value that names no sprite ends in the same call with a null mask,
    // whereas a call without arguments changes nothing.
    Sprite* mask = arg.GetKind() == ValueKind::Null ? nullptr : AsSprite(arg.ToCharacter(call.pEnv));
    clip->SetMask(mask, true);
}

// ---- the table

template <int Index>
void LoadMethod(CallRecord& call)
{
    // The entry is looked up when the method is called, so MovieClipMethods needs nothing from the
    // other table while it is being set up. The indices used below must follow that table's order:
    // loadMovie, unloadMovie, loadVariables.
    MovieClipLoadMethods[Index].Routine(call);
}

void NoConstructorWork(CallRecord&) {}

} // namespace

// A this that is not a movie clip gives null and does not fall back to the target. The pointer is
// not counted, so callers that run scripts during the call must hold the clip themselves.
Sprite* MovieClipOf(const CallRecord& call)
{
    if (!call.pThis) return AsSprite(call.pEnv->GetTarget());
    return call.pThis->GetObjectType() == ObjectType_Sprite ? AsSprite(call.pThis->GetCharacter()) : nullptr;
}

void SetCharacterResult(Value* result, DisplayObject* object)
{
    // Null and objects that scripts cannot address both give a null handle.
    result->SetCharacterHandle(IsScriptCharacter(object) ? object->GetCharacterHandle() : nullptr);
}

// Pairs each script name with its routine. The row of nulls marks the end and must stay last.
const FunctionTableEntry MovieClipMethods[] = {
    {"play", Play},
    {"stop", Stop},
    {"gotoAndStop", GotoFrameMethod<false>},
    {"gotoAndPlay", GotoFrameMethod<true>},
    {"nextFrame", NextFrame},
    {"prevFrame", PrevFrame},
    {"getBytesLoaded", GetBytesLoaded},
    {"getBytesTotal", GetBytesTotal},
    {"getBounds", BoundsMethod<false>},
    {"getRect", BoundsMethod<true>},
    {"localToGlobal", ConvertPointMethod<true>},
    {"globalToLocal", ConvertPointMethod<false>},
    {"hitTest", HitTest},
    {"attachBitmap", MovieClipAttachBitmap},
    {"attachMovie", MovieClipAttachMovie},
    {"attachAudio", MovieClipAttachAudio},
    {"duplicateMovieClip", MovieClipDuplicateMovieClip},
    {"removeMovieClip", MovieClipRemoveMovieClip},
    {"createEmptyMovieClip", MovieClipCreateEmptyMovieClip},
    {"createTextField", MovieClipCreateTextField},
    {"getDepth", DisplayObjectGetDepth},
    {"swapDepths", MovieClipSwapDepths},
    {"getNextHighestDepth", MovieClipGetNextHighestDepth},
    {"getInstanceAtDepth", MovieClipGetInstanceAtDepth},
    {"getTextSnapshot", MovieClipGetTextSnapshot},
    {"getSWFVersion", GetSWFVersion},
    {"startDrag", StartDrag},
    {"stopDrag", StopDrag},
    {"setMask", SetMask},
    {"loadMovie", LoadMethod<0>},
    {"unloadMovie", LoadMethod<1>},
    {"loadVariables", LoadMethod<2>},
    {"clear", MovieClipClear},
    {"beginFill", MovieClipBeginFill},
    {"beginGradientFill", MovieClipBeginGradientFill},
    {"beginBitmapFill", MovieClipBeginBitmapFill},
    {"lineGradientStyle", MovieClipLineGradientStyle},
    {"endFill", MovieClipEndFill},
    {"lineStyle", MovieClipLineStyle},
    {"moveTo", MovieClipMoveTo},
    {"lineTo", MovieClipLineTo},
    {"curveTo", MovieClipCurveTo},
    {nullptr, nullptr},
};
// The extra one is the closing null row. Adding or removing a method means changing this count
// too.
static_assert(std::size(MovieClipMethods) == 42 + 1, "the MovieClip table has 42 methods");

const ClassRow MovieClipClassRow = {
    Builtin_MovieClip, NoConstructorWork, nullptr, nullptr, MovieClipMethods, nullptr,
};

} // namespace Lodestone::Fx::AS2
