#pragma once
// flash.text.TextField: the script face of the runtime text field. The script instance keeps no
// state of its own; every member reads or changes the text field, its document view, styled text
// and editor. A script-made instance gets a field from the movie's built-in edit-text definition,
// 100 by 100 pixels and empty.
//
// Threading: the movie's script thread.
// Ownership: the field owns its style state, which holds the attached StyleSheet by reference.
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/core/TextField.h"

namespace Lodestone::Fx::AS3
{

// The field's script-side object while a style sheet was ever attached: the link zones of the base
// and the script StyleSheet whose table styles the field's HTML.
class TextFieldStyleState final : public Fx::TextFieldObject
{
public:
    // Null detaches; the state itself stays with the field.
    void SetStyleSheet(Object* sheet);
    Object* GetStyleSheet() const { return Sheet.GetPtr(); }

private:
    SPtr<Object> Sheet;
};

namespace instance
{

class TextField : public InteractiveObject
{
public:
    using InteractiveObject::InteractiveObject;
    // Takes the place of InteractiveObject's, which refuses script construction; its arguments are
    // ignored. A script-made instance gets its field here.
    void AS3Constructor(unsigned, const Value*) override;
    void InitAfterCreation(bool runtime) override;
    Fx::DisplayObject* CreateStageObject() override;
    // The runtime field; null when there is none.
    Fx::TextField* GetField() const;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo TextFieldType;
extern const ClassInfo TextFieldInfo;

// The runtime field of a script value; null for anything else.
Fx::TextField* TextFieldOf(const Value& v);

// The bodies of the scrolling, selection and metric members (TextFieldMetrics.cpp).
namespace TextFieldMetrics
{
#define LS_TEXT_FIELD_THUNK(Name)                                                                            \
    void Name(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv);
LS_TEXT_FIELD_THUNK(BottomScrollV)
LS_TEXT_FIELD_THUNK(CaretIndex)
LS_TEXT_FIELD_THUNK(MaxScrollH)
LS_TEXT_FIELD_THUNK(MaxScrollV)
LS_TEXT_FIELD_THUNK(NumLines)
LS_TEXT_FIELD_THUNK(GetScrollH)
LS_TEXT_FIELD_THUNK(SetScrollH)
LS_TEXT_FIELD_THUNK(GetScrollV)
LS_TEXT_FIELD_THUNK(SetScrollV)
LS_TEXT_FIELD_THUNK(GetSelectable)
LS_TEXT_FIELD_THUNK(SetSelectable)
LS_TEXT_FIELD_THUNK(SelectionBeginIndex)
LS_TEXT_FIELD_THUNK(SelectionEndIndex)
LS_TEXT_FIELD_THUNK(TextHeight)
LS_TEXT_FIELD_THUNK(TextWidth)
LS_TEXT_FIELD_THUNK(GetCharBoundaries)
LS_TEXT_FIELD_THUNK(GetCharIndexAtPoint)
LS_TEXT_FIELD_THUNK(GetFirstCharInParagraph)
LS_TEXT_FIELD_THUNK(GetLineIndexAtPoint)
LS_TEXT_FIELD_THUNK(GetLineIndexOfChar)
LS_TEXT_FIELD_THUNK(GetLineLength)
LS_TEXT_FIELD_THUNK(GetLineMetrics)
LS_TEXT_FIELD_THUNK(GetLineOffset)
LS_TEXT_FIELD_THUNK(GetLineText)
LS_TEXT_FIELD_THUNK(GetParagraphLength)
LS_TEXT_FIELD_THUNK(SetSelection)
#undef LS_TEXT_FIELD_THUNK
} // namespace TextFieldMetrics

} // namespace Classes

} // namespace Lodestone::Fx::AS3
