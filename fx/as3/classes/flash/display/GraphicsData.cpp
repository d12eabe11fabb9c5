// The graphics data classes, their interfaces and constants, and drawGraphicsData's replay.
#include "fx/as3/classes/flash/display/GraphicsData.h"

#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/Vector.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/Graphics.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/vm/Traits.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace Lodestone::Fx::AS3
{

namespace
{

// The sizes are compared before the bytes, so a longer string with the same start fails: "rgba"
// has 4 bytes and never matches "rgb" with 3. The test is case-sensitive, and a null node matches
// nothing.
bool NodeIs(const ASStringNode* node, const char* text)
{
    const size_t n = std::strlen(text);
    return node && node->ByteSize == n && std::memcmp(node->pText, text, n) == 0;
}

bool NodeIsOneOf(const ASStringNode* node, std::initializer_list<const char*> texts)
{
    for (const char* text : texts)
        if (NodeIs(node, text)) return true;
    return false;
}

// The object a raw argument holds, null for anything else.
SPtr<Object> ObjectArg(const Value& v)
{
    return SPtr<Object>(Classes::ObjectOf(v));
}

// A null node becomes the string manager's null string, so the result is a string value in both
// cases. The const_cast is there because SetStringNode takes a mutable node.
Value TextValue(VM& vm, const ASStringNode* node)
{
    Value v;
    if (node)
        v.SetStringNode(const_cast<ASStringNode*>(node));
    else
        v.SetString(vm.GetStringManager().CreateNullString());
    return v;
}

} // namespace

namespace instance
{

// Wraps the literal in an ASString and hands it to the overload below, so the reference counting
// is done in one place.
void GraphicsDataRecord::SetText(ASStringNode*& field, const char* text)
{
    SetText(field, GetVM().GetStringManager().CreateConstString(text));
}

// The field owns one reference to its node. It must already hold null or an owned node, because
// the old value is released here.
void GraphicsDataRecord::SetText(ASStringNode*& field, const ASString& text)
{
    ASStringNode* node = text.GetNode();
    // The new node gains its reference before the old one is released. If both are the same node,
    // releasing first could drop the last reference and store a freed node.
    if (node) node->AddRef();
    ReleaseText(field);
    field = node;
}

// Setting the field to null makes a second call harmless and lets SetText reuse the field.
void GraphicsDataRecord::ReleaseText(ASStringNode*& field)
{
    if (field) field->Release();
    field = nullptr;
}

// Returns true only when the text was converted, stored and found in accepted; callers stop
// reading their arguments on false. For example, "Radial" for a gradient type converts but matches
// neither "linear" nor "radial", so it raises 2008.
bool GraphicsDataRecord::SetCheckedText(ASStringNode*& field, const Value& v,
                                        std::initializer_list<const char*> accepted)
{
    ASString text = GetVM().GetStringManager().CreateEmptyString();
    // A failed conversion leaves the field as it was and adds no 2008 of its own.
    if (!v.ToString(text)) return false;
    SetText(field, text);
    if (NodeIsOneOf(field, accepted)) return true;
    Classes::ThrowArgumentError(GetVM(), 2008);
    return false;
}

// Shows the collector the object references this instance holds. A new SPtr<Object> field has to
// be visited here too, or cycles through it stay unseen by the collector. The flags hold no
// objects and need no visit.
void GraphicsBitmapFill::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    BitmapData.Visit(collector, visitor);
    Matrix.Visit(collector, visitor);
}

void GraphicsBitmapFill::AS3Constructor(unsigned argc, const Value* argv)
{
    // More than four arguments set nothing and raise nothing.
    if (argc > 4) return;
    // Any object is taken without a type test, and a value that is no object gives null. What can
    // be drawn is decided at replay, where BeginBitmapFill treats an unsuitable object as nothing
    // to draw.
    if (argc > 0) BitmapData = ObjectArg(argv[0]);
    if (argc > 1) Matrix = ObjectArg(argv[1]);
    if (argc > 2) Repeat = argv[2].ToBoolean();
    if (argc > 3) Smooth = argv[3].ToBoolean();
}

// The defaults are set here as well as in AS3Constructor, so the string fields hold valid nodes
// even before script arguments are read.
GraphicsGradientFill::GraphicsGradientFill(InstanceTraits& traits) : GraphicsDataRecord(traits)
{
    SetDefaults();
}

// The string fields are raw counted pointers and need releasing by hand; the SPtr fields release
// themselves.
GraphicsGradientFill::~GraphicsGradientFill()
{
    for (ASStringNode** field : {&Type, &SpreadMethod, &InterpolationMethod})
        ReleaseText(*field);
}

// May run more than once on the same instance: SetText releases the earlier string, and the object
// fields drop what they held.
void GraphicsGradientFill::SetDefaults()
{
    SetText(Type, "linear");
    Colors = Alphas = Ratios = Matrix = SPtr<Object>();
    SetText(SpreadMethod, "pad");
    SetText(InterpolationMethod, "rgb");
    FocalPointRatio = 0;
}

void GraphicsGradientFill::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    for (SPtr<Object>* field : {&Colors, &Alphas, &Ratios, &Matrix})
        field->Visit(collector, visitor);
}

