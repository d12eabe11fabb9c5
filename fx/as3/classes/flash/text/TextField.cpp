// flash.text.TextField: text and HTML, formats, the style sheet, the field type, auto-size, input
// settings and appearance; the scrolling, selection and metric members are in TextFieldMetrics.cpp.
#include "fx/as3/classes/flash/text/TextField.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayMembers.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/classes/flash/text/TextClasses.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/text/TextUtf.h"
#include "kernel/MemoryHeap.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

namespace Lodestone::Fx::AS3
{

// Implements the script class TextField as a layer over the engine's text field. A typical thunk
// gets the field through TextFieldOf, gives up or returns a default without one, converts its
// arguments and then changes the field, its document view or its editor. It announces the change
// by the dirty flag, a forced update or a relayout bit. The tables at the end bind the thunks to
// script names and signatures. The style state here keeps the script's sheet beside its native
// table, and both change together: an object that is no StyleSheet leaves the table null.
void TextFieldStyleState::SetStyleSheet(Object* sheet)
{
    Sheet = sheet;
    auto* native = dynamic_cast<instance::StyleSheet*>(sheet);
    StyleSheet = native ? native->Table : Ptr<Render::Text::TextStyleSheet>();
}

namespace instance
{

// Null while the instance has no display object or has one of another kind, so callers test the
// result before they use it.
Fx::TextField* TextField::GetField() const
{
    Fx::DisplayObject* d = GetDisplayObject();
    // Checked: test stand-ins report the type without being a field.
    return d && d->GetType() == Fx::DisplayObjectBase::Type_TextField ? dynamic_cast<Fx::TextField*>(d)
                                                                      : nullptr;
}

// The arguments are ignored. An instance the runtime created, or one that already has a display
// object, is left alone, so that it does not get a second one.
void TextField::AS3Constructor(unsigned, const Value*)
{
    if (!WasCreatedByRuntime() && !GetDisplayObject()) InitAfterCreation(false);
}

void TextField::InitAfterCreation(bool runtime)
{
    DisplayObject::InitAfterCreation(runtime);
    // What follows is only for an instance made by a script. The display object is looked up after
    // the base call, so one that was set there would be kept.
    if (runtime || GetDisplayObject()) return;
    CreateStageObject();
    Fx::TextField* field = GetField();
    // When the host made something other than a text field, the default size and text are left
    // out.
    if (!field) return;
    field->SetWidth(100);
    field->SetHeight(100);
    // The second argument selects HTML: it is true here and in SetHtmlText, false in
    // SetTextMember. The empty start text therefore goes in as HTML.
    field->SetTextValue("", true, true);
}

Fx::DisplayObject* TextField::CreateStageObject()
{
    return MakeStageObject(DisplayHost::Kind::TextField);
}

} // namespace instance

namespace Classes
{

// The way from a script value to the engine's field. Null has two causes, a value that is no
// TextField and a TextField without an engine field, and the thunks treat both alike.
Fx::TextField* TextFieldOf(const Value& v)
{
    auto* t = NativeOf<instance::TextField>(v);
    return t ? t->GetField() : nullptr;
}

namespace
{

using namespace DisplayMembers;
using RText = Render::Text::TextFormat;
using RPara = Render::Text::ParagraphFormat;
using Render::Text::DocumentView;
using Render::Text::StyledText;
using Render::Text::TextEditor;

// The field's own "auto-size on" bit.
constexpr uint32_t Flag_AutoSize = 0x1;

// A field placed with auto-size from its definition has the view's vertical auto-size only.
bool IsAutoSized(Fx::TextField* field)
{
    // Either bit is enough. The view is used without a test, so a caller must have checked
    // GetDocumentView first, as the four callers below do.
    return field->HasTextFieldFlag(Flag_AutoSize) ||
           (field->GetDocumentView()->Flags & DocumentView::View_AutoSizeY) != 0;
}

// A String argument as text; the empty string for a missing or null one.
std::string_view TextOf(VM& vm, unsigned argc, const Value* argv, unsigned i)
{
    if (i >= argc) return {};
    const ASString s = ConvertArg<ASString>(vm, argv[i]);
    return std::string_view(s.ToCStr(), s.GetSize());
}

// Keeps null apart from the empty string, which TextOf folds into one. SetRestrict needs the
// difference: null removes the restriction, while an empty text is stored as one.
bool IsNullArg(unsigned argc, const Value* argv, unsigned i)
{
    return i >= argc || argv[i].IsNull() || argv[i].IsUndefined();
}

// A missing argument and one that cannot be converted both give the fallback. The failure returns
// it explicitly, so the result does not depend on what the conversion left in v.
int32_t IntArgAt(unsigned argc, const Value* argv, unsigned i, int32_t fallback)
{
    int32_t v = fallback;
    if (i < argc && !argv[i].ToInt32(v)) return fallback;
    return v;
}

// The callers pass literals or the static Names table, so the text outlives the call whatever the
// string manager does with the pointer.
void SetText(VM& vm, Value& result, const char* text)
{
    result.SetString(vm.GetStringManager().CreateConstString(text));
}

// The UTF-16 units of a script string: a local buffer for short texts, the heap for long ones.
// Sized in UTF-16 units, so characters above U+FFFF (two units each) always fit.
class Utf16Text
{
public:
    // The local buffer has room for 1023 units and the terminator. A text of 1023 units stays
    // local and ends at Local[1023]; one of 1024 units goes to a heap block of 1025.
    static constexpr size_t LocalUnits = 1024;

    explicit Utf16Text(std::string_view utf8)
    {
        // The first pass has no output buffer and only counts; the second pass below writes into
        // the buffer chosen by that count.
        const size_t units = Render::Text::Utf8ToUtf16(utf8.data(), utf8.size(), nullptr);
        Data = Local;
        if (units >= LocalUnits)
        {
            Heap = static_cast<char16_t*>(Memory::Alloc((units + 1) * sizeof(char16_t)));
            Data = Heap;
            // Data is null now, which is what IsValid reports, and Count is still 0. Callers must
            // ask IsValid before they use the units.
            if (!Heap) return;
        }
        Count = Render::Text::Utf8ToUtf16(utf8.data(), utf8.size(), Data);
        Data[Count] = 0;
    }
    // Frees Heap and not Data, because Data points into the object itself for a short text.
    ~Utf16Text() { Memory::Free(Heap); }
    // A copy would free the same heap block a second time, or its Data would point into the other
    // object's local buffer.
    Utf16Text(const Utf16Text&) = delete;
    Utf16Text& operator=(const Utf16Text&) = delete;

