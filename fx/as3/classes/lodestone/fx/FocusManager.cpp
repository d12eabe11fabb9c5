// lodestone.fx.FocusManager: the movie's focus per controller and focus group, masks, modal clips
// and simulated focus keys. Controller indexes above 15 read as nothing and change nothing.
#include "fx/MovieTypes.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/lodestone/fx/LodestoneClasses.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/States.h"

#include <cstring>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Maps script calls about focus onto the movie, with this constant bounding the controller index.
// moveFocus and findFocus simulate a key press: a key name becomes a KeyDown record, a
// PendingFocusMove carries the start object and options, and the movie's ProcessFocusKey picks the
// target. Only moveFocus then applies the move; findFocus works on a private group and just
// reports. Most members get the movie from OnMovie and so do nothing while extensions are off, but
// setFocus, getFocus and numFocusGroups use MovieOf and work regardless. An omitted controller
// argument means controller 0.
constexpr unsigned ControllerCount = 16;
// How a script's focus assignment is told apart (as Stage.focus does).
constexpr unsigned FocusByScript = 3;
// Each mode is a two-bit field inside the movie's Flags, so the mask covers both bits once shifted
// into place.
constexpr uint32_t ModeMask = 3;

// Shift is kept apart from Code because "tab" and "shifttab" send the same key code, 9, and differ
// only in the modifier.
struct FocusKey
{
    const char* Name;
    uint32_t Code;
    bool Shift;
};
constexpr FocusKey FocusKeys[] = {
    {"up", 38, false},    {"down", 40, false}, {"left", 37, false},
    {"right", 39, false}, {"tab", 9, false},   {"shifttab", 9, true},
};

// Exact, case-sensitive match: "tab" is found and "Tab" is not. Null tells the caller that the
// name is unknown; moveFocus logs it, findFocus silently returns null.
const FocusKey* FindKey(const ASString& name)
{
    for (const FocusKey& k : FocusKeys)
        if (std::strcmp(name.ToCStr(), k.Name) == 0) return &k;
    return nullptr;
}

// The movie when the switch is on; null otherwise.
Fx::MovieImpl* OnMovie(VM& vm)
{
    return ExtensionsEnabled(vm) ? MovieOf(vm) : nullptr;
}

// An omitted argument reads as 0, which is how controller and group parameters get their default.
uint32_t ArgUInt(unsigned argc, const Value* argv, unsigned i)
{
    return i < argc ? argv[i].AsUInt() : 0;
}

bool ArgBool(unsigned argc, const Value* argv, unsigned i)
{
    return i < argc && argv[i].ToBoolean();
}

// A script object, or null.
void SetResult(Value& result, Object* object)
{
    if (object)
        result.SetObject(object);
    else
        result.SetNull();
}

// Only the field value 1 counts as true; 0, 2 and 3 all read as false. One template serves both
// mode properties, the shift choosing the field.
template <unsigned Shift>
void ModeGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    Fx::MovieImpl* movie = OnMovie(vm);
    result.SetBool(movie && ((movie->Flags >> Shift) & ModeMask) == 1);
}

// Both bits are cleared before the new value goes in. With the field at 2, setting true gives 1;
// merely or-ing would leave 3, which ModeGet reads as false. Setting false always stores 0, and
// the other flags are untouched.
template <unsigned Shift>
void ModeSet(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    Fx::MovieImpl* movie = OnMovie(vm);
    if (!movie || !argc) return;
    movie->Flags = (movie->Flags & ~(ModeMask << Shift)) | (uint32_t(argv[0].ToBoolean() ? 1 : 0) << Shift);
}

// "shifttab" becomes code 9 with Mod_Shift, the other names carry no modifier. Narrowing the
// controller to eight bits loses nothing, since both callers have already rejected values of 16
// and up.
EventRecord KeyEntry(const FocusKey& key, unsigned controller)
{
    EventRecord entry;
    entry.EventId = HostEvent::KeyDown;
    entry.KeyCode = key.Code;
    entry.Modifiers = key.Shift ? HostEvent::Mod_Shift : 0;
    entry.ControllerIndex = uint8_t(controller);
    return entry;
}

