#include "fx/as3/classes/CoreClasses.h"

#include "fx/as3/classes/Error.h"

namespace Lodestone::Fx::AS3::Classes
{

const CoreClassTable& GetCoreClassTable()
{
    static const CoreClassTable table = {
        {&ClassClassInfo,   &ObjectInfo,       &NamespaceInfo,
         &FunctionInfo,     &BooleanInfo,      &NumberInfo,
         &IntInfo,          &UIntInfo,         &StringInfo,
         &ArrayInfo,        &QNameInfo,        &CatchInfo,
         &VectorInfo,       &VectorIntInfo,    &VectorUIntInfo,
         &VectorDoubleInfo, &VectorStringInfo, &ApplicationDomainInfo,
         &DomainInfo,       &VoidInfo,         &ByteArrayInfo},
        &GlobalInfo,
        MakeGlobalObject,
        PushToArray,
        nullptr,
        GetRegistryTable(),
        ArrayStorage,
    };
    return table;
}

// Classes made on first use, by name (names are unique across the table).
const ClassInfo* const* GetRegistryTable()
{
    return ErrorClassTable;
}

} // namespace Lodestone::Fx::AS3::Classes
