/*
 * Describes a small set of native classes as constant tables and supplies the C++ bodies behind
 * them. A ClassInfo under Stub joins a TypeInfo to any method and member tables, whose lengths
 * that TypeInfo states. The thunks answer fixed numbers or work on the fields of a
 * BindingsInstance, so a test can tell from a result which body ran. RecorderInstance logs
 * property operations instead of performing them.
 */
#include "StubClasses.h"

#include "fx/as3/vm/VM.h"

#include <cstddef>
#include <new>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;
namespace AS3 = Lodestone::Fx::AS3;

namespace LsTest
{

namespace
{

// Each part is widened to 64 bits before its shift, since a shift done in unsigned would lose
// whatever passes bit 31.
constexpr uint64_t Flags(unsigned accessor, unsigned minArgs, unsigned maxArgs)
{
    return (uint64_t(accessor) << ThunkInfo::AccessorShift) | (uint64_t(minArgs) << ThunkInfo::MinArgsShift) |
           (uint64_t(maxArgs) << ThunkInfo::MaxArgsShift);
}

// The offset fills the low bits unmasked, so it must stay below 1 << BindingShift or it would
// alter the binding kind.
constexpr uint32_t Layout(uint32_t offset, unsigned binding, bool readOnly = false)
{
    return offset | (binding << MemberInfo::BindingShift) |
           (readOnly ? uint32_t(MemberInfo::Flag_ReadOnly) : 0u);
}

// The counts must equal the lengths of the tables in the matching ClassInfo, which are bare
// pointers. Flag_Native is added here, so callers pass only the other flags.
constexpr TypeInfo Type(uint32_t flags, const char* name, const TypeInfo* parent,
                        uint16_t instanceMethods = 0, uint16_t instanceMembers = 0,
                        const TypeInfo* const* interfaces = nullptr, uint16_t size = 0)
{
    return TypeInfo{flags | TypeInfo::Flag_Native,
                    size,
                    0,
                    0,
                    instanceMethods,
                    instanceMembers,
                    0,
                    name,
                    "",
                    parent,
                    interfaces};
}

constexpr ClassInfo Info(const TypeInfo* type, const ThunkInfo* methods = nullptr,
                         const MemberInfo* members = nullptr)
{
    return ClassInfo{type, nullptr, nullptr, nullptr, methods, members};
}

// The cast is unchecked, so thunks that call this belong only in the method table of Bindings.
BindingsInstance& Self(const Value& self)
{
    return *static_cast<BindingsInstance*>(self.GetObject());
}

void Hello(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    result.SetInt(1);
}
void Area(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    result.SetInt(4);
}
// Answers -1 where the body of Square answers 4, so a call that ends in the interface's own method
// shows in the result.
void ShapeArea(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    result.SetInt(-1);
}
void Twice(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetInt(Self(self).I * 2);
}
void Answer(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    result.SetInt(42);
}
// Stores into the field behind "i", so setting "sink" to 21 makes "twice" answer 42. Without
// exactly one argument nothing changes.
void Sink(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (argc == 1) Self(self).I = argv[0].AsInt();
}
void GetLevel(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetInt(Self(self).Level);
}
void SetLevel(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (argc == 1) Self(self).Level = argv[0].AsInt();
}

const TypeInfo ObjectType = Type(TypeInfo::Flag_Dynamic, "Object", nullptr);
const TypeInfo ClassType = Type(0, "Class", &ObjectType);
// Room for the fields of the function objects tests make.
const TypeInfo FunctionType =
    Type(TypeInfo::Flag_Dynamic, "Function", &ObjectType, 0, 0, nullptr, uint16_t(sizeof(Instance) + 64));
const TypeInfo BooleanType = Type(TypeInfo::Flag_Final, "Boolean", &ObjectType);
const TypeInfo IntType = Type(TypeInfo::Flag_Final, "int", &ObjectType);
const TypeInfo UIntType = Type(TypeInfo::Flag_Final, "uint", &ObjectType);
const TypeInfo NumberType = Type(TypeInfo::Flag_Final, "Number", &ObjectType);
const TypeInfo StringType = Type(TypeInfo::Flag_Final, "String", &ObjectType);
const TypeInfo NamespaceType = Type(TypeInfo::Flag_Final, "Namespace", &ObjectType);

// Shared by DynamicThing, SealedThing and Recorder: a row added here needs the method count of 1
// raised in all three types.
const ThunkInfo HelloMethods[] = {{Hello, nullptr, "hello", nullptr, Flags(0, 0, 0), 0}};
const TypeInfo DynamicType = Type(TypeInfo::Flag_Dynamic, "DynamicThing", &ObjectType, 1);
const TypeInfo SealedType = Type(0, "SealedThing", &ObjectType, 1);
const TypeInfo RecorderType =
    Type(TypeInfo::Flag_Dynamic, "Recorder", &ObjectType, 1, 0, nullptr, uint16_t(sizeof(RecorderInstance)));

const ThunkInfo ShapeMethods[] = {{ShapeArea, nullptr, "area", Stub::ShapeNamespaceURI, Flags(0, 0, 0), 0}};
const TypeInfo ShapeType = Type(TypeInfo::Flag_Interface, "IShape", nullptr, 1);
// The null entry ends the list, as Type passes on the pointer without a length.
const TypeInfo* const SquareInterfaces[] = {&ShapeType, nullptr};
const ThunkInfo SquareMethods[] = {{Area, nullptr, "area", nullptr, Flags(0, 0, 0), 0}};
const TypeInfo SquareType = Type(0, "Square", &ObjectType, 1, 0, SquareInterfaces);
const TypeInfo MissingShapeType = Type(TypeInfo::Flag_Interface, "IMissing", nullptr);
const TypeInfo* const ShapelessInterfaces[] = {&MissingShapeType, nullptr};
const TypeInfo ShapelessType = Type(0, "ShapelessSquare", &ObjectType, 1, 0, ShapelessInterfaces);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const uint32_t Offsets[11] = {
    0,
    0, // element 0 of the value array
    uint32_t(offsetof(BindingsInstance, V)),
    uint32_t(offsetof(BindingsInstance, ObjectWord)),
    uint32_t(offsetof(BindingsInstance, Counted)),
    uint32_t(offsetof(BindingsInstance, B)),
    uint32_t(offsetof(BindingsInstance, I)),
    uint32_t(offsetof(BindingsInstance, U)),
    uint32_t(offsetof(BindingsInstance, N)),
    uint32_t(offsetof(BindingsInstance, S)),
    uint32_t(offsetof(BindingsInstance, Text)),
};
#pragma GCC diagnostic pop

// Each row pairs Offsets[k] with kind k; if they disagreed, a field would be read as another type.
// "fixed" repeats the offset and kind of "i", so a write through "i" shows in the read-only
// member.
const MemberInfo BindingsMembers[] = {
    {"arr", nullptr, Layout(Offsets[1], 1), 0},         {"val", nullptr, Layout(Offsets[2], 2), 0},
    {"obj", nullptr, Layout(Offsets[3], 3), 0},         {"counted", nullptr, Layout(Offsets[4], 4), 0},
    {"flag", nullptr, Layout(Offsets[5], 5), 0},        {"i", nullptr, Layout(Offsets[6], 6), 0},
    {"u", nullptr, Layout(Offsets[7], 7), 0},           {"n", nullptr, Layout(Offsets[8], 8), 0},
    {"s", nullptr, Layout(Offsets[9], 9), 0},           {"text", nullptr, Layout(Offsets[10], 10), 0},
    {"fixed", nullptr, Layout(Offsets[6], 6, true), 0},
};
// The two "level" rows form one property, and the accessor bits tell its setter from its getter.
// "answer" has just a getter and "sink" just a setter.
const ThunkInfo BindingsMethods[] = {
    {Twice, nullptr, "twice", nullptr, Flags(0, 0, 0), 0},
    {Answer, nullptr, "answer", nullptr, Flags(ThunkInfo::Accessor_Getter, 0, 0), 0},
    {Sink, nullptr, "sink", nullptr, Flags(ThunkInfo::Accessor_Setter, 1, 1), 0},
    {SetLevel, nullptr, "level", nullptr, Flags(ThunkInfo::Accessor_Setter, 1, 1), 0},
    {GetLevel, nullptr, "level", nullptr, Flags(ThunkInfo::Accessor_Getter, 0, 0), 0},
};
// The counts follow the tables above when rows are added. The size covers the whole C++ object
// because BindingsTraits constructs one in the memory its traits allocate.
const TypeInfo BindingsType =
    Type(0, "Bindings", &ObjectType, uint16_t(std::size(BindingsMethods)),
         uint16_t(std::size(BindingsMembers)), nullptr, uint16_t(sizeof(BindingsInstance)));

constexpr TypeInfo PackagedType(const char* name, const char* package, uint32_t flags = 0)
{
    TypeInfo t = Type(flags, name, &ObjectType);
    t.PkgName = package;
    return t;
}
const TypeInfo PointType = PackagedType("Point", "flash.geom");
const TypeInfo GadgetType = PackagedType("Gadget", "lodestone.fx.gadgets");
const TypeInfo GadgetPointType = PackagedType("Point", "lodestone.fx.gadgets");
const TypeInfo UnregisteredType = PackagedType("Unregistered", "lodestone.fx.gadgets");

// Factory and descriptor refer to each other: Stub::Point holds this function, which hands
// Stub::Point back to be built. The extern declarations in the header make that possible.
ClassTraits* MakePoint(VM& vm)
{
    return BuildNativeClass(vm, Stub::Point);
}

ClassTraits* MakeGadget(VM& vm)
{
    return BuildNativeClass(vm, Stub::Gadget);
}

ClassTraits* MakeGadgetPoint(VM& vm)
{
    return BuildNativeClass(vm, Stub::GadgetPoint);
}

} // namespace

const TypeInfo MovieClipType = {TypeInfo::Flag_Native | TypeInfo::Flag_Dynamic,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                "MovieClip",
                                "flash.display",
                                nullptr,
                                nullptr};

namespace Stub
{
const ClassInfo MovieClip = {&MovieClipType, nullptr, nullptr, nullptr, nullptr, nullptr};
const ClassInfo Point = {&PointType, MakePoint, nullptr, nullptr, nullptr, nullptr};
const ClassInfo Gadget = {&GadgetType, MakeGadget, nullptr, nullptr, nullptr, nullptr};
const ClassInfo Unregistered = {&UnregisteredType, nullptr, nullptr, nullptr, nullptr, nullptr};
const ClassInfo GadgetPoint = {&GadgetPointType, MakeGadgetPoint, nullptr, nullptr, nullptr, nullptr};
// The closing null marks the end, since the header declares the array without a length.
const ClassInfo* const RegistryTable[] = {&Gadget, &GadgetPoint, nullptr};
const ClassInfo Object = Info(&ObjectType);
const ClassInfo ClassClass = Info(&ClassType);
const ClassInfo Function = Info(&FunctionType);
const ClassInfo Boolean = Info(&BooleanType);
const ClassInfo Int = Info(&IntType);
const ClassInfo UInt = Info(&UIntType);
const ClassInfo Number = Info(&NumberType);
const ClassInfo String = Info(&StringType);
const ClassInfo NamespaceClass = Info(&NamespaceType);
const ClassInfo DynamicThing = Info(&DynamicType, HelloMethods);
const ClassInfo SealedThing = Info(&SealedType, HelloMethods);
const ClassInfo Recorder = Info(&RecorderType, HelloMethods);
const ClassInfo IShape = Info(&ShapeType, ShapeMethods);
const ClassInfo Square = Info(&SquareType, SquareMethods);
const ClassInfo ShapelessSquare = Info(&ShapelessType, SquareMethods);
const ClassInfo Bindings = Info(&BindingsType, BindingsMethods, BindingsMembers);
} // namespace Stub

// If no QName is made, the result stays a default Value. SetObject is used and not AdoptObject,
// because q gives up its own reference on return.
Value MakeQName(VM& vm, Namespace* ns, const char* localName)
{
    Value v;
    SPtr<instance::QName> q = instance::QName::Make(vm, vm.GetStringManager().CreateString(localName), ns);
    if (q) v.SetObject(q.GetPtr());
    return v;
}

// Appends one entry, such as "get:hello;" for a read of hello, so Log keeps the order of the
// operations.
void RecorderInstance::Record(const char* op, const Multiname& mn)
{
    Log += op;
    Log += ':';
    Log += GetVM().ValueToString(mn.GetName()).ToCStr();
    Log += ';';
}

// Returning true claims the read whatever the name, so no property shows as missing here.
bool RecorderInstance::GetProperty(const Multiname& mn, Value& result)
{
    Record("get", mn);
    result.SetString(GetVM().GetStringManager().CreateConstString("own"));
    return true;
}

// The value is dropped: a read after a write still answers "own".
bool RecorderInstance::SetProperty(const Multiname& mn, const Value&)
{
    Record("set", mn);
    return true;
}

bool RecorderInstance::DeleteProperty(const Multiname& mn)
{
    Record("delete", mn);
    return true;
}

// Builds its entry without Record, which needs a Multiname; index 3 gives "index:3;".
bool RecorderInstance::GetIndexedValue(Value& result, uint32_t index)
{
    Log += "index:" + std::to_string(index) + ";";
    result.SetString(GetVM().GetStringManager().CreateConstString("own"));
    return true;
}

bool RecorderInstance::GetDescendants(AS3::Object&, const Multiname& mn)
{
    Record("descendants", mn);
    return true;
}

// kind must be 0 to 10, as it indexes the array unchecked. For kind 1 the answer is an element
// index, not a byte offset.
uint32_t BindingsOffset(int kind)
{
    return Offsets[kind];
}

BindingsInstance::BindingsInstance(InstanceTraits& traits) : Instance(traits) {}

// ObjectWord and S are raw, so their references are dropped by hand; Array, V and Counted are left
// to their own destructors.
BindingsInstance::~BindingsInstance()
{
    // With bit 0 set nothing is released and the bit is just cleared. Otherwise both low bits are
    // masked off to get the pointer, and a zero word gives null and is skipped.
    if (ObjectWord & 1)
        ObjectWord &= ~uintptr_t(1);
    else if (auto* p = reinterpret_cast<GcObject*>(ObjectWord & ~uintptr_t(3)))
        p->Release();
    if (S) S->Release();
}

void BindingsInstance::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    for (Value& v : Array)
        v.ForEachChild_GC(collector, visitor);
    V.ForEachChild_GC(collector, visitor);
    // The visitor gets the address of the field itself, not of a copy, so it can change the word
    // in place. Words with bit 1 set are passed over.
    if (ObjectWord && !(ObjectWord & 2)) visitor(collector, reinterpret_cast<GcObject**>(&ObjectWord));
    Counted.Visit(collector, visitor);
}

} // namespace LsTest
