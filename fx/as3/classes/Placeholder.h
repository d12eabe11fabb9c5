#pragma once
// What the core-class files share while the classes have no members: descriptors with no tables and
// the native-class pattern with the class's builtin kind on both traits.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/TypeInfo.h"

namespace Lodestone::Fx::AS3::Classes
{

constexpr TypeInfo PlaceholderType(uint32_t flags, const char* name, const char* package,
                                   const TypeInfo* parent)
{
    return TypeInfo{flags, uint16_t(sizeof(Instance)), 0, 0, 0, 0, 0, name, package, parent, nullptr};
}

template <class C, class IT = InstanceTraits>
ClassTraits* MakePlaceholder(VM& vm, const ClassInfo& info, int32_t kind)
{
    NativeClassKinds kinds;
    kinds.ClassKind = kind;
    kinds.InstanceKind = kind;
    return BuildNativeClass<ClassTraits, IT, C>(vm, info, kinds);
}

} // namespace Lodestone::Fx::AS3::Classes