// Uses argument i when it is an interactive object and otherwise the controller's focused
// character, which may be null. The returned pointer is raw and hold keeps the object referenced,
// so the caller must keep hold alive as long as it uses the result.
Fx::InteractiveObject* StartObject(Fx::MovieImpl& movie, unsigned argc, const Value* argv, unsigned i,
                                   unsigned controller, Ptr<Fx::InteractiveObject>& hold)
{
    Fx::InteractiveObject* start = i < argc ? InteractiveHostOf(argv[i]) : nullptr;
    hold = start ? Ptr<Fx::InteractiveObject>(start) : movie.GetFocusedCharacter(controller);
    return hold.GetPtr();
}

// Arguments are key, start, includeAll and controller. The result is the move's target after it
// was applied, and unlike findFocus this call does not turn a target equal to start into null.
void MoveFocus(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    result.SetNull();
    Fx::MovieImpl* movie = OnMovie(vm);
    const uint32_t controller = ArgUInt(argc, argv, 3);
    if (!movie || !argc || controller >= ControllerCount) return;
    Ptr<Fx::InteractiveObject> hold;
    Fx::InteractiveObject* start = StartObject(*movie, argc, argv, 1, controller, hold);
    const ASString name = ConvertArg<ASString>(vm, argv[0]);
    const FocusKey* key = FindKey(name);
    if (!key)
    {
        Ptr<LogState> log = movie->GetLogState();
        LogState::LogScriptMessage(log.GetPtr(), "moveFocus - invalid string id for key: '%s'\n",
                                   name.ToCStr());
        return;
    }
    const EventRecord entry = KeyEntry(*key, controller);
    PendingFocusMove move;
    // Preparation comes first because the target it leaves in the move is then replaced with
    // start; doing it the other way round could lose the script's choice.
    movie->PrepareFocusMove(move, entry, ArgBool(argc, argv, 2));
    // The index stays the focused object's, so Tab steps from it; the arrows search from start.
    move.Target.SetPtr(start);
    move.ForceArrowKeys = 1;
    movie->ProcessFocusKey(HostEvent::KeyDown, entry, move);
    movie->ApplyFocusMove(move);
    SetResult(result, ScriptObjectOf(vm, move.Target.GetPtr()));
}

// The hit bounds are carried through the world matrix and enclosed in an upright box, so rotated
// or nested objects can be compared edge by edge in one space.
Render::RectF StageBounds(const Fx::InteractiveObject* object)
{
    Render::Matrix2x4 world;
    object->GetWorldMatrix(&world);
    return world.EncloseTransform(object->GetHitBounds());
}

// The wrap-around answer of an arrow key: the entry at the far edge the key points away from.
Fx::InteractiveObject* WrapArrow(Fx::MovieImpl& movie, const FocusGroup& group, uint32_t code,
                                 bool includeAll, unsigned controller)
{
    // The list must not be empty, which findFocus checks before calling, because the last line
    // falls back to its first entry when no candidate passes the filter.
    Fx::InteractiveObject* best = nullptr;
    float bestEdge = 0;
    for (Fx::InteractiveObject* entry : group.TabList)
    {
        // Entries that are not tab-enabled are passed over unless includeAll is set, but
        // includeAll does not override IsFocusAllowed for this controller.
        if (!entry || !(includeAll || entry->IsTabEnabled()) || !entry->IsFocusAllowed(&movie, controller))
            continue;
        const Render::RectF r = StageBounds(entry);
        float edge = 0;
        bool better = false;
        switch (code)
        {
        case 37: // left: the greatest right edge
            edge = r.x2, better = edge > bestEdge;
            break;
        case 39: // right: the smallest left edge
            edge = r.x1, better = edge < bestEdge;
            break;
        case 38: // up: the greatest bottom edge
            edge = r.y2, better = edge > bestEdge;
            break;
        default: // down: the smallest top edge
            edge = r.y1, better = edge < bestEdge;
            break;
        }
        // The first candidate is taken whatever its edge, so the starting bestEdge of 0 never
        // decides. For "left" with right edges -30 and -10, -30 is taken first and then -10 beats
        // it. The comparisons are strict, so on a tie the earlier entry in the list stays.
        if (!best || better) best = entry, bestEdge = edge;
    }
    return best ? best : group.TabList[0];
}

