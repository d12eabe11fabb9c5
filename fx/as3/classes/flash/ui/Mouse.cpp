// flash.ui.Mouse and MouseCursor: mouse 0's cursor, and hiding and showing the pointer, which only
// the application can do (the movie keeps no hidden flag of its own).
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/system/PlayerHost.h"
#include "fx/as3/classes/flash/ui/UIClasses.h"
#include "fx/as3/vm/Thunks.h"

#include <iterator>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Cursor types by their index; every other type reads "auto".
constexpr const char* CursorNames[] = {"arrow", "hand", "ibeam", "button"};

// User event kinds that the application's handler turns into pointer changes.
constexpr uint32_t UserEvent_ShowMouse = 21;
constexpr uint32_t UserEvent_HideMouse = 22;

// One body for hide and show, told apart at compile time by the event kind. Nothing is recorded
// here, so repeated calls each send another event.
template <uint32_t Kind>
void ShowOrHide(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    PlayerHost* host = PlayerHost::Of(vm);
    // A false return from SendUserEvent leads to the log message below. A script sees no error in
    // either case, and without a host the call does nothing at all.
    if (!host || host->SendUserEvent(Kind)) return;
    host->LogScriptMessage(Kind == UserEvent_HideMouse
                               ? "No user event handler interface is installed; Mouse.hide failed."
                               : "No user event handler interface is installed; Mouse.show failed.");
}

void CursorGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    PlayerHost* host = PlayerHost::Of(vm);
    // Without a host the type is the largest uint32_t, which fails the range test below and so
    // reads "auto". Type 1 gives "hand", and type 4 is past the four names and gives "auto" as
    // well.
    const uint32_t type = host ? host->GetMouseCursorType() : ~uint32_t(0);
    result.SetString(
        vm.GetStringManager().CreateConstString(type < std::size(CursorNames) ? CursorNames[type] : "auto"));
}

// The name goes to the host unchecked, so unknown names are the host's to handle. A call without
// an argument leaves the cursor alone.
void CursorSet(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    PlayerHost* host = PlayerHost::Of(vm);
    if (!host || !argc) return;
    // The local keeps the converted text alive while the host reads it through the raw pointer.
    const ASString name = ConvertArg<ASString>(vm, argv[0]);
    host->SetMouseCursor(name.ToCStr());
}

constinit const ThunkInfo ClassMethods[] = {
    {ShowOrHide<UserEvent_HideMouse>, NoResult, "hide", nullptr, Method(0, 0), nullptr},
    {ShowOrHide<UserEvent_ShowMouse>, NoResult, "show", nullptr, Method(0, 0), nullptr},
    {CursorGet, StringResult, "cursor", nullptr, Getter(), nullptr},
    {CursorSet, StringArg, "cursor", nullptr, Setter(), nullptr},
};

ClassTraits* MakeMouse(VM& vm)
{
    return MakeNativeClass(vm, MouseInfo);
}

// The constants for scripts, in alphabetical order, not in the index order of CursorNames. "auto"
// appears here but has no index there, being the fallback.
inline constexpr std::array<ConstantText, 5> Cursors = {{
    {"ARROW", "arrow"},
    {"AUTO", "auto"},
    {"BUTTON", "button"},
    {"HAND", "hand"},
    {"IBEAM", "ibeam"},
}};
constexpr auto CursorMembers = TextConstantMembers<Cursors>();

ClassTraits* MakeMouseCursor(VM& vm)
{
    // The class object is instantiated from the same Cursors array as CursorMembers, so names and
    // values cannot drift apart.
    return MakeNativeClass<TextConstantsClass<Cursors>>(vm, MouseCursorInfo);
}

} // namespace

const TypeInfo MouseType =
    NativeType(TypeInfo::Flag_Final, "Mouse", "flash.ui", &ObjectType, sizeof(Instance), ClassMethods);
const ClassInfo MouseInfo = NativeInfo(MouseType, MakeMouse, ClassMethods);

const TypeInfo MouseCursorType = NativeType(TypeInfo::Flag_Final, "MouseCursor", "flash.ui", &ObjectType,
                                            sizeof(Instance), {}, CursorMembers);
const ClassInfo MouseCursorInfo = NativeInfo(MouseCursorType, MakeMouseCursor, {}, CursorMembers);

} // namespace Lodestone::Fx::AS3::Classes
