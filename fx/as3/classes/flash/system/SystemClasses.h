#pragma once
// The flash.system classes: ApplicationDomain wraps one application domain of the machine (each
// read of currentDomain or parentDomain makes a new wrapper), LoaderContext keeps four plain slots,
// Capabilities answers a fixed player, System and IME reach the movie through its player host, and
// Security, SecurityPanel and SecurityDomain only report that they are not implemented. System.useCodePage
// chooses the form of escapeMultiByte and unescapeMultiByte.
//
// Threading: the movie's script thread.
// Ownership: a wrapper holds one counted reference to its domain; a LoaderContext holds its two
// object slots.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/Object.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class ApplicationDomain final : public Instance
{
public:
    explicit ApplicationDomain(InstanceTraits& traits);

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    // The parent argument, when it is an ApplicationDomain, else the current domain, gets a child.
    void AS3Constructor(unsigned argc, const Value* argv) override;

    VMAppDomain* GetDomain() const { return pDomain.GetPtr(); }
    // The new domain gains a reference, the old one loses one.
    void SetDomain(VMAppDomain* domain) { pDomain = domain; }

private:
    SPtr<VMAppDomain> pDomain;
};

class LoaderContext final : public Instance
{
public:
    explicit LoaderContext(InstanceTraits& traits) : Instance(traits) {}
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    // (checkPolicyFile, applicationDomain); a third argument is not read.
    void AS3Constructor(unsigned argc, const Value* argv) override;

    bool AllowLoadBytesCodeExecution = false;
    SPtr<Object> AppDomain;
    bool CheckPolicyFile = false;
    SPtr<Object> SecurityDomain;
};

} // namespace instance

namespace Classes
{

// A new wrapper of domain, of the ApplicationDomain class; null when it cannot be made.
SPtr<instance::ApplicationDomain> MakeApplicationDomain(VM& vm, VMAppDomain& domain);
// The ApplicationDomain a value holds, or null (no other class is taken for one).
instance::ApplicationDomain* AsApplicationDomain(const Value& v);

// System.useCodePage of the class that "flash.system.System" names in the current domain; false
// while that class has no class object.
bool ReadUseCodePage(VM& vm);

extern const TypeInfo CapabilitiesType;
extern const ClassInfo CapabilitiesInfo;
extern const TypeInfo IMEType;
extern const ClassInfo IMEInfo;
extern const TypeInfo IMEConversionModeType;
extern const ClassInfo IMEConversionModeInfo;
extern const TypeInfo LoaderContextType;
extern const ClassInfo LoaderContextInfo;
extern const TypeInfo SecurityType;
extern const ClassInfo SecurityInfo;
extern const TypeInfo SecurityDomainType;
extern const ClassInfo SecurityDomainInfo;
extern const TypeInfo SecurityPanelType;
extern const ClassInfo SecurityPanelInfo;
extern const TypeInfo SystemClassType;
extern const ClassInfo SystemClassInfo;

// The null-terminated table of the classes above (ApplicationDomain is a core class).
extern const ClassInfo* const SystemClassTable[];

} // namespace Classes

} // namespace Lodestone::Fx::AS3
