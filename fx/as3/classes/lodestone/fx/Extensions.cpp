// lodestone.fx.Extensions: the extension switch of the movie's machine and the queries past the
// Flash API: top-most objects, cursors per mouse, controllers, the visible frame and edge
// anti-aliasing. Also the helpers the package's classes share.
#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/ScriptRoot.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventHost.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/classes/flash/geom/GeomHost.h"
#include "fx/as3/classes/lodestone/fx/LodestoneClasses.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "render/drawable/DrawableImageContext.h"
#include "render/tree/TreeNode.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <typeinfo>

namespace Lodestone::Fx::AS3::Classes
{

// Turns calls on one script class into reads and writes on the movie behind the VM. The class's
// thunks mostly reach that movie through MovieOf and cross between script values and host objects
// with HostObjectOf, InteractiveHostOf and ScriptObjectOf, which other classes of the package use
// as well. The switch itself lives in the ContentVM: noInvisibleAdvance, numControllers and
// disableBlockingBitmapDataAPI obey it, while the entity, cursor, edge and visible-frame members
// work with it off too. When something needed is absent, a getter answers with null, zero, false
// or "auto" and a setter leaves things as they are. The tables at the end bind the thunks to their
// script names.
bool ExtensionsEnabled(VM& vm)
{
    ContentVM* content = ContentVM::Of(vm);
    return content && content->HasExtensions();
}

// Null when the VM's sink provides no GeomHost, or when that host has no movie, so callers test
// the result before using it.
Fx::MovieImpl* MovieOf(VM& vm)
{
    // Every member asks: the cross cast from the sink was most of what a call through the class added.
    GeomHost* host = SinkHostOf<GeomHost>(vm);
    return host ? host->GetGeomMovie() : nullptr;
}

// Null has two causes here: the value holds no native DisplayObject, or the instance has no host
// object behind it. Callers treat both alike.
Fx::DisplayObject* HostObjectOf(const Value& v)
{
    auto* d = NativeOf<instance::DisplayObject>(v);
    return d ? d->GetDisplayObject() : nullptr;
}

// The flag is what makes the static_cast valid: a display object without Flag_Interactive gives
// null instead of a wrongly typed pointer. Keep the test ahead of the cast.
Fx::InteractiveObject* InteractiveHostOf(const Value& v)
{
    Fx::DisplayObject* d = HostObjectOf(v);
    return d && (d->Flags & DisplayObjectBase::Flag_Interactive) ? static_cast<Fx::InteractiveObject*>(d)
                                                                 : nullptr;
}

// Two routes lead to the script object. A display object is asked through its binding first;
// anything without the display flag, without a binding, or whose binding yields nothing falls
// through to the EventHost. Null in gives null out, so callers can pass a failed lookup straight
// on.
Object* ScriptObjectOf(VM& vm, Fx::DisplayObjectBase* object)
{
    if (!object) return nullptr;
    if (object->Flags & DisplayObjectBase::Flag_DisplayObject)
        if (AvmDisplayObj* binding = static_cast<Fx::DisplayObject*>(object)->GetBinding())
            if (Object* made = binding->GetScriptObject(true)) return made;
    EventHost* host = EventHost::Of(vm);
    return host ? host->GetScriptObjectOf(object) : nullptr;
}

namespace
{

using namespace EventBinding;

// The position in this table is the cursor type number stored in MouseState, so "hand" is 1 and
// "button" is 3. Setter and getter both index it; reordering it changes the meaning of the stored
// types.
constexpr const char* CursorNames[] = {"arrow", "hand", "ibeam", "button"};

void EnabledGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    result.SetBool(ExtensionsEnabled(vm));
}

void EnabledSet(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    if (ContentVM* content = ContentVM::Of(vm); content && argc) content->SetExtensions(argv[0].ToBoolean());
}

// Reads false while the switch is off, even if the movie's flag is still set.
void NoInvisibleAdvanceGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    Fx::MovieImpl* movie = MovieOf(vm);
    result.SetBool(movie && ExtensionsEnabled(vm) && (movie->Flags & MovieImpl::Flag_NoInvisibleAdvance));
}

