// flash.text.TextFormat, a passive record of eighteen attributes, and its two conversions to and
// from the text engine's character and paragraph formats; flash.text.TextLineMetrics.
#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/NumberConversions.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/text/TextClasses.h"
#include "fx/as3/vm/ValueStack.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace Lodestone::Fx::AS3
{

namespace instance
{

namespace
{

using RenderTextFormat = Render::Text::TextFormat;
using Render::Text::ParagraphFormat;

// Holds text attributes as script values and converts most of them only when they are applied to
// the engine. Scripts fill the slots through the constructor or the getter and setter thunks;
// GetTextAndParagraphFormat then converts each set slot and passes it on, while
// SetTextAndParagraphFormat rebuilds the slots from the engine's formats. Absence is written as
// null, or as a null string in string slots, and an absent attribute leaves the engine's value
// alone. The tables at the end bind this to the VM, together with a second class made of six plain
// number fields.
constexpr int32_t MaxIndent = 720; // pixels
// The limit applies before the multiplication by 20, so the largest size passed on is 127 * 20 =
// 2540, which fits the uint16_t it is cast to.
constexpr int32_t MaxSizePoints = 127;

// Limits v to lo..hi, both ends included; lo must not exceed hi. Clamp(900, 0, 720) gives 720 and
// Clamp(-5, 0, 720) gives 0. Callers narrow the result to 16 bits, which loses nothing only
// because their bounds fit that type.
int32_t Clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Runs the script conversions of one application: a conversion that raises makes its attribute
// absent and the walk goes on with the exception set aside; the first one is raised again at the
// end, so the script sees it when the native call returns.
class Conversions
{
public:
    explicit Conversions(VM& vm) : Vm(vm) {}
    // Runs when the walk leaves its scope, after the later attributes were applied. An exception
    // already pending at that point is kept rather than replaced.
    ~Conversions()
    {
        if (Failed && !Vm.IsException()) Vm.SetException(FirstError);
    }
    // The destructor acts on the VM, so a copy would try to raise the stored error a second time.
    Conversions(const Conversions&) = delete;
    Conversions& operator=(const Conversions&) = delete;

    // For each wrapper, out may be used only after a true result; on false the caller skips the
    // attribute.
    bool Int(const Value& v, int32_t& out) { return Check(v.ToInt32(out)); }
    bool UInt(const Value& v, uint32_t& out) { return Check(v.ToUInt32(out)); }
    bool Number(const Value& v, double& out) { return Check(v.ToNumber(out)); }
    bool Text(const Value& v, ASString& out) { return Check(v.ToString(out)); }

private:
    // Counts a conversion as failed if it returns false or if it leaves an exception pending,
    // whatever it returned. Clearing the exception after each failure matters: otherwise the next
    // conversion would find the old one pending and be taken for a failure too.
    bool Check(bool ok)
    {
        if (ok && !Vm.IsException()) return true;
        if (!Failed)
        {
            // Has to be read before the clear below, and only for the first failure, so later
            // errors do not replace it.
            FirstError = Vm.GetExceptionValue();
            Failed = true;
        }
        Vm.ClearException();
        return false;
    }

    VM& Vm;
    Value FirstError;
    // Kept apart from FirstError because a script can throw any value, undefined included, so the
    // value alone cannot tell whether there was an error.
    bool Failed = false;
};

} // namespace

// String slots start with a null string and the others with a null value, so a string slot holds a
// string value from the start, as the constructor and the setters keep it.
TextFormat::TextFormat(InstanceTraits& traits) : Instance(traits)
{
    const ASString none = traits.GetVM().GetStringManager().CreateNullString();
    for (unsigned i = 0; i < Slot_Count; ++i)
        if (IsStringSlot(i))
            Slots[i].SetString(none);
        else
            Slots[i].SetNull();
}

// Shows the collector the slots and the tab stop array besides the base class's children. A new
// field that refers to a script object has to be visited here too, or the collector misses what is
// reached through it.
void TextFormat::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    ForEachValue_GC(collector, visitor, Slots, Slot_Count);
    TabStops.Visit(collector, visitor);
}

// Stores positional arguments in the slots. Arguments past the thirteenth are ignored, and slots
// without an argument stay absent. Value slots take the argument unconverted, so a size that
// cannot be converted raises only when the format is applied; string slots are converted at once.
void TextFormat::AS3Constructor(unsigned argc, const Value* argv)
{
    // The index of an entry is the index of the script argument, so reordering this list changes
    // the script interface: argument 0 is the font, argument 6 the url.
    static constexpr Slot Order[] = {Slot_Font,        Slot_Size,   Slot_Color,  Slot_Bold,  Slot_Italic,
                                     Slot_Underline,   Slot_Url,    Slot_Target, Slot_Align, Slot_LeftMargin,
                                     Slot_RightMargin, Slot_Indent, Slot_Leading};
    VM& vm = GetVM();
    for (unsigned i = 0; i < argc && i < std::size(Order); ++i)
    {
        const Slot slot = Order[i];
        if (!IsStringSlot(slot))
        {
            Slots[slot].Assign(argv[i]);
            continue;
        }
        ASString text = vm.GetStringManager().CreateNullString();
        // Undefined and null keep the null string, so passing null means absent and not the text
        // "null". A failed conversion ends the constructor, and the slots filled before it keep
        // their values.
        if (!argv[i].IsUndefined() && !argv[i].IsNull() && !argv[i].ToString(text)) return;
        Slots[slot].SetString(text);
    }
}

// Writes only the set attributes, so both formats keep what the caller put there for the rest. One
// guard spans the whole walk: an attribute whose conversion raises is skipped, the following ones
// still apply, and the first error is raised as the guard is destroyed on return. Scripts can
// observe the order of the steps, since conversions may call into them.
void TextFormat::GetTextAndParagraphFormat(ParagraphFormat& paragraph, RenderTextFormat& text)
{
    VM& vm = GetVM();
    Conversions convert(vm);
    // Scratch variables shared by the steps below; each is read only after its conversion returned
    // true.
    ASString s = vm.GetStringManager().CreateEmptyString();
    int32_t i = 0;
    uint32_t u = 0;
    double d = 0;

    if (IsSet(Slot_Align) && convert.Text(Slots[Slot_Align], s))
    {
        // Names are compared exactly, case included. An unknown name matches no branch and leaves
        // the alignment as it was.
        const std::string_view name(s.ToCStr(), s.GetSize());
        if (name == "left")
            paragraph.SetAlignment(ParagraphFormat::Align_Left);
        else if (name == "right")
            paragraph.SetAlignment(ParagraphFormat::Align_Right);
        else if (name == "center")
            paragraph.SetAlignment(ParagraphFormat::Align_Center);
        else if (name == "justify")
            paragraph.SetAlignment(ParagraphFormat::Align_Justify);
    }
    // Block indent and margins are unsigned and start at 0; indent and leading may be negative.
    // Clamping has to come before the cast: 70000 becomes 720, whereas a bare cast to uint16_t
    // would give 4464.
    if (IsSet(Slot_BlockIndent) && convert.Int(Slots[Slot_BlockIndent], i))
        paragraph.SetBlockIndent(uint16_t(Clamp(i, 0, MaxIndent)));
    // Flags bypass the guard, because a conversion to Boolean runs no script and cannot raise.
    if (IsSet(Slot_Bold)) text.SetBold(Slots[Slot_Bold].ToBoolean());
    if (IsSet(Slot_Italic)) text.SetItalic(Slots[Slot_Italic].ToBoolean());
    if (IsSet(Slot_Underline)) text.SetUnderline(Slots[Slot_Underline].ToBoolean());
    if (IsSet(Slot_Bullet)) paragraph.SetBullet(Slots[Slot_Bullet].ToBoolean());
    if (IsSet(Slot_Color) && convert.UInt(Slots[Slot_Color], u)) text.SetColor(u);
    // An empty name names no font: the text keeps the one it has.
    if (IsSet(Slot_Font) && convert.Text(Slots[Slot_Font], s) && s.GetSize())
        text.SetFontList(s.ToCStr(), intptr_t(s.GetSize()));
    if (IsSet(Slot_Indent) && convert.Int(Slots[Slot_Indent], i))
        paragraph.SetIndent(int16_t(Clamp(i, -MaxIndent, MaxIndent)));
    if (IsSet(Slot_Leading) && convert.Int(Slots[Slot_Leading], i))
        paragraph.SetLeading(int16_t(Clamp(i, -MaxIndent, MaxIndent)));
    if (IsSet(Slot_LeftMargin) && convert.Int(Slots[Slot_LeftMargin], i))
        paragraph.SetLeftMargin(uint16_t(Clamp(i, 0, MaxIndent)));
    if (IsSet(Slot_RightMargin) && convert.Int(Slots[Slot_RightMargin], i))
        paragraph.SetRightMargin(uint16_t(Clamp(i, 0, MaxIndent)));
    // Fractions are cut; 128 points and more give 127 points.
    if (IsSet(Slot_Size) && convert.Int(Slots[Slot_Size], i) && i >= 0)
        text.SetFontSize(uint16_t(std::min(i, MaxSizePoints) * 20));
    // An empty url is passed on, unlike an empty font name.
    if (IsSet(Slot_Url) && convert.Text(Slots[Slot_Url], s)) text.SetUrl(s.ToCStr(), intptr_t(s.GetSize()));
    if (IsSet(Slot_LetterSpacing) && convert.Number(Slots[Slot_LetterSpacing], d))
    {
        // NaN is replaced first because the comparisons in std::clamp are false for it and would
        // let it through. Infinities need no such step: they end at 720 or -720.
        if (std::isnan(d)) d = 0;
        // Keeps the fraction, unlike the integer attributes: 1.5 becomes 30. The bounds give at
        // most 14400 in either direction.
        text.SetLetterSpacing(float(std::clamp(d, -double(MaxIndent), double(MaxIndent)) * 20));
    }
    if (IsSet(Slot_Kerning)) text.SetKerning(Slots[Slot_Kerning].ToBoolean());
    // The cast yields null when no array is set, which leaves the paragraph's stops alone.
    if (auto* array = dynamic_cast<instance::Array*>(TabStops.GetPtr()))
    {
        const uint64_t length = array->GetStorage().GetLength();
        // The minimum is taken in 64 bits, so a huge length cannot wrap when narrowed. Elements
        // past MaxTabStops are ignored, which keeps the loop within the stops buffer.
        const uint32_t count = uint32_t(std::min<uint64_t>(length, MaxTabStops));
        uint32_t stops[MaxTabStops];
        uint32_t read = 0;
        // Elements may run script (valueOf) that shrinks the array: each index is read afresh.
        SPtr<Object> hold(array);
        // A failed read or conversion leaves read below count, and then neither branch after the
        // loop applies: the stops are taken as a whole or not at all.
        for (; read < count; ++read)
        {
            Value element;
            if (!array->GetIndexedValue(element, read)) break;
            if (!convert.Number(element, d)) break;
            stops[read] = uint32_t(Classes::SaturateToInt32(d));
        }
        // An empty Array is present too: applied, it removes the stops a field had.
        if (read == count && count == 0)
            paragraph.SetEmptyTabStops();
        else if (read == count)
            paragraph.SetTabStops(stops, count);
    }
}

// Rebuilds the record in script units. Absent attributes are reset, so nothing of the former
// content survives. Returns false only if the tab stop array cannot be built; the other attributes
// are already written then, and TabStops is null.
bool TextFormat::SetTextAndParagraphFormat(const ParagraphFormat& paragraph, const RenderTextFormat& text)
{
    VM& vm = GetVM();
    const StringManager& sm = vm.GetStringManager();
    const ASString none = sm.CreateNullString();
    // An absent string becomes a null string and not an empty one, so the two stay distinct.
    auto string = [&](Slot slot, bool present, const char* bytes, size_t size)
    {
        if (present)
            Slots[slot].SetString(sm.CreateStringN(bytes, size));
        else
            Slots[slot].SetString(none);
    };
    // Null keeps an absent flag apart from one that is switched off. Callers evaluate the value in
    // either case; it is ignored when the attribute is absent.
    auto flag = [&](Slot slot, bool present, bool on)
    {
        if (present)
            Slots[slot].SetBool(on);
        else
            Slots[slot].SetNull();
    };
    // Zero is a real value for these attributes, so absence is again written as null.
    auto number = [&](Slot slot, bool present, double v)
    {
        if (present)
            Slots[slot].SetNumber(v);
        else
            Slots[slot].SetNull();
    };

    const bool hasAlign = paragraph.IsPresent(ParagraphFormat::Present_Alignment);
    // Indexed by the engine's alignment value, so the entries must stay in that order: value 2
    // reads as "justify". The mask below keeps the index within the four entries.
    static constexpr const char* AlignNames[] = {"left", "right", "justify", "center"};
    const char* align = AlignNames[paragraph.GetAlignment() & 3];
    string(Slot_Align, hasAlign, align, std::char_traits<char>::length(align));
    if (paragraph.IsPresent(ParagraphFormat::Present_BlockIndent))
        Slots[Slot_BlockIndent].SetUInt32(paragraph.GetBlockIndent());
    else
        Slots[Slot_BlockIndent].SetNull();
    flag(Slot_Bold, text.IsPresent(RenderTextFormat::Present_Bold), text.IsBold());
    flag(Slot_Italic, text.IsPresent(RenderTextFormat::Present_Italic), text.IsItalic());
    flag(Slot_Underline, text.IsPresent(RenderTextFormat::Present_Underline), text.IsUnderline());
    flag(Slot_Bullet, paragraph.IsPresent(ParagraphFormat::Present_Bullet),
         (paragraph.GetFlags() & ParagraphFormat::BulletOn) != 0);
    // Drops the top 8 bits, so 0xFF336699 reads as 0x336699.
    number(Slot_Color, text.IsPresent(RenderTextFormat::Present_Color), double(text.GetColor() & 0xFFFFFFu));
    const String& fonts = text.GetFontList();
    string(Slot_Font, text.IsPresent(RenderTextFormat::Present_FontList), fonts.ToCStr(), fonts.GetSize());
    number(Slot_Indent, paragraph.IsPresent(ParagraphFormat::Present_Indent), paragraph.GetIndent());
    flag(Slot_Kerning, text.IsPresent(RenderTextFormat::Present_Kerning), text.IsKerning());
    number(Slot_Leading, paragraph.IsPresent(ParagraphFormat::Present_Leading), paragraph.GetLeading());
    number(Slot_LeftMargin, paragraph.IsPresent(ParagraphFormat::Present_LeftMargin),
           paragraph.GetLeftMargin());
    // Undoes the factor of 20 applied on the way in: 30 reads back as 1.5.
    number(Slot_LetterSpacing, text.IsPresent(RenderTextFormat::Present_LetterSpacing),
           double(text.GetLetterSpacing()) * 0.05);
    number(Slot_RightMargin, paragraph.IsPresent(ParagraphFormat::Present_RightMargin),
           paragraph.GetRightMargin());
    // Multiplied in float, whose rounding absorbs the inexact 0.05f: 240 gives 12. Widening both
    // factors to double first would give slightly more than 12.
    number(Slot_Size, text.IsPresent(RenderTextFormat::Present_FontSize),
           double(float(text.GetFontSize()) * 0.05f));
    // No target is read from the engine's formats, so one that a script had set is dropped here.
    Slots[Slot_Target].SetString(none);
    const String& url = text.GetUrl();
    string(Slot_Url, text.HasUrl(), url.ToCStr(), url.GetSize());

    // Cleared before the early returns below, so none of them leaves the stops of the former
    // content behind.
    TabStops = nullptr;
    uint32_t count = 0;
    const uint32_t* stops = paragraph.GetTabStops(&count);
    // Absent stops count as success and leave TabStops null, not an empty array.
    if (!paragraph.IsPresent(ParagraphFormat::Present_TabStops) || !stops) return true;
    Value array;
    if (!vm.MakeArray(array)) return false;
    Object& out = *static_cast<Object*>(array.GetObject());
    for (uint32_t i = 0; i < count; ++i)
    {
        Value v;
        v.SetNumber(double(stops[i]));
        if (!vm.PushToArray(out, v)) return false;
    }
    // Stored only after each stop was added, so a failed push never leaves a partly filled array
    // in the record.
    TabStops = &out;
    return true;
}

// Converts the arguments in turn. Missing arguments leave their fields unchanged, extra ones are
// ignored, and a failed conversion ends the walk before the later fields are reached.
void TextLineMetrics::AS3Constructor(unsigned argc, const Value* argv)
{
    double* const fields[] = {&Ascent, &Descent, &Height, &Leading, &Width, &X};
    for (unsigned i = 0; i < argc && i < std::size(fields); ++i)
        if (!argv[i].ToNumber(*fields[i])) return;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::TextFormat;
using instance::TextLineMetrics;

// One getter is generated per slot. The value comes back as it was stored: a size set to the
// string "12" reads as that string, not as a number. Without a native object the result is null.
template <unsigned S>
void GetSlot(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    auto* f = NativeOf<TextFormat>(self);
    if (!f || f->Slots[S].IsNull())
        result.SetNull();
    else
        result.Assign(f->Slots[S]);
}

// String slots are converted on assignment; the others keep the script's own value until the
// format is applied. Does nothing without a native object or an argument.
template <unsigned S>
void SetSlot(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    auto* f = NativeOf<TextFormat>(self);
    if (!f || !argc) return;
    if (TextFormat::IsStringSlot(S))
        f->Slots[S].SetString(ConvertArg<ASString>(vm, argv[0]));
    else
        f->Slots[S].Assign(argv[0]);
}

// Hands out the stored array itself, so a script that changes its elements changes this format.
void GetTabStops(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    auto* f = NativeOf<TextFormat>(self);
    result.SetObject(f ? f->TabStops.GetPtr() : nullptr);
}

// The elements are not looked at here; they are read and converted when the format is applied.
void SetTabStops(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    auto* f = NativeOf<TextFormat>(self);
    if (f && argc) f->TabStops = AsArray(argv[0]);
}

// The first entry stands for the result and the rest for the arguments. A null entry names no
// type, so value slots accept and return anything.
const TypeInfo* const AnyResult[] = {nullptr};
const TypeInfo* const AnyArg[] = {nullptr, nullptr};

// Expands to two table entries under one name, a getter and a setter for the same slot. The macro
// for value slots differs only in leaving the type open.
#define LS_STRING_SLOT(Name, S)                                                                              \
    {GetSlot<TextFormat::S>, StringResult, Name, nullptr, Getter(), nullptr},                                \
    {                                                                                                        \
        SetSlot<TextFormat::S>, StringArg, Name, nullptr, Setter(), nullptr                                  \
    }
#define LS_VALUE_SLOT(Name, S)                                                                               \
    {GetSlot<TextFormat::S>, AnyResult, Name, nullptr, Getter(), nullptr},                                   \
    {                                                                                                        \
        SetSlot<TextFormat::S>, AnyArg, Name, nullptr, Setter(), nullptr                                     \
    }

constinit const ThunkInfo FormatMethods[] = {
    LS_STRING_SLOT("align", Slot_Align),
    LS_VALUE_SLOT("blockIndent", Slot_BlockIndent),
    LS_VALUE_SLOT("bold", Slot_Bold),
    LS_VALUE_SLOT("bullet", Slot_Bullet),
    LS_VALUE_SLOT("color", Slot_Color),
    LS_STRING_SLOT("font", Slot_Font),
    LS_VALUE_SLOT("indent", Slot_Indent),
    LS_VALUE_SLOT("italic", Slot_Italic),
    LS_VALUE_SLOT("kerning", Slot_Kerning),
    LS_VALUE_SLOT("leading", Slot_Leading),
    LS_VALUE_SLOT("leftMargin", Slot_LeftMargin),
    LS_VALUE_SLOT("letterSpacing", Slot_LetterSpacing),
    LS_VALUE_SLOT("rightMargin", Slot_RightMargin),
    LS_VALUE_SLOT("size", Slot_Size),
    {GetTabStops, ArrayResult, "tabStops", nullptr, Getter(), nullptr},
    {SetTabStops, ArrayArg, "tabStops", nullptr, Setter(), nullptr},
    LS_STRING_SLOT("target", Slot_Target),
    LS_VALUE_SLOT("underline", Slot_Underline),
    LS_STRING_SLOT("url", Slot_Url),
};
// Eighteen attributes with a getter and a setter each; a new attribute raises this by two.
static_assert(std::size(FormatMethods) == 36);

#undef LS_STRING_SLOT
#undef LS_VALUE_SLOT

ClassTraits* MakeTextFormat(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<TextFormat>>(vm, TextFormatInfo);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Binds a script member to a double by its byte offset in the native object instead of through
// thunks, so the field behind it has to be a double.
constexpr MemberInfo NumberField(const char* name, size_t offset)
{
    return {name, nullptr, MemberLayout(uint32_t(offset), SlotInfo::BT_Number), 0};
}
const MemberInfo MetricsMembers[] = {
    NumberField("ascent", offsetof(TextLineMetrics, Ascent)),
    NumberField("descent", offsetof(TextLineMetrics, Descent)),
    NumberField("height", offsetof(TextLineMetrics, Height)),
    NumberField("leading", offsetof(TextLineMetrics, Leading)),
    NumberField("width", offsetof(TextLineMetrics, Width)),
    NumberField("x", offsetof(TextLineMetrics, X)),
};
#pragma GCC diagnostic pop

ClassTraits* MakeTextLineMetrics(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<TextLineMetrics>>(vm, TextLineMetricsInfo);
}

} // namespace

// Type and class info share one method table, so they cannot disagree. The size has to be that of
// the class MakeTextFormat places.
const TypeInfo TextFormatType =
    NativeType(0, "TextFormat", "flash.text", &ObjectType, sizeof(TextFormat), {}, {}, FormatMethods);
const ClassInfo TextFormatInfo = NativeInfo(TextFormatType, MakeTextFormat, {}, {}, FormatMethods);

const TypeInfo TextLineMetricsType = NativeType(0, "TextLineMetrics", "flash.text", &ObjectType,
                                                sizeof(TextLineMetrics), {}, {}, {}, MetricsMembers);
const ClassInfo TextLineMetricsInfo =
    NativeInfo(TextLineMetricsType, MakeTextLineMetrics, {}, {}, {}, MetricsMembers);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
