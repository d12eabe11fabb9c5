// The extension package's view of a text field: vertical alignment and auto-size, text auto-fit and
// the re-format request on the document view, the field's flags, the editor's selection colours,
// appended HTML and the image substitutions (the field's id table and the view's list).
#include "fx/as3/AvmTextFieldObj.h"

#include "fx/as3/TextFieldEx.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/States.h"
#include "fx/text/ImageDesc.h"
#include "kernel/Log.h"

#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace
{

using Render::Text::DocumentView;
using Render::Text::ImageDesc;
using Render::Text::TextEditor;

// ProceedImageSubstitution's side of a field: one substitution record becomes one descriptor,
// shared by the id table and the view's list.
class SubstitutionTarget final : public TextFieldSubstitutionTable
{
public:
    explicit SubstitutionTarget(AvmTextFieldObj& field) : Field(field), Name(field.GetInstanceName())
    {
        if (MovieImpl* movie = field.GetMovieImpl())
            Creator = movie->GetTypedState<ImageCreator>(State_ImageCreator);
    }
    // The pointer leads into the copy of the name taken at construction, so it stays valid for the
    // life of this target.
    const char* GetFieldName() override { return Name.ToCStr(); }
    MemoryHeap* GetHeap() override
    {
        MovieImpl* movie = Field.GetMovieImpl();
        return movie ? movie->GetHeap() : nullptr;
    }
    ImageCreator* GetImageCreator() override { return Creator.GetPtr(); }
    void LogScriptMessage(const char* text) override { Field.LogScriptError(text); }
    void LogWarning(const char* text) override
    {
        if (Log* log = Field.GetLog()) log->LogMessageById(LogMessageId::Warning, "%s\n", text);
    }
    void EnsureSubstitutionTable() override { (void)Field.GetImageSubstitutionTable(); }
    void AddSubstitution(const char16_t* text, unsigned length, ImageSubstitution* record) override
    {
        DocumentView* view = Field.GetDocumentView();
        ImageDesc* desc = DescOf(record);
        // Empty or overlong keys are dropped without a message. The memcpy into entry.Key and the
        // narrowing of KeyLength to 8 bits below both rely on this bound.
        if (!view || !desc || length == 0 || length > DocumentView::MaxSubstitutionKey) return;
        // The same text again takes the new image.
        for (uint64_t i = 0; i < view->ImageSubstitutions.GetSize(); ++i)
        {
            DocumentView::ImageSubstitution& e = view->ImageSubstitutions[i];
            // Lengths are compared first, so memcmp sees keys of equal size: a 2-character key
            // compares 4 bytes, and "ab" does not match "abc". The match is exact, including case.
            if (e.KeyLength == length && std::memcmp(e.Key, text, length * sizeof(char16_t)) == 0)
            {
                e.pImage.SetPtr(desc);
                return;
            }
        }
        DocumentView::ImageSubstitution entry;
        std::memcpy(entry.Key, text, length * sizeof(char16_t));
        entry.KeyLength = uint8_t(length);
        entry.pImage.SetPtr(desc);
        (void)view->AddImageSubstitution(entry);
    }
    void SetNamedSubstitution(const String& id, ImageSubstitution* record) override
    {
        // The call is qualified because AvmTextFieldObj has its own AddImageSubstitution, taking a
        // script element, which hides the base method.
        if (ImageDesc* desc = DescOf(record)) Field.TextField::AddImageSubstitution(id, desc);
    }
    void MarkSubstitutionsChanged() override
    {
        // Text already laid out does not show the new images, so a full relayout is requested. The
        // field is marked dirty even when it has no view.
        if (DocumentView* view = Field.GetDocumentView())
            view->StateFlags |= DocumentView::State_FullRelayout;
        Field.SetDirtyFlag();
    }

private:
    // The record's descriptor, made on its first use and brought up to date on each.
    ImageDesc* DescOf(ImageSubstitution* record)
    {
        if (!record) return nullptr;
        // The same record passed to AddSubstitution and then to SetNamedSubstitution yields one
        // descriptor, so UpdateImageSubstitution can later change the image by id and the view's
        // entry shows it too. Another record starts a new descriptor, leaving the previous one to
        // its other holders.
        if (record != Record.GetPtr())
        {
            Record.SetPtr(record);
            Desc.Adopt(new ImageDesc());
        }
        if (!Desc) return nullptr;
        Desc->pImage = record->Image;
        Desc->ScreenWidth = record->Width;
        Desc->ScreenHeight = record->Height;
        Desc->Matrix = record->Matrix;
        return Desc.GetPtr();
    }

    AvmTextFieldObj& Field;
    String Name;
    Ptr<ImageCreator> Creator;
    // Holding the record keeps its address from being reused by a new one, which the pointer test
    // in DescOf would take for the same record.
    Ptr<ImageSubstitution> Record;
    Ptr<ImageDesc> Desc;
};

// Returns the address of the editor's own field, so one mapping serves both reading and writing.
// The pointer must not outlive the editor; a value outside the four cases gives null.
uint32_t* ColorSlot(TextEditor& editor, ExtTextField::Selection which)
{
    switch (which)
    {
    case ExtTextField::Selection::ActiveText:
        return &editor.FocusedSelectionText;
    case ExtTextField::Selection::ActiveBackground:
        return &editor.FocusedSelectionBackground;
    case ExtTextField::Selection::InactiveText:
        return &editor.UnfocusedSelectionText;
    case ExtTextField::Selection::InactiveBackground:
        return &editor.UnfocusedSelectionBackground;
    }
    return nullptr;
}

// Covers only the flags kept in the text field's flag word. ForceVector and Bidirectional are
// plain members that GetFlag and SetFlag handle before coming here, and a flag without a case maps
// to 0.
uint32_t FlagBit(ExtTextField::Flag flag)
{
    if (flag == ExtTextField::Flag::NoTranslate) return TextField::Flag_NoTranslate;
    if (flag == ExtTextField::Flag::IMEDisabled) return TextField::Flag_ImeDisabled;
    return 0;
}

} // namespace

