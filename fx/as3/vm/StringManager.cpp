/*
 * Fills the builtin string storage at construction and releases it at destruction.
 */
#include "fx/as3/vm/StringManager.h"

namespace Lodestone::Fx::AS3
{

StringManager::StringManager(ASStringManager* runtimeManager)
    : pManager(runtimeManager), pNames(&BuiltinNames)
{
    pManager->CreateBuiltinStrings(Builtins(), pNames->data(), Builtin_Count);
}

StringManager::~StringManager()
{
    // pManager is still alive here, since members are destroyed only after this body.
    pManager->ReleaseStrings(Builtins(), Builtin_Count);
}

} // namespace Lodestone::Fx::AS3
