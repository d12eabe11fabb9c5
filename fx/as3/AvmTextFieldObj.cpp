/*
 * Builds a text field whose script binding sits inside the object itself, and answers that
 * binding's questions about selection and links. The binding reaches the answers through a pointer
 * set in the constructor and withdrawn in the destructor. Finding a link takes two steps: a
 * pointer position becomes a character index, and that index then yields a URL from the document's
 * formats.
 */
#include "fx/as3/AvmTextFieldObj.h"

#include "fx/core/MovieImpl.h"
#include "fx/text/Paragraph.h"

namespace Lodestone::Fx::AS3
{

AvmTextFieldObj::AvmTextFieldObj(EditTextDef* def, MovieDef* movieDef, AS3::ScriptRoot* root,
                                 DisplayObjectBase* parent, int32_t id)
    : TextField(def, movieDef, root, parent, id)
{
    pTextBinding = new (BindingStorage) AvmTextFieldBinding(this);
    pTextBinding->SetTextFieldLinks(&LinkAnswers);
    SetBinding(pTextBinding);
}

AvmTextFieldObj::~AvmTextFieldObj()
{
    // LinkAnswers is a member, so it ends before the base destructor destroys the binding;
    // clearing the pointer first keeps the binding from reaching it.
    if (pTextBinding) pTextBinding->SetTextFieldLinks(nullptr);
}

bool AvmTextFieldObj::Links::HasSelectionExtent() const
{
    return Field.GetBeginIndex() != Field.GetEndIndex();
}

bool AvmTextFieldObj::Links::HasLinkFormats() const
{
    // Out of HTML mode a field takes no link clicks, though a script's TextFormat.url may still be set.
    return Field.HasTextFieldFlag(TextField::Flag_Html) && Field.HasLinks();
}

bool AvmTextFieldObj::Links::GetCharUnderPointer(unsigned mouseIndex, uint32_t* position) const
{
    MovieImpl* movie = Field.GetMovieImpl();
    MouseState* mouse = movie ? movie->GetMouseStateAt(mouseIndex) : nullptr;
    Render::Text::DocumentView* view = Field.GetDocumentView();
    if (!mouse || !view) return false;
    Render::Matrix2x4 world;
    Field.GetFullWorldMatrix(&world);
    // The view looks characters up in the field's own coordinates, so the world matrix is undone
    // first.
    const Render::PointF local = world.TransformByInverse(Render::PointF{mouse->X, mouse->Y});
    const int64_t at = view->GetCharIndexAtPoint(local.x, local.y);
    // A negative index means no character there; *position stays unwritten.
    if (at < 0) return false;
    *position = uint32_t(at);
    return true;
}

String AvmTextFieldObj::Links::GetUrlAt(uint32_t position) const
{
    Render::Text::DocumentView* view = Field.GetDocumentView();
    Render::Text::DocumentView::ViewText* doc = view ? view->GetDocument() : nullptr;
    if (!doc) return String();
    Render::Text::TextFormat* text = nullptr;
    Render::Text::ParagraphFormat* paragraph = nullptr;
    if (!doc->GetTextAndParagraphFormat(int64_t(position), &text, &paragraph) || !text || !text->HasUrl())
        return String();
    return text->GetUrl();
}

} // namespace Lodestone::Fx::AS3
