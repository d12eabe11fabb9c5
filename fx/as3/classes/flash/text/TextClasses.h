#pragma once
// The flash.text classes other than the text field's: the script face of static text, snapshots of
// a container's static text, fonts, style sheets and the anti-aliasing records.
//
// Threading: the movie's script thread.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/vm/Object.h"
#include "fx/core/StaticTextSnapshot.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Empty when a script makes it; a container fills it with its static text.
class TextSnapshot : public Instance
{
public:
    using Instance::Instance;
    void AS3Constructor(unsigned, const Value*) override {}

    Fx::StaticTextSnapshotData Data;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo StaticTextType;
extern const ClassInfo StaticTextInfo;
extern const TypeInfo TextSnapshotType;
extern const ClassInfo TextSnapshotInfo;

// The null-terminated table of the classes above.
extern const ClassInfo* const TextClassTable[];

} // namespace Classes

} // namespace Lodestone::Fx::AS3
