// lodestone.fx.TextFieldEx: text-field extras past flash.text.TextField, worked on the runtime text
// field and its document view (ExtTextField). Every member refuses a null field first
// (ArgumentError 1507), the extension switch on or off; a value that is no text field changes
// nothing and reads as the neutral value.
#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/lodestone/fx/ExtTextField.h"
#include "fx/as3/classes/lodestone/fx/LodestoneClasses.h"
#include "fx/as3/vm/SparseArray.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;
using Flag = ExtTextField::Flag;
using Selection = ExtTextField::Selection;

// Names of the alignment bits 0-3 and of the text auto-size modes 0-2.
constexpr const char* AlignNames[] = {"none", "top", "bottom", "center"};
// The position is the mode number given to the field: "shrink" is 1 and "fit" is 2. Reordering the
// names would change what setTextAutoSize sets and what getTextAutoSize reports.
constexpr const char* AutoSizeNames[] = {"none", "shrink", "fit"};

// Compares exact text, case included: in AlignNames "bottom" gives 2, while "Bottom" gives -1.
// What -1 means is up to the caller: SetVerticalAlign ignores the call, but SetVerticalAutoSize
// still switches auto-size on.
template <size_t N>
int IndexOf(const char* const (&names)[N], const ASString& text)
{
    for (size_t i = 0; i < N; ++i)
        if (std::strcmp(text.ToCStr(), names[i]) == 0) return int(i);
    return -1;
}

// The field of the first argument; null with ArgumentError 1507 pending for a null one, null
// without an error for a value that is no text field.
ExtTextField* Field(VM& vm, unsigned argc, const Value* argv, bool& refused)
{
    Object* object = argc ? ObjectOf(argv[0]) : nullptr;
    // Written on each call before anything returns, so callers may declare the variable without a
    // value. Getters test it so that result stays untouched while the error is pending; setters
    // need only the null return.
    refused = !object;
    if (refused) ThrowArgumentError(vm, 1507);
    return ExtTextField::Of(object);
}

// A missing argument becomes the null string, so argv is not read past its end.
ASString Arg(VM& vm, unsigned argc, const Value* argv, unsigned i)
{
    return i < argc ? ConvertArg<ASString>(vm, argv[i]) : vm.GetStringManager().CreateNullString();
}

// The callers pass entries of the constant name tables, whose text lasts as long as the program.
ASString Name(VM& vm, const char* text)
{
    return vm.GetStringManager().CreateConstString(text);
}

void AppendHtml(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    bool refused;
    ExtTextField* tf = Field(vm, argc, argv, refused);
    // A field with a style sheet takes no appended HTML; the call is dropped without an error.
    if (!tf || !ExtensionsEnabled(vm) || tf->HasStyleSheet()) return;
    tf->AppendHtml(Arg(vm, argc, argv, 1).ToCStr());
    tf->MarkDirty();
}

void SetVerticalAlign(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    bool refused;
    ExtTextField* tf = Field(vm, argc, argv, refused);
    if (!tf || !ExtensionsEnabled(vm)) return;
    const int bits = IndexOf(AlignNames, Arg(vm, argc, argv, 1));
    // An unknown name keeps the current alignment and causes neither a re-layout nor a redraw
    // request.
    if (bits < 0) return;
    tf->SetAlignment(unsigned(bits));
    tf->RequestReformat();
    tf->MarkDirty();
}

void GetVerticalAlign(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    bool refused;
    ExtTextField* tf = Field(vm, argc, argv, refused);
    if (refused) return;
    // The mask keeps the index within the four names, so alignment 3 reads as "center". The
    // extension switch is not asked: a value set earlier can still be read with the switch off.
    result.SetString(Name(vm, AlignNames[tf ? tf->GetAlignment() & 3 : 0]));
}

// Uses the same alignment bits as setVerticalAlign, so "none", "top", "bottom" or "center" given
// here replaces the alignment set there. "none" switches auto-size off and resets the alignment to
// 0; the other three switch it on with that alignment.
void SetVerticalAutoSize(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    bool refused;
    ExtTextField* tf = Field(vm, argc, argv, refused);
    if (!tf || !ExtensionsEnabled(vm)) return;
    const int bits = IndexOf(AlignNames, Arg(vm, argc, argv, 1));
    if (bits == 0)
    {
        tf->SetVerticalAutoSize(false);
        tf->SetAlignment(0);
        tf->RequestReformat();
    }
    else
    {
        tf->SetVerticalAutoSize(true);
        // Zero was handled above, so this leaves out only -1: an unknown name has switched
        // auto-size on but keeps the old alignment and asks for no re-layout.
        if (bits > 0)
        {
            tf->SetAlignment(unsigned(bits));
            tf->RequestReformat();
        }
    }
    tf->MarkDirty();
}

