// flash.display.Sprite: graphics, button mode, the hand cursor, the hit area and dragging. A
// script-made sprite gets its runtime sprite when constructed (the instance record's
// CreateStageObject).
#include "fx/core/Sprite.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayHost.h"
#include "fx/as3/classes/flash/display/DisplayMembers.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/display/Graphics.h"
#include "fx/core/MovieImpl.h"
#include "kernel/StringBuffer.h"

#include <iterator>

namespace Lodestone::Fx::AS3::Classes
{

namespace DisplayMembers
{

void GetUseHandCursor(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    // Two bits hold three states: never assigned, assigned false and assigned true. Only the last
    // has both bits set, so the other two read as false.
    const uint32_t both = IFlag_HandCursor | IFlag_HandCursorSet;
    if (Fx::InteractiveObject* o = InteractiveOf(self)) r.Set((o->InteractiveFlags & both) == both);
}

void SetUseHandCursor(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::InteractiveObject* o = InteractiveOf(self);
    if (!o || !argc) return;
    if (argv[0].ToBoolean())
        o->InteractiveFlags |= IFlag_HandCursor | IFlag_HandCursorSet;
    else
        o->InteractiveFlags = (o->InteractiveFlags & ~IFlag_HandCursor) | IFlag_HandCursorSet;
}

// GraphicsOf leaves the object in field, the caller's own member, so this reports only whether
// there is one. Callers read the member afterwards.
bool MakeGraphics(VM& vm, SPtr<Object>& field, Fx::DisplayObject* owner)
{
    return GraphicsOf(vm, owner, field) != nullptr;
}

} // namespace DisplayMembers

namespace
{

using namespace DisplayMembers;

// Gives the runtime sprite behind a script value, or null. The flag has to be tested before the
// cast, since RuntimeOf can return other kinds of display object.
Fx::Sprite* SpriteOf(const Value& self)
{
    Fx::DisplayObject* d = RuntimeOf(self);
    return d && (d->Flags & Fx::DisplayObjectBase::Flag_Sprite) ? static_cast<Fx::Sprite*>(d) : nullptr;
}

void GetButtonMode(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    // Button mode is kept by the display host and looked up by sprite, so without a host the
    // getter leaves r unset and the setter does nothing.
    DisplayHost* host = DisplayHost::Of(vm);
    if (Fx::Sprite* s = SpriteOf(self); s && host) r.Set(host->GetButtonMode(s));
}

void SetButtonMode(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    DisplayHost* host = DisplayHost::Of(vm);
    if (Fx::Sprite* s = SpriteOf(self); s && host && argc) host->SetButtonMode(s, argv[0].ToBoolean());
}

void GetDropTarget(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Fx::Sprite* s = SpriteOf(self);
    Fx::MovieImpl* movie = s ? s->GetMovieImpl() : nullptr;
    // The target is worked out from the present position of mouse 0 at each read; nothing is
    // remembered from an earlier drag. The result stays null when there is no movie or mouse
    // state.
    const Fx::MouseState* mouse = movie ? movie->GetMouseStateAt(0) : nullptr;
    if (!mouse) return;
    Fx::InteractiveObject* under = movie->GetTopMostEntity(Render::PointF{mouse->X, mouse->Y}, 0, true, s);
    if (Object* found = ScriptObjectOf(under, true)) result.SetObject(found);
}

void GetGraphics(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    auto* sprite = NativeOf<instance::Sprite>(self);
    if (!sprite) return;
    // CreateStageObject runs as part of the read, so the graphics are given a runtime owner. The
    // object is kept in the sprite's Graphics field, and the result is taken from that field.
    if (MakeGraphics(vm, sprite->Graphics, sprite->CreateStageObject()))
        result.SetObject(sprite->Graphics.GetPtr());
}

void GetHitArea(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Fx::Sprite* s = SpriteOf(self);
    Object* area = s ? ScriptObjectOf(s->GetHitArea(), false) : nullptr;
    // The property is typed as Sprite, so a hit area of another kind reads as null. The kinds are
    // compared for equality, so MovieClip has to be listed beside Sprite.
    if (area && (area->GetTraits().GetBuiltinKind() == Kind_Sprite ||
                 area->GetTraits().GetBuiltinKind() == Kind_MovieClip))
        result.SetObject(area);
}

void SetHitArea(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::Sprite* s = SpriteOf(self);
    if (!s || !argc) return;
    auto* area = NativeOf<instance::Sprite>(argv[0]);
    // The area's runtime object is asked for here because the runtime sprite stores that object
    // and not the script one.
    Fx::DisplayObject* made = area ? area->CreateStageObject() : nullptr;
    // The setter calls SetHitArea even when the argument is null or not a sprite, passing null, so
    // the former area does not stay in place.
    s->SetHitArea(made && (made->Flags & Fx::DisplayObjectBase::Flag_Sprite) ? static_cast<Fx::Sprite*>(made)
                                                                             : nullptr);
}

// The sprite joins or leaves the optimized advance list as a drag changes what it needs.
void ReevaluateAdvance(Fx::Sprite& s)
{
    s.ModifyOptimizedPlayList();
}

void StartDrag(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::Sprite* s = SpriteOf(self);
    Fx::MovieImpl* movie = s ? s->GetMovieImpl() : nullptr;
    // A drag already running on mouse 0 wins: a second startDrag is ignored, whichever sprite it
    // comes from.
    if (!movie || movie->IsDragging(0)) return;
    Fx::DragState drag;
    drag.Character = s;
    // The bounds parameter is untyped, so its fields are read by name and an object that is not a
    // Rectangle is accepted too. Without an object the drag stays unbounded.
    Object* bounds = argc > 1 ? ObjectOf(argv[1]) : nullptr;
    if (bounds)
    {
        const float x = float(ReadNumberField(vm, *bounds, "x"));
        const float y = float(ReadNumberField(vm, *bounds, "y"));
        const double w = ReadNumberField(vm, *bounds, "width");
        const double h = ReadNumberField(vm, *bounds, "height");
        drag.Bound = 1;
        // Script coordinates are multiplied by 20 to reach the runtime's units. With x 10 and
        // width 100, the left edge is 200 and the right edge is (10 + 100) * 20 = 2200.
        drag.BoundLeft = x * 20.0f;
        drag.BoundTop = y * 20.0f;
        drag.BoundRight = float(double(x) + w) * 20.0f;
        drag.BoundBottom = float(double(y) + h) * 20.0f;
    }
    // A missing first argument counts as false. The call comes after Character is set and before
    // the state is handed to the movie, so the movie receives a complete record.
    drag.InitCenterDelta(argc > 0 && argv[0].ToBoolean(), 0);
    movie->SetDragState(drag);
    // This has to follow SetDragState, because the sprite's place in the advance list depends on
    // the drag now in force.
    ReevaluateAdvance(*s);
}

void StopDrag(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    Fx::Sprite* s = SpriteOf(self);
    Fx::MovieImpl* movie = s ? s->GetMovieImpl() : nullptr;
    if (!movie) return;
    // The drag is ended by mouse index, not by sprite; self serves to find the movie, and its
    // place in the advance list is checked again afterwards.
    movie->StopDrag(0);
    ReevaluateAdvance(*s);
}

// soundTransform reads null.
void GetSoundTransform(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    result.SetNull();
    ReportNotImplemented(vm, "", SpriteType.Name, ti);
}

// Touch drags need multitouch, which the runtime leaves off.
void TouchDragOff(const ThunkInfo& ti, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    // One function serves both touch methods, with ti.Name putting startTouchDrag or stopTouchDrag
    // into the message.
    StringBuffer text("The method Sprite::");
    text.AppendString(ti.Name);
    text.AppendString("() - multitouch support is OFF is not implemented\n");
    vm.Output(2, text.ToCStr(), text.GetSize());
}

// In these arrays the first entry is the result type, null for no result, and the others are the
// parameters in order. A null among the parameters means that any type is accepted, as for the
// bounds of startDrag.
inline const TypeInfo* const SpriteResult[] = {&SpriteType};
inline const TypeInfo* const SpriteArg[] = {nullptr, &SpriteType};
inline const TypeInfo* const StartDragArgs[] = {nullptr, &BooleanType, nullptr};
inline const TypeInfo* const TouchDragArgs[] = {nullptr, &IntType, &BooleanType, nullptr};

// Method takes the least and the greatest argument count. startDrag is Method(0, 2), so both
// arguments are optional and StartDrag has to check argc before it reads either.
constinit const ThunkInfo InstanceMethods[] = {
    {GetButtonMode, BooleanResult, "buttonMode", nullptr, Getter(), nullptr},
    {SetButtonMode, BooleanArg, "buttonMode", nullptr, Setter(), nullptr},
    {GetDropTarget, DisplayObjectResult, "dropTarget", nullptr, Getter(), nullptr},
    {GetGraphics, GraphicsResult, "graphics", nullptr, Getter(), nullptr},
    {GetHitArea, SpriteResult, "hitArea", nullptr, Getter(), nullptr},
    {SetHitArea, SpriteArg, "hitArea", nullptr, Setter(), nullptr},
    {GetSoundTransform, AnyResult, "soundTransform", nullptr, Getter(), nullptr},
    {NotImplementedMember<SpriteType>, AnyArg, "soundTransform", nullptr, Setter(), nullptr},
    {GetUseHandCursor, BooleanResult, "useHandCursor", nullptr, Getter(), nullptr},
    {SetUseHandCursor, BooleanArg, "useHandCursor", nullptr, Setter(), nullptr},
    {StartDrag, StartDragArgs, "startDrag", nullptr, Method(0, 2), nullptr},
    {StopDrag, NoResult, "stopDrag", nullptr, Method(0, 0), nullptr},
    {TouchDragOff, TouchDragArgs, "startTouchDrag", nullptr, Method(1, 3), nullptr},
    {TouchDragOff, IntArg, "stopTouchDrag", nullptr, Method(1, 1), nullptr},
};
// Entries are counted, not members: a property with a getter and a setter counts twice.
static_assert(std::size(InstanceMethods) == 14);

ClassTraits* MakeSprite(VM& vm)
{
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::Sprite>>(vm, SpriteInfo, Kind_Sprite);
}

} // namespace

// The type and class records are given the same method table, so an added member belongs in
// InstanceMethods and reaches both.
const TypeInfo SpriteType = NativeType(0, "Sprite", "flash.display", &DisplayObjectContainerType,
                                       sizeof(instance::Sprite), {}, {}, InstanceMethods);
const ClassInfo SpriteInfo = NativeInfo(SpriteType, MakeSprite, {}, {}, InstanceMethods);

} // namespace Lodestone::Fx::AS3::Classes