// Arguments are read in order and reading stops at the first refused one, so earlier fields keep
// their new values and later ones stay at the defaults. With ("radial", 5), Type becomes "radial",
// 5 is no Array and raises 1034, and Alphas, Ratios and the rest are left alone. Arguments after
// the eighth are ignored.
void GraphicsGradientFill::AS3Constructor(unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    SetDefaults();
    // Stores argument i when it is an Array and clears the field when it is nothing; any other
    // value raises 1034 and returns false. The field refers to the script's own array, so changes
    // made to it before the replay are seen then.
    auto arrayField = [&](SPtr<Object>& field, unsigned i)
    {
        if (Classes::IsNothing(argv[i]))
            field = SPtr<Object>();
        else if (Classes::AsArray(argv[i]))
            field = ObjectArg(argv[i]);
        else
        {
            Classes::ThrowArgumentError(vm, 1034);
            return false;
        }
        return true;
    };
    // A string is stored before it is tested: a refused one stays in its field.
    if (argc > 0 && !SetCheckedText(Type, argv[0], {"linear", "radial"})) return;
    if (argc > 1 && !arrayField(Colors, 1)) return;
    if (argc > 2 && !arrayField(Alphas, 2)) return;
    if (argc > 3 && !arrayField(Ratios, 3)) return;
    if (argc > 4) Matrix = ObjectArg(argv[4]);
    if (argc > 5 && !SetCheckedText(SpreadMethod, argv[5], {"pad", "reflect", "repeat"})) return;
    if (argc > 6 && !SetCheckedText(InterpolationMethod, argv[6], {"rgb", "linearRGB"})) return;
    // This is the last argument, so a failed conversion has no later step to stop and its result
    // is dropped.
    if (argc > 7) (void)argv[7].ToNumber(FocalPointRatio);
}

// Fills the array in the order of beginGradientFill's arguments, which is also the order
// AS3Constructor reads them. The replay passes it on as raw arguments, so swapping two entries
// here would put, say, the ratios where the alphas are expected.
void GraphicsGradientFill::GetArguments(Value (&args)[8]) const
{
    VM& vm = GetVM();
    args[0] = TextValue(vm, Type);
    args[1].SetObject(Colors.GetPtr());
    args[2].SetObject(Alphas.GetPtr());
    args[3].SetObject(Ratios.GetPtr());
    args[4].SetObject(Matrix.GetPtr());
    args[5] = TextValue(vm, SpreadMethod);
    args[6] = TextValue(vm, InterpolationMethod);
    args[7].SetNumber(FocalPointRatio);
}

// Commands and Data are not created here. PathVector makes each one when a drawing method first
// needs it.
GraphicsPath::GraphicsPath(InstanceTraits& traits) : GraphicsDataRecord(traits)
{
    SetText(Winding, "evenOdd");
}

GraphicsPath::~GraphicsPath()
{
    ReleaseText(Winding);
}

// Stores the text without testing it; the script setter in PathMethods checks it before calling.
void GraphicsPath::SetWinding(const ASString& text)
{
    SetText(Winding, text);
}

void GraphicsPath::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    Commands.Visit(collector, visitor);
    Data.Visit(collector, visitor);
}

