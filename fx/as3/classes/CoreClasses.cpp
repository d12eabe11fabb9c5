#include "fx/as3/classes/CoreClasses.h"

#include "fx/as3/classes/Date.h"
#include "fx/as3/classes/Error.h"

#include <array>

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
    };
    return table;
}

// Classes made on first use, by name (names are unique across the table).
const ClassInfo* const* GetRegistryTable()
{
    // The machine takes one table: each class family's table in turn, then the end mark.
    static const auto table = []
    {
        std::array<const ClassInfo*, 64> all{};
        size_t n = 0;
        for (const ClassInfo* const* part : {ErrorClassTable, DateClassTable})
            for (; *part && n + 1 < all.size(); ++part)
                all[n++] = *part;
        return all;
    }();
    return table.data();
}

} // namespace Lodestone::Fx::AS3::Classes