    bool IsValid() const { return Data != nullptr; }
    const char16_t* GetData() const { return Data; }
    // Capped instead of cut to 32 bits, because a plain cast would wrap an enormous count to a
    // small one.
    uint32_t GetCount() const { return uint32_t(std::min<size_t>(Count, UINT32_MAX)); }

private:
    // Left uninitialised on purpose: the constructor writes the units and the terminator, and
    // nothing behind the terminator is read.
    char16_t Local[LocalUnits];
    char16_t* Heap = nullptr;
    char16_t* Data = nullptr;
    size_t Count = 0;
};

// Adopt takes over the reference the new object starts with, whereas Ptr<RText>(t), as in
// ReplaceText, adds one to a format the document owns. Callers test the result for null.
template <class F>
Ptr<F> NewFormat()
{
    Ptr<F> f;
    f.Adopt(new F());
    return f;
}

// A new script TextFormat filled from engine formats; null when it could not be made.
void MakeScriptFormat(VM& vm, Value& result, const RPara* paragraph, const RText* text)
{
    // The result starts as null and is replaced only by the last line, so each early return leaves
    // null behind. When an engine format is missing the object is still returned, with its slots
    // unset.
    result.SetNull();
    Value made;
    if (!vm.ConstructByTypeInfo(made, TextFormatType, 0, nullptr) || vm.IsException()) return;
    auto* format = NativeOf<instance::TextFormat>(made);
    if (!format) return;
    if (paragraph && text && !format->SetTextAndParagraphFormat(*paragraph, *text))
    {
        ThrowMemoryError(vm);
        return;
    }
    result = made;
}

void SetDirty(Fx::TextField* field)
{
    field->SetDirtyFlag();
}

void MarkTextChanged(Fx::TextField* field)
{
    field->SetTextFieldFlag(Fx::TextField::Flag_ForceUpdate, true);
}

// A new, shorter text leaves the view's selection where it was: its ends come back within the text.
void ClampSelection(Fx::TextField* field)
{
    DocumentView* view = field->GetDocumentView();
    StyledText* styled = view ? view->GetDocument() : nullptr;
    if (!styled) return;
    // The length is unsigned and the selection ends are signed; the cap keeps the cast from
    // turning a huge length negative.
    const int64_t length = int64_t(std::min<uint64_t>(styled->GetLength(), INT64_MAX));
    const int64_t start = view->GetSelectionStart(), end = view->GetSelectionEnd();
    // A selection that still fits is not touched. With a new length of 6, a selection from 4 to 10
    // becomes 4 to 6, and one from 8 to 10 becomes 6 to 6, an empty selection at the end.
    if (start <= length && end <= length) return;
    view->SetSelection(std::min(start, length), std::min(end, length), true);
}

// ---- text and HTML

void GetTextMember(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field)
    {
        SetText(vm, result, "");
        return;
    }
    result.SetString(field->GetText(false));
}

void SetTextMember(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field) return;
    // Leaving HTML mode takes effect even when the characters stay the same.
    if (field->HasTextFieldFlag(Fx::TextField::Flag_Html))
    {
        field->SetTextFieldFlag(Fx::TextField::Flag_Html, false);
        MarkTextChanged(field);
    }
    const std::string_view text = TextOf(vm, argc, argv, 0);
    (void)field->SetTextValue(String(text.data(), text.size()), false, true);
    // Has to follow SetTextValue, since it measures the document as it is after the change.
    ClampSelection(field);
}

void GetHtmlText(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field)
    {
        SetText(vm, result, "");
        return;
    }
    // The document's HTML, also after plain text was set; with a style sheet, the text as it
    // was set.
    result.SetString(field->HasStyleSheet() ? field->GetText(true) : field->GetHtmlTextString());
}

// The mirror of SetTextMember: the mode flag goes on instead of off, and SetTextValue is told to
// read the text as HTML. The forced update is requested only when the mode really changes.
void SetHtmlText(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field) return;
    if (!field->HasTextFieldFlag(Fx::TextField::Flag_Html))
    {
        field->SetTextFieldFlag(Fx::TextField::Flag_Html, true);
        MarkTextChanged(field);
    }
    const std::string_view text = TextOf(vm, argc, argv, 0);
    (void)field->SetTextValue(String(text.data(), text.size()), true, true);
    ClampSelection(field);
}

// Refuses a field with a style sheet, as the two replacing methods below do. The text goes
// straight to the view and not through SetTextValue, so the field is told of the change by the two
// calls at the end. The selection needs no clamping because the text only grows.
void AppendText(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field || field->HasStyleSheet() || !field->GetDocumentView()) return;
    const std::string_view text = TextOf(vm, argc, argv, 0);
    field->GetDocumentView()->AppendText(text.data(), int64_t(text.size()));
    MarkTextChanged(field);
    SetDirty(field);
}

