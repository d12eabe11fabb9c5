// flash.display.Stage: the top container of a movie's display list. Its members read and change
// the movie (view alignment and scale mode, visible frame, focus, frame rate); the movie root makes
// the Stage's runtime object and binds this class's instance to it.
#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayMembers.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/MovieDef.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <strings.h>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace DisplayMembers;
using instance::EventDispatcher;

constexpr const char* MouseCursorChange = "mouseCursorChange";
// The focus-change reason of a script's stage.focus.
constexpr unsigned FocusByScript = 3;

// Gives null when the instance has no runtime object or that object finds no movie. Getters built
// on this then leave their result unset, and setters do nothing.
Fx::MovieImpl* MovieOf(const Value& self)
{
    Fx::DisplayObject* d = RuntimeOf(self);
    return d ? d->FindMovieImpl() : nullptr;
}

// Follows the runtime object to its script binding and from there to the stage view. Each link may
// be missing, so callers must expect null.
AvmStageView* StageViewOf(const Value& self)
{
    Fx::DisplayObject* d = RuntimeOf(self);
    AvmDisplayObj* binding = d ? d->GetBinding() : nullptr;
    return binding ? binding->ToAvmStageView() : nullptr;
}

void SetText(VM& vm, Value& result, const char* text)
{
    result.SetString(vm.GetStringManager().CreateConstString(text));
}

// ---- view alignment and scale mode

constexpr const char* AlignTexts[] = {"", "T", "B", "L", "R", "LT", "TR", "LB", "RB"};

// The alignment code is the index into AlignTexts, and a code outside the table reads as its first
// entry. Corners have one spelling each when read: a script that sets "TL" gets "LT" back, since
// both letter orders map to code 5.
void GetAlign(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    Fx::MovieImpl* movie = MovieOf(self);
    if (!movie) return;
    const int32_t code = movie->GetViewAlignment();
    r.Set(vm.GetStringManager().CreateConstString(
        code >= 0 && size_t(code) < std::size(AlignTexts) ? AlignTexts[code] : ""));
}

int32_t AlignmentCode(const char* text, size_t size)
{
    // Only the first two characters count, and case is ignored. The cast to uint8_t is needed
    // because toupper is undefined for negative values, which a plain char can hold. A missing
    // character becomes 0 and matches no letter.
    const char first = size > 0 ? char(std::toupper(uint8_t(text[0]))) : 0;
    const char second = size > 1 ? char(std::toupper(uint8_t(text[1]))) : 0;
    switch (first)
    {
    case 'T':
        // A second letter that makes no corner is dropped, leaving the single edge: "TR" gives 6,
        // while "T" and "TB" both give 1. The codes must stay in step with the order of
        // AlignTexts.
        return second == 'L' ? 5 : second == 'R' ? 6 : 1;
    case 'L':
        return second == 'T' ? 5 : second == 'B' ? 7 : 3;
    case 'R':
        return second == 'T' ? 6 : second == 'B' ? 8 : 4;
    case 'B':
        return second == 'L' ? 7 : second == 'R' ? 8 : 2;
    default:
        // Text that starts with none of the four letters, or has no characters, gives code 0.
        return 0;
    }
}

void SetAlign(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::MovieImpl* movie = MovieOf(self);
    if (!movie || !argc) return;
    const ASString text = ConvertArg<ASString>(vm, argv[0]);
    movie->SetViewAlignment(AlignmentCode(text.ToCStr(), text.GetSize()));
}

void GetScaleMode(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    Fx::MovieImpl* movie = MovieOf(self);
    if (!movie) return;
    // The default covers mode 1 and also any code without a case below, so the getter answers with
    // a valid mode name in each case.
    const char* text = "showAll";
    switch (movie->GetViewScaleMode())
    {
    case 0:
        text = "noScale";
        break;
    case 2:
        text = "exactFit";
        break;
    case 3:
        text = "noBorder";
        break;
    default:
        break;
    }
    r.Set(vm.GetStringManager().CreateConstString(text));
}

