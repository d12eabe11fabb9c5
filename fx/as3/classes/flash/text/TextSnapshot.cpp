// flash.text.TextSnapshot: the static text of a container as one indexed text with selection. A
// script-made snapshot is empty; DisplayObjectContainer.textSnapshot makes filled ones. An end at or
// before the begin names the single character at the begin.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/text/TextClasses.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "render/Font.h"

#include <iterator>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Lets scripts query and select static text by character index. The thunks fetch the native data
// of their receiver through DataOf, convert the arguments and pass the request on; a null data
// pointer or a failed conversion ends them early. ReadRange gives the substring and selection
// methods one rule for begin and end, while the run query passes its numbers on as they are and
// collects the answers through a visitor. Hit test coordinates are multiplied by 20 on the way in,
// and run geometry by 0.05 on the way out.
Fx::StaticTextSnapshotData* DataOf(const Value& self)
{
    auto* s = NativeOf<instance::TextSnapshot>(self);
    return s ? &s->Data : nullptr;
}

// The begin and end arguments; false with an exception pending.
bool ReadRange(unsigned argc, const Value* argv, int32_t& begin, int32_t& end)
{
    // Both are assigned before the first exit, so callers may leave them uninitialized. A call
    // without arguments gives the range 0 to 1.
    begin = end = 0;
    if (argc > 0 && !argv[0].ToInt32(begin)) return false;
    if (argc > 1 && !argv[1].ToInt32(end)) return false;
    // The end is exclusive, so an empty or reversed range is widened to one character: (5, 5) and
    // (5, 2) both become (5, 6). At INT32_MAX adding 1 would overflow, so there the range stays
    // empty.
    if (end <= begin) end = begin == INT32_MAX ? begin : begin + 1;
    return true;
}

// Passes the size along instead of relying on a terminator.
void SetText(VM& vm, Value& result, const String& text)
{
    result.SetString(vm.GetStringManager().CreateStringN(text.ToCStr(), text.GetSize()));
}

void CharCount(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    // The script type is int, so a larger count is held at INT32_MAX instead of turning negative
    // in the cast.
    if (auto* d = DataOf(self)) r.Set(int32_t(d->GetCharCount() > INT32_MAX ? INT32_MAX : d->GetCharCount()));
}

// Sets -1 before anything is read, so a missing object, fewer than three arguments or a failed
// conversion leave that answer in place.
void FindText(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<int32_t> r(vm, result);
    r.Set(-1);
    auto* d = DataOf(self);
    int32_t begin = 0;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!d || argc < 3 || !argv[0].ToInt32(begin) || !ToStringArg(vm, argv[1], text)) return;
    r.Set(int32_t(d->FindText(begin, text.ToCStr(), argv[2].ToBoolean())));
}

void GetSelected(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    int32_t begin, end;
    auto* d = DataOf(self);
    // The range is read only if ReadRange succeeded; on failure its exception is pending and no
    // answer is set.
    if (d && ReadRange(argc, argv, begin, end)) r.Set(d->IsSelected(begin, end));
}

void GetSelectedText(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                     const Value* argv)
{
    auto* d = DataOf(self);
    if (!d) return;
    // A missing flag counts as false, in line with FalseDefault in the method table.
    SetText(vm, result, d->GetSelectedText(argc > 0 && argv[0].ToBoolean()));
}

// Asks for begin up to, but not including, end: getText(4, 4) reaches the data object as 4 to 5
// and names one character.
void GetText(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    int32_t begin, end;
    auto* d = DataOf(self);
    if (!d || !ReadRange(argc, argv, begin, end)) return;
    SetText(vm, result, d->GetSubString(begin, end, argc > 2 && argv[2].ToBoolean()));
}