void ReplaceText(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field || argc < 3 || field->HasStyleSheet()) return;
    DocumentView* view = field->GetDocumentView();
    StyledText* styled = view ? view->GetDocument() : nullptr;
    if (!styled) return;
    // With -1 as the fallback, an argument that cannot be converted fails the range test below,
    // and the call does nothing.
    const int32_t begin = IntArgAt(argc, argv, 0, -1);
    const int32_t end = IntArgAt(argc, argv, 1, -1);
    if (begin < 0 || end < 0 || end < begin) return;
    // Read before the replacement, because both the number of characters removed and the cursor's
    // limit are worked out from the old length.
    const uint64_t oldLength = styled->GetLength();
    // Past the end there is nothing to replace, and inserting there would leave a gap.
    if (uint64_t(begin) > oldLength) return;

    // The formats in force at begin are shared, not counted: hold them across the replacement.
    Ptr<RText> textFormat;
    Ptr<RPara> paragraphFormat;
    RText* t = nullptr;
    RPara* p = nullptr;
    // Only an existing character has formats to take over. When begin equals the old length the
    // call appends, and the new text gets the default formats, as it also does when the lookup
    // fails.
    if (uint64_t(begin) < oldLength && styled->GetTextAndParagraphFormat(begin, &t, &p))
    {
        textFormat = Ptr<RText>(t);
        paragraphFormat = Ptr<RPara>(p);
    }
    else
    {
        textFormat = Ptr<RText>(styled->GetDefaultTextFormat());
        paragraphFormat = Ptr<RPara>(styled->GetDefaultParagraphFormat());
    }

    Utf16Text units(TextOf(vm, argc, argv, 2));
    // The conversion comes before the first change to the document, so when memory runs out the
    // text and its formats are still as they were.
    if (!units.IsValid())
    {
        ThrowMemoryError(vm);
        return;
    }
    const uint32_t count = units.GetCount();
    field->ReplaceText(uint32_t(begin), uint32_t(end), units.GetData(), count);
    ClampSelection(field);

    // Only the characters that were there are removed.
    const uint64_t removed = std::min<uint64_t>(uint64_t(end), oldLength) - uint64_t(begin);
    if (TextEditor* editor = field->GetEditor())
    {
        // Take an old length of 10, begin 4, end 50 and 3 new units. Then removed is min(50, 10) -
        // 4 = 6 and the limit is 10 + 3 - 6 = 7, so a cursor at 9 moves to 7 and one at 5 stays.
        // The sum cannot drop below zero because removed is at most the old length.
        const int64_t limit = int64_t(oldLength + count - removed);
        if (editor->GetCursorPos() > limit) editor->SetCursorPos(limit, false);
    }
    // The inserted range, begin to begin + count, gets the formats held since before the
    // replacement. The sum is made in 64 bits, as begin and count together can exceed 32. An empty
    // replacement gives an empty range.
    if (paragraphFormat) view->SetParagraphFormat(paragraphFormat.GetPtr(), begin, int64_t(begin) + count);
    if (textFormat) view->SetTextFormat(textFormat.GetPtr(), begin, int64_t(begin) + count);
    SetDirty(field);
}

// Works like ReplaceText, but takes its range from the field's selection and differs in the
// formats and in the handling of the cursor.
void ReplaceSelectedText(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc,
                         const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field || field->HasStyleSheet()) return;
    DocumentView* view = field->GetDocumentView();
    StyledText* styled = view ? view->GetDocument() : nullptr;
    if (!styled) return;
    // Both ends are read before the text changes, because the cursor and the formatted range are
    // placed relative to the old begin, while the replacement and the clamping may move the
    // selection.
    const uint32_t begin = field->GetBeginIndex();
    const uint32_t end = field->GetEndIndex();
    Utf16Text units(TextOf(vm, argc, argv, 0));
    if (!units.IsValid())
    {
        ThrowMemoryError(vm);
        return;
    }
    const uint32_t count = units.GetCount();
    field->ReplaceText(begin, end, units.GetData(), count);
    ClampSelection(field);
    // The cursor goes right behind the inserted text, to 7 for a begin of 4 and 3 new units.
    // ReplaceText, in contrast, only pulls back a cursor that lies past the end.
    if (TextEditor* editor = field->GetEditor()) editor->SetCursorPos(int64_t(begin) + count, false);
    // Replaced selections always take the default formats.
    const Ptr<RPara> paragraph(styled->GetDefaultParagraphFormat());
    // Held by a counted pointer, like the paragraph format, so that the default stays alive while
    // the view applies it.
    const Ptr<RText> text(styled->GetDefaultTextFormat());
    if (paragraph) view->SetParagraphFormat(paragraph.GetPtr(), begin, int64_t(begin) + count);
    if (text) view->SetTextFormat(text.GetPtr(), begin, int64_t(begin) + count);
    SetDirty(field);
}

void Length(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    Fx::TextField* field = TextFieldOf(self);
    StyledText* styled =
        field && field->GetDocumentView() ? field->GetDocumentView()->GetDocument() : nullptr;
    // The script's int is signed with 32 bits; without the cap, a length of 2^31 or more would
    // come out negative.
    if (styled) r.Set(int32_t(std::min<uint64_t>(styled->GetLength(), INT32_MAX)));
}

// ---- formats

StyledText* StyledOf(Fx::TextField* field)
{
    // A gap anywhere in the chain from field to view to document gives null, so callers need a
    // single test.
    return field && field->GetDocumentView() ? field->GetDocumentView()->GetDocument() : nullptr;
}

void GetDefaultTextFormat(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    StyledText* styled = StyledOf(TextFieldOf(self));
    // If either default is missing, the script still gets a TextFormat, one with its slots unset,
    // and not null.
    if (!styled || !styled->GetDefaultTextFormat() || !styled->GetDefaultParagraphFormat())
    {
        MakeScriptFormat(vm, result, nullptr, nullptr);
        return;
    }
    MakeScriptFormat(vm, result, styled->GetDefaultParagraphFormat(), styled->GetDefaultTextFormat());
}

void SetDefaultTextFormat(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    StyledText* styled = StyledOf(field);
    auto* format = argc ? NativeOf<instance::TextFormat>(argv[0]) : nullptr;
    // The order of the tests matters: a document that is not null proves that field is not null
    // either, and only then is HasStyleSheet asked.
    if (!styled || !format || field->HasStyleSheet()) return;
    Ptr<RText> text = NewFormat<RText>();
    Ptr<RPara> paragraph = NewFormat<RPara>();
    if (!text || !paragraph) return;
    // An attribute whose conversion raised is absent here and so counts as unset. The others are
    // still applied, while the exception stays pending.
    format->GetTextAndParagraphFormat(*paragraph, *text);
    // Merge lays the attributes the script set over the current default, so a format with only a
    // size changes the size and keeps font and color. Without a current default the converted
    // format is used as it is. If the outcome is null, the old default stays.
    if (RText* current = styled->GetDefaultTextFormat()) text = current->Merge(*text);
    if (text) styled->SetDefaultTextFormat(text.GetPtr());
    MarkTextChanged(field);
    if (RPara* current = styled->GetDefaultParagraphFormat()) paragraph = current->Merge(*paragraph);
    if (paragraph) styled->SetDefaultParagraphFormat(paragraph.GetPtr());
    MarkTextChanged(field);
}