void GetVerticalAutoSize(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc,
                         const Value* argv)
{
    bool refused;
    ExtTextField* tf = Field(vm, argc, argv, refused);
    if (refused) return;
    // The alignment counts only while auto-size is on. A field with auto-size off and alignment 2
    // reads "none" here but "bottom" from getVerticalAlign.
    const unsigned bits = tf && tf->GetVerticalAutoSize() ? tf->GetAlignment() & 3 : 0;
    result.SetString(Name(vm, AlignNames[bits]));
}

void SetTextAutoSize(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    bool refused;
    ExtTextField* tf = Field(vm, argc, argv, refused);
    if (!tf || !ExtensionsEnabled(vm)) return;
    const int mode = IndexOf(AutoSizeNames, Arg(vm, argc, argv, 1));
    if (mode < 0) return;
    tf->SetTextAutoSize(unsigned(mode));
    tf->RequestReformat();
    tf->MarkDirty();
}

void GetTextAutoSize(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    bool refused;
    ExtTextField* tf = Field(vm, argc, argv, refused);
    if (refused) return;
    const unsigned mode = tf ? tf->GetTextAutoSize() : 0;
    // A mode past the end of the table reads as "none" instead of indexing beyond it.
    result.SetString(Name(vm, AutoSizeNames[mode < std::size(AutoSizeNames) ? mode : 0]));
}

// A flag setter that works with the switch off and asks for no re-layout; IME enabling is the
// inverse of its flag.
template <Flag F, bool Inverse = false>
void FlagSet(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    bool refused;
    ExtTextField* tf = Field(vm, argc, argv, refused);
    // The comparison flips the value when Inverse is set: setIMEEnabled(true) gives true != true,
    // which is false and clears IMEDisabled. An omitted value counts as false, so for
    // setIMEEnabled it sets that flag.
    if (tf) tf->SetFlag(F, (argc > 1 && argv[1].ToBoolean()) != Inverse);
}

void GetNoTranslate(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    bool refused;
    ExtTextField* tf = Field(vm, argc, argv, refused);
    if (!refused) result.SetBool(tf && tf->GetFlag(Flag::NoTranslate));
}

void GetBidirectional(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    bool refused;
    ExtTextField* tf = Field(vm, argc, argv, refused);
    // The flag alone is not enough: the field must also report bidirectional text as active, so
    // this can read false right after the setter was given true.
    if (!refused) result.SetBool(tf && tf->GetFlag(Flag::Bidirectional) && tf->IsBidirectionalActive());
}

void GetForceVector(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    bool refused;
    ExtTextField* tf = Field(vm, argc, argv, refused);
    // Answered as the number 1 or 0, in line with its UIntOfField signature, although the setter
    // takes a Boolean.
    if (!refused) result.SetUInt32(tf && tf->GetFlag(Flag::ForceVector) ? 1 : 0);
}

// One body for the four selection colours, chosen by S. The colour goes through only when the
// switch is on and the field has an editor; otherwise the call is dropped. An omitted colour
// counts as 0, and the value is passed on without masking.
template <Selection S>
void ColorSet(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    bool refused;
    ExtTextField* tf = Field(vm, argc, argv, refused);
    if (tf && ExtensionsEnabled(vm) && tf->HasEditor())
        tf->SetSelectionColor(S, argc > 1 ? argv[1].AsUInt() : 0);
}

template <Selection S>
void ColorGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    bool refused;
    ExtTextField* tf = Field(vm, argc, argv, refused);
    if (refused) return;
    // Zero is also the answer with the switch off, without an editor or for a value that is no
    // text field, so script cannot tell those cases from a colour of 0.
    result.SetUInt32(tf && ExtensionsEnabled(vm) && tf->HasEditor() ? tf->GetSelectionColor(S) : 0);
}