void GraphicsPath::AS3Constructor(unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    // Too many arguments are refused before any field is touched, unlike GraphicsBitmapFill, which
    // ignores such a call in silence.
    if (argc >= 4) return Classes::ThrowArgumentError(vm, 1063);
    // The vectors are told by their native traits: a script class may take the vector classes' names.
    if (argc > 0)
    {
        // Null is accepted and leaves the field without a vector. Anything else must be a vector
        // of int, so a vector of Number given as commands raises 1034.
        if (!Classes::IsNothing(argv[0]) && !Classes::AsVector<int32_t>(argv[0]))
            return Classes::ThrowArgumentError(vm, 1034);
        Commands = ObjectArg(argv[0]);
    }
    if (argc > 1)
    {
        if (!Classes::IsNothing(argv[1]) && !Classes::AsVector<double>(argv[1]))
            return Classes::ThrowArgumentError(vm, 1034);
        Data = ObjectArg(argv[1]);
    }
    // A bad winding raises 2008 here through SetCheckedText, while the winding property's setter
    // raises 2015 for the same text.
    if (argc > 2) (void)SetCheckedText(Winding, argv[2], {"evenOdd", "nonZero"});
}

// A color that cannot be converted ends the call, so the alpha argument is not read.
void GraphicsSolidFill::AS3Constructor(unsigned argc, const Value* argv)
{
    if (argc > 0 && !argv[0].ToUInt32(Color)) return;
    if (argc > 1) (void)argv[1].ToNumber(Alpha);
}

// These three texts are what a stroke made without arguments passes to lineStyle; each is also in
// the accepted list AS3Constructor uses for its field.
GraphicsStroke::GraphicsStroke(InstanceTraits& traits) : GraphicsDataRecord(traits)
{
    SetText(ScaleMode, "normal");
    SetText(Caps, "none");
    SetText(Joints, "round");
}

GraphicsStroke::~GraphicsStroke()
{
    for (ASStringNode** field : {&ScaleMode, &Caps, &Joints})
        ReleaseText(*field);
}

void GraphicsStroke::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    Fill.Visit(collector, visitor);
}

