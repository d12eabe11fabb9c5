#pragma once
// A text field with its script binding (AvmTextFieldBinding) in its own storage: what a timeline
// places for a DefineEditText and what script makes for flash.text.TextField (type 4). The field
// answers the binding's link questions from its document.
//
// Threading: the movie's thread only.
#include "fx/as3/AvmDisplayObjBinding.h"
#include "fx/core/TextField.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class AvmTextFieldObj final : public TextField
{
public:
    AvmTextFieldObj(EditTextDef* def, MovieDef* movieDef, AS3::ScriptRoot* root, DisplayObjectBase* parent,
                    int32_t id);
    ~AvmTextFieldObj() override;

    AvmTextFieldBinding* GetTextFieldBinding() const { return pTextBinding; }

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
    AvmTextFieldBinding* pTextBinding = nullptr;
    // The base destroys the binding in place.
    alignas(AvmTextFieldBinding) unsigned char BindingStorage[sizeof(AvmTextFieldBinding)];
};

} // namespace Lodestone::Fx::AS3