// Sorts the argument into four cases: an empty value clears the substitutions, an array adds its
// elements one by one, another object is added as a single substitution, and anything else is only
// logged. The extension switch plays no part here.
void SetImageSubstitutions(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    bool refused;
    ExtTextField* tf = Field(vm, argc, argv, refused);
    if (!tf) return;
    const Value info = argc > 1 ? argv[1] : Value();
    const bool nullText = info.IsString() && info.AsString() == vm.GetStringManager().CreateNullString();
    // These are the forms in which "nothing" can arrive: undefined (also for an omitted argument),
    // null, an object value holding no object, and the null string, which is still of string type
    // and so needs its own test.
    if (info.IsUndefined() || info.IsNull() || (info.IsObject() && !info.GetObject()) || nullText)
    {
        tf->ClearImageSubstitutions();
        tf->MarkDirty();
        return;
    }
    Object* object = ObjectOf(info);
    if (!object)
    {
        char text[512];
        // The length limit cuts the message to 511 characters and a terminator, so a long instance
        // name cannot overrun the buffer.
        std::snprintf(text, sizeof(text),
                      "%s.setImageSubstitutions() failed: parameter should be either 'null', object or array",
                      tf->GetInstanceName().ToCStr());
        tf->LogScriptError(text);
        return;
    }
    auto* array = dynamic_cast<instance::Array*>(object);
    const SparseArray* store = array ? &array->GetStorage() : nullptr;
    if (!store)
    {
        // A lone object gets index 0, just like the first element of an array.
        tf->AddImageSubstitution(*object, 0);
        return;
    }
    // Only the stored elements, in index order: a huge sparse length costs nothing. They are taken
    // first, since adding one may run script that changes the array.
    std::vector<std::pair<uint32_t, SPtr<Object>>> elements;
    // Starting from -1 finds the first stored index, and a negative result ends the walk. Elements
    // that are not objects are left out, but the others keep their own array index: [a, 5, b]
    // gives (0, a) and (2, b). The SPtr keeps an element alive even if script removes it from the
    // array meanwhile.
    for (int64_t i = store->GetNextArrayIndex(-1); i >= 0; i = store->GetNextArrayIndex(i))
        if (Object* element = ObjectOf(store->At(uint64_t(i))))
            elements.emplace_back(uint32_t(i), SPtr<Object>(element));
    for (auto& [index, element] : elements)
    {
        tf->AddImageSubstitution(*element, index);
        // Stops at the first element that leaves an exception pending, so no further script runs
        // on top of it; elements added before it are not taken back.
        if (vm.IsException()) return;
    }
}

void UpdateImageSubstitution(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    bool refused;
    ExtTextField* tf = Field(vm, argc, argv, refused);
    if (!tf || argc < 2) return;
    // An omitted image is passed on as a null object, and the field decides what that means. The
    // id string is a temporary that lasts only for this call.
    tf->UpdateImageSubstitution(Arg(vm, argc, argv, 1).ToCStr(), argc > 2 ? ObjectOf(argv[2]) : nullptr);
}

// Entry 0 is the result, entry 1 the field and entry 2 the value. The field is left untyped in
// these signatures so that a value of another kind reaches Field, which sorts null from
// non-text-field values itself.
const TypeInfo* const FieldString[] = {nullptr, nullptr, &StringType};
const TypeInfo* const FieldBool[] = {nullptr, nullptr, &BooleanType};
const TypeInfo* const FieldUInt[] = {nullptr, nullptr, &UIntType};
const TypeInfo* const FieldAny[] = {nullptr, nullptr, nullptr};
const TypeInfo* const FieldIdImage[] = {nullptr, nullptr, &StringType, nullptr};
const TypeInfo* const StringOfField[] = {&StringType, nullptr};
const TypeInfo* const BoolOfField[] = {&BooleanType, nullptr};
const TypeInfo* const UIntOfField[] = {&UIntType, nullptr};

