#pragma once
// A text field with its script binding (AvmTextFieldBinding) in its own storage: what a timeline
// places for a DefineEditText and what script makes for flash.text.TextField (type 4). The field
// answers the binding's link questions from its document, and the extension package's questions
// (ExtTextField, AvmTextFieldExt.cpp) from itself, its document view and its editor.
//
// Threading: the movie's thread only.
#include "fx/as3/AvmDisplayObjBinding.h"
#include "fx/as3/classes/lodestone/fx/ExtTextField.h"
#include "fx/core/TextField.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class AvmTextFieldObj final : public TextField, public ExtTextField
{
public:
    AvmTextFieldObj(EditTextDef* def, MovieDef* movieDef, AS3::ScriptRoot* root, DisplayObjectBase* parent,
                    int32_t id);
    ~AvmTextFieldObj() override;

    AvmTextFieldBinding* GetTextFieldBinding() const { return pTextBinding; }

    // ---- ExtTextField
    unsigned GetAlignment() const override;
    void SetAlignment(unsigned bits) override;
    bool GetVerticalAutoSize() const override;
    void SetVerticalAutoSize(bool on) override;
    unsigned GetTextAutoSize() const override;
    void SetTextAutoSize(unsigned mode) override;
    void RequestReformat() override;
    void MarkDirty() override { SetDirtyFlag(); }
    bool GetFlag(Flag flag) const override;
    void SetFlag(Flag flag, bool on) override;
    // No layout of this engine orders bidirectional text.
    bool IsBidirectionalActive() const override { return false; }
    bool HasEditor() const override { return GetEditor() != nullptr; }
    uint32_t GetSelectionColor(Selection which) const override;
    void SetSelectionColor(Selection which, uint32_t color) override;
    bool HasStyleSheet() const override { return TextField::HasStyleSheet(); }
    void AppendHtml(const char* html) override;
    void ClearImageSubstitutions() override;
    void AddImageSubstitution(Object& element, uint32_t index) override;
    void UpdateImageSubstitution(const char* id, Object* image) override;
    String GetInstanceName() const override;
    void LogScriptError(const char* text) override;

private:
    class Links final : public TextFieldLinks
    {
    public:
        explicit Links(TextField& field) : Field(field) {}
        bool HasSelectionExtent() const override;
        bool HasLinkFormats() const override;
        bool GetCharUnderPointer(unsigned mouseIndex, uint32_t* position) const override;
        String GetUrlAt(uint32_t position) const override;

    private:
        TextField& Field;
    };

    Links LinkAnswers{*this};
    // Kept for the renderer and the text engine, which read neither yet.
    bool ForceVector = false;
    bool Bidirectional = false;
    AvmTextFieldBinding* pTextBinding = nullptr;
    // The base destroys the binding in place.
    alignas(AvmTextFieldBinding) unsigned char BindingStorage[sizeof(AvmTextFieldBinding)];
};

} // namespace Lodestone::Fx::AS3
