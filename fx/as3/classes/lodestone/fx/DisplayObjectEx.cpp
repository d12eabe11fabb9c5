// lodestone.fx.DisplayObjectEx and InteractiveObjectEx: renderer user data and the inverted mask
// of a display object's render node, hit testing and the top-most level of interactive objects.
// Null objects (and non-interactive ones for the second class) change nothing and read as defaults.
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/lodestone/fx/LodestoneClasses.h"
#include "fx/core/InteractiveObject.h"
#include "fx/core/MovieImpl.h"
#include "render/tree/TreeNode.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Finds the render node for the first argument. The result is null when there is no argument, no
// display object behind it or no node, so each caller has to test it before use.
Render::TreeNode* NodeOf(unsigned argc, const Value* argv)
{
    Fx::DisplayObject* object = argc ? HostObjectOf(argv[0]) : nullptr;
    return object ? object->GetRenderNode() : nullptr;
}

// Reads the second argument as a boolean. The count is tested first, so a missing argument gives
// false and argv[1] is not read.
bool Flag(unsigned argc, const Value* argv)
{
    return argc > 1 && argv[1].ToBoolean();
}

// A null node makes the call do nothing; the same pattern is used by the other setters on render
// nodes.
void DisableBatching(const ThunkInfo&, VM&, const Value&, Value&, unsigned argc, const Value* argv)
{
    if (Render::TreeNode* node = NodeOf(argc, argv)) node->DisableBatching(Flag(argc, argv));
}

void IsBatchingDisabled(const ThunkInfo&, VM&, const Value&, Value& result, unsigned argc, const Value* argv)
{
    Render::TreeNode* node = NodeOf(argc, argv);
    // The null test comes first in the expression, so an object without a node gives false instead
    // of being dereferenced.
    result.SetBool(node && node->IsBatchingDisabled());
}

void SetRendererString(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    Render::TreeNode* node = NodeOf(argc, argv);
    // Leaves before the second argument is converted, so no string is made when there is nowhere
    // to store it.
    if (!node) return;
    // A missing argument stores the empty string. The local must live until the next statement is
    // done, because ToCStr points into it.
    const ASString s =
        argc > 1 ? ConvertArg<ASString>(vm, argv[1]) : vm.GetStringManager().CreateEmptyString();
    node->SetRendererString(String(s.ToCStr()));
}

// Builds a script string from the text kept on the node. Without a node the result is the empty
// string, not null.
void GetRendererString(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                       const Value* argv)
{
    Render::TreeNode* node = NodeOf(argc, argv);
    result.SetString(node ? vm.GetStringManager().CreateStringFromString(node->GetRendererString())
                          : vm.GetStringManager().CreateEmptyString());
}

// The script number is narrowed to float, so precision can be lost: 0.1 is passed on as about
// 0.100000001. A missing argument stores 0.
void SetRendererFloat(const ThunkInfo&, VM&, const Value&, Value&, unsigned argc, const Value* argv)
{
    if (Render::TreeNode* node = NodeOf(argc, argv))
        node->SetRendererFloat(argc > 1 ? float(argv[1].AsNumber()) : 0.0f);
}

void GetRendererFloat(const ThunkInfo&, VM&, const Value&, Value& result, unsigned argc, const Value* argv)
{
    Render::TreeNode* node = NodeOf(argc, argv);
    // Widening back to double does not restore digits lost in the setter; without a node the
    // result is 0.
    result.SetNumber(node ? double(node->GetRendererFloat()) : 0.0);
}

void SetInvertedMask(const ThunkInfo&, VM&, const Value&, Value&, unsigned argc, const Value* argv)
{
    if (Render::TreeNode* node = NodeOf(argc, argv)) node->SetInvertedMask(Flag(argc, argv));
}

void GetInvertedMask(const ThunkInfo&, VM&, const Value&, Value& result, unsigned argc, const Value* argv)
{
    Render::TreeNode* node = NodeOf(argc, argv);
    result.SetBool(node && node->GetInvertedMask());
}

// The counterpart of NodeOf for interactive objects: it stops at the object itself, since the
// methods below work on its flags and not on a render node.
Fx::InteractiveObject* Interactive(unsigned argc, const Value* argv)
{
    return argc ? InteractiveHostOf(argv[0]) : nullptr;
}

// True turns hit testing off by setting the NoMouseHit bit; false clears it. The cast makes the
// complement a full 32-bit mask, so the other interactive flags keep their values.
void SetHitTestDisable(const ThunkInfo&, VM&, const Value&, Value&, unsigned argc, const Value* argv)
{
    Fx::InteractiveObject* object = Interactive(argc, argv);
    if (!object) return;
    if (Flag(argc, argv))
        object->InteractiveFlags |= Fx::InteractiveObject::IFlag_NoMouseHit;
    else
        object->InteractiveFlags &= ~uint32_t(Fx::InteractiveObject::IFlag_NoMouseHit);
}

void GetHitTestDisable(const ThunkInfo&, VM&, const Value&, Value& result, unsigned argc, const Value* argv)
{
    Fx::InteractiveObject* object = Interactive(argc, argv);
    result.SetBool(object && (object->InteractiveFlags & Fx::InteractiveObject::IFlag_NoMouseHit));
}