void GetTextFormat(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                   const Value* argv)
{
    // Covers the return on lack of memory below; on the other paths MakeScriptFormat sets the
    // result itself.
    result.SetNull();
    StyledText* styled = StyledOf(TextFieldOf(self));
    // Kept in 64 bits so that begin + 1 below cannot overflow when a script passes the largest
    // int.
    int64_t begin = IntArgAt(argc, argv, 0, -1);
    int64_t end = IntArgAt(argc, argv, 1, -1);
    // Without arguments: the first character only.
    if (begin == -1) begin = 0;
    // The arguments (-1, -1) give the range 0 to 1, (5, -1) gives 5 to 6 and (-1, 3) gives 0 to 3.
    // A reversed pair such as (5, 2) is answered with a blank format.
    if (end == -1) end = begin + 1;
    if (!styled || begin > end)
    {
        MakeScriptFormat(vm, result, nullptr, nullptr);
        return;
    }
    Ptr<RText> text = NewFormat<RText>();
    Ptr<RPara> paragraph = NewFormat<RPara>();
    if (!text || !paragraph)
    {
        ThrowMemoryError(vm);
        return;
    }
    // This overload fills the two formats it is given for a whole range. The one used in
    // ReplaceText hands out the document's own shared formats at one position, and those must not
    // be written to.
    styled->GetTextAndParagraphFormat(text.GetPtr(), paragraph.GetPtr(), begin, end);
    MakeScriptFormat(vm, result, paragraph.GetPtr(), text.GetPtr());
}

void SetTextFormat(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    auto* format = argc ? NativeOf<instance::TextFormat>(argv[0]) : nullptr;
    if (!field || !format || !field->GetDocumentView()) return;
    int32_t begin = IntArgAt(argc, argv, 1, -1);
    int32_t end = IntArgAt(argc, argv, 2, -1);
    // An end of -1 means the rest of the text here, whereas in GetTextFormat it means one
    // character. With (format, 5) the range runs from 5 to INT32_MAX; with the format alone it
    // starts at 0.
    if (end == -1) end = INT32_MAX;
    if (begin == -1) begin = 0;
    if (end < begin) return;
    Ptr<RText> text = NewFormat<RText>();
    Ptr<RPara> paragraph = NewFormat<RPara>();
    if (!text || !paragraph) return;
    format->GetTextAndParagraphFormat(*paragraph, *text);
    DocumentView* view = field->GetDocumentView();
    view->SetTextFormat(text.GetPtr(), begin, end);
    view->SetParagraphFormat(paragraph.GetPtr(), begin, end);
    SetDirty(field);
}

void GetTextColor(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    // Scripts see 24 bits of color, so the top byte is masked off: 0xFF336699 reads as 0x336699.
    // The setters mask in the same way.
    if (Fx::TextField* field = TextFieldOf(self)) r.Set(field->GetTextColor() & 0xFFFFFFu);
}

void SetTextColor(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    uint32_t color = 0;
    // An argument that cannot be converted leaves the old color in place; it is not taken as 0,
    // which would be black.
    if (!field || !argc || !argv[0].ToUInt32(color)) return;
    field->SetTextColor(color & 0xFFFFFFu);
}

// ---- style sheet

TextFieldStyleState* StyleStateOf(Fx::TextField* field)
{
    // Null both when the field carries no object and when it carries one of another type, hence
    // the checked cast.
    return field ? dynamic_cast<TextFieldStyleState*>(field->GetTextFieldObject()) : nullptr;
}

void GetStyleSheet(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    TextFieldStyleState* state = StyleStateOf(TextFieldOf(self));
    result.SetObject(state ? state->GetStyleSheet() : nullptr);
}

void SetStyleSheet(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field || !argc) return;
    // An argument of null, or one that is no StyleSheet, gives null here, and the call then clears
    // the current sheet.
    auto* sheet = NativeOf<instance::StyleSheet>(argv[0]);
    TextFieldStyleState* state = StyleStateOf(field);
    if (sheet)
    {
        // The state is made for the first sheet and used again for later ones. Clearing a sheet
        // empties the state but leaves it attached to the field.
        if (!state)
        {
            state = new (std::nothrow) TextFieldStyleState();
            if (!state)
            {
                ThrowMemoryError(vm);
                return;
            }
            field->SetTextFieldObject(state);
        }
        state->SetStyleSheet(sheet);
        // A field with a style sheet cannot be edited (one without an editor cannot be anyway).
        if (TextEditor* editor = field->GetEditor()) editor->Flags |= TextEditor::Editor_ReadOnly;
        SetDirty(field);
    }
    else if (state)
        state->SetStyleSheet(nullptr);
    // Runs for a new sheet and for a cleared one alike; the link zones are collected before the
    // link styles are applied. Clearing does not touch the editor's read-only bit, which SetType
    // takes back on "input".
    field->CollectUrlZones();
    field->ApplyLinkStyles();
    MarkTextChanged(field);
}

// ---- type and layout

void GetType(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    Fx::TextField* field = TextFieldOf(self);
    SetText(vm, result, !field || field->IsReadOnly() ? "dynamic" : "input");
}

void SetType(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field || !field->GetDocumentView()) return;
    const std::string_view type = TextOf(vm, argc, argv, 0);
    if (type == "dynamic")
    {
        // Switching to "dynamic" does not make an editor, it only locks one that exists. Switching
        // to "input" makes one when the field has none.
        if (TextEditor* editor = field->GetEditor()) editor->Flags |= TextEditor::Editor_ReadOnly;
    }
    else if (type == "input" && !field->HasStyleSheet())
    {
        if (TextEditor* editor = field->CreateEditor())
            editor->Flags &= uint16_t(~TextEditor::Editor_ReadOnly);
    }
    // Reached for an unknown text as well, and for "input" refused because of a style sheet: the
    // type then stays, but the relayout is still requested.
    field->GetDocumentView()->StateFlags |= DocumentView::State_PartialRelayout;
}