void SetScaleMode(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::MovieImpl* movie = MovieOf(self);
    if (!movie || !argc) return;
    const ASString text = ConvertArg<ASString>(vm, argv[0]);
    // Mode 1 is what remains when no name matches, so "showAll" needs no test and an unknown name
    // selects it too. Names are compared without regard to case, and the numbers must agree with
    // the switch in GetScaleMode.
    int32_t mode = 1;
    if (strcasecmp(text.ToCStr(), "noScale") == 0)
        mode = 0;
    else if (strcasecmp(text.ToCStr(), "exactFit") == 0)
        mode = 2;
    else if (strcasecmp(text.ToCStr(), "noBorder") == 0)
        mode = 3;
    movie->SetViewScaleMode(mode);
}

// ---- sizes and rates

template <bool Width>
void GetStageSize(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    Fx::MovieImpl* movie = MovieOf(self);
    if (!movie) return;
    const Render::RectF frame = movie->GetVisibleFrameRect();
    // The edges are widened to double before subtracting. No unit factor is applied to the visible
    // frame, unlike the bounds in GetContentSize.
    const double size = Width ? double(frame.x2) - frame.x1 : double(frame.y2) - frame.y1;
    // Converting an infinite or NaN value to an integer is undefined, so such a size leaves r
    // unset. Fractions are cut off, not rounded: 799.9 reads as 799.
    if (std::isfinite(size)) r.Set(int32_t(std::trunc(size)));
}

// Width and height of the stage's contents, as opposed to the visible frame that GetStageSize
// measures. One template serves both properties, chosen by the flag.
template <bool Width>
void GetContentSize(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    Fx::DisplayObject* d = RuntimeOf(self);
    if (!d) return;
    // Passing the object's own matrix measures the bounds with its scale and rotation applied.
    const Render::RectF b = d->GetBounds(d->GetMatrix());
    // The factor 0.05 turns runtime units back into script units, the reverse of the 20 used for
    // drag bounds: an extent of 2200 reads as 110.
    r.Set(Width ? (double(b.x2) - b.x1) * 0.05 : (double(b.y2) - b.y1) * 0.05);
}

void GetFrameRate(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    Fx::DisplayObject* d = RuntimeOf(self);
    // The definition that the runtime object came from is preferred; the movie's own is the
    // fallback when there is none. If both are missing, r is left unset.
    MovieDef* def = d ? d->GetResourceMovieDef() : nullptr;
    if (!def)
        if (Fx::MovieImpl* movie = MovieOf(self)) def = movie->GetMovieDef();
    if (def) r.Set(double(def->GetFrameRate()));
}

// ---- orientation

void GetAutoOrients(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (Fx::MovieImpl* movie = MovieOf(self)) r.Set((movie->Flags & Fx::MovieImpl::Flag_14) != 0);
}

void GetDeviceOrientation(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    constexpr const char* Names[] = {"default", "rotatedLeft", "rotatedRight", "upsideDown"};
    Fx::MovieImpl* movie = MovieOf(self);
    // Without a movie the answer is an empty text, which differs from "unknown", the answer for a
    // code that Names does not cover. Code 2 gives "rotatedRight" and code 4 gives "unknown".
    if (!movie) return SetText(vm, result, "");
    const uint8_t code = movie->DeviceOrientation;
    SetText(vm, result, code < std::size(Names) ? Names[code] : "unknown");
}

void GetOrientation(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    AvmStageView* view = StageViewOf(self);
    // The view supplies the text itself, so no code table is needed here, in contrast to
    // GetDeviceOrientation.
    result.SetString(vm.GetStringManager().CreateString(view ? view->GetOrientationText() : ""));
}

void SetOrientation(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    AvmStageView* view = StageViewOf(self);
    // The new text is passed to the view as it is; no check against known orientation names is
    // made here.
    if (!view || !argc) return;
    const ASString text = ConvertArg<ASString>(vm, argv[0]);
    view->SetOrientation(text);
}

// ---- focus

void GetFocus(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Fx::MovieImpl* movie = MovieOf(self);
    if (!movie) return;
    // The counted pointer keeps the focused character alive while its script object is looked up
    // and tested.
    Ptr<Fx::InteractiveObject> focused = movie->GetFocusedCharacter(0);
    Object* object = ScriptObjectOf(focused.GetPtr(), false);
    // The test uses the class traits and so accepts subclasses, where a comparison of builtin
    // kinds would need every kind listed. The result stays null when nothing has focus or the
    // object fails the test.
    ClassTraits* interactive = vm.GetClassTraitsByInfo(InteractiveObjectType);
    // Any interactive object, buttons included.
    if (object && interactive && vm.IsOfType(Value::ConstructObject(object), *interactive))
        result.SetObject(object);
}