// Fills one Object per character; the first failure stops the walk.
class RunInfoWriter final : public Fx::StaticTextRunVisitor
{
public:
    // Keeps references only, so the VM and the array must outlive the writer; GetTextRunInfo holds
    // the array in a local value during the walk.
    RunInfoWriter(VM& vm, Object& array) : Vm(vm), Array(array) {}
    void Visit(const Fx::StaticTextRunInfo& info) override
    {
        // Visit returns nothing and so cannot stop its caller; after a failure the remaining calls
        // just do no work.
        if (Failed) return;
        SPtr<Object> o = Vm.MakeObject();
        if (!o)
        {
            Failed = true;
            return;
        }
        Value v;
        v.SetNumber(double(uint32_t(info.Index)));
        Put(*o, "indexInRun", v);
        v.SetBool(info.Selected);
        Put(*o, "selected", v);
        // A run without a font reports an empty name instead of reading through a null pointer.
        v.SetString(Vm.GetStringManager().CreateString(info.Font ? info.Font->GetName() : ""));
        Put(*o, "font", v);
        v.SetNumber(double(float(info.Color)));
        Put(*o, "color", v);
        // Pixels back to the twips the record stores.
        v.SetNumber(double(info.Size) * 20);
        Put(*o, "height", v);
        // The matrix is indexed by row, then column. So b is M[1][0] and c is M[0][1], and the
        // translation sits in column 3; column 2 is not reported.
        const Render::Matrix2x4& m = info.Matrix;
        PutTwips(*o, "matrix_a", m.M[0][0]);
        PutTwips(*o, "matrix_b", m.M[1][0]);
        PutTwips(*o, "matrix_c", m.M[0][1]);
        PutTwips(*o, "matrix_d", m.M[1][1]);
        PutTwips(*o, "matrix_tx", m.M[0][3]);
        PutTwips(*o, "matrix_ty", m.M[1][3]);
        // Corners come top-left, top-right, bottom-right, bottom-left; scripts read them from the
        // bottom-left corner round.
        static constexpr int Order[4] = {3, 2, 1, 0};
        static constexpr const char* Names[4][2] = {{"corner0x", "corner0y"},
                                                    {"corner1x", "corner1y"},
                                                    {"corner2x", "corner2y"},
                                                    {"corner3x", "corner3y"}};
        // With this order corner0x comes from Corners[3] and corner3x from Corners[0].
        for (int i = 0; i < 4; ++i)
        {
            PutTwips(*o, Names[i][0], info.Corners[Order[i]].x);
            PutTwips(*o, Names[i][1], info.Corners[Order[i]].y);
        }
        // Appended only after its properties were added, so the array gets no half-filled object.
        if (!Vm.PushToArray(Array, Value::ConstructObject(o.GetPtr()))) Failed = true;
    }
    bool Failed = false;

private:
    void Put(Object& o, const char* name, const Value& v)
    {
        o.AddDynamicSlotValuePair(Value::ConstructString(Vm.GetStringManager().CreateString(name)), v, 0);
    }
    // Divides by 20 through the factor 0.05: 240 becomes 12.
    void PutTwips(Object& o, const char* name, float twips)
    {
        Value v;
        v.SetNumber(double(twips) * 0.05);
        Put(o, name, v);
    }
    VM& Vm;
    Object& Array;
};

// The result is null until the walk is done, so a failed conversion or array creation returns
// null. The range does not pass through ReadRange: an end at or before the begin reaches the data
// object unchanged, and missing arguments count as 0.
void GetTextRunInfo(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                    const Value* argv)
{
    result.SetNull();
    auto* d = DataOf(self);
    int32_t begin = 0, end = 0;
    if (!d || (argc > 0 && !argv[0].ToInt32(begin)) || (argc > 1 && !argv[1].ToInt32(end))) return;
    Value array;
    if (!vm.MakeArray(array)) return;
    RunInfoWriter writer(vm, *static_cast<Object*>(array.GetObject()));
    d->GetTextRunInfo(&writer, begin, end);
    result = array;
}

// Scripts give pixels and the data object gets twips, so an x of 12.5 is passed as 250. The answer
// is preset to -1, which stays if there is no data or a conversion fails.
void HitTestTextNearPos(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                        const Value* argv)
{
    ThunkResult<double> r(vm, result);
    r.Set(-1);
    auto* d = DataOf(self);
    double x = 0, y = 0, distance = 0;
    if (!d || (argc > 0 && !argv[0].ToNumber(x)) || (argc > 1 && !argv[1].ToNumber(y)) ||
        (argc > 2 && !argv[2].ToNumber(distance)))
        return;
    r.Set(double(d->HitTestTextNearPos(float(x * 20), float(y * 20), float(distance * 20))));
}