// Horizontal auto-size while auto-size is on and words do not wrap; vertical while it is on.
void ApplyAutoSize(Fx::TextField* field, bool on)
{
    DocumentView* view = field->GetDocumentView();
    const bool wrap = (view->Flags & DocumentView::View_WordWrap) != 0;
    // Wrapping needs a given width to break the lines against, so with word wrap on only the
    // height may follow the text.
    if (on && !wrap)
        view->SetAutoSizeX();
    else
        view->Flags &= uint8_t(~DocumentView::View_AutoSizeX);
    if (on)
        view->SetAutoSizeY();
    else
        view->Flags &= uint8_t(~DocumentView::View_AutoSizeY);
    field->SetTextFieldFlag(Fx::TextField::Flag_PositionStale, true);
    SetDirty(field);
}

void GetAutoSize(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field || !field->GetDocumentView() || !IsAutoSized(field))
    {
        SetText(vm, result, "none");
        return;
    }
    // The index is the alignment number SetAutoSize stores: 0 left, 1 right, 2 center. The mask
    // keeps it within the four entries, and 3, which that setter does not store, reads as "left".
    static constexpr const char* Names[] = {"left", "right", "center", "left"};
    SetText(vm, result, Names[field->GetDocumentView()->GetAutoSizeAlignment() & 3]);
}

void SetAutoSize(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field || !field->GetDocumentView()) return;
    DocumentView* view = field->GetDocumentView();
    const uint8_t oldAlignment = view->GetAutoSizeAlignment();
    // Both old values are read before anything changes. For a field placed with auto-size, wasOn
    // is true although its own flag is clear, so "none" still counts as a change and ApplyAutoSize
    // clears the view's vertical bit.
    const bool wasOn = IsAutoSized(field);
    const std::string_view value = TextOf(vm, argc, argv, 0);
    if (value == "none")
    {
        field->SetTextFieldFlag(Flag_AutoSize, false);
        view->SetAutoSizeAlignment(0);
        view->StateFlags |= DocumentView::State_PartialRelayout;
    }
    else
    {
        // An unknown text turns auto-size on with the alignment the field had.
        field->SetTextFieldFlag(Flag_AutoSize, true);
        // The comparison is exact, so "Left" and an empty text both give -1, the mark for an
        // unknown text.
        const int alignment = value == "left" ? 0 : value == "right" ? 1 : value == "center" ? 2 : -1;
        if (alignment >= 0)
        {
            view->SetAutoSizeAlignment(uint8_t(alignment));
            view->StateFlags |= DocumentView::State_PartialRelayout;
        }
    }
    const bool on = field->HasTextFieldFlag(Flag_AutoSize);
    // Going from "left" to "right" keeps auto-size on but moves the alignment from 0 to 1, so the
    // view is set up again. Setting "left" twice changes neither value, and ApplyAutoSize is
    // skipped.
    if (view->GetAutoSizeAlignment() != oldAlignment || on != wasOn) ApplyAutoSize(field, on);
    SetDirty(field);
}

void GetMultiline(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    Fx::TextField* field = TextFieldOf(self);
    if (field && field->GetDocumentView())
        r.Set((field->GetDocumentView()->Flags & DocumentView::View_Multiline) != 0);
}

void SetMultiline(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field || !argc || !field->GetDocumentView()) return;
    DocumentView* view = field->GetDocumentView();
    const bool on = argv[0].ToBoolean();
    if (on != ((view->Flags & DocumentView::View_Multiline) != 0))
    {
        // Flipping is right only because the test above has shown that the bit differs from the
        // wanted value.
        view->Flags ^= DocumentView::View_Multiline;
        ApplyAutoSize(field, IsAutoSized(field));
    }
    SetDirty(field);
}

void GetWordWrap(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    Fx::TextField* field = TextFieldOf(self);
    if (field && field->GetDocumentView())
        r.Set((field->GetDocumentView()->Flags & DocumentView::View_WordWrap) != 0);
}

void SetWordWrap(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field || !argc || !field->GetDocumentView()) return;
    DocumentView* view = field->GetDocumentView();
    const bool on = argv[0].ToBoolean();
    if (on != ((view->Flags & DocumentView::View_WordWrap) != 0))
    {
        if (on)
            view->SetWordWrap();
        else
            view->ClearWordWrap();
        // Has to come after the wrap change, because ApplyAutoSize reads the wrap bit: turning
        // wrap on drops the horizontal auto-size, and turning it off brings that back while
        // auto-size is on.
        ApplyAutoSize(field, IsAutoSized(field));
    }
    SetDirty(field);
}

// ---- input settings

void GetMaxChars(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    Fx::TextField* field = TextFieldOf(self);
    if (field && field->GetDocumentView()) r.Set(int32_t(field->GetDocumentView()->MaxLength));
}

void SetMaxChars(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    const int32_t v = IntArgAt(argc, argv, 0, -1);
    // A negative number, or a value that cannot be converted and so becomes -1, leaves the limit
    // as it was. Only the limit is stored; text already in the field is not cut here.
    if (field && field->GetDocumentView() && v >= 0) field->GetDocumentView()->MaxLength = uint32_t(v);
}

void GetRestrict(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    Fx::TextField* field = TextFieldOf(self);
    // A null pointer means that no restriction is set and reads as null in script, which keeps it
    // apart from a restriction that is empty.
    const String* restrict = field ? field->GetEditorRestrict() : nullptr;
    if (restrict)
        result.SetString(vm.GetStringManager().CreateStringN(restrict->ToCStr(), restrict->GetSize()));
}