// Reads the arguments in lineStyle's order without color and alpha, which come from the fill
// instead. The first failure stops the rest, so a refused joints text leaves MiterLimit and Fill
// unchanged.
void GraphicsStroke::AS3Constructor(unsigned argc, const Value* argv)
{
    if (argc > 0 && !argv[0].ToNumber(Thickness)) return;
    if (argc > 1) PixelHinting = argv[1].ToBoolean();
    if (argc > 2 && !SetCheckedText(ScaleMode, argv[2], {"normal", "none", "vertical", "horizontal"})) return;
    if (argc > 3 && !SetCheckedText(Caps, argv[3], {"none", "round", "square"})) return;
    if (argc > 4 && !SetCheckedText(Joints, argv[4], {"bevel", "miter", "round"})) return;
    if (argc > 5 && !argv[5].ToNumber(MiterLimit)) return;
    // Any object is stored. ReplayStroke later finds out by its native class whether it is a fill
    // it can use.
    if (argc > 6) Fill = ObjectArg(argv[6]);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;

// Matches by the native C++ class and not by the script class name. Gives null for a value that
// holds no object or an object of another class, so callers can use it as the test itself.
template <class T>
T* RecordOf(const Value& v)
{
    return dynamic_cast<T*>(ObjectOf(v));
}

// ---- GraphicsPath's members

// The path's vector of T, made empty on first use when the field is null; null with ArgumentError
// 1034 when the field holds something else.
template <class T>
instance::TypedVector<T>* PathVector(VM& vm, SPtr<Object>& field, const TypeInfo& type)
{
    // A null field is normal for a path built without arguments, so it is filled and not refused.
    if (!field)
    {
        Value made;
        if (!vm.ConstructByTypeInfo(made, type, 0, nullptr) || !AsVector<T>(made))
        {
            // Null is returned only with an exception pending: if construction failed without
            // raising one, a memory error is raised here. Append relies on this and just returns.
            if (!vm.IsException()) ThrowMemoryError(vm);
            return nullptr;
        }
        field = SPtr<Object>(ObjectOf(made));
    }
    Value held;
    held.SetObject(field.GetPtr());
    // The type is tested on each call, because the field is a plain SPtr<Object> that PathFields
    // also exposes by its offset.
    instance::TypedVector<T>* v = AsVector<T>(held);
    if (!v) ThrowArgumentError(vm, 1034);
    return v;
}

// Appends the command, then the numbers, by the vectors' own rule (a fixed vector refuses).
template <int32_t Command, unsigned Count>
void Append(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    // Command is the code from GraphicsPathCommand and Count is how many numbers go with it. For
    // example, curveTo(1, 2, 3, 4) is Append<3, 4>: it adds 3 to the commands and 1, 2, 3, 4 to
    // the data.
    auto* path = RecordOf<instance::GraphicsPath>(self);
    if (!path) return;
    instance::TypedVector<int32_t>* commands = PathVector<int32_t>(vm, path->Commands, VectorIntType);
    // When the commands vector refuses the push, the call ends before the data vector is fetched
    // or made.
    if (!commands || !commands->GetStore().PushBack(Command)) return;
    instance::TypedVector<double>* data = PathVector<double>(vm, path->Data, VectorDoubleType);
    if (!data) return;
    // argc is not tested here, so Count must equal the argument count given to Method in the
    // PathMethods entry, as in Append<6, 6> with Method(6, 6).
    for (unsigned i = 0; i < Count; ++i)
    {
        // Starting from NaN means d has a defined value even if the conversion writes nothing.
        double d = std::nan("");
        (void)argv[i].ToNumber(d);
        if (!data->GetStore().PushBack(d)) return;
    }
}

// When self is not a GraphicsPath, the result is left untouched.
void GetWinding(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    if (auto* path = RecordOf<instance::GraphicsPath>(self)) result = TextValue(vm, path->GetWinding());
}

// The text is tested before it is stored, so a refused value leaves the old winding in place. A
// null string matches neither name and raises 2015 as well.
void SetWinding(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    auto* path = RecordOf<instance::GraphicsPath>(self);
    if (!path) return;
    const ASString text = ConvertArg<ASString>(vm, argv[0]);
    if (!NodeIs(text.GetNode(), "evenOdd") && !NodeIs(text.GetNode(), "nonZero"))
        return ThrowArgumentError(vm, 2015);
    path->SetWinding(text);
}

// The leading null entry is not an argument: the arguments start at index 1, so Numbers2 describes
// two numbers with three entries.
const TypeInfo* const Numbers2[] = {nullptr, &NumberType, &NumberType};
const TypeInfo* const Numbers4[] = {nullptr, &NumberType, &NumberType, &NumberType, &NumberType};
const TypeInfo* const Numbers6[] = {nullptr,     &NumberType, &NumberType, &NumberType,
                                    &NumberType, &NumberType, &NumberType};

// The first template argument of Append must agree with the codes in PathCommandClass, since both
// describe the same commands vector: lineTo adds 2, the value of LINE_TO.
constinit const ThunkInfo PathMethods[] = {
    {GetWinding, StringResult, "winding", nullptr, Getter(), nullptr},
    {SetWinding, StringArg, "winding", nullptr, Setter(), nullptr},
    {Append<6, 6>, Numbers6, "cubicCurveTo", nullptr, Method(6, 6), nullptr},
    {Append<3, 4>, Numbers4, "curveTo", nullptr, Method(4, 4), nullptr},
    {Append<2, 2>, Numbers2, "lineTo", nullptr, Method(2, 2), nullptr},
    {Append<1, 2>, Numbers2, "moveTo", nullptr, Method(2, 2), nullptr},
    {Append<5, 2>, Numbers2, "wideLineTo", nullptr, Method(2, 2), nullptr},
    {Append<4, 2>, Numbers2, "wideMoveTo", nullptr, Method(2, 2), nullptr},
};

// ---- fields

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
using instance::GraphicsBitmapFill;
using instance::GraphicsGradientFill;
using instance::GraphicsPath;
using instance::GraphicsSolidFill;
using instance::GraphicsStroke;
constexpr unsigned ObjectField = SlotInfo::BT_ObjectCpp;

// Each entry ties a script name to a byte offset and a storage tag. offsetof carries no type, so a
// field whose C++ type changes needs its tag changed here too.
const MemberInfo BitmapFillFields[] = {
    {"bitmapData", nullptr, MemberLayout(offsetof(GraphicsBitmapFill, BitmapData), ObjectField), 0},
    {"matrix", nullptr, MemberLayout(offsetof(GraphicsBitmapFill, Matrix), ObjectField), 0},
    {"repeat", nullptr, MemberLayout(offsetof(GraphicsBitmapFill, Repeat), SlotInfo::BT_Boolean), 0},
    {"smooth", nullptr, MemberLayout(offsetof(GraphicsBitmapFill, Smooth), SlotInfo::BT_Boolean), 0},
};
// The texts are raw string nodes with the BT_String tag, while the arrays and the matrix are SPtr
// fields with the object tag.
const MemberInfo GradientFillFields[] = {
    {"alphas", nullptr, MemberLayout(offsetof(GraphicsGradientFill, Alphas), ObjectField), 0},
    {"colors", nullptr, MemberLayout(offsetof(GraphicsGradientFill, Colors), ObjectField), 0},
    {"focalPointRatio", nullptr,
     MemberLayout(offsetof(GraphicsGradientFill, FocalPointRatio), SlotInfo::BT_Number), 0},
    {"interpolationMethod", nullptr,
     MemberLayout(offsetof(GraphicsGradientFill, InterpolationMethod), SlotInfo::BT_String), 0},
    {"matrix", nullptr, MemberLayout(offsetof(GraphicsGradientFill, Matrix), ObjectField), 0},
    {"ratios", nullptr, MemberLayout(offsetof(GraphicsGradientFill, Ratios), ObjectField), 0},
    {"spreadMethod", nullptr, MemberLayout(offsetof(GraphicsGradientFill, SpreadMethod), SlotInfo::BT_String),
     0},
    {"type", nullptr, MemberLayout(offsetof(GraphicsGradientFill, Type), SlotInfo::BT_String), 0},
};
// winding is left out because it goes through the getter and setter in PathMethods, which check
// the text.
const MemberInfo PathFields[] = {
    {"commands", nullptr, MemberLayout(offsetof(GraphicsPath, Commands), ObjectField), 0},
    {"data", nullptr, MemberLayout(offsetof(GraphicsPath, Data), ObjectField), 0},
};
const MemberInfo SolidFillFields[] = {
    {"alpha", nullptr, MemberLayout(offsetof(GraphicsSolidFill, Alpha), SlotInfo::BT_Number), 0},
    {"color", nullptr, MemberLayout(offsetof(GraphicsSolidFill, Color), SlotInfo::BT_UInt), 0},
};
const MemberInfo StrokeFields[] = {
    {"caps", nullptr, MemberLayout(offsetof(GraphicsStroke, Caps), SlotInfo::BT_String), 0},
    {"fill", nullptr, MemberLayout(offsetof(GraphicsStroke, Fill), ObjectField), 0},
    {"joints", nullptr, MemberLayout(offsetof(GraphicsStroke, Joints), SlotInfo::BT_String), 0},
    {"miterLimit", nullptr, MemberLayout(offsetof(GraphicsStroke, MiterLimit), SlotInfo::BT_Number), 0},
    {"pixelHinting", nullptr, MemberLayout(offsetof(GraphicsStroke, PixelHinting), SlotInfo::BT_Boolean), 0},
    {"scaleMode", nullptr, MemberLayout(offsetof(GraphicsStroke, ScaleMode), SlotInfo::BT_String), 0},
    {"thickness", nullptr, MemberLayout(offsetof(GraphicsStroke, Thickness), SlotInfo::BT_Number), 0},
};

// GraphicsPathCommand's int constants.
class PathCommandClass final : public NativeClass
{
public:
    using NativeClass::NativeClass;
    // Storage for the constants inside the class object. Each element equals its own index, so
    // Code(i) names the slot that holds i.
    int32_t Codes[7] = {0, 1, 2, 3, 4, 5, 6};
};
// Gives the layout of element i by adding i times 4 bytes to the array's offset. Code(3), used for
// CURVE_TO, points 12 bytes into Codes, where the value 3 is.
constexpr uint32_t Code(int i)
{
    return MemberLayout(uint32_t(offsetof(PathCommandClass, Codes) + size_t(i) * sizeof(int32_t)),
                        SlotInfo::BT_Int, true);
}
const MemberInfo PathCommandMembers[] = {
    {"CUBIC_CURVE_TO", nullptr, Code(6), 0}, {"CURVE_TO", nullptr, Code(3), 0},
    {"LINE_TO", nullptr, Code(2), 0},        {"MOVE_TO", nullptr, Code(1), 0},
    {"NO_OP", nullptr, Code(0), 0},          {"WIDE_LINE_TO", nullptr, Code(5), 0},
    {"WIDE_MOVE_TO", nullptr, Code(4), 0},
};
#pragma GCC diagnostic pop

// This one table feeds both the member list and the class that MakePathWinding builds. Its texts
// must stay the same as those SetWinding and GraphicsPath's constructor accept.
inline constexpr std::array<ConstantText, 2> WindingConstants = {{
    {"EVEN_ODD", "evenOdd"},
    {"NON_ZERO", "nonZero"},
}};
constexpr auto WindingMembers = TextConstantMembers<WindingConstants>();

// ---- factories

template <class T, const ClassInfo& Info>
ClassTraits* MakeDataClass(VM& vm)
{
    // Info is a template parameter so that each data class gets a plain function of its own to put
    // in its ClassInfo, with instances of the native type T.
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<T>>(vm, Info);
}
template <const ClassInfo& Info>
ClassTraits* MakeInterface(VM& vm)
{
    return MakeNativeClass(vm, Info);
}
ClassTraits* MakePathCommand(VM& vm)
{
    return MakeNativeClass<PathCommandClass>(vm, GraphicsPathCommandInfo);
}
ClassTraits* MakePathWinding(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<WindingConstants>>(vm, GraphicsPathWindingInfo);
}

// GraphicsBitmapFill declares IGraphicsPath, so a script's type test does not take it for a fill.
constexpr const TypeInfo* PathInterfaces[] = {&IGraphicsPathType, &IGraphicsDataType, nullptr};
// The list ends with a null entry. These interfaces matter to script type tests only; the replay
// goes by native class and does not consult them.
constexpr const TypeInfo* FillInterfaces[] = {&IGraphicsFillType, &IGraphicsDataType, nullptr};

// Holds what the data classes share: final, in flash.display, derived from Object. Only
// GraphicsPath passes methods; the others consist of fields alone.
constexpr TypeInfo DataType(const char* name, size_t size, Members fields, const TypeInfo* const* interfaces,
                            Thunks methods = {})
{
    return NativeType(TypeInfo::Flag_Final, name, "flash.display", &ObjectType, size, {}, {}, methods, fields,
                      interfaces);
}

// ---- replay

const char BitmapStrokeText[] = "The method GraphicsStroke w/GraphicsBitmapFill is not implemented\n";

// Sends the line style a stroke describes, chosen by the native class of its fill. The stroke
// itself must be kept alive by the caller, as ReplayGraphicsData does with its held element.
void ReplayStroke(VM& vm, GraphicsTarget& t, const instance::GraphicsStroke& stroke)
{
    // Held: the replay below may run script that replaces the field.
    const Value fill = HoldValue(Value::ConstructObject(stroke.Fill.GetPtr()));
    if (RecordOf<instance::GraphicsBitmapFill>(fill))
        vm.Output(2, BitmapStrokeText, sizeof(BitmapStrokeText) - 1);
    else if (auto* gradient = RecordOf<instance::GraphicsGradientFill>(fill))
    {
        // The size has to be 8, because GetArguments takes a reference to an array of exactly that
        // length.
        Value args[8];
        gradient->GetArguments(args);
        GraphicsDrawing::LineGradient(vm, t, 8, args);
    }
    else if (auto* solid = RecordOf<instance::GraphicsSolidFill>(fill))
    {
        // Follows lineStyle's argument order: the stroke gives width, hinting, scale mode, caps,
        // joints and miter limit, while the fill gives color and alpha. Going through LineStyle
        // with raw values means the texts are judged as in a script's own call.
        Value args[8];
        args[0].SetNumber(stroke.Thickness);
        args[1].SetUInt32(solid->Color);
        args[2].SetNumber(solid->Alpha);
        args[3].SetBool(stroke.PixelHinting != 0);
        args[4] = TextValue(vm, stroke.ScaleMode);
        args[5] = TextValue(vm, stroke.Caps);
        args[6] = TextValue(vm, stroke.Joints);
        args[7].SetNumber(stroke.MiterLimit);
        GraphicsDrawing::LineStyle(vm, t, 8, args);
    }
    // A GraphicsEndFill, another kind of object or null: no line change.
}

} // namespace

