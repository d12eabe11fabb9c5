// flash.display.DisplayObjectContainer: the list methods. Arguments are checked here (null
// children, indices, the container itself and its ancestors) before the container's binding changes
// the list and fires the added and removed events; an error leaves the list as it was.
#include "fx/as3/AvmDisplayObj.h"
#include "fx/as3/classes/Placeholder.h"
#include "fx/as3/classes/flash/display/DisplayMembers.h"
#include "fx/as3/classes/flash/text/TextClasses.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/core/DisplayObjContainer.h"
#include "fx/core/StaticTextCharacter.h"

#include <cstring>
#include <iterator>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace DisplayMembers;

// Every list-changing method goes through this binding object rather than the container itself. A
// container that has none gives null, and callers then skip the change without raising an error.
AvmDisplayObjContainer* ListOf(Fx::DisplayObjContainer* c)
{
    return c ? c->GetAvmObjContainer() : nullptr;
}

void ThrowRange(VM& vm)
{
    vm.ThrowRangeError(FormatErrorText(2006, vm));
}

// The child's runtime object, made for a script-made child when its class can; null when there is none.
Fx::DisplayObject* ChildObject(const Value& v)
{
    // NativeOf gives null for a value that is not a display object, and the result is then null
    // with no error raised here. Methods that only look for an existing child use DisplayObjectOf
    // instead of this function.
    auto* child = NativeOf<instance::DisplayObject>(v);
    return child ? child->CreateStageObject() : nullptr;
}

// The checks before a child joins: TypeError 2007 for null, ArgumentError 2024 for the container
// itself, ArgumentError 2150 for an ancestor (the list would close into a loop). The child's runtime
// object, or null (with an error pending, or none to add).
Fx::DisplayObject* JoiningChild(VM& vm, Fx::DisplayObjContainer* owner, const Value& self, const Value& v,
                                bool& failed)
{
    // The flag starts as true so that each early return below reports failure. It is cleared only
    // once all the checks have passed, so a null result with the flag clear means that there is
    // simply no runtime object to add.
    failed = true;
    if (NullArgument(vm, v)) return nullptr;
    // Identity is tested twice: here on the script objects, before a runtime object is made for
    // the child, and again below on the runtime objects.
    if (ObjectOf(v) == ObjectOf(self))
    {
        ThrowArgumentError(vm, 2024);
        return nullptr;
    }
    Fx::DisplayObject* child = ChildObject(v);
    if (child == owner)
    {
        ThrowArgumentError(vm, 2024);
        return nullptr;
    }
    // The child is the candidate ancestor and the owner its possible descendant. If A holds B and
    // B holds C, adding A to C is refused, since A would then sit inside itself.
    if (child && Fx::DisplayObjectBase::IsAncestor(child, owner))
    {
        ThrowArgumentError(vm, 2150);
        return nullptr;
    }
    failed = false;
    return child;
}

int32_t IntArgument(unsigned argc, const Value* argv, unsigned i, int32_t fallback)
{
    // The fallback answers for an argument that was not passed. Callers choose it to suit their
    // range test: -1 makes a missing index fail the test, while 0 and 0x7FFFFFFF stand for the two
    // ends of a range.
    int32_t v = fallback;
    if (argc > i) (void)argv[i].ToInt32(v);
    return v;
}

// The script object of the child at the index argument (made when missing), with the container's
// list and the index; RangeError 2006 (list left null) for an index outside the children.
SPtr<Object> ChildAtIndex(VM& vm, const Value& self, unsigned argc, const Value* argv,
                          AvmDisplayObjContainer*& list, uint32_t& index)
{
    list = nullptr;
    Fx::DisplayObjContainer* c = ContainerOf(self);
    if (!c || !argc) return SPtr<Object>();
    // The cast folds the negative case into the single comparison below: -1 becomes 4294967295,
    // which is at or past any real child count, so it raises the same RangeError as an index that
    // is too large.
    index = uint32_t(IntArgument(argc, argv, 0, -1));
    if (index >= c->GetNumChildren())
    {
        ThrowRange(vm);
        return SPtr<Object>();
    }
    list = ListOf(c);
    // GetChildAt hands over a reference that this function must give back. The smart pointer takes
    // its own reference first and only then is the raw one released; in the other order a newly
    // made script object could be destroyed before it is returned.
    Object* made = list ? list->GetChildAt(index) : nullptr;
    SPtr<Object> child(made);
    if (made) made->Release();
    return child;
}

} // namespace