void SetRestrict(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field) return;
    if (IsNullArg(argc, argv, 0))
    {
        field->ResetEditorRestrict();
        return;
    }
    const std::string_view text = TextOf(vm, argc, argv, 0);
    // The restriction is kept by the editor, so setting one makes an editor if needed, while
    // removing one above does not.
    if (TextEditor* editor = field->CreateEditor())
        (void)editor->SetRestrict(String(text.data(), text.size()));
}

void GetPassword(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (Fx::TextField* field = TextFieldOf(self))
        r.Set(field->HasTextFieldFlag(Fx::TextField::Flag_Password));
}

void SetPassword(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field || !argc || !field->GetDocumentView()) return;
    const bool on = argv[0].ToBoolean();
    if (on != field->HasTextFieldFlag(Fx::TextField::Flag_Password))
    {
        DocumentView* view = field->GetDocumentView();
        // The state is held twice, in the field's flag, which the getter reads, and in the view's
        // flag, so both must change together. The view then asks for a full relayout, not the
        // partial one used for auto-size.
        field->SetTextFieldFlag(Fx::TextField::Flag_Password, on);
        view->Flags = on ? uint8_t(view->Flags | DocumentView::View_Password)
                         : uint8_t(view->Flags & ~DocumentView::View_Password);
        view->StateFlags |= DocumentView::State_FullRelayout;
    }
    SetDirty(field);
}

// With the flag as a template argument, one body gives each property its own function, which the
// method table needs because a thunk is not told the flag at run time.
template <uint32_t Flag>
void GetFieldFlag(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (Fx::TextField* field = TextFieldOf(self)) r.Set(field->HasTextFieldFlag(Flag));
}

// Stores the flag and asks for no redraw or relayout. A property that must also reach the view or
// the editor needs a setter of its own, such as SetPassword or SetRichTextClipboard.
template <uint32_t Flag>
void SetFieldFlag(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (field && argc) field->SetTextFieldFlag(Flag, argv[0].ToBoolean());
}

void SetRichTextClipboard(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field || !argc) return;
    const bool on = argv[0].ToBoolean();
    // The field's flag is set whether or not there is an editor, and the getter reads this flag,
    // so the property keeps its value on a field without one.
    field->SetTextFieldFlag(Fx::TextField::Flag_EditorOption, on);
    if (TextEditor* editor = field->GetEditor())
        editor->Flags = on ? uint16_t(editor->Flags | TextEditor::Editor_RichClipboard)
                           : uint16_t(editor->Flags & ~TextEditor::Editor_RichClipboard);
}

// ---- appearance

void GetBackground(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (Fx::TextField* field = TextFieldOf(self)) r.Set(field->HasBackground());
}

void SetBackground(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (Fx::TextField* field = TextFieldOf(self); field && argc) field->SetBackground(argv[0].ToBoolean());
}

void GetBackgroundColor(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    if (Fx::TextField* field = TextFieldOf(self)) r.Set(field->GetBackgroundColor() & 0xFFFFFFu);
}

void SetBackgroundColor(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    uint32_t color = 0;
    if (Fx::TextField* field = TextFieldOf(self); field && argc && argv[0].ToUInt32(color))
        field->SetBackgroundColor(color & 0xFFFFFFu);
}

void GetBorder(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (Fx::TextField* field = TextFieldOf(self)) r.Set(field->HasBorder());
}

void SetBorder(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (Fx::TextField* field = TextFieldOf(self); field && argc) field->SetBorder(argv[0].ToBoolean());
}

void GetBorderColor(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    if (Fx::TextField* field = TextFieldOf(self)) r.Set(field->GetBorderColor() & 0xFFFFFFu);
}

void SetBorderColor(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    uint32_t color = 0;
    if (Fx::TextField* field = TextFieldOf(self); field && argc && argv[0].ToUInt32(color))
        field->SetBorderColor(color & 0xFFFFFFu);
}

void GetEmbedFonts(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    Fx::TextField* field = TextFieldOf(self);
    // The property is the inverse of the view's bit: embedFonts is true while View_DeviceFont is
    // clear, and the setter turns the value round in the same way.
    if (field && field->GetDocumentView())
        r.Set((field->GetDocumentView()->Flags & DocumentView::View_DeviceFont) == 0);
}

void SetEmbedFonts(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field || !argc || !field->GetDocumentView()) return;
    DocumentView* view = field->GetDocumentView();
    // Only the flag: the next layout picks it up.
    view->Flags = argv[0].ToBoolean() ? uint8_t(view->Flags & ~DocumentView::View_DeviceFont)
                                      : uint8_t(view->Flags | DocumentView::View_DeviceFont);
}

// The view's advanced anti-aliasing bit.
constexpr uint8_t View_Advanced = DocumentView::View_DisplayA;

void GetAntiAliasType(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    Fx::TextField* field = TextFieldOf(self);
    const bool advanced =
        field && field->GetDocumentView() && (field->GetDocumentView()->Flags & View_Advanced);
    SetText(vm, result, advanced ? "advanced" : "normal");
}

void SetAntiAliasType(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Fx::TextField* field = TextFieldOf(self);
    if (!field || !field->GetDocumentView()) return;
    DocumentView* view = field->GetDocumentView();
    const std::string_view type = TextOf(vm, argc, argv, 0);
    // A text other than these two leaves the bit alone, yet the field is still marked dirty.
    if (type == "normal")
        view->Flags &= uint8_t(~View_Advanced);
    else if (type == "advanced")
        view->Flags |= View_Advanced;
    SetDirty(field);
}

// ---- members that only report

void IsFontCompatible(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    ReportNotImplemented(vm, "class_::", TextFieldType.Name, ti);
}

template <class R>
void ReportOnly(const ThunkInfo& ti, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    // R is the type the member returns: a Number becomes NaN, a String the empty text and an
    // object null. Setters use void, which matches no branch, so their result is left alone. The
    // result is in place before the report is made.
    if constexpr (std::is_same_v<R, double>)
        result.SetNumber(std::nan(""));
    else if constexpr (std::is_same_v<R, ASString>)
        SetText(vm, result, "");
    else if constexpr (std::is_same_v<R, Object*>)
        result.SetNull();
    ReportNotImplemented(vm, "", TextFieldType.Name, ti);
}

