#include "fx/as3/classes/ClassRegistration.h"

#include "fx/as3/vm/Object.h"

namespace Lodestone::Fx::AS3::Classes
{

void NativeClass::InitPrototype(Object& prototype)
{
    // Parent first, so that Object's entries come first and a class's own entries replace them.
    if (Class* parent = GetParentClass()) parent->InitPrototype(prototype);
    for (const ThunkInfo& function : Prototype.Span())
        Object::AddDynamicFunction(prototype, function);
    AddConstructorProperty(prototype, *this);
}

} // namespace Lodestone::Fx::AS3::Classes