// The level is recorded in two places, a flag on the object and the movie's own collection of
// top-most characters, and both must change together.
void SetTopmostLevel(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    Fx::InteractiveObject* object = Interactive(argc, argv);
    Fx::MovieImpl* movie = MovieOf(vm);
    if (!object) return;
    const bool on = Flag(argc, argv);
    // The flag is changed before the movie is tested, so it takes effect even when the VM has no
    // movie. The complement is computed in a wider integer type and cast back to 16 bits.
    if (on)
        object->Flags |= DisplayObjectBase::Flag_TopmostLevel;
    else
        object->Flags &= uint16_t(~DisplayObjectBase::Flag_TopmostLevel);
    if (!movie) return;
    if (on)
        movie->AddTopmostLevelCharacter(object);
    else
        movie->RemoveTopmostLevelCharacter(object);
}

// Answers from the object's flag alone and does not consult the movie.
void GetTopmostLevel(const ThunkInfo&, VM&, const Value&, Value& result, unsigned argc, const Value* argv)
{
    Fx::InteractiveObject* object = Interactive(argc, argv);
    result.SetBool(object && (object->Flags & DisplayObjectBase::Flag_TopmostLevel));
}

// Signatures shared by several methods: result type first, then the arguments. The type of the
// object argument separates the two classes, DisplayObjectType here and InteractiveObjectType in
// the last two.
const TypeInfo* const ObjBool[] = {nullptr, &DisplayObjectType, &BooleanType};
const TypeInfo* const BoolOfObj[] = {&BooleanType, &DisplayObjectType};
const TypeInfo* const ObjString[] = {nullptr, &DisplayObjectType, &StringType};
const TypeInfo* const StringOfObj[] = {&StringType, &DisplayObjectType};
const TypeInfo* const ObjNumber[] = {nullptr, &DisplayObjectType, &NumberType};
const TypeInfo* const NumberOfObj[] = {&NumberType, &DisplayObjectType};
const TypeInfo* const IObjBool[] = {nullptr, &InteractiveObjectType, &BooleanType};
const TypeInfo* const BoolOfIObj[] = {&BooleanType, &InteractiveObjectType};

// These are registered as class methods, so script calls them on the class and passes the object
// first: setRendererFloat(object, value) takes exactly two arguments, getRendererFloat(object)
// exactly one.
constinit const ThunkInfo DisplayMethods[] = {
    {DisableBatching, ObjBool, "disableBatching", nullptr, Method(2, 2), nullptr},
    {IsBatchingDisabled, BoolOfObj, "isBatchingDisabled", nullptr, Method(1, 1), nullptr},
    {SetRendererString, ObjString, "setRendererString", nullptr, Method(2, 2), nullptr},
    {GetRendererString, StringOfObj, "getRendererString", nullptr, Method(1, 1), nullptr},
    {SetRendererFloat, ObjNumber, "setRendererFloat", nullptr, Method(2, 2), nullptr},
    {GetRendererFloat, NumberOfObj, "getRendererFloat", nullptr, Method(1, 1), nullptr},
    {SetInvertedMask, ObjBool, "setInvertedMask", nullptr, Method(2, 2), nullptr},
    {GetInvertedMask, BoolOfObj, "getInvertedMask", nullptr, Method(1, 1), nullptr},
};

// Same layout as above, with signatures that ask for an InteractiveObject as the first argument.
constinit const ThunkInfo InteractiveMethods[] = {
    {SetHitTestDisable, IObjBool, "setHitTestDisable", nullptr, Method(2, 2), nullptr},
    {GetHitTestDisable, BoolOfIObj, "getHitTestDisable", nullptr, Method(1, 1), nullptr},
    {SetTopmostLevel, IObjBool, "setTopmostLevel", nullptr, Method(2, 2), nullptr},
    {GetTopmostLevel, BoolOfIObj, "getTopmostLevel", nullptr, Method(1, 1), nullptr},
};

ClassTraits* MakeDisplayObjectEx(VM& vm)
{
    // No template arguments are needed, as the class has neither constants nor instance fields of
    // its own.
    return MakeNativeClass(vm, DisplayObjectExInfo);
}

ClassTraits* MakeInteractiveObjectEx(VM& vm)
{
    return MakeNativeClass(vm, InteractiveObjectExInfo);
}

} // namespace

// The only table given is that of the class methods, and instances are plain Instance objects.
const TypeInfo DisplayObjectExType =
    NativeType(0, "DisplayObjectEx", "lodestone.fx", &ObjectType, sizeof(Instance), DisplayMethods);
const ClassInfo DisplayObjectExInfo = NativeInfo(DisplayObjectExType, MakeDisplayObjectEx, DisplayMethods);

// Derives from DisplayObjectExType, so its table needs to hold only the four interactive methods.
const TypeInfo InteractiveObjectExType = NativeType(
    0, "InteractiveObjectEx", "lodestone.fx", &DisplayObjectExType, sizeof(Instance), InteractiveMethods);
const ClassInfo InteractiveObjectExInfo =
    NativeInfo(InteractiveObjectExType, MakeInteractiveObjectEx, InteractiveMethods);

} // namespace Lodestone::Fx::AS3::Classes