// In these arrays the first entry is the result type, null where nothing is returned, and the rest
// are the parameters in order. They must agree with the positions the thunks read: SetTextFormat
// takes the format from argv[0], begin from argv[1] and end from argv[2].
const TypeInfo* const FormatResult[] = {&TextFormatType};
const TypeInfo* const FormatArg[] = {nullptr, &TextFormatType};
const TypeInfo* const StyleSheetResult[] = {&StyleSheetType};
const TypeInfo* const StyleSheetArg[] = {nullptr, &StyleSheetType};
const TypeInfo* const FontCompatibleArgs[] = {&BooleanType, &StringType, &StringType};
const TypeInfo* const ImageReferenceArgs[] = {&DisplayObjectType, &StringType};
const TypeInfo* const GetTextFormatArgs[] = {&TextFormatType, &IntType, &IntType};
const TypeInfo* const ReplaceTextArgs[] = {nullptr, &IntType, &IntType, &StringType};
const TypeInfo* const SetTextFormatArgs[] = {nullptr, &TextFormatType, &IntType, &IntType};
const TypeInfo* const RectangleResult[] = {&RectangleType};
const TypeInfo* const LineMetricsResult[] = {&TextLineMetricsType};
const TypeInfo* const IntOfInt[] = {&IntType, &IntType};
const TypeInfo* const StringOfInt[] = {&StringType, &IntType};
const TypeInfo* const IntOfPoint[] = {&IntType, &NumberType, &NumberType};
const TypeInfo* const RectangleOfInt[] = {&RectangleType, &IntType};
const TypeInfo* const MetricsOfInt[] = {&TextLineMetricsType, &IntType};
const TypeInfo* const SetSelectionArgs[] = {nullptr, &IntType, &IntType};
// Index 4 of the shared int defaults is -1.
constexpr NativeDefault MinusOneDefaults[] = {{AbcConst_Int, 4}, {AbcConst_Int, 4}};

constinit const ThunkInfo ClassMethods[] = {
    {IsFontCompatible, FontCompatibleArgs, "isFontCompatible", nullptr, Method(2, 2), nullptr},
};

using TF = Fx::TextField;
using namespace TextFieldMetrics;

