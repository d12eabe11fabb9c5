#pragma once
// flash.utils.Proxy: a script subclass takes over the property protocol of its instances by
// overriding methods of the flash_proxy namespace. Every read, write, `in` test, deletion, call,
// descendant query and enumeration step that the class's declared members do not answer goes to
// those methods; the base methods raise Errors 2088-2093 and 2105-2107 (isAttribute only logs).
//
// Each instance finds a method's virtual-table index by name once and keeps it: a subclass
// override occupies the base method's index, so the most derived method is always the one found.
// The name a method receives is the run-time name as the script gave it (p[3] passes 3), else a
// new QName of the multiname's namespace and name.
//
// Threading: the movie's script thread. Errors: those of the routed methods propagate; the
// operation then reports failure. Recursion through a method that uses its own proxy ends in
// Error 1023 at the machine's frame or native-stack limit.
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TypeInfo.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class Proxy : public Instance
{
public:
    // The routed methods, in cache order.
    enum Method : unsigned
    {
        M_CallProperty,
        M_DeleteProperty,
        M_GetDescendants,
        M_GetProperty,
        M_HasProperty,
        M_IsAttribute,
        M_NextName,
        M_NextNameIndex,
        M_NextValue,
        M_SetProperty,
        MethodCount,
    };

    explicit Proxy(InstanceTraits& traits);

    bool GetProperty(const Multiname& mn, Value& result) override;
    bool SetProperty(const Multiname& mn, const Value& value) override;
    bool HasProperty(const Multiname& mn, bool checkPrototypes) override;
    bool DeleteProperty(const Multiname& mn) override;
    bool ExecuteProperty(const Multiname& mn, Value& result, unsigned argc, const Value* argv) override;
    bool GetDescendants(Object& list, const Multiname& mn) override;
    bool GetIndexedValue(Value& result, uint32_t index) override;
    uint64_t GetNextDynPropIndex(uint64_t index) override;
    void GetNextPropertyName(Value& result, uint64_t index) override;
    void GetNextPropertyValue(Value& result, uint64_t index) override;

    // The name value a routed method receives for mn; false with an exception pending.
    [[nodiscard]] bool NameArgument(const Multiname& mn, Value& out);
    // Calls method m with this proxy as this; false with an exception pending.
    [[nodiscard]] bool CallMethod(Method m, unsigned argc, const Value* argv, Value& result);
    int32_t GetCachedIndex(Method m) const { return Cache[m]; }

private:
    // The declared member mn names, or null.
    SlotInfo* FindDeclared(const Multiname& mn, int64_t& index);

    int32_t Cache[MethodCount];
};

} // namespace instance

namespace Classes
{

extern const TypeInfo ProxyType;
extern const ClassInfo ProxyInfo;

} // namespace Classes

} // namespace Lodestone::Fx::AS3