// With the switch off the write is dropped and the movie's flag keeps its earlier value.
void NoInvisibleAdvanceSet(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    Fx::MovieImpl* movie = MovieOf(vm);
    if (movie && argc && ExtensionsEnabled(vm))
        movie->SetFlag(MovieImpl::Flag_NoInvisibleAdvance, argv[0].ToBoolean());
}

// The found object's script object, made on demand; null when nothing was found.
void ReturnEntity(VM& vm, Value& result, Fx::InteractiveObject* found)
{
    Object* object = ScriptObjectOf(vm, found);
    if (object)
        result.SetObject(object);
    else
        result.SetNull();
}

// Takes x, y and an optional testAll that defaults to true. Null is stored first, so each early
// return already has its answer.
void GetTopMostEntity(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    result.SetNull();
    Fx::MovieImpl* movie = MovieOf(vm);
    if (!movie || !movie->MainMovie || argc < 2) return;
    const bool testAll = argc > 2 ? argv[2].ToBoolean() : true;
    // Script passes pixels and the hit test wants twips, 20 to the pixel: x = 12.5 becomes 250.
    // The product is formed in double and only then narrowed to float.
    const Render::PointF twips{float(argv[0].AsNumber() * 20), float(argv[1].AsNumber() * 20)};
    // Main movie to stage: its own matrix too, which a root's world matrix leaves out.
    const Fx::InteractiveObject* main = movie->MainMovie;
    Render::Matrix2x4 parent, world;
    // A main movie without a parent gets the identity here, which leaves its own matrix as the
    // whole transform.
    if (main->Parent)
        main->Parent->GetWorldMatrix(&parent);
    else
        parent.SetIdentity();
    world.SetToAppend(main->GetMatrix(), parent);
    // The call has no mouse parameter, so the test is made on behalf of mouse 0.
    ReturnEntity(vm, result, movie->GetTopMostEntity(world.Transform(twips), 0, testAll));
}

// Both arguments are optional: testAll defaults to true and the mouse index to 0. The mouse
// state's position is handed on as it is, without the scaling and matrix that getTopMostEntity
// applies to script coordinates.
void GetMouseTopMostEntity(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                           const Value* argv)
{
    result.SetNull();
    Fx::MovieImpl* movie = MovieOf(vm);
    if (!movie) return;
    const bool testAll = argc > 0 ? argv[0].ToBoolean() : true;
    const uint32_t mouseIndex = argc > 1 ? argv[1].AsUInt() : 0;
    const MouseState* mouse = movie->GetMouseStateAt(mouseIndex);
    // Having a state is not enough: the index must also lie below the movie's cursor count,
    // otherwise the answer stays null.
    if (!mouse || mouseIndex >= movie->GetMouseCursorCount()) return;
    ReturnEntity(vm, result,
                 movie->GetTopMostEntity(Render::PointF{mouse->X, mouse->Y}, mouseIndex, testAll));
}

// The name is matched exactly and case counts: "hand" gives 1, while "Hand" or "auto" matches
// nothing and leaves type at -1. That -1 becomes the largest uint32_t in CursorType, which
// getMouseCursorType reads back as "auto", and stays -1 in ForcedCursor.
void SetMouseCursorType(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    Fx::MovieImpl* movie = MovieOf(vm);
    if (!movie || argc < 2) return;
    const ASString name = ConvertArg<ASString>(vm, argv[0]);
    const uint32_t mouseIndex = argv[1].AsUInt();
    int32_t type = -1;
    for (int32_t i = 0; i < int32_t(std::size(CursorNames)); ++i)
        if (std::strcmp(name.ToCStr(), CursorNames[i]) == 0) type = i;
    if (movie->ScriptRoot) movie->ScriptRoot->ChangeMouseCursorType(mouseIndex, unsigned(type));
    // Stored whatever the listeners did.
    if (MouseState* mouse = movie->GetMouseStateAt(mouseIndex))
    {
        mouse->CursorType = uint32_t(type);
        mouse->ForcedCursor = type;
    }
}