void SetFocus(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::MovieImpl* movie = MovieOf(self);
    if (!movie || !argc) return;
    Fx::DisplayObject* d = DisplayObjectOf(argv[0]);
    // Null, or an object without the interactive flag, gives a null target. The setter still goes
    // on with it, so assigning null to focus asks the movie to drop the current focus.
    Fx::InteractiveObject* target = d && (d->Flags & Fx::DisplayObjectBase::Flag_Interactive)
                                        ? static_cast<Fx::InteractiveObject*>(d)
                                        : nullptr;
    Ptr<Fx::InteractiveObject> current = movie->GetFocusedCharacter(0);
    // Assigning the object that already has focus does nothing, so no focus change is started for
    // it.
    if (current.GetPtr() != target) movie->SetKeyboardFocusTo(target, 0, FocusByScript);
}

void GetStageFocusRect(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    // The property is true until a script assigns it: with the Set bit clear the answer is true
    // whatever the other bit holds. Only an explicit false, Set bit on and value bit off, reads as
    // false.
    if (Fx::InteractiveObject* o = InteractiveOf(self))
        r.Set(!(o->InteractiveFlags & IFlag_FocusRectSet) || (o->InteractiveFlags & IFlag_FocusRect));
}

void SetStageFocusRect(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::InteractiveObject* o = InteractiveOf(self);
    if (!o || !argc) return;
    if (argv[0].ToBoolean())
        o->InteractiveFlags |= IFlag_FocusRect | IFlag_FocusRectSet;
    else
        o->InteractiveFlags = (o->InteractiveFlags & ~uint32_t(IFlag_FocusRect)) | IFlag_FocusRectSet;
}

// ---- events

bool IsMouseCursorChange(const ASString& type)
{
    // The sizes are compared first because strcmp stops at a zero byte; a longer type with a zero
    // after the same 17 characters must not match. The comparison is case-sensitive, as event
    // types are.
    return type.GetSize() == std::strlen(MouseCursorChange) &&
           std::strcmp(type.ToCStr(), MouseCursorChange) == 0;
}

void AddEventListener(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    auto* d = NativeOf<EventDispatcher>(self);
    // Five arguments are required although a script may pass two: the table declares three
    // defaults, and AddDefaults supplies the missing ones before the call.
    if (!d || argc < 5) return;
    const ASString type = ConvertArg<ASString>(vm, argv[0]);
    int32_t priority = 0;
    // A priority that cannot be converted ends the call before the listener is added, so the
    // dispatcher is left unchanged.
    if (!argv[3].ToInt32(priority)) return;
    d->AddEventListener(type, argv[1], argv[2].ToBoolean(), priority, argv[4].ToBoolean());
    // The view is told only after the dispatcher has taken the listener without an exception. This
    // order matters, because a failed registration must not change the view's count.
    if (vm.IsException() || !IsMouseCursorChange(type)) return;
    if (AvmStageView* view = StageViewOf(self)) view->ChangeMouseCursorListeners(1);
}

void RemoveEventListener(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc,
                         const Value* argv)
{
    auto* d = NativeOf<EventDispatcher>(self);
    // The third argument, useCapture, is filled from RemoveDefaults when a script leaves it out,
    // so three are expected here.
    if (!d || argc < 3) return;
    const ASString type = ConvertArg<ASString>(vm, argv[0]);
    d->RemoveEventListener(type, argv[1], argv[2].ToBoolean());
    if (vm.IsException() || !IsMouseCursorChange(type)) return;
    // The -1 balances the +1 sent by AddEventListener, so the two functions must recognise the
    // same event type and the same conditions.
    if (AvmStageView* view = StageViewOf(self)) view->ChangeMouseCursorListeners(-1);
}

void DispatchEvent(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                   const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    auto* d = NativeOf<EventDispatcher>(self);
    // The dispatcher's own answer is passed through; with a wrong self or no argument, r stays
    // unset.
    if (d && argc >= 1) r.Set(d->DispatchEvent(argv[0]));
}

// The dispatcher method is a template argument, so one body serves hasEventListener and
// willTrigger, and each use is still a plain function that fits the table.
template <bool (EventDispatcher::*Query)(const ASString&)>
void TypeQuery(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    auto* d = NativeOf<EventDispatcher>(self);
    if (d && argc >= 1) r.Set((d->*Query)(ConvertArg<ASString>(vm, argv[0])));
}

