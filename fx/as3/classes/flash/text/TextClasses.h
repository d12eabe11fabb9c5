#pragma once
// The flash.text classes: the script face of static text, snapshots of a container's static text,
// fonts, style sheets, the anti-aliasing records, text formats with their conversions to and from
// the text engine's formats, line metrics and the constant-only classes.
//
// Threading: the movie's script thread.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/Object.h"
#include "fx/core/StaticTextSnapshot.h"
#include "fx/text/StyleSheet.h"
#include "fx/text/TextFormat.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "render/Font.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// A passive record of character and paragraph attributes: the setters store what they are given
// and nothing is checked until a text field applies it. Unset is undefined, null or the null
// string; a new record has every slot unset.
class TextFormat final : public Instance
{
public:
    enum Slot : uint8_t
    {
        Slot_Align,
        Slot_BlockIndent,
        Slot_Bold,
        Slot_Bullet,
        Slot_Color,
        Slot_Font,
        Slot_Italic,
        Slot_Indent,
        Slot_Kerning,
        Slot_Leading,
        Slot_LeftMargin,
        Slot_RightMargin,
        Slot_LetterSpacing,
        Slot_Size,
        Slot_Target,
        Slot_Underline,
        Slot_Url,
        Slot_Count,
    };
    // Tab stops read from the array at most: a sparse Array may claim 2^32 - 1 elements.
    static constexpr uint32_t MaxTabStops = 1024;

    explicit TextFormat(InstanceTraits& traits);
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    // Up to thirteen arguments: font, size, color, bold, italic, underline, url, target, align,
    // leftMargin, rightMargin, indent, leading.
    void AS3Constructor(unsigned argc, const Value* argv) override;

    static bool IsStringSlot(unsigned slot)
    {
        return slot == Slot_Align || slot == Slot_Font || slot == Slot_Target || slot == Slot_Url;
    }
    bool IsSet(unsigned slot) const { return !Slots[slot].IsUndefined() && !Slots[slot].IsNull(); }

    // Fills fresh engine formats with the set attributes, converted and clamped; target is never
    // sent. A conversion that raises leaves its attribute absent, the others are still converted,
    // and the first exception is left pending.
    void GetTextAndParagraphFormat(Render::Text::ParagraphFormat& paragraph, Render::Text::TextFormat& text);
    // Overwrites every slot from engine formats, null for each absent attribute; false when memory
    // for the tab-stop array ran out.
    bool SetTextAndParagraphFormat(const Render::Text::ParagraphFormat& paragraph,
                                   const Render::Text::TextFormat& text);

    Value Slots[Slot_Count];
    SPtr<Object> TabStops; // an Array, held by reference
};

// Six numbers in the order the constructor takes them.
class TextLineMetrics final : public Instance
{
public:
    using Instance::Instance;
    void AS3Constructor(unsigned argc, const Value* argv) override;

    double Ascent = 0;
    double Descent = 0;
    double Height = 0;
    double Leading = 0;
    double Width = 0;
    double X = 0;
};

// Empty when a script makes it; a container fills it with its static text.
class TextSnapshot : public Instance
{
public:
    using Instance::Instance;
    void AS3Constructor(unsigned, const Value*) override {}

    Fx::StaticTextSnapshotData Data;
};

// An embedded font (a font handle) or a device font (a name only); a script's new Font has neither,
// and an instance of a script class derived from Font takes the font its class name exports.
class Font : public Instance
{
public:
    using Instance::Instance;
    void AS3Constructor(unsigned argc, const Value* argv) override;

    Ptr<Render::Font> Handle;
    String Name, Style, Type;
};

// The style table text fields use for their HTML text; a field holds the table by counted reference.
class StyleSheet : public EventDispatcher
{
public:
    enum : uint8_t
    {
        Parse_None = 0,
        Parse_Done = 2,
        Parse_Failed = 3,
    };

    explicit StyleSheet(InstanceTraits& traits);
    void AS3Constructor(unsigned, const Value*) override {}

    // Never null once constructed, unless the heap refused it.
    Ptr<Render::Text::TextStyleSheet> Table;
    uint8_t ParseState = Parse_None;
};

// Fields in the order of the declared slots.
class CSMSettings final : public Instance
{
public:
    using Instance::Instance;
    void AS3Constructor(unsigned argc, const Value* argv) override;

    double FontSize = 0;
    double InsideCutoff = 0;
    double OutsideCutoff = 0;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo StaticTextType;
extern const ClassInfo StaticTextInfo;
extern const TypeInfo TextSnapshotType;
extern const TypeInfo FontType;
extern const TypeInfo StyleSheetType;
extern const TypeInfo CSMSettingsType;
extern const ClassInfo CSMSettingsInfo;
extern const TypeInfo TextRendererType;
extern const ClassInfo TextRendererInfo;
extern const ClassInfo StyleSheetInfo;
extern const ClassInfo FontInfo;
extern const ClassInfo TextSnapshotInfo;
extern const TypeInfo TextFormatType;
extern const ClassInfo TextFormatInfo;
extern const TypeInfo TextLineMetricsType;
extern const ClassInfo TextLineMetricsInfo;
extern const ClassInfo TextFormatAlignInfo;
extern const ClassInfo FontStyleInfo;
extern const ClassInfo FontTypeInfo;
extern const ClassInfo TextColorTypeInfo;
extern const ClassInfo TextDisplayModeInfo;
extern const ClassInfo GridFitTypeInfo;
extern const ClassInfo AntiAliasTypeInfo;
extern const ClassInfo TextFieldAutoSizeInfo;
extern const ClassInfo TextFieldTypeInfo;

// The null-terminated table of the classes above.
extern const ClassInfo* const TextClassTable[];

} // namespace Classes

} // namespace Lodestone::Fx::AS3
