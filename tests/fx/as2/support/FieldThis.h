#pragma once
// A this of the text-field type (4) standing for a field, as a text field's script object does; a
// null field stands for one that has gone.
#include "tests/fx/as2/support/ScriptRig.h"

namespace LsTest::AS2
{

class FieldThis final : public Object
{
public:
    FieldThis(RefCountCollector* gc, DisplayObject* field) : Object(gc), pField(field) {}
    int GetObjectType() const override { return ObjectType_TextFieldCharacter; }
    DisplayObject* GetDisplayObject() override { return pField; }
    DisplayObject* pField;
};

} // namespace LsTest::AS2