// An interface has no base type and lists no members here; it exists so that type tests and the
// interface lists above can refer to it.
const TypeInfo IGraphicsDataType =
    NativeType(TypeInfo::Flag_Interface, "IGraphicsData", "flash.display", nullptr, sizeof(Instance));
// The object names itself as a template argument of its own initializer. That works because only
// its address is needed, not its value.
const ClassInfo IGraphicsDataInfo = NativeInfo(IGraphicsDataType, MakeInterface<IGraphicsDataInfo>);
const TypeInfo IGraphicsFillType =
    NativeType(TypeInfo::Flag_Interface, "IGraphicsFill", "flash.display", nullptr, sizeof(Instance));
const ClassInfo IGraphicsFillInfo = NativeInfo(IGraphicsFillType, MakeInterface<IGraphicsFillInfo>);
const TypeInfo IGraphicsPathType =
    NativeType(TypeInfo::Flag_Interface, "IGraphicsPath", "flash.display", nullptr, sizeof(Instance));
const ClassInfo IGraphicsPathInfo = NativeInfo(IGraphicsPathType, MakeInterface<IGraphicsPathInfo>);

const TypeInfo GraphicsBitmapFillType =
    DataType("GraphicsBitmapFill", sizeof(GraphicsBitmapFill), BitmapFillFields, PathInterfaces);