void GetMouseCursorType(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                        const Value* argv)
{
    Fx::MovieImpl* movie = MovieOf(vm);
    const MouseState* mouse = movie && argc ? movie->GetMouseStateAt(argv[0].AsUInt()) : nullptr;
    // A missing movie, argument or mouse state takes the same all-ones value that an unmatched
    // name leaves behind, so the single range test below turns both into "auto".
    const uint32_t type = mouse ? mouse->CursorType : ~uint32_t(0);
    result.SetString(
        vm.GetStringManager().CreateConstString(type < std::size(CursorNames) ? CursorNames[type] : "auto"));
}

// Node bits 0, 4, 8, 12 are the constants 0-3 in the order inherit, on, off, disable.
void GetEdgeAAMode(const ThunkInfo&, VM&, const Value&, Value& result, unsigned argc, const Value* argv)
{
    result.SetUInt32(0);
    Fx::DisplayObject* object = argc ? HostObjectOf(argv[0]) : nullptr;
    Render::TreeNode* node = object ? object->GetRenderNode() : nullptr;
    // Shifting the masked bits right by two yields the script constant: node bits 8 become 2,
    // EDGEAA_OFF. Without a render node the 0 stored at the top stands, which reads the same as
    // EDGEAA_INHERIT.
    if (node) result.SetUInt32((node->GetReadOnlyData()->Flags & Render::NodeFlag_EdgeAAMask) >> 2);
}

void SetEdgeAAMode(const ThunkInfo&, VM&, const Value&, Value&, unsigned argc, const Value* argv)
{
    Fx::DisplayObject* object = argc ? HostObjectOf(argv[0]) : nullptr;
    Render::TreeNode* node = object ? object->GetRenderNode() : nullptr;
    if (!node) return;
    const uint32_t mode = argc > 1 ? argv[1].AsUInt() : 0;
    // The reverse of the getter's shift: mode 3 is stored as 12. A mode outside 1 to 3, such as 7,
    // is written as 0 and so falls back to inherit instead of spilling into neighbouring bits.
    node->SetEdgeAAMode(mode >= 1 && mode <= 3 ? uint16_t(mode << 2) : 0);
}

void NumControllersGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    Fx::MovieImpl* movie = MovieOf(vm);
    result.SetUInt32(movie && ExtensionsEnabled(vm) ? movie->GetControllerCount() : 0);
}

// Builds a new Rectangle from the frame's edges on each read, so a script that alters the result
// does not move the frame. If the class is not found or construction fails, the result stays null.
void VisibleRectGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Fx::MovieImpl* movie = MovieOf(vm);
    const Render::RectF r = movie ? movie->GetVisibleFrameRect() : Render::RectF();
    Value args[4];
    args[0].SetNumber(r.x1);
    args[1].SetNumber(r.y1);
    // Rectangle takes a width and a height, not far edges: x1 = -50 and x2 = 750 give 800.
    // Widening to double first keeps the subtraction from being rounded to float.
    args[2].SetNumber(double(r.x2) - r.x1);
    args[3].SetNumber(double(r.y2) - r.y1);
    Class* cls = NativeClassOf(vm, RectangleType);
    SPtr<Object> made;
    if (cls && vm.ConstructInstance(made, *cls, 4, args)) result.SetObject(made.GetPtr());
}

void IsLodestoneGet(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    result.SetBool(true);
}

// The movie's drawable-image context is made on first use.
void BlockingDisabledGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    // The switch is tested before the movie is fetched, so reading the property with extensions
    // off does not create a context.
    Fx::MovieImpl* movie = ExtensionsEnabled(vm) ? MovieOf(vm) : nullptr;
    Render::DrawableImageContext* context = movie ? movie->GetDrawableImageContext() : nullptr;
    result.SetBool(context && context->IsBlockingAPIDisabled());
}

void BlockingDisabledSet(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    Fx::MovieImpl* movie = ExtensionsEnabled(vm) ? MovieOf(vm) : nullptr;
    // argc is part of this test so that a call without a value neither creates the context nor
    // reads argv[0].
    Render::DrawableImageContext* context = movie && argc ? movie->GetDrawableImageContext() : nullptr;
    if (context) context->SetBlockingAPIDisabled(argv[0].ToBoolean());
}

