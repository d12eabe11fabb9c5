/*
 * Gives TextFormat tests a way to create format objects for a chosen SWF version, assign and read
 * their members, and look at the native formats behind them. A member and its native field can
 * differ, so tests read both: Get with Show gives what a script sees, ReadField gives the value
 * and presence the object keeps. Format values hold the sole count of their object, which lives as
 * long as the value does. The SWF 8 environment is added here to the ones of the base fixture, and
 * shares their globals and log.
 */
#pragma once
// TextFormat objects over the native-call rig: objects made for SWF 6, 7 and 8, member reads, and
// the owned formats read field by field (value and presence) so that tables can name what they
// expect of one field.
#include "fx/as2/TextFormatObject.h"
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace LsTest::AS2
{

using Render::Text::ParagraphFormat;
using TextFormatFields = Render::Text::TextFormat;

enum class Field
{
    None, // the case checks no field
    Color,
    AlphaByte,
    Size,
    LetterSpacing,
    Bold,
    Italic,
    Underline,
    Kerning,
    Url,
    Align,
    BlockIndent,
    Indent,
    Leading,
    LeftMargin,
    RightMargin,
    Bullet,
    TabStopCount,
};

// The two parts are independent: the number is filled in even for an absent field, so a test can
// check what clearing left behind, such as an alpha byte of 255 with Present false.
struct FieldState
{
    bool Present = false;
    double Number = 0;
};

inline FieldState ReadField(const TextFormatObject& object, Field field)
{
    const TextFormatFields& t = object.GetTextFormat();
    const ParagraphFormat& p = object.GetParagraphFormat();
    // Text and paragraph formats have separate presence masks, so each lambda pairs a bit with the
    // format it belongs to.
    auto text = [&](uint16_t bit, double n) { return FieldState{t.IsPresent(bit), n}; };
    auto para = [&](uint16_t bit, double n) { return FieldState{p.IsPresent(bit), n}; };
    switch (field)
    {
    case Field::None:
        return {};
    case Field::Color:
        // The top byte of the colour is the alpha, which has its own presence bit and its own
        // case; 0x7F0000FF reads as 0xFF here.
        return text(TextFormatFields::Present_Color, t.GetColor() & 0xFFFFFFu);
    case Field::AlphaByte:
        return text(TextFormatFields::Present_Alpha, t.GetAlpha());
    case Field::Size:
        return text(TextFormatFields::Present_FontSize, t.GetFontSize());
    case Field::LetterSpacing:
        return text(TextFormatFields::Present_LetterSpacing, t.GetLetterSpacing());
    case Field::Bold:
        return text(TextFormatFields::Present_Bold, t.IsBold());
    case Field::Italic:
        return text(TextFormatFields::Present_Italic, t.IsItalic());
    case Field::Underline:
        return text(TextFormatFields::Present_Underline, t.IsUnderline());
    case Field::Kerning:
        return text(TextFormatFields::Present_Kerning, t.IsKerning());
    case Field::Url:
        return text(TextFormatFields::Present_Url, double(t.GetUrl().GetSize()));
    case Field::Align:
        return para(ParagraphFormat::Present_Alignment, p.GetAlignment());
    case Field::BlockIndent:
        return para(ParagraphFormat::Present_BlockIndent, p.GetBlockIndent());
    case Field::Indent:
        return para(ParagraphFormat::Present_Indent, p.GetIndent());
    case Field::Leading:
        return para(ParagraphFormat::Present_Leading, p.GetLeading());
    case Field::LeftMargin:
        return para(ParagraphFormat::Present_LeftMargin, p.GetLeftMargin());
    case Field::RightMargin:
        return para(ParagraphFormat::Present_RightMargin, p.GetRightMargin());
    case Field::Bullet:
        // Whether the bullet is on and whether the field is present are two bits of the same
        // flags.
        return para(ParagraphFormat::Present_Bullet, (p.GetFlags() & ParagraphFormat::BulletOn) != 0);
    case Field::TabStopCount:
    {
        uint32_t count = 0;
        p.GetTabStops(&count);
        return para(ParagraphFormat::Present_TabStops, count);
    }
    }
    // Each enumerator returns above, so this is reached only by a value outside the enum.
    return {};
}

class TextFormatFixture : public ScriptFixture
{
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        // Needs the globals and the log, so the base has to be set up first.
        Env8 = new TestEnvironment(Globals, 8, TheLog);
    }
    void TearDown() override
    {
        // Goes before the base's TearDown because it still refers to the globals and the log.
        delete Env8;
        ScriptFixture::TearDown();
    }

    // A new TextFormat for the environment; the value holds the only count.
    Value NewFormat(ScriptEnvironment* env, TextFormatObject** made = nullptr)
    {
        // The pointer stored in made carries no count; it is valid while the returned value or a
        // copy of it lives.
        TextFormatObject* object = NewTextFormatObject(env);
        if (made) *made = object;
        Value v;
        v.SetObject(object);
        object->Release();
        return v;
    }
    static TextFormatObject& Format(const Value& v)
    {
        // The cast is unchecked: pass only values that hold a TextFormat.
        return *static_cast<TextFormatObject*>(v.GetObjectPtr());
    }
    Value Get(ScriptEnvironment* env, const Value& object, const char* name)
    {
        Value out;
        object.GetObjectPtr()->GetMemberDirect(env->GetNameContext(), Str(name), &out);
        return out;
    }
    bool Set(ScriptEnvironment* env, const Value& object, const char* name, const Value& value)
    {
        // Goes through SetMember, the way a script assignment does, so that the object can convert
        // the value and update its native format.
        return object.GetObjectPtr()->SetMember(env, Str(name), value, 0);
    }
    // Any version other than 6 and 7 gets the SWF 8 environment.
    ScriptEnvironment* EnvOf(int version) { return version == 6 ? Env6 : version == 7 ? Env7 : Env8; }

    TestEnvironment* Env8 = nullptr;
};

// A value's kind and reading, for comparing members: "null", "undefined", "n:<number>",
// "b:<bool>", "s:<text>", "object".
inline std::string Show(ScriptEnvironment* env, const Value& v)
{
    switch (v.GetKind())
    {
    case ValueKind::Null:
        return "null";
    case ValueKind::Undefined:
        return "undefined";
    case ValueKind::Number:
    case ValueKind::Integer:
    {
        char buffer[64];
        // Seventeen digits tell any two doubles apart, while whole numbers still print plainly:
        // 200 gives "n:200". Integer and Number values print alike.
        std::snprintf(buffer, sizeof buffer, "n:%.17g", v.ToNumber(env));
        return buffer;
    }
    case ValueKind::Boolean:
        return v.GetBoolean() ? "b:true" : "b:false";
    case ValueKind::String:
        return std::string("s:") + v.ToString(env).ToCStr();
    default:
        return "object";
    }
}

} // namespace LsTest::AS2