void Invalidate(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    // The request goes to the stage view, not to the event dispatcher; without a view it is
    // dropped.
    if (AvmStageView* view = StageViewOf(self)) view->RequestRender();
}

void SupportsOrientationChange(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    // r is never assigned, so the getter answers with what ThunkResult leaves for an unset bool.
    // The property belongs to the class and not to an instance, so self is not used.
    ThunkResult<bool> r(vm, result);
}

// Shortens the table entries for members that are only reported. R is the type a getter returns
// and stays void for setters and methods without a result; the second argument is set for color
// alone.
template <class R = void, bool InstancePrefix = false>
constexpr ThunkFunc Missing = NotImplementedMember<StageType, R, InstancePrefix>;

// The first entry is the result type and the rest are parameters. The null in third place is the
// listener, which is accepted as any type.
const TypeInfo* const AddTypes[] = {nullptr, &StringType, nullptr, &BooleanType, &IntType, &BooleanType};
const TypeInfo* const RemoveTypes[] = {nullptr, &StringType, nullptr, &BooleanType};
const TypeInfo* const DispatchTypes[] = {&BooleanType, &EventType};
const TypeInfo* const QueryTypes[] = {&BooleanType, &StringType};
const TypeInfo* const AssignFocusTypes[] = {nullptr, &InteractiveObjectType, &StringType};
// Values for the last three parameters when a script omits them: useCapture false, priority an int
// constant, and weak reference false. Their number and order must match the third argument of
// Method in the table.
constexpr NativeDefault AddDefaults[] = {{AbcConst_False, 0}, {AbcConst_Int, 0}, {AbcConst_False, 0}};
constexpr NativeDefault RemoveDefaults[] = {{AbcConst_False, 0}};

constinit const ThunkInfo ClassMethods[] = {
    {SupportsOrientationChange, BooleanResult, "supportsOrientationChange", nullptr, Getter(), nullptr},
};

