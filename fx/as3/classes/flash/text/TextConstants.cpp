// The constant-only classes of flash.text: the texts scripts pass to text fields and formats.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/text/TextClasses.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Builds nine classes that hold nothing but named strings. Each array pairs the constant's name in
// script with the text it yields, and the macro below turns one array into a member table, a
// factory, a type description and the class info declared in the header. The text field's setters
// compare their argument with such texts exactly, case included, so a text changed here must
// change there as well.
inline constexpr std::array<ConstantText, 4> AlignTexts = {{
    {"CENTER", "center"},
    {"JUSTIFY", "justify"},
    {"LEFT", "left"},
    {"RIGHT", "right"},
}};
inline constexpr std::array<ConstantText, 4> FontStyleTexts = {{
    {"BOLD", "bold"},
    {"BOLD_ITALIC", "boldItalic"},
    {"ITALIC", "italic"},
    {"REGULAR", "regular"},
}};
inline constexpr std::array<ConstantText, 2> FontTypeTexts = {{
    {"DEVICE", "device"},
    {"EMBEDDED", "embedded"},
}};
inline constexpr std::array<ConstantText, 2> ColorTypeTexts = {{
    {"DARK_COLOR", "dark"},
    {"LIGHT_COLOR", "light"},
}};
inline constexpr std::array<ConstantText, 3> DisplayModeTexts = {{
    {"CRT", "crt"},
    {"DEFAULT", "default"},
    {"LCD", "lcd"},
}};
inline constexpr std::array<ConstantText, 3> GridFitTexts = {{
    {"NONE", "none"},
    {"PIXEL", "pixel"},
    {"SUBPIXEL", "subpixel"},
}};
// The antiAliasType setter of the text field leaves its flag as it is for a text other than these
// two.
inline constexpr std::array<ConstantText, 2> AntiAliasTexts = {{
    {"ADVANCED", "advanced"},
    {"NORMAL", "normal"},
}};
// Only "none" switches auto-size off in SetAutoSize; the other three stand for the alignment
// numbers left 0, right 1 and center 2.
inline constexpr std::array<ConstantText, 4> AutoSizeTexts = {{
    {"CENTER", "center"},
    {"LEFT", "left"},
    {"NONE", "none"},
    {"RIGHT", "right"},
}};
inline constexpr std::array<ConstantText, 2> FieldTypeTexts = {{
    {"DYNAMIC", "dynamic"},
    {"INPUT", "input"},
}};

} // namespace

// Each class: its texts as read-only class fields, no methods.
#define LS_TEXT_CONSTANTS(Texts, Class, Name)                                                                \
    namespace                                                                                                \
    {                                                                                                        \
    constexpr auto Texts##Members = TextConstantMembers<Texts>();                                            \
    ClassTraits* Make##Class(VM& vm)                                                                         \
    {                                                                                                        \
        return MakeNativeClass<TextConstantsClass<Texts>>(vm, Class##Info);                                  \
    }                                                                                                        \
    const TypeInfo Class##Type = NativeType(TypeInfo::Flag_Final, Name, "flash.text", &ObjectType,           \
                                            sizeof(Instance), {}, Texts##Members);                           \
    }                                                                                                        \
    const ClassInfo Class##Info = NativeInfo(Class##Type, Make##Class, {}, Texts##Members);

// AlignTexts, for example, yields AlignTextsMembers, MakeTextFormatAlign, TextFormatAlignType and
// TextFormatAlignInfo. The first three stay in the unnamed namespace. The info is visible outside
// although it is const, because the header has already declared it extern; that declaration also
// lets the factory name it before its definition.
LS_TEXT_CONSTANTS(AlignTexts, TextFormatAlign, "TextFormatAlign")
LS_TEXT_CONSTANTS(FontStyleTexts, FontStyle, "FontStyle")
LS_TEXT_CONSTANTS(FontTypeTexts, FontType, "FontType")
LS_TEXT_CONSTANTS(ColorTypeTexts, TextColorType, "TextColorType")
LS_TEXT_CONSTANTS(DisplayModeTexts, TextDisplayMode, "TextDisplayMode")
LS_TEXT_CONSTANTS(GridFitTexts, GridFitType, "GridFitType")
LS_TEXT_CONSTANTS(AntiAliasTexts, AntiAliasType, "AntiAliasType")
LS_TEXT_CONSTANTS(AutoSizeTexts, TextFieldAutoSize, "TextFieldAutoSize")
LS_TEXT_CONSTANTS(FieldTypeTexts, TextFieldType, "TextFieldType")
#undef LS_TEXT_CONSTANTS

} // namespace Lodestone::Fx::AS3::Classes