unsigned AvmTextFieldObj::GetAlignment() const
{
    DocumentView* view = GetDocumentView();
    return view ? view->GetVerticalAlignment() : 0;
}

void AvmTextFieldObj::SetAlignment(unsigned bits)
{
    DocumentView* view = GetDocumentView();
    if (!view) return;
    view->SetVerticalAlignment(uint8_t(bits));
    // Vertical auto-size keeps the bottom or the centre in place: the top may move.
    SetTextFieldFlag(Flag_PositionStale, true);
}

bool AvmTextFieldObj::GetVerticalAutoSize() const
{
    DocumentView* view = GetDocumentView();
    return view && (view->Flags & DocumentView::View_AutoSizeY);
}

void AvmTextFieldObj::SetVerticalAutoSize(bool on)
{
    DocumentView* view = GetDocumentView();
    if (!view) return;
    // Turning it on goes through the view's method, while turning it off only clears the bit. Both
    // ways mark the position stale, as the top may move.
    if (on)
        view->SetAutoSizeY();
    else
        view->Flags &= uint8_t(~DocumentView::View_AutoSizeY);
    SetTextFieldFlag(Flag_PositionStale, true);
}

unsigned AvmTextFieldObj::GetTextAutoSize() const
{
    DocumentView* view = GetDocumentView();
    return view ? view->GetAutoFitMode() : 0;
}

void AvmTextFieldObj::SetTextAutoSize(unsigned mode)
{
    if (DocumentView* view = GetDocumentView()) view->SetAutoFitMode(uint8_t(mode));
}

void AvmTextFieldObj::RequestReformat()
{
    // Only sets a request on the view; no layout happens in this call. Substitution changes ask
    // for the full relayout instead.
    if (DocumentView* view = GetDocumentView()) view->StateFlags |= DocumentView::State_PartialRelayout;
}