// Arguments are key, container, loop, start, includeAll and controller. The search runs the same
// ProcessFocusKey as moveFocus but never calls ApplyFocusMove.
void FindFocus(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    result.SetNull();
    Fx::MovieImpl* movie = OnMovie(vm);
    const uint32_t controller = ArgUInt(argc, argv, 5);
    if (!movie || !argc || controller >= ControllerCount) return;
    Ptr<Fx::InteractiveObject> hold;
    Fx::InteractiveObject* start = StartObject(*movie, argc, argv, 3, controller, hold);
    Fx::DisplayObject* container = argc > 1 ? HostObjectOf(argv[1]) : nullptr;
    // Without a usable container the search is confined to the controller's modal clip, if it has
    // one.
    if (!container) container = movie->GetModalClip(controller);
    const FocusKey* key = FindKey(ConvertArg<ASString>(vm, argv[0]));
    if (!key) return;
    const bool loop = ArgBool(argc, argv, 2);
    const bool includeAll = ArgBool(argc, argv, 4);

    // A group for this call only: the movie's groups and focus stay as they are.
    FocusGroup group;
    group.FocusedCharacter = start;
    group.ModalClip = container ? container->GetCharacterHandle() : nullptr;
    // This reference is taken by hand and given back by the Release at the end. There is no return
    // in between; one added there would have to release it too.
    if (group.ModalClip) group.ModalClip->AddRef();
    const EventRecord entry = KeyEntry(*key, controller);
    PendingFocusMove move;
    // The move is filled in by hand because PrepareFocusMove is not used here. Group has to be set
    // before BuildTabList, whose entries are then read from the local group.
    move.Group = &group;
    move.IncludeAll = includeAll;
    move.ForceArrowKeys = 1;
    move.ControllerIndex = uint8_t(controller);
    move.KeyCode = int32_t(entry.KeyCode);
    move.Modifiers = entry.Modifiers;
    movie->BuildTabList(move);
    move.Target.SetPtr(start);
    // Finds where start sits in the tab order: in a list A, B, C with start B, Index becomes 1. If
    // start is null or not in the list, Index keeps its initial value.
    for (uint64_t i = 0; start && i < group.TabList.GetSize(); ++i)
        if (group.TabList[i] == start)
        {
            move.Index = int32_t(i);
            break;
        }
    // Set only now that the tab list, target and index are all in place.
    move.Prepared = 1;
    movie->ProcessFocusKey(HostEvent::KeyDown, entry, move);

    Fx::InteractiveObject* found = move.Target.GetPtr();
    // A target that is still start means the key led nowhere. Turning it into null lets the loop
    // option below take over, or gives script a null answer.
    if (found == start) found = nullptr;
    if (!found && loop && group.TabList.GetSize())
    {
        // Tab wraps to the first entry and Shift+Tab to the last, index 3 in a list of four. These
        // ends are taken without the filtering that WrapArrow does for arrow keys.
        if (key->Code == 9)
            found = key->Shift ? group.TabList[group.TabList.GetSize() - 1] : group.TabList[0];
        else
            found = WrapArrow(*movie, group, key->Code, includeAll, controller);
    }
    // found is a raw pointer, so its script object is fetched before the target and the tab list
    // are cleared.
    SetResult(result, ScriptObjectOf(vm, found));
    move.Target.Clear();
    group.ClearTabList();
    if (group.ModalClip) group.ModalClip->Release();
    group.ModalClip = nullptr;
}

void SetFocus(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    Fx::MovieImpl* movie = MovieOf(vm);
    const uint32_t controller = ArgUInt(argc, argv, 1);
    if (!movie || controller >= ControllerCount) return;
    // A missing, null or non-interactive argument leaves target null, and passing that on asks the
    // movie to drop the controller's focus.
    Fx::InteractiveObject* target = argc ? InteractiveHostOf(argv[0]) : nullptr;
    Ptr<Fx::InteractiveObject> current = movie->GetFocusedCharacter(controller);
    // Nothing is called when the object already has the focus, so repeating setFocus with the same
    // object does not start another focus change.
    if (current.GetPtr() != target) movie->SetKeyboardFocusTo(target, controller, FocusByScript);
}