namespace DisplayMembers
{

void ContainerNumChildren(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    if (Fx::DisplayObjContainer* c = ContainerOf(self)) r.Set(int32_t(c->GetNumChildren()));
}

void ContainerAddChild(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                       const Value* argv)
{
    Fx::DisplayObjContainer* c = ContainerOf(self);
    if (!c || !argc) return;
    bool failed = false;
    Fx::DisplayObject* child = JoiningChild(vm, c, self, argv[0], failed);
    if (failed) return;
    // A child without a runtime object is passed over here, yet the call still answers with its
    // argument below.
    if (AvmDisplayObjContainer* list = ListOf(c); list && child) list->AddChild(child);
    // Adding the child fires events whose listeners may throw, so the argument becomes the result
    // only when no exception is pending.
    if (!vm.IsException()) result = argv[0];
}

void ContainerAddChildAt(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                         const Value* argv)
{
    Fx::DisplayObjContainer* c = ContainerOf(self);
    if (!c || argc < 2) return;
    // Null and the container itself are refused before the index is looked at.
    if (NullArgument(vm, argv[0])) return;
    if (ObjectOf(argv[0]) == ObjectOf(self))
    {
        ThrowArgumentError(vm, 2024);
        return;
    }
    const int32_t index = IntArgument(argc, argv, 1, 0);
    // An index equal to the count is allowed here because it means the end of the list: with 3
    // children, 0 to 3 are valid. SetChildIndex and the swap accept only 0 to 2, as they name
    // existing places.
    if (index < 0 || uint32_t(index) > c->GetNumChildren())
    {
        ThrowRange(vm);
        return;
    }
    bool failed = false;
    // JoiningChild repeats the null and self tests, which have already passed by now. What it adds
    // is the ancestor test, which therefore comes after the range test: with a bad index and an
    // ancestor as child, the script sees the RangeError.
    Fx::DisplayObject* child = JoiningChild(vm, c, self, argv[0], failed);
    if (failed) return;
    // A child already in the list stays where it is for an index at the end.
    const bool stays = child && child->Parent == c && uint32_t(index) == c->GetNumChildren();
    if (AvmDisplayObjContainer* list = ListOf(c); list && child && !stays)
        list->AddChildAt(child, uint32_t(index));
    if (!vm.IsException()) result = argv[0];
}

void ContainerRemoveChildAt(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                            const Value* argv)
{
    result.SetNull();
    AvmDisplayObjContainer* list = nullptr;
    uint32_t index = 0;
    // The child's script object is made first, so a timeline child without one is answered too.
    const SPtr<Object> child = ChildAtIndex(vm, self, argc, argv, list, index);
    // A null list covers both a missing container and a refused index, because ChildAtIndex sets
    // the list only after the range test. The child is held by its smart pointer across the
    // removal, so it is still alive when it becomes the result.
    if (!list || vm.IsException()) return;
    (void)list->RemoveChildAt(index);
    if (!vm.IsException()) result.SetObject(child.GetPtr());
}

void ContainerSetChildIndex(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc,
                            const Value* argv)
{
    Fx::DisplayObjContainer* c = ContainerOf(self);
    if (!c || argc < 2 || NullArgument(vm, argv[0])) return;
    // The fallback is -1, not 0 as in ContainerAddChildAt, so that an index which yields no number
    // is not taken for the first place in the list.
    const int32_t index = IntArgument(argc, argv, 1, -1);
    if (index < 0 || uint32_t(index) >= c->GetNumChildren())
    {
        ThrowRange(vm);
        return;
    }
    Fx::DisplayObject* child = DisplayObjectOf(argv[0]);
    if (AvmDisplayObjContainer* list = ListOf(c); list && child)
        (void)list->SetChildIndex(child, uint32_t(index));
}

void ContainerSwapChildrenAt(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc,
                             const Value* argv)
{
    Fx::DisplayObjContainer* c = ContainerOf(self);
    if (!c || argc < 2) return;
    const int32_t a = IntArgument(argc, argv, 0, -1), b = IntArgument(argc, argv, 1, -1);
    const uint32_t n = c->GetNumChildren();
    // Both signs are tested before the casts, and both indices before anything moves, so a bad
    // second index leaves the order untouched. Two equal indices pass and are handed on to the
    // list.
    if (a < 0 || b < 0 || uint32_t(a) >= n || uint32_t(b) >= n)
    {
        ThrowRange(vm);
        return;
    }
    if (AvmDisplayObjContainer* list = ListOf(c)) (void)list->SwapChildrenAt(uint32_t(a), uint32_t(b));
}

} // namespace DisplayMembers