const ClassInfo GraphicsBitmapFillInfo =
    NativeInfo(GraphicsBitmapFillType, MakeDataClass<GraphicsBitmapFill, GraphicsBitmapFillInfo>, {}, {}, {},
               BitmapFillFields);
// It has no fields: its presence in the list is the whole message, and the replay answers it with
// EndFill.
const TypeInfo GraphicsEndFillType =
    DataType("GraphicsEndFill", sizeof(instance::GraphicsEndFill), {}, FillInterfaces);
const ClassInfo GraphicsEndFillInfo =
    NativeInfo(GraphicsEndFillType, MakeDataClass<instance::GraphicsEndFill, GraphicsEndFillInfo>);
const TypeInfo GraphicsGradientFillType =
    DataType("GraphicsGradientFill", sizeof(GraphicsGradientFill), GradientFillFields, FillInterfaces);
const ClassInfo GraphicsGradientFillInfo =
    NativeInfo(GraphicsGradientFillType, MakeDataClass<GraphicsGradientFill, GraphicsGradientFillInfo>, {},
               {}, {}, GradientFillFields);
// The methods and fields are given to both the type and the class info below, so a new member has
// to reach both through these shared tables.
const TypeInfo GraphicsPathType =
    DataType("GraphicsPath", sizeof(GraphicsPath), PathFields, PathInterfaces, PathMethods);
