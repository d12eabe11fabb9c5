#pragma once
// The script LoadVars object (type 27): the byte counts of its last load. Loaded variables become
// its members. The class's methods and set-up come with the class.
// Threading: the movie's thread.
#include "fx/as2/Object.h"

namespace Lodestone::Fx::AS2
{

class LoadVarsObject final : public Object
{
public:
    explicit LoadVarsObject(RefCountCollector* collector) : Object(collector) {}
    int GetObjectType() const override { return ObjectType_LoadVars; }

    // Negative for no count.
    double BytesLoaded = -1;
    double BytesTotal = -1;
};

} // namespace Lodestone::Fx::AS2