// These are class methods, so the text field comes as the first argument and not as the receiver.
// The lowest argument count is 0 throughout, which lets a call without arguments reach Field and
// end in ArgumentError 1507.
constinit const ThunkInfo ClassMethods[] = {
    {AppendHtml, FieldString, "appendHtml", nullptr, Method(0, 2), nullptr},
    {SetVerticalAlign, FieldString, "setVerticalAlign", nullptr, Method(0, 2), nullptr},
    {GetVerticalAlign, StringOfField, "getVerticalAlign", nullptr, Method(0, 1), nullptr},
    {SetVerticalAutoSize, FieldString, "setVerticalAutoSize", nullptr, Method(0, 2), nullptr},
    {GetVerticalAutoSize, StringOfField, "getVerticalAutoSize", nullptr, Method(0, 1), nullptr},
    {SetTextAutoSize, FieldString, "setTextAutoSize", nullptr, Method(0, 2), nullptr},
    {GetTextAutoSize, StringOfField, "getTextAutoSize", nullptr, Method(0, 1), nullptr},
    {FlagSet<Flag::IMEDisabled, true>, FieldBool, "setIMEEnabled", nullptr, Method(0, 2), nullptr},
    {SetImageSubstitutions, FieldAny, "setImageSubstitutions", nullptr, Method(0, 2), nullptr},
    {UpdateImageSubstitution, FieldIdImage, "updateImageSubstitution", nullptr, Method(0, 3), nullptr},
    {FlagSet<Flag::NoTranslate>, FieldBool, "setNoTranslate", nullptr, Method(0, 2), nullptr},
    {GetNoTranslate, BoolOfField, "getNoTranslate", nullptr, Method(0, 1), nullptr},
    {FlagSet<Flag::Bidirectional>, FieldBool, "setBidirectionalTextEnabled", nullptr, Method(0, 2), nullptr},
    {GetBidirectional, BoolOfField, "getBidirectionalTextEnabled", nullptr, Method(0, 1), nullptr},
    {ColorSet<Selection::ActiveText>, FieldUInt, "setSelectionTextColor", nullptr, Method(0, 2), nullptr},
    {ColorGet<Selection::ActiveText>, UIntOfField, "getSelectionTextColor", nullptr, Method(0, 1), nullptr},
    {ColorSet<Selection::ActiveBackground>, FieldUInt, "setSelectionBkgColor", nullptr, Method(0, 2),
     nullptr},
    {ColorGet<Selection::ActiveBackground>, UIntOfField, "getSelectionBkgColor", nullptr, Method(0, 1),
     nullptr},
    {ColorSet<Selection::InactiveText>, FieldUInt, "setInactiveSelectionTextColor", nullptr, Method(0, 2),
     nullptr},
    {ColorGet<Selection::InactiveText>, UIntOfField, "getInactiveSelectionTextColor", nullptr, Method(0, 1),
     nullptr},
    {ColorSet<Selection::InactiveBackground>, FieldUInt, "setInactiveSelectionBkgColor", nullptr,
     Method(0, 2), nullptr},
    {ColorGet<Selection::InactiveBackground>, UIntOfField, "getInactiveSelectionBkgColor", nullptr,
     Method(0, 1), nullptr},
    {FlagSet<Flag::ForceVector>, FieldBool, "setForceVector", nullptr, Method(0, 2), nullptr},
    {GetForceVector, UIntOfField, "getForceVector", nullptr, Method(0, 1), nullptr},
};

// The values must stay spelled exactly as in AlignNames and AutoSizeNames, because the setters
// look them up by text; a changed constant would no longer be found. The order of rows is free to
// differ, as CENTER before BOTTOM shows.
inline constexpr std::array<ConstantText, 11> Constants = {{
    {"VALIGN_NONE", "none"},
    {"VALIGN_TOP", "top"},
    {"VALIGN_CENTER", "center"},
    {"VALIGN_BOTTOM", "bottom"},
    {"TEXTAUTOSZ_NONE", "none"},
    {"TEXTAUTOSZ_SHRINK", "shrink"},
    {"TEXTAUTOSZ_FIT", "fit"},
    {"VAUTOSIZE_NONE", "none"},
    {"VAUTOSIZE_TOP", "top"},
    {"VAUTOSIZE_CENTER", "center"},
    {"VAUTOSIZE_BOTTOM", "bottom"},
}};
// Has to use the same table as the class object made in MakeTextFieldEx, so that members and
// stored texts match.
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeTextFieldEx(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>>(vm, TextFieldExInfo);
}

} // namespace

} // namespace Lodestone::Fx::AS3::Classes

namespace Lodestone::Fx::AS3
{

// Accepts either an object that is itself an ExtTextField or a script display object whose runtime
// object is one. A dynamic_cast of null gives null, so Field can call this even after refusing a
// null argument.
ExtTextField* ExtTextField::Of(Object* object)
{
    if (auto* own = dynamic_cast<ExtTextField*>(object)) return own;
    auto* d = dynamic_cast<instance::DisplayObject*>(object);
    return d ? dynamic_cast<ExtTextField*>(d->GetDisplayObject()) : nullptr;
}

} // namespace Lodestone::Fx::AS3

namespace Lodestone::Fx::AS3::Classes
{

const TypeInfo TextFieldExType =
    NativeType(TypeInfo::Flag_Final, "TextFieldEx", "lodestone.fx", &InteractiveObjectExType,
               sizeof(Instance), ClassMethods, ClassMembers);
const ClassInfo TextFieldExInfo = NativeInfo(TextFieldExType, MakeTextFieldEx, ClassMethods, ClassMembers);

} // namespace Lodestone::Fx::AS3::Classes
