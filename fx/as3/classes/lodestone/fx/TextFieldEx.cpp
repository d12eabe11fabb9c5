// lodestone.fx.TextFieldEx: text-field extras past flash.text.TextField. Every member refuses a null
// field first (ArgumentError 1507), the extension switch on or off. The runtime text field and
// its document view have no script class to reach them through yet, so members given a field
// report that they are not implemented and answer the neutral value of their type.
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/lodestone/fx/LodestoneClasses.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// False with ArgumentError 1507 pending for a null or missing field.
bool CheckField(VM& vm, unsigned argc, const Value* argv)
{
    if (argc && ObjectOf(argv[0])) return true;
    ThrowArgumentError(vm, 1507);
    return false;
}

template <class R>
void Member(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    if (!CheckField(vm, argc, argv)) return;
    if constexpr (std::is_same_v<R, void>)
        ReportNotImplemented(vm, "", "TextFieldEx", ti);
    else
    {
        ThunkResult<R> r(vm, result);
        ReportNotImplemented(vm, "", "TextFieldEx", ti);
    }
}

const TypeInfo* const FieldOnly[] = {nullptr, nullptr};
const TypeInfo* const FieldString[] = {nullptr, nullptr, &StringType};
const TypeInfo* const FieldBool[] = {nullptr, nullptr, &BooleanType};
const TypeInfo* const FieldUInt[] = {nullptr, nullptr, &UIntType};
const TypeInfo* const FieldAny[] = {nullptr, nullptr, nullptr};
const TypeInfo* const FieldIdImage[] = {nullptr, nullptr, &StringType, nullptr};
const TypeInfo* const StringOfField[] = {&StringType, nullptr};
const TypeInfo* const BoolOfField[] = {&BooleanType, nullptr};
const TypeInfo* const UIntOfField[] = {&UIntType, nullptr};

constinit const ThunkInfo ClassMethods[] = {
    {Member<void>, FieldString, "appendHtml", nullptr, Method(0, 2), nullptr},
    {Member<void>, FieldString, "setVerticalAlign", nullptr, Method(0, 2), nullptr},
    {Member<ASString>, StringOfField, "getVerticalAlign", nullptr, Method(0, 1), nullptr},
    {Member<void>, FieldString, "setVerticalAutoSize", nullptr, Method(0, 2), nullptr},
    {Member<ASString>, StringOfField, "getVerticalAutoSize", nullptr, Method(0, 1), nullptr},
    {Member<void>, FieldString, "setTextAutoSize", nullptr, Method(0, 2), nullptr},
    {Member<ASString>, StringOfField, "getTextAutoSize", nullptr, Method(0, 1), nullptr},
    {Member<void>, FieldBool, "setIMEEnabled", nullptr, Method(0, 2), nullptr},
    {Member<void>, FieldAny, "setImageSubstitutions", nullptr, Method(0, 2), nullptr},
    {Member<void>, FieldIdImage, "updateImageSubstitution", nullptr, Method(0, 3), nullptr},
    {Member<void>, FieldBool, "setNoTranslate", nullptr, Method(0, 2), nullptr},
    {Member<bool>, BoolOfField, "getNoTranslate", nullptr, Method(0, 1), nullptr},
    {Member<void>, FieldBool, "setBidirectionalTextEnabled", nullptr, Method(0, 2), nullptr},
    {Member<bool>, BoolOfField, "getBidirectionalTextEnabled", nullptr, Method(0, 1), nullptr},
    {Member<void>, FieldUInt, "setSelectionTextColor", nullptr, Method(0, 2), nullptr},
    {Member<uint32_t>, UIntOfField, "getSelectionTextColor", nullptr, Method(0, 1), nullptr},
    {Member<void>, FieldUInt, "setSelectionBkgColor", nullptr, Method(0, 2), nullptr},
    {Member<uint32_t>, UIntOfField, "getSelectionBkgColor", nullptr, Method(0, 1), nullptr},
    {Member<void>, FieldUInt, "setInactiveSelectionTextColor", nullptr, Method(0, 2), nullptr},
    {Member<uint32_t>, UIntOfField, "getInactiveSelectionTextColor", nullptr, Method(0, 1), nullptr},
    {Member<void>, FieldUInt, "setInactiveSelectionBkgColor", nullptr, Method(0, 2), nullptr},
    {Member<uint32_t>, UIntOfField, "getInactiveSelectionBkgColor", nullptr, Method(0, 1), nullptr},
    {Member<void>, FieldBool, "setForceVector", nullptr, Method(0, 2), nullptr},
    {Member<uint32_t>, UIntOfField, "getForceVector", nullptr, Method(0, 1), nullptr},
};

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
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeTextFieldEx(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>>(vm, TextFieldExInfo);
}

} // namespace

const TypeInfo TextFieldExType =
    NativeType(TypeInfo::Flag_Final, "TextFieldEx", "lodestone.fx", &InteractiveObjectExType,
               sizeof(Instance), ClassMethods, ClassMembers);
const ClassInfo TextFieldExInfo = NativeInfo(TextFieldExType, MakeTextFieldEx, ClassMethods, ClassMembers);

} // namespace Lodestone::Fx::AS3::Classes