const ClassInfo GraphicsPathInfo = NativeInfo(GraphicsPathType, MakeDataClass<GraphicsPath, GraphicsPathInfo>,
                                              {}, {}, PathMethods, PathFields);
const TypeInfo GraphicsSolidFillType =
    DataType("GraphicsSolidFill", sizeof(GraphicsSolidFill), SolidFillFields, FillInterfaces);
const ClassInfo GraphicsSolidFillInfo =
    NativeInfo(GraphicsSolidFillType, MakeDataClass<GraphicsSolidFill, GraphicsSolidFillInfo>, {}, {}, {},
               SolidFillFields);
const TypeInfo GraphicsStrokeType =
    DataType("GraphicsStroke", sizeof(GraphicsStroke), StrokeFields, PathInterfaces);
const ClassInfo GraphicsStrokeInfo = NativeInfo(
    GraphicsStrokeType, MakeDataClass<GraphicsStroke, GraphicsStrokeInfo>, {}, {}, {}, StrokeFields);

// The constants go in an earlier slot than the one DataType uses for instance fields, because
// their storage is in PathCommandClass. Instances therefore need no more than the size of
// Instance.
const TypeInfo GraphicsPathCommandType =
    NativeType(TypeInfo::Flag_Final, "GraphicsPathCommand", "flash.display", &ObjectType, sizeof(Instance),
               {}, PathCommandMembers);
