/*
 * Keeps a script object's format members and the two engine formats it owns in step, in both
 * directions. An assignment comes in through SetMember, which looks the name up by length and
 * hands a format member to MirrorMember; that converts the value, writes TextFmt or ParagraphFmt,
 * and tells SetMember whether to store the converted value or the given one. SetTextFormat and
 * SetParagraphFormat run the other way: they copy an engine format in and write the members
 * directly, past SetMember, so nothing is converted a second time. The FormatMember order ties the
 * name, length and clearing tables together.
 */
#include "fx/as2/TextFormatObject.h"

#include "fx/FloatToInt.h"
#include "fx/as2/ArrayObject.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/as2/TextExtent.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace Lodestone::Fx::AS2
{

using Render::Text::ParagraphFormat;
using Render::Text::TextFormat;

namespace
{

// The members in the constructor's order: 16 always, then SWF 8's two, then the extensions' one.
enum FormatMember : unsigned
{
    // The values index MemberNames and ClearRules, so a new member needs its entry at the same
    // place in both. The constructor also counts on the order: it creates a leading stretch of the
    // list, ending before kerning or before alpha by SWF version.
    Member_align,
    Member_blockIndent,
    Member_bold,
    Member_bullet,
    Member_color,
    Member_font,
    Member_indent,
    Member_italic,
    Member_leading,
    Member_leftMargin,
    Member_rightMargin,
    Member_size,
    Member_tabStops,
    Member_target,
    Member_underline,
    Member_url,
    Member_kerning,
    Member_letterSpacing,
    Member_alpha,
    Member_Count,
    // One past the last index, 19, doubles as "no such member"; it has to fit the uint8_t cells of
    // MembersByLength.
    Member_None = Member_Count,
    Member_FirstOfSwf8 = Member_kerning,
};

constexpr std::array<std::string_view, Member_Count> MemberNames = {
    "align",     "blockIndent", "bold",       "bullet",        "color", "font",     "indent",
    "italic",    "leading",     "leftMargin", "rightMargin",   "size",  "tabStops", "target",
    "underline", "url",         "kerning",    "letterSpacing", "alpha"};
// The array takes its size from the enum, so this pins the enum's count; a name left out of the
// list would still compile, as an empty view at the end.
static_assert(MemberNames.size() == 19);

// In the order of ParagraphFormat::AlignType: MirrorMember casts a position here to the enum and
// SetParagraphFormat indexes with the enum's value, so "justify" stands for 2 both ways.
constexpr std::array<std::string_view, 4> AlignNames = {"left", "right", "justify", "center"};

// The members by name length, at most four of one length: assignment looks up every name it is
// given, most of which are no format member.
constexpr size_t MaxNameLength = 13;
// Length 6 fills its row with bullet, indent, italic and target; a fifth name of one length needs
// a larger value here.
constexpr unsigned SameLength = 4;
constexpr auto MembersByLength = []
{
    std::array<std::array<uint8_t, SameLength>, MaxNameLength + 1> table{};
    for (auto& row : table)
        row.fill(uint8_t(Member_None));
    for (unsigned i = 0; i < Member_Count; ++i)
    {
        auto& row = table[MemberNames[i].size()];
        unsigned slot = 0;
        // Takes the first free slot. The search has no bound of its own, but the table is a
        // constant expression, so running past a full row stops the build.
        while (row[slot] != Member_None)
            ++slot;
        row[slot] = uint8_t(i);
    }
    return table;
}();
static_assert(std::all_of(MemberNames.begin(), MemberNames.end(),
                          [](std::string_view name) { return name.size() <= MaxNameLength; }));

// Exact, case-sensitive: the format members are the same names in every SWF version.
unsigned FindFormatMember(const ASString& name)
{
    const size_t size = name.GetSize();
    // Rejects long names before the table is indexed; row 13 is the last one.
    if (size > MaxNameLength) return Member_None;
    const char* text = name.ToCStr();
    for (const uint8_t member : MembersByLength[size])
    {
        // Rows fill from the front, so the first empty slot ends the search: for five letters it
        // compares align, color and alpha, then stops.
        if (member == Member_None) break;
        const char* candidate = MemberNames[member].data();
        size_t i = 0;
        while (i < size && candidate[i] == text[i])
            ++i;
        if (i == size) return member;
    }
    return Member_None;
}

// Values that take a field out instead of setting it. False and 0 are not among them, so bold =
// false leaves bold present and off.
bool IsClearing(const Value& value)
{
    const ValueKind kind = value.GetKind();
    return kind == ValueKind::Undefined || kind == ValueKind::Null || kind == ValueKind::Unset;
}

// Whether a conversion of the value may run script (valueOf, toString, a getter).
bool MayCallScript(const Value& value)
{
    // Rests on the order of ValueKind: the kinds whose conversion can reach script must stand at
    // or after Object.
    return value.GetKind() >= ValueKind::Object;
}

ASString MemberName(ScriptEnvironment* env, unsigned member)
{
    return env->CreateStringN(MemberNames[member].data(), MemberNames[member].size());
}

// The engine formats keep setters for most fields and no way to take one out: a cleared field is
// taken out by building the format again from the fields that stay.
void RebuildWithout(TextFormat& format, uint16_t drop)
{
    // The fields to carry over: with bold and size present and bold dropped, size alone is set on
    // the new format.
    const uint16_t keep = uint16_t(format.GetPresentMask() & ~drop);
    TextFormat made(format.GetHeap());
    if (keep & TextFormat::Present_Bold) made.SetBold(format.IsBold());
    if (keep & TextFormat::Present_Italic) made.SetItalic(format.IsItalic());
    if (keep & TextFormat::Present_Underline) made.SetUnderline(format.IsUnderline());
    if (keep & TextFormat::Present_Kerning) made.SetKerning(format.IsKerning());
    // A cleared colour or alpha leaves the alpha byte 0xFF; each keeps the other's presence.
    if (keep & TextFormat::Present_Color)
        made.SetColor32(format.GetColor() | ((drop & TextFormat::Present_Alpha) ? 0xFF000000u : 0u));
    // With colour 0x80112233, clearing the colour leaves an alpha of 0xFF rather than 0x80;
    // clearing the alpha instead leaves the colour 0xFF112233.
    if (keep & TextFormat::Present_Alpha)
        made.SetAlpha((drop & TextFormat::Present_Color) ? uint8_t(0xFF) : format.GetAlpha());
    if (keep & TextFormat::Present_LetterSpacing) made.SetLetterSpacing(format.GetLetterSpacing());
    if (keep & TextFormat::Present_FontSize) made.SetFontSize(format.GetFontSize());
    if (keep & TextFormat::Present_FontList) made.SetFontList(format.GetFontList());
    if (keep & TextFormat::Present_Url) made.SetUrl(format.GetUrl());
    if (keep & TextFormat::Present_ImageDesc) made.SetImageDesc(format.GetImageDesc());
    // Last: bold and italic drop a handle whose style they change.
    if (keep & TextFormat::Present_FontHandle) made.SetFontHandle(format.GetFontHandle());
    // Assigned last, because every kept field above is still read from format.
    format = made;
}

void RebuildWithout(ParagraphFormat& format, uint16_t drop)
{
    // The flags hold state such as BulletOn beside the presence bits, so the bullet's state is
    // read separately below: one that is present and off must stay so.
    const uint16_t keep = uint16_t(format.GetFlags() & ~drop);
    ParagraphFormat made;
    if (keep & ParagraphFormat::Present_Alignment) made.SetAlignment(format.GetAlignment());
    if (keep & ParagraphFormat::Present_Display) made.SetDisplay(format.GetDisplay());
    if (keep & ParagraphFormat::Present_Bullet)
        made.SetBullet((format.GetFlags() & ParagraphFormat::BulletOn) != 0);
    if (keep & ParagraphFormat::Present_BlockIndent) made.SetBlockIndent(format.GetBlockIndent());
    if (keep & ParagraphFormat::Present_Indent) made.SetIndent(format.GetIndent());
    if (keep & ParagraphFormat::Present_Leading) made.SetLeading(format.GetLeading());
    if (keep & ParagraphFormat::Present_LeftMargin) made.SetLeftMargin(format.GetLeftMargin());
    if (keep & ParagraphFormat::Present_RightMargin) made.SetRightMargin(format.GetRightMargin());
    if (keep & ParagraphFormat::Present_TabStops)
    {
        // An empty list that is present differs from no list, so it has its own call, which keeps
        // it present.
        uint32_t count = 0;
        const uint32_t* stops = format.GetTabStops(&count);
        if (count)
            made.SetTabStops(stops, count);
        else
            made.SetEmptyTabStops();
    }
    format = made;
}

// What a clearing value takes out of the formats, per member.
struct ClearRule
{
    // Presence bits to drop; 0 leaves that format alone.
    uint16_t Text;
    uint16_t Paragraph;
};
// Indexed by FormatMember. Nothing checks the order of the rows at build time; a swapped pair
// would make clearing one member erase the other's field.
constexpr std::array<ClearRule, Member_Count> ClearRules = {{
    {0, ParagraphFormat::Present_Alignment},
    {0, ParagraphFormat::Present_BlockIndent},
    {TextFormat::Present_Bold, 0},
    {0, ParagraphFormat::Present_Bullet},
    {TextFormat::Present_Color, 0},
    // The single-font flag goes with the list.
    {TextFormat::Present_FontList | TextFormat::Present_SingleFontName, 0},
    {0, ParagraphFormat::Present_Indent},
    {TextFormat::Present_Italic, 0},
    {0, ParagraphFormat::Present_Leading},
    {0, ParagraphFormat::Present_LeftMargin},
    {0, ParagraphFormat::Present_RightMargin},
    {TextFormat::Present_FontSize, 0},
    {0, ParagraphFormat::Present_TabStops},
    {0, 0}, // target
    {TextFormat::Present_Underline, 0},
    {TextFormat::Present_Url, 0},
    {TextFormat::Present_Kerning, 0},
    {TextFormat::Present_LetterSpacing, 0},
    {TextFormat::Present_Alpha, 0},
}};

// The clamped integer goes into the format, the integer itself (a Number) into the member.
int32_t Clamp(int32_t n, int32_t low, int32_t high)
{
    return std::clamp(n, low, high);
}

} // namespace

TextFormatObject::TextFormatObject(ScriptEnvironment* env)
    : Object(env->GetGlobals()->GetCollector()), TextFmt(env->GetGlobals()->GetStringManager()->GetHeap())
{
    ScriptGlobals* globals = env->GetGlobals();
    const NameContext names = env->GetNameContext();
    SetPrototype(names, globals->GetPrototype(Builtin_TextFormat));
    // Member_alpha is 18 and Member_FirstOfSwf8 is 16, so they serve as counts of the leading
    // names. Alpha hangs on the extensions switch alone: an SWF 7 movie with the switch on gets 17
    // names.
    const unsigned count = env->GetVersion() >= 8 ? Member_alpha : Member_FirstOfSwf8;
    const Value null = Value::MakeNull();
    // Direct writes skip MirrorMember, which has nothing to clear while both formats are empty.
    for (unsigned i = 0; i < count; ++i)
        SetMemberDirect(names, MemberName(env, i), null, Member::Flag_DontDelete);
    if (globals->ExtensionsSwitch)
        SetMemberDirect(names, MemberName(env, Member_alpha), null, Member::Flag_DontDelete);
}

// The owned format is written first and the member after it, so script run by a conversion still
// sees the member's old value.
bool TextFormatObject::SetMember(ScriptEnvironment* env, const ASString& name, const Value& value,
                                 uint8_t flags)
{
    const unsigned member = FindFormatMember(name);
    if (member == Member_None) return Object::SetMember(env, name, value, flags);
    // A conversion that runs script may drop this object's last outside reference.
    const CollectorRef<Object> holdThis(MayCallScript(value) ? this : nullptr);
    // Filled in only when MirrorMember returns true; on false the value given is stored.
    Value stored;
    if (!MirrorMember(env, member, value, &stored)) return Object::SetMember(env, name, value, flags);
    return Object::SetMember(env, name, stored, flags);
}

// Works in three steps: the first switch turns away members that the version, the extensions
// switch or the value makes ordinary, then clearing values take the field out, then the second
// switch converts and writes. The order matters, because a member turned away must not touch the
// formats even when the value is Null.
bool TextFormatObject::MirrorMember(ScriptEnvironment* env, unsigned member, const Value& value,
                                    Value* stored)
{
    switch (member)
    {
    // Has no field in either format, so it is a plain member.
    case Member_target:
        return false;
    case Member_kerning:
    case Member_letterSpacing:
        if (env->GetVersion() < 8) return false;
        break;
    case Member_alpha:
        if (!env->GetGlobals()->ExtensionsSwitch) return false;
        break;
    case Member_tabStops:
        // Any value but an Array or a clearing one is stored as it is and changes nothing.
        if (!IsClearing(value) && (value.GetKind() != ValueKind::Object || !value.GetObjectPtr() ||
                                   value.GetObjectPtr()->GetObjectType() != ObjectType_Array))
            return false;
        break;
    default:
        break;
    }

    // Comes before the conversions, so undefined takes bold out rather than becoming a false that
    // is present.
    if (IsClearing(value))
    {
        stored->SetNull();
        const ClearRule& rule = ClearRules[member];
        // A zero mask skips the rebuild of the format the member does not belong to.
        if (rule.Text) RebuildWithout(TextFmt, rule.Text);
        if (rule.Paragraph) RebuildWithout(ParagraphFmt, rule.Paragraph);
        return true;
    }

    switch (member)
    {
    case Member_align:
    {
        // The match is exact, so "Left" counts as unknown: the alignment is taken out and Null
        // stored. A known name is stored as given, which is why the two paths return differently.
        const ASString text = value.ToString(env);
        const std::string_view view(text.ToCStr(), text.GetSize());
        const auto found = std::find(AlignNames.begin(), AlignNames.end(), view);
        if (found == AlignNames.end())
        {
            RebuildWithout(ParagraphFmt, ParagraphFormat::Present_Alignment);
            stored->SetNull();
            return true;
        }
        ParagraphFmt.SetAlignment(ParagraphFormat::AlignType(found - AlignNames.begin()));
        return false;
    }
    case Member_blockIndent:
    case Member_leftMargin:
    case Member_rightMargin:
    {
        // 1000 puts 720 in the format and 1000 in the member; -5 puts 0 and -5.
        const int32_t n = value.ToInt32(env);
        const uint16_t v = uint16_t(Clamp(n, 0, 720));
        if (member == Member_blockIndent)
            ParagraphFmt.SetBlockIndent(v);
        else if (member == Member_leftMargin)
            ParagraphFmt.SetLeftMargin(v);
        else
            ParagraphFmt.SetRightMargin(v);
        *stored = Value(double(n));
        return true;
    }
    case Member_indent:
    case Member_leading:
    {
        // Negative distances are allowed here, hence the signed type: -800 gives -720 in the
        // format and -800 in the member.
        const int32_t n = value.ToInt32(env);
        const int16_t v = int16_t(Clamp(n, -720, 720));
        if (member == Member_indent)
            ParagraphFmt.SetIndent(v);
        else
            ParagraphFmt.SetLeading(v);
        *stored = Value(double(n));
        return true;
    }
    case Member_bold:
    case Member_italic:
    case Member_underline:
    case Member_kerning:
    case Member_bullet:
    {
        // The member receives a Boolean, so assigning 1 to bold reads back as true.
        const bool on = value.ToBoolean(env);
        if (member == Member_bold)
            TextFmt.SetBold(on);
        else if (member == Member_italic)
            TextFmt.SetItalic(on);
        else if (member == Member_underline)
            TextFmt.SetUnderline(on);
        else if (member == Member_kerning)
            TextFmt.SetKerning(on);
        else
            ParagraphFmt.SetBullet(on);
        stored->SetBool(on);
        return true;
    }
    case Member_color:
    {
        // The cast keeps the 32 bits and drops the sign: -1 becomes 0xFFFFFFFF and the member
        // reads 4294967295, while a fill through SetTextFormat masks the member to 24 bits.
        const uint32_t rgb = uint32_t(value.ToInt32(env));
        TextFmt.SetColor(rgb);
        *stored = Value(double(rgb));
        return true;
    }
    case Member_font:
    case Member_url:
    {
        // The converted string must outlive the setter call, which gets a pointer into it.
        const ASString text = value.ToString(env);
        if (member == Member_font)
            TextFmt.SetFontList(text.ToCStr(), intptr_t(text.GetSize()));
        else
            TextFmt.SetUrl(text.ToCStr(), intptr_t(text.GetSize()));
        stored->SetString(text);
        return true;
    }
    case Member_size:
    {
        // Sizes of 128 and more are held at 2540 twips, which is 127 points. A negative size goes
        // to the member alone.
        const int32_t n = value.ToInt32(env);
        if (n >= 128)
            TextFmt.SetFontSize(uint16_t(2540));
        else if (n >= 0)
            TextFmt.SetFontSize(float(n));
        *stored = Value(double(n));
        return true;
    }
    case Member_tabStops:
        // The checks above leave only an Array here. Its elements are rewritten in place, so
        // returning false, which stores the same Array, already gives the member the converted
        // numbers.
        StoreTabStops(env, value.GetObjectPtr());
        return false;
    case Member_letterSpacing:
    {
        // Points to twips, 20 to a point: 3 gives 60, and 1000 is clamped first and gives 14400.
        const int32_t n = value.ToInt32(env);
        TextFmt.SetLetterSpacing(float(Clamp(n, -720, 720) * 20));
        *stored = Value(double(n));
        return true;
    }
    case Member_alpha:
    {
        // Percent to a byte, cut down by the cast: 50 gives 127.5 and so 127. The member keeps 50,
        // but a fill from that byte would report about 49.8.
        const int32_t n = value.ToInt32(env);
        TextFmt.SetAlpha(uint8_t(Clamp(n, 0, 100) * 255.0 / 100.0));
        *stored = Value(double(n));
        return true;
    }
    }
    return false;
}

// Converts each element to an integer, writes it back into the script's array, and then sets the
// finished list on ParagraphFmt. The list is built in a separate format, so script that runs
// during a conversion never meets half a list in ParagraphFmt.
void TextFormatObject::StoreTabStops(ScriptEnvironment* env, Object* object)
{
    // The cast depends on the type check MirrorMember has made.
    auto* array = static_cast<ArrayObject*>(object);
    // Script run by an element's conversion may drop the last other reference to the array.
    const CollectorRef<Object> holdArray(array);
    // A valueOf called on an element may change the array: the count is the length at the start,
    // and every read and write checks the length again.
    const uint64_t count = array->GetSize();
    ParagraphFormat built;
    built.SetTabStopsCount(uint32_t(count));
    uint32_t made = 0;
    const uint32_t* stops = built.GetTabStops(&made);
    // Compares with the full 64-bit count, so a length cut short by the uint32_t cast above is
    // turned away too.
    if (count && (!stops || made != count)) return; // refused by the heap: the format stays
    for (uint64_t i = 0; i < count; ++i)
    {
        // Holes read as Undefined; non-finite numbers truncate to the indefinite integer.
        Value element;
        // An index past a shortened array counts as Undefined, so the list keeps the length read
        // at the start.
        if (i < array->GetSize())
            if (const Value* held = array->GetElement(i)) element = *held;
        const uint32_t stop = uint32_t(TruncateToInt32(element.ToNumber(env)));
        built.SetTabStop(uint32_t(i), stop);
        // 12.7 becomes 12 both in the list and in the array. The length check keeps this from
        // writing beyond the end of an array that script has shortened.
        if (i < array->GetSize()) (void)array->SetElement(i, Value(double(stop)));
    }
    // An empty Array sets a present, empty list, unlike Null, which takes the list out.
    if (count)
        ParagraphFmt.SetTabStops(built.GetTabStops(nullptr), uint32_t(count));
    else
        ParagraphFmt.SetEmptyTabStops();
}

// Writes past the virtual SetMember: going through it would send the value into MirrorMember,
// which would convert it and write the format that has just been copied in.
void TextFormatObject::SetFormatMember(const NameContext& names, ScriptEnvironment* env, unsigned member,
                                       const Value& value)
{
    SetMemberDirect(names, MemberName(env, member), value, 0);
}

void TextFormatObject::SetTextFormat(ScriptEnvironment* env, const TextFormat& format)
{
    // Replaces the whole owned format, so fields absent from the new one do not linger from
    // earlier assignments.
    TextFmt = format;
    const TextFormat& f = TextFmt;
    const NameContext names = env->GetNameContext();
    const Value null = Value::MakeNull();
    // The value argument is worked out before the call, so the getter runs for an absent field too
    // and its result is dropped in favour of Null.
    auto flag = [&](unsigned member, uint16_t present, bool on)
    { SetFormatMember(names, env, member, f.IsPresent(present) ? Value(on) : null); };
    auto number = [&](unsigned member, uint16_t present, double n)
    { SetFormatMember(names, env, member, f.IsPresent(present) ? Value(n) : null); };

    flag(Member_bold, TextFormat::Present_Bold, f.IsBold());
    flag(Member_italic, TextFormat::Present_Italic, f.IsItalic());
    flag(Member_underline, TextFormat::Present_Underline, f.IsUnderline());
    // Twips to points, 20 to a point: 240 gives 12.
    number(Member_size, TextFormat::Present_FontSize, double(float(f.GetFontSize()) * 0.05f));
    Value font = null;
    if (f.IsPresent(TextFormat::Present_FontList)) font.SetString(env->CreateString(f.GetFontList()));
    SetFormatMember(names, env, Member_font, font);
    // The alpha byte is masked off: 0x80FF0000 gives 16711680, which is 0xFF0000.
    number(Member_color, TextFormat::Present_Color, double(f.GetColor() & 0xFFFFFFu));
    number(Member_letterSpacing, TextFormat::Present_LetterSpacing, double(f.GetLetterSpacing() * 0.05f));
    flag(Member_kerning, TextFormat::Present_Kerning, f.IsKerning());
    Value url = null;
    if (f.HasUrl()) url.SetString(env->CreateString(f.GetUrl()));
    SetFormatMember(names, env, Member_url, url);
    // Reported with the colour: its presence bit stands for the alpha byte too.
    if (env->GetGlobals()->ExtensionsSwitch)
        number(Member_alpha, TextFormat::Present_Color, f.GetAlpha() * 100.0 / 255.0);
}

void TextFormatObject::SetParagraphFormat(ScriptEnvironment* env, const ParagraphFormat& format)
{
    ParagraphFmt = format;
    const ParagraphFormat& p = ParagraphFmt;
    const NameContext names = env->GetNameContext();
    const Value null = Value::MakeNull();
    auto number = [&](unsigned member, uint16_t present, double n)
    { SetFormatMember(names, env, member, p.IsPresent(present) ? Value(n) : null); };

    Value align = null;
    if (p.IsPresent(ParagraphFormat::Present_Alignment))
    {
        // The mask keeps the index inside the four names whatever the field holds.
        const std::string_view text = AlignNames[p.GetAlignment() & 3];
        align.SetString(env->CreateStringN(text.data(), text.size()));
    }
    SetFormatMember(names, env, Member_align, align);
    // Three outcomes: true, false, or Null when the format says nothing about bullets.
    SetFormatMember(names, env, Member_bullet,
                    p.IsPresent(ParagraphFormat::Present_Bullet)
                        ? Value((p.GetFlags() & ParagraphFormat::BulletOn) != 0)
                        : null);
    number(Member_blockIndent, ParagraphFormat::Present_BlockIndent, p.GetBlockIndent());
    number(Member_indent, ParagraphFormat::Present_Indent, p.GetIndent());
    number(Member_leading, ParagraphFormat::Present_Leading, p.GetLeading());
    number(Member_leftMargin, ParagraphFormat::Present_LeftMargin, p.GetLeftMargin());
    number(Member_rightMargin, ParagraphFormat::Present_RightMargin, p.GetRightMargin());

    Value stops = null;
    if (p.IsPresent(ParagraphFormat::Present_TabStops))
    {
        // Without an array the member is set to Null, although the format has tab stops.
        if (ArrayObject* array = env->CreateArray())
        {
            uint32_t count = 0;
            const uint32_t* positions = p.GetTabStops(&count);
            if (array->Resize(int64_t(count)))
                for (uint32_t i = 0; i < count; ++i)
                    (void)array->SetElement(i, Value(double(positions[i])));
            // The Value holds the array from here on, so the count that came with CreateArray is
            // given up.
            stops.SetObject(array);
            array->Release();
        }
    }
    SetFormatMember(names, env, Member_tabStops, stops);
}

TextFormatObject* NewTextFormatObject(ScriptEnvironment* env)
{
    ScriptGlobals* globals = env->GetGlobals();
    // Checked before the constructor runs, as that passes the collector on to Object.
    if (!globals->GetCollector()) return nullptr;
    // Allocated from the string manager's heap, the same one the constructor gives to TextFmt.
    return new (globals->GetStringManager()->GetHeap()) TextFormatObject(env);
}

namespace
{

Object* NewTextFormatInstance(ScriptEnvironment* env)
{
    return NewTextFormatObject(env);
}

// The instance is complete when made: the constructor reads no argument.
void ConstructTextFormat(CallRecord&) {}

// The table carries no length; the null entry marks its end.
constexpr FunctionTableEntry TextFormatMethods[] = {
    {"getTextExtent", TextFormatGetTextExtent},
    {nullptr, nullptr},
};

} // namespace

// The extern declaration in the header gives this const object the external linkage it would lack
// by itself.
const ClassRow TextFormatClassRow = {
    Builtin_TextFormat, ConstructTextFormat, NewTextFormatInstance, nullptr, TextFormatMethods, nullptr};

} // namespace Lodestone::Fx::AS2