// A property has one row for its getter and another of the same name for its setter; one with a
// getter alone, such as length, is read-only. For methods the numbers are the fewest arguments,
// the most, and how many have defaults. So getTextFormat, with 0, 2 and 2, may be called with
// none, and both its indexes are then -1, the value its thunk tests for.
constinit const ThunkInfo InstanceMethods[] = {
    {GetFieldFlag<TF::Flag_KeepSelectionOnBlur>, BooleanResult, "alwaysShowSelection", nullptr, Getter(),
     nullptr},
    {SetFieldFlag<TF::Flag_KeepSelectionOnBlur>, BooleanArg, "alwaysShowSelection", nullptr, Setter(),
     nullptr},
    {GetAntiAliasType, StringResult, "antiAliasType", nullptr, Getter(), nullptr},
    {SetAntiAliasType, StringArg, "antiAliasType", nullptr, Setter(), nullptr},
    {GetAutoSize, StringResult, "autoSize", nullptr, Getter(), nullptr},
    {SetAutoSize, StringArg, "autoSize", nullptr, Setter(), nullptr},
    {GetBackground, BooleanResult, "background", nullptr, Getter(), nullptr},
    {SetBackground, BooleanArg, "background", nullptr, Setter(), nullptr},
    {GetBackgroundColor, UIntResult, "backgroundColor", nullptr, Getter(), nullptr},
    {SetBackgroundColor, UIntArg, "backgroundColor", nullptr, Setter(), nullptr},
    {GetBorder, BooleanResult, "border", nullptr, Getter(), nullptr},
    {SetBorder, BooleanArg, "border", nullptr, Setter(), nullptr},
    {GetBorderColor, UIntResult, "borderColor", nullptr, Getter(), nullptr},
    {SetBorderColor, UIntArg, "borderColor", nullptr, Setter(), nullptr},
    {BottomScrollV, IntResult, "bottomScrollV", nullptr, Getter(), nullptr},
    {CaretIndex, IntResult, "caretIndex", nullptr, Getter(), nullptr},
    {GetFieldFlag<TF::Flag_CondenseWhite>, BooleanResult, "condenseWhite", nullptr, Getter(), nullptr},
    {SetFieldFlag<TF::Flag_CondenseWhite>, BooleanArg, "condenseWhite", nullptr, Setter(), nullptr},
    {GetDefaultTextFormat, FormatResult, "defaultTextFormat", nullptr, Getter(), nullptr},
    {SetDefaultTextFormat, FormatArg, "defaultTextFormat", nullptr, Setter(), nullptr},
    {GetPassword, BooleanResult, "displayAsPassword", nullptr, Getter(), nullptr},
    {SetPassword, BooleanArg, "displayAsPassword", nullptr, Setter(), nullptr},
    {GetEmbedFonts, BooleanResult, "embedFonts", nullptr, Getter(), nullptr},
    {SetEmbedFonts, BooleanArg, "embedFonts", nullptr, Setter(), nullptr},
    {ReportOnly<ASString>, StringResult, "gridFitType", nullptr, Getter(), nullptr},
    {ReportOnly<void>, StringArg, "gridFitType", nullptr, Setter(), nullptr},
    {GetHtmlText, StringResult, "htmlText", nullptr, Getter(), nullptr},
    {SetHtmlText, StringArg, "htmlText", nullptr, Setter(), nullptr},
    {Length, IntResult, "length", nullptr, Getter(), nullptr},
    {GetMaxChars, IntResult, "maxChars", nullptr, Getter(), nullptr},
    {SetMaxChars, IntArg, "maxChars", nullptr, Setter(), nullptr},
    {MaxScrollH, IntResult, "maxScrollH", nullptr, Getter(), nullptr},
    {MaxScrollV, IntResult, "maxScrollV", nullptr, Getter(), nullptr},
    {GetFieldFlag<TF::Flag_MouseWheelEnabled>, BooleanResult, "mouseWheelEnabled", nullptr, Getter(),
     nullptr},
    {SetFieldFlag<TF::Flag_MouseWheelEnabled>, BooleanArg, "mouseWheelEnabled", nullptr, Setter(), nullptr},
    {GetMultiline, BooleanResult, "multiline", nullptr, Getter(), nullptr},
    {SetMultiline, BooleanArg, "multiline", nullptr, Setter(), nullptr},
    {NumLines, IntResult, "numLines", nullptr, Getter(), nullptr},
    {GetRestrict, StringResult, "restrict", nullptr, Getter(), nullptr},
    {SetRestrict, StringArg, "restrict", nullptr, Setter(), nullptr},
    {GetScrollH, IntResult, "scrollH", nullptr, Getter(), nullptr},
    {SetScrollH, IntArg, "scrollH", nullptr, Setter(), nullptr},
    {GetScrollV, IntResult, "scrollV", nullptr, Getter(), nullptr},
    {SetScrollV, IntArg, "scrollV", nullptr, Setter(), nullptr},
    {GetSelectable, BooleanResult, "selectable", nullptr, Getter(), nullptr},
    {SetSelectable, BooleanArg, "selectable", nullptr, Setter(), nullptr},
    {SelectionBeginIndex, IntResult, "selectionBeginIndex", nullptr, Getter(), nullptr},
    {SelectionEndIndex, IntResult, "selectionEndIndex", nullptr, Getter(), nullptr},
    {ReportOnly<double>, NumberResult, "sharpness", nullptr, Getter(), nullptr},
    {ReportOnly<void>, NumberArg, "sharpness", nullptr, Setter(), nullptr},
    {GetStyleSheet, StyleSheetResult, "styleSheet", nullptr, Getter(), nullptr},
    {SetStyleSheet, StyleSheetArg, "styleSheet", nullptr, Setter(), nullptr},
    {GetTextMember, StringResult, "text", nullptr, Getter(), nullptr},
    {SetTextMember, StringArg, "text", nullptr, Setter(), nullptr},
    {GetTextColor, UIntResult, "textColor", nullptr, Getter(), nullptr},
    {SetTextColor, UIntArg, "textColor", nullptr, Setter(), nullptr},
    {TextHeight, NumberResult, "textHeight", nullptr, Getter(), nullptr},
    {TextWidth, NumberResult, "textWidth", nullptr, Getter(), nullptr},
    {ReportOnly<double>, NumberResult, "thickness", nullptr, Getter(), nullptr},
    {ReportOnly<void>, NumberArg, "thickness", nullptr, Setter(), nullptr},
    {GetType, StringResult, "type", nullptr, Getter(), nullptr},
    {SetType, StringArg, "type", nullptr, Setter(), nullptr},
    {GetFieldFlag<TF::Flag_EditorOption>, BooleanResult, "useRichTextClipboard", nullptr, Getter(), nullptr},
    {SetRichTextClipboard, BooleanArg, "useRichTextClipboard", nullptr, Setter(), nullptr},
    {GetWordWrap, BooleanResult, "wordWrap", nullptr, Getter(), nullptr},
    {SetWordWrap, BooleanArg, "wordWrap", nullptr, Setter(), nullptr},
    {AppendText, StringArg, "appendText", nullptr, Method(1, 1), nullptr},
    {GetCharBoundaries, RectangleOfInt, "getCharBoundaries", nullptr, Method(1, 1), nullptr},
    {GetCharIndexAtPoint, IntOfPoint, "getCharIndexAtPoint", nullptr, Method(2, 2), nullptr},
    {GetFirstCharInParagraph, IntOfInt, "getFirstCharInParagraph", nullptr, Method(1, 1), nullptr},
    {ReportOnly<Object*>, ImageReferenceArgs, "getImageReference", nullptr, Method(1, 1), nullptr},
    {GetLineIndexAtPoint, IntOfPoint, "getLineIndexAtPoint", nullptr, Method(2, 2), nullptr},
    {GetLineIndexOfChar, IntOfInt, "getLineIndexOfChar", nullptr, Method(1, 1), nullptr},
    {GetLineLength, IntOfInt, "getLineLength", nullptr, Method(1, 1), nullptr},
    {GetLineMetrics, MetricsOfInt, "getLineMetrics", nullptr, Method(1, 1), nullptr},
    {GetLineOffset, IntOfInt, "getLineOffset", nullptr, Method(1, 1), nullptr},
    {GetLineText, StringOfInt, "getLineText", nullptr, Method(1, 1), nullptr},
    {GetParagraphLength, IntOfInt, "getParagraphLength", nullptr, Method(1, 1), nullptr},
    {GetTextFormat, GetTextFormatArgs, "getTextFormat", nullptr, Method(0, 2, 2), MinusOneDefaults},
    {ReplaceSelectedText, StringArg, "replaceSelectedText", nullptr, Method(1, 1), nullptr},
    {ReplaceText, ReplaceTextArgs, "replaceText", nullptr, Method(3, 3), nullptr},
    {SetSelection, SetSelectionArgs, "setSelection", nullptr, Method(2, 2), nullptr},
    {SetTextFormat, SetTextFormatArgs, "setTextFormat", nullptr, Method(1, 3, 2), MinusOneDefaults},
};
// Stops the build when a row is added or lost without this number being changed. A getter and its
// setter count as two.
static_assert(std::size(InstanceMethods) == 83);

ClassTraits* MakeTextField(VM& vm)
{
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::TextField>>(vm, TextFieldInfo, -1);
}

} // namespace

// The flags are 0 and not Flag_Final, unlike those of the constant-only classes, so scripts may
// derive from TextField. The empty braces stand where those classes pass their constants.
const TypeInfo TextFieldType = NativeType(0, "TextField", "flash.text", &InteractiveObjectType,
                                          sizeof(instance::TextField), ClassMethods, {}, InstanceMethods);
// Takes the same two method tables as the type above; keep the two in step, or the type and the
// class would describe different members.
const ClassInfo TextFieldInfo = NativeInfo(TextFieldType, MakeTextField, ClassMethods, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