void GetFocus(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    result.SetNull();
    Fx::MovieImpl* movie = MovieOf(vm);
    const uint32_t controller = ArgUInt(argc, argv, 0);
    if (!movie || controller >= ControllerCount) return;
    Ptr<Fx::InteractiveObject> focused = movie->GetFocusedCharacter(controller);
    // ScriptObjectOf may give null, and a dynamic_cast of null is null again, so the tests below
    // cover that case and the result stays null.
    Object* object = ScriptObjectOf(vm, focused.GetPtr());
    // Buttons are the one interactive kind that is left out.
    if (dynamic_cast<instance::InteractiveObject*>(object) && !dynamic_cast<instance::SimpleButton*>(object))
        result.SetObject(object);
}

// Answers 1, not 0, when there is no movie.
void NumFocusGroupsGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    Fx::MovieImpl* movie = MovieOf(vm);
    result.SetUInt32(movie ? movie->FocusGroupCount : 1);
}

void SetFocusGroupMask(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    Fx::InteractiveObject* object = OnMovie(vm) && argc ? InteractiveHostOf(argv[0]) : nullptr;
    // The mask keeps its low 16 bits: a script value of 0x10001 is stored as 1.
    if (object) object->SetFocusGroupMask(uint16_t(ArgUInt(argc, argv, 1)));
}

void GetFocusGroupMask(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                       const Value* argv)
{
    Fx::InteractiveObject* object = OnMovie(vm) && argc ? InteractiveHostOf(argv[0]) : nullptr;
    result.SetUInt32(object ? object->GetFocusGroupMask() : 0);
}

// Takes the controller, then the group. The movie's own verdict is passed back, so false means
// either that extensions are off or that the movie refused the assignment.
void SetControllerFocusGroup(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                             const Value* argv)
{
    Fx::MovieImpl* movie = OnMovie(vm);
    result.SetBool(movie && movie->SetControllerFocusGroup(ArgUInt(argc, argv, 0), ArgUInt(argc, argv, 1)));
}

void GetControllerFocusGroup(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                             const Value* argv)
{
    Fx::MovieImpl* movie = OnMovie(vm);
    const uint32_t controller = ArgUInt(argc, argv, 0);
    // A controller of 16 or more is answered with 0 without asking the movie.
    result.SetUInt32(movie && controller < ControllerCount ? movie->GetControllerFocusGroup(controller) : 0);
}

void GetControllerMaskByFocusGroup(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                                   const Value* argv)
{
    Fx::MovieImpl* movie = OnMovie(vm);
    result.SetUInt32(movie ? movie->GetControllerMaskForFocusGroup(ArgUInt(argc, argv, 0)) : 0);
}

void GetModalClip(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    result.SetNull();
    Fx::MovieImpl* movie = OnMovie(vm);
    const uint32_t controller = ArgUInt(argc, argv, 0);
    if (!movie || controller >= ControllerCount) return;
    Object* object = ScriptObjectOf(vm, movie->GetModalClip(controller));
    // The declared result is a Sprite, so a modal clip whose script object is of another class is
    // reported as null.
    if (dynamic_cast<instance::Sprite*>(object)) result.SetObject(object);
}

void SetModalClip(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    Fx::MovieImpl* movie = OnMovie(vm);
    const uint32_t controller = ArgUInt(argc, argv, 1);
    if (!movie || controller >= ControllerCount) return;
    // A missing argument, or one with no host object, passes null to the movie as the new modal
    // clip.
    movie->SetModalClip(argc ? HostObjectOf(argv[0]) : nullptr, controller);
}

// As in the other signature tables, the result type comes first, so these five entries describe
// four parameters. The order must match the argv positions that the thunks read.
const TypeInfo* const MoveArgs[] = {&InteractiveObjectType, &StringType, &InteractiveObjectType, &BooleanType,
                                    &UIntType};