// In these signature tables the first entry is the result type, with nullptr for no result, and
// the parameters follow in call order.
const TypeInfo* const DisplayResult[] = {&DisplayObjectType};
const TypeInfo* const PointArgs[] = {&DisplayObjectType, &NumberType, &NumberType, &BooleanType};
const TypeInfo* const MouseEntityArgs[] = {&DisplayObjectType, &BooleanType, &UIntType};
const TypeInfo* const CursorSetArgs[] = {nullptr, &StringType, &UIntType};
const TypeInfo* const CursorGetArgs[] = {&StringType, &UIntType};
const TypeInfo* const EdgeGetArgs[] = {&UIntType, &DisplayObjectType};
const TypeInfo* const EdgeSetArgs[] = {nullptr, &DisplayObjectType, &UIntType};
const TypeInfo* const RectangleResult[] = {&RectangleType};

// Method takes the least and the greatest argument count, which must agree with the signature
// table and with the defaults in the thunk: getTopMostEntity needs two and supplies testAll
// itself. A property has two rows under one name, one for the getter and one for the setter.
constinit const ThunkInfo ClassMethods[] = {
    {EnabledGet, BooleanResult, "enabled", nullptr, Getter(), nullptr},
    {EnabledSet, BooleanArg, "enabled", nullptr, Setter(), nullptr},
    {NoInvisibleAdvanceGet, BooleanResult, "noInvisibleAdvance", nullptr, Getter(), nullptr},
    {NoInvisibleAdvanceSet, BooleanArg, "noInvisibleAdvance", nullptr, Setter(), nullptr},
    {GetTopMostEntity, PointArgs, "getTopMostEntity", nullptr, Method(2, 3), nullptr},
    {GetMouseTopMostEntity, MouseEntityArgs, "getMouseTopMostEntity", nullptr, Method(0, 2), nullptr},
    {SetMouseCursorType, CursorSetArgs, "setMouseCursorType", nullptr, Method(2, 2), nullptr},
    {GetMouseCursorType, CursorGetArgs, "getMouseCursorType", nullptr, Method(1, 1), nullptr},
    {GetEdgeAAMode, EdgeGetArgs, "getEdgeAAMode", nullptr, Method(1, 1), nullptr},
    {SetEdgeAAMode, EdgeSetArgs, "setEdgeAAMode", nullptr, Method(2, 2), nullptr},
    {NumControllersGet, UIntResult, "numControllers", nullptr, Getter(), nullptr},
    {VisibleRectGet, RectangleResult, "visibleRect", nullptr, Getter(), nullptr},
    {IsLodestoneGet, BooleanResult, "isLodestone", nullptr, Getter(), nullptr},
    {BlockingDisabledGet, BooleanResult, "disableBlockingBitmapDataAPI", nullptr, Getter(), nullptr},
    {BlockingDisabledSet, BooleanArg, "disableBlockingBitmapDataAPI", nullptr, Setter(), nullptr},
};

// These are the numbers getEdgeAAMode returns and setEdgeAAMode accepts, each being the node's
// bits divided by four. Changing one means changing the shifts there.
inline constexpr ConstantUInt EdgeModes[] = {
    {"EDGEAA_INHERIT", 0},
    {"EDGEAA_ON", 1},
    {"EDGEAA_OFF", 2},
    {"EDGEAA_DISABLE", 3},
};
constexpr auto EdgeMembers = UIntConstantMembers<EdgeModes>();

ClassTraits* MakeExtensions(VM& vm)
{
    return MakeNativeClass<UIntConstantsClass<EdgeModes>>(vm, ExtensionsInfo);
}

} // namespace

// The type and the class info below are given the same method and constant tables; keep the two in
// step when a table is added. Instances are plain Instance size, with no native fields of their
// own.
const TypeInfo ExtensionsType = NativeType(TypeInfo::Flag_Final, "Extensions", "lodestone.fx", &ObjectType,
                                           sizeof(Instance), ClassMethods, EdgeMembers);
const ClassInfo ExtensionsInfo = NativeInfo(ExtensionsType, MakeExtensions, ClassMethods, EdgeMembers);

} // namespace Lodestone::Fx::AS3::Classes
