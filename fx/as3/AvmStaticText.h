#pragma once
// Static text placed by a timeline (flash.text.StaticText, type 5): the core static text character
// with its script binding (AvmStaticTextBinding) in its own storage.
//
// Threading: the movie's thread only.
#include "fx/as3/AvmDisplayObjBinding.h"
#include "fx/core/StaticTextCharacter.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class AvmStaticText final : public StaticTextCharacter
{
public:
    AvmStaticText(StaticTextDef* def, MovieDef* movieDef, AS3::ScriptRoot* root, DisplayObjectBase* parent,
                  int32_t id)
        : StaticTextCharacter(def, movieDef, root, parent, id)
    {
        SetBinding(new (BindingStorage) AvmStaticTextBinding(this));
    }

private:
    // The base destroys the binding in place.
    alignas(AvmStaticTextBinding) unsigned char BindingStorage[sizeof(AvmStaticTextBinding)];
};

} // namespace Lodestone::Fx::AS3