const TypeInfo* const FindArgs[] = {
    &InteractiveObjectType, &StringType, &DisplayObjectContainerType, &BooleanType, &InteractiveObjectType,
    &BooleanType,           &UIntType};
const TypeInfo* const SetFocusArgs[] = {nullptr, &InteractiveObjectType, &UIntType};
const TypeInfo* const GetFocusArgs[] = {&InteractiveObjectType, &UIntType};
const TypeInfo* const SetMaskArgs[] = {nullptr, &InteractiveObjectType, &UIntType};
const TypeInfo* const GetMaskArgs[] = {&UIntType, &InteractiveObjectType};
const TypeInfo* const TwoUIntsToBool[] = {&BooleanType, &UIntType, &UIntType};
const TypeInfo* const UIntToUInt[] = {&UIntType, &UIntType};
const TypeInfo* const GetModalArgs[] = {&SpriteType, &UIntType};
const TypeInfo* const SetModalArgs[] = {nullptr, &SpriteType, &UIntType};

// The two mode properties share one getter and one setter template; the shift given as template
// argument is what ties a row to its field, so both rows of a property must use the same one.
constinit const ThunkInfo ClassMethods[] = {
    {ModeGet<MovieImpl::Flag_ArrowKeysModeShift>, BooleanResult, "alwaysEnableArrowKeys", nullptr, Getter(),
     nullptr},
    {ModeSet<MovieImpl::Flag_ArrowKeysModeShift>, BooleanArg, "alwaysEnableArrowKeys", nullptr, Setter(),
     nullptr},
    {ModeGet<MovieImpl::Flag_FocusKeysDisabledShift>, BooleanResult, "disableFocusKeys", nullptr, Getter(),
     nullptr},
    {ModeSet<MovieImpl::Flag_FocusKeysDisabledShift>, BooleanArg, "disableFocusKeys", nullptr, Setter(),
     nullptr},
    // Both read past argc themselves: a call that omits the trailing parameters skips the padding.
    {MoveFocus, MoveArgs, "moveFocus", nullptr, Method(1, 4, 3), nullptr},
    {FindFocus, FindArgs, "findFocus", nullptr, Method(1, 6, 5), nullptr},
    {SetFocus, SetFocusArgs, "setFocus", nullptr, Method(1, 2), nullptr},
    {GetFocus, GetFocusArgs, "getFocus", nullptr, Method(0, 1), nullptr},
    {NumFocusGroupsGet, UIntResult, "numFocusGroups", nullptr, Getter(), nullptr},
    {SetFocusGroupMask, SetMaskArgs, "setFocusGroupMask", nullptr, Method(2, 2), nullptr},
    {GetFocusGroupMask, GetMaskArgs, "getFocusGroupMask", nullptr, Method(1, 1), nullptr},
    {SetControllerFocusGroup, TwoUIntsToBool, "setControllerFocusGroup", nullptr, Method(2, 2), nullptr},
    {GetControllerFocusGroup, UIntToUInt, "getControllerFocusGroup", nullptr, Method(1, 1), nullptr},
    {GetControllerMaskByFocusGroup, UIntToUInt, "getControllerMaskByFocusGroup", nullptr, Method(1, 1),
     nullptr},
    {GetModalClip, GetModalArgs, "getModalClip", nullptr, Method(0, 1), nullptr},
    {SetModalClip, SetModalArgs, "setModalClip", nullptr, Method(1, 2), nullptr},
};

ClassTraits* MakeFocusManager(VM& vm)
{
    return MakeNativeClass(vm, FocusManagerInfo);
}

} // namespace

// Final and derived from Object, with no native fields beyond Instance. The class info below
// repeats the same method table, and the two have to stay in step.
const TypeInfo FocusManagerType = NativeType(TypeInfo::Flag_Final, "FocusManager", "lodestone.fx",
                                             &ObjectType, sizeof(Instance), ClassMethods);
const ClassInfo FocusManagerInfo = NativeInfo(FocusManagerType, MakeFocusManager, ClassMethods);

} // namespace Lodestone::Fx::AS3::Classes