const ClassInfo GraphicsPathCommandInfo =
    NativeInfo(GraphicsPathCommandType, MakePathCommand, {}, PathCommandMembers);
const TypeInfo GraphicsPathWindingType =
    NativeType(TypeInfo::Flag_Final, "GraphicsPathWinding", "flash.display", &ObjectType, sizeof(Instance),
               {}, WindingMembers);
const ClassInfo GraphicsPathWindingInfo =
    NativeInfo(GraphicsPathWindingType, MakePathWinding, {}, WindingMembers);

// Replays a Vector of objects in order on t. Null raises 2007 and any other kind of value 1034,
// both before anything is drawn.
void ReplayGraphicsData(VM& vm, GraphicsTarget& t, const Value& list)
{
    if (IsNothing(list)) return ThrowArgumentError(vm, 2007);
    instance::TypedVector<Value>* vector = AsVector<Value>(list);
    if (!vector) return ThrowArgumentError(vm, 1034);
    // Held, with each element: replayed conversions may run script that changes the vector.
    const Value holdList = HoldValue(list);
    // Records whether a closing EndFill is still owed. A solid fill followed by a path gives
    // BeginFill, DrawPath and a final EndFill; with a GraphicsEndFill as third element, EndFill is
    // sent for that element and not again at the end.
    bool fillOpen = false;
    // The length is read again on each pass, so a vector that script shortens during the replay is
    // not read past its end.
    for (uint64_t i = 0; i < vector->GetStore().GetLength(); ++i)
    {
        // A null element or an object of another class matches none of the tests below and is
        // skipped without an error.
        const Value element = HoldValue(vector->GetStore().At(i));
        // Every class is tested in turn, not only the first that matches.
        if (auto* bitmap = RecordOf<instance::GraphicsBitmapFill>(element))
        {
            Value data, matrix;
            data.SetObject(bitmap->BitmapData.GetPtr());
            matrix.SetObject(bitmap->Matrix.GetPtr());
            GraphicsDrawing::BeginBitmapFill(t, data, matrix, bitmap->Repeat != 0, bitmap->Smooth != 0);
            fillOpen = true;
        }
        if (RecordOf<instance::GraphicsEndFill>(element))
        {
            GraphicsDrawing::EndFill(t);
            fillOpen = false;
        }
        if (auto* gradient = RecordOf<instance::GraphicsGradientFill>(element))
        {
            // The gradient is sent as beginGradientFill's raw arguments, so its arrays and texts
            // are converted and checked there, possibly by running script.
            Value args[8];
            gradient->GetArguments(args);
            GraphicsDrawing::GradientFill(vm, t, 8, args);
            fillOpen = true;
        }
        if (auto* path = RecordOf<instance::GraphicsPath>(element))
        {
            // A path without vectors is valid and draws nothing.
            if (path->Commands && path->Data)
            {
                Value commands, data;
                commands.SetObject(path->Commands.GetPtr());
                data.SetObject(path->Data.GetPtr());
                GraphicsDrawing::DrawPath(vm, t, commands, data);
            }
            // Set even when the path had no vectors or no fill came before it, so a list holding
            // only a path still ends with EndFill.
            fillOpen = true;
        }
        if (auto* solid = RecordOf<instance::GraphicsSolidFill>(element))
        {
            // The color and alpha are already native numbers, so no conversion is needed and no
            // script can run here.
            GraphicsDrawing::BeginFill(t, solid->Color, solid->Alpha);
            fillOpen = true;
        }
        // A stroke changes only the line, so fillOpen is left as it is.
        if (auto* stroke = RecordOf<instance::GraphicsStroke>(element)) ReplayStroke(vm, t, *stroke);
        // Errors raised by any of the replayed calls are caught here once per element. The
        // remaining elements and the closing EndFill are then not sent.
        if (vm.IsException()) return;
    }
    if (fillOpen) GraphicsDrawing::EndFill(t);
}

} // namespace Classes

} // namespace Lodestone::Fx::AS3