// Members the stage does not support keep an entry through Missing, so a script's access lands on
// a function that reports it. Some properties are split: width and height have real getters, but
// their setters only report. addEventListener is Method(2, 5, 3): two to five arguments, three of
// them with defaults.
constinit const ThunkInfo InstanceMethods[] = {
    {GetAlign, StringResult, "align", nullptr, Getter(), nullptr},
    {SetAlign, StringArg, "align", nullptr, Setter(), nullptr},
    {GetAutoOrients, BooleanResult, "autoOrients", nullptr, Getter(), nullptr},
    {Missing<uint32_t, true>, UIntResult, "color", nullptr, Getter(), nullptr},
    {Missing<void, true>, UIntArg, "color", nullptr, Setter(), nullptr},
    {GetDeviceOrientation, StringResult, "deviceOrientation", nullptr, Getter(), nullptr},
    {Missing<ASString>, StringResult, "displayState", nullptr, Getter(), nullptr},
    {Missing<>, StringArg, "displayState", nullptr, Setter(), nullptr},
    {GetFocus, InteractiveResult, "focus", nullptr, Getter(), nullptr},
    {SetFocus, InteractiveArg, "focus", nullptr, Setter(), nullptr},
    {GetFrameRate, NumberResult, "frameRate", nullptr, Getter(), nullptr},
    {Missing<>, NumberArg, "frameRate", nullptr, Setter(), nullptr},
    {Missing<uint32_t>, UIntResult, "fullScreenHeight", nullptr, Getter(), nullptr},
    {Missing<SPtr<Object>>, AnyResult, "fullScreenSourceRect", nullptr, Getter(), nullptr},
    {Missing<>, AnyArg, "fullScreenSourceRect", nullptr, Setter(), nullptr},
    {Missing<uint32_t>, UIntResult, "fullScreenWidth", nullptr, Getter(), nullptr},
    {GetContentSize<false>, NumberResult, "height", nullptr, Getter(), nullptr},
    {Missing<>, NumberArg, "height", nullptr, Setter(), nullptr},
    {FlagClearGetter<IFlag_MouseChildrenDisabled>, BooleanResult, "mouseChildren", nullptr, Getter(),
     nullptr},
    {FlagClearSetter<IFlag_MouseChildrenDisabled>, BooleanArg, "mouseChildren", nullptr, Setter(), nullptr},
    {ContainerNumChildren, IntResult, "numChildren", nullptr, Getter(), nullptr},
    {GetOrientation, StringResult, "orientation", nullptr, Getter(), nullptr},
    {Missing<ASString>, StringResult, "quality", nullptr, Getter(), nullptr},
    {Missing<>, StringArg, "quality", nullptr, Setter(), nullptr},
    {GetScaleMode, StringResult, "scaleMode", nullptr, Getter(), nullptr},
    {SetScaleMode, StringArg, "scaleMode", nullptr, Setter(), nullptr},
    {Missing<bool>, BooleanResult, "showDefaultContextMenu", nullptr, Getter(), nullptr},
    {Missing<>, BooleanArg, "showDefaultContextMenu", nullptr, Setter(), nullptr},
    {GetStageFocusRect, BooleanResult, "stageFocusRect", nullptr, Getter(), nullptr},
    {SetStageFocusRect, BooleanArg, "stageFocusRect", nullptr, Setter(), nullptr},
    {GetStageSize<false>, IntResult, "stageHeight", nullptr, Getter(), nullptr},
    {Missing<>, IntArg, "stageHeight", nullptr, Setter(), nullptr},
    {GetStageSize<true>, IntResult, "stageWidth", nullptr, Getter(), nullptr},
    {Missing<>, IntArg, "stageWidth", nullptr, Setter(), nullptr},
    {Missing<bool>, BooleanResult, "tabChildren", nullptr, Getter(), nullptr},
    {Missing<>, BooleanArg, "tabChildren", nullptr, Setter(), nullptr},
    {Missing<SPtr<Object>>, AnyResult, "textSnapshot", nullptr, Getter(), nullptr},
    {GetContentSize<true>, NumberResult, "width", nullptr, Getter(), nullptr},
    {Missing<>, NumberArg, "width", nullptr, Setter(), nullptr},
    {ContainerAddChild, DisplayObjectArg, "addChild", nullptr, Method(1, 1), nullptr},
    {ContainerAddChildAt, AddChildAtArgs, "addChildAt", nullptr, Method(2, 2), nullptr},
    {AddEventListener, AddTypes, "addEventListener", nullptr, Method(2, 5, 3), AddDefaults},
    {Missing<>, AssignFocusTypes, "assignFocus", nullptr, Method(2, 2), nullptr},
    {DispatchEvent, DispatchTypes, "dispatchEvent", nullptr, Method(1, 1), nullptr},
    {TypeQuery<&EventDispatcher::HasEventListener>, QueryTypes, "hasEventListener", nullptr, Method(1, 1),
     nullptr},
    {Invalidate, VoidOfNone, "invalidate", nullptr, Method(0, 0), nullptr},
    {Missing<bool>, BooleanResult, "isFocusInaccessible", nullptr, Method(0, 0), nullptr},
    {ContainerRemoveChildAt, IndexArg, "removeChildAt", nullptr, Method(1, 1), nullptr},
    {RemoveEventListener, RemoveTypes, "removeEventListener", nullptr, Method(2, 3, 1), RemoveDefaults},
    {ContainerSetChildIndex, ChildIndexArgs, "setChildIndex", nullptr, Method(2, 2), nullptr},
    {SetOrientation, StringArg, "setOrientation", nullptr, Method(1, 1), nullptr},
    {ContainerSwapChildrenAt, IndexPairArgs, "swapChildrenAt", nullptr, Method(2, 2), nullptr},
    {TypeQuery<&EventDispatcher::WillTrigger>, QueryTypes, "willTrigger", nullptr, Method(1, 1), nullptr},
};
// Counts the entries, so adding or removing one means changing this number as well.
static_assert(std::size(InstanceMethods) == 53);

ClassTraits* MakeStage(VM& vm)
{
    // Kind_Stage gives the class its own builtin kind, so it can be told apart from other
    // containers.
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::Stage>>(vm, StageInfo, Kind_Stage);
}

} // namespace

// Unlike the sprite and button records, this one has a class method table too. The same two tables
// go to the class record below, and the two records have to agree.
const TypeInfo StageType = NativeType(0, "Stage", "flash.display", &DisplayObjectContainerType,
                                      sizeof(instance::Stage), ClassMethods, {}, InstanceMethods);
const ClassInfo StageInfo = NativeInfo(StageType, MakeStage, ClassMethods, {}, InstanceMethods);

} // namespace Lodestone::Fx::AS3::Classes