void SetSelectColor(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    auto* d = DataOf(self);
    // Yellow, used when the call names no color.
    uint32_t color = 0xFFFF00;
    if (!d || (argc > 0 && !argv[0].ToUInt32(color))) return;
    // Forces the top 8 bits on, so 0x336699 becomes 0xFF336699 and any alpha given by the script
    // is overridden.
    d->SetSelectColor(Render::Color(color | 0xFF000000u));
}

// Range and flag are read before the data object is touched, so a failed conversion leaves the
// selection as it was.
void SetSelected(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    int32_t begin, end;
    auto* d = DataOf(self);
    if (d && ReadRange(argc, argv, begin, end)) d->SetSelected(begin, end, argc > 2 && argv[2].ToBoolean());
}

// In these tables the first entry is the result type and the rest are the arguments in order; the
// two setters that return nothing have a null first entry.
const TypeInfo* const FindTextArgs[] = {&IntType, &IntType, &StringType, &BooleanType};
const TypeInfo* const RangeBoolArgs[] = {&BooleanType, &IntType, &IntType};
const TypeInfo* const SelectedTextArgs[] = {&StringType, &BooleanType};
const TypeInfo* const GetTextArgs[] = {&StringType, &IntType, &IntType, &BooleanType};
const TypeInfo* const RunInfoArgs[] = {&ArrayType, &IntType, &IntType};
const TypeInfo* const HitTestArgs[] = {&NumberType, &NumberType, &NumberType, &NumberType};
const TypeInfo* const SelectColorArgs[] = {nullptr, &UIntType};
const TypeInfo* const SetSelectedArgs[] = {nullptr, &IntType, &IntType, &BooleanType};
// Each default list has one entry, as the methods that use one have a single optional argument at
// the end: Method(2, 3, 1) takes two or three.
constexpr NativeDefault FalseDefault[] = {{AbcConst_False, 0}};
constexpr NativeDefault DistanceDefault[] = {{AbcConst_Double, 0}};
constexpr NativeDefault SelectColorDefault[] = {{AbcConst_UInt, 6}};

constinit const ThunkInfo InstanceMethods[] = {
    {CharCount, IntResult, "charCount", nullptr, Getter(), nullptr},
    {FindText, FindTextArgs, "findText", nullptr, Method(3, 3), nullptr},
    {GetSelected, RangeBoolArgs, "getSelected", nullptr, Method(2, 2), nullptr},
    {GetSelectedText, SelectedTextArgs, "getSelectedText", nullptr, Method(0, 1, 1), FalseDefault},
    {GetText, GetTextArgs, "getText", nullptr, Method(2, 3, 1), FalseDefault},
    {GetTextRunInfo, RunInfoArgs, "getTextRunInfo", nullptr, Method(2, 2), nullptr},
    {HitTestTextNearPos, HitTestArgs, "hitTestTextNearPos", nullptr, Method(2, 3, 1), DistanceDefault},
    {SetSelectColor, SelectColorArgs, "setSelectColor", nullptr, Method(0, 1, 1), SelectColorDefault},
    {SetSelected, SetSelectedArgs, "setSelected", nullptr, Method(3, 3), nullptr},
};
static_assert(std::size(InstanceMethods) == 9);

// The class placed here and the sizeof in TextSnapshotType have to name the same type.
ClassTraits* MakeTextSnapshot(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<instance::TextSnapshot>>(vm, TextSnapshotInfo);
}

} // namespace

const TypeInfo TextSnapshotType = NativeType(0, "TextSnapshot", "flash.text", &ObjectType,
                                             sizeof(instance::TextSnapshot), {}, {}, InstanceMethods);
const ClassInfo TextSnapshotInfo = NativeInfo(TextSnapshotType, MakeTextSnapshot, {}, {}, InstanceMethods);

} // namespace Lodestone::Fx::AS3::Classes