namespace
{

void GetTabChildren(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    // The flag is stored the other way round from the script property: a set bit means that
    // tabbing to children is disabled, so a container with the bit clear answers true.
    if (Fx::DisplayObjContainer* c = ContainerOf(self))
        r.Set((c->InteractiveFlags & IFlag_TabChildrenDisabled) == 0);
}

void SetTabChildren(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::DisplayObjContainer* c = ContainerOf(self);
    if (!c || !argc) return;
    if (argv[0].ToBoolean())
        c->InteractiveFlags &= ~uint32_t(IFlag_TabChildrenDisabled);
    else
        c->InteractiveFlags |= IFlag_TabChildrenDisabled;
    // The event is sent on each assignment, even one that leaves the flag as it was. It follows
    // the write, so a listener that reads the property gets the new value.
    DispatchChangeEvent(vm, self, "tabChildrenChange");
}

void GetTextSnapshot(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Fx::DisplayObjContainer* c = ContainerOf(self);
    if (!c) return;
    SPtr<Object> snapshot = MakeGeometry(vm, "flash.text.TextSnapshot", {});
    auto* made = ObjectCast<instance::TextSnapshot>(snapshot.GetPtr());
    if (!made) return;
    // The container's own static text in display-list order; nested containers keep theirs.
    for (uint32_t i = 0, n = c->GetNumChildren(); i < n; ++i)
        if (Fx::DisplayObject* child = c->GetDisplayObject(i);
            child && child->GetType() == Fx::DisplayObject::Type_StaticText)
            made->Data.AddStaticText(static_cast<Fx::StaticTextCharacter*>(child));
    result.SetObject(snapshot.GetPtr());
}

void Contains(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    Fx::DisplayObjContainer* c = ContainerOf(self);
    if (!c || !argc || NullArgument(vm, argv[0])) return;
    Fx::DisplayObject* child = DisplayObjectOf(argv[0]);
    // A child that has no runtime object cannot be in the list and gives false; only a null
    // argument raises an error.
    r.Set(child && c->Contains(child));
}

void GetChildAt(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    result.SetNull();
    AvmDisplayObjContainer* list = nullptr;
    uint32_t index = 0;
    const SPtr<Object> child = ChildAtIndex(vm, self, argc, argv, list, index);
    // No test of the list is needed here: after a range error the exception is pending and the
    // result stays null, and without a container the child pointer is empty, which also gives
    // null.
    if (!vm.IsException()) result.SetObject(child.GetPtr());
}

void GetChildByName(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                    const Value* argv)
{
    result.SetNull();
    Fx::DisplayObjContainer* c = ContainerOf(self);
    if (!c || !argc) return;
    const ASString name = ConvertArg<ASString>(vm, argv[0]);
    // An empty name ends the search at once with null, so children whose own name is empty are
    // never matched by it.
    if (name.GetSize() == 0) return;
    const DisplayList& list = c->GetDisplayList();
    for (uint32_t i = 0; i < list.GetCount(); ++i)
    {
        Fx::DisplayObject* child = list.GetDisplayObject(i);
        // The display list can hold entries that lack this flag, and they are skipped before their
        // name is asked for.
        if (!child || !(child->Flags & Fx::DisplayObjectBase::Flag_DisplayObject)) continue;
        const ASString own = child->GetName();
        // The match is exact and by bytes, so case counts. Sizes are compared first, which keeps
        // memcmp inside both strings. The first match in list order wins when several children
        // share a name.
        if (own.GetSize() == name.GetSize() && std::memcmp(own.ToCStr(), name.ToCStr(), name.GetSize()) == 0)
        {
            result.SetObject(ScriptObjectOf(child, true));
            return;
        }
    }
}

void GetChildIndex(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                   const Value* argv)
{
    ThunkResult<int32_t> r(vm, result);
    Fx::DisplayObjContainer* c = ContainerOf(self);
    if (!c || !argc || NullArgument(vm, argv[0])) return;
    Fx::DisplayObject* child = DisplayObjectOf(argv[0]);
    // A child without a runtime object is treated like one that is not in the list: both give -1
    // and so ArgumentError 2025, while null has already raised its own TypeError.
    const int32_t at = child ? c->GetDisplayList().FindDisplayIndex(child) : -1;
    if (at < 0)
        ThrowArgumentError(vm, 2025);
    else
        r.Set(at);
}

void GetObjectsUnderPoint(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                          const Value* argv)
{
    Fx::DisplayObjContainer* c = ContainerOf(self);
    if (!c || !argc || NullArgument(vm, argv[0])) return;
    Object* point = ObjectOf(argv[0]);
    if (!point) return;
    const double x = ReadNumberField(vm, *point, "x"), y = ReadNumberField(vm, *point, "y");
    if (vm.IsException()) return;
    Render::Matrix2x4 world;
    c->GetWorldMatrix(&world);
    // The point arrives in stage pixels and the list works in the container's own twips, 20 to the
    // pixel. A point (10, 5) becomes (200, 100), and a world matrix that only shifts by 40 twips
    // to the right turns it into (160, 100).
    const Render::PointF local = world.TransformByInverse(Render::PointF{float(x * 20), float(y * 20)});
    DisplayObjectList found;
    if (AvmDisplayObjContainer* list = ListOf(c)) (void)list->GetObjectsUnderPoint(&found, local);
    Value array;
    // The array is made even when nothing was found, so the script gets an empty array in that
    // case. Objects are pushed in the order in which the list reported them.
    if (!vm.MakeArray(array)) return;
    for (uint64_t i = 0; i < found.GetSize(); ++i)
        if (Object* o = ScriptObjectOf(found[i].GetPtr(), true))
            (void)vm.PushToArray(*static_cast<Object*>(array.GetObject()), Value::ConstructObject(o));
    result = array;
}

void RemoveChild(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    Fx::DisplayObjContainer* c = ContainerOf(self);
    if (!c) return;
    // This method is registered with RestMethod, so no argument count or type is enforced before
    // the call. A missing argument and null therefore both end in the TypeError below.
    Object* object = argc ? ObjectOf(argv[0]) : nullptr;
    if (!object)
    {
        ThrowTypeError(vm, 2007);
        return;
    }
    auto* child = dynamic_cast<instance::DisplayObject*>(object);
    if (!child) return;
    if (Fx::DisplayObject* runtime = child->GetDisplayObject())
        if (AvmDisplayObjContainer* list = ListOf(c)) (void)list->RemoveChild(runtime);
    if (!vm.IsException()) result = argv[0];
}

void RemoveChildren(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::DisplayObjContainer* c = ContainerOf(self);
    if (!c) return;
    const int32_t begin = IntArgument(argc, argv, 0, 0), end = IntArgument(argc, argv, 1, 0x7FFFFFFF);
    const uint32_t count = c->GetNumChildren();
    // The start may equal the count, which removes nothing. The end is exclusive and has no upper
    // test, because its default is the largest int and the loop is bounded by the count as well.
    if (begin < 0 || uint32_t(begin) > count || end < 0)
    {
        ThrowRange(vm);
        return;
    }
    AvmDisplayObjContainer* list = ListOf(c);
    // Removal events run script that may drop the last outside reference to this container, so it
    // is held until the loop is over.
    Ptr<Fx::DisplayObject> hold(c);
    // The removal index stays at the start because later children move down after each step; i
    // only counts. With 5 children, begin 1 and end 3, index 1 is removed twice, which takes out
    // the original children 1 and 2. An exception stops the loop with the earlier removals done.
    for (uint32_t i = uint32_t(begin); list && i < uint32_t(end) && i < count && !vm.IsException(); ++i)
        (void)list->RemoveChildAt(uint32_t(begin));
}

void SwapChildren(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::DisplayObjContainer* c = ContainerOf(self);
    if (!c || argc < 2 || NullArgument(vm, argv[0]) || NullArgument(vm, argv[1])) return;
    Fx::DisplayObject* a = DisplayObjectOf(argv[0]);
    Fx::DisplayObject* b = DisplayObjectOf(argv[1]);
    if (AvmDisplayObjContainer* list = ListOf(c); list && a && b) (void)list->SwapChildren(a, b);
}

void AreInaccessibleObjectsUnderPoint(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned,
                                      const Value*)
{
    ThunkResult<bool> r(vm, result);
    ReportNotImplemented(vm, "", DisplayObjectContainerType.Name, ti);
}

// In these signature arrays the first entry is the result type and the others are the parameter
// types, with a null pointer where no type is named.
const TypeInfo* const NameArgs[] = {&DisplayObjectType, &StringType};
const TypeInfo* const ContainsArgs[] = {&BooleanType, &DisplayObjectType};
const TypeInfo* const ChildIndexOf[] = {&IntType, &DisplayObjectType};
const TypeInfo* const PointOnly[] = {&ArrayType, nullptr};
const TypeInfo* const PointQuery[] = {&BooleanType, nullptr};
const TypeInfo* const RemoveChildrenArgs[] = {nullptr, &IntType, &IntType};
// begin 0, end 2147483647.
constexpr NativeDefault RemoveChildrenDefaults[] = {{AbcConst_Int, 0}, {AbcConst_Int, 1}};
const TypeInfo* const SwapArgs[] = {nullptr, &DisplayObjectType, &DisplayObjectType};

// A property that can be read and written takes two rows, one Getter and one Setter. Method takes
// the fewest and the most arguments and then the number of defaults supplied, so removeChildren
// has 0, 2 and 2. The defaults array of a row must have as many entries as that last number.
constinit const ThunkInfo InstanceMethods[] = {
    {FlagClearGetter<IFlag_MouseChildrenDisabled>, BooleanResult, "mouseChildren", nullptr, Getter(),
     nullptr},
    {FlagClearSetter<IFlag_MouseChildrenDisabled>, BooleanArg, "mouseChildren", nullptr, Setter(), nullptr},
    {ContainerNumChildren, IntResult, "numChildren", nullptr, Getter(), nullptr},
    {GetTabChildren, BooleanResult, "tabChildren", nullptr, Getter(), nullptr},
    {SetTabChildren, BooleanArg, "tabChildren", nullptr, Setter(), nullptr},
    {GetTextSnapshot, AnyResult, "textSnapshot", nullptr, Getter(), nullptr},
    {ContainerAddChild, DisplayObjectArg, "addChild", nullptr, Method(1, 1), nullptr},
    {ContainerAddChildAt, AddChildAtArgs, "addChildAt", nullptr, Method(2, 2), nullptr},
    {AreInaccessibleObjectsUnderPoint, PointQuery, "areInaccessibleObjectsUnderPoint", nullptr, Method(1, 1),
     nullptr},
    {Contains, ContainsArgs, "contains", nullptr, Method(1, 1), nullptr},
    {GetChildAt, IndexArg, "getChildAt", nullptr, Method(1, 1), nullptr},
    {GetChildByName, NameArgs, "getChildByName", nullptr, Method(1, 1), nullptr},
    {GetChildIndex, ChildIndexOf, "getChildIndex", nullptr, Method(1, 1), nullptr},
    {GetObjectsUnderPoint, PointOnly, "getObjectsUnderPoint", nullptr, Method(1, 1), nullptr},
    {RemoveChild, DisplayObjectResult, "removeChild", nullptr, RestMethod(0), nullptr},
    {ContainerRemoveChildAt, IndexArg, "removeChildAt", nullptr, Method(1, 1), nullptr},
    {RemoveChildren, RemoveChildrenArgs, "removeChildren", nullptr, Method(0, 2, 2), RemoveChildrenDefaults},
    {ContainerSetChildIndex, ChildIndexArgs, "setChildIndex", nullptr, Method(2, 2), nullptr},
    {SwapChildren, SwapArgs, "swapChildren", nullptr, Method(2, 2), nullptr},
    {ContainerSwapChildrenAt, IndexPairArgs, "swapChildrenAt", nullptr, Method(2, 2), nullptr},
};
// Adding or dropping a row means changing this number too, so the table cannot change size
// unnoticed.
static_assert(std::size(InstanceMethods) == 20);

ClassTraits* MakeDisplayObjectContainer(VM& vm)
{
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::DisplayObjectContainer>>(
        vm, DisplayObjectContainerInfo, Kind_DisplayObjectContainer);
}

} // namespace

// The size given here must be that of the instance type that MakeDisplayObjectContainer puts into
// its instance traits, and the method table must be the one passed to the class info below.
const TypeInfo DisplayObjectContainerType =
    NativeType(0, "DisplayObjectContainer", "flash.display", &InteractiveObjectType,
               sizeof(instance::DisplayObjectContainer), {}, {}, InstanceMethods);
const ClassInfo DisplayObjectContainerInfo =
    NativeInfo(DisplayObjectContainerType, MakeDisplayObjectContainer, {}, {}, InstanceMethods);

} // namespace Lodestone::Fx::AS3::Classes