bool AvmTextFieldObj::GetFlag(Flag flag) const
{
    if (flag == Flag::ForceVector) return ForceVector;
    if (flag == Flag::Bidirectional) return Bidirectional;
    return HasTextFieldFlag(FlagBit(flag));
}

void AvmTextFieldObj::SetFlag(Flag flag, bool on)
{
    if (flag == Flag::ForceVector)
        ForceVector = on;
    else if (flag == Flag::Bidirectional)
        Bidirectional = on;
    else
        SetTextFieldFlag(FlagBit(flag), on);
}

uint32_t AvmTextFieldObj::GetSelectionColor(Selection which) const
{
    TextEditor* editor = GetEditor();
    // A result of 0 can mean a missing editor as well as a stored colour of 0; callers cannot tell
    // them apart.
    const uint32_t* slot = editor ? ColorSlot(*editor, which) : nullptr;
    return slot ? *slot : 0;
}

void AvmTextFieldObj::SetSelectionColor(Selection which, uint32_t color)
{
    TextEditor* editor = GetEditor();
    uint32_t* slot = editor ? ColorSlot(*editor, which) : nullptr;
    if (!slot) return;
    *slot = color;
    // The colour was written straight into the editor's field, so the editor has to be told
    // afterwards.
    editor->UpdateSelectionColors();
}

void AvmTextFieldObj::AppendHtml(const char* html)
{
    DocumentView* view = GetDocumentView();
    if (!view) return;
    // Filled by the view with the image tags it meets, and processed only after the markup has
    // been appended. A null html counts as empty text and still sets Flag_Html.
    HtmlImageTagInfoArray images;
    view->AppendHtml(html ? html : "", -1, HasTextFieldFlag(Flag_CondenseWhite), &images);
    SetTextFieldFlag(Flag_Html, true);
    if (images.GetSize()) ProcessImageTags(images);
}

void AvmTextFieldObj::ClearImageSubstitutions()
{
    // Qualified because this method has the same name and would otherwise call itself. The
    // relayout is requested after both clears, so the text is laid out again without the images.
    TextField::ClearImageSubstitutions();
    ClearImageSubstitutionTable();
    if (DocumentView* view = GetDocumentView()) view->StateFlags |= DocumentView::State_FullRelayout;
}

void AvmTextFieldObj::AddImageSubstitution(Object& element, uint32_t index)
{
    // The target lives only for this call. The descriptors it makes live on through the pointers
    // stored in the view's entries.
    SubstitutionTarget target(*this);
    Value v;
    v.SetObject(&element);
    TextFieldEx::ProceedImageSubstitution(target, element.GetVM(), int(index), v);
}

void AvmTextFieldObj::UpdateImageSubstitution(const char* id, Object* image)
{
    // The descriptor is held for the whole method, since the removals below may release its other
    // holders. An unknown id changes nothing and leaves the field's dirty flag alone.
    Ptr<ImageDesc> desc(FindImageSubstitution(String(id ? id : "")));
    if (!desc) return;
    if (image)
    {
        SubstitutionTarget target(*this);
        Value v;
        v.SetObject(image);
        // Only the picture is replaced; the size and matrix from the original substitution stay as
        // they were.
        desc->pImage = TextFieldEx::DrawableImage(target, v, "UpdateImageSubstitution");
    }
    else
    {
        // A null image removes the substitution: from the view by descriptor, as its entries are
        // keyed by text, and from the field by id.
        if (DocumentView* view = GetDocumentView()) view->RemoveImageSubstitution(desc.GetPtr());
        RemoveImageSubstitution(String(id));
    }
    SetDirtyFlag();
}

String AvmTextFieldObj::GetInstanceName() const
{
    // GetName is not const, hence the cast. The text is copied with its size, so the result does
    // not depend on the ASString.
    const ASString name = const_cast<AvmTextFieldObj*>(this)->GetName();
    return String(name.ToCStr(), name.GetSize());
}

void AvmTextFieldObj::LogScriptError(const char* text)
{
    if (Log* log = GetLog()) log->LogMessageById(LogMessageId::ScriptError, "%s\n", text);
}

} // namespace Lodestone::Fx::AS3
