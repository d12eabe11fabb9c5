#pragma once
// Text definitions of a movie: static text (DefineText 11, DefineText2 33) as runs of embedded-font
// glyphs at fixed offsets, edit text (DefineEditText 37) as the settings a text field starts from,
// and the CSMTextSettings tag (74), which only marks a text definition as having anti-aliasing
// settings. The movie data also keeps a built-in edit-text definition for fields made by script.
//
// Threading: definitions are read on the loading thread and read-only afterwards, except the
// CSMTextSettings flag, which a later tag of the same load sets.
// Errors: readers never fail: short bodies read as zeros, record lists end at the tag's end, a font
// id that names nothing leaves the run or field without a font.
#include "fx/load/MovieData.h"
#include "kernel/Array.h"
#include "kernel/String.h"
#include "render/Color.h"
#include "render/Matrix2x4.h"

#include <cstdint>

namespace Lodestone::Fx
{

class LoadProcess;
struct TagInfo;

// One run of glyphs of one font, colour and size.
struct StaticTextRecord
{
    struct Glyph
    {
        uint32_t Index = ~0u;
        float Advance = 0.0f; // twips
    };

    ArrayLH<Glyph> Glyphs;
    ResourceHandle Font; // a held font resource, an import index, or empty
    Render::Color Color;
    float XOffset = 0.0f; // twips
    float YOffset = 0.0f; // baseline, twips
    float TextHeight = 1.0f;
    uint16_t FontId = 0;
};

class StaticTextDef : public CharacterDef
{
public:
    enum : uint32_t
    {
        TypeCode = 0x8200,
        CharacterKind = 5,
        // A CSMTextSettings tag named this definition.
        Flag_CSMSettings = 0x1,
        // A character has been made (the imported-font check has run).
        Flag_CharacterMade = 0x2,
        // Bit fields are read at most 32 wide.
        MaxFieldBits = 32,
    };

    StaticTextDef() = default;
    ~StaticTextDef() override;

    uint32_t GetResourceTypeCode() const override { return TypeCode; }
    uint32_t GetCharacterKind() const { return CharacterKind; }
    // Edges included.
    bool PointTestLocal(Render::PointF p) const;
    Render::RectF GetBoundsLocal() const { return TextRect; }
    Render::RectF GetRectBoundsLocal() const { return {}; }

    // The body after the character id from the process's stream; tagCode 11 reads RGB colours,
    // 33 RGBA.
    void Read(LoadProcess* process, uint32_t tagCode);

    const ArrayLH<StaticTextRecord*>& GetRecords() const { return Records; }
    // Takes over record (one made by the caller in this definition's heap).
    bool AddRecord(StaticTextRecord* record);
    StaticTextRecord* NewRecord();

    Render::RectF TextRect;
    Render::Matrix2x4 Matrix;
    uint8_t Flags = 0;

private:
    ArrayLH<StaticTextRecord*> Records;
};

class EditTextDef : public CharacterDef
{
public:
    enum : uint32_t
    {
        TypeCode = 0x8300,
        CharacterKind = 4,
    };
    enum : uint16_t
    {
        WordWrap = 0x0001,
        Multiline = 0x0002,
        Password = 0x0004,
        ReadOnly = 0x0008,
        AutoSize = 0x0010,
        Selectable = 0x0020,
        Border = 0x0040,
        Html = 0x0080,
        UseDeviceFont = 0x0100,
        HasLayout = 0x0200,
        CSMSettings = 0x0400,
        ScriptField = 0x0800,
        WasStatic = 0x1000,
        DynamicFieldDefaults = 0x0D28,
    };
    enum : uint8_t
    {
        Align_Left = 0,
        Align_Right = 1,
        Align_Center = 2,
        Align_Justify = 3,
    };

    EditTextDef() = default;
    ~EditTextDef() override = default;

    uint32_t GetResourceTypeCode() const override { return TypeCode; }
    uint32_t GetCharacterKind() const { return CharacterKind; }
    bool PointTestLocal(Render::PointF) const { return false; }
    Render::RectF GetBoundsLocal() const { return {}; }
    Render::RectF GetRectBoundsLocal() const { return {}; }

    // The body after the character id from the process's stream.
    void Read(LoadProcess* process);
    // The settings of a field made by script.
    void SetDynamicFieldDefaults();

    bool HasFlag(uint16_t flag) const { return (Flags & flag) != 0; }
    void SetFlag(uint16_t flag, bool on) { Flags = uint16_t(on ? Flags | flag : Flags & ~flag); }

    ResourceHandle Font; // a held font resource, an import index, or empty
    uint32_t FontId = 0;
    String FontClass;
    Render::RectF TextRect;
    float FontHeight = 1.0f; // twips
    Render::Color Color{0xFF000000};
    uint32_t MaxLength = 0; // 0: no limit
    float LeftMargin = 0.0f, RightMargin = 0.0f, Indent = 0.0f, Leading = 0.0f;
    String InitialText;
    String VariableName;
    uint16_t Flags = 0;
    uint8_t Alignment = Align_Left;
};

// DefineText and DefineText2; DefineEditText; CSMTextSettings. Definitions inside a sprite body are
// read and dropped.
void Fx_DefineTextLoader(LoadProcess* process, const TagInfo& tag);
void Fx_DefineEditTextLoader(LoadProcess* process, const TagInfo& tag);
void Fx_CSMTextSettingsLoader(LoadProcess* process, const TagInfo& tag);

} // namespace Lodestone::Fx
