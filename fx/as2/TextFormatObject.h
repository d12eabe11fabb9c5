#pragma once
// The script TextFormat (type 30): a character format and a paragraph format of the text engine,
// owned by the object and mirrored by its members. Assigning a format member converts the value,
// writes the owned format and stores the converted value through the generic SetMember; clearing
// values (Undefined, Null, Unset) take the field out of the format and store Null. The fills copy an
// engine format in and set the members from its present fields. StyleSheet's transform writes the
// owned formats alone (CSSFormatVisitor).
//
// Units: size and letter spacing are twips in the formats and points in the members; the paragraph
// distances are the members' numbers themselves.
// Errors: no conversion fails; out-of-range numbers are clamped. Threading: the movie's thread.
#include "fx/as2/Object.h"
#include "fx/text/TextFormat.h"

namespace Lodestone::Fx::AS2
{

struct ClassRow;

class TextFormatObject final : public Object
{
public:
    // Empty formats, the TextFormat prototype and the members Null and DontDelete: 16 names, 18 from
    // SWF 8 ("kerning", "letterSpacing"), 19 with the extensions switch ("alpha").
    explicit TextFormatObject(ScriptEnvironment* env);

    int GetObjectType() const override { return ObjectType_TextFormat; }
    bool SetMember(ScriptEnvironment* env, const ASString& name, const Value& value, uint8_t flags) override;

    // Copies format in and sets "bold", "italic", "underline", "size", "font", "color",
    // "letterSpacing", "kerning", "url" (and "alpha" with the extensions switch); absent fields give
    // Null.
    void SetTextFormat(ScriptEnvironment* env, const Render::Text::TextFormat& format);
    // Copies format in and sets "align", "bullet", "blockIndent", "indent", "leading", "leftMargin",
    // "rightMargin", "tabStops" (a new Array); absent fields give Null.
    void SetParagraphFormat(ScriptEnvironment* env, const Render::Text::ParagraphFormat& format);

    Render::Text::TextFormat& GetTextFormat() { return TextFmt; }
    const Render::Text::TextFormat& GetTextFormat() const { return TextFmt; }
    Render::Text::ParagraphFormat& GetParagraphFormat() { return ParagraphFmt; }
    const Render::Text::ParagraphFormat& GetParagraphFormat() const { return ParagraphFmt; }

private:
    // Writes the format for a format member and gives the value to store; false when the member
    // is stored as given.
    bool MirrorMember(ScriptEnvironment* env, unsigned member, const Value& value, Value* stored);
    void StoreTabStops(ScriptEnvironment* env, Object* array);
    void SetFormatMember(const NameContext& names, ScriptEnvironment* env, unsigned member,
                         const Value& value);

    Render::Text::TextFormat TextFmt;
    // Declared last: destroyed first.
    Render::Text::ParagraphFormat ParagraphFmt;
};

// A new TextFormat object with one count for the caller; null without a collector.
TextFormatObject* NewTextFormatObject(ScriptEnvironment* env);

extern const ClassRow TextFormatClassRow;

} // namespace Lodestone::Fx::AS2
