#pragma once
// The flash.accessibility classes: AccessibilityProperties keeps its six fields; the others are
// declared with bodies that only report that they are not implemented (no accessibility
// information reaches the host).
//
// Threading: the movie's script thread.
// Ownership: the text fields hold one reference to their string nodes.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/vm/Object.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class AccessibilityProperties final : public Instance
{
public:
    explicit AccessibilityProperties(InstanceTraits& traits);
    ~AccessibilityProperties() override;
    AccessibilityProperties(const AccessibilityProperties&) = delete;
    AccessibilityProperties& operator=(const AccessibilityProperties&) = delete;

    ASStringNode* Description = nullptr;
    bool ForceSimple = false;
    ASStringNode* Name = nullptr;
    bool NoAutoLabeling = false;
    ASStringNode* Shortcut = nullptr;
    bool Silent = false;
};

class AccessibilityImplementation final : public Instance
{
public:
    using Instance::Instance;
    uint32_t Errno = 0;
    bool Stub = false;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo AccessibilityPropertiesType;
extern const ClassInfo AccessibilityPropertiesInfo;
extern const TypeInfo AccessibilityImplementationType;
extern const ClassInfo AccessibilityImplementationInfo;
extern const TypeInfo AccessibilityType;
extern const ClassInfo AccessibilityInfo;
extern const TypeInfo ISearchableTextType;
extern const ClassInfo ISearchableTextInfo;
extern const TypeInfo ISimpleTextSelectionType;
extern const ClassInfo ISimpleTextSelectionInfo;

// The null-terminated table of the classes above.
extern const ClassInfo* const AccessibilityClassTable[];

} // namespace Classes

} // namespace Lodestone::Fx::AS3
