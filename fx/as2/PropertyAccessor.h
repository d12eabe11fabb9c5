#pragma once
// The collector object behind a Property value: a getter and a setter function.
#include "fx/RefCountCollector.h"
#include "fx/as2/Value.h"

namespace Lodestone::Fx::AS2
{

class PropertyAccessor : public RefCountBaseGC
{
public:
    explicit PropertyAccessor(RefCountCollector* collector) : RefCountBaseGC(collector) {}

    FunctionBinding Getter;
    FunctionBinding Setter;
};

} // namespace Lodestone::Fx::AS2
